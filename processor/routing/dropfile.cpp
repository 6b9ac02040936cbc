// processor/routing/dropfile.cpp: drop files (see dropfile.h for the layout
// and the rules every operation keeps).
#include "processor/routing/dropfile.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "common/le.h"
#include "common/spool.h"
#include "common/tok.h"

namespace {

using namespace drop_layout;

constexpr uint8_t kClassChars[kDropClassCount] = {'1', '2', '3', '4', '5', 'R', 'T', 'C'};
constexpr int kOtherClass = 2;  // '3'

// The smallest entry: record, sender and text part. Consecutive records of
// the chain lie at least this far apart.
constexpr int32_t kMinEntrySize = kDropRecordSize + kMmffAddressSize + kMmffPartSize;
// The sizes of address and part records, for arithmetic on file offsets.
constexpr int64_t kAddressBytes = kMmffAddressSize;
constexpr int64_t kPartBytes = kMmffPartSize;

// The banner is searched for its 0x1A within this many bytes.
constexpr uint16_t kBannerSearch = 512;

// Bytes move from the drop file into part files in pieces of this size.
constexpr uint16_t kExtractPiece = 128;

// Puts the stream's position back where it was when the keeper was made.
class PositionKeeper {
 public:
  explicit PositionKeeper(DosFile* stream) noexcept : stream_(stream) {
    kept_ = stream_ != nullptr && File_Tell(stream_, &position_) == 0;
  }
  ~PositionKeeper() {
    if (kept_) (void)File_Seek(stream_, position_, 0);
  }
  PositionKeeper(const PositionKeeper&) = delete;
  PositionKeeper& operator=(const PositionKeeper&) = delete;

 private:
  DosFile* stream_;
  int32_t position_ = 0;
  bool kept_ = false;
};

int32_t FirstRecordOffset(const DropFile* drop) noexcept { return drop->header_position + kDropHeaderSize; }

// A record at offset lies wholly inside the entries of the file.
bool RecordInFile(const DropFile* drop, int32_t offset) noexcept {
  return offset >= FirstRecordOffset(drop) &&
         static_cast<int64_t>(offset) + kDropRecordSize <= static_cast<int64_t>(drop->end);
}

// Reads exactly size bytes: 0, else 1. The stream's error indicator is
// cleared first, so that only a failure of this read counts.
int16_t ReadExact(DosFile* stream, void* buffer, uint16_t size) noexcept {
  Dos_ClearErr(stream);
  uint16_t got = 0;
  const int16_t r = File_Read(stream, buffer, size, &got);
  return (r == 0 || r == kFileEof) && got == size ? 0 : 1;
}

int16_t MeasureEnd(DropFile* drop) noexcept {
  if (File_Seek(drop->stream, 0, 2) != 0) return 1;
  return File_Tell(drop->stream, &drop->end) == 0 ? 0 : 1;
}

void ResetScan(DropFile* drop) noexcept {
  drop->found_offset = kDropNone;
  drop->found_number = kDropNoNumber;
  drop->scan_offset = kDropNone;
  drop->scan_index = 0;
}

// How far a walk may go.
enum class WalkTo {
  kTail,      // the header's tail; the chain must hold exactly total records
  kChainEnd,  // a next offset of -1, at most kDropMaxMessages records (rebuild)
};

// Walks the chain from the record at start, the index-th of the chain,
// calling visit(record, offset, index) for each record until visit returns
// true or the walk ends. 0, or the failure that broke the walk (834 for a
// broken chain; FindRecord's results for an unreadable record).
// A marks byte with bits that no operation sets: whether the message was
// delivered cannot be told.
bool MarksKnown(uint8_t marks) noexcept { return (marks & ~(kDropDelivered | kDropEncapsulated)) == 0; }

template <typename Visit>
int16_t Walk(DropFile* drop, int32_t start, uint32_t index, WalkTo to, Visit&& visit) noexcept {
  int32_t offset = start;
  if (offset == kDropNone) return 0;
  const uint32_t limit = to == WalkTo::kTail ? drop->header.total : kDropMaxMessages;
  int32_t previous = kDropNone;  // known only once the walk has taken a step
  for (;;) {
    if (index >= limit) return kDropRecordRead;  // longer than the counts say
    DropRecord record;
    int32_t at = offset;
    const int16_t r = DropFile_FindRecord(drop, &record, &at, kDropNoNumber);
    if (r != 0) return r;
    // Every record holds the offset of the one before it: a link that
    // reaches a record that does not link back has left the chain.
    const bool first = offset == drop->header.head && index == 0;
    if ((first || previous != kDropNone) && record.previous != previous) return kDropRecordRead;
    if (!MarksKnown(record.marks)) return kDropRecordRead;
    if (visit(record, offset, index)) return 0;
    // The tail in the header ends the chain where the counts agree: the
    // link of an add that died before its header was written leads past it
    // to a message that was never counted as stored.
    if (offset == drop->header.tail && (to == WalkTo::kTail || index + 1 == drop->header.total)) {
      return index + 1 == drop->header.total ? 0 : kDropRecordRead;
    }
    if (record.next == kDropNone) return to == WalkTo::kChainEnd ? 0 : kDropRecordRead;
    if (static_cast<int64_t>(record.next) < static_cast<int64_t>(offset) + kMinEntrySize) return kDropRecordRead;
    previous = offset;
    offset = record.next;
    ++index;
  }
}

// Counts, tail and next number from the chain, for a file that was not
// closed cleanly.
int16_t RebuildCounts(DropFile* drop) noexcept {
  DropHeader& h = drop->header;
  DropHeader rebuilt = h;
  rebuilt.pending = rebuilt.delivered = rebuilt.total = 0;
  std::fill(std::begin(rebuilt.classes), std::end(rebuilt.classes), uint16_t{0});
  rebuilt.tail = kDropNone;
  uint32_t next_number = h.next_number;
  if (h.head != kDropNone) {
    const int16_t r = Walk(drop, h.head, 0, WalkTo::kChainEnd, [&](const DropRecord& record, int32_t offset, uint32_t) {
      ++rebuilt.total;
      if ((record.marks & kDropDelivered) != 0) {
        ++rebuilt.delivered;
      } else {
        ++rebuilt.pending;
        ++rebuilt.classes[DropFile_ClassIndex(record.priority)];
      }
      if (record.number != kDropNoNumber && record.number >= next_number) next_number = record.number + 1;
      rebuilt.tail = offset;
      return false;
    });
    if (r != 0) return r;
  }
  rebuilt.next_number = next_number;
  h = rebuilt;
  return 0;
}

// The header of a cleanly closed file must agree with itself.
bool HeaderConsistent(const DropFile* drop) noexcept {
  const DropHeader& h = drop->header;
  uint32_t class_sum = 0;
  for (uint16_t c : h.classes) class_sum += c;
  if (class_sum != h.pending) return false;
  if (static_cast<uint32_t>(h.pending) + h.delivered != h.total) return false;
  if (h.total == 0) return h.head == kDropNone && h.tail == kDropNone;
  return RecordInFile(drop, h.head) && RecordInFile(drop, h.tail) && h.head <= h.tail;
}

void CopyText(char* out, size_t size, const char* text) noexcept {
  size_t n = 0;
  while (n + 1 < size && text[n] != '\0') {
    out[n] = text[n];
    ++n;
  }
  out[n] = '\0';
}

}  // namespace

// ---------------------------------------------------------------------------
// Layout

int DropFile_ClassIndex(uint8_t priority) noexcept {
  for (int i = 0; i < kDropClassCount; ++i) {
    if (kClassChars[i] == priority) return i;
  }
  return kOtherClass;
}

void DropFile_EncodeHeader(const DropHeader& header, uint8_t* out) noexcept {
  std::memset(out, 0, kDropHeaderSize);
  for (int i = 0; i < 4 && header.gateway[i] != '\0'; ++i) out[kHdrName + i] = static_cast<uint8_t>(header.gateway[i]);
  Le_Put32(out + kHdrConstant, header.constant);
  Le_Put32(out + kHdrNextNumber, header.next_number);
  Le_Put16(out + kHdrPending, header.pending);
  Le_Put16(out + kHdrDelivered, header.delivered);
  Le_Put16(out + kHdrTotal, header.total);
  for (int i = 0; i < kDropClassCount; ++i) Le_Put16(out + kHdrClasses + 2 * i, header.classes[i]);
  Le_Put32(out + kHdrHead, static_cast<uint32_t>(header.head));
  Le_Put32(out + kHdrTail, static_cast<uint32_t>(header.tail));
  out[kHdrOpenMark] = header.open_mark;
}

void DropFile_DecodeHeader(const uint8_t* in, DropHeader* header) noexcept {
  std::memset(header, 0, sizeof *header);
  for (int i = 0; i < 4 && in[kHdrName + i] != 0; ++i) header->gateway[i] = static_cast<char>(in[kHdrName + i]);
  header->constant = Le_Get32(in + kHdrConstant);
  header->next_number = Le_Get32(in + kHdrNextNumber);
  header->pending = Le_Get16(in + kHdrPending);
  header->delivered = Le_Get16(in + kHdrDelivered);
  header->total = Le_Get16(in + kHdrTotal);
  for (int i = 0; i < kDropClassCount; ++i) header->classes[i] = Le_Get16(in + kHdrClasses + 2 * i);
  header->head = static_cast<int32_t>(Le_Get32(in + kHdrHead));
  header->tail = static_cast<int32_t>(Le_Get32(in + kHdrTail));
  header->open_mark = in[kHdrOpenMark];
}

void DropFile_EncodeRecord(const DropRecord& record, uint8_t* out) noexcept {
  std::memset(out, 0, kDropRecordSize);
  Le_Put32(out + kRecNumber, record.number);
  Le_Put16(out + kRecRecipCount, record.recip_count);
  Le_Put16(out + kRecP2ToCount, record.p2to_count);
  Le_Put16(out + kRecP2CcCount, record.p2cc_count);
  Le_Put16(out + kRecGroupCount, record.p1group_count);
  Mmff_EncodeDate(record.date, out + kRecDate);
  for (int i = 0; i < kSubjectSize - 1 && record.subject[i] != '\0'; ++i) {
    out[kRecSubject + i] = static_cast<uint8_t>(record.subject[i]);
  }
  out[kRecPriority] = record.priority;
  Le_Put16(out + kRecHeaderLength, record.header_length);
  Le_Put16(out + kRecAttachCount, record.attachment_count);
  out[kRecMarks] = record.marks;
  Le_Put32(out + kRecPrevious, static_cast<uint32_t>(record.previous));
  Le_Put32(out + kRecNext, static_cast<uint32_t>(record.next));
}

void DropFile_DecodeRecord(const uint8_t* in, DropRecord* record) noexcept {
  std::memset(record, 0, sizeof *record);
  record->number = Le_Get32(in + kRecNumber);
  record->recip_count = Le_Get16(in + kRecRecipCount);
  record->p2to_count = Le_Get16(in + kRecP2ToCount);
  record->p2cc_count = Le_Get16(in + kRecP2CcCount);
  record->p1group_count = Le_Get16(in + kRecGroupCount);
  Mmff_DecodeDate(in + kRecDate, &record->date);
  for (int i = 0; i < kSubjectSize - 1 && in[kRecSubject + i] != 0; ++i) {
    record->subject[i] = static_cast<char>(in[kRecSubject + i]);
  }
  record->priority = in[kRecPriority];
  record->header_length = Le_Get16(in + kRecHeaderLength);
  record->attachment_count = Le_Get16(in + kRecAttachCount);
  record->marks = in[kRecMarks];
  record->previous = static_cast<int32_t>(Le_Get32(in + kRecPrevious));
  record->next = static_cast<int32_t>(Le_Get32(in + kRecNext));
}

// ---------------------------------------------------------------------------
// Inner steps

int16_t DropFile_ReadHeader(DropFile* drop) noexcept {
  assert(drop != nullptr);
  if (File_Seek(drop->stream, 0, 0) != 0) return kDropBadHeader;
  Dos_ClearErr(drop->stream);
  uint8_t banner[kBannerSearch];
  uint16_t got = 0;
  const int16_t r = File_Read(drop->stream, banner, sizeof banner, &got);
  if (r != 0 && r != kFileEof) return kDropBadHeader;
  const uint8_t* end_of_text = static_cast<const uint8_t*>(std::memchr(banner, kDropEndOfText, got));
  if (end_of_text == nullptr) return kDropNoEndOfText;
  drop->header_position = static_cast<int32_t>(end_of_text - banner) + 1;
  uint8_t bytes[kDropHeaderSize];
  if (File_Seek(drop->stream, drop->header_position, 0) != 0) return kDropBadHeader;
  if (ReadExact(drop->stream, bytes, sizeof bytes) != 0) return kDropBadHeader;
  DropFile_DecodeHeader(bytes, &drop->header);
  return 0;
}

int16_t DropFile_WriteHeader(DropFile* drop) noexcept {
  assert(drop != nullptr);
  PositionKeeper keep(drop->stream);
  if (File_Seek(drop->stream, drop->header_position, 0) != 0) return kDropHeaderSeek;
  uint8_t bytes[kDropHeaderSize];
  DropFile_EncodeHeader(drop->header, bytes);
  if (File_Write(drop->stream, bytes, sizeof bytes) != 0) return kDropHeaderWrite;
  if (Dos_Flush(drop->stream) != 0) return kDropHeaderWrite;
  return 0;
}

int16_t DropFile_FindRecord(DropFile* drop, DropRecord* record, int32_t* offset, uint32_t number) noexcept {
  assert(drop != nullptr && record != nullptr && offset != nullptr);
  PositionKeeper keep(drop->stream);
  if (*offset != kDropNone) {
    if (!RecordInFile(drop, *offset)) return kDropRecordRead;
    if (File_Seek(drop->stream, *offset, 0) != 0) return kDropRecordSeek;
    uint8_t bytes[kDropRecordSize];
    if (ReadExact(drop->stream, bytes, sizeof bytes) != 0) return kDropRecordRead;
    DropFile_DecodeRecord(bytes, record);
    return 0;
  }
  if (number == kDropNoNumber) return kDropNothingNamed;
  bool found = false;
  const int16_t r =
      Walk(drop, drop->header.head, 0, WalkTo::kTail, [&](const DropRecord& candidate, int32_t at, uint32_t) {
        if (candidate.number != number) return false;
        *record = candidate;
        *offset = at;
        found = true;
        return true;
      });
  if (r != 0) return r;
  return found ? 0 : kDropNoSuchNumber;
}

int16_t DropFile_RewriteRecord(DropFile* drop, const DropRecord& record, int32_t offset) noexcept {
  assert(drop != nullptr);
  PositionKeeper keep(drop->stream);
  if (offset == kDropNone) {
    DropRecord found;
    const int16_t r = DropFile_FindRecord(drop, &found, &offset, record.number);
    if (r != 0) return r;
  }
  if (!RecordInFile(drop, offset)) return kDropRecordRead;
  if (File_Seek(drop->stream, offset, 0) != 0) return kDropRewriteSeek;
  uint8_t bytes[kDropRecordSize];
  DropFile_EncodeRecord(record, bytes);
  if (File_Write(drop->stream, bytes, sizeof bytes) != 0) return kDropMarkWrite;
  // A mark that reached the gateway must survive a crash of this run.
  if (Dos_Flush(drop->stream) != 0) return kDropMarkWrite;
  return 0;
}

int16_t DropFile_WriteEntry(DropFile* drop, const MmffMessage* message, const DropRecord& record) noexcept {
  assert(drop != nullptr && message != nullptr);
  uint8_t bytes[kMmffAddressSize];
  DropFile_EncodeRecord(record, bytes);
  if (File_Write(drop->stream, bytes, kDropRecordSize) != 0) return kDropRecordWrite;
  Mmff_EncodeAddress(message->sender, bytes);
  if (File_Write(drop->stream, bytes, kMmffAddressSize) != 0) return File_Result(kFileWriteFailed);

  // The lists hold encoded records; they are stored as they stand.
  const struct {
    Spool* list;
    uint16_t count;
  } lists[] = {{message->recips, record.recip_count},
               {message->p2to_list, record.p2to_count},
               {message->p2cc_list, record.p2cc_count},
               {message->p1group_list, record.p1group_count}};
  for (const auto& l : lists) {
    for (uint16_t i = 0; i < l.count; ++i) {
      if (l.list == nullptr || l.list->record_size != kMmffAddressSize) return kSpoolNoArray;
      const int16_t r = Spool_Get(l.list, bytes, i, kSpoolForward);
      if (r != 0) return r;
      if (File_Write(drop->stream, bytes, kMmffAddressSize) != 0) return File_Result(kFileWriteFailed);
    }
  }

  // A part's bytes are the whole of its local file; a file of another size
  // than the part declares would make the entry unreadable, so it fails the
  // add like a failed copy.
  auto copy_part = [&](const MmffPart& part, int16_t open_failed, int16_t copy_failed) -> int16_t {
    Mmff_EncodePart(part, bytes);
    if (File_Write(drop->stream, bytes, kMmffPartSize) != 0) return File_Result(kFileWriteFailed);
    if (part.size == 0) return 0;
    if (part.size < 0) return copy_failed;
    int32_t before = 0;
    if (File_Tell(drop->stream, &before) != 0) return copy_failed;
    DosFile* source = nullptr;
    if (File_Open(&source, part.path, "rb") != 0) return open_failed;
    const int16_t copied = File_CopyStream(drop->stream, source, 1);
    const int16_t closed = File_Close(source);
    if (copied != 0 || closed != 0) return copy_failed;
    int32_t after = 0;
    if (File_Tell(drop->stream, &after) != 0) return copy_failed;
    return static_cast<int64_t>(after) - before == part.size ? 0 : copy_failed;
  };
  // A text left in the file it was read from is copied from there.
  auto copy_text = [&]() -> int16_t {
    if (message->text_source == nullptr) return copy_part(message->text, kDropTextOpen, kDropTextCopy);
    Mmff_EncodePart(message->text, bytes);
    if (File_Write(drop->stream, bytes, kMmffPartSize) != 0) return File_Result(kFileWriteFailed);
    if (message->text.size == 0) return 0;
    if (message->text_stored != message->text.size) return kDropTextCopy;
    const int16_t copied =
        File_CopyRange(drop->stream, message->text_source, message->text_offset, message->text_stored);
    return copied == 0 ? 0 : kDropTextCopy;
  };
  int16_t r = copy_text();
  if (r != 0) return r;
  for (uint16_t i = 0; i < record.attachment_count; ++i) {
    if (message->attachments == nullptr || message->attachments->record_size != kMmffPartSize) return kSpoolNoArray;
    MmffPart part;
    r = Mmff_GetPart(message->attachments, i, &part);
    if (r != 0) return r;
    if (i < message->attachments_in_place) {
      // Left in the file it was read from: copied from there.
      Mmff_EncodePart(part, bytes);
      if (File_Write(drop->stream, bytes, kMmffPartSize) != 0) return File_Result(kFileWriteFailed);
      if (part.size < 0) return kDropAttachCopy;
      r = part.size == 0 || File_CopyRange(drop->stream, message->attachment_source, message->attachment_offsets[i],
                                           part.size) == 0
              ? 0
              : kDropAttachCopy;
    } else {
      r = copy_part(part, kDropAttachOpen, kDropAttachCopy);
    }
    if (r != 0) return r;
  }
  return 0;
}

namespace {

// Copies part->size bytes at the current position into out, the new part
// file name, and closes it; then part->path names it. 0; 808; 809 (the file
// is then deleted).
int16_t FillPartFile(DropFile* drop, DosFile* out, const char* name, MmffPart* part) noexcept {
  int16_t result = 0;
  Dos_ClearErr(drop->stream);
  uint8_t piece[kExtractPiece];
  int64_t remaining = part->size;
  while (remaining > 0 && result == 0) {
    const uint16_t wanted = static_cast<uint16_t>(std::min<int64_t>(kExtractPiece, remaining));
    uint16_t got = 0;
    const int16_t r = File_Read(drop->stream, piece, wanted, &got);
    if (r != 0 && r != kFileEof) {
      result = kDropPartRead;
    } else if (got > 0 && File_Write(out, piece, got) != 0) {
      result = kDropPartWrite;
    } else if (got < wanted) {
      result = kDropPartRead;  // the entry is cut short: the part would be incomplete
    }
    remaining -= wanted;
  }
  if (File_Close(out) != 0 && result == 0) result = kDropPartWrite;
  if (result != 0) {
    (void)File_Delete(name);
    return result;
  }
  CopyText(part->path, sizeof part->path, name);
  return 0;
}

}  // namespace

int16_t DropFile_ExtractData(DropFile* drop, const MmffMessage* message, MmffPart* part) noexcept {
  assert(drop != nullptr && message != nullptr && part != nullptr);
  if (part->size < 0) return kDropPartRead;
  char name[kFilePathSize];
  DosFile* out = nullptr;
  const int16_t created = File_CreateUnique(&out, name, message->directory, nullptr, "wb", kFileScratch);
  if (created == kFileOpenFailed) return kDropPartCreate;
  if (created != 0) return kDropPartName;
  return FillPartFile(drop, out, name, part);
}

namespace {

// The text of message, which stands at the current position, stays in the
// drop file: its part file's name is drawn and held as the extraction would
// draw it, and the message points at the bytes; the position moves past
// them. When no more names can be held, the part file is made under the
// name drawn. Results as DropFile_ExtractData.
int16_t LeaveTextInPlace(DropFile* drop, MmffMessage* message) noexcept {
  MmffPart& text = message->text;
  bool held = false;
  const int16_t drawn = File_HoldUniqueName(text.path, message->directory, nullptr, &held);
  if (drawn != 0) return kDropPartName;
  if (!held) {
    DosFile* out = nullptr;
    if (File_CreateDrawn(&out, text.path, "wb") != 0) {
      text.path[0] = '\0';
      return kDropPartCreate;
    }
    char name[kFilePathSize];
    CopyText(name, sizeof name, text.path);
    text.path[0] = '\0';
    return FillPartFile(drop, out, name, &text);
  }
  const int64_t at = Dos_Tell(drop->stream);
  message->text_source = drop->stream;
  message->text_offset = at;
  message->text_stored = text.size;
  if (at < 0 || Dos_Seek(drop->stream, at + text.size, 0) != 0) return kDropPartRead;
  return 0;
}

// The same for an attachment, which is left in place (*in_place) while
// the message allows texts in place, has room for its offset and every
// attachment before it was left in place too; otherwise it is extracted.
// The part's size is already known to lie within the entry.
int16_t LeaveAttachmentInPlace(DropFile* drop, MmffMessage* message, MmffPart* part, bool* in_place) noexcept {
  *in_place = false;
  const uint16_t index = message->attachment_count;
  if (message->text_in_place == 0 || index != message->attachments_in_place || index >= kMmffPartsInPlace) {
    return DropFile_ExtractData(drop, message, part);
  }
  bool held = false;
  if (File_HoldUniqueName(part->path, message->directory, nullptr, &held) != 0) return kDropPartName;
  if (!held) {
    DosFile* out = nullptr;
    if (File_CreateDrawn(&out, part->path, "wb") != 0) {
      part->path[0] = '\0';
      return kDropPartCreate;
    }
    char name[kFilePathSize];
    CopyText(name, sizeof name, part->path);
    part->path[0] = '\0';
    return FillPartFile(drop, out, name, part);
  }
  const int64_t at = Dos_Tell(drop->stream);
  if (at < 0 || Dos_Seek(drop->stream, at + part->size, 0) != 0) {
    File_ReleaseName(part->path);
    part->path[0] = '\0';
    return kDropPartRead;
  }
  message->attachment_source = drop->stream;
  message->attachment_offsets[index] = at;
  *in_place = true;
  return 0;
}

// Where the entry of record, at offset, must end at the latest: at the
// next record, else at the end of the file.
int64_t EntryLimit(const DropFile* drop, const DropRecord& record, int32_t offset) noexcept {
  if (record.next != kDropNone && record.next > offset && record.next < drop->end) return record.next;
  return drop->end;
}

// Reads the entry at offset into message, never past limit (-1: the
// entry's own limit); part files made so far stay named in the message
// (ReadMessage removes them on failure). An entry whose counts or sizes run
// past the limit is refused before anything of it is taken: its bytes would
// be read from the next entry.
// Reads the entry's address lists, which follow the sender, into message.
int16_t ReadAddressLists(DropFile* drop, MmffMessage* message, const DropRecord& record) noexcept {
  const struct {
    Spool* list;
    uint16_t stored;
    uint16_t* count;
  } lists[] = {{message->recips, record.recip_count, &message->recip_count},
               {message->p2to_list, record.p2to_count, &message->p2to_count},
               {message->p2cc_list, record.p2cc_count, &message->p2cc_count},
               {message->p1group_list, record.p1group_count, &message->p1group_count}};
  uint8_t bytes[kMmffAddressSize];
  for (const auto& l : lists) {
    for (uint16_t i = 0; i < l.stored; ++i) {
      if (ReadExact(drop->stream, bytes, kMmffAddressSize) != 0) return kDropRecordRead;
      // Decoded and encoded again, so that the list holds only sound records.
      MmffAddress address;
      Mmff_DecodeAddress(bytes, &address);
      const int16_t r = Mmff_AppendAddress(l.list, address);
      if (r == kSpoolFull) return kDropListFull;
      if (r != 0) return kDropListAppend;
      ++*l.count;
    }
  }
  return 0;
}

// Reads the entry's text part and attachments, which begin at part_at,
// into message, each part's bytes into a part file; none may end past limit.
int16_t ReadParts(DropFile* drop, MmffMessage* message, const DropRecord& record, int64_t part_at,
                  int64_t limit) noexcept {
  uint8_t bytes[kMmffPartSize];
  if (ReadExact(drop->stream, bytes, kMmffPartSize) != 0) return kDropRecordRead;
  Mmff_DecodePart(bytes, &message->text);
  message->text.path[0] = '\0';
  part_at += kPartBytes + message->text.size;
  if (message->text.size < 0 || part_at > limit) return kDropPartRead;
  if (message->text.size != 0) {
    const int16_t r = message->text_in_place != 0 ? LeaveTextInPlace(drop, message)
                                                  : DropFile_ExtractData(drop, message, &message->text);
    if (r != 0) return r;
    message->text_bytes += static_cast<uint32_t>(message->text.size);
  }
  for (uint16_t i = 0; i < record.attachment_count; ++i) {
    if (part_at + kPartBytes > limit) return kDropRecordRead;
    if (ReadExact(drop->stream, bytes, kMmffPartSize) != 0) return kDropRecordRead;
    MmffPart& part = message->attachment;
    Mmff_DecodePart(bytes, &part);
    part.path[0] = '\0';
    part_at += kPartBytes + part.size;
    if (part.size < 0 || part_at > limit) return kDropPartRead;
    if (part.size == 0) continue;  // stored, but carries nothing
    bool in_place = false;
    int16_t r = LeaveAttachmentInPlace(drop, message, &part, &in_place);
    if (r != 0) return r;
    r = Mmff_AppendPart(message->attachments, part);
    if (r != 0) {
      if (in_place) {
        File_ReleaseName(part.path);
      } else {
        (void)File_Delete(part.path);
      }
      return r == kSpoolFull ? kDropListFull : kDropListAppend;
    }
    if (in_place) ++message->attachments_in_place;
    ++message->attachment_count;
    message->attachment_bytes += static_cast<uint32_t>(part.size);
    message->largest_attachment = std::max(message->largest_attachment, static_cast<uint32_t>(part.size));
  }
  return 0;
}

int16_t ReadEntry(DropFile* drop, MmffMessage* message, int32_t offset, int64_t limit) noexcept {
  int16_t r = Mmff_ClearMessage(message);
  if (r != 0) return r;
  if (!RecordInFile(drop, offset)) return kDropRecordRead;
  if (File_Seek(drop->stream, offset, 0) != 0) return kDropRecordSeek;
  uint8_t bytes[kMmffAddressSize];
  if (ReadExact(drop->stream, bytes, kDropRecordSize) != 0) return kDropRecordRead;
  DropRecord record;
  DropFile_DecodeRecord(bytes, &record);
  if (limit < 0) limit = EntryLimit(drop, record, offset);
  const int64_t addresses =
      1 + static_cast<int64_t>(record.recip_count) + record.p2to_count + record.p2cc_count + record.p1group_count;
  const int64_t part_at = static_cast<int64_t>(offset) + kDropRecordSize + addresses * kAddressBytes;
  if (part_at + kPartBytes > limit) return kDropRecordRead;
  message->date = record.date;
  CopyText(message->subject, sizeof message->subject, record.subject);
  message->priority = record.priority;
  message->header_length = record.header_length;
  if (ReadExact(drop->stream, bytes, kMmffAddressSize) != 0) return kDropRecordRead;
  Mmff_DecodeAddress(bytes, &message->sender);
  r = ReadAddressLists(drop, message, record);
  return r != 0 ? r : ReadParts(drop, message, record, part_at, limit);
}

}  // namespace

int16_t DropFile_ReadMessage(DropFile* drop, MmffMessage* message, int32_t offset) noexcept {
  assert(drop != nullptr && message != nullptr);
  PositionKeeper keep(drop->stream);
  const int16_t r = ReadEntry(drop, message, offset, -1);
  if (r != 0) {
    // A message that could not be read whole hands out no part files.
    (void)Mmff_RemovePartFiles(message);
    message->text.path[0] = '\0';
    message->text.size = 0;
    message->text_source = nullptr;
    message->attachments_in_place = 0;
    message->attachment_count = 0;
  }
  return r;
}

// ---------------------------------------------------------------------------
// Operations

DropFile* DropFile_Open(const char* path, const char* gateway, int16_t* result) noexcept {
  assert(path != nullptr && gateway != nullptr && result != nullptr);
  *result = 0;
  // Found whatever its attributes: a queue made hidden or system (attrib +h,
  // a backup tool through the share) is still the queue, not a name free
  // for a new, empty file.
  const bool existed = File_Exists(path, kDosAttrHidden | kDosAttrSystem) == 1;
  DropFile* drop = new (std::nothrow) DropFile{};
  if (drop == nullptr) {
    *result = kDropNoMemory;
    return nullptr;
  }
  drop->header.constant = kDropHeaderConstant;
  drop->header.head = kDropNone;
  drop->header.tail = kDropNone;
  drop->header_position = kDropNone;
  ResetScan(drop);
  auto fail = [&](int16_t failure, bool remove) -> DropFile* {
    if (drop->stream != nullptr) (void)File_Close(drop->stream);
    if (remove) (void)File_Delete(drop->path);
    delete drop;
    *result = failure;
    return nullptr;
  };
  if (std::strlen(path) >= sizeof drop->path) return fail(kDropOpenFailed, false);
  std::strcpy(drop->path, path);
  // A new file is created exclusively: whatever took the name meanwhile is
  // neither followed nor emptied.
  if (File_Open(&drop->stream, path, existed ? "r+b" : "w+bxg") != 0) return fail(kDropOpenFailed, false);
  if (MeasureEnd(drop) != 0) return fail(kDropOpenFailed, !existed);

  if (!existed || drop->end == 0) {
    // A new file: banner and header in one write, so that a creation cut
    // short leaves an empty file, which the next open makes new again.
    uint8_t bytes[kDropBannerSize + kDropHeaderSize];
    std::memcpy(bytes, kDropBanner, kDropBannerSize);
    CopyText(drop->header.gateway, sizeof drop->header.gateway, gateway);
    drop->header_position = kDropBannerSize;
    drop->header.open_mark = kDropOpenMark;
    DropFile_EncodeHeader(drop->header, bytes + kDropBannerSize);
    if (File_Seek(drop->stream, 0, 0) != 0 || File_Write(drop->stream, bytes, sizeof bytes) != 0 ||
        Dos_Flush(drop->stream) != 0) {
      return fail(kDropHeaderWrite, !existed);
    }
    drop->end = sizeof bytes;
    return drop;
  }

  int16_t r = DropFile_ReadHeader(drop);
  if (r != 0) return fail(r, false);
  if (!Tok_SameName(drop->header.gateway, gateway)) return fail(kDropWrongGateway, false);
  if (drop->header.open_mark != 0) {
    r = RebuildCounts(drop);
    if (r != 0) return fail(r, false);
  } else if (!HeaderConsistent(drop)) {
    return fail(kDropBadHeader, false);
  }
  drop->header.open_mark = kDropOpenMark;
  r = DropFile_WriteHeader(drop);
  if (r != 0) return fail(r, false);
  return drop;
}

int16_t DropFile_AddMessage(DropFile* drop, MmffMessage* message, uint32_t* number) noexcept {
  assert(drop != nullptr && message != nullptr);
  DropHeader& h = drop->header;
  if (h.total >= kDropMaxMessages) return kDropFileFull;
  PositionKeeper keep(drop->stream);
  if (File_Seek(drop->stream, 0, 2) != 0) return kDropSeekEnd;
  int32_t offset = 0;
  if (File_Tell(drop->stream, &offset) != 0) return kDropSeekEnd;
  const int32_t file_end = offset;
  const int32_t end_before = drop->end;
  // A file cut short inside its last entry would put the new record closer
  // behind the tail than any entry is long, and every walk would take the
  // chain for broken from then on: the new entry goes where the shortest
  // entry after the tail would end (the gap reads as zero bytes).
  const int64_t after_tail = static_cast<int64_t>(h.tail) + kMinEntrySize;
  if (h.total > 0 && offset < after_tail) {
    if (after_tail > INT32_MAX) return kDropSeekEnd;
    offset = static_cast<int32_t>(after_tail);
    if (File_Seek(drop->stream, offset, 0) != 0) return kDropSeekEnd;
  }

  DropRecord record{};
  record.number = h.next_number;
  record.recip_count = message->recip_count;
  record.p2to_count = message->p2to_count;
  record.p2cc_count = message->p2cc_count;
  record.p1group_count = message->p1group_count;
  record.date = message->date;
  CopyText(record.subject, sizeof record.subject, message->subject);
  record.priority = message->priority;
  record.header_length = message->header_length;
  record.attachment_count = message->attachment_count;
  record.previous = h.tail;
  record.next = kDropNone;
  int16_t r = DropFile_WriteEntry(drop, message, record);
  int32_t end = 0;
  if (File_Tell(drop->stream, &end) == 0) drop->end = std::max(drop->end, end);
  // Until the tail links it, the entry is nothing but bytes at the end: an
  // entry that failed is cut off again, so that an add that fails at every
  // poll (a part file gone, a full disk) does not grow the file by a copy
  // each time.
  auto cut_back = [drop, file_end, end_before](int16_t failure) {
    Dos_ClearErr(drop->stream);
    if (Dos_Truncate(drop->stream, file_end) == 0) drop->end = end_before;
    return failure;
  };
  if (r != 0) return cut_back(r);

  if (h.total > 0) {
    DropRecord tail;
    int32_t tail_offset = h.tail;
    r = DropFile_FindRecord(drop, &tail, &tail_offset, kDropNoNumber);
    if (r != 0) return cut_back(r);
    tail.next = offset;
    r = DropFile_RewriteRecord(drop, tail, tail_offset);
    if (r != 0) return r;
  }
  const DropHeader before = h;
  if (h.total == 0) h.head = offset;
  h.tail = offset;
  ++h.classes[DropFile_ClassIndex(record.priority)];
  ++h.total;
  ++h.pending;
  ++h.next_number;
  r = DropFile_WriteHeader(drop);
  if (r != 0) {
    // Not counted: the entry stays unreachable behind the old tail, and the
    // message stays where it came from.
    h = before;
    return r;
  }
  if (number != nullptr) *number = record.number;
  return 0;
}

namespace {

// The marks held for the record at offset (0 when none are held).
uint8_t HeldMarks(const DropFile* drop, int32_t offset) noexcept {
  for (uint16_t i = 0; i < drop->held_count; ++i) {
    if (drop->held_offset[i] == offset) return drop->held_marks[i];
  }
  return 0;
}

// Holds mark for the record at offset. 0; 831 no room.
int16_t Hold(DropFile* drop, int32_t offset, uint8_t mark) noexcept {
  for (uint16_t i = 0; i < drop->held_count; ++i) {
    if (drop->held_offset[i] == offset) {
      drop->held_marks[i] = static_cast<uint8_t>(drop->held_marks[i] | mark);
      return 0;
    }
  }
  if (drop->held_count >= kDropHeldMarks) return kDropHeldFull;
  drop->held_offset[drop->held_count] = offset;
  drop->held_marks[drop->held_count] = mark;
  ++drop->held_count;
  return 0;
}

}  // namespace

int16_t DropFile_NextPending(MmffMessage* message, DropFile* drop, int16_t lowest_class, uint32_t* number,
                             uint8_t* marks) noexcept {
  assert(message != nullptr && drop != nullptr && number != nullptr && marks != nullptr);
  PositionKeeper keep(drop->stream);
  if (drop->header.total == 0) return kDropNoneFound;
  int32_t start = drop->scan_offset;
  uint32_t index = drop->scan_index;
  if (start == kDropNone) {
    start = drop->header.head;
    index = 0;
  }
  bool undelivered_seen = false;
  bool found = false;
  DropRecord taken{};
  int32_t taken_offset = kDropNone;
  int32_t last_offset = start;
  uint32_t last_index = index;
  const int16_t r = Walk(drop, start, index, WalkTo::kTail, [&](const DropRecord& record, int32_t offset, uint32_t i) {
    last_offset = offset;
    last_index = i;
    const uint8_t record_marks = static_cast<uint8_t>(record.marks | HeldMarks(drop, offset));
    if ((record_marks & kDropDelivered) != 0) return false;
    if (!undelivered_seen) {
      // Every record before this one is delivered, and marks are never
      // taken back: the next search may start here.
      undelivered_seen = true;
      drop->scan_offset = offset;
      drop->scan_index = static_cast<uint16_t>(i);
    }
    const uint8_t priority = DropFile_TakenClass(record.priority);
    if (lowest_class != -1 && static_cast<int8_t>(priority) < lowest_class) return false;
    taken = record;
    taken.marks = record_marks;
    taken_offset = offset;
    found = true;
    return true;
  });
  if (r != 0) return r;
  if (!undelivered_seen) {
    // All delivered up to the tail: a later search need only look from there.
    drop->scan_offset = last_offset;
    drop->scan_index = static_cast<uint16_t>(last_index);
    // Then nothing is pending, whatever a damaged header counted: counts
    // left above the truth would never come down again.
    DropHeader& h = drop->header;
    if (h.pending != 0) {
      std::fill(std::begin(h.classes), std::end(h.classes), uint16_t{0});
      h.pending = 0;
      h.delivered = h.total;
    }
  }
  if (!found) return kDropNoneFound;
  const int16_t read = DropFile_ReadMessage(drop, message, taken_offset);
  if (read != 0) return read;
  drop->found_offset = taken_offset;
  drop->found_number = taken.number;
  *number = taken.number;
  *marks = taken.marks;
  return 0;
}

void DropFile_HoldMarks(DropFile* drop) noexcept {
  if (drop->holding) return;
  drop->holding = true;
  drop->held_count = 0;
  drop->held_from = drop->header;
}

bool DropFile_HeldFull(const DropFile* drop) noexcept { return drop->holding && drop->held_count >= kDropHeldMarks; }

int16_t DropFile_WriteHeldMarks(DropFile* drop) noexcept {
  if (!drop->holding) return 0;
  PositionKeeper keep(drop->stream);
  int16_t result = 0;
  uint16_t written = 0;
  for (; written < drop->held_count && result == 0; ++written) {
    DropRecord record;
    int32_t offset = drop->held_offset[written];
    result = DropFile_FindRecord(drop, &record, &offset, kDropNoNumber);
    if (result == 0) {
      record.marks = static_cast<uint8_t>(record.marks | drop->held_marks[written]);
      result = DropFile_RewriteRecord(drop, record, offset);
    }
  }
  if (result != 0) {
    // The marks not written are taken back, with their counts: the header
    // is rebuilt from the records.
    drop->held_count = 0;
    drop->holding = false;
    (void)RebuildCounts(drop);
    return kDropMarkWrite;
  }
  drop->held_count = 0;
  drop->holding = false;
  return 0;
}

void DropFile_ForgetHeldMarks(DropFile* drop) noexcept {
  if (!drop->holding) return;
  drop->header = drop->held_from;
  drop->held_count = 0;
  drop->holding = false;
  ResetScan(drop);
}

int16_t DropFile_ForEachPending(DropFile* drop, MmffMessage* message, DropPendingVisit visit, void* context) noexcept {
  assert(drop != nullptr && message != nullptr && visit != nullptr);
  PositionKeeper keep(drop->stream);
  int16_t stopped = 0;
  const int16_t r =
      Walk(drop, drop->header.head, 0, WalkTo::kTail, [&](const DropRecord& record, int32_t offset, uint32_t) {
        if ((record.marks & kDropDelivered) != 0) return false;
        stopped = DropFile_ReadMessage(drop, message, offset);
        if (stopped == 0) stopped = visit(context, record, offset, message);
        (void)Mmff_RemovePartFiles(message);
        return stopped != 0;
      });
  return stopped != 0 ? stopped : r;
}

int16_t DropFile_Mark(DropFile* drop, uint32_t number, uint8_t kind) noexcept {
  assert(drop != nullptr);
  PositionKeeper keep(drop->stream);
  DropRecord record;
  int32_t offset = kDropNone;
  if (number == drop->found_number && drop->found_offset != kDropNone) {
    offset = drop->found_offset;
    const int16_t r = DropFile_FindRecord(drop, &record, &offset, kDropNoNumber);
    if (r != 0) return r;
    if (record.number != number) offset = kDropNone;
  }
  if (offset == kDropNone) {
    if (number == kDropNoNumber) return kDropNoSuchNumber;
    const int16_t r = DropFile_FindRecord(drop, &record, &offset, number);
    if (r != 0) return r;
  }
  record.marks = static_cast<uint8_t>(record.marks | HeldMarks(drop, offset));
  if (kind == kDropMarkEncapsulated) {
    record.marks |= kDropEncapsulated;
    return drop->holding ? Hold(drop, offset, kDropEncapsulated) : DropFile_RewriteRecord(drop, record, offset);
  }
  if ((record.marks & kDropDelivered) != 0) return 0;  // counted once only
  record.marks |= kDropDelivered;
  const int16_t r = drop->holding ? Hold(drop, offset, kDropDelivered) : DropFile_RewriteRecord(drop, record, offset);
  if (r != 0) return r;
  // The counts move together, so that the header stays consistent even when
  // a damaged file's counts disagree with its records: a header that does
  // not add up would make the next open refuse the file with every pending
  // message in it. With no pending count left nothing moves; a class count
  // already at 0 gives way to the first class that still counts one.
  DropHeader& h = drop->header;
  if (h.pending == 0) return 0;
  uint16_t* in_class = &h.classes[DropFile_ClassIndex(record.priority)];
  for (int i = 0; *in_class == 0 && i < kDropClassCount; ++i) in_class = &h.classes[i];
  if (*in_class > 0) --*in_class;
  --h.pending;
  ++h.delivered;
  return 0;
}

bool DropFile_IsClassless(uint8_t priority) noexcept {
  return priority != ' ' && priority != 0 && static_cast<int8_t>(priority) < static_cast<int8_t>('1');
}

uint8_t DropFile_TakenClass(uint8_t priority) noexcept {
  if (priority == ' ' || priority == 0) return '1';
  // Counted under '3' (DropFile_ClassIndex) but below every -P value: taken
  // as counted, else it would wait for ever and its count keep the refill
  // from running.
  if (DropFile_IsClassless(priority)) return kClassChars[kOtherClass];
  return priority;
}

int16_t DropFile_CountPending(const DropFile* drop, uint8_t lowest_class) noexcept {
  if (drop == nullptr) return -1;
  if (lowest_class == ' ') lowest_class = 0;
  uint32_t sum = 0;
  for (int i = 0; i < kDropClassCount; ++i) {
    if (kClassChars[i] >= lowest_class) sum += drop->header.classes[i];
  }
  return static_cast<int16_t>(std::min<uint32_t>(sum, 32767));
}

namespace {

// Owners of what a compaction or a recovery holds while it runs, each given
// back on scope exit, whichever step fails.

// A message to move entries through.
class MessageOwner {
 public:
  MessageOwner() = default;
  ~MessageOwner() {
    if (message_ != nullptr) (void)Mmff_FreeMessage(message_);
  }
  MessageOwner(const MessageOwner&) = delete;
  MessageOwner& operator=(const MessageOwner&) = delete;
  int16_t Create(const char* directory) noexcept { return Mmff_NewMessage(&message_, directory); }
  MmffMessage* get() const noexcept { return message_; }

 private:
  MmffMessage* message_ = nullptr;
};

// A scratch file under a unique name; removed on scope exit unless it was
// renamed into place (Keep).
class ScratchName {
 public:
  ScratchName() = default;
  ~ScratchName() {
    if (!kept_ && path_[0] != '\0') (void)File_Delete(path_);
  }
  ScratchName(const ScratchName&) = delete;
  ScratchName& operator=(const ScratchName&) = delete;
  // Creates the file, empty and exclusively, under a fresh name.
  int16_t Make(const char* directory) noexcept {
    DosFile* created = nullptr;
    int16_t r = File_CreateUnique(&created, path_, directory, nullptr, "wb", kFileScratch);
    if (r != 0) {
      path_[0] = '\0';
      return r;
    }
    return File_Close(created) == 0 ? 0 : kDropHeaderWrite;
  }
  const char* path() const noexcept { return path_; }
  void Keep() noexcept { kept_ = true; }

 private:
  char path_[kFilePathSize] = "";
  bool kept_ = false;
};

// A drop file opened for one step: its stream closed and the DropFile
// freed on scope exit, without a header written.
class DropFileOwner {
 public:
  DropFileOwner() = default;
  ~DropFileOwner() {
    if (drop_ == nullptr) return;
    if (drop_->stream != nullptr) (void)File_Close(drop_->stream);
    delete drop_;
  }
  DropFileOwner(const DropFileOwner&) = delete;
  DropFileOwner& operator=(const DropFileOwner&) = delete;
  int16_t Open(const char* path, const char* gateway) noexcept {
    int16_t r = 0;
    drop_ = DropFile_Open(path, gateway, &r);
    return r;
  }
  DropFile* get() const noexcept { return drop_; }

 private:
  DropFile* drop_ = nullptr;
};

// What a compaction finds of a pending entry's parts before it writes
// anything of the entry.
struct EntryParts {
  MmffPart text;
  int64_t text_at = 0;  // first byte of the text's content
  uint16_t named = 0;   // parts that carry bytes (a read names a part file for each)
  uint16_t kept = 0;    // attachments that carry bytes
  int64_t size = 0;     // bytes of the parts as the copy stores them
};

// Reading a message names a part file for every part that carries bytes,
// with the run's one name generator, before the add stores it, and its part
// files keep their names taken until the message is done with. A compaction
// that copies the entry instead draws the same names at the same points and
// keeps them taken until the entry is copied: held, or, once no more names
// can be held, made as empty scratch files, as the read would make its part
// files. So every name drawn during and after it stays what it was.
class EntryNames {
 public:
  EntryNames() = default;
  EntryNames(const EntryNames&) = delete;
  EntryNames& operator=(const EntryNames&) = delete;
  ~EntryNames() {
    for (uint16_t i = 0; i < held_count_; ++i) File_ReleaseName(held_[i]);
    for (const std::string& path : made_) (void)File_Delete(path.c_str());
  }

  // A fresh name into path (kFilePathSize bytes), taken from now on.
  //   0; 811 no name; 810 its file could not be made.
  int16_t Draw(char* path, const char* directory) noexcept {
    bool held = false;
    if (File_HoldUniqueName(path, directory, nullptr, &held) != 0) return kDropPartName;
    if (held && held_count_ < kFileHeldNames) {
      std::memcpy(held_[held_count_++], path, std::strlen(path) + 1);
      return 0;
    }
    if (held) File_ReleaseName(path);
    DosFile* made = nullptr;
    if (File_CreateScratch(&made, path, "wb") != 0) return kDropPartCreate;
    (void)File_Close(made);
    try {
      made_.emplace_back(path);
    } catch (...) {
      (void)File_Delete(path);
      return kDropPartCreate;
    }
    return 0;
  }

  // As many names as the read would have drawn, their results passed over.
  void DrawMore(const char* directory, uint16_t count) noexcept {
    char name[kFilePathSize];
    for (uint16_t i = 0; i < count; ++i) (void)Draw(name, directory);
  }

 private:
  char held_[kFileHeldNames][kFilePathSize] = {};
  uint16_t held_count_ = 0;
  std::vector<std::string> made_;
};

// Checks the parts of the entry of record (beginning at part_at, none past
// limit) in the order and with the results of reading the message, and
// measures what the copy keeps. On a failure the names the read would have
// drawn until then are drawn.
int16_t ScanParts(DropFile* drop, const char* directory, const DropRecord& record, int64_t part_at, int64_t limit,
                  EntryParts* parts, EntryNames* names) noexcept {
  auto fail = [&](int16_t r) {
    names->DrawMore(directory, parts->named);
    return r;
  };
  uint8_t bytes[kMmffPartSize];
  if (File_Seek(drop->stream, static_cast<int32_t>(part_at), 0) != 0) return kDropRecordRead;
  if (ReadExact(drop->stream, bytes, kMmffPartSize) != 0) return kDropRecordRead;
  Mmff_DecodePart(bytes, &parts->text);
  parts->text.path[0] = '\0';
  parts->text_at = part_at + kPartBytes;
  part_at += kPartBytes + parts->text.size;
  if (parts->text.size < 0 || part_at > limit) return kDropPartRead;
  if (parts->text.size != 0) ++parts->named;
  parts->size = kPartBytes + parts->text.size;
  for (uint16_t i = 0; i < record.attachment_count; ++i) {
    if (part_at + kPartBytes > limit) return fail(kDropRecordRead);
    if (File_Seek(drop->stream, static_cast<int32_t>(part_at), 0) != 0) return fail(kDropRecordRead);
    if (ReadExact(drop->stream, bytes, kMmffPartSize) != 0) return fail(kDropRecordRead);
    MmffPart part;
    Mmff_DecodePart(bytes, &part);
    part_at += kPartBytes + part.size;
    if (part.size < 0 || part_at > limit) return fail(kDropPartRead);
    if (part.size == 0) continue;  // stored, but carries nothing: the copy leaves it out
    ++parts->named;
    ++parts->kept;
    parts->size += kPartBytes + part.size;
  }
  return 0;
}

// A part's record, under a freshly drawn name when it carries bytes, then
// its size bytes from at in drop, appended to copy.
int16_t CopyPart(DropFile* drop, const char* directory, MmffPart* part, int64_t at, DropFile* copy,
                 EntryNames* names) noexcept {
  part->path[0] = '\0';
  if (part->size != 0) {
    const int16_t drawn = names->Draw(part->path, directory);
    if (drawn != 0) return drawn;
  }
  uint8_t record[kMmffPartSize];
  Mmff_EncodePart(*part, record);
  if (File_Write(copy->stream, record, kMmffPartSize) != 0) return File_Result(kFileWriteFailed);
  if (File_CopyRange(copy->stream, drop->stream, at, part->size) == 0) return 0;
  // A failed write leaves the copy's error indicator set; anything else is
  // the old file's read.
  return Dos_Error(copy->stream) != 0 ? kDropCompactWrite : kDropPartRead;
}

// The records of the entry at offset in drop, sender first, each decoded and
// encoded again as a list holds it, appended to copy.
int16_t CopyAddresses(DropFile* drop, int32_t offset, int64_t count, DropFile* copy) noexcept {
  if (File_Seek(drop->stream, offset + kDropRecordSize, 0) != 0) return kDropRecordSeek;
  uint8_t bytes[kMmffAddressSize];
  for (int64_t i = 0; i < count; ++i) {
    if (ReadExact(drop->stream, bytes, kMmffAddressSize) != 0) return kDropRecordRead;
    MmffAddress address;
    Mmff_DecodeAddress(bytes, &address);
    Mmff_EncodeAddress(address, bytes);
    if (File_Write(copy->stream, bytes, kMmffAddressSize) != 0) return File_Result(kFileWriteFailed);
  }
  return 0;
}

// The pending entry of stored, at offset in drop, appended to copy as the
// add of the message read from it would store it: the same records decoded
// and encoded again, the parts that carry bytes under freshly drawn names,
// the copy's next number, the encapsulated mark kept. Its next link is the
// end of the entry, where the next entry goes; the caller ends the chain at
// the last one. *at: where the entry begins.
int16_t CopyEntry(DropFile* drop, DropFile* copy, const char* directory, const DropRecord& stored, int32_t offset,
                  int32_t* at) noexcept {
  if (!RecordInFile(drop, offset)) return kDropRecordRead;
  const int64_t limit = EntryLimit(drop, stored, offset);
  const int64_t addresses =
      1 + static_cast<int64_t>(stored.recip_count) + stored.p2to_count + stored.p2cc_count + stored.p1group_count;
  const int64_t part_at = static_cast<int64_t>(offset) + kDropRecordSize + addresses * kAddressBytes;
  if (part_at + kPartBytes > limit) return kDropRecordRead;
  EntryParts parts;
  EntryNames names;
  int16_t r = ScanParts(drop, directory, stored, part_at, limit, &parts, &names);
  if (r != 0) return r;

  // From here on every name the read would have drawn is drawn, whatever fails.
  uint16_t drawn = 0;
  auto fail = [&](int16_t failure) {
    names.DrawMore(directory, static_cast<uint16_t>(parts.named - drawn));
    return failure;
  };
  DropHeader& h = copy->header;
  const int64_t size = kDropRecordSize + addresses * kAddressBytes + parts.size;
  if (h.total >= kDropMaxMessages || static_cast<int64_t>(copy->end) + size > INT32_MAX) return fail(kDropFileFull);
  *at = copy->end;
  DropRecord record = stored;
  record.number = h.next_number;
  record.attachment_count = parts.kept;
  record.marks = stored.marks & kDropEncapsulated;
  record.previous = h.tail;
  record.next = static_cast<int32_t>(*at + size);
  uint8_t bytes[kDropRecordSize];
  DropFile_EncodeRecord(record, bytes);
  if (File_Write(copy->stream, bytes, kDropRecordSize) != 0) return fail(kDropRecordWrite);
  r = CopyAddresses(drop, offset, addresses, copy);
  if (r != 0) return fail(r);

  r = CopyPart(drop, directory, &parts.text, parts.text_at, copy, &names);
  if (r != 0) return fail(r);
  if (parts.text.size != 0) ++drawn;
  int64_t attachment_at = parts.text_at + parts.text.size;
  for (uint16_t i = 0; i < stored.attachment_count; ++i) {
    uint8_t part_bytes[kMmffPartSize];
    if (File_Seek(drop->stream, static_cast<int32_t>(attachment_at), 0) != 0) return fail(kDropRecordRead);
    if (ReadExact(drop->stream, part_bytes, kMmffPartSize) != 0) return fail(kDropRecordRead);
    MmffPart part;
    Mmff_DecodePart(part_bytes, &part);
    attachment_at += kPartBytes + part.size;
    if (part.size == 0) continue;
    r = CopyPart(drop, directory, &part, attachment_at - part.size, copy, &names);
    if (r != 0) return fail(r);
    ++drawn;
  }

  copy->end = static_cast<int32_t>(*at + size);
  if (h.total == 0) h.head = *at;
  h.tail = *at;
  ++h.classes[DropFile_ClassIndex(record.priority)];
  ++h.total;
  ++h.pending;
  ++h.next_number;
  return 0;
}

// The pending messages of drop, in chain order and with their encapsulated
// marks, into copy, written back to back in one pass: the copy holds what
// reading each message and adding it to the copy would store, byte for
// byte. Nothing in drop changes.
int16_t CopyPending(DropFile* drop, DropFile* copy, const char* directory) noexcept {
  PositionKeeper keep(drop->stream);
  if (File_Seek(copy->stream, 0, 2) != 0) return kDropSeekEnd;
  if (File_Tell(copy->stream, &copy->end) != 0) return kDropSeekEnd;
  int16_t step = 0;
  int32_t last = kDropNone;
  const int16_t r =
      Walk(drop, drop->header.head, 0, WalkTo::kTail, [&](const DropRecord& record, int32_t offset, uint32_t) {
        if ((record.marks & kDropDelivered) != 0) return false;
        step = CopyEntry(drop, copy, directory, record, offset, &last);
        return step != 0;
      });
  if (r != 0) return r;
  if (step != 0) return step;
  if (last == kDropNone) return 0;
  // The chain ends at the last entry copied.
  DropRecord tail;
  int32_t at = last;
  step = DropFile_FindRecord(copy, &tail, &at, kDropNoNumber);
  if (step != 0) return step;
  tail.next = kDropNone;
  return DropFile_RewriteRecord(copy, tail, last);
}

// Makes the copy whole and durable: its header without the open mark,
// synced, the stream closed with the close checked.
int16_t SealCopy(DropFile* copy) noexcept {
  copy->header.open_mark = 0;
  int16_t r = DropFile_WriteHeader(copy);
  if (r == 0 && Dos_Sync(copy->stream) != 0) r = kDropSyncFailed;
  const int16_t closed = File_Close(copy->stream);
  copy->stream = nullptr;
  return r != 0 ? r : (closed != 0 ? kDropHeaderWrite : 0);
}

// One rename puts the sealed copy, named name, in the place of drop, which
// is then opened again. Either way the path names a whole drop file: the
// old one, still described by the header in memory, or the copy, whose
// header is on disk.
int16_t PutInPlace(DropFile* drop, const DropFile& copy, ScratchName* name) noexcept {
  (void)Dos_Flush(drop->stream);
  (void)File_Close(drop->stream);
  drop->stream = nullptr;
  const bool renamed = File_Replace(name->path(), drop->path) == 0;
  if (renamed) name->Keep();
  if (File_Open(&drop->stream, drop->path, "r+b") != 0) drop->stream = nullptr;
  if (!renamed) return kDropReplaceFailed;
  drop->header = copy.header;
  if (drop->stream == nullptr) return kDropReplaceFailed;
  drop->header.open_mark = kDropOpenMark;
  drop->header_position = copy.header_position;
  drop->end = copy.end;
  ResetScan(drop);
  // The old file, with the marks of what was delivered, is gone for good
  // once the rename is on disk.
  if (File_SyncDirectoryOf(drop->path) != 0) return kDropSyncFailed;
  return 0;
}

}  // namespace

int16_t DropFile_Compact(DropFile* drop) noexcept {
  assert(drop != nullptr);
  char directory[kFilePathSize] = "";
  // The message is no longer read into, but its lists still draw their
  // overflow files' names here, as they always did.
  MessageOwner message;
  ScratchName copy_name;
  DropFileOwner copy;  // closed before its file is removed
  int16_t r = File_GetDirectory(directory, drop->path);
  if (r == 0) r = message.Create(directory);
  if (r == 0) r = copy_name.Make(directory);
  if (r == 0) r = copy.Open(copy_name.path(), drop->header.gateway);
  if (r == 0) r = CopyPending(drop, copy.get(), message.get()->directory);
  if (r == 0) r = SealCopy(copy.get());
  if (r == 0) r = PutInPlace(drop, *copy.get(), &copy_name);
  return r;
}

int16_t DropFile_Close(DropFile* drop, uint8_t threshold) noexcept {
  if (drop == nullptr) return kDropNoDropFile;
  DropFile_ForgetHeldMarks(drop);
  int16_t result = 0;
  const DropHeader& h = drop->header;
  if (drop->stream != nullptr && h.total > 0 &&
      static_cast<uint32_t>(h.delivered) * 100 > static_cast<uint32_t>(threshold) * h.total) {
    result = DropFile_Compact(drop);
  }
  if (drop->stream != nullptr) {
    drop->header.open_mark = 0;
    const int16_t written = DropFile_WriteHeader(drop);
    if (result == 0) result = written;
    if (File_Close(drop->stream) != 0 && result == 0) result = kDropHeaderWrite;
  }
  delete drop;
  return result;
}

// ---------------------------------------------------------------------------
// Damaged files

namespace {

constexpr int16_t kIoFailed = -1;  // inside the survey: a read that the system refused

enum class ReadOutcome { kWhole, kShort, kError };

ReadOutcome ReadAt(DosFile* stream, int64_t offset, void* buffer, uint16_t size) noexcept {
  if (offset < 0 || offset > INT32_MAX) return ReadOutcome::kShort;
  if (File_Seek(stream, static_cast<int32_t>(offset), 0) != 0) return ReadOutcome::kError;
  Dos_ClearErr(stream);
  uint16_t got = 0;
  const int16_t r = File_Read(stream, buffer, size, &got);
  if (r != 0 && r != kFileEof) return ReadOutcome::kError;
  return got == size ? ReadOutcome::kWhole : ReadOutcome::kShort;
}

// What a record found by searching the bytes must look like: marks that the
// operations set, a subject that ends within its field, and the zero and
// reserved fields zero, as every record is written.
bool LooksLikeRecord(const uint8_t* raw) noexcept {
  if (!MarksKnown(raw[kRecMarks]) || raw[kRecSubject + kSubjectSize - 1] != 0) return false;
  for (uint16_t i = kRecHeaderLength + 2; i < kRecAttachCount; ++i) {
    if (raw[i] != 0) return false;
  }
  if (raw[kRecMarks + 1] != 0) return false;
  for (uint16_t i = kRecNext + 4; i < kDropRecordSize; ++i) {
    if (raw[i] != 0) return false;
  }
  return true;
}

// The end of the entry whose record, at offset, is record, as its counts
// and part sizes say: 0 and *end; 809 it runs past the end of the file or a
// size is negative; kIoFailed.
int16_t MeasureEntry(DropFile* drop, int32_t offset, const DropRecord& record, int64_t* end) noexcept {
  const int64_t addresses =
      1 + static_cast<int64_t>(record.recip_count) + record.p2to_count + record.p2cc_count + record.p1group_count;
  int64_t at = static_cast<int64_t>(offset) + kDropRecordSize + addresses * kAddressBytes;
  uint8_t bytes[kMmffPartSize];
  for (uint32_t i = 0; i <= record.attachment_count; ++i) {  // the text part, then each attachment
    if (at + kPartBytes > drop->end) return kDropPartRead;
    const ReadOutcome o = ReadAt(drop->stream, at, bytes, kMmffPartSize);
    if (o == ReadOutcome::kError) return kIoFailed;
    if (o == ReadOutcome::kShort) return kDropPartRead;
    MmffPart part;
    Mmff_DecodePart(bytes, &part);
    if (part.size < 0) return kDropPartRead;
    at += kPartBytes + part.size;
  }
  if (at > drop->end) return kDropPartRead;
  *end = at;
  return 0;
}

// Reports faults and counts what the survey finds.
struct Reporter {
  DropFaultReport report;
  void* context;
  DropSurvey* survey;

  void Fault(int16_t number, int32_t offset, const char* what, bool entry = false) const noexcept {
    if (survey->fault == 0) survey->fault = number;
    if (survey->faults < UINT16_MAX) ++survey->faults;
    if (report != nullptr) report(context, DropFault{number, offset, what, entry});
  }
  int16_t Io() const noexcept {
    survey->io_error = File_Result(kFileReadError);
    return survey->io_error;
  }
};

// The last record from `from` on whose entry is whole and that links back
// to previous (kDropNone when there is none). Records are looked for at
// every byte, in windows of the file.
int32_t FindLinkBack(DropFile* drop, int64_t from, int32_t previous, int16_t* io) noexcept {
  constexpr uint16_t kWindow = 8192;
  uint8_t window[kWindow];
  int32_t found = kDropNone;
  int64_t base = std::max<int64_t>(from, FirstRecordOffset(drop));
  while (base + kDropRecordSize <= drop->end) {
    const uint16_t size = static_cast<uint16_t>(std::min<int64_t>(kWindow, drop->end - base));
    const ReadOutcome o = ReadAt(drop->stream, base, window, size);
    if (o == ReadOutcome::kError) *io = kIoFailed;
    if (o != ReadOutcome::kWhole) return found;
    const uint16_t last = static_cast<uint16_t>(size - kDropRecordSize);  // the last start inside the window
    for (uint32_t p = 0; p <= last; ++p) {
      if (Le_Get32(window + p + kRecPrevious) != static_cast<uint32_t>(previous) || !LooksLikeRecord(window + p))
        continue;
      DropRecord record;
      DropFile_DecodeRecord(window + p, &record);
      int64_t end = 0;
      const int16_t m = MeasureEntry(drop, static_cast<int32_t>(base + p), record, &end);
      if (m == kIoFailed) {
        *io = kIoFailed;
        return found;
      }
      if (m == 0) found = static_cast<int32_t>(base + p);
    }
    base += last + 1;
  }
  return found;
}

// FollowLink: the record lies where the previous entry ends but does not
// link back to it.
constexpr int16_t kLinkOneWay = 2;

// The record at `at`, if it may follow the record at previous (kDropNone:
// at is to be the head): it lies in the file beyond the previous entry and
// links back to it, or lies just where the previous entry ends (expected).
// 0; kLinkOneWay; 834; kIoFailed.
int16_t FollowLink(DropFile* drop, int32_t at, int32_t previous, int64_t expected, DropRecord* record) noexcept {
  if (at == kDropNone || !RecordInFile(drop, at)) return kDropRecordRead;
  if (previous != kDropNone && static_cast<int64_t>(at) < static_cast<int64_t>(previous) + kMinEntrySize) {
    return kDropRecordRead;
  }
  uint8_t raw[kDropRecordSize];
  const ReadOutcome o = ReadAt(drop->stream, at, raw, sizeof raw);
  if (o == ReadOutcome::kError) return kIoFailed;
  if (o == ReadOutcome::kShort) return kDropRecordRead;
  DropFile_DecodeRecord(raw, record);
  if (record->previous == previous) return 0;
  return at == expected ? kLinkOneWay : kDropRecordRead;
}

// One entry that the survey met.
struct SurveyEntry {
  int32_t offset;
  DropRecord record;
  int64_t end;       // where the entry ends; -1 when it is not whole
  int16_t fault;     // 0: readable
  const char* what;  // the fault in words
};

// Where the survey stands in the chain: the last record taken, where the
// record after it should lie, and where a search for it starts.
struct ChainPosition {
  int32_t previous;
  int64_t expected;
  int64_t search_from;
};

// Counts an entry and hands a readable one to visit.
template <typename Visit>
int16_t TakeEntry(const SurveyEntry& e, const Reporter& rep, Visit& visit) noexcept {
  DropSurvey& s = *rep.survey;
  if (s.entries < UINT16_MAX) ++s.entries;
  // The bytes of a delivered entry are never read again: no operation meets
  // damage there, and the next compaction leaves the entry out. Judged as
  // the operations judge it, that is no damage of the file.
  const bool spent = MarksKnown(e.record.marks) && (e.record.marks & kDropDelivered) != 0;
  if (e.fault != 0 && spent) {
    if (s.delivered < UINT16_MAX) ++s.delivered;
    return 0;
  }
  if (e.fault != 0) {
    rep.Fault(e.fault, e.offset, e.what, true);
    if (s.unreadable < UINT16_MAX) ++s.unreadable;
    return 0;
  }
  const bool delivered = (e.record.marks & kDropDelivered) != 0;
  uint16_t& count = delivered ? s.delivered : s.pending;
  if (count < UINT16_MAX) ++count;
  if (!delivered && DropFile_IsClassless(e.record.priority) && s.classless < UINT16_MAX) ++s.classless;
  return visit(e);
}

// Reads the entry at `at` that follows pos, searching further on when the
// link does not hold: 0 with *e; 1 when no record follows; kIoFailed.
int16_t NextEntry(DropFile* drop, int32_t at, const ChainPosition& pos, const Reporter& rep, SurveyEntry* e) noexcept {
  // A header that names no first record and counts none is an empty file,
  // as every new one is. Bytes after it are an add that never got linked,
  // whose message the split has kept; they are not looked for.
  if (pos.previous == kDropNone && at == kDropNone && drop->header.total == 0) return 1;
  int16_t r = FollowLink(drop, at, pos.previous, pos.expected, &e->record);
  if (r == kIoFailed) return r;
  if (r == kLinkOneWay) {
    rep.Fault(kDropRecordRead, at, "the record does not link back to the one before it");
  } else if (r != 0) {
    rep.Fault(
        kDropRecordRead, pos.previous == kDropNone ? drop->header_position : pos.previous,
        pos.previous == kDropNone ? "the head of the chain is not a record" : "the chain breaks after this record");
    int16_t io = 0;
    at = FindLinkBack(drop, pos.search_from, pos.previous, &io);
    if (io != 0) return io;
    if (at == kDropNone) return 1;
    r = FollowLink(drop, at, pos.previous, at, &e->record);
    if (r == kIoFailed) return r;
    if (r != 0 && r != kLinkOneWay) return 1;
  }
  e->offset = at;
  e->end = -1;
  e->fault = 0;
  e->what = "";
  int64_t end = 0;
  const int16_t m = MeasureEntry(drop, at, e->record, &end);
  if (m == kIoFailed) return m;
  if (m != 0) {
    e->fault = m;
    e->what = "the entry runs past the end of the file";
  } else if (!MarksKnown(e->record.marks)) {
    e->fault = kDropRecordRead;
    e->what = "the marks byte is unknown: the message may have been delivered";
  }
  if (m == 0) e->end = end;
  return 0;
}

// Walks the chain as described in dropfile.h and hands every readable
// entry to visit(entry), which gives 0 to go on or a failure that ends the
// survey. An entry is handed on once the record after it is known, so that
// one overlapping that record counts as unreadable.
template <typename Visit>
int16_t SurveyChain(DropFile* drop, const Reporter& rep, Visit&& visit) noexcept {
  const DropHeader& h = drop->header;
  // A header closed cleanly and sound in itself must also agree with the
  // chain: the operations walk to its tail and count on its total.
  const bool counted = h.open_mark == 0 && HeaderConsistent(drop);
  ChainPosition pos{kDropNone, FirstRecordOffset(drop), FirstRecordOffset(drop)};
  int32_t at = h.head;
  SurveyEntry held{};
  bool holding = false;
  for (uint32_t index = 0; index < kDropMaxMessages; ++index) {
    SurveyEntry e;
    const int16_t r = NextEntry(drop, at, pos, rep, &e);
    if (r == kIoFailed) return rep.Io();
    if (r != 0) break;
    if (holding) {
      if (held.fault == 0 && held.end > e.offset) {
        held.fault = kDropRecordRead;
        held.what = "the entry runs into the next record";
      }
      const int16_t v = TakeEntry(held, rep, visit);
      if (v != 0) return v;
    }
    held = e;
    holding = true;
    if (e.offset == h.tail && index + 1 == h.total) break;
    // A chain that ends before the tail the header names is broken too.
    if (e.record.next == kDropNone && (h.tail <= e.offset || !RecordInFile(drop, h.tail))) break;
    pos.previous = e.offset;
    pos.expected = e.end >= 0 ? e.end : -1;
    pos.search_from = e.end >= 0 ? e.end : static_cast<int64_t>(e.offset) + kMinEntrySize;
    at = e.record.next;
  }
  const int16_t v = holding ? TakeEntry(held, rep, visit) : 0;
  const int32_t last = holding ? held.offset : kDropNone;
  if (counted && v == 0 && (last != h.tail || rep.survey->entries != h.total)) {
    rep.Fault(kDropBadHeader, drop->header_position, "the chain does not end at the header's tail after its total");
  }
  return v;
}

// A name of one of the two gateways.
bool IsGatewayName(const char* name) noexcept { return Tok_SameName(name, "SMTP") || Tok_SameName(name, "VOXA"); }

// Reads the header at position into drop: 0, 1 cut short, kIoFailed.
int16_t ReadHeaderAt(DropFile* drop, int32_t position) noexcept {
  drop->header_position = position;
  uint8_t bytes[kDropHeaderSize];
  const ReadOutcome o = ReadAt(drop->stream, position, bytes, sizeof bytes);
  if (o == ReadOutcome::kError) return kIoFailed;
  if (o == ReadOutcome::kShort) return 1;
  DropFile_DecodeHeader(bytes, &drop->header);
  return 0;
}

// A header that can be taken as it stands.
bool HeaderSound(const DropFile* drop, const char* gateway) noexcept {
  const char* name = drop->header.gateway;
  const bool named = gateway != nullptr ? Tok_SameName(name, gateway) : IsGatewayName(name);
  return named && (drop->header.open_mark != 0 || HeaderConsistent(drop));
}

// Finds and reads the header, reporting what is wrong with it. Where the
// first 0x1A gives no sound header, the header after this system's banner
// is tried. 0; 803 another gateway's file; kIoFailed.
int16_t SurveyHeader(DropFile* drop, const char* gateway, const Reporter& rep) noexcept {
  uint8_t banner[kBannerSearch];
  const uint16_t size = static_cast<uint16_t>(std::min<int64_t>(kBannerSearch, drop->end));
  if (ReadAt(drop->stream, 0, banner, size) == ReadOutcome::kError) return kIoFailed;
  const uint8_t* eot = static_cast<const uint8_t*>(std::memchr(banner, kDropEndOfText, size));
  if (eot == nullptr) rep.Fault(kDropNoEndOfText, 0, "no 0x1A ends the banner");
  const int32_t found = eot != nullptr ? static_cast<int32_t>(eot - banner) + 1 : kDropBannerSize;
  for (int32_t position : {found, static_cast<int32_t>(kDropBannerSize)}) {
    const int16_t r = ReadHeaderAt(drop, position);
    if (r == kIoFailed) return r;
    if (r == 0 && HeaderSound(drop, gateway)) return 0;
  }
  int16_t r = ReadHeaderAt(drop, found);
  if (r == kIoFailed) return r;
  if (r != 0) {
    drop->header = DropHeader{};
    drop->header.head = drop->header.tail = kDropNone;
    rep.Fault(kDropBadHeader, found, "the header is cut short");
    return 0;
  }
  const char* name = drop->header.gateway;
  if (gateway != nullptr && !Tok_SameName(name, gateway) && IsGatewayName(name)) return kDropWrongGateway;
  if (gateway != nullptr ? !Tok_SameName(name, gateway) : !IsGatewayName(name)) {
    rep.Fault(kDropWrongGateway, found, "the header names no gateway");
  }
  if (drop->header.open_mark == 0 && !HeaderConsistent(drop)) {
    rep.Fault(kDropBadHeader, found, "the header's counts and offsets contradict one another");
  }
  return 0;
}

// A drop file opened for a survey: only stream, path, end and header.
int16_t OpenForSurvey(DropFile* drop, const char* path, const char* mode) noexcept {
  *drop = DropFile{};
  ResetScan(drop);
  if (std::strlen(path) >= sizeof drop->path) return kDropOpenFailed;
  std::strcpy(drop->path, path);
  if (File_Open(&drop->stream, path, mode) != 0) return kDropOpenFailed;
  if (MeasureEnd(drop) != 0) {
    (void)File_Close(drop->stream);
    return kDropOpenFailed;
  }
  return 0;
}

}  // namespace

int16_t DropFile_PeekEntry(const char* path, int32_t offset, DropRecord* record, MmffAddress* sender, bool* has_sender,
                           int32_t* end) noexcept {
  assert(path != nullptr && record != nullptr && sender != nullptr && has_sender != nullptr && end != nullptr);
  *has_sender = false;
  DropFile drop;
  if (OpenForSurvey(&drop, path, "rb") != 0) return kDropOpenFailed;
  int16_t result = 0;
  uint8_t raw[kMmffAddressSize];
  const ReadOutcome o = offset < 0 ? ReadOutcome::kShort : ReadAt(drop.stream, offset, raw, kDropRecordSize);
  if (o == ReadOutcome::kError) {
    result = File_Result(kFileReadError);
  } else if (o == ReadOutcome::kShort) {
    result = kDropRecordRead;
  } else {
    DropFile_DecodeRecord(raw, record);
    *end = record->next > offset && record->next < drop.end ? record->next : drop.end;
    const int64_t sender_at = static_cast<int64_t>(offset) + kDropRecordSize;
    if (sender_at + static_cast<int64_t>(kMmffAddressSize) <= *end &&
        ReadAt(drop.stream, sender_at, raw, kMmffAddressSize) == ReadOutcome::kWhole) {
      Mmff_DecodeAddress(raw, sender);
      *has_sender = true;
    }
  }
  (void)File_Close(drop.stream);
  return result;
}

bool DropFile_IsDamageResult(int16_t result) noexcept {
  return result == kDropWrongGateway || result == kDropBadHeader || result == kDropNoEndOfText ||
         result == kDropPartRead || result == kDropRecordRead;
}

int16_t DropFile_Verify(const char* path, const char* gateway, DropFaultReport report, void* context,
                        DropSurvey* survey) noexcept {
  assert(path != nullptr && survey != nullptr);
  *survey = DropSurvey{};
  DropFile drop;
  if (OpenForSurvey(&drop, path, "rb") != 0) return kDropOpenFailed;
  // A file of 0 bytes is one that a creation left before it wrote anything:
  // DropFile_Open makes it new, so it is an empty queue, not damage.
  if (Dos_FileSize(drop.stream) == 0) {
    (void)File_Close(drop.stream);
    return 0;
  }
  const Reporter rep{report, context, survey};
  int16_t r = SurveyHeader(&drop, gateway, rep);
  if (r == kIoFailed) r = rep.Io();
  if (r == 0) r = SurveyChain(&drop, rep, [](const SurveyEntry&) { return int16_t{0}; });
  (void)File_Close(drop.stream);
  return r;
}

namespace {

// Copies one readable pending entry of source into live, then marks it
// delivered in source (the marks byte alone is written, so nothing else of
// the damaged file changes).
int16_t CopyEntry(DropFile* source, DropFile* live, MmffMessage* message, const SurveyEntry& e) noexcept {
  int16_t r = ReadEntry(source, message, e.offset, e.end);
  uint32_t number = 0;
  if (r == 0) r = DropFile_AddMessage(live, message, &number);
  if (r == 0 && (e.record.marks & kDropEncapsulated) != 0) r = DropFile_Mark(live, number, kDropMarkEncapsulated);
  (void)Mmff_RemovePartFiles(message);
  if (r != 0) return r;
  const uint8_t marks = e.record.marks | kDropDelivered;
  if (File_Seek(source->stream, e.offset + kRecMarks, 0) != 0 || File_Write(source->stream, &marks, 1) != 0 ||
      Dos_Flush(source->stream) != 0) {
    return kDropMarkWrite;
  }
  return 0;
}

// Closes the live file of a salvage with its header synced.
int16_t CloseLive(DropFile* live, int16_t result) noexcept {
  live->header.open_mark = 0;
  int16_t r = DropFile_WriteHeader(live);
  if (r == 0 && Dos_Sync(live->stream) != 0) r = kDropSyncFailed;
  const int16_t closed = DropFile_Close(live, 100);  // never compacts: nothing in it is delivered
  if (r == 0) r = closed;
  return result != 0 ? result : r;
}

}  // namespace

int16_t DropFile_Salvage(const char* damaged_path, const char* live_path, const char* gateway, const char* work_dir,
                         DropFaultReport report, void* context, DropSurvey* survey) noexcept {
  assert(damaged_path != nullptr && live_path != nullptr && gateway != nullptr && work_dir != nullptr);
  assert(survey != nullptr);
  *survey = DropSurvey{};
  DropFile source;
  if (OpenForSurvey(&source, damaged_path, "r+b") != 0) return kDropOpenFailed;
  const Reporter rep{report, context, survey};
  MmffMessage* message = nullptr;
  DropFile* live = nullptr;
  int16_t r = SurveyHeader(&source, gateway, rep);
  if (r == kIoFailed) r = rep.Io();
  if (r == 0) r = Mmff_NewMessage(&message, work_dir);
  if (r == 0) live = DropFile_Open(live_path, gateway, &r);
  if (r == 0) {
    r = SurveyChain(&source, rep, [&](const SurveyEntry& e) -> int16_t {
      if ((e.record.marks & kDropDelivered) != 0) return 0;
      const int16_t copied = CopyEntry(&source, live, message, e);
      if (copied == 0) ++survey->recovered;
      return copied;
    });
    r = CloseLive(live, r);
  }
  if (message != nullptr) (void)Mmff_FreeMessage(message);
  if (Dos_Sync(source.stream) != 0 && r == 0) r = kDropMarkWrite;  // the marks must outlast a crash
  (void)File_Close(source.stream);
  return r;
}

namespace {

// Copies the file at from, byte for byte, to a new file at to, synced.
int16_t CopyBytes(const char* to, const char* from) noexcept {
  DosFile* source = nullptr;
  if (File_Open(&source, from, "rb") != 0) return kDropOpenFailed;
  DosFile* copy = nullptr;
  int16_t r = File_Open(&copy, to, "wb") == 0 ? 0 : kDropCopyWrite;
  if (r == 0 && File_CopyStream(copy, source, 0) != 0) r = kDropCopyWrite;
  if (r == 0 && Dos_Sync(copy) != 0) r = kDropSyncFailed;
  if (copy != nullptr && File_Close(copy) != 0 && r == 0) r = kDropCopyWrite;
  (void)File_Close(source);
  return r;
}

// The name under which a damaged drop file is kept: its name with the
// extension B00 to B99, the first that no file has; else a six-digit name
// with the extension BAD. Beside the drop file, in directory.
int16_t SetAsideName(char* out, const char* path, const char* directory) noexcept {
  const char* name = std::strrchr(path, '\\');
  name = name != nullptr ? name + 1 : path;
  if (const char* colon = std::strrchr(name, ':'); colon != nullptr) name = colon + 1;
  const char* dot = std::strrchr(name, '.');
  const size_t stem = static_cast<size_t>((dot != nullptr ? dot : name + std::strlen(name)) - path);
  for (int n = 0; n < 100 && stem + 4 < kFilePathSize; ++n) {
    std::memcpy(out, path, stem);
    std::snprintf(out + stem, kFilePathSize - stem, ".B%02d", n);
    // Any entry holds the name, a hidden or system file too: the damaged
    // copy is renamed over nothing.
    if (Dos_NameTaken(out) == 0) return 0;
  }
  return File_MakeUniqueName(out, directory, "BAD");
}

}  // namespace

int16_t DropFile_Recover(const char* path, const char* gateway, const char* work_dir, char* set_aside,
                         DropFaultReport report, void* context, DropSurvey* survey) noexcept {
  assert(path != nullptr && gateway != nullptr && work_dir != nullptr && set_aside != nullptr && survey != nullptr);
  *survey = DropSurvey{};
  set_aside[0] = '\0';
  char directory[kFilePathSize] = "";
  char aside[kFilePathSize] = "";
  ScratchName copy;
  ScratchName fresh;
  int16_t r = File_GetDirectory(directory, path);
  if (r == 0) r = copy.Make(directory);
  if (r == 0) r = CopyBytes(copy.path(), path);
  if (r == 0) r = fresh.Make(directory);
  if (r == 0) r = DropFile_Salvage(copy.path(), fresh.path(), gateway, work_dir, report, context, survey);
  if (r == 0) r = SetAsideName(aside, path, directory);
  if (r == 0) r = File_Replace(copy.path(), aside) == 0 ? 0 : kDropReplaceFailed;
  if (r != 0) return r;
  copy.Keep();
  if (File_Replace(fresh.path(), path) != 0) {
    (void)File_Delete(aside);  // the damaged file is still in its place
    return kDropReplaceFailed;
  }
  fresh.Keep();
  std::strcpy(set_aside, aside);
  return File_SyncDirectoryOf(path) == 0 ? 0 : kDropSyncFailed;
}
