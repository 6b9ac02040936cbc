// admin/adm_log.cpp: `kestrel log` (not built yet).
#include "admin/adm_log.h"

#include <cstdio>
#include <cstring>

int Adm_LogMain(int argc, char** argv, const AdmInstall& inst) noexcept {
  (void)inst;
  if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
    std::printf(
        "Usage: kestrel log [--since DATE] [--until DATE] [--gateway G] [--type T] [--json]\n"
        "       kestrel log summary [--by day|hour]\n"
        "       kestrel log chart --svg FILE\n"
        "Not built yet.\n");
    return kAdmExitOk;
  }
  std::fprintf(stderr, "kestrel: log: not built yet\n");
  return kAdmExitNotBuilt;
}
