// processor/log/act.cpp: the activity log's records.
#include "processor/log/act.h"

#include <cstdio>
#include <cstring>

#include "common/file.h"
#include "processor/mmff/mmff.h"

namespace {

// The one log of the process. WriteRecord uses stream only while open is true; ACT_Open sets open
// last and ACT_Close puts every field back to its default.
struct ActivityLog {
  bool open = false;
  DosFile* stream = nullptr;
  int level = 0;
  // At most 4 characters, since "%-4s" pads but does not cut: a longer name would push the body
  // out of its columns.
  char gateway[act_layout::kGateway + 1] = "";
};
ActivityLog g_log;

// The message fields that several bodies share.
struct MessageFields {
  unsigned p1recip = 0;
  unsigned p2to = 0;
  unsigned p2cc = 0;
  unsigned attachments = 0;
  // unsigned long, like RecordArgs::number, to match the "%lu" both are printed with.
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

// Turns a null pointer into "", because snprintf must not be given a null for "%s".
const char* Text(const char* text) noexcept { return text != nullptr ? text : ""; }

// Subject and sender are taken as pointers into the message, not copied. That suffices because
// each ACT_Log overload writes its record before it returns.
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
  // At N - 1 only the terminating null still fits, so further text is dropped.
  if (*length >= N - 1) return;
  const int n = std::snprintf(line + *length, N - *length, format, args...);
  // A formatting error leaves length as it was, so the next piece overwrites whatever was
  // produced.
  if (n < 0) return;
  *length += static_cast<size_t>(n);
  // snprintf returns the length the text would have had uncut, which can lie beyond the buffer;
  // length must stay a valid index for the next Append and for the padding.
  if (*length > N - 1) *length = N - 1;
}

template <size_t N>
void AppendMessage(char (&line)[N], size_t* length, const MessageFields& m) noexcept {
  // The widths are minimums. A subject of 35 characters fills 35 columns and moves the sender 5 to
  // the right, which DecodeMessage has to live with.
  Append(line, length, "%-5u%-5u%-5u%-5u%-10lu%-30s%-32s", m.p1recip, m.p2to, m.p2cc, m.attachments, m.text_bytes,
         Text(m.subject), Text(m.sender));
}

void WriteRecord(uint8_t level, uint8_t type, const RecordArgs& args) noexcept {
  // The level fixed at opening is 0 to 9, so a record of level 0 passes whenever the log is open,
  // and one of level 3 needs a log opened with 3 or more.
  if (!g_log.open || level > g_log.level) return;
  DosTime now{};
  Dos_Now(&now);
  // Room for the longest body before the cut: the header, a message number
  // and gateway, the counts, a subject of 40 and a sender of 503 characters.
  char line[1024];
  size_t length = 0;
  // 3 + 4 + 5 * 2 + 4 gives the 21 columns of kActHeaderWidth, where ACT_DecodeRecord starts the
  // body.
  Append(line, &length, "%03d%04d%02d%02d%02d%02d%02d%-4s", static_cast<int>(type), now.year, now.month, now.day,
         now.hour, now.minute, now.second, g_log.gateway);
  switch (type) {
    case kActOutputFile:
    case kActText: {
      char format[16];
      // With the 21-column header this is 128 - 21 = 107, so the format built below is "%-107s".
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
      // A path of 50 or more characters leaves no blank before the gateway name;
      // DecodePathAndGateway separates the two again.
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
    // Only a short record is padded. A longer one needs no step of its own: the CR below lands on
    // column 129 and the write stops after the LF, so the rest of line is never written.
    std::memset(line + length, ' ', static_cast<size_t>(kActRecordWidth) - length);
  }
  line[kActRecordWidth] = '\r';
  line[kActRecordWidth + 1] = '\n';
  (void)Dos_Write(g_log.stream, line, kActRecordWidth + 2);
  (void)Dos_Flush(g_log.stream);
}

// Decoding. Each reader takes a field of fixed width at body[*at] and moves
// *at past it; it fails on anything but the number and its padding.
class FieldReader {
 public:
  FieldReader(const char* body, int length) : body_(body), length_(length) {}

  // Reads left-aligned digits followed by blanks: "12   " with width 5 gives 12, while "1 2  ", "
  // 12  " and an all-blank field fail. The position moves past the field even when its content is
  // bad, but not when the field would run beyond the end.
  bool Unsigned(int width, uint32_t max, uint32_t* out) {
    if (at_ + width > length_) return false;
    const char* f = body_ + at_;
    at_ += width;
    // 64 bits hold the 10 digits of the widest field without overflow, so a value such as
    // 9999999999 is seen to exceed max instead of wrapping round.
    uint64_t value = 0;
    int i = 0;
    for (; i < width && f[i] >= '0' && f[i] <= '9'; ++i) value = value * 10 + static_cast<uint64_t>(f[i] - '0');
    if (i == 0 || value > max) return false;
    for (; i < width; ++i) {
      if (f[i] != ' ') return false;
    }
    *out = static_cast<uint32_t>(value);
    return true;
  }

  // The sign uses up one column of the field, so "-12   " with width 6 is the sign plus an
  // unsigned field of 5. The limits are those of int16_t, the type error numbers are logged with.
  bool Signed(int width, int* out) {
    bool negative = false;
    if (at_ < length_ && body_[at_] == '-') {
      negative = true;
      ++at_;
      --width;
    }
    uint32_t magnitude = 0;
    if (!Unsigned(width, negative ? 32768u : 32767u, &magnitude)) return false;
    *out = negative ? -static_cast<int>(magnitude) : static_cast<int>(magnitude);
    return true;
  }

  // A text field of width (or all the rest with width -1), trimmed on the right.
  template <size_t N>
  void Text(int width, char (&out)[N]) {
    // A field that would pass the end is shortened to what is left, so text fields cannot fail.
    int n = width < 0 || at_ + width > length_ ? length_ - at_ : width;
    if (n < 0) n = 0;
    const char* f = body_ + at_;
    // Advances by the untrimmed width, so the next field starts at its own column however short
    // this text is.
    at_ += n;
    while (n > 0 && f[n - 1] == ' ') --n;
    if (static_cast<size_t>(n) >= N) n = static_cast<int>(N - 1);
    std::memcpy(out, f, static_cast<size_t>(n));
    out[n] = '\0';
  }

  const char* rest() const { return body_ + at_; }
  int rest_length() const { return length_ - at_; }

 private:
  const char* body_;
  int length_;
  int at_ = 0;
};

// The order must match AppendMessage. The sender takes all the rest of the body: after a subject
// of 35 characters, out->subject holds the first 30 and out->sender begins with the other 5.
bool DecodeMessage(FieldReader* r, ActRecord* out) {
  using namespace act_layout;
  uint32_t counts[4];
  for (uint32_t& c : counts) {
    if (!r->Unsigned(kCount, 65535, &c)) return false;
  }
  if (!r->Unsigned(kTextBytes, 0xFFFFFFFFu, &out->text_bytes)) return false;
  out->p1recip = counts[0];
  out->p2to = counts[1];
  out->p2cc = counts[2];
  out->attachments = counts[3];
  r->Text(kSubject, out->subject);
  r->Text(-1, out->sender);
  out->has_message = true;
  return true;
}

// Types 5 and 6: "%-50s%-50s". A path of 50 characters or more is followed
// at once by the gateway name, which is then known by being the header's:
// both are the run's CallingGateway, spelt the same.
void DecodePathAndGateway(const char* body, int length, ActRecord* out) {
  using namespace act_layout;
  FieldReader r(body, length);
  // A blank in column 50 means the path was shorter than its field, so the gateway name starts
  // exactly at column 51.
  if (body[kPathField - 1] == ' ') {
    r.Text(kPathField, out->text);
    r.Text(-1, out->body_gateway);
    return;
  }
  // The path filled its field. The scan starts behind it, so blanks inside the first 50 columns do
  // not end it. A path of 52 characters followed by ABCD gives joined = 56 and, once the name
  // matches, path_length = 52.
  int joined = kPathField;
  while (joined < length && body[joined] != ' ') ++joined;
  const size_t name = std::strlen(out->gateway);
  int path_length = joined;
  // The length test keeps the comparison inside the body and leaves at least one character for the
  // path. When the name is empty or does not match, for instance because the record was cut within
  // it, the whole run counts as path and body_gateway stays "".
  if (name > 0 && static_cast<size_t>(joined) > name && std::memcmp(body + joined - name, out->gateway, name) == 0) {
    path_length = joined - static_cast<int>(name);
    std::memcpy(out->body_gateway, body + path_length, name);
    out->body_gateway[name] = '\0';
  }
  // joined is at most 107, so path and null fit the 108 bytes of text.
  std::memcpy(out->text, body, static_cast<size_t>(path_length));
  out->text[path_length] = '\0';
}

}  // namespace

int16_t ACT_DecodeRecord(const char* record, size_t length, ActRecord* out) noexcept {
  using namespace act_layout;
  if (record == nullptr || out == nullptr || length != static_cast<size_t>(kActRecordWidth)) return kActBadRecord;
  *out = ActRecord{};
  // This reader ends with the header; the body gets its own, whose columns count from 0 again.
  FieldReader header(record, kActHeaderWidth);
  struct Piece {
    int width;
    uint32_t low, high;
    int* field;
  };
  uint32_t type = 0;
  if (!header.Unsigned(kType, 255, &type)) return kActBadRecord;
  out->type = static_cast<int>(type);
  const Piece pieces[] = {{kYear, 0, 9999, &out->year}, {2, 1, 12, &out->month},  {2, 1, 31, &out->day},
                          {2, 0, 23, &out->hour},       {2, 0, 59, &out->minute}, {2, 0, 60, &out->second}};
  for (const Piece& p : pieces) {
    // The header's numbers are zero-padded: every column a digit.
    for (int i = 0; i < p.width; ++i) {
      // Unsigned alone would take "7 " as 7, so blanks are ruled out here first.
      if (header.rest()[i] < '0' || header.rest()[i] > '9') return kActBadRecord;
    }
    uint32_t value = 0;
    // The lower bound rejects a month or day of 00, which passes as digits.
    if (!header.Unsigned(p.width, p.high, &value) || value < p.low) return kActBadRecord;
    *p.field = static_cast<int>(value);
  }
  header.Text(kGateway, out->gateway);

  const char* body = record + kActHeaderWidth;
  FieldReader r(body, kBody);
  // The cases mirror the bodies of WriteRecord; a change to a format there needs the same change
  // here, or records already in the log no longer decode.
  switch (out->type) {
    case kActMessage:
    case kActMessage4:
      if (!DecodeMessage(&r, out)) return kActBadRecord;
      break;
    case kActWritten:
    case kActTaken:
    case kActStored:
      if (!r.Unsigned(kNumber, 0xFFFFFFFFu, &out->number)) return kActBadRecord;
      r.Text(kGateway, out->body_gateway);
      if (!DecodeMessage(&r, out)) return kActBadRecord;
      break;
    case kActDropOpened:
    case kActDropClosed:
      DecodePathAndGateway(body, kBody, out);
      break;
    case kActMarked:
      if (!r.Unsigned(kNumber, 0xFFFFFFFFu, &out->number) || !r.Signed(kMark, &out->mark)) return kActBadRecord;
      if (!DecodeMessage(&r, out)) return kActBadRecord;
      break;
    case kActError:
      if (!r.Signed(kErrorNumber, &out->error)) return kActBadRecord;
      r.Text(-1, out->text);
      break;
    // The body is not looked at, so anything in it is accepted.
    case kActEmpty:
      break;
    default:  // 0, 1, 13 and the unknown types: one text
      r.Text(-1, out->text);
      break;
  }
  return 0;
}

int16_t ACT_ReadRecord(DosFile* stream, ActRecord* out) noexcept {
  if (stream == nullptr) return kFileReadError;
  // Room for a record, its CR LF, and one byte more to see a line that is
  // too long.
  char line[kActRecordWidth + 4];
  size_t got = Dos_Gets(stream, line, sizeof line);
  // Nothing read means either a failed read or the end; only the stream's error state tells them
  // apart.
  if (got == 0) return Dos_Error(stream) ? kFileReadError : kFileEof;
  const bool whole = line[got - 1] == '\n';
  if (!whole) {
    // Too long, or the file's last line: consume it up to its line end.
    for (;;) {
      const int c = Dos_Getc(stream);
      // Reaching the end of the file here still gives a bad record for the fragment; the call
      // after it then reports the end.
      if (c < 0) {
        if (Dos_Error(stream)) return kFileReadError;
        break;
      }
      if (c == '\n') break;
    }
    return kActBadRecord;
  }
  // 130 characters with the LF already seen as the last one, so only the CR at index 128 remains
  // to be checked.
  if (got != static_cast<size_t>(kActRecordWidth) + 2 || line[kActRecordWidth] != '\r') return kActBadRecord;
  return ACT_DecodeRecord(line, static_cast<size_t>(kActRecordWidth), out);
}

int16_t ACT_Open(const char* path, const char* gateway, int level) noexcept {
  if (g_log.open) return kActAlreadyOpen;
  DosFile* stream = nullptr;
  // The state is filled in only after the open succeeds, so a failure leaves the log closed and
  // the next ACT_Open can try again.
  if (File_OpenShared(&stream, path, "ab", kDosShareDenyWrite) != 0) return kActOpenFailed;
  int16_t result = 0;
  // The log is open even though the result is not 0, so a caller that gets 851 still has to call
  // ACT_Close.
  if (level < 0 || level > 9) {
    result = kActBadLevel;
    level = 0;
  }
  g_log.stream = stream;
  g_log.level = level;
  // "%.4s" reads no more than 4 characters of the name and cuts a longer one.
  std::snprintf(g_log.gateway, sizeof g_log.gateway, "%.4s", gateway != nullptr ? gateway : "");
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
  // Clearing the whole state makes later ACT_Log calls do nothing and lets ACT_Open start afresh
  // with another path, gateway or level.
  g_log = ActivityLog{};
  return 0;
}

int ACT_IsOpen() noexcept { return g_log.open ? 1 : 0; }
