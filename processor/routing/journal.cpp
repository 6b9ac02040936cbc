// processor/routing/journal.cpp: the split and delivery journals (see
// journal.h).
#include "processor/routing/journal.h"

#include <cstdio>
#include <cstring>

#include "common/le.h"
#include "processor/mmff/mmff_scan.h"
#include "processor/routing/route.h"

namespace {

// Journal_Settle uses this mask to turn away a route_bit that names neither gateway.
constexpr uint8_t kBoth = ROUTE_SMTP | ROUTE_VOXA;

// Index of a gateway in JournalEntry::tail and next. Journal_EncodeEntry, Journal_DecodeEntry and
// Journal_SplitBegin keep the same order, SMTP at 0 and VOXA at 1.
int Slot(uint8_t route_bit) { return route_bit == ROUTE_SMTP ? 0 : 1; }

void AreaPath(char* out, const char* area, const char* name) {
  // snprintf returns the length the whole text needs, so a result of kFilePathSize or more means
  // the path was cut. The empty string then tells callers there is no usable path, and no file of
  // a truncated name is touched.
  const int n = std::snprintf(out, kFilePathSize, "%s\\%s", area, name);
  if (n < 0 || n >= kFilePathSize) out[0] = '\0';
}

// A digest of a drop record that a compaction keeps: every field but the
// number, the marks and the links.
uint32_t Digest(const DropRecord& record) {
  // Work on a copy: the cleared fields are those that marking, relinking or renumbering may
  // change, so a record still matches after them. The digest is stored in the delivery and move
  // journals, so a change to the record encoding or to this arithmetic makes entries already on
  // disk stop matching.
  DropRecord r = record;
  r.number = 0;
  r.marks = 0;
  r.previous = 0;
  r.next = 0;
  uint8_t bytes[kDropRecordSize];
  DropFile_EncodeRecord(r, bytes);
  uint32_t h = 2166136261u;
  for (uint8_t b : bytes) h = (h ^ b) * 16777619u;
  return h;
}

// Whether the drop file's copy for the entry is in it: the tail and the
// next number have both moved on since the entry was written.
bool CopyIsIn(const JournalEntry& e, int slot, const DropFile* drop) {
  // Example: an entry says tail 500 and next number 7. After the add the header stands at, say,
  // tail 620 and next number 8, and the copy counts as in; if only one of the two has moved, it
  // does not.
  return drop->header.tail != e.tail[slot] && drop->header.tail > e.tail[slot] &&
         drop->header.next_number > e.next[slot];
}

// Walks the split journal and rewrites in place each entry that concerns this gateway and is still
// open. Entries are independent, so a run stopped halfway leaves the rest unsettled for the next
// call, and those already written are skipped then.
int16_t SettleSplit(const char* area, uint8_t bit, DropFile* drop) {
  char path[kFilePathSize];
  Journal_SplitPath(path, area);
  if (path[0] == '\0' || File_Exists(path, 0) != 1) return 0;
  DosBlockFile* f = nullptr;
  if (Dos_BlockOpen(&f, path) != kDosOk) return File_Result(kFileWriteFailed);
  int16_t result = 0;
  bool synced = false;
  uint8_t bytes[kJournalEntrySize];
  for (int64_t at = 0;; at += kJournalEntrySize) {
    size_t got = 0;
    if (Dos_BlockRead(f, at, bytes, sizeof bytes, &got) != kDosOk) {
      result = File_Result(kFileReadError);
      break;
    }
    if (got < sizeof bytes) break;  // the end, or an entry a kill cut short
    JournalEntry e;
    Journal_DecodeEntry(bytes, &e);
    // An entry's outcome is decided once. Later adds move the tail and next number on as well, so
    // testing a settled entry again could take another message's copy for this one.
    if ((e.routes & bit) == 0 || (e.settled & bit) != 0) continue;
    // Settled is set whether or not the copy is there. Settled without stored means the gateway
    // lacks the message, and Journal_SplitLoad then leaves it out of done.
    e.settled = static_cast<uint8_t>(e.settled | bit);
    if (CopyIsIn(e, Slot(bit), drop)) {
      // Said "stored" only once the copy is on disk.
      if (!synced && File_Sync(drop->stream) != 0) {
        result = File_Result(kFileWriteFailed);
        break;
      }
      // One sync covers the remaining entries too, since this loop itself adds nothing to the drop
      // file.
      synced = true;
      e.stored = static_cast<uint8_t>(e.stored | bit);
    }
    Journal_EncodeEntry(e, bytes);
    if (Dos_BlockWrite(f, at, bytes, sizeof bytes, false) != kDosOk) {
      result = File_Result(kFileWriteFailed);
      break;
    }
  }
  // The close is always made, but its failure does not replace an earlier error.
  if (Dos_BlockClose(f) != kDosOk && result == 0) result = File_Result(kFileWriteFailed);
  return result;
}

// The path made absolute against the current directory, for a run of the
// other gateway, which works in another directory, to find the same file.
bool AbsolutePath(char* out, const char* path) {
  // With the current directory C:\WORK, "OUT.TXT" and "c:OUT.TXT" become C:\WORK\OUT.TXT,
  // "\OUT.TXT" becomes C:\OUT.TXT, and "D:OUT.TXT" becomes D:\OUT.TXT. False means the directory
  // could not be read or the result does not fit.
  const bool drive = path[0] != '\0' && path[1] == ':';
  const char* rest = drive ? path + 2 : path;
  int n = 0;
  if (drive && rest[0] == '\\') {
    n = std::snprintf(out, kFilePathSize, "%s", path);
  } else {
    char cwd[kFilePathSize];
    if (Dos_GetCwd(cwd, sizeof cwd) != kDosOk) return false;
    // Clearing bit 0x20 turns a lower-case drive letter into upper case before it is compared with
    // the current drive.
    if (drive && (path[0] & ~0x20) != cwd[0]) {
      // Another drive's current directory is its root.
      n = std::snprintf(out, kFilePathSize, "%c:\\%s", path[0], rest);
    } else if (rest[0] == '\\') {
      n = std::snprintf(out, kFilePathSize, "%c:%s", cwd[0], rest);
    } else {
      const size_t length = std::strlen(cwd);
      n = std::snprintf(out, kFilePathSize, "%s%s%s", cwd, length > 0 && cwd[length - 1] == '\\' ? "" : "\\", rest);
    }
  }
  return n > 0 && n < kFilePathSize;
}

// Whether the output file at path holds a whole message from offset at on.
bool WholeMessageAt(const char* path, uint8_t line_end, int32_t at) {
  int32_t size = 0;
  // A file no longer than the recorded size received nothing after the entry was written, so there
  // is nothing to scan.
  if (File_Size(&size, path) != 0 || size <= at) return false;
  DosFile* stream = nullptr;
  if (File_Open(&stream, path, "rb") != 0) return false;
  MmffScan scan{};
  const bool whole = Mmff_ScanMessage(stream, at, line_end, &scan, nullptr, nullptr) == kMmffScanWhole;
  (void)File_Close(stream);
  return whole;
}

// Finishes the marks of a delivery that stopped between copying and marking. An error returns
// before the header is cleared, so the batch stays for the next attempt; entries whose copy is not
// whole get no mark, and their messages stay as they were in the drop file.
int16_t SettleDelivery(const char* area, uint8_t bit, DropFile* drop) {
  char path[kFilePathSize];
  Journal_DeliveryPath(path, area, bit);
  if (path[0] == '\0' || File_Exists(path, 0) != 1) return 0;
  uint8_t header[kJournalDeliveryHeaderSize];
  size_t got = 0;
  if (Dos_ReadAt(path, 0, header, sizeof header, &got) != kDosOk) return File_Result(kFileReadError);
  if (got < sizeof header || header[0] == 0) return 0;  // cleared
  char output[kFilePathSize];
  std::memcpy(output, header, kFilePathSize);
  // The path field comes from disk, so the terminator is forced rather than relied on.
  output[kFilePathSize - 1] = '\0';
  const uint8_t line_end = header[kFilePathSize];
  const uint32_t batch = Le_Get32(header + kFilePathSize + 4);
  bool synced = false;
  uint8_t bytes[kJournalDeliveryEntrySize];
  for (int64_t at = kJournalDeliveryHeaderSize;; at += kJournalDeliveryEntrySize) {
    if (Dos_ReadAt(path, at, bytes, sizeof bytes, &got) != kDosOk) return File_Result(kFileReadError);
    // A shorter batch leaves older entries behind it. If batch 5 wrote three entries and batch 6
    // wrote one, the second slot still says 5 and ends the list here.
    if (got < sizeof bytes || Le_Get32(bytes) != batch) break;  // the end of the batch's entries
    const uint32_t number = Le_Get32(bytes + 4);
    const int32_t size = static_cast<int32_t>(Le_Get32(bytes + 12));
    if (!WholeMessageAt(output, line_end, size)) break;  // nor is any later copy there
    DropRecord record;
    int32_t offset = kDropNone;
    // The number alone does not identify a message, because a compaction renumbers. Without the
    // digest test, a different message that now has this number could be marked although it was
    // not delivered.
    if (DropFile_FindRecord(drop, &record, &offset, number) != 0 || Digest(record) != Le_Get32(bytes + 16)) {
      continue;
    }
    // The mark is made only once the copy it stands for is on disk.
    if (!synced && File_SyncPath(output) != 0) return File_Result(kFileWriteFailed);
    synced = true;
    const int16_t marked = DropFile_Mark(drop, number, bytes[8]);
    if (marked != 0) return marked;
  }
  // Cleared for good, the marks on disk first: a compaction may follow in
  // this run.
  if (synced && File_Sync(drop->stream) != 0) return File_Result(kFileWriteFailed);
  // Only the first byte of the path is zeroed. The batch number stays in the header, where
  // Journal_DeliveryArm reads it to number the next batch.
  const uint8_t cleared = 0;
  if (Dos_WriteAt(path, 0, &cleared, 1, false) != kDosOk) return File_Result(kFileWriteFailed);
  return Dos_SyncFile(path) == kDosOk ? 0 : File_Result(kFileWriteFailed);
}

// One fixed name for each gateway, so a gateway has at most one move on record at a time.
void MovePath(char* out, const char* area, uint8_t bit) {
  AreaPath(out, area, bit == ROUTE_SMTP ? "KSMOVSMT.JNL" : "KSMOVVXA.JNL");
}

// The directory is synced as well, since otherwise the deleted name could be back after a crash
// and the finished move would be settled again.
int16_t DeleteMove(const char* path) {
  if (File_Delete(path) != 0) return File_Result(kFileWriteFailed);
  return File_SyncDirectoryOf(path) == 0 ? 0 : File_Result(kFileWriteFailed);
}

// The move journal of the gateway (see journal.h), settled against its drop
// file, just opened, and its hold file.
int16_t SettleMove(const char* area, uint8_t bit, DropFile* drop) {
  char path[kFilePathSize];
  MovePath(path, area, bit);
  if (path[0] == '\0' || File_Exists(path, 0) != 1) return 0;
  uint8_t bytes[kJournalEntrySize] = {};
  size_t got = 0;
  DosBlockFile* f = nullptr;
  if (Dos_BlockOpen(&f, path) != kDosOk) return File_Result(kFileReadError);
  const bool read = Dos_BlockRead(f, 0, bytes, sizeof bytes, &got) == kDosOk;
  (void)Dos_BlockClose(f);
  if (!read) return File_Result(kFileReadError);
  // A journal cut short was never synced: no copy was begun after it.
  const uint8_t direction = got == sizeof bytes ? bytes[0] : 0;
  char hold_path[kFilePathSize];
  Journal_HoldPath(hold_path, area, bit);
  if ((direction == kJournalMoveHold || direction == kJournalMoveRelease) && hold_path[0] != '\0' &&
      File_Exists(hold_path, 0) == 1) {
    int16_t rc = 0;
    DropFile* hold = DropFile_Open(hold_path, bit == ROUTE_SMTP ? "SMTP" : "VOXA", &rc);
    if (hold == nullptr) return rc;
    // A hold goes from the drop file to the hold file, a release the other way. The mark belongs
    // in the source, while the proof that the copy arrived is read from the target's header.
    DropFile* from = direction == kJournalMoveHold ? drop : hold;
    const DropFile* to = direction == kJournalMoveHold ? hold : drop;
    const int32_t tail = static_cast<int32_t>(Le_Get32(bytes + 12));
    const uint32_t next = Le_Get32(bytes + 16);
    const uint32_t number = Le_Get32(bytes + 4);
    // Same test as CopyIsIn, applied to the target file. For a release recorded with tail 300 and
    // next number 9, a drop file now at tail 420 and next number 10 holds the copy, so the message
    // in the hold file is marked delivered.
    if (to->header.tail != tail && to->header.tail > tail && to->header.next_number > next) {
      DropRecord record{};
      int32_t offset = -1;
      if (DropFile_FindRecord(from, &record, &offset, number) == 0 && Digest(record) == Le_Get32(bytes + 8)) {
        rc = DropFile_Mark(from, number, kDropDelivered);
        // The mark must be on disk before DeleteMove runs; if the journal went first, a crash
        // could leave the message live in both files.
        if (rc == 0 && File_Sync(from->stream) != 0) rc = File_Result(kFileWriteFailed);
      }
    }
    // 100 is the threshold that Journal_CloseDropFile also passes when it wants no compaction.
    const int16_t closed = DropFile_Close(hold, 100);
    if (rc == 0) rc = closed;
    // Returning here keeps the journal, so the move is settled again the next time the drop file
    // is opened.
    if (rc != 0) return rc;
  }
  return DeleteMove(path);
}

}  // namespace

void Journal_HoldPath(char* out, const char* common_area, uint8_t route_bit) noexcept {
  AreaPath(out, common_area, route_bit == ROUTE_SMTP ? "HOLDSMTP.BIN" : "HOLDVXA.BIN");
}

// The caller may start the copy only when this returns 0: the entry and its name are then on disk.
// The target's tail and next number are taken here, so nothing may be added to it between this
// call and the copy.
int16_t Journal_MoveBegin(const char* common_area, uint8_t route_bit, uint8_t direction, uint32_t number,
                          const DropRecord& record, const DropFile* to) noexcept {
  char path[kFilePathSize];
  MovePath(path, common_area, route_bit);
  if (path[0] == '\0') return File_Result(kFileWriteFailed);
  // Zeroed first, which supplies the padding after the direction and at the end of the entry.
  uint8_t bytes[kJournalEntrySize] = {};
  bytes[0] = direction;
  Le_Put32(bytes + 4, number);
  Le_Put32(bytes + 8, Digest(record));
  Le_Put32(bytes + 12, static_cast<uint32_t>(to->header.tail));
  Le_Put32(bytes + 16, to->header.next_number);
  DosFile* f = nullptr;
  // Opening with "wb" discards an earlier move journal of this gateway, so it must have been
  // settled before.
  if (File_Open(&f, path, "wb") != 0) return File_Result(kFileWriteFailed);
  int16_t rc = File_Write(f, bytes, sizeof bytes) == 0 ? 0 : File_Result(kFileWriteFailed);
  if (rc == 0 && File_Sync(f) != 0) rc = File_Result(kFileWriteFailed);
  if (File_Close(f) != 0 && rc == 0) rc = File_Result(kFileWriteFailed);
  if (rc == 0 && File_SyncDirectoryOf(path) != 0) rc = File_Result(kFileWriteFailed);
  return rc;
}

int16_t Journal_MoveEnd(const char* common_area, uint8_t route_bit) noexcept {
  char path[kFilePathSize];
  MovePath(path, common_area, route_bit);
  if (path[0] == '\0' || File_Exists(path, 0) != 1) return 0;
  return DeleteMove(path);
}

// The byte positions are the on-disk format and must stay in step with Journal_DecodeEntry. A tail
// of -1 is stored as FFFFFFFF and comes back as -1 through the casts.
void Journal_EncodeEntry(const JournalEntry& e, uint8_t* out) noexcept {
  Le_Put32(out + 0, static_cast<uint32_t>(e.offset));
  Le_Put32(out + 4, static_cast<uint32_t>(e.tail[0]));
  Le_Put32(out + 8, e.next[0]);
  Le_Put32(out + 12, static_cast<uint32_t>(e.tail[1]));
  Le_Put32(out + 16, e.next[1]);
  out[20] = e.routes;
  out[21] = e.settled;
  out[22] = e.stored;
  out[23] = 0;
}

void Journal_DecodeEntry(const uint8_t* in, JournalEntry* e) noexcept {
  e->offset = static_cast<int32_t>(Le_Get32(in + 0));
  e->tail[0] = static_cast<int32_t>(Le_Get32(in + 4));
  e->next[0] = Le_Get32(in + 8);
  e->tail[1] = static_cast<int32_t>(Le_Get32(in + 12));
  e->next[1] = Le_Get32(in + 16);
  e->routes = in[20];
  e->settled = in[21];
  e->stored = in[22];
}

void Journal_SplitPath(char* out, const char* common_area) noexcept { AreaPath(out, common_area, kJournalSplitName); }

void Journal_DeliveryPath(char* out, const char* common_area, uint8_t route_bit) noexcept {
  AreaPath(out, common_area, route_bit == ROUTE_SMTP ? "KSDLVSMT.JNL" : "KSDLVVXA.JNL");
}

bool Journal_SplitPending(const char* common_area) noexcept {
  char path[kFilePathSize];
  Journal_SplitPath(path, common_area);
  return path[0] != '\0' && File_Exists(path, 0) == 1;
}

// All three journals are tried even when one fails, so one unreadable journal does not hold up the
// others. The first failure, in the order split, delivery, move, is returned.
int16_t Journal_Settle(const char* common_area, uint8_t route_bit, DropFile* drop) noexcept {
  if (drop == nullptr || (route_bit & kBoth) == 0) return 0;
  const int16_t split = SettleSplit(common_area, route_bit, drop);
  const int16_t delivery = SettleDelivery(common_area, route_bit, drop);
  const int16_t move = SettleMove(common_area, route_bit, drop);
  return split != 0 ? split : delivery != 0 ? delivery : move;
}

// Sets the path and count that Journal_SplitBegin needs, so it comes first in a run. The drop
// files should be settled before it, because entries still open add nothing to done.
int16_t Journal_SplitLoad(SplitJournal* journal, const char* common_area) noexcept {
  Journal_SplitPath(journal->path, common_area);
  journal->done.clear();
  journal->count = 0;
  if (journal->path[0] == '\0' || File_Exists(journal->path, 0) != 1) return 0;
  DosFile* f = nullptr;
  if (File_Open(&f, journal->path, "rb") != 0) return File_Result(kFileReadError);
  int16_t result = 0;
  uint8_t bytes[kJournalEntrySize];
  // The map may throw when memory runs out. The function is noexcept, so the exception has to end
  // here as a read error.
  try {
    for (;;) {
      // A partial entry at the end is not counted, so the next Journal_SplitBegin writes over it
      // and entries stay aligned to 24 bytes.
      if (Dos_Read(f, bytes, sizeof bytes) != sizeof bytes) break;
      ++journal->count;
      JournalEntry e;
      Journal_DecodeEntry(bytes, &e);
      const uint8_t stored = static_cast<uint8_t>(e.stored & e.settled);
      // One offset can have several entries, from several runs. If one says SMTP holds the message
      // and a later one says VOXA does, the result names both.
      if (stored != 0) journal->done[e.offset] = static_cast<uint8_t>(journal->done[e.offset] | stored);
    }
  } catch (...) {
    result = File_Result(kFileReadError);
  }
  // A short read can be the end of the file or a failure; only the stream's error state tells them
  // apart.
  if (Dos_Error(f) != 0) result = File_Result(kFileReadError);
  (void)File_Close(f);
  return result;
}

// Call it before the message is added to either drop file, since the tails and next numbers
// recorded are the state from before the add. The entry is not synced here; Journal_SplitSync does
// that.
int16_t Journal_SplitBegin(SplitJournal* journal, int32_t offset, uint8_t routes, const DropFile* smtp,
                           const DropFile* voxa, int32_t* index) noexcept {
  if (journal->path[0] == '\0') return File_Result(kFileWriteFailed);
  // The file is made and opened at the first entry, so a pass that stores nothing creates no
  // journal.
  if (journal->file == nullptr) {
    if (File_Exists(journal->path, 0) != 1) {
      DosFile* made = nullptr;
      if (File_Open(&made, journal->path, "wb") != 0 || File_Close(made) != 0) return File_Result(kFileWriteFailed);
      journal->count = 0;
      journal->made = true;
    }
    if (Dos_BlockOpen(&journal->file, journal->path) != kDosOk) return File_Result(kFileWriteFailed);
  }
  JournalEntry e{};
  e.offset = offset;
  e.tail[0] = smtp->header.tail;
  e.next[0] = smtp->header.next_number;
  e.tail[1] = voxa->header.tail;
  e.next[1] = voxa->header.next_number;
  e.routes = routes;
  uint8_t bytes[kJournalEntrySize];
  Journal_EncodeEntry(e, bytes);
  // Entries lie end to end without a header: with three present, the new one goes to byte 72. The
  // count rises only after a successful write, so a failed slot is used again.
  const int64_t at = static_cast<int64_t>(journal->count) * kJournalEntrySize;
  if (Dos_BlockWrite(journal->file, at, bytes, sizeof bytes, true) != kDosOk) return File_Result(kFileWriteFailed);
  *index = journal->count++;
  return 0;
}

int16_t Journal_SplitSync(SplitJournal* journal) noexcept {
  if (journal->file == nullptr) return 0;
  return Dos_BlockSync(journal->file) == kDosOk ? 0 : File_Result(kFileWriteFailed);
}

// Closes the entry for every gateway it names. Left open, it could later be settled as stored,
// because a copy that was added before the failure has already moved the tail and next number.
int16_t Journal_SplitFailed(SplitJournal* journal, int32_t index) noexcept {
  if (journal->file == nullptr) return File_Result(kFileWriteFailed);
  const int64_t at = static_cast<int64_t>(index) * kJournalEntrySize;
  uint8_t bytes[kJournalEntrySize];
  size_t got = 0;
  if (Dos_BlockRead(journal->file, at, bytes, sizeof bytes, &got) != kDosOk || got != sizeof bytes) {
    return File_Result(kFileWriteFailed);
  }
  JournalEntry e;
  Journal_DecodeEntry(bytes, &e);
  e.settled = e.routes;
  e.stored = 0;
  Journal_EncodeEntry(e, bytes);
  return Dos_BlockWrite(journal->file, at, bytes, sizeof bytes, false) == kDosOk ? 0 : File_Result(kFileWriteFailed);
}

// File is reset even when the close fails, so the handle is not used again and a later
// Journal_SplitBegin reopens the journal. Count and done are emptied only once the file is really
// gone.
int16_t Journal_SplitClose(SplitJournal* journal, bool remove) noexcept {
  int16_t result = 0;
  if (journal->file != nullptr && Dos_BlockClose(journal->file) != kDosOk) result = File_Result(kFileWriteFailed);
  journal->file = nullptr;
  if (remove && journal->path[0] != '\0' && File_Exists(journal->path, 0) == 1) {
    if (File_Delete(journal->path) != 0) return File_Result(kFileWriteFailed);
    journal->count = 0;
    journal->done.clear();
  }
  return result;
}

// Must come before the copy, because size is where the copy will start and Journal_Settle looks
// for a whole message there. The entry is durable only after Journal_DeliverySync.
int16_t Journal_DeliveryArm(DeliveryJournal* journal, const char* common_area, uint8_t route_bit, uint32_t number,
                            const DropRecord& record, uint8_t mark, int32_t size, const char* output,
                            uint8_t line_end) noexcept {
  if (journal->file == nullptr) {
    Journal_DeliveryPath(journal->path, common_area, route_bit);
    if (journal->path[0] == '\0') return File_Result(kFileWriteFailed);
    if (File_Exists(journal->path, 0) != 1) {
      DosFile* made = nullptr;
      if (File_Open(&made, journal->path, "wb") != 0 || File_Close(made) != 0) return File_Result(kFileWriteFailed);
      journal->made = true;
    }
    if (Dos_BlockOpen(&journal->file, journal->path) != kDosOk) return File_Result(kFileWriteFailed);
    journal->count = 0;
  }
  // Count is 0 for a newly opened file and again after Journal_DeliveryClear, so one open file can
  // serve several batches.
  if (journal->count == 0) {
    // A new batch: its number sets its entries apart from an older batch's.
    uint8_t header[kJournalDeliveryHeaderSize] = {};
    size_t got = 0;
    if (Dos_BlockRead(journal->file, 0, header, sizeof header, &got) != kDosOk) return File_Result(kFileWriteFailed);
    // A header with batch 7 gives 8; a new, empty file gives 1. Entries left over from batch 7
    // then no longer match.
    journal->batch = (got == sizeof header ? Le_Get32(header + kFilePathSize + 4) : 0) + 1;
    std::memset(header, 0, sizeof header);
    char absolute[kFilePathSize];
    if (!AbsolutePath(absolute, output)) return File_Result(kFileWriteFailed);
    // No terminator is copied: AbsolutePath guarantees a length below kFilePathSize, and the
    // zeroed header supplies the NUL.
    std::memcpy(header, absolute, std::strlen(absolute));
    header[kFilePathSize] = line_end;
    Le_Put32(header + kFilePathSize + 4, journal->batch);
    if (Dos_BlockWrite(journal->file, 0, header, sizeof header, false) != kDosOk) return File_Result(kFileWriteFailed);
  }
  uint8_t bytes[kJournalDeliveryEntrySize] = {};
  Le_Put32(bytes, journal->batch);
  Le_Put32(bytes + 4, number);
  bytes[8] = mark;
  Le_Put32(bytes + 12, static_cast<uint32_t>(size));
  Le_Put32(bytes + 16, Digest(record));
  // The third entry, with count 2, goes to 136 + 2 * 20 = byte 176.
  const int64_t at = kJournalDeliveryHeaderSize + static_cast<int64_t>(journal->count) * kJournalDeliveryEntrySize;
  if (Dos_BlockWrite(journal->file, at, bytes, sizeof bytes, true) != kDosOk) return File_Result(kFileWriteFailed);
  ++journal->count;
  return 0;
}

int16_t Journal_DeliverySync(DeliveryJournal* journal) noexcept {
  if (journal->file == nullptr || journal->count == 0) return 0;
  if (Dos_BlockSync(journal->file) != kDosOk) return File_Result(kFileWriteFailed);
  // The made flag falls only after the directory sync succeeds, so a failed one is tried again at
  // the next call.
  if (journal->made && File_SyncDirectoryOf(journal->path) != 0) return File_Result(kFileWriteFailed);
  journal->made = false;
  return 0;
}

// Closing does not clear: entries of an unfinished batch stay on disk for Journal_Settle.
// Journal_DeliveryClear does nothing once the file is closed, so it has to come before this.
void Journal_DeliveryRelease(DeliveryJournal* journal) noexcept {
  if (journal->file != nullptr) (void)Dos_BlockClose(journal->file);
  journal->file = nullptr;
  journal->count = 0;
}

int16_t Journal_DeliveryClear(DeliveryJournal* journal) noexcept {
  if (journal->file == nullptr || journal->count == 0) return 0;
  // Reset before the write, so the next Journal_DeliveryArm starts a new batch even if the
  // clearing fails.
  journal->count = 0;
  const uint8_t cleared = 0;
  return Dos_BlockWrite(journal->file, 0, &cleared, 1, false) == kDosOk ? 0 : File_Result(kFileWriteFailed);
}

int16_t Journal_CloseDropFile(const char* common_area, uint8_t route_bit, DropFile* drop, uint8_t threshold) noexcept {
  if (drop == nullptr) return kDropNoDropFile;
  // A threshold of 100 rules out compaction: delivered * 100 would have to exceed 100 * total.
  // While a split journal waits, a compaction would upset the tails and next numbers its entries
  // are compared with.
  if (Journal_SplitPending(common_area)) threshold = 100;
  const DropHeader& h = drop->header;
  // Example: with 200 messages, 60 delivered and a threshold of 25, 6000 > 5000 and the extra
  // syncs are made. Exactly 50 delivered gives 5000 > 5000, which is false.
  const bool compacts =
      h.total > 0 && static_cast<uint32_t>(h.delivered) * 100 > static_cast<uint32_t>(threshold) * h.total;
  if (compacts) {
    // A compaction gives the messages new numbers: the gateway's delivery
    // journal must be cleared on disk before, so that no entry of it can
    // name another message afterwards.
    // The marks it was cleared for reach the disk before.
    char path[kFilePathSize];
    Journal_DeliveryPath(path, common_area, route_bit);
    // The order matters: the drop file's marks are synced first, and the journal only if that
    // succeeded. When either fails, the file is closed without compaction and the message numbers
    // stay valid.
    if (path[0] != '\0' && File_Exists(path, 0) == 1 &&
        (File_Sync(drop->stream) != 0 || Dos_SyncFile(path) != kDosOk)) {
      threshold = 100;
    }
  }
  return DropFile_Close(drop, threshold);
}
