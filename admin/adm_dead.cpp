// admin/adm_dead.cpp: dead letters found in KSPMMFF.BAD (see adm_dead.h).
#include "admin/adm_dead.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "admin/adm_journal.h"
#include "common/tok.h"
#include "platform/dos.h"
#include "processor/mmff/mmff_file.h"
#include "processor/mmff/mmff_read.h"
#include "processor/mmff/mmff_scan.h"

namespace {

// The post office writes CR LF line ends, and the fetched file is read so.
constexpr uint8_t kLineEnds = kMmffLineEndCrLf;

// One line of the file: where it starts, where the next begins, its text
// without the line end (the first 2048 bytes of a longer one).
struct Line {
  int32_t start = 0;
  int32_t next = 0;
  bool whole = false;  // ended in LF
  std::string text;
};

// Reads lines forward from an offset.
class LineWalk {
 public:
  LineWalk(DosFile* stream, int32_t size) : stream_(stream), size_(size) {}

  // 0; 605 the seek failed.
  int16_t Seek(int32_t offset) {
    offset_ = offset;
    return Dos_Seek(stream_, offset, 0) == 0 ? 0 : kFileSeekFailed;
  }

  // 0 a line; 1 the end of the snapshot; 603 a read error.
  int16_t Next(Line* line) {
    line->start = offset_;
    line->text.clear();
    line->whole = false;
    if (offset_ >= size_) return 1;
    char buffer[2050];
    for (;;) {
      const size_t got = Dos_Gets(stream_, buffer, sizeof buffer);
      if (got == 0) {
        if (Dos_Error(stream_) != 0) return kFileReadError;
        break;
      }
      size_t take = got;
      if (offset_ + static_cast<int32_t>(take) > size_) take = static_cast<size_t>(size_ - offset_);
      offset_ += static_cast<int32_t>(take);
      if (line->text.size() < 2048) line->text.append(buffer, take < 2048 ? take : 2048);
      if ((take > 0 && buffer[take - 1] == '\n') || offset_ >= size_) {
        line->whole = take > 0 && buffer[take - 1] == '\n';
        break;
      }
    }
    line->next = offset_;
    while (!line->text.empty() && (line->text.back() == '\n' || line->text.back() == '\r')) line->text.pop_back();
    return 0;
  }

 private:
  DosFile* stream_;
  int32_t size_;
  int32_t offset_ = 0;
};

bool IsBlank(const std::string& text) { return text.find_first_not_of(" \t\v\f\r\n") == std::string::npos; }

// The keyword and value of a header line as the reader splits it; false
// for a line that is none.
bool HeaderLine(const std::string& text, std::string* keyword, std::string* value) {
  char line[2050];
  std::snprintf(line, sizeof line, "%s", text.c_str());
  char k[kMmffKeywordMax + 1];
  char v[kMmffValueMax + 1];
  if (Mmff_SplitHeaderLine(line, k, v) != 0) return false;
  *keyword = k;
  *value = v;
  return true;
}

// The length of an extended record header "X:len:...", or -1.
int64_t RecordLength(const std::string& value) {
  if (value.size() < 4 || value[1] != ':') return -1;
  char* end = nullptr;
  const long long n = std::strtoll(value.c_str() + 2, &end, 10);
  if (end == value.c_str() + 2 || *end != ':' || n < 0) return -1;
  return n;
}

struct HeaderInfo {
  std::string sender, subject, date, time;
  std::vector<std::string> recipients;
  bool taken = false;  // an XO line: salvaged already
};

class Scanner {
 public:
  // Line walks and scans share the stream: each seeks before it reads.
  Scanner(DosFile* stream, int32_t size) : walk_(stream, size), stream_(stream), size_(size) {}

  int16_t failure() const { return failure_; }

  // Whether a message that begins at offset is whole: its framing ends at
  // the end of the snapshot or where another message begins.
  bool Whole(int32_t offset, int32_t* end) {
    MmffScan scan{};
    const int16_t rc = Mmff_ScanMessage(stream_, offset, kLineEnds, &scan, nullptr, nullptr);
    if (rc != kMmffScanWhole) {
      if (rc != kMmffScanCut && rc != kMmffScanNone) failure_ = rc;
      return false;
    }
    if (scan.begin != offset || scan.end > size_) return false;
    *end = scan.end;
    return scan.end == size_ || MessageBeginsAt(scan.end);
  }

  // The first line at or after offset that is neither empty nor VERSION:
  // its start in *at; false when only such lines remain.
  bool FirstContent(int32_t offset, int32_t* at) {
    Line line;
    if (Seek(offset) != 0) return false;
    for (;;) {
      if (Next(&line) != 0) return false;
      std::string keyword, value;
      if (line.whole && (IsBlank(line.text) ||
                         (HeaderLine(line.text, &keyword, &value) && Tok_SameName(keyword.c_str(), "VERSION")))) {
        continue;
      }
      *at = line.start;
      return true;
    }
  }

  // The next header line after the line at offset whose message is whole;
  // *at is size_ when there is none.
  void NextWhole(int32_t offset, int32_t* at, int32_t* end) {
    *at = size_;
    Line line;
    if (Seek(offset) != 0 || Next(&line) != 0) return;
    int32_t resume = line.next;
    for (;;) {
      if (Seek(resume) != 0 || Next(&line) != 0) return;
      resume = line.next;
      std::string keyword, value;
      if (!line.whole || !HeaderLine(line.text, &keyword, &value) || Tok_SameName(keyword.c_str(), "VERSION")) continue;
      if (Whole(line.start, end)) {
        *at = line.start;
        return;
      }
      if (failure_ != 0) return;
    }
  }

  // The header of the message at offset, read no further than limit.
  HeaderInfo Header(int32_t offset, int32_t limit) {
    HeaderInfo info;
    Line line;
    if (Seek(offset) != 0) return info;
    while (Next(&line) == 0 && line.start < limit) {
      std::string keyword, value;
      if (!HeaderLine(line.text, &keyword, &value)) continue;
      const char* k = keyword.c_str();
      if (Tok_SameName(k, "TEXT") || Tok_SameName(k, "XTEXT")) break;
      if (Tok_SameName(k, "TO") || Tok_SameName(k, "XO")) {
        if (value.find(':') != std::string::npos) info.recipients.push_back(value);
        if (Tok_SameName(k, "XO")) info.taken = true;
      } else if (Tok_SameName(k, "FROM")) {
        info.sender = value;
      } else if (Tok_SameName(k, "SUBJECT")) {
        info.subject = value;
      } else if (Tok_SameName(k, "DATE")) {
        info.date = value;
      } else if (Tok_SameName(k, "TIME")) {
        info.time = value;
      } else if (Tok_SameName(k, "EXT")) {
        // An envelope group names its recipient in bytes the line walk
        // does not decode; it counts as one all the same.
        if (value.find(":P1RECIP:") != std::string::npos) info.recipients.push_back("(extended P1RECIP)");
        const int64_t length = RecordLength(value);
        if (length > 0 && Seek(static_cast<int32_t>(line.next + length)) != 0) break;
      }
    }
    return info;
  }

 private:
  int16_t Seek(int32_t offset) {
    const int16_t rc = walk_.Seek(offset);
    if (rc != 0) failure_ = rc;
    return rc;
  }
  int16_t Next(Line* line) {
    const int16_t rc = walk_.Next(line);
    if (rc != 0 && rc != 1) failure_ = rc;
    return rc;
  }

  // A message begins at offset when its first line that is neither empty
  // nor VERSION is a header line (or nothing else follows).
  bool MessageBeginsAt(int32_t offset) {
    int32_t at = 0;
    if (!FirstContent(offset, &at)) return failure_ == 0;
    Line line;
    if (Seek(at) != 0 || Next(&line) != 0) return false;
    std::string keyword, value;
    return line.whole && HeaderLine(line.text, &keyword, &value);
  }

  LineWalk walk_;
  DosFile* stream_;
  int32_t size_;
  int16_t failure_ = 0;
};

// One stretch of the file: a whole message or bytes that are none.
struct Piece {
  int32_t begin;    // with the empty and VERSION lines before it
  int32_t content;  // its first line
  int32_t end;
  bool whole;
};

int16_t Scan(DosFile* stream, int32_t size, std::vector<AdmDeadLetter>* out) {
  out->clear();
  Scanner scanner(stream, size);
  std::vector<Piece> pieces;
  int32_t position = 0;
  while (position < size) {
    int32_t at = 0;
    if (!scanner.FirstContent(position, &at)) {
      if (scanner.failure() != 0) return scanner.failure();
      // Empty and VERSION lines at the end belong to the last piece.
      if (!pieces.empty()) {
        pieces.back().end = size;
      } else {
        pieces.push_back({position, size, size, false});
      }
      break;
    }
    int32_t end = 0;
    if (scanner.Whole(at, &end)) {
      pieces.push_back({position, at, end, true});
      position = end;
      continue;
    }
    if (scanner.failure() != 0) return scanner.failure();
    int32_t next = 0;
    scanner.NextWhole(at, &next, &end);
    if (scanner.failure() != 0) return scanner.failure();
    pieces.push_back({position, at, next, false});
    position = next;
  }
  for (const Piece& piece : pieces) {
    const HeaderInfo info = scanner.Header(piece.content, piece.end);
    if (scanner.failure() != 0) return scanner.failure();
    const bool has_recipients = !info.recipients.empty();
    const bool begins = !piece.whole || !has_recipients || out->empty() || out->back().reason != kAdmDeadCutShort;
    if (begins) {
      AdmDeadLetter letter{};
      letter.number = static_cast<int>(out->size()) + 1;
      letter.begin = piece.begin;
      letter.reason = !piece.whole ? kAdmDeadCutShort : (!has_recipients && !info.taken ? kAdmDeadNoRecipients : 0);
      letter.sender = info.sender;
      letter.subject = info.subject;
      letter.date = info.date + (info.date.empty() || info.time.empty() ? "" : " ") + info.time;
      letter.recipients = info.recipients;
      out->push_back(letter);
    }
    AdmDeadLetter& letter = out->back();
    letter.end = piece.end;
    if (piece.whole) letter.messages.push_back({piece.content, piece.end, info.subject, has_recipients && !info.taken});
  }
  return 0;
}

// A set-aside the activity log tells of.
struct SetAside {
  JournalTime time;
  std::string gateway;
  int16_t reason;
};

// The set-asides that remain: the log's 768 and 770 records less those that
// `kestrel dead` took out again.
std::vector<SetAside> LoggedSetAsides(const AdmInstall& inst) {
  std::vector<SetAside> found;
  char path[kFilePathSize];
  const int n = std::snprintf(path, sizeof path, "%s\\KSTRL.LOG", inst.config.KSTRLPath);
  if (n < 0 || n >= kFilePathSize) return found;
  long unreadable = 0;
  (void)Journal_Walk(path, &unreadable, [&](const JournalEvent& event) {
    const ActRecord& r = event.record;
    if (event.kind == JournalKind::kError && (r.error == kAdmDeadCutShort || r.error == kAdmDeadNoRecipients)) {
      found.push_back({event.time, r.gateway, static_cast<int16_t>(r.error)});
      return;
    }
    if (event.kind != JournalKind::kNote) return;
    // "kestrel dead purge N: ..." and "kestrel dead salvage N: ... nothing left"
    const std::string text = r.text;
    int number = 0;
    const bool purge = std::sscanf(r.text, "kestrel dead purge %d:", &number) == 1;
    const bool emptied =
        std::sscanf(r.text, "kestrel dead salvage %d:", &number) == 1 && text.find("nothing left") != std::string::npos;
    if ((purge || emptied) && number >= 1 && static_cast<size_t>(number) <= found.size()) {
      found.erase(found.begin() + (number - 1));
    }
  });
  return found;
}

}  // namespace

bool Adm_DeadLetterPath(const AdmInstall& inst, char* out) noexcept {
  const int n = std::snprintf(out, kFilePathSize, "%s\\KSPMMFF.BAD", inst.config.KSTRLPath);
  return n > 0 && n < kFilePathSize;
}

int16_t Adm_ScanDeadLetters(DosFile* stream, std::vector<AdmDeadLetter>* out) {
  out->clear();
  const int64_t size = Dos_FileSize(stream);
  if (size < 0) return kFilePositionFailed;
  // The snapshot is the size the file has now: what a run appends
  // meanwhile is left for the next look.
  return Scan(stream, size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size), out);
}

int16_t Adm_DeadLetters(const AdmInstall& inst, std::vector<AdmDeadLetter>* out) {
  out->clear();
  char path[kFilePathSize];
  if (!Adm_DeadLetterPath(inst, path)) return kFileOpenFailed;
  if (File_Exists(path, 0) != 1) return 0;
  DosFile* stream = nullptr;
  if (File_Open(&stream, path, "rb") != 0) return kFileOpenFailed;
  const int16_t rc = Adm_ScanDeadLetters(stream, out);
  (void)File_Close(stream);
  if (rc != 0) return rc;
  const std::vector<SetAside> logged = LoggedSetAsides(inst);
  if (logged.size() != out->size()) return 0;
  for (size_t i = 0; i < logged.size(); ++i) {
    AdmDeadLetter& letter = (*out)[i];
    letter.logged = true;
    letter.set_aside = Journal_FormatTime(logged[i].time);
    letter.gateway = logged[i].gateway;
    letter.reason = logged[i].reason;
  }
  return 0;
}
