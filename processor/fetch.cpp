// processor/fetch.cpp: starting the gateway's real fetch program.
#include "processor/fetch.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/file.h"
#include "processor/log/log.h"

const char* FETCH_WhyText(int16_t why) noexcept {
  switch (why) {
    case kDosErrAccessDenied:
      return "Access Denied (Not Executable)";
    case kDosErrFileNotFound:
    case kDosErrPathNotFound:
      return "File Not Found";
    case kDosErrBadFormat:
      return "Not A Program (Bad Format)";
    case kDosErrNoMemory:
      return "Not Enough Memory";
    default:
      return "The System Refused To Start It";
  }
}

int16_t FETCH_Run(const char* fetched_file, char mail_drive, const char* program, uint8_t extra_count,
                  const char* const* extra_args, int16_t* why) noexcept {
  int16_t unused = 0;
  if (why == nullptr) why = &unused;
  *why = 0;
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

  // The run log gets only what this child writes: a log an earlier child
  // left would otherwise stand there as this fetch's.
  const char* log_path = log_arg + 3;
  const uint8_t any = kDosAttrReadOnly | kDosAttrHidden | kDosAttrSystem;
  const bool stale = File_Exists(log_path, any) != 0 && File_Delete(log_path) != 0;

  // What the run log holds so far comes before anything the child writes to
  // the same standard output.
  (void)Dos_Flush(Dos_Stdout());
  const int status = Dos_Spawn(argv, why);
  if (status < 0) return kFetchNotStarted;
  if (!stale) (void)LOG_AppendFile(log_path);
  return static_cast<int16_t>(status);
}
