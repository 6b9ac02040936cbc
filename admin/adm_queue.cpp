// admin/adm_queue.cpp: `kestrel queue`: the queue commands.
#include "admin/adm_queue.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr char kUsage[] =
    "Usage: kestrel queue COMMAND [OPTION ...]\n"
    "  list [--gateway SMTP|VOXA] [--json]   every pending message, with totals\n"
    "  show N [--export FILE]                one message in full\n"
    "  delete N...                           take messages out for good\n"
    "  hold N...                             move messages into the hold queue\n"
    "  release N...                          bring held messages back\n"
    "  requeue [N...]                        classify again, move to the right gateway\n"
    "  shape                                 pending messages by age and destination\n"
    "  verify                                walk each drop file, report its faults\n"
    "  salvage [FILE...]                     recover the readable pending messages\n";

}  // namespace

int Adm_QueueMain(int argc, char** argv, AdmInstall& inst) noexcept {
  (void)inst;
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, argc < 2 ? stderr : stdout);
    return argc < 2 ? kAdmExitUsage : kAdmExitOk;
  }
  std::fprintf(stderr, "kestrel: queue %s: not built yet\n", argv[1]);
  return kAdmExitNotBuilt;
}
