// processor/mmff/mmff.cpp: the message record and its fixed byte layouts
// (see mmff.h).
#include "processor/mmff/mmff.h"

#include <cstring>
#include <initializer_list>
#include <new>

#include "common/file.h"
#include "common/le.h"
#include "common/mem.h"
#include "common/tok.h"

namespace {

using namespace mmff_layout;

// A text field of `width` bytes: the text, NUL-padded; the last byte is
// always NUL so that a record holds a terminated text whatever it was given.
void PutText(uint8_t* p, const char* text, size_t width) {
  // Zeroing the whole field first keeps leftover stack bytes out of the record, since the callers
  // encode into uninitialised buffers and the copy below covers only the text itself.
  std::memset(p, 0, width);
  // The limit of width - 1 is what keeps the last byte NUL. In the 7-byte type field "SMTP" copies
  // 4 bytes and leaves 3 NULs, and a text of 7 or more characters is cut to 6.
  const size_t n = strnlen(text, width - 1);
  std::memcpy(p, text, n);
}
// text must hold width bytes. The forced NUL lets the decoders call strlen on the result even when
// the stored field has no terminator.
void GetText(const uint8_t* p, char* text, size_t width) {
  std::memcpy(text, p, width);
  text[width - 1] = '\0';
}

// Gives -1 for anything that is not a hexadecimal digit, which Mmff_Unescape uses to tell an
// escape from a plain caret.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A record of a spooled list goes through its fixed bytes: encoded on the
// way in, decoded on the way out (the window is read forward).
template <size_t kSize, typename Record, typename Encode>
int16_t AppendRecord(Spool* list, const Record& record, Encode encode) {
  // kSize has to equal the record size the list was created with, because the spool call passes no
  // length of its own.
  uint8_t bytes[kSize];
  encode(record, bytes);
  return Spool_Append(list, bytes);
}
template <size_t kSize, typename Record, typename Decode>
int16_t GetRecord(Spool* list, uint16_t index, Record* record, Decode decode) {
  uint8_t bytes[kSize];
  const int16_t rc = Spool_Get(list, bytes, index, kSpoolForward);
  // On failure *record keeps its earlier contents, so callers must look at the result before using
  // it.
  if (rc == 0) decode(bytes, record);
  return rc;
}
// Replaces the whole record. To change one field, get the record, alter it and put it back under
// the same index.
template <size_t kSize, typename Record, typename Encode>
int16_t PutRecord(Spool* list, uint16_t index, const Record& record, Encode encode) {
  uint8_t bytes[kSize];
  encode(record, bytes);
  return Spool_Put(list, bytes, index);
}

}  // namespace

void Mmff_EncodeDate(const MmffDate& date, uint8_t* out) noexcept {
  Le_Put16(out + kDateYear, static_cast<uint16_t>(date.year));
  out[kDateMonth] = date.month;
  out[kDateDay] = date.day;
  out[kDateHour] = date.hour;
  out[kDateMinute] = date.minute;
  out[kDateSecond] = date.second;
}

void Mmff_DecodeDate(const uint8_t* in, MmffDate* date) noexcept {
  date->year = static_cast<int16_t>(Le_Get16(in + kDateYear));
  date->month = in[kDateMonth];
  date->day = in[kDateDay];
  date->hour = in[kDateHour];
  date->minute = in[kDateMinute];
  date->second = in[kDateSecond];
}

void Mmff_EncodeAddress(const MmffAddress& a, uint8_t* out) noexcept {
  Le_Put16(out + kAddrLength, a.address_length);
  PutText(out + kAddrText, a.address, sizeof a.address);
  Le_Put16(out + kAddrFriendlyLength, a.friendly_length);
  PutText(out + kAddrFriendly, a.friendly, sizeof a.friendly);
  PutText(out + kAddrTypeText, a.type_text, sizeof a.type_text);
  out[kAddrTypeCode] = a.type_code;
  out[kAddrRoute] = a.route;
  out[kAddrListMark] = a.list_mark;
  out[kAddrFlags] = a.flags;
  Le_Put16(out + kAddrReserved, static_cast<uint16_t>(a.reserved));
  out[kAddrReservedByte] = a.reserved_byte;
  // All 255 tag bytes are stored whatever tag_count says. A uint8_t count cannot exceed 255, so it
  // stays within the array without a check.
  std::memcpy(out + kAddrTags, a.tags, kMmffTagMax);
  out[kAddrTagCount] = a.tag_count;
  out[kAddrTagsRead] = a.tags_read;
}

void Mmff_DecodeAddress(const uint8_t* in, MmffAddress* a) noexcept {
  GetText(in + kAddrText, a->address, sizeof a->address);
  GetText(in + kAddrFriendly, a->friendly, sizeof a->friendly);
  GetText(in + kAddrTypeText, a->type_text, sizeof a->type_text);
  // A stored length never reaches past its text.
  a->address_length = Le_Get16(in + kAddrLength);
  // The texts must be decoded before this, because strlen reads the terminated copy. A stored
  // length of 600 is replaced by the text's real length; one of up to 503 is kept as stored, even
  // if the text is shorter.
  if (a->address_length > kMmffAddressMax) a->address_length = static_cast<uint16_t>(strlen(a->address));
  a->friendly_length = Le_Get16(in + kAddrFriendlyLength);
  if (a->friendly_length > kMmffFriendlyMax) a->friendly_length = static_cast<uint16_t>(strlen(a->friendly));
  a->type_code = in[kAddrTypeCode];
  a->route = in[kAddrRoute];
  a->list_mark = in[kAddrListMark];
  a->flags = in[kAddrFlags];
  a->reserved = static_cast<int16_t>(Le_Get16(in + kAddrReserved));
  a->reserved_byte = in[kAddrReservedByte];
  std::memcpy(a->tags, in + kAddrTags, kMmffTagMax);
  a->tag_count = in[kAddrTagCount];
  a->tags_read = in[kAddrTagsRead];
}

void Mmff_EncodePart(const MmffPart& p, uint8_t* out) noexcept {
  PutText(out + kPartName, p.name, sizeof p.name);
  PutText(out + kPartPath, p.path, sizeof p.path);
  out[kPartType] = p.type;
  // The size passes through an unsigned value and back in Mmff_DecodePart, so a negative size
  // survives the round trip.
  Le_Put32(out + kPartSize, static_cast<uint32_t>(p.size));
  Mmff_EncodeDate(p.created, out + kPartCreated);
}

void Mmff_DecodePart(const uint8_t* in, MmffPart* p) noexcept {
  GetText(in + kPartName, p->name, sizeof p->name);
  GetText(in + kPartPath, p->path, sizeof p->path);
  p->type = in[kPartType];
  p->size = static_cast<int32_t>(Le_Get32(in + kPartSize));
  Mmff_DecodeDate(in + kPartCreated, &p->created);
}

// Clearing the first byte of each text is enough, since PutText stops at the NUL and zero-fills
// the rest. Tags after the first keep their old values, so only tag_count tells that they are
// void.
void Mmff_ClearAddress(MmffAddress* a) noexcept {
  a->address_length = 0;
  a->address[0] = '\0';
  a->friendly_length = 0;
  a->friendly[0] = '\0';
  a->type_text[0] = '\0';
  a->type_code = 0;
  a->route = 0;
  a->list_mark = 0;
  a->flags = 0;
  a->reserved = -1;
  a->reserved_byte = 0;
  a->tags[0] = 0;
  a->tag_count = 0;
  a->tags_read = 0;
}

void Mmff_ClearPart(MmffPart* p) noexcept {
  p->name[0] = '\0';
  p->path[0] = '\0';
  p->type = 0;
  p->size = 0;
  p->created = MmffDate{};
}

uint8_t Mmff_TypeCode(const char* type_text) noexcept {
  struct Entry {
    const char* text;
    uint8_t code;
  };
  static constexpr Entry kTypes[] = {{"CSI", kMmffTypeCsi},   {"X400", kMmffTypeX400}, {"SNADS", kMmffTypeSnads},
                                     {"SMTP", kMmffTypeSmtp}, {"FAX", kMmffTypeFax},   {"MHS", kMmffTypeMhs}};
  for (const Entry& e : kTypes) {
    if (Tok_SameName(type_text, e.text)) return e.code;
  }
  return kMmffTypeOther;
}

int16_t Mmff_AppendAddress(Spool* list, const MmffAddress& address) noexcept {
  return AppendRecord<kMmffAddressSize>(list, address, Mmff_EncodeAddress);
}

int16_t Mmff_GetAddress(Spool* list, uint16_t index, MmffAddress* address) noexcept {
  return GetRecord<kMmffAddressSize>(list, index, address, Mmff_DecodeAddress);
}

int16_t Mmff_PutAddress(Spool* list, uint16_t index, const MmffAddress& address) noexcept {
  return PutRecord<kMmffAddressSize>(list, index, address, Mmff_EncodeAddress);
}

int16_t Mmff_AppendPart(Spool* list, const MmffPart& part) noexcept {
  return AppendRecord<kMmffPartSize>(list, part, Mmff_EncodePart);
}

int16_t Mmff_GetPart(Spool* list, uint16_t index, MmffPart* part) noexcept {
  return GetRecord<kMmffPartSize>(list, index, part, Mmff_DecodePart);
}

int16_t Mmff_PutPart(Spool* list, uint16_t index, const MmffPart& part) noexcept {
  return PutRecord<kMmffPartSize>(list, index, part, Mmff_EncodePart);
}

int16_t Mmff_NewMessage(MmffMessage** out, const char* directory) noexcept {
  *out = nullptr;
  // An empty directory skips both tests. The length test also guards the strcpy below: 128
  // characters and the NUL just fill the 129-byte field.
  if (directory[0] != '\0' &&
      (strlen(directory) > kMmffDirectoryMax || File_Exists(directory, kDosAttrDirectory) == 0)) {
    return kMmffNoWorkDirectory;
  }
  void* block = nullptr;
  // The allocator takes a 16-bit size. Without this check a larger struct would be silently
  // truncated by the cast, and the construction below would write past the block.
  static_assert(sizeof(MmffMessage) <= 0xFFFF);
  if (Mem_Allocate(&block, static_cast<uint16_t>(sizeof(MmffMessage))) != 0) return kMmffNoMessageMemory;
  // The empty braces zero every field. Mmff_FreeMessage relies on the null list pointers when
  // creation stops halfway, and text_in_place gets its starting 0 here because Mmff_ClearMessage
  // leaves it alone.
  MmffMessage* m = new (block) MmffMessage{};
  std::strcpy(m->directory, directory[0] != '\0' ? directory : ".\\");

  struct List {
    Spool** list;
    uint16_t record_size;
    uint16_t window;
    int16_t failure;
  };
  const List lists[] = {
      {&m->recips, kMmffAddressSize, kMmffRecipWindow, kMmffRecipListFailed},
      {&m->p2to_list, kMmffAddressSize, kMmffP2ToWindow, kMmffP2ToListFailed},
      {&m->p2cc_list, kMmffAddressSize, kMmffP2CcWindow, kMmffP2CcListFailed},
      {&m->p1group_list, kMmffAddressSize, kMmffP1GroupWindow, kMmffGroupListFailed},
      {&m->attachments, kMmffPartSize, kMmffAttachWindow, kMmffAttachListFailed},
  };
  for (const List& l : lists) {
    // If the third list fails, the two already made are destroyed, the null pointers of the others
    // are skipped, and the caller gets 723 rather than the spool's own code.
    if (Spool_Create(l.list, l.record_size, l.window, directory, kSpoolForward) != 0) {
      (void)Mmff_FreeMessage(m);
      return l.failure;
    }
  }
  (void)Mmff_ClearMessage(m);
  *out = m;
  return 0;
}

int16_t Mmff_FreeMessage(MmffMessage* message) noexcept {
  if (message == nullptr) return 0;
  for (Spool* list :
       {message->recips, message->p2to_list, message->p2cc_list, message->p1group_list, message->attachments}) {
    if (list != nullptr) (void)Spool_Destroy(list);
  }
  // The list pointers are read from the message, so they are dealt with before it is destroyed.
  // The explicit destructor call pairs with the placement new in Mmff_NewMessage.
  message->~MmffMessage();
  Mem_Release(message);
  return 0;
}

// The part paths and the attachment count are forgotten here without touching files or held names,
// so Mmff_RemovePartFiles has to run first if those are to go.
int16_t Mmff_ClearMessage(MmffMessage* m) noexcept {
  m->subject[0] = '\0';
  m->date = MmffDate{};
  Mmff_ClearAddress(&m->sender);
  Mmff_ClearAddress(&m->recip);
  Mmff_ClearAddress(&m->p2to);
  Mmff_ClearAddress(&m->p2cc);
  Mmff_ClearAddress(&m->p1group);
  Mmff_ClearPart(&m->text);
  m->text_source = nullptr;
  m->text_offset = 0;
  m->text_stored = 0;
  m->attachment_source = nullptr;
  // The offsets array is not cleared; with this count at 0 none of its entries apply.
  m->attachments_in_place = 0;
  Mmff_ClearPart(&m->attachment);
  m->header_length = 0;
  m->priority = 0;
  m->text_bytes = 0;
  m->attachment_bytes = 0;
  m->largest_attachment = 0;
  m->start_offset = 0;
  // 0 is a valid file position, so -1 stands for no TO line.
  m->to_offset = -1;
  m->recip_count = m->p2to_count = m->p2cc_count = m->p1group_count = m->attachment_count = 0;
  m->taken = 0;
  m->extended_attachments = 0;
  m->smtp_count = 0;
  m->voxa_count = 0;
  int16_t result = 0;
  // A failed reset does not stop the loop: the remaining lists are still reset, and the first
  // failure code is the one returned.
  for (Spool* list : {m->recips, m->p2to_list, m->p2cc_list, m->p1group_list, m->attachments}) {
    const int16_t rc = Spool_Reset(list);
    if (rc != 0 && result == 0) result = rc;
  }
  return result;
}

int16_t Mmff_RemovePartFiles(const MmffMessage* m) noexcept {
  int16_t result = 0;
  if (m->text_source != nullptr) {
    File_ReleaseName(m->text.path);
  } else if (m->text.path[0] != '\0' && File_Delete(m->text.path) != 0) {
    result = kMmffTextDeleteFailed;
  }
  for (uint16_t i = 0; i < m->attachment_count; ++i) {
    MmffPart part;
    // Without its record the attachment's path is unknown, so it is counted as a failure and the
    // loop goes on to the next.
    if (Mmff_GetPart(m->attachments, i, &part) != 0) {
      if (result == 0) result = kMmffAttachDeleteFailed;
      continue;
    }
    // Attachments left in their source come first in the list, so the index alone decides. With 2
    // of 5 in place, 0 and 1 have their names released and 2 to 4 have their files deleted.
    if (i < m->attachments_in_place) {
      // The test of result must stay last in the condition below. Placed before File_Delete, it
      // would stop the deletions after the first failure.
      File_ReleaseName(part.path);
    } else if (part.size > 0 && part.path[0] != '\0' && File_Delete(part.path) != 0 && result == 0) {
      result = kMmffAttachDeleteFailed;
    }
  }
  return result;
}

int16_t Mmff_Escape(char* out, const char* in, uint16_t max_length) noexcept {
  static constexpr char kHex[] = "0123456789ABCDEF";
  size_t n = 0;
  // Reading as unsigned char makes the 0x80 comparison and the shift work where plain char is
  // signed. Byte 0xE9 becomes "^E9".
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(in); *p != 0 && n < max_length; ++p) {
    if (*p >= 0x80) {
      // With max_length 10, an escape starting at n = 6 is written and ends at 9, while one at n =
      // 7 ends the copy. Plain characters may still fill the buffer up to 10.
      if (n + 3 >= max_length) break;
      out[n++] = '^';
      out[n++] = kHex[*p >> 4];
      out[n++] = kHex[*p & 0x0F];
    } else {
      out[n++] = static_cast<char>(*p);
    }
  }
  out[n] = '\0';
  return 0;
}

// Works in place because three characters shrink to one, so the write position never passes the
// read position. Output is not scanned again: "^5E41" becomes "^41" and stays so.
int16_t Mmff_Unescape(char* text) noexcept {
  char* w = text;
  for (const char* r = text; *r != '\0';) {
    // The tests run left to right, so r[2] is read only when r[1] is not the terminator.
    if (r[0] == '^' && r[1] != '\0' && r[2] != '\0') {
      const int hi = HexValue(r[1]);
      const int lo = HexValue(r[2]);
      // If either digit is bad, only the caret is copied and the scan resumes right after it, so
      // "^^41" gives "^A".
      if (hi >= 0 && lo >= 0) {
        *w++ = static_cast<char>((hi << 4) | lo);
        r += 3;
        continue;
      }
    }
    *w++ = *r++;
  }
  *w = '\0';
  return 0;
}

int16_t Mmff_CreateLocalFile(char* path, const char* directory, DosFile** out) noexcept {
  const int16_t rc = File_CreateUnique(out, path, directory, nullptr, "w+b", kFileScratch);
  // An empty path keeps a failed creation from leaving a name behind; Mmff_RemovePartFiles skips
  // empty paths of local parts.
  if (rc != 0) path[0] = '\0';
  return rc;
}
