// processor/mmff/mmff_read.cpp: reading messages from MMFF files (see
// mmff_read.h).
#include "processor/mmff/mmff_read.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "common/mem.h"
#include "common/tok.h"

namespace {

constexpr uint16_t kLineBuffer = 2048;
constexpr uint16_t kCopyBlock = 2048;
constexpr size_t kValueMax = kMmffValueMax;
constexpr size_t kRecordWordMax = 20;

// ---------------------------------------------------------------------------
// Small text helpers

bool IsFrontSpace(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// A decimal 32-bit number: leading white space, an optional sign, digits;
// anything after the digits ends it. Out of range values are clamped.
int32_t Number(const char* text) {
  while (IsFrontSpace(*text) || *text == '\r' || *text == '\n') ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  int64_t v = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    if (v < 0x80000000LL) v = v * 10 + (*text - '0');
  }
  if (negative) v = -v;
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  return static_cast<int32_t>(v);
}

// A number from the fixed character positions first..last (1-based) of a
// value; positions past its end read as nothing.
int32_t FixedNumber(const char* value, size_t first, size_t last) {
  char field[8] = "";
  const size_t length = std::strlen(value);
  size_t n = 0;
  for (size_t pos = first; pos <= last && pos <= length; ++pos) field[n++] = value[pos - 1];
  field[n] = '\0';
  return Number(field);
}

// ---------------------------------------------------------------------------
// Extended record headers: "T:length:KEYWORD[:KIND]"

enum class Kind { kNone, kAddr, kFile, kDate, kAlias, kTags, kOther };

struct RecordHeader {
  char type;
  int32_t length;
  char keyword[kRecordWordMax + 1];
  char kind_text[kRecordWordMax + 1];
  bool has_kind;
  Kind kind;
  bool IsGroup() const { return type == 'G' && has_kind; }
};

Kind KindOf(const char* text) {
  // Kinds are matched exactly, with case.
  if (std::strcmp(text, "ADDR") == 0) return Kind::kAddr;
  if (std::strcmp(text, "FILE") == 0) return Kind::kFile;
  if (std::strcmp(text, "DATE") == 0) return Kind::kDate;
  if (std::strcmp(text, "ALIAS") == 0) return Kind::kAlias;
  if (std::strcmp(text, "TAGS") == 0) return Kind::kTags;
  return Kind::kOther;
}

bool IsWordChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool ParseRecordHeader(const char* text, RecordHeader* h) {
  *h = RecordHeader{};
  if (text[0] == '\0' || text[1] != ':') return false;
  h->type = text[0];
  const char* p = text + 2;
  if (*p < '0' || *p > '9') return false;
  int64_t length = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    if (length <= INT32_MAX) length = length * 10 + (*p - '0');
  }
  if (*p != ':') return false;
  h->length = length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length);
  ++p;
  size_t n = 0;
  for (; IsWordChar(*p); ++p) {
    if (n < kRecordWordMax) h->keyword[n++] = *p;
  }
  h->keyword[n] = '\0';
  if (*p == ':') {
    h->has_kind = true;
    Tok_CopyCut(h->kind_text, p + 1, kRecordWordMax);
    h->kind = KindOf(h->kind_text);
  }
  return true;
}

// ---------------------------------------------------------------------------
// The reader's state for one message

// Finds the first P1RECIP entry with a given address without walking the
// whole list for every group: a fixed table of hash buckets holds, for each
// bucket, the last entry whose address falls into it, and a list of its own
// (on disk, like every list) holds for each entry the one before it in the
// same bucket and a check of its address's hash, so that a look-up reads
// the recipient list only for entries whose check matches. Memory stays the
// same whatever the number of recipients.
class RecipIndex {
 public:
  static constexpr uint16_t kBuckets = 8192;
  static constexpr uint16_t kNone = 0xFFFF;

  ~RecipIndex() {
    if (links_ != nullptr) (void)Spool_Destroy(links_);
  }

  // Builds the index over the first count entries of list. False when it
  // cannot be built (then the caller searches the list itself).
  bool Build(Spool* list, uint16_t count, const char* directory) {
    for (uint16_t& h : last_) h = kNone;
    if (Spool_Create(&links_, kLinkSize, 64, directory, kSpoolForward) != 0) return false;
    MmffAddress entry;
    for (uint16_t i = 0; i < count; ++i) {
      if (Mmff_GetAddress(list, i, &entry) != 0 || !Add(i, entry.address)) return false;
    }
    return true;
  }

  // Records entry index (the next one appended to the list) under address.
  bool Add(uint16_t index, const char* address) {
    if (Spool_Count(links_) != index) return false;
    const uint32_t h = Hash(address);
    const uint16_t b = static_cast<uint16_t>(h % kBuckets);
    const uint16_t check = Check(h);
    const uint8_t link[kLinkSize] = {static_cast<uint8_t>(last_[b] & 0xFF), static_cast<uint8_t>(last_[b] >> 8),
                                     static_cast<uint8_t>(check & 0xFF), static_cast<uint8_t>(check >> 8)};
    if (Spool_Append(links_, link) != 0) return false;
    last_[b] = index;
    return true;
  }

  // The first entry whose address equals address without regard to case:
  // 1 found (*index set), 0 none, -1 the lists could not be read. A bucket's
  // entries are met from the last to the first, so the last match met is
  // the first entry.
  int Find(Spool* list, const char* address, uint16_t* index, MmffAddress* scratch) {
    const uint32_t h = Hash(address);
    const uint16_t check = Check(h);
    int found = 0;
    for (uint16_t i = last_[h % kBuckets]; i != kNone;) {
      uint8_t link[kLinkSize];
      if (Spool_Get(links_, link, i, kSpoolForward) != 0) return -1;
      if (static_cast<uint16_t>(link[2] | (link[3] << 8)) == check) {
        if (Mmff_GetAddress(list, i, scratch) != 0) return -1;
        if (Tok_SameName(scratch->address, address)) {
          *index = i;
          found = 1;
        }
      }
      const uint16_t before = static_cast<uint16_t>(link[0] | (link[1] << 8));
      if (before != kNone && before >= i) return -1;  // links only run backward
      i = before;
    }
    return found;
  }

 private:
  static constexpr uint16_t kLinkSize = 4;  // the entry before, the check

  static uint32_t Hash(const char* address) {
    uint32_t h = 2166136261u;
    for (const char* p = address; *p != '\0'; ++p) {
      h ^= static_cast<uint8_t>(Tok_Upper(*p));
      h *= 16777619u;
    }
    return h;
  }
  static uint16_t Check(uint32_t h) { return static_cast<uint16_t>(h >> 16); }

  uint16_t last_[kBuckets];
  Spool* links_ = nullptr;
};

struct Reader {
  MmffMessage* message;
  MmffFile* file;
  char line[kLineBuffer];
  std::unique_ptr<RecipIndex> index;  // made at the first P1RECIP group
  bool index_failed = false;
};

// Where a group's fields go: an address (ADDR, ALIAS, TAGS), a part (FILE)
// or a date (DATE). A kind whose target is missing drops its values.
struct Target {
  MmffAddress* address = nullptr;
  MmffPart* part = nullptr;
  MmffDate* date = nullptr;
};

// Reads one line (trimmed when asked) into the reader's buffer.
//   0 a line; 1 a last line without end, or nothing at the end (line "");
//   kMmffReadError.
int16_t ReadLine(Reader* r, bool trim) {
  const int16_t rc = File_ReadLine(r->file->stream, r->line, kLineBuffer, trim ? 1 : 0);
  if (rc != 0 && rc != kFileEof) return kMmffReadError;
  return rc;
}

// A field's value: the next line, trimmed, cut at the field's length.
int16_t ReadFieldValue(Reader* r, const RecordHeader& h) {
  const int16_t rc = ReadLine(r, true);
  if (rc == kMmffReadError) return kMmffGroupReadFailed;
  const int32_t cut = h.length < 0 ? 0 : (h.length > kLineBuffer - 1 ? kLineBuffer - 1 : h.length);
  if (std::strlen(r->line) > static_cast<size_t>(cut)) r->line[cut] = '\0';
  return rc;
}

void StoreField(const RecordHeader& field, Kind kind, const Target& t, const char* value) {
  const char* k = field.keyword;
  switch (kind) {
    case Kind::kAddr:
      if (t.address == nullptr) return;
      if (Tok_SameName(k, "TYPE") && field.type == 'A') {
        Tok_CopyCut(t.address->type_text, value, kMmffTypeTextMax);
      } else if (Tok_SameName(k, "TYPE") && field.type == 'I') {
        t.address->type_code = static_cast<uint8_t>(Number(value));
      } else if (Tok_SameName(k, "NAME")) {
        Tok_CopyCut(t.address->address, value, kMmffAddressMax);
        t.address->address_length = static_cast<uint16_t>(std::strlen(t.address->address));
      } else if (Tok_SameName(k, "LIST")) {
        t.address->list_mark = Tok_SameName(value, "TO")   ? kMmffListTo
                               : Tok_SameName(value, "CC") ? kMmffListCc
                                                           : kMmffListOther;
      }
      return;
    case Kind::kFile:
      if (t.part == nullptr) return;
      if (Tok_SameName(k, "TYPE")) {
        t.part->type = static_cast<uint8_t>(Number(value));
      } else if (Tok_SameName(k, "NAME")) {
        Tok_CopyCut(t.part->name, value, kMmffPartNameMax);
      } else if (Tok_SameName(k, "SIZE")) {
        t.part->size = Number(value);
      }
      return;
    case Kind::kDate: {
      if (t.date == nullptr) return;
      const int32_t v = Number(value);
      if (Tok_SameName(k, "YEAR"))
        t.date->year = static_cast<int16_t>(v);
      else if (Tok_SameName(k, "MONTH"))
        t.date->month = static_cast<uint8_t>(v);
      else if (Tok_SameName(k, "DAY"))
        t.date->day = static_cast<uint8_t>(v);
      else if (Tok_SameName(k, "HOUR"))
        t.date->hour = static_cast<uint8_t>(v);
      else if (Tok_SameName(k, "MINUTE"))
        t.date->minute = static_cast<uint8_t>(v);
      else if (Tok_SameName(k, "SECOND"))
        t.date->second = static_cast<uint8_t>(v);
      return;
    }
    case Kind::kAlias:
      if (t.address == nullptr) return;
      if (Tok_SameName(k, "FRIENDLYNAME")) {
        Tok_CopyCut(t.address->friendly, value, kMmffFriendlyMax);
        t.address->friendly_length = static_cast<uint16_t>(std::strlen(t.address->friendly));
      } else if (Tok_SameName(k, "FLAGS")) {
        t.address->flags = static_cast<uint8_t>(Number(value));
      }
      return;
    case Kind::kTags:
      if (t.address == nullptr) return;
      if (Tok_SameName(k, "COUNT")) {
        t.address->tag_count = static_cast<uint8_t>(Number(value));
      } else if (Tok_SameName(k, "INDEX") && t.address->tags_read < kMmffTagMax) {
        t.address->tags[t.address->tags_read++] = static_cast<uint8_t>(Number(value));
      }
      return;
    default:
      return;
  }
}

// Reads the content of the group whose header line has just been read.
//   0 read; 1 the file ended inside it (what was there is stored);
//   740 a malformed record header (or nesting deeper than 16 levels);
//   741 the content could not be read.
int16_t Mmff_ReadGroup(Reader* r, const Target& target, const RecordHeader& group, int depth) {
  if (depth > kMmffMaxGroupDepth) return kMmffBadRecord;
  DosFile* stream = r->file->stream;
  int64_t consumed = 0;
  while (consumed < group.length) {
    int32_t before = 0;
    if (File_Tell(stream, &before) != 0) return kMmffGroupReadFailed;
    const int16_t rc = ReadLine(r, false);
    if (rc == kMmffReadError || r->line[0] == '\0') return kMmffGroupReadFailed;
    const bool at_end = rc == kFileEof;
    int32_t after = 0;
    if (File_Tell(stream, &after) != 0) return kMmffGroupReadFailed;
    // The bytes the line really took, a NUL byte or a cut long line included.
    consumed += after - before;
    (void)Tok_TrimRight(r->line);
    RecordHeader h;
    if (!ParseRecordHeader(r->line, &h)) return kMmffBadRecord;
    if (h.IsGroup()) {
      Target inner = target;
      switch (group.kind) {
        case Kind::kAddr:
        case Kind::kDate:
        case Kind::kAlias:
        case Kind::kTags:
          break;
        case Kind::kFile:
          inner = Target{};
          inner.date = target.part != nullptr ? &target.part->created : nullptr;
          break;
        default: {
          // Nothing in a group of an unknown kind is used: skip its rest.
          const int64_t rest = group.length - consumed;
          if (rest > 0 && File_Seek(stream, static_cast<int32_t>(rest > INT32_MAX ? INT32_MAX : rest), 1) != 0) {
            return kMmffGroupReadFailed;
          }
          return 0;
        }
      }
      if (at_end) return 1;
      const int16_t nested = Mmff_ReadGroup(r, inner, h, depth + 1);
      if (nested != 0) return nested;
      consumed += h.length;
      continue;
    }
    if (at_end) return 1;
    const int16_t value_rc = ReadFieldValue(r, h);
    if (value_rc != 0 && value_rc != kFileEof) return value_rc;
    StoreField(h, group.kind, target, r->line);
    if (value_rc == kFileEof) return 1;
    consumed += h.length;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Line handlers. Each returns 0 when its line was handled; anything else
// loses the line (and is not passed on).

int16_t ParseAddress(const char* value, MmffAddress* a) {
  const char* colon = std::strchr(value, ':');
  if (colon == nullptr) return kMmffAddressNoColon;
  char type[kValueMax + 1];
  const size_t tlen = static_cast<size_t>(colon - value);
  std::memcpy(type, value, tlen);
  type[tlen] = '\0';
  a->type_code = Mmff_TypeCode(type);  // from the whole text
  Tok_CopyCut(a->type_text, type, kMmffTypeTextMax);
  Tok_CopyCut(a->address, colon + 1, kMmffAddressMax);
  (void)Mmff_Unescape(a->address);
  a->address_length = static_cast<uint16_t>(std::strlen(a->address));
  return 0;
}

int16_t LineAppendResult(int16_t spool_rc) {
  if (spool_rc == 0) return 0;
  return spool_rc == kSpoolFull ? kMmffLineListFull : kMmffLineAppendFailed;
}

int16_t HandleTo(Reader* r, const char* value) {
  MmffMessage* m = r->message;
  Mmff_ClearAddress(&m->recip);
  const int16_t rc = ParseAddress(value, &m->recip);
  if (rc != 0) return rc;
  const int16_t appended = LineAppendResult(Mmff_AppendAddress(m->recips, m->recip));
  if (appended != 0) return appended;
  if (r->index != nullptr && !r->index->Add(m->recip_count, m->recip.address)) {
    r->index.reset();
    r->index_failed = true;
  }
  ++m->recip_count;
  return 0;
}

int32_t NonNegative(int32_t size) { return size < 0 ? 0 : size; }

void CountAttachment(MmffMessage* m, int32_t size) {
  ++m->attachment_count;
  m->attachment_bytes += static_cast<uint32_t>(NonNegative(size));
  if (static_cast<uint32_t>(NonNegative(size)) > m->largest_attachment) {
    m->largest_attachment = static_cast<uint32_t>(NonNegative(size));
  }
}

// The name and size of an ATTACHMENT value; false when no size can be read
// (then the line cannot frame anything and is lost).
bool SplitAttachment(const char* value, char* name, int32_t* size) {
  const char* first = std::strchr(value, ' ');
  const char* last = std::strrchr(value, ' ');
  size_t name_length = 0;
  if (first == nullptr) {
    // A size alone: the attachment has no name.
    if (value[0] == '\0' || Tok_IsNumber(value) != 0) return false;
    *size = Number(value);
  } else if (first != last && last[1] != '\0' && Tok_IsNumber(last + 1) == 0) {
    // Blanks in the name: the size is the number after the last blank.
    name_length = static_cast<size_t>(last - value);
    *size = Number(last + 1);
  } else {
    name_length = static_cast<size_t>(first - value);
    *size = Number(first + 1);
  }
  const size_t kept = name_length < kMmffPartNameMax ? name_length : kMmffPartNameMax;
  std::memcpy(name, value, kept);
  name[kept] = '\0';
  return true;
}

int16_t HandleAttachment(MmffMessage* m, const char* value) {
  if (m->extended_attachments != 0) return 0;
  Mmff_ClearPart(&m->attachment);
  int32_t size = 0;
  if (!SplitAttachment(value, m->attachment.name, &size)) return kMmffAttachNoSpace;
  m->attachment.size = NonNegative(size);
  const int16_t rc = LineAppendResult(Mmff_AppendPart(m->attachments, m->attachment));
  if (rc != 0) return rc;
  CountAttachment(m, m->attachment.size);
  return 0;
}

int16_t GroupAppendResult(int16_t spool_rc, int16_t full, int16_t other) {
  if (spool_rc == 0) return 0;
  return spool_rc == kSpoolFull ? full : other;
}

// A P1RECIP group: merged into the first entry of the same address, or
// appended when there is none.
int16_t MergeRecipient(Reader* r) {
  MmffMessage* m = r->message;
  if (r->index == nullptr && !r->index_failed) {
    r->index = std::make_unique<RecipIndex>();
    if (!r->index->Build(m->recips, m->recip_count, m->directory)) {
      r->index.reset();
      r->index_failed = true;
    }
  }
  MmffAddress scratch;
  uint16_t found = 0;
  int hit = 0;
  if (r->index != nullptr) {
    hit = r->index->Find(m->recips, m->recip.address, &found, &scratch);
  } else {
    // Without the index: walk the list from its start.
    hit = 0;
    for (uint16_t i = 0; i < m->recip_count; ++i) {
      if (Mmff_GetAddress(m->recips, i, &scratch) != 0) {
        hit = -1;
        break;
      }
      if (Tok_SameName(scratch.address, m->recip.address)) {
        found = i;
        hit = 1;
        break;
      }
    }
  }
  if (hit == 1 && Mmff_PutAddress(m->recips, found, m->recip) == 0) return 0;
  const int16_t rc =
      GroupAppendResult(Mmff_AppendAddress(m->recips, m->recip), kMmffAddrListFull, kMmffAddrAppendFailed);
  if (rc != 0) return rc;
  if (r->index != nullptr && !r->index->Add(m->recip_count, m->recip.address)) {
    r->index.reset();
    r->index_failed = true;
  }
  ++m->recip_count;
  return 0;
}

int16_t HandleExt(Reader* r, const char* value) {
  MmffMessage* m = r->message;
  RecordHeader h;
  if (!ParseRecordHeader(value, &h)) return kMmffBadRecord;
  if (!h.IsGroup()) {
    const int16_t rc = ReadFieldValue(r, h);
    if (rc != 0 && rc != kFileEof) return rc;
    // The header length is informational and 16 bits wide: a value outside
    // them is held to the nearer end rather than refused (the message is
    // still whole) or cut to its low bits (70000 would become 4464).
    if (Tok_SameName(h.keyword, "HEADLEN")) {
      m->header_length = static_cast<uint16_t>(std::clamp<int32_t>(Number(r->line), 0, UINT16_MAX));
    }
    return 0;
  }
  auto read_into = [&](MmffAddress* a) {
    Target t;
    t.address = a;
    const int16_t rc = Mmff_ReadGroup(r, t, h, 1);
    return rc == 1 ? int16_t{0} : rc;
  };
  if (h.kind == Kind::kAddr) {
    struct ListGroup {
      const char* keyword;
      MmffAddress* scratch;
      Spool* list;
      uint16_t* count;
    };
    const ListGroup lists[] = {{"P2TO", &m->p2to, m->p2to_list, &m->p2to_count},
                               {"P2CC", &m->p2cc, m->p2cc_list, &m->p2cc_count},
                               {"P1GROUP", &m->p1group, m->p1group_list, &m->p1group_count}};
    if (Tok_SameName(h.keyword, "P1FROM")) {
      Mmff_ClearAddress(&m->sender);
      return read_into(&m->sender);
    }
    if (Tok_SameName(h.keyword, "P1RECIP")) {
      Mmff_ClearAddress(&m->recip);
      const int16_t rc = read_into(&m->recip);
      return rc != 0 ? rc : MergeRecipient(r);
    }
    for (const ListGroup& l : lists) {
      if (!Tok_SameName(h.keyword, l.keyword)) continue;
      Mmff_ClearAddress(l.scratch);
      int16_t rc = read_into(l.scratch);
      if (rc != 0) return rc;
      rc = GroupAppendResult(Mmff_AppendAddress(l.list, *l.scratch), kMmffAddrListFull, kMmffAddrAppendFailed);
      if (rc != 0) return rc;
      ++*l.count;
      return 0;
    }
    return 1;  // an unknown address group: its lines follow as header lines
  }
  if (h.kind == Kind::kFile && Tok_SameName(h.keyword, "P2ATT")) {
    Mmff_ClearPart(&m->attachment);
    Target t;
    t.part = &m->attachment;
    int16_t rc = Mmff_ReadGroup(r, t, h, 1);
    if (rc != 0 && rc != 1) return rc;
    m->attachment.size = NonNegative(m->attachment.size);
    rc =
        GroupAppendResult(Mmff_AppendPart(m->attachments, m->attachment), kMmffAttachListFull, kMmffAttachAppendFailed);
    if (rc != 0) return rc;
    CountAttachment(m, m->attachment.size);
    m->extended_attachments = 1;
    return 0;
  }
  if (h.kind == Kind::kDate && Tok_SameName(h.keyword, "P2SEND")) {
    Target t;
    t.date = &m->date;
    const int16_t rc = Mmff_ReadGroup(r, t, h, 1);
    return rc == 1 ? int16_t{0} : rc;
  }
  return 1;
}

// Hands one header line to its handler. *ends is set by TEXT.
int16_t HandleLine(Reader* r, const char* keyword, const char* value, bool* ends) {
  MmffMessage* m = r->message;
  if (Tok_SameName(keyword, "XO")) {
    m->taken = 1;
    return HandleTo(r, value);
  }
  if (Tok_SameName(keyword, "TO")) return HandleTo(r, value);
  if (Tok_SameName(keyword, "FROM")) {
    Mmff_ClearAddress(&m->sender);
    return ParseAddress(value, &m->sender);
  }
  if (Tok_SameName(keyword, "DATE")) {
    m->date.year = static_cast<int16_t>(FixedNumber(value, 1, 4));
    m->date.month = static_cast<uint8_t>(FixedNumber(value, 6, 7));
    m->date.day = static_cast<uint8_t>(FixedNumber(value, 9, 10));
    return 0;
  }
  if (Tok_SameName(keyword, "TIME")) {
    m->date.hour = static_cast<uint8_t>(FixedNumber(value, 1, 2));
    m->date.minute = static_cast<uint8_t>(FixedNumber(value, 4, 5));
    return 0;
  }
  if (Tok_SameName(keyword, "PRIORITY")) {
    m->priority = static_cast<uint8_t>(value[0]);
    return 0;
  }
  if (Tok_SameName(keyword, "ATTACHMENT")) return HandleAttachment(m, value);
  if (Tok_SameName(keyword, "TEXT")) {
    *ends = true;
    m->text.size = NonNegative(Number(value));
    m->text_bytes += static_cast<uint32_t>(m->text.size);
    return 0;
  }
  if (Tok_SameName(keyword, "SUBJECT")) {
    Tok_CopyCut(m->subject, value, kMmffSubjectMax);
    return 0;
  }
  // The value lives apart from the line buffer, which the handler reads on
  // into.
  if (Tok_SameName(keyword, "EXT")) return HandleExt(r, value);
  return 1;
}

// Copies size bytes from the MMFF file into out, the new part file path,
// and closes it. A file that ends early is kMmffCutShort, and the part file
// goes.
int16_t FillOut(Reader* r, int32_t size, char* path, DosFile* out) {
  char block[kCopyBlock];
  int16_t result = 0;
  for (int32_t left = size; left > 0 && result == 0;) {
    const uint16_t wanted = static_cast<uint16_t>(left < kCopyBlock ? left : kCopyBlock);
    uint16_t got = 0;
    const int16_t rc = File_Read(r->file->stream, block, wanted, &got);
    if (rc != 0 && rc != kFileEof) {
      result = kMmffContentReadFailed;
    } else if (File_Write(out, block, got) != 0) {
      result = kMmffPartWriteFailed;
    } else if (got < wanted) {
      result = kMmffCutShort;
    }
    left -= wanted;
  }
  if (File_Close(out) != 0 && result == 0) result = kMmffPartWriteFailed;
  if (result != 0) {
    (void)File_Delete(path);
    path[0] = '\0';
  }
  return result;
}

// The same into a new part file; *path receives its name.
int16_t CopyOut(Reader* r, int32_t size, char* path) {
  DosFile* out = nullptr;
  const int16_t created = Mmff_CreateLocalFile(path, r->message->directory, &out);
  if (created != 0) return created == kFileOpenFailed ? kMmffPartCreateFailed : kMmffNoPartName;
  return FillOut(r, size, path, out);
}

// Moves forward by bytes from where the stream stands; content that runs
// past the end of the file is kMmffCutShort, with the stream at the end.
int16_t SkipForward(DosFile* stream, uint64_t bytes);

// The text, which stands at the stream's position, stays in the MMFF file
// (the message's owner allows it): its part file's name is drawn and held
// as CopyOut would draw it, the message points at the bytes, and the stream
// moves past them. A text that runs past the end of the file is
// kMmffCutShort as in CopyOut, the name then released. When no more names
// can be held, the part file is made under the name drawn.
int16_t LeaveTextInPlace(Reader* r) {
  MmffMessage* m = r->message;
  bool held = false;
  if (File_HoldUniqueName(m->text.path, m->directory, nullptr, &held) != 0) {
    m->text.path[0] = '\0';
    return kMmffNoPartName;
  }
  if (!held) {
    DosFile* out = nullptr;
    if (File_CreateDrawn(&out, m->text.path, "w+b") != 0) {
      m->text.path[0] = '\0';
      return kMmffPartCreateFailed;
    }
    return FillOut(r, m->text.size, m->text.path, out);
  }
  const int64_t at = Dos_Tell(r->file->stream);
  int16_t rc = at < 0 ? kMmffContentReadFailed : SkipForward(r->file->stream, static_cast<uint64_t>(m->text.size));
  if (rc == kMmffSkipFailed) rc = kMmffContentReadFailed;
  if (rc != 0) {
    File_ReleaseName(m->text.path);
    m->text.path[0] = '\0';
    return rc;
  }
  m->text_source = r->file->stream;
  m->text_offset = at;
  m->text_stored = m->text.size;
  return 0;
}

// Attachment index, at the stream's position, likewise: left in the file
// (*in_place) while the message allows texts in place, has room for its
// offset and every attachment before it was left in place too; otherwise
// copied out (one of size 0 or below has nothing to copy). A part file is
// made only when no more names can be held; from then on they are copied.
int16_t LeaveAttachmentInPlace(Reader* r, uint16_t index, MmffPart* part, bool* in_place) {
  MmffMessage* m = r->message;
  *in_place = false;
  if (m->text_in_place == 0 || index != m->attachments_in_place || index >= kMmffPartsInPlace) {
    return part->size > 0 ? CopyOut(r, part->size, part->path) : 0;
  }
  const int64_t at = Dos_Tell(r->file->stream);
  if (at < 0) return kMmffContentReadFailed;
  if (part->size > 0) {
    bool held = false;
    if (File_HoldUniqueName(part->path, m->directory, nullptr, &held) != 0) {
      part->path[0] = '\0';
      return kMmffNoPartName;
    }
    if (!held) {
      DosFile* out = nullptr;
      if (File_CreateDrawn(&out, part->path, "w+b") != 0) {
        part->path[0] = '\0';
        return kMmffPartCreateFailed;
      }
      return FillOut(r, part->size, part->path, out);
    }
    int16_t rc = SkipForward(r->file->stream, static_cast<uint64_t>(part->size));
    if (rc == kMmffSkipFailed) rc = kMmffContentReadFailed;
    if (rc != 0) {
      File_ReleaseName(part->path);
      part->path[0] = '\0';
      return rc;
    }
  }
  m->attachment_source = r->file->stream;
  m->attachment_offsets[index] = at;
  *in_place = true;
  return 0;
}

int16_t CopyContent(Reader* r) {
  MmffMessage* m = r->message;
  if (m->text.size > 0) {
    const int16_t rc = m->text_in_place != 0 ? LeaveTextInPlace(r) : CopyOut(r, m->text.size, m->text.path);
    if (rc != 0) return rc;
  }
  for (uint16_t i = 0; i < m->attachment_count; ++i) {
    MmffPart part;
    int16_t rc = Mmff_GetPart(m->attachments, i, &part);
    if (rc != 0) return kMmffContentReadFailed;
    bool in_place = false;
    rc = LeaveAttachmentInPlace(r, i, &part, &in_place);
    if (rc != 0) return rc;
    if (in_place) ++m->attachments_in_place;
    if (part.size <= 0) continue;
    if (Mmff_PutPart(m->attachments, i, part) != 0) {
      // The entry cannot hold its path: drop the file rather than lose it.
      if (in_place) {
        File_ReleaseName(part.path);
      } else {
        (void)File_Delete(part.path);
      }
      return kMmffPartWriteFailed;
    }
  }
  return 0;
}

// Moves forward by bytes from where the stream stands; content that runs
// past the end of the file is kMmffCutShort, with the stream at the end.
int16_t SkipForward(DosFile* stream, uint64_t bytes) {
  int32_t here = 0;
  if (File_Tell(stream, &here) != 0) return kMmffSkipFailed;
  const int64_t size = Dos_FileSize(stream);
  if (size < 0) return kMmffSkipFailed;
  if (static_cast<uint64_t>(here) + bytes > static_cast<uint64_t>(size)) {
    return File_Seek(stream, 0, 2) == 0 ? kMmffCutShort : kMmffSkipFailed;
  }
  return File_Seek(stream, static_cast<int32_t>(bytes), 1) == 0 ? 0 : kMmffSkipFailed;
}

}  // namespace

namespace {

// Notes what the keyword of a header line says about the whole message,
// whether or not the line can be handled: XO marks it taken, and the first
// TO is where Mmff_MarkTaken writes its mark.
void NoteKeyword(Reader* r, const char* keyword, int32_t line_start) {
  MmffMessage* m = r->message;
  if (Tok_SameName(keyword, "XO")) m->taken = 1;
  if (m->to_offset < 0 && line_start >= 0 && Tok_SameName(keyword, "TO")) {
    const char* p = r->line;
    while (IsFrontSpace(*p)) ++p;
    m->to_offset = line_start + static_cast<int32_t>(p - r->line);
  }
}

// Reads the header lines up to TEXT. 0 (the header ends with TEXT), 705
// (nothing of a message), kMmffCutShort (the file ends first, or within
// the TEXT line) or kMmffReadError.
int16_t ReadHeader(Reader* r) {
  bool handled = false;
  for (;;) {
    int32_t line_start = -1;
    if (r->message->to_offset < 0 && File_Tell(r->file->stream, &line_start) != 0) line_start = -1;
    const int16_t rc = ReadLine(r, true);
    if (rc == kMmffReadError) return kMmffReadError;
    if (rc == kFileEof && r->line[0] == '\0') break;
    char keyword[kMmffKeywordMax + 1];
    char value[kMmffValueMax + 1];
    const int16_t split = Mmff_SplitHeaderLine(r->line, keyword, value);
    if (split == 0 || split == kTokNoValue) NoteKeyword(r, keyword, line_start);
    bool ends = false;
    if (split == 0 && HandleLine(r, keyword, value, &ends) == 0) handled = true;
    if (ends) return rc == kFileEof ? kMmffCutShort : 0;
    if (rc == kFileEof) break;
  }
  return handled ? kMmffCutShort : kMmffNoMoreMessages;
}

// Reads one message; with copy, its content goes into part files, else it
// is passed over.
int16_t ReadOrSkip(MmffMessage* message, MmffFile* file, bool copy) {
  if (file == nullptr || file->open != 1 || file->stream == nullptr) return kMmffNotOpen;
  (void)Mmff_ClearMessage(message);
  int32_t start = 0;
  if (File_Tell(file->stream, &start) != 0) return kMmffTellFailed;
  message->start_offset = start;

  void* block = nullptr;
  if (Mem_Allocate(&block, static_cast<uint16_t>(sizeof(Reader))) != 0) return kMemNoMemory;
  Reader* r = new (block) Reader{message, file, {}, nullptr, false};
  struct Release {
    Reader* r;
    ~Release() {
      r->~Reader();
      Mem_Release(r);
    }
  } release{r};

  const int16_t header = ReadHeader(r);
  if (header != 0) return header;
  if (message->taken != 0 || !copy) {
    return SkipForward(file->stream, static_cast<uint64_t>(message->text_bytes) + message->attachment_bytes);
  }
  return CopyContent(r);
}

}  // namespace

int16_t Mmff_SplitHeaderLine(char* line, char* keyword, char* value) noexcept {
  value[0] = '\0';
  const int16_t rc = Tok_Keyword(line, keyword, ':', kMmffKeywordMax);
  if (rc != 0) return kTokNoKeyword;
  return Tok_Value(line, value, ':', kMmffValueMax, nullptr) == 0 ? 0 : kTokNoValue;
}

int16_t Mmff_ReadMessage(MmffMessage* message, MmffFile* file) noexcept { return ReadOrSkip(message, file, true); }

int16_t Mmff_SkipMessage(MmffMessage* message, MmffFile* file) noexcept { return ReadOrSkip(message, file, false); }

int16_t Mmff_MarkTaken(const MmffMessage* message, MmffFile* file) noexcept {
  return Mmff_MarkTakenAt(message->to_offset, file);
}

int16_t Mmff_MarkTakenAt(int32_t to_offset, MmffFile* file) noexcept {
  if (file == nullptr || file->open != 1 || file->stream == nullptr) return kMmffNotOpen;
  if (to_offset < 0) return kMmffMarkNoTo;
  DosFile* stream = file->stream;
  int32_t remembered = 0;
  if (File_Tell(stream, &remembered) != 0) return kFileSeekFailed;
  if (File_Seek(stream, to_offset, 0) != 0) return kFileSeekFailed;
  char keyword[3] = "";
  uint16_t got = 0;
  int16_t result = 0;
  const int16_t rc = File_Read(stream, keyword, 2, &got);
  if (rc != 0 && rc != kFileEof) {
    result = kMmffReadError;
  } else if (got != 2 || !Tok_SameName(keyword, "TO")) {
    result = kMmffMarkNoTo;  // not the file the message was read from
  } else if (File_Seek(stream, to_offset, 0) != 0 || File_Write(stream, "XO", 2) != 0 || Dos_Flush(stream) != 0) {
    result = kMmffMarkWriteFailed;
  }
  Dos_ClearErr(stream);
  if (File_Seek(stream, remembered, 0) != 0 && result == 0) result = kFileSeekFailed;
  return result;
}
