// processor/mmff/mmff_scan.cpp: whole messages found by their framing, files
// cut back to them, bytes moved into dead-letter files (see mmff_scan.h).
#include "processor/mmff/mmff_scan.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "common/tok.h"
#include "platform/dos.h"
#include "processor/mmff/mmff_file.h"
#include "processor/mmff/mmff_read.h"

namespace {

// A forward reader over a stream that knows its offset and can jump ahead.
class LineReader {
 public:
  static constexpr size_t kLineKeep = 2048;

  LineReader(DosFile* stream, int32_t start, int32_t size) : stream_(stream), offset_(start), size_(size) {}

  // Seeks to the reader's offset; 0 or 605.
  int16_t Start() { return Dos_Seek(stream_, offset_, 0) == 0 ? 0 : kFileSeekFailed; }

  int32_t offset() const { return offset_; }
  char* line() { return line_; }

  // Reads one line ending in terminator into line() (terminator removed,
  // the rest of an over-long line consumed but not kept). *whole is false
  // when the file ended before the terminator. 0, 1 at the end with nothing
  // read, or 603.
  int16_t Line(char terminator, bool* whole) {
    size_t kept = 0;
    line_[0] = '\0';
    *whole = false;
    bool any = false;
    for (;;) {
      if (pos_ == filled_) {
        const int16_t rc = Fill();
        if (rc != 0) return rc;
        if (filled_ == 0) return any ? 0 : 1;
      }
      const char* from = buffer_ + pos_;
      const void* hit = std::memchr(from, terminator, filled_ - pos_);
      const size_t take = hit != nullptr ? static_cast<size_t>(static_cast<const char*>(hit) - from) : filled_ - pos_;
      const size_t room = kLineKeep - kept;
      const size_t copy = take < room ? take : room;
      std::memcpy(line_ + kept, from, copy);
      kept += copy;
      line_[kept] = '\0';
      any = true;
      pos_ += take;
      offset_ += static_cast<int32_t>(take);
      if (hit != nullptr) {
        ++pos_;
        ++offset_;
        *whole = true;
        return 0;
      }
    }
  }

  // Passes over n bytes; false when that would go past the end of the file.
  bool Skip(int64_t n, int16_t* rc) {
    *rc = 0;
    if (n < 0) n = 0;
    if (offset_ + n > size_) return false;
    offset_ += static_cast<int32_t>(n);
    pos_ = filled_ = 0;
    if (Dos_Seek(stream_, offset_, 0) != 0) *rc = kFileSeekFailed;
    return true;
  }

 private:
  int16_t Fill() {
    pos_ = 0;
    filled_ = Dos_Read(stream_, buffer_, sizeof buffer_);
    if (filled_ == 0 && Dos_Error(stream_) != 0) return kFileReadError;
    return 0;
  }

  DosFile* stream_;
  int32_t offset_;
  int32_t size_;
  char buffer_[4096];
  char line_[kLineKeep + 1];
  size_t pos_ = 0;
  size_t filled_ = 0;
};

bool IsBlankLine(const char* line) { return line[std::strspn(line, " \t\v\f\r\n")] == '\0'; }

// A decimal number as the reader takes one (blanks, a sign, digits, held to
// 32 bits); 0 without digits. Negative sizes count as 0 bytes. So a size
// the reader takes for INT32_MAX bytes is INT32_MAX bytes here too, and no
// sum of them can leave 64 bits.
int64_t Number(const char* text) {
  while (*text == ' ' || *text == '\t' || *text == '\v' || *text == '\f' || *text == '\r' || *text == '\n') ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  int64_t n = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    if (n < INT32_MAX) n = n * 10 + (*text - '0');
  }
  if (negative) return 0;
  return n > INT32_MAX ? INT32_MAX : n;
}

// The declared bytes of a message are summed up to this much, far beyond
// any file a scan takes, so that a header of many huge sizes cannot wrap.
constexpr int64_t kFramingMax = int64_t{1} << 40;
int64_t Add(int64_t sum, int64_t n) { return sum + n > kFramingMax ? kFramingMax : sum + n; }

// The length of an extended record header "X:len:...", or -1.
int64_t RecordLength(const char* header) {
  if (std::strlen(header) < 4 || header[1] != ':') return -1;
  const char* p = header + 2;
  int64_t n = 0;
  size_t digits = 0;
  for (; *p >= '0' && *p <= '9'; ++p, ++digits) {
    if (n < (int64_t{1} << 40)) n = n * 10 + (*p - '0');
  }
  if (digits == 0 || *p != ':') return -1;
  return n;
}

// The value of a header line too long for the reader, for the hook only:
// the text after the colon, front white space skipped.
const char* WholeValue(const char* line) {
  const char* p = std::strchr(line, ':') + 1;
  while (*p == ' ' || *p == '\t' || *p == '\v' || *p == '\f') ++p;
  return p;
}

// What the header lines of the message seen so far declare.
struct Framing {
  int64_t text = 0;
  int64_t attachments = 0;
};

// Takes one split header line into the framing. 1 the header ends here, 0
// go on, 2 the file ends inside the message; or a seek failure.
int16_t FrameLine(LineReader* reader, const char* keyword, const char* value, Framing* f) {
  int16_t seek = 0;
  if (Tok_SameName(keyword, "TEXT") || Tok_SameName(keyword, "XTEXT")) {
    if (Tok_SameName(keyword, "TEXT")) f->text = Number(value);
    if (!reader->Skip(Add(f->text, f->attachments), &seek)) return kMmffScanCut;
    return seek != 0 ? seek : 1;
  }
  if (Tok_SameName(keyword, "ATTACHMENT")) {
    const char* space = std::strchr(value, ' ');
    if (space != nullptr) f->attachments = Add(f->attachments, Number(space + 1));
  } else if (Tok_SameName(keyword, "EXT")) {
    const int64_t length = RecordLength(value);
    if (length > 0 && !reader->Skip(length, &seek)) return kMmffScanCut;
    if (seek != 0) return seek;
  }
  return 0;
}

// The scan after the reader has been set up.
int16_t Scan(LineReader* reader, uint8_t line_end_type, MmffScan* scan, MmffLineHook hook, void* context) {
  const char terminator = line_end_type == 1 || line_end_type == 2 ? '\n' : '\r';
  bool begun = false;
  Framing framing;
  for (;;) {
    const int32_t line_start = reader->offset();
    bool whole = false;
    const int16_t rc = reader->Line(terminator, &whole);
    if (rc == 1) break;  // the end of the file
    if (rc != 0) return rc;
    char* line = reader->line();
    const size_t length = std::strlen(line);
    if (line_end_type == 2 && length > 0 && line[length - 1] == '\r') line[length - 1] = '\0';
    const bool empty = IsBlankLine(line);
    char keyword[kMmffKeywordMax + 1];
    char value[kMmffValueMax + 1];
    const int16_t split = Mmff_SplitHeaderLine(line, keyword, value);
    if (!begun) {
      if (whole && (empty || (split == 0 && Tok_SameName(keyword, "VERSION")))) continue;
      begun = true;
      scan->begin = line_start;
    }
    if (!whole) return kMmffScanCut;
    if (split == kTokNoValue && hook != nullptr) hook(context, keyword, WholeValue(line));
    if (split != 0) continue;
    if (hook != nullptr) hook(context, keyword, value);
    const int16_t framed = FrameLine(reader, keyword, value, &framing);
    if (framed == 1) {
      scan->end = reader->offset();
      scan->text_bytes = static_cast<int32_t>(framing.text);
      scan->attachment_bytes = static_cast<int32_t>(framing.attachments);
      return kMmffScanWhole;
    }
    if (framed != 0) return framed;
  }
  return begun ? kMmffScanCut : kMmffScanNone;
}

}  // namespace

int16_t Mmff_ScanMessage(DosFile* stream, int32_t start, uint8_t line_end_type, MmffScan* scan, MmffLineHook hook,
                         void* context) noexcept {
  scan->begin = scan->end = 0;
  scan->text_bytes = scan->attachment_bytes = 0;
  // Offsets are 32-bit: a file beyond them is not framed at all, since a
  // size held at INT32_MAX would take a message that crosses it for one
  // cut short.
  const int64_t size64 = Dos_FileSize(stream);
  if (size64 < 0 || size64 > INT32_MAX) return kFilePositionFailed;
  const int32_t size = static_cast<int32_t>(size64);
  scan->begin = scan->end = size;
  if (start >= size) return kMmffScanNone;
  // Too large for a stack frame of the 16-bit world: on the heap.
  LineReader* reader = new (std::nothrow) LineReader(stream, start, size);
  if (reader == nullptr) return kFileReadError;
  int16_t rc = reader->Start();
  if (rc == 0) rc = Scan(reader, line_end_type, scan, hook, context);
  delete reader;
  return rc;
}

int16_t Mmff_TrimFile(const char* path, uint8_t line_end_type, int32_t* cut) noexcept {
  if (cut != nullptr) *cut = 0;
  if (File_Exists(path, kDosAttrHidden | kDosAttrSystem) != 1) return 0;
  DosFile* stream = nullptr;
  if (File_Open(&stream, path, "r+b") != 0) return kFileOpenFailed;
  int32_t position = 0;
  int16_t result = 0;
  for (;;) {
    MmffScan scan{};
    const int16_t rc = Mmff_ScanMessage(stream, position, line_end_type, &scan, nullptr, nullptr);
    if (rc == kMmffScanWhole) {
      position = scan.end;
      continue;
    }
    if (rc == kMmffScanCut) {
      const int64_t size = Dos_FileSize(stream);
      if (Dos_Truncate(stream, scan.begin) != 0) {
        result = kFileWriteFailed;
      } else if (cut != nullptr && size > scan.begin) {
        *cut = static_cast<int32_t>(size - scan.begin);
      }
    } else if (rc != kMmffScanNone) {
      result = rc;
    }
    break;
  }
  if (File_Close(stream) != 0 && result == 0) result = kFileWriteFailed;
  return result;
}

namespace {

// Appends the bytes [from, to) of source to destination.
int16_t CopyRange(DosFile* source, int32_t from, int32_t to, DosFile* destination) {
  if (Dos_Seek(source, from, 0) != 0 || Dos_Seek(destination, 0, 2) != 0) return kFileSeekFailed;
  char block[2048];
  for (int32_t left = to - from; left > 0;) {
    const size_t wanted = left < static_cast<int32_t>(sizeof block) ? static_cast<size_t>(left) : sizeof block;
    const size_t got = Dos_Read(source, block, wanted);
    if (got == 0) return kFileReadError;
    if (Dos_Write(destination, block, got) != got) return kFileWriteFailed;
    left -= static_cast<int32_t>(got);
  }
  return 0;
}

}  // namespace

int16_t Mmff_CopyBytes(MmffFile* file, int32_t from, int32_t to, const char* path) noexcept {
  DosFile* source = file->stream;
  int32_t remembered = 0;
  if (File_Tell(source, &remembered) != 0) return kFileSeekFailed;
  const int64_t size = Dos_FileSize(source);
  if (size < 0) return kFileSeekFailed;
  // "Up to the end" of a file beyond 32 bits cannot be said in an offset.
  if (to < 0 && size > INT32_MAX) return kFilePositionFailed;
  if (to < 0) to = static_cast<int32_t>(size);
  if (to > size || from > to) return kFileReadError;
  DosFile* destination = nullptr;
  const bool created = File_Exists(path, kDosAttrHidden | kDosAttrSystem) == 0;
  if (File_Open(&destination, path, "ab") != 0) return kFileOpenFailed;
  int16_t result = CopyRange(source, from, to, destination);
  // The bytes, and the name of a file made for them, are on disk before the
  // caller takes them out of the file they came from.
  if (result == 0 && File_Sync(destination) != 0) result = kFileWriteFailed;
  if (File_Close(destination) != 0 && result == 0) result = kFileWriteFailed;
  if (result == 0 && created && File_SyncDirectoryOf(path) != 0) result = kFileWriteFailed;
  Dos_ClearErr(source);
  if (File_Seek(source, remembered, 0) != 0 && result == 0) result = kFileSeekFailed;
  return result;
}

int16_t Mmff_MessageBegin(MmffFile* file, int32_t from, int32_t* begin) noexcept {
  *begin = from;
  int32_t remembered = 0;
  if (File_Tell(file->stream, &remembered) != 0) return kFileSeekFailed;
  const char terminator = file->line_end_type == 1 || file->line_end_type == 2 ? '\n' : '\r';
  int16_t result = Dos_Seek(file->stream, from, 0) == 0 ? 0 : kFileSeekFailed;
  // Whole lines of nothing but blanks are passed over; the first other
  // byte's line is where the message begins.
  int32_t line_start = from;
  int32_t offset = from;
  bool done = false;
  char block[512];
  while (result == 0 && !done) {
    const size_t got = Dos_Read(file->stream, block, sizeof block);
    if (got == 0) {
      if (Dos_Error(file->stream) != 0) result = kFileReadError;
      line_start = offset;  // only blank lines up to the end
      break;
    }
    for (size_t i = 0; i < got && !done; ++i, ++offset) {
      const char c = block[i];
      if (c == terminator) {
        line_start = offset + 1;
      } else if (c != ' ' && c != '\t' && c != '\v' && c != '\f' && c != '\r' && c != '\n') {
        done = true;
      }
    }
  }
  if (result == 0) *begin = line_start;
  Dos_ClearErr(file->stream);
  if (File_Seek(file->stream, remembered, 0) != 0 && result == 0) result = kFileSeekFailed;
  return result;
}

int16_t Mmff_MoveTail(MmffFile* file, int32_t from, const char* path) noexcept {
  const int16_t copied = Mmff_CopyBytes(file, from, -1, path);
  if (copied != 0) return copied;
  if (Dos_Truncate(file->stream, from) != 0) return kFileWriteFailed;
  return File_Seek(file->stream, 0, 2) == 0 ? 0 : kFileSeekFailed;
}
