// processor/log/act.cpp: the activity log's records.
#include "processor/log/act.h"

#include <cstdio>
#include <cstring>

#include "common/file.h"
#include "processor/cfg.h"
#include "processor/mmff/mmff.h"

namespace {

struct ActivityLog {
  bool open = false;
  DosFile* stream = nullptr;
  int level = 0;
  char gateway[kCfgNameMax + 1] = "";
};
ActivityLog g_log;

// The message fields that several bodies share.
struct MessageFields {
  unsigned p1recip = 0;
  unsigned p2to = 0;
  unsigned p2cc = 0;
  unsigned attachments = 0;
  unsigned long text_bytes = 0;
  const char* subject = "";
  const char* sender = "";
};

// Everything a record can carry; each type takes what its body needs.
struct RecordArgs {
  const char* text = "";     // types 0, 1, 13; path of 5, 6; message of 10
  const char* text2 = "";    // gateway name of 5, 6 and 3, 7, 8
  MessageFields message;     // types 2, 3, 4, 7, 8, 9
  unsigned long number = 0;  // message number of 3, 7, 8, 9
  int mark = 0;              // mark kind of 9
  int error = 0;             // error number of 10
};

const char* Text(const char* text) noexcept { return text != nullptr ? text : ""; }

MessageFields FieldsOf(const MmffMessage& m) noexcept {
  MessageFields f;
  f.p1recip = m.recip_count;
  f.p2to = m.p2to_count;
  f.p2cc = m.p2cc_count;
  f.attachments = m.attachment_count;
  f.text_bytes = m.text_bytes;
  f.subject = m.subject;
  f.sender = m.sender.address;
  return f;
}

// Appends formatted text at line[*length], never past the buffer.
template <size_t N, typename... Args>
void Append(char (&line)[N], size_t* length, const char* format, Args... args) noexcept {
  if (*length >= N - 1) return;
  const int n = std::snprintf(line + *length, N - *length, format, args...);
  if (n < 0) return;
  *length += static_cast<size_t>(n);
  if (*length > N - 1) *length = N - 1;
}

template <size_t N>
void AppendMessage(char (&line)[N], size_t* length, const MessageFields& m) noexcept {
  Append(line, length, "%-5u%-5u%-5u%-5u%-10lu%-30s%-32s", m.p1recip, m.p2to, m.p2cc, m.attachments, m.text_bytes,
         Text(m.subject), Text(m.sender));
}

void WriteRecord(uint8_t level, uint8_t type, const RecordArgs& args) noexcept {
  if (!g_log.open || level > g_log.level) return;
  DosTime now{};
  Dos_Now(&now);
  // Room for the longest body before the cut: the header, a message number
  // and gateway, the counts, a subject of 40 and a sender of 503 characters.
  char line[1024];
  size_t length = 0;
  Append(line, &length, "%03d%04d%02d%02d%02d%02d%02d%-4s", static_cast<int>(type), now.year, now.month, now.day,
         now.hour, now.minute, now.second, g_log.gateway);
  switch (type) {
    case kActOutputFile:
    case kActText: {
      char format[16];
      const int width = kActRecordWidth - static_cast<int>(length);
      std::snprintf(format, sizeof format, "%%-%ds", width > 0 ? width : 0);
      Append(line, &length, format, Text(args.text));
      break;
    }
    case kActMessage:
    case kActMessage4:
      AppendMessage(line, &length, args.message);
      break;
    case kActWritten:
    case kActTaken:
    case kActStored:
      Append(line, &length, "%-10lu%-4s", args.number, Text(args.text2));
      AppendMessage(line, &length, args.message);
      break;
    case kActDropOpened:
    case kActDropClosed:
      Append(line, &length, "%-50s%-50s", Text(args.text), Text(args.text2));
      break;
    case kActMarked:
      Append(line, &length, "%-10lu%-3d", args.number, args.mark);
      AppendMessage(line, &length, args.message);
      break;
    case kActError:
      Append(line, &length, "%-6d%-32s", args.error, Text(args.text));
      break;
    case kActEmpty:
      break;
    case kActEncapsulating:
      Append(line, &length, "%-100s", Text(args.text));
      break;
    default:
      Append(line, &length, "%-100s", "Unknown Log Type");
      break;
  }
  // Exactly kActRecordWidth characters: cut or padded with spaces.
  if (length < static_cast<size_t>(kActRecordWidth)) {
    std::memset(line + length, ' ', static_cast<size_t>(kActRecordWidth) - length);
  }
  line[kActRecordWidth] = '\r';
  line[kActRecordWidth + 1] = '\n';
  (void)Dos_Write(g_log.stream, line, kActRecordWidth + 2);
  (void)Dos_Flush(g_log.stream);
}

}  // namespace

int16_t ACT_Open(const char* path, const ProcConfig& config, int level) noexcept {
  if (g_log.open) return kActAlreadyOpen;
  DosFile* stream = nullptr;
  if (File_OpenShared(&stream, path, "ab", kDosShareDenyWrite) != 0) return kActOpenFailed;
  int16_t result = 0;
  if (level < 0 || level > 9) {
    result = kActBadLevel;
    level = 0;
  }
  g_log.stream = stream;
  g_log.level = level;
  std::snprintf(g_log.gateway, sizeof g_log.gateway, "%.4s", config.CallingGateway);
  g_log.open = true;
  return result;
}

void ACT_Log(uint8_t level, uint8_t type) noexcept { WriteRecord(level, type, RecordArgs{}); }

void ACT_Log(uint8_t level, uint8_t type, const char* text) noexcept {
  RecordArgs args;
  args.text = Text(text);
  WriteRecord(level, type, args);
}

void ACT_Log(uint8_t level, uint8_t type, const char* path, const char* gateway) noexcept {
  RecordArgs args;
  args.text = Text(path);
  args.text2 = Text(gateway);
  WriteRecord(level, type, args);
}

void ACT_Log(uint8_t level, uint8_t type, int16_t number, const char* message) noexcept {
  RecordArgs args;
  args.error = number;
  args.text = Text(message);
  WriteRecord(level, type, args);
}

void ACT_Log(uint8_t level, uint8_t type, const MmffMessage& message) noexcept {
  RecordArgs args;
  args.message = FieldsOf(message);
  WriteRecord(level, type, args);
}

void ACT_Log(uint8_t level, uint8_t type, const MmffMessage& message, uint32_t number, const char* gateway) noexcept {
  RecordArgs args;
  args.message = FieldsOf(message);
  args.number = number;
  args.text2 = Text(gateway);
  WriteRecord(level, type, args);
}

void ACT_Log(uint8_t level, uint8_t type, const MmffMessage& message, uint32_t number, ActMark mark) noexcept {
  RecordArgs args;
  args.message = FieldsOf(message);
  args.number = number;
  args.mark = static_cast<int>(mark);
  WriteRecord(level, type, args);
}

int16_t ACT_Close() noexcept {
  if (!g_log.open) return -1;
  (void)File_Close(g_log.stream);
  g_log = ActivityLog{};
  return 0;
}

int ACT_IsOpen() noexcept { return g_log.open ? 1 : 0; }
