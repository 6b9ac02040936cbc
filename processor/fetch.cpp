// processor/fetch.cpp: starting the gateway's real fetch program.
#include "processor/fetch.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/file.h"
#include "processor/log/log.h"

int16_t FETCH_Run(const char* fetched_file, char mail_drive, const char* program, uint8_t extra_count,
                  const char* const* extra_args) noexcept {
  char drive_arg[8];
  std::snprintf(drive_arg, sizeof drive_arg, "%s%c", "-D", mail_drive);

  // The child's log lies beside the fetched-messages file.
  char directory[kFilePathSize] = "";
  char log_arg[3 + kFilePathSize + 1 + 12];
  if (File_GetDirectory(directory, fetched_file) == 0) {
    std::snprintf(log_arg, sizeof log_arg, "%s%s\\%s", "-BF", directory, "KSTRLGT.LOG");
  } else {
    std::snprintf(log_arg, sizeof log_arg, "%s%s", "-BF", "KSTRLGT.LOG");
  }

  const char* argv[kFetchMaxArgs + 1] = {program, log_arg, fetched_file, drive_arg, "-H", "-F2"};
  int count = 6;
  for (int i = 0; i < extra_count && count < kFetchMaxArgs; ++i) {
    if (extra_args[i] != nullptr) argv[count++] = extra_args[i];
  }
  argv[count] = nullptr;

  // The DOS command line holds 126 characters.
  size_t total = 0;
  for (int i = 0; i < count; ++i) total += std::strlen(argv[i]);
  if (total > static_cast<size_t>(kFetchMaxLength)) return kFetchTooLong;

  // What the run log holds so far comes before anything the child writes to
  // the same standard output.
  (void)Dos_Flush(Dos_Stdout());
  const int status = Dos_Spawn(argv);
  (void)LOG_AppendFile(log_arg + 3);
  return static_cast<int16_t>(status);
}
