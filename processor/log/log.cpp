// processor/log/log.cpp: the run log and numbered error reports.
#include "processor/log/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/file.h"
#include "processor/log/act.h"

namespace {

// The run-log file opened by LOG_Open; nullptr while the run log is
// standard output.
DosFile* g_log_file = nullptr;
// The stream that stands in for a run-log file.
bool g_to_stderr = false;

DosFile* RunLog() noexcept {
  if (g_log_file != nullptr) return g_log_file;
  return g_to_stderr ? Dos_Stderr() : Dos_Stdout();
}

void WriteRunLog(const char* text, size_t length) noexcept {
  DosFile* log = RunLog();
  (void)Dos_Write(log, text, length);
  (void)Dos_Flush(log);
}

}  // namespace

namespace {

void FormatMessage(char (&message)[kErrMessageMax + 1], const char* format, va_list values) {
  if (format != nullptr) {
    // vsnprintf cuts a longer message at kErrMessageMax characters.
    std::vsnprintf(message, sizeof message, format, values);
  } else {
    const char* first = va_arg(values, const char*);
    std::snprintf(message, sizeof message, "Undefined Error Message - Parameter 0 = %s", first != nullptr ? first : "");
  }
}

// Records kept for the activity log until it opens (ERR_ReportKept).
struct KeptRecord {
  int16_t number;
  char message[kErrMessageMax + 1];
};
constexpr int kKeptMax = 4;
KeptRecord g_kept[kKeptMax];
int g_kept_count = 0;

}  // namespace

int16_t ERR_Report(int16_t number, uint16_t second, uint16_t third, const char* format, ...) noexcept {
  char message[kErrMessageMax + 1];
  va_list values;
  va_start(values, format);
  FormatMessage(message, format, values);
  va_end(values);
  ACT_Log(0, kActError, number, message);
  LOG_Line(static_cast<uint16_t>(number), second, third, message);
  return number;
}

int16_t ERR_ReportKept(int16_t number, uint16_t second, uint16_t third, const char* format, ...) noexcept {
  char message[kErrMessageMax + 1];
  va_list values;
  va_start(values, format);
  FormatMessage(message, format, values);
  va_end(values);
  if (ACT_IsOpen() == 0 && g_kept_count < kKeptMax) {
    KeptRecord& kept = g_kept[g_kept_count++];
    kept.number = number;
    std::memcpy(kept.message, message, sizeof message);
  }
  ACT_Log(0, kActError, number, message);
  LOG_Line(static_cast<uint16_t>(number), second, third, message);
  return number;
}

void ERR_WriteKept() noexcept {
  if (ACT_IsOpen() == 0) return;
  for (int i = 0; i < g_kept_count; ++i) ACT_Log(0, kActError, g_kept[i].number, g_kept[i].message);
  g_kept_count = 0;
}

bool ERR_HasKept() noexcept { return g_kept_count > 0; }

void LOG_ToStandardError() noexcept { g_to_stderr = true; }

int16_t LOG_Open(const char* path) noexcept {
  if (path == nullptr) return 0;
  // A log file named again (a second -BF) is closed first, so that naming
  // the same file twice does not lock it against itself.
  (void)LOG_Close();
  DosFile* file = nullptr;
  // Deny-all: the file is emptied only once the lock is held, so a log that
  // another process holds is never cut short.
  if (File_OpenShared(&file, path, "wt", kDosShareDenyAll) != 0) {
    LOG_Line(static_cast<uint16_t>(kLogOpenFailed), 0, 0, "Could Not Open Specified Log File");
    return kLogOpenFailed;
  }
  g_log_file = file;
  return 0;
}

void LOG_Line(uint16_t number, uint16_t second, uint16_t third, const char* text) noexcept {
  // Three numbers of at most 5 digits, separators and the longest message.
  char line[3 * 6 + 1 + kErrMessageMax + 2];
  int length =
      std::snprintf(line, sizeof line, "%u-%u-%u %s%s", static_cast<unsigned>(number), static_cast<unsigned>(second),
                    static_cast<unsigned>(third), text != nullptr ? text : "", "\n");
  if (length < 0) return;
  if (static_cast<size_t>(length) >= sizeof line) {
    // A text longer than any message: keep the line end.
    length = static_cast<int>(sizeof line) - 1;
    line[length - 1] = '\n';
  }
  WriteRunLog(line, static_cast<size_t>(length));
}

int16_t LOG_Close() noexcept {
  if (g_log_file == nullptr) return 0;
  DosFile* file = g_log_file;
  g_log_file = nullptr;
  return File_Close(file);
}

int16_t LOG_AppendFile(const char* path) noexcept {
  int32_t size = 0;
  if (path == nullptr || File_Exists(path, 0) == 0 || File_Size(&size, path) != 0 || size == 0) return 0;
  DosFile* file = nullptr;
  if (File_Open(&file, path, "rt") != 0) return kLogAppendOpen;
  int16_t result = 0;
  char piece[128];
  for (;;) {
    // The read that meets the end of the file ends the copy; a last line
    // without a line end is therefore not copied.
    if (File_ReadLine(file, piece, sizeof piece, 0) != 0 || piece[0] == '\0') break;
    DosFile* log = RunLog();
    const size_t length = std::strlen(piece);
    if (Dos_Write(log, piece, length) != length) {
      result = kLogAppendWrite;
      break;
    }
  }
  (void)Dos_Flush(RunLog());
  (void)File_Close(file);
  return result;
}

void LOG_Version(const char* version) noexcept {
  char line[160];
  const char* lines[] = {"Module: KSTRL.EXE\n", nullptr, "SMTP Kestrel for the Microsoft Mail SMTP Gateway and\n",
                         "the Microsoft Mail to VOXA Gateway.\n"};
  std::snprintf(line, sizeof line, "Version: %s\n", version != nullptr ? version : "");
  lines[1] = line;
  for (const char* text : lines) WriteRunLog(text, std::strlen(text));
}
