// installer/kstrlins_main.cpp: KSTRLINS, the installer of the processor.
// The exit status is the low 8 bits of the run's result (installer/ins.h).
#include <vector>

#include "audit/aud.h"
#include "common/numbering.h"
#include "installer/ins.h"
#include "platform/dos.h"

int main(int argc, char** argv) {
  if (Dos_Init(argc > 0 ? argv[0] : "") != 0) return kDosErrInvalidDrive;
  Numbering_Set(Numbering::kKstrlins);
  Aud_Init();
  // The run takes its own directory from argument 0, which it expects as
  // DOS gives it: the full DOS path of the program file.
  std::vector<const char*> args;
  args.push_back(Dos_ProgramPath());
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  return Ins_Main(static_cast<int>(args.size() - 1), args.data()) & 0xFF;
}
