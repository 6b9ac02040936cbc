// processor/mmff/mmff_write.cpp: writing messages into MMFF (see
// mmff_write.h).
#include "processor/mmff/mmff_write.h"

#include <bitset>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/mem.h"

namespace {

// ---------------------------------------------------------------------------
// Group text

// Appends to a group buffer; every append checks the room it needs first.
struct GroupText {
  char* buffer;
  size_t used;
  bool overflow;

  void Add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (overflow) return;
    va_list args;
    va_start(args, fmt);
    const size_t room = kMmffGroupBuffer - used;
    const int n = std::vsnprintf(buffer + used, room, fmt, args);
    va_end(args);
    if (n < 0 || static_cast<size_t>(n) >= room) {
      overflow = true;
      return;
    }
    used += static_cast<size_t>(n);
  }
  // After each field or nested group: the text so far must stay within the
  // limit.
  bool Exceeded() const { return overflow || used > kMmffGroupLimit; }
};

bool IntField(GroupText* g, const char* keyword, long value, const char* le) {
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%ld%s", value, le);
  g->Add("%s%c%d%c%s%s%s", "I", ':', n, ':', keyword, le, text);
  return !g->Exceeded();
}

bool TextField(GroupText* g, const char* keyword, const char* text, const char* le) {
  g->Add("%s%c%d%c%s%s%s%s", "A", ':', static_cast<int>(std::strlen(text) + std::strlen(le)), ':', keyword, le, text,
         le);
  return !g->Exceeded();
}

bool BuildInto(GroupText* g, const char* kind, const char* keyword, const void* record, const char* le);

bool NestedGroup(GroupText* g, const char* kind, const char* keyword, const void* record, const char* le) {
  return BuildInto(g, kind, keyword, record, le) && !g->Exceeded();
}

bool Content(GroupText* g, const char* kind, const char* keyword, const void* record, const char* le) {
  if (std::strcmp(kind, "DATE") == 0) {
    const MmffDate& d = *static_cast<const MmffDate*>(record);
    return IntField(g, "YEAR", static_cast<uint16_t>(d.year), le) && IntField(g, "MONTH", d.month, le) &&
           IntField(g, "DAY", d.day, le) && IntField(g, "HOUR", d.hour, le) && IntField(g, "MINUTE", d.minute, le);
  }
  if (std::strcmp(kind, "ADDR") == 0) {
    const MmffAddress& a = *static_cast<const MmffAddress*>(record);
    if (!IntField(g, "TYPE", a.type_code, le) || !TextField(g, "TYPE", a.type_text, le) ||
        !TextField(g, "NAME", a.address, le) || !NestedGroup(g, "ALIAS", "FNAME", &a, le) ||
        !NestedGroup(g, "TAGS", "GRPTAGS", &a, le)) {
      return false;
    }
    if (std::strcmp(keyword, "P1RECIP") == 0) {
      if ((a.list_mark & kMmffListTo) != 0) return TextField(g, "LIST", "TO", le);
      if ((a.list_mark & kMmffListCc) != 0) return TextField(g, "LIST", "CC", le);
    }
    return true;
  }
  if (std::strcmp(kind, "ALIAS") == 0) {
    const MmffAddress& a = *static_cast<const MmffAddress*>(record);
    if (!IntField(g, "FLAGS", a.flags, le)) return false;
    return a.friendly[0] == '\0' || TextField(g, "FRIENDLYNAME", a.friendly, le);
  }
  if (std::strcmp(kind, "TAGS") == 0) {
    const MmffAddress& a = *static_cast<const MmffAddress*>(record);
    if (!IntField(g, "COUNT", a.tag_count, le)) return false;
    for (int i = 0; i < a.tag_count && i < kMmffTagMax; ++i) {
      if (!IntField(g, "INDEX", a.tags[i], le)) return false;
    }
    return true;
  }
  if (std::strcmp(kind, "FILE") == 0) {
    const MmffPart& p = *static_cast<const MmffPart*>(record);
    return IntField(g, "TYPE", p.type, le) && IntField(g, "SIZE", static_cast<long>(p.size), le) &&
           TextField(g, "NAME", p.name, le) && NestedGroup(g, "DATE", "CREATE", &p.created, le);
  }
  return true;
}

// A provisional header, the content, then the final header moved in front
// of the content.
bool BuildInto(GroupText* g, const char* kind, const char* keyword, const void* record, const char* le) {
  const size_t start = g->used;
  g->Add("%s%c%014ld%c%s%c%s%s ", "G", ':', 0L, ':', keyword, ':', kind, le);
  if (g->Exceeded()) return false;
  const size_t content = g->used;
  if (!Content(g, kind, keyword, record, le)) return false;
  const size_t content_length = g->used - content;
  char header[96];
  const int n = std::snprintf(header, sizeof header, "%s%c%d%c%s%c%s%s", "G", ':', static_cast<int>(content_length),
                              ':', keyword, ':', kind, le);
  if (n < 0 || static_cast<size_t>(n) >= sizeof header || start + n > content) return false;
  std::memmove(g->buffer + start + n, g->buffer + content, content_length);
  std::memcpy(g->buffer + start, header, static_cast<size_t>(n));
  g->used = start + static_cast<size_t>(n) + content_length;
  g->buffer[g->used] = '\0';
  return true;
}

// ---------------------------------------------------------------------------
// The message's header as it is assembled

// Header bytes held in memory before they go to a scratch file. Most headers
// are a few hundred bytes; one with thousands of recipients of up to 503
// characters each is not held, so memory stays small whatever the message.
constexpr size_t kHeldHeader = 4096;

// The header of the message being written: in memory while it is small, in
// a scratch file of the message's working directory once it outgrows that
// (or when the whole message must go through a file, as for an
// encapsulation). The file's name is drawn and held first, as if the file
// were made at once, so that the names drawn after it do not depend on
// whether it is; the file is made only when it is needed. It is removed with
// the header.
class Header {
 public:
  Header() = default;
  ~Header() {
    if (file_ != nullptr) (void)File_Close(file_);
    if (made_) (void)File_Delete(path_);
    File_ReleaseName(path_);
  }
  Header(const Header&) = delete;
  Header& operator=(const Header&) = delete;

  // Draws the scratch file's name in directory (making the file at once
  // when no more names can be held). 0; 781.
  int16_t Begin(const char* directory) {
    bool held = false;
    if (File_HoldUniqueName(path_, directory, nullptr, &held) != 0) return kMmffScratchFailed;
    return held ? 0 : Spill();
  }
  // Moves what is held into the scratch file; later bytes go there.
  //   0; 781 the file could not be made; 606 its write failed.
  int16_t Spill() {
    if (file_ != nullptr) return 0;
    if (File_CreateDrawn(&file_, path_, "w+b") != 0) {
      file_ = nullptr;
      return kMmffScratchFailed;
    }
    made_ = true;
    const int16_t rc = File_Write(file_, held_, static_cast<uint16_t>(used_));
    used_ = 0;
    return rc;
  }
  // 0; Spill's failures; 606.
  int16_t Write(const void* data, uint16_t length) {
    if (file_ == nullptr && used_ + length <= kHeldHeader) {
      std::memcpy(held_ + used_, data, length);
      used_ += length;
      return 0;
    }
    const int16_t rc = Spill();
    return rc != 0 ? rc : File_Write(file_, data, length);
  }
  // The scratch file, once there is one (for bytes appended by the file
  // layer); nullptr while the header is held in memory.
  DosFile* file() const { return file_; }
  // Everything written so far goes to the scratch file's disk blocks.
  int16_t Flush() const { return file_ == nullptr || Dos_Flush(file_) == 0 ? 0 : kFileWriteFailed; }
  // Writes the whole header into target: mode 0 at its start, 1 at its end
  // (File_CopyStream's modes and results).
  int16_t CopyTo(DosFile* target, uint8_t mode) const {
    if (file_ != nullptr) return File_CopyStream(target, file_, mode);
    if (Dos_Seek(target, 0, mode == 0 ? 0 : 2) != 0) return kFileSeekFailed;
    return File_Write(target, held_, static_cast<uint16_t>(used_)) == 0 ? 0 : kFileWriteFailed;
  }

 private:
  char path_[kFilePathSize] = "";
  DosFile* file_ = nullptr;
  bool made_ = false;
  size_t used_ = 0;
  char held_[kHeldHeader];
};

int16_t Line(Header* out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
int16_t Line(Header* out, const char* fmt, ...) {
  char text[kMmffAddressMax + 256];
  va_list args;
  va_start(args, fmt);
  const int n = std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  if (n < 0) return kFileWriteFailed;
  const size_t length = static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1;
  return out->Write(text, static_cast<uint16_t>(length));
}

int16_t WriteGroup(Header* out, char* buffer, const char* kind, const char* keyword, const void* record,
                   const char* le) {
  uint16_t length = 0;
  const int16_t rc = Mmff_BuildGroup(buffer, kind, keyword, record, le, &length);
  if (rc != 0) return rc;
  const int16_t written = out->Write("EXT:", 4);
  return written != 0 ? written : out->Write(buffer, length);
}

// Writes a part's local file whole where target stands.
int16_t AppendFile(DosFile* target, const char* path) {
  DosFile* in = nullptr;
  if (File_Open(&in, path, "rb") != 0) return kFileOpenFailed;
  const int16_t rc = File_CopyStream(target, in, 2);
  (void)File_Close(in);
  return rc;
}

// The files a message hands over beside the MMFF file. They belong to the
// message only once it has reached its destination: a write that fails
// removes them again, so that no retry leaves copies nobody names. Their
// names wait in a list of their own in the message's working directory, so
// that memory does not grow with the number of attachments.
class HandedOver {
 public:
  explicit HandedOver(const char* work_directory) : work_directory_(work_directory) {}
  ~HandedOver() {
    if (list_ == nullptr) return;
    if (!keep_) {
      char path[kFilePathSize];
      for (uint16_t i = 0; i < Spool_Count(list_); ++i) {
        if (Spool_Get(list_, path, i, kSpoolForward) != 0) continue;
        path[kFilePathSize - 1] = '\0';
        (void)File_Delete(path);
      }
    }
    (void)Spool_Destroy(list_);
  }
  HandedOver(const HandedOver&) = delete;
  HandedOver& operator=(const HandedOver&) = delete;

  // Hands a part over as a file of its own: a unique name in directory,
  // created exclusively, holding a copy of source. It is kept, not scratch:
  // the gateway reads it after the run. False when that failed (nothing is
  // left).
  bool Add(const char* directory, const char* source, char* copy) {
    DosFile* in = nullptr;
    if (source[0] == '\0' || File_Open(&in, source, "rb") != 0) return false;
    const bool added = AddFilled(directory, copy, [in](DosFile* out) { return File_CopyStream(out, in, 0); });
    (void)File_Close(in);
    return added;
  }
  // The same for bytes that fill(out) writes into the new file.
  template <typename Fill>
  bool AddFilled(const char* directory, char* copy, Fill&& fill) {
    DosFile* out = nullptr;
    if (File_CreateUnique(&out, copy, directory, nullptr, "wb", kFileKept) != 0) return false;
    bool copied = fill(out) == 0;
    copied = File_Close(out) == 0 && copied;
    if (!copied || !Record(copy)) {
      (void)File_Delete(copy);
      return false;
    }
    return true;
  }
  // The message has reached its destination: the files stay.
  void Keep() { keep_ = true; }

 private:
  bool Record(const char* copy) {
    if (list_ == nullptr && Spool_Create(&list_, kFilePathSize, 4, work_directory_, kSpoolForward) != 0) {
      list_ = nullptr;
      return false;
    }
    char path[kFilePathSize] = {};
    std::snprintf(path, sizeof path, "%s", copy);
    return Spool_Append(list_, path) == 0;
  }

  const char* work_directory_;
  Spool* list_ = nullptr;
  bool keep_ = false;
};

// The size an attachment is declared with: the bytes its part file really
// holds, so that the sizes in the header always match the bytes that follow
// (a message read from a file that ended early has a shorter part file). The
// list entry keeps its own size: an entry of size 0 has no file of its own,
// so a file emptied that way must still be removed with the message.
// A part file gone keeps the part's own size here; the copy of its bytes
// then fails on it. One whose size is beyond 32 bits fails here (610): no
// declared size would match its bytes.
int16_t DeclaredSize(const MmffMessage* m, uint16_t index, const MmffPart& part, int32_t* size) {
  *size = part.size < 0 ? 0 : part.size;
  // One left in its source holds what the part declares (its reader checked
  // that the source holds it).
  if (index < m->attachments_in_place || part.size <= 0 || part.path[0] == '\0') return 0;
  int32_t actual = 0;
  const int16_t sized = File_Size(&actual, part.path);
  if (sized == 0) *size = actual;
  return sized == kFilePositionFailed ? sized : 0;
}

// Which attachments went over as files of their own, by index.
using HandedOverParts = std::bitset<kSpoolMaxCount + 1>;

// The TO lines and the FROM line.
int16_t WriteAddressLines(MmffMessage* m, Header* out, const char* le) {
  char escaped[kMmffAddressMax + 1];
  int16_t rc = 0;
  for (uint16_t i = 0; i < m->recip_count && rc == 0; ++i) {
    rc = Mmff_GetAddress(m->recips, i, &m->recip);
    if (rc != 0) return rc;
    (void)Mmff_Escape(escaped, m->recip.address, kMmffAddressMax);
    rc = Line(out, "%s%c%s%c%s%s", "TO", ':', m->recip.type_text, ':', escaped, le);
  }
  (void)Mmff_Escape(escaped, m->sender.address, kMmffAddressMax);
  if (rc == 0) rc = Line(out, "%s%c%s%c%s%s", "FROM", ':', m->sender.type_text, ':', escaped, le);
  return rc;
}

// DATE and TIME (the message's, or now when it has none), SUBJECT and
// PRIORITY (empty when it has none).
int16_t WriteHeadingLines(const MmffMessage* m, Header* out, const char* le) {
  int16_t rc = 0;
  if (m->date.year != 0 || m->date.month != 0 || m->date.day != 0) {
    rc = Line(out, "%s%c%04d-%02d-%02d%s", "DATE", ':', m->date.year, m->date.month, m->date.day, le);
    if (rc == 0) rc = Line(out, "%s%c%02d:%02d%s", "TIME", ':', m->date.hour, m->date.minute, le);
  } else {
    DosTime now;
    Dos_Now(&now);
    rc = Line(out, "%s%c%04d-%02d-%02d%s", "DATE", ':', now.year, now.month, now.day, le);
    if (rc == 0) rc = Line(out, "%s%c%02d:%02d%s", "TIME", ':', now.hour, now.minute, le);
  }
  if (rc == 0) rc = Line(out, "%s%c%s%s", "SUBJECT", ':', m->subject, le);
  if (rc == 0) {
    rc = m->priority != 0 ? Line(out, "%s%c%c%s", "PRIORITY", ':', static_cast<char>(m->priority), le)
                          : Line(out, "%s%c%s", "PRIORITY", ':', le);
  }
  return rc;
}

// The EXT groups into a group buffer of its own: the date, the recipients
// (only CSI ones in an encapsulated copy), the P2TO, P2CC and P1GROUP lists,
// the sender, the attachments and the header length.
int16_t WriteGroups(MmffMessage* m, Header* out, char* buffer, const char* le, bool encapsulated) {
  int16_t rc = WriteGroup(out, buffer, "DATE", "P2SEND", &m->date, le);
  for (uint16_t i = 0; i < m->recip_count && rc == 0; ++i) {
    rc = Mmff_GetAddress(m->recips, i, &m->recip);
    if (rc == 0 && (!encapsulated || m->recip.type_code == kMmffTypeCsi)) {
      rc = WriteGroup(out, buffer, "ADDR", "P1RECIP", &m->recip, le);
    }
  }
  struct ListGroup {
    const char* keyword;
    Spool* list;
    uint16_t count;
    MmffAddress* scratch;
  };
  const ListGroup lists[] = {{"P2TO", m->p2to_list, m->p2to_count, &m->p2to},
                             {"P2CC", m->p2cc_list, m->p2cc_count, &m->p2cc},
                             {"P1GROUP", m->p1group_list, m->p1group_count, &m->p1group}};
  for (const ListGroup& l : lists) {
    for (uint16_t i = 0; i < l.count && rc == 0; ++i) {
      rc = Mmff_GetAddress(l.list, i, l.scratch);
      if (rc == 0) rc = WriteGroup(out, buffer, "ADDR", l.keyword, l.scratch, le);
    }
  }
  if (rc == 0) rc = WriteGroup(out, buffer, "ADDR", "P1FROM", &m->sender, le);
  for (uint16_t i = 0; i < m->attachment_count && rc == 0; ++i) {
    rc = Mmff_GetPart(m->attachments, i, &m->attachment);
    if (rc != 0) break;
    int32_t declared = 0;
    rc = DeclaredSize(m, i, m->attachment, &declared);
    if (rc != 0) break;
    m->attachment.size = declared;
    rc = WriteGroup(out, buffer, "FILE", "P2ATT", &m->attachment, le);
  }
  if (rc == 0 && m->header_length != 0) {
    GroupText g{buffer, 0, false};
    if (!IntField(&g, "HEADLEN", m->header_length, le)) return kMmffGroupTooLong;
    rc = out->Write("EXT:", 4);
    if (rc == 0) rc = out->Write(buffer, static_cast<uint16_t>(g.used));
  }
  return rc;
}

int16_t WriteExtendedGroups(MmffMessage* m, Header* out, const char* le, bool encapsulated) {
  void* block = nullptr;
  if (Mem_Allocate(&block, kMmffGroupBuffer) != 0) return kMmffNoGroupMemory;
  const int16_t rc = WriteGroups(m, out, static_cast<char*>(block), le, encapsulated);
  Mem_Release(block);
  return rc;
}

// One line per attachment: XATTACH for one handed over as a file of its own
// (such a part carries no bytes here), else ATTACHMENT with its name (or its
// index when the name is no DOS name) and size. One whose copy fails is
// declared and carried inline instead, so that it is never lost.
int16_t WriteAttachmentLines(MmffMessage* m, Header* out, const char* le, uint8_t options, const char* directory,
                             HandedOver* handed, HandedOverParts* handed_over) {
  int16_t rc = 0;
  for (uint16_t i = 0; i < m->attachment_count && rc == 0; ++i) {
    rc = Mmff_GetPart(m->attachments, i, &m->attachment);
    if (rc != 0) return rc;
    const MmffPart& part = m->attachment;
    char copy[kFilePathSize];
    const bool in_place = i < m->attachments_in_place;
    const int64_t offset = in_place ? m->attachment_offsets[i] : 0;
    DosFile* source = m->attachment_source;
    const bool as_file =
        (options & kMmffOptXAttach) != 0 &&
        (in_place ? part.size > 0 && handed->AddFilled(directory, copy,
                                                       [source, offset, &part](DosFile* target) {
                                                         return File_CopyRange(target, source, offset, part.size);
                                                       })
                  : handed->Add(directory, part.path, copy));
    if (as_file) {
      rc = Line(out, "%s%c%s %s%s", "XATTACH", ':', copy, part.name, le);
      (*handed_over)[i] = true;
      continue;
    }
    int32_t declared = 0;
    rc = DeclaredSize(m, i, part, &declared);
    if (rc != 0) break;
    const unsigned long size = static_cast<unsigned long>(static_cast<uint32_t>(declared));
    if (File_CheckName(part.name) == 0) {
      rc = Line(out, "%s%c%s %lu%s", "ATTACHMENT", ':', part.name, size, le);
    } else {
      rc = Line(out, "%s%c%u %lu%s", "ATTACHMENT", ':', static_cast<unsigned>(i), size, le);
    }
  }
  return rc;
}

// Writes the text, its line ends made le, where out stands.
int16_t WriteTextBytes(const MmffMessage* m, DosFile* out, const char* le) {
  if (m->text_source != nullptr) {
    return File_ConvertRange(out, m->text_source, m->text_offset, m->text_stored, le, nullptr);
  }
  return AppendFile(out, m->text.path);
}

// The size of a text left in its source once its line ends are made le. The
// text stays where it is; the name the rewrite of its local copy would draw
// is drawn all the same, so that the names drawn after it stay as they are.
int16_t MeasureTextInPlace(const MmffMessage* m, const char* le, int32_t* size) {
  char directory[kFilePathSize] = "";
  int16_t rc = File_GetDirectory(directory, m->text.path);
  char unused[kFilePathSize];
  if (rc == 0) rc = File_MakeUniqueName(unused, directory, nullptr);
  if (rc == 0) rc = File_ConvertRange(nullptr, m->text_source, m->text_offset, m->text_stored, le, size);
  return rc;
}

// The text, its line ends made the file's first: as a file of its own
// (XTEXT) or, also when that copy fails, inline behind its TEXT line, its
// bytes then to follow the header (*text_inline).
int16_t WriteText(MmffMessage* m, Header* out, const char* le, uint8_t options, const char* directory,
                  HandedOver* handed, bool* text_inline) {
  *text_inline = false;
  if (m->text.size > 0) {
    int32_t size = 0;
    const int16_t rc =
        m->text_source != nullptr ? MeasureTextInPlace(m, le, &size) : File_ConvertLineEnds(m->text.path, le, &size);
    if (rc != 0) return rc;
    m->text.size = size;
  }
  char text_copy[kFilePathSize];
  const bool handed_over =
      (options & kMmffOptXText) != 0 && m->text.size > 0 &&
      (m->text_source != nullptr
           ? handed->AddFilled(directory, text_copy, [m, le](DosFile* copy) { return WriteTextBytes(m, copy, le); })
           : handed->Add(directory, m->text.path, text_copy));
  if (handed_over) return Line(out, "%s%c%s%s", "XTEXT", ':', text_copy, le);
  const int16_t rc =
      Line(out, "%s%c%lu%s", "TEXT", ':', static_cast<unsigned long>(static_cast<uint32_t>(m->text.size)), le);
  *text_inline = rc == 0 && m->text.size > 0;
  return rc;
}

// The bytes of the attachments carried inline, in their order.
int16_t AppendAttachmentBytes(MmffMessage* m, DosFile* out, const HandedOverParts& handed_over) {
  int16_t rc = 0;
  for (uint16_t i = 0; i < m->attachment_count && rc == 0; ++i) {
    rc = Mmff_GetPart(m->attachments, i, &m->attachment);
    if (rc != 0) break;
    int32_t declared = 0;
    rc = DeclaredSize(m, i, m->attachment, &declared);
    if (rc != 0) break;
    if (declared == 0 || handed_over[i]) continue;
    rc = i < m->attachments_in_place
             ? File_CopyRange(out, m->attachment_source, m->attachment_offsets[i], m->attachment.size)
             : AppendFile(out, m->attachment.path);
  }
  return rc;
}

// The text's bytes (when they go inline) and then the attachments' bytes
// carried inline, written where out stands.
int16_t AppendContent(MmffMessage* m, DosFile* out, const char* le, bool text_inline,
                      const HandedOverParts& handed_over) {
  const int16_t rc = text_inline ? WriteTextBytes(m, out, le) : 0;
  return rc == 0 ? AppendAttachmentBytes(m, out, handed_over) : rc;
}

// Copies the whole message into target: the header, then, for a message m
// given, the content bytes straight from their part files; appended to an
// MMFF file, or from the start of an encapsulation file. A copy that fails
// part-way is cut off again, so that the message arrives whole or not at
// all.
int16_t CopyWhole(DosFile* target, const Header& header, bool append, MmffMessage* m, const char* le, bool text_inline,
                  const HandedOverParts& handed_over) {
  const int64_t before = append ? Dos_FileSize(target) : 0;
  int16_t rc = header.CopyTo(target, append ? 1 : 0);
  if (rc == 0 && m != nullptr) rc = AppendContent(m, target, le, text_inline, handed_over);
  if (rc == 0 && Dos_Flush(target) != 0) rc = kFileWriteFailed;
  if (rc != 0 && before >= 0) {
    Dos_ClearErr(target);
    (void)Dos_Truncate(target, before);
  }
  return rc;
}

}  // namespace

int16_t Mmff_BuildGroup(char* buffer, const char* kind, const char* keyword, const void* record, const char* line_end,
                        uint16_t* length) noexcept {
  GroupText g{buffer, 0, false};
  buffer[0] = '\0';
  *length = 0;
  if (!BuildInto(&g, kind, keyword, record, line_end) || g.Exceeded()) {
    buffer[0] = '\0';
    return kMmffGroupTooLong;
  }
  *length = static_cast<uint16_t>(g.used);
  return 0;
}

int16_t Mmff_WriteMessage(MmffMessage* m, MmffFile* file, uint8_t extended, uint8_t encapsulated, DosFile* destination,
                          uint8_t options) noexcept {
  if (file == nullptr || file->open != 1) return kMmffNotOpen;
  if (encapsulated != 0) {
    extended = 1;
    options = 0;
    if (destination == nullptr) return kFileNoStream;
  } else if (file->stream == nullptr) {
    return kMmffNotOpen;
  }
  const char* le = file->line_end;

  // The message (into an MMFF file: its header) is first assembled apart.
  // An encapsulation file that holds something is written over from its
  // start: the whole message goes through a scratch file of its own first,
  // so that a failure leaves it untouched. An empty one (the encapsulation's
  // fresh file), like an MMFF file, receives the content straight from the
  // part files and is cut back on a failure.
  const bool through_scratch = encapsulated != 0 && Dos_FileSize(destination) != 0;
  Header header;
  Header* out = &header;
  int16_t rc = header.Begin(m->directory);
  if (rc == 0 && through_scratch) rc = header.Spill();
  if (rc == 0 && encapsulated == 0) rc = WriteAddressLines(m, out, le);
  if (rc == 0) rc = WriteHeadingLines(m, out, le);
  if (rc == 0 && extended != 0) rc = WriteExtendedGroups(m, out, le, encapsulated != 0);
  if (rc != 0) return rc;

  char directory[kFilePathSize] = "";
  if (options != 0 && File_GetDirectory(directory, file->path) != 0) return kFileNotFound;
  HandedOver handed(m->directory);
  HandedOverParts handed_over;
  bool text_inline = false;
  rc = WriteAttachmentLines(m, out, le, options, directory, &handed, &handed_over);
  if (rc == 0) rc = WriteText(m, out, le, options, directory, &handed, &text_inline);
  if (rc == 0 && through_scratch) rc = AppendContent(m, header.file(), le, text_inline, handed_over);
  if (rc != 0) return rc;
  if (header.Flush() != 0) return kFileWriteFailed;

  // Only now does the message reach its destination, in one piece.
  if (encapsulated == 0) {
    rc = CopyWhole(file->stream, header, true, m, le, text_inline, handed_over);
  } else {
    rc = CopyWhole(destination, header, false, through_scratch ? nullptr : m, le, text_inline, handed_over);
  }
  if (rc == 0) handed.Keep();
  return rc;
}
