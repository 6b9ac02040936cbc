// processor/routing/journal.h: what a run killed at any moment leaves for
// the next run to finish, so that a split never stores a fetched message
// twice and a delivery never writes a message twice into one output file.
// Two kinds of small file in the common area, beside the fetched file.
//
// The split journal KSSPLIT.JNL. Before the split stores a fetched message
// in the drop files it appends one entry, 24 bytes (little-endian):
//   0  4 i32 the message's start offset in the fetched file
//   4  4 i32 the SMTP drop file's tail before the add (-1 none)
//   8  4 u32 the SMTP drop file's next number before the add
//   12 4 i32 the VOXA drop file's tail     16 4 u32 its next number
//   20 1 routes: the gateways (ROUTE_SMTP, ROUTE_VOXA) the entry stores for
//   21 1 settled: the gateways whose outcome is known
//   22 1 stored: of those, the gateways whose drop file holds the copy
//   23 1 zero
// An add only ever appends behind the tail and counts up the next number,
// so a copy is in a drop file exactly when that file's tail and next number
// have both moved past what the entry says, as long as nothing else has
// changed the file since: every program that opens a drop file settles the
// journal first (Journal_Settle), before it adds, marks or compacts, and
// writes the outcome into the entries, after syncing the drop file (so that
// an entry that says "stored" is never ahead of the disk). A split that
// fails a message settles its entry as stored nowhere. While the journal
// exists, no drop file is compacted (Journal_SplitPending). The split marks
// its messages taken in the fetched file only after the drop files are
// synced, then deletes the journal, and only then compacts the fetched file:
// so every offset the journal holds names the message it was written for.
//
// The delivery journals KSDLVSMT.JNL and KSDLVVXA.JNL. A delivery holds its
// marks back until the output file is synced (DropFile_HoldMarks); before
// each copy goes to the output file it writes an entry here. The file stays
// from one run to the next; it holds a header of 136 bytes: the output
// file's path (128 bytes, NUL-padded, made absolute; a first byte 0 means
// cleared), its line-end type, 3 zero bytes, u32 the batch number; then the
// batch's entries, 20 bytes each:
//   0  4 u32 the batch number (an entry of another batch ends the list)
//   4  4 u32 the message's number in the drop file
//   8  1 the mark it gets (kDropMarkEncapsulated, or 0 delivered)   9 3 zero
//   12 4 i32 the output file's size before the copy
//   16 4 u32 a digest of the message's drop record (its number and links
//        left out)
// The journal is synced with the output file, before the held marks are
// written, and cleared after them. Settling: for each entry whose copy the
// output file holds whole from that size on, the output file is synced and
// the mark made, provided the record of the number still has the digest;
// then the journal is cleared on disk. Before a drop file is compacted (a
// compaction renumbers) its gateway's journal is synced, so that a cleared
// journal stays cleared (Journal_CloseDropFile).
//
// The move journals KSMOVSMT.JNL and KSMOVVXA.JNL: `kestrel queue hold`
// and `release` copy a message between a gateway's drop file and its hold
// file (HOLDSMTP.BIN, HOLDVXA.BIN in the common area), then mark it
// delivered where it was. Before the copy the command writes and syncs one
// entry, 24 bytes:
//   0  1 the direction: 1 hold (drop file to hold file), 2 release
//   1  3 zero
//   4  4 u32 the message's number where it is
//   8  4 u32 the digest of its drop record (as above)
//   12 4 i32 the tail of the file it goes to, before the add
//   16 4 u32 that file's next number, before the add
//   20 4 zero
// and after the mark is synced it deletes the journal (its directory
// synced). Settling, when the gateway's drop file is opened (before any
// poll or command acts on it): a copy that the file it went to holds (its
// tail and next number moved on) has the message marked delivered where it
// was, provided the record of the number still has the digest; then the
// journal goes. A copy not there leaves the message where it was. Only the
// command changes a hold file, and it opens the drop file (and settles)
// before its hold file.
//
// Nothing here reports; results are file-layer and drop-file numbers.
#pragma once

#include <cstdint>
#include <map>

#include "common/file.h"
#include "processor/routing/dropfile.h"

inline constexpr char kJournalSplitName[] = "KSSPLIT.JNL";
inline constexpr uint16_t kJournalEntrySize = 24;
inline constexpr uint16_t kJournalDeliveryHeaderSize = 136;
inline constexpr uint16_t kJournalDeliveryEntrySize = 20;

struct JournalEntry {
  int32_t offset;
  int32_t tail[2];  // SMTP, VOXA
  uint32_t next[2];
  uint8_t routes;
  uint8_t settled;
  uint8_t stored;
};
void Journal_EncodeEntry(const JournalEntry& entry, uint8_t* out) noexcept;  // out: 24 bytes
void Journal_DecodeEntry(const uint8_t* in, JournalEntry* entry) noexcept;   // in: 24 bytes

// Journal_SplitPath / Journal_DeliveryPath: the journals' paths in the common
// area (out: kFilePathSize bytes; "" when the path does not fit).
void Journal_SplitPath(char* out, const char* common_area) noexcept;
void Journal_DeliveryPath(char* out, const char* common_area, uint8_t route_bit) noexcept;

// Journal_SplitPending: true while the split journal of the common area
// exists; drop files are then closed without compaction.
[[nodiscard]] bool Journal_SplitPending(const char* common_area) noexcept;

// Journal_Settle: settles, for the drop file of route_bit (ROUTE_SMTP or
// ROUTE_VOXA) just opened, the split journal's entries and the gateway's
// delivery journal (see above). Call it before anything changes the file.
//   0; 606 a journal could not be read or written, or the drop file not
//   synced (nothing claimed stored); the drop file's mark failures.
[[nodiscard]] int16_t Journal_Settle(const char* common_area, uint8_t route_bit, DropFile* drop) noexcept;

// The split's side: the journal of one split run, open from the first
// entry of a pass until the pass ends.
struct SplitJournal {
  char path[kFilePathSize];
  DosBlockFile* file = nullptr;
  bool made = false;                // created by this run, its name not yet synced
  int32_t count = 0;                // entries in the file
  std::map<int32_t, uint8_t> done;  // offset: the gateways a settled entry says hold the message
};

// Journal_SplitLoad: reads what an earlier run left (settled entries) into
// journal->done. 0 (also when there is no journal); 603 it cannot be read.
[[nodiscard]] int16_t Journal_SplitLoad(SplitJournal* journal, const char* common_area) noexcept;

// Journal_SplitBegin: appends the entry for the message at offset, to be
// stored for routes, with where the drop files stand now. *index: the
// entry's place. 0; 606 the journal could not be created or written.
[[nodiscard]] int16_t Journal_SplitBegin(SplitJournal* journal, int32_t offset, uint8_t routes, const DropFile* smtp,
                                         const DropFile* voxa, int32_t* index) noexcept;

// Journal_SplitSync: makes the entries durable (with the drop files, before
// the fetched file is marked). 0; 606. The caller syncs the directory when
// journal->made, and then clears it.
[[nodiscard]] int16_t Journal_SplitSync(SplitJournal* journal) noexcept;

// Journal_SplitFailed: the message of entry index is stored nowhere (its
// copies, if any, are withdrawn by the caller after this). 0; 606.
[[nodiscard]] int16_t Journal_SplitFailed(SplitJournal* journal, int32_t index) noexcept;

// Journal_SplitClose: closes the journal; with remove, deletes it (the
// messages it names are marked taken, or were never stored). 0; 606 the
// delete failed (the journal stays).
[[nodiscard]] int16_t Journal_SplitClose(SplitJournal* journal, bool remove) noexcept;

// The delivery's side.
struct DeliveryJournal {
  char path[kFilePathSize];
  DosBlockFile* file = nullptr;  // open from the first entry
  int32_t count = 0;             // entries of the batch written
  uint32_t batch = 0;
  bool made = false;  // created by this run, its name not yet synced
};
// Journal_DeliveryArm: writes the entry for the message number (its drop
// record, for the digest), whose copy with the mark is about to go to the
// output file at output (line-end type line_end, size before size); the
// first of a batch writes the header, the first ever makes the file.
//   0; 606.
[[nodiscard]] int16_t Journal_DeliveryArm(DeliveryJournal* journal, const char* common_area, uint8_t route_bit,
                                          uint32_t number, const DropRecord& record, uint8_t mark, int32_t size,
                                          const char* output, uint8_t line_end) noexcept;
// Journal_DeliverySync: makes the batch's entries durable (and the file's
// name, when this run made it). 0 (also with no batch); 606.
[[nodiscard]] int16_t Journal_DeliverySync(DeliveryJournal* journal) noexcept;
// Journal_DeliveryClear: the batch is done (every copy is marked in the drop
// file): the header says cleared. Not synced. 0; 606.
[[nodiscard]] int16_t Journal_DeliveryClear(DeliveryJournal* journal) noexcept;
// Journal_DeliveryRelease: closes the journal's file.
void Journal_DeliveryRelease(DeliveryJournal* journal) noexcept;

inline constexpr uint8_t kJournalMoveHold = 1;
inline constexpr uint8_t kJournalMoveRelease = 2;

// Journal_HoldPath: the hold file of route_bit's gateway in the common area
// (out: kFilePathSize bytes; "" when the path does not fit).
void Journal_HoldPath(char* out, const char* common_area, uint8_t route_bit) noexcept;

// Journal_MoveBegin: writes and syncs (with its name) the move journal of
// route_bit's gateway for the message number whose drop record is record,
// about to be copied (direction kJournalMoveHold or kJournalMoveRelease)
// into to, whose header is as it stands before the add. 0; 606.
[[nodiscard]] int16_t Journal_MoveBegin(const char* common_area, uint8_t route_bit, uint8_t direction, uint32_t number,
                                        const DropRecord& record, const DropFile* to) noexcept;
// Journal_MoveEnd: the message is marked where it was, and that is on disk:
// deletes the journal, its directory synced. 0; 606.
[[nodiscard]] int16_t Journal_MoveEnd(const char* common_area, uint8_t route_bit) noexcept;

// Journal_CloseDropFile: DropFile_Close for the drop file of route_bit, with
// no compaction while a split's journal waits, and the gateway's delivery
// journal synced before a compaction (none when that sync fails).
[[nodiscard]] int16_t Journal_CloseDropFile(const char* common_area, uint8_t route_bit, DropFile* drop,
                                            uint8_t threshold) noexcept;
