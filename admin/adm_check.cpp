// admin/adm_check.cpp: `kestrel check` (not built yet).
#include "admin/adm_check.h"

#include <cstdio>
#include <cstring>

int Adm_CheckMain(int argc, char** argv, const AdmInstall& inst) noexcept {
  (void)inst;
  if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
    std::printf("Usage: kestrel check [--json]\nNot built yet.\n");
    return kAdmExitOk;
  }
  std::fprintf(stderr, "kestrel: check: not built yet\n");
  return kAdmExitNotBuilt;
}
