// admin/kestrel_main.cpp: kestrel, the administration command.
#include "admin/adm_command.h"
#include "common/numbering.h"
#include "platform/dos.h"

int main(int argc, char** argv) {
  // A malformed drive table has been named on standard error; the command
  // goes on with no drive mapped, so that it ends with one of its own
  // statuses and check can rate it.
  const bool malformed = Dos_Init(argc > 0 ? argv[0] : "") != 0;
  if (malformed && Dos_SetDrives("") != 0) return kDosErrInvalidDrive;
  Numbering_Set(Numbering::kKstrl);
  return Adm_Main(argc, argv, malformed);
}
