// admin/adm_qverify.cpp: queue verify and queue salvage (not built yet).
#include <cstdio>

#include "admin/adm_qmove.h"

int Adm_QueueVerify(AdmInstall& inst, int wait_seconds) noexcept {
  (void)inst;
  (void)wait_seconds;
  std::fprintf(stderr, "kestrel: queue verify: not built yet\n");
  return kAdmExitNotBuilt;
}

int Adm_QueueSalvage(AdmInstall& inst, const std::vector<std::string>& files, int wait_seconds) noexcept {
  (void)inst;
  (void)files;
  (void)wait_seconds;
  std::fprintf(stderr, "kestrel: queue salvage: not built yet\n");
  return kAdmExitNotBuilt;
}
