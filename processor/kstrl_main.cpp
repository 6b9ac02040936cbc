// processor/kstrl_main.cpp: KSTRL, the processor. The gateway starts it in
// its own directory under the name of its fetch program, with the fetch
// program's command line; its exit status is the low 8 bits of the run's
// result.
#include <cstdio>
#include <vector>

#include "common/file.h"
#include "common/numbering.h"
#include "platform/dos.h"
#include "processor/cfg.h"
#include "processor/cmd.h"
#include "processor/log/act.h"
#include "processor/log/log.h"
#include "processor/routing/deliver.h"

namespace {

int16_t Run(int argc, const char* const* argv) noexcept {
  static ProcConfig config;
  int16_t status = CFG_Init(&config, argc, argv);
  if (status != 0) {
    (void)LOG_Close();
    return status;
  }
  char activity_log[kFilePathSize];
  const int length = std::snprintf(activity_log, sizeof activity_log, "%s\\%s", config.KSTRLPath, "KSTRL.LOG");
  if (length < 0 || length >= kFilePathSize) activity_log[0] = '\0';  // no such file can be opened
  status = ACT_Open(activity_log, config.CallingGateway, 0);
  if (status == 0) {
    // A -N that did not fit, then the failures found before the log opened
    // that it must hold (361).
    if (CMD_LimitNote() != nullptr) ACT_Log(0, kActText, CMD_LimitNote());
    ERR_WriteKept();
    // The calling gateway's share, fetched and split first when its queue
    // runs low; the lock is held and the activity log is open.
    status = Deliver_Run(&config);
    (void)ACT_Close();
  }
  (void)LOG_Close();
  CFG_FreeLists(&config);
  CFG_ReleaseLock();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (Dos_Init(argc > 0 ? argv[0] : "") != 0) return kDosErrInvalidDrive;  // malformed drive table (reported)
  Numbering_Set(Numbering::kKstrl);
  // Argument 0 as DOS gives it: the program file's own path.
  std::vector<const char*> args(argv, argv + (argc > 0 ? argc : 0));
  if (args.empty()) args.push_back("");
  args[0] = Dos_ProgramPath();
  const int16_t status = Run(static_cast<int>(args.size()), args.data());
  // The run log holds only what the run writes; why a path on a drive that
  // is not mapped was not found goes to the standard error stream.
  Dos_TellUnmappedDrives();
  return static_cast<uint8_t>(status);
}
