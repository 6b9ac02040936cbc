// audit/aud.cpp: error reports and trace messages on the audit stream.
#include "audit/aud.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/mem.h"

namespace {

constexpr const char kBuiltinErrorPrefix[] = "Err: %d Function: %s ";
constexpr const char kBuiltinErrorText[] = "An Undefined Error Has Occured";
constexpr const char kBuiltinEventText[] = "An Undefined Audit Has Occured/ ID:%lu";

struct AuditState {
  DosFile* stream = nullptr;  // the audit file; nullptr: standard error
  int16_t threshold = kAudDefaultThreshold;
  bool prefix_settled = false;
  char prefix[256] = {};
};

AuditState& State() {
  static AuditState state;
  return state;
}

// The prefix format is looked up once and kept for the run.
const char* ErrorPrefix() {
  AuditState& s = State();
  if (!s.prefix_settled) {
    int16_t code = 0;
    const char* text = Msg_Lookup(kAudMsgErrorPrefix, &code, nullptr, 0);
    if (text == nullptr || text[0] == '\0') text = kBuiltinErrorPrefix;
    std::snprintf(s.prefix, sizeof s.prefix, "%s", text);
    s.prefix_settled = true;
  }
  return s.prefix;
}

void MemoryTrace(int32_t message, uint16_t size, const void* block) {
  // 69501 after an allocation also names the free far memory; this host has
  // no far heap to measure, so it is given as 0.
  switch (message) {
    case kMemTraceAllocated:
      Aud_Event(kAudLevelEvent, message, size, block, 0UL);
      break;
    case kMemTraceReleased:
      Aud_Event(kAudLevelEvent, message, block);
      break;
    default:
      Aud_Event(kAudLevelEvent, message, size);
      break;
  }
}

}  // namespace

void Aud_Init() noexcept { Mem_SetTraceHook(&MemoryTrace); }

size_t Aud_FormatTimeStamp(const DosTime& time, char* out, size_t size) noexcept {
  int n = std::snprintf(out, size, "[%02d-%02d-%02d %02d:%02d:%02d] ", time.month, time.day, time.year - 1900,
                        time.hour, time.minute, time.second);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

int16_t Aud_PrintArgs(int16_t level, const char* format, const MsgArg* args, int count) noexcept {
  AuditState& s = State();
  if (level > s.threshold) return 1;

  // Time stamp, text and line end go out in one write.
  char line[64 + kAudMessageSize + 2];
  DosTime now{};
  Dos_Now(&now);
  size_t n = std::min(Aud_FormatTimeStamp(now, line, 64), size_t{63});
  size_t text = Msg_Format(line + n, kAudMessageSize, format, args, count);
  n += std::min(text, kAudMessageSize - 1);
  line[n++] = '\r';
  line[n++] = '\n';

  DosFile* stream = s.stream != nullptr ? s.stream : Dos_Stderr();
  if (stream != nullptr) {
    (void)Dos_Write(stream, line, n);
    (void)Dos_Flush(stream);
  }
  return 0;
}

int16_t Aud_ErrorArgs(int16_t code, const char* function, const MsgArg* args, int count) noexcept {
  char composed[kAudMessageSize];
  const MsgArg prefix_args[] = {MsgArg(code), MsgArg(function)};
  size_t n = std::min(Msg_Format(composed, sizeof composed, ErrorPrefix(), prefix_args, 2), sizeof composed - 1);

  int16_t lookup_code = 0;
  const int32_t magnitude = code < 0 ? -static_cast<int32_t>(code) : code;
  const char* text = Msg_Lookup(kAudMsgErrorBase + magnitude, &lookup_code, args, count);
  if (text == nullptr) text = Msg_Lookup(kAudMsgErrorBase, &lookup_code, args, count);
  if (text == nullptr) text = kBuiltinErrorText;
  (void)Msg_Format(composed + n, sizeof composed - n, text, args, count);

  // The composed line is text now; it is not read as a format again.
  Aud_Print(kAudLevelError, "%s", static_cast<const char*>(composed));

  if (code == -300) return kAudErrorResult300;
  if (code >= -309 && code <= -302) return kAudErrorResult302;
  return kAudErrorResult;
}

int16_t Aud_EventArgs(int16_t level, int32_t number, const MsgArg* args, int count) noexcept {
  if (level > State().threshold) return 1;
  if (args == nullptr) count = 0;
  count = std::clamp(count, 0, kMsgMaxArgs);

  int16_t code = 0;
  const char* text = Msg_Lookup(number, &code, args, count);
  if (text != nullptr) return Aud_PrintArgs(level, text, args, count);

  // The generic texts take the event's number as their first argument.
  MsgArg shifted[kMsgMaxArgs + 1] = {MsgArg(static_cast<unsigned long>(number))};
  for (int i = 0; i < count; ++i) shifted[i + 1] = args[i];
  text = Msg_Lookup(kAudMsgGenericEvent, &code, shifted, count + 1);
  if (text == nullptr) text = kBuiltinEventText;
  return Aud_PrintArgs(level, text, shifted, count + 1);
}

void Aud_SetStream(DosFile* stream) noexcept { State().stream = stream; }

int16_t Aud_SetThreshold(int16_t threshold) noexcept {
  int16_t old = State().threshold;
  State().threshold = threshold;
  return old;
}
