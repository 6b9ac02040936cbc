// admin/kestrel_main.cpp: kestrel, the administration command.
#include "admin/adm_command.h"
#include "common/numbering.h"
#include "platform/dos.h"

int main(int argc, char** argv) {
  if (Dos_Init(argc > 0 ? argv[0] : "") != 0) return kDosErrInvalidDrive;  // malformed drive table (reported)
  Numbering_Set(Numbering::kKstrl);
  return Adm_Main(argc, argv);
}
