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
  std::string first;   // the keyword of its first header line
  int32_t body = -1;   // just after its TEXT or XTEXT line; -1 when it has none
};

// Whether a header keyword is one a message begins with: its envelope (TO,
// XO, or an extended group) or the header lines before its sizes. A TEXT or
// ATTACHMENT line, or a stray piece of a line, never passes for the start
// of a message: read from there, the bytes after it would pass for a
// message of their own.
bool MessageKeyword(const std::string& keyword) {
  static const char* const kKeywords[] = {"TO", "XO", "EXT", "FROM", "DATE", "TIME", "SUBJECT", "PRIORITY"};
  for (const char* k : kKeywords) {
    if (Tok_SameName(keyword.c_str(), k)) return true;
  }
  return false;
}

// Whether a keyword is any the reader takes.
bool HeaderKeyword(const std::string& keyword) {
  return MessageKeyword(keyword) || Tok_SameName(keyword.c_str(), "TEXT") || Tok_SameName(keyword.c_str(), "XTEXT") ||
         Tok_SameName(keyword.c_str(), "ATTACHMENT") || Tok_SameName(keyword.c_str(), "VERSION");
}

class Scanner {
 public:
  // Line walks and scans share the stream: each seeks before it reads.
  Scanner(DosFile* stream, int32_t size) : walk_(stream, size), stream_(stream), size_(size) {}

  int16_t failure() const { return failure_; }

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

  // Where a message may begin: every line start whose line has a message's
  // keyword, and inside other lines every place where such a keyword and
  // its colon stand (a message fetched after content that ends without a
  // line end begins inside a line), in order.
  std::vector<int32_t> Candidates() {
    std::vector<int32_t> found;
    Line line;
    if (Seek(0) != 0) return found;
    while (Next(&line) == 0) {
      std::string keyword, value;
      if (!line.whole) continue;
      if (HeaderLine(line.text, &keyword, &value) && HeaderKeyword(keyword)) {
        if (MessageKeyword(keyword)) found.push_back(line.start);
        continue;
      }
      for (size_t colon = line.text.find(':'); colon != std::string::npos; colon = line.text.find(':', colon + 1)) {
        for (size_t length = 2; length <= 8 && length <= colon; ++length) {
          const size_t from = colon - length;
          if (MessageKeyword(line.text.substr(from, length)) && HeaderLine(line.text.substr(from), &keyword, &value)) {
            found.push_back(line.start + static_cast<int32_t>(from));
          }
        }
      }
    }
    return found;
  }

  // Whether the line at offset begins as a message does.
  bool BeginsMessage(int32_t offset) {
    Line line;
    if (Seek(offset) != 0 || Next(&line) != 0) return false;
    std::string keyword, value;
    return line.whole && HeaderLine(line.text, &keyword, &value) && MessageKeyword(keyword);
  }

  // Where the next message after a message's end begins: *next is the
  // start of its first line, or size_ when nothing but VERSION and empty
  // lines follow. False when what follows does not begin as a message.
  bool After(int32_t end, int32_t* next) {
    *next = size_;
    if (end >= size_) return true;
    if (!FirstContent(end, next)) {
      *next = size_;
      return failure_ == 0;
    }
    return BeginsMessage(*next);
  }

  // A whole message at offset: its header parses up to TEXT, its declared
  // sizes end inside the snapshot, and a message (or the end) follows.
  bool Whole(int32_t offset, int32_t* end, int32_t* next) {
    MmffScan scan{};
    const int16_t rc = Mmff_ScanMessage(stream_, offset, kLineEnds, &scan, nullptr, nullptr);
    if (rc != kMmffScanWhole) {
      if (rc != kMmffScanCut && rc != kMmffScanNone) failure_ = rc;
      return false;
    }
    if (scan.begin != offset || scan.end > size_) return false;
    *end = scan.end;
    return After(scan.end, next);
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
      if (info.first.empty()) info.first = keyword;
      if (Tok_SameName(k, "TEXT") || Tok_SameName(k, "XTEXT")) {
        info.body = line.next;
        break;
      }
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

// Where a message may begin, and what reading the file from there gives.
struct Start {
  bool whole = false;
  int32_t end = 0;    // of the whole message
  int32_t next = 0;   // where the message after it begins (size: none)
  long best = 0;      // the most whole messages the file holds from here on
  bool take = false;  // the best reading takes the whole message here
};

// Splits the snapshot into pieces. A message cut short can have declared
// sizes that happen to end where a message begins; taken for whole, it
// would swallow the good messages fetched after it. So of all the ways to
// read the file as whole messages and stretches between them, the one with
// the most whole messages is taken, and where two tie, the stretch. (A
// message read from one of its later header lines ends where it ends: that
// is the same message, not another reading.)
int16_t Pieces(Scanner* scanner, int32_t size, std::vector<Piece>* pieces) {
  std::map<int32_t, Start> starts;
  std::vector<int32_t> work = scanner->Candidates();
  if (scanner->failure() != 0) return scanner->failure();
  // A message after content that ends without a line end begins inside a
  // line: the ends of whole messages are starts too.
  while (!work.empty()) {
    const int32_t at = work.back();
    work.pop_back();
    if (starts.count(at) != 0) continue;
    Start& start = starts[at];
    start.whole = scanner->Whole(at, &start.end, &start.next);
    if (scanner->failure() != 0) return scanner->failure();
    if (start.whole && start.next < size && starts.count(start.next) == 0) work.push_back(start.next);
  }
  for (auto it = starts.rbegin(); it != starts.rend(); ++it) {
    Start& start = it->second;
    // Read as a stretch, the file goes on at the next start that is not a
    // later header line of the same message (those end where it ends).
    auto later = starts.upper_bound(it->first);
    while (start.whole && later != starts.end() && later->second.whole && later->second.end == start.end) ++later;
    const long skip = later == starts.end() ? 0 : later->second.best;
    long take = -1;
    if (start.whole) take = 1 + (start.next >= size ? 0 : starts[start.next].best);
    start.take = take > skip;
    start.best = start.take ? take : skip;
  }
  int32_t position = 0;
  while (position < size) {
    int32_t at = 0;
    if (!scanner->FirstContent(position, &at)) {
      if (scanner->failure() != 0) return scanner->failure();
      // Empty and VERSION lines at the end belong to the last piece.
      if (!pieces->empty()) {
        pieces->back().end = size;
      } else {
        pieces->push_back({position, size, size, false});
      }
      break;
    }
    const auto here = starts.find(at);
    if (here != starts.end() && here->second.take) {
      pieces->push_back({position, at, here->second.end, true});
      position = here->second.end;
      continue;
    }
    // A stretch, up to the next whole message the reading takes.
    auto next = starts.upper_bound(at);
    while (next != starts.end() && !next->second.take) ++next;
    const int32_t end = next == starts.end() ? size : next->first;
    // Each message cut short in it begins a stretch of its own: after the
    // header of the one before, a header that begins as messages begin
    // (TO, XO or EXT) and reaches its TEXT line.
    for (int32_t content = at;;) {
      const HeaderInfo header = scanner->Header(content, end);
      const int32_t from = header.body > content ? header.body : content + 1;
      int32_t split = end;
      for (auto q = starts.lower_bound(from); q != starts.end() && q->first < end; ++q) {
        const HeaderInfo h = scanner->Header(q->first, end);
        const char* k = h.first.c_str();
        if (h.body > 0 && MessageKeyword(k)) {
          split = q->first;
          break;
        }
      }
      if (scanner->failure() != 0) return scanner->failure();
      pieces->push_back({position, content, split, false});
      position = split;
      if (split == end) break;
      content = split;
    }
  }
  return 0;
}

int16_t Scan(DosFile* stream, int32_t size, std::vector<AdmDeadLetter>* out) {
  out->clear();
  Scanner scanner(stream, size);
  std::vector<Piece> pieces;
  if (const int16_t rc = Pieces(&scanner, size, &pieces); rc != 0) return rc;
  for (const Piece& piece : pieces) {
    const HeaderInfo info = scanner.Header(piece.content, piece.end);
    if (scanner.failure() != 0) return scanner.failure();
    const bool has_recipients = !info.recipients.empty();
    // Whole messages after a cut one were fetched after it, whatever they
    // hold; a message without recipients elsewhere is a dead letter itself.
    const bool begins = !piece.whole || out->empty() || (!has_recipients && out->back().reason != kAdmDeadCutShort);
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
    if (piece.whole) {
      const std::string date = info.date + (info.date.empty() || info.time.empty() ? "" : " ") + info.time;
      letter.messages.push_back(
          {piece.content, piece.end, info.subject, info.sender, date, has_recipients && !info.taken, info.taken});
    }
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

namespace {

// Splits off, as dead letters of their own (770), the messages without
// recipients that end a cut one's dead letter, when the log tells of just
// as many set-asides more than were found; then gives each dead letter its
// set-aside when the counts agree.
void Refine(const std::vector<SetAside>& logged, std::vector<AdmDeadLetter>* letters) {
  if (logged.size() > letters->size()) {
    size_t candidates = 0;
    for (const AdmDeadLetter& d : *letters) {
      if (d.reason == kAdmDeadCutShort && d.messages.size() > 0 && !d.messages.back().has_recipients &&
          !d.messages.back().taken && d.messages.back().end == d.end) {
        ++candidates;
      }
    }
    if (candidates == logged.size() - letters->size()) {
      std::vector<AdmDeadLetter> split;
      for (AdmDeadLetter& d : *letters) {
        const bool splits = d.reason == kAdmDeadCutShort && d.messages.size() > 0 &&
                            !d.messages.back().has_recipients && !d.messages.back().taken &&
                            d.messages.back().end == d.end;
        if (!splits) {
          split.push_back(d);
          continue;
        }
        AdmDeadLetter alone{};
        const AdmDeadMessage m = d.messages.back();
        d.messages.pop_back();
        d.end = m.begin;
        split.push_back(d);
        alone.begin = m.begin;
        alone.end = m.end;
        alone.reason = kAdmDeadNoRecipients;
        alone.subject = m.subject;
        alone.sender = m.sender;
        alone.date = m.date;
        alone.messages.push_back(m);
        split.push_back(alone);
      }
      *letters = split;
      for (size_t i = 0; i < letters->size(); ++i) (*letters)[i].number = static_cast<int>(i) + 1;
    }
  }
  if (logged.size() != letters->size()) return;
  for (size_t i = 0; i < logged.size(); ++i) {
    AdmDeadLetter& letter = (*letters)[i];
    letter.logged = true;
    letter.set_aside = Journal_FormatTime(logged[i].time);
    letter.gateway = logged[i].gateway;
    letter.reason = logged[i].reason;
  }
}

}  // namespace

bool Adm_DeadLetterPath(const AdmInstall& inst, char* out) noexcept {
  const int n = std::snprintf(out, kFilePathSize, "%s\\KSPMMFF.BAD", inst.config.KSTRLPath);
  return n > 0 && n < kFilePathSize;
}

int16_t Adm_ScanDeadLetters(const AdmInstall& inst, DosFile* stream, std::vector<AdmDeadLetter>* out) {
  out->clear();
  const int64_t size = Dos_FileSize(stream);
  if (size < 0) return kFilePositionFailed;
  // The snapshot is the size the file has now: what a run appends
  // meanwhile is left for the next look.
  const int16_t rc = Scan(stream, size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size), out);
  if (rc == 0) Refine(LoggedSetAsides(inst), out);
  return rc;
}

int16_t Adm_DeadLetters(const AdmInstall& inst, std::vector<AdmDeadLetter>* out) {
  out->clear();
  char path[kFilePathSize];
  if (!Adm_DeadLetterPath(inst, path)) return kFileOpenFailed;
  if (File_Exists(path, 0) != 1) return 0;
  DosFile* stream = nullptr;
  if (File_Open(&stream, path, "rb") != 0) return kFileOpenFailed;
  const int16_t rc = Adm_ScanDeadLetters(inst, stream, out);
  (void)File_Close(stream);
  return rc;
}
