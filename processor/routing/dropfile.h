// processor/routing/dropfile.h: drop files, the processor's persistent queue
// of messages waiting for one gateway (DROPSMTP.BIN and DROPVXA.BIN).
//
// The split run appends messages; the delivery run takes pending messages in
// order of arrival, marks them and, when enough of the file is spent, the
// close compacts it. Entries are never removed in place: delivered entries
// are marked, and compaction writes a new file without them.
//
// File layout (all integers little-endian; "i32" is a signed file offset in
// which -1 means none):
//   banner  kDropBanner: readable text ending in the byte 0x1A. Only the
//           first 0x1A is ever looked for: the header begins after it.
//   header  132 bytes:
//     0  5  gateway name, NUL-terminated ("SMTP" / "VOXA", as created)
//     5  4  u32 100000, set at creation          9  4  u32 next message number
//     13 1  zero                                  14 2  u16 pending count
//     16 2  u16 delivered count (since creation or the last compaction)
//     18 2  u16 total count (stored, delivered or not)
//     20 16 u16 pending count per priority class, classes in this order:
//           '1' '2' '3' '4' '5' 'R' 'T' 'C'. Class '3' also holds every
//           other PRIORITY value (' ', none, any character not listed).
//     36 8  zero   44 4 reserved, zero
//     48 4  i32 head of the chain (first record)  52 4 i32 tail (last record)
//     56 1  open mark: kDropOpenMark while a run has the file open, 0 once it
//           was closed cleanly (see "Counts after a crash")
//     57 75 reserved, zero
//   entries, back to back, each:
//     the message record, 130 bytes:
//       0  4  u32 message number, unique within the file
//       4  2  u16 P1RECIP count   6 2 u16 P2TO count   8 2 u16 P2CC count
//       10 2  u16 P1GROUP count   12 7 the date, an MmffDate
//       19 41 subject, NUL-terminated, at most 40 characters, zero-padded
//       60 1  PRIORITY character, 0 for none     61 2 u16 HEADLEN
//       63 4  zero                               67 2 u16 attachment count
//       69 1  marks: 0x80 delivered, 0x40 encapsulated copy delivered
//       70 1  zero   71 4 i32 previous record   75 4 i32 next record
//       79 51 reserved, zero
//     the sender, an encoded MmffAddress (855 bytes);
//     the P1RECIP, P2TO, P2CC and P1GROUP entries, 855 bytes each;
//     the text part, an encoded MmffPart (174 bytes), then its size in bytes;
//     each attachment's MmffPart, each followed by its size in bytes.
//   The stored part paths mean nothing; reading gives each part a new file.
//   Example: a new SMTP file is the banner, then "SMTP\0", A0 86 01 00,
//   00 00 00 00, 123 zero bytes but FF FF FF FF at 48 and at 52.
//
// The records form a doubly linked chain in order of arrival: head, each
// record's next offset, tail. An add always appends at the end (of a file cut
// short inside its tail's entry: at least one shortest entry past the tail's
// record), so the next offset of a record is always beyond its entry; every
// walk relies on that, on the chain's offsets lying inside the file and on
// the counts, so that a corrupt file gives a numbered failure after at most
// one step per stored record and nothing is read past a buffer. A walk ends
// at the header's tail: bytes of an add that failed after linking stay
// unreachable.
//
// Counts after a crash. Marking changes the header in memory only, and the
// header reaches the file at the next add or at close. The open writes the
// open mark into the header on disk; a clean close writes the header without
// it. A file that is opened with the mark still set was not closed cleanly:
// its counts, tail and next number are rebuilt from the chain before
// anything else is done, so a run that died after marking cannot leave
// counts above the truth.
//
// Adding costs the same whatever the size of the file: the new entry is
// linked through the tail offset in the header. A mark of the message that
// DropFile_NextPending has just given uses that record's offset; other marks
// look the number up along the chain. The search for the next pending
// message starts after the run of delivered records that the last search
// passed over.
//
// Compaction never loses a message: the pending messages are copied into a
// new drop file in the same directory (a unique name, made exclusively)
// while the old file stays as it is; the new file is completed, synced and
// closed, and only then one rename puts it in place of the old file, and
// the directory is synced (a failure of that sync is 806, with the new file
// in place). A
// failure before the rename removes the new file and leaves the old one with
// every pending message pending.
//
// Ownership: the caller owns the DropFile from DropFile_Open to
// DropFile_Close. Every operation that takes the file position puts it back
// where it found it (adds, next pending, marks, counts and the inner steps).
// Nothing here reports; callers report with their own messages.
// Single-threaded; the processor's lock keeps two runs apart.
#pragma once

#include <cstdint>

#include "common/file.h"
#include "processor/mmff/mmff.h"

inline constexpr char kDropBanner[] =
    "KESTREL Drop File v. 1.00.000 - For Use in Microsoft Mail SMTP Gateway\r\n"
    "and Microsoft Mail - VOXA Mail Gateway.\r\n\x1A";
inline constexpr uint16_t kDropBannerSize = sizeof kDropBanner - 1;  // the 0x1A included
inline constexpr uint8_t kDropEndOfText = 0x1A;

inline constexpr uint16_t kDropHeaderSize = 132;
inline constexpr uint16_t kDropRecordSize = 130;
inline constexpr uint32_t kDropHeaderConstant = 100000;
inline constexpr uint8_t kDropOpenMark = 1;
inline constexpr int kDropClassCount = 8;
inline constexpr uint16_t kDropMaxMessages = 65535;  // the counts are 16-bit

// Marks of a message record.
inline constexpr uint8_t kDropDelivered = 0x80;
inline constexpr uint8_t kDropEncapsulated = 0x40;
// DropFile_Mark kinds.
inline constexpr uint8_t kDropMarkEncapsulated = 1;  // any other kind: delivered

// Marks one holding keeps in memory at most (DropFile_HoldMarks).
inline constexpr uint16_t kDropHeldMarks = 256;

// No offset, no message number.
inline constexpr int32_t kDropNone = -1;
inline constexpr uint32_t kDropNoNumber = 0xFFFFFFFFu;

namespace drop_layout {
inline constexpr uint16_t kHdrName = 0, kHdrConstant = 5, kHdrNextNumber = 9, kHdrPending = 14, kHdrDelivered = 16,
                          kHdrTotal = 18, kHdrClasses = 20, kHdrHead = 48, kHdrTail = 52, kHdrOpenMark = 56;
inline constexpr uint16_t kRecNumber = 0, kRecRecipCount = 4, kRecP2ToCount = 6, kRecP2CcCount = 8, kRecGroupCount = 10,
                          kRecDate = 12, kRecSubject = 19, kRecPriority = 60, kRecHeaderLength = 61,
                          kRecAttachCount = 67, kRecMarks = 69, kRecPrevious = 71, kRecNext = 75;
inline constexpr uint16_t kSubjectSize = 41;
static_assert(kHdrClasses + 2 * kDropClassCount == 36);
static_assert(kHdrOpenMark + 1 + 75 == kDropHeaderSize);
static_assert(kRecDate + 7 == kRecSubject && kRecSubject + kSubjectSize == kRecPriority);
static_assert(kRecNext + 4 + 51 == kDropRecordSize);
}  // namespace drop_layout

// Results.
inline constexpr int16_t kDropNoneFound = 1;       // next pending: no pending message meets the class
inline constexpr int16_t kDropNoMemory = 801;      // open: no memory for the DropFile
inline constexpr int16_t kDropOpenFailed = 802;    // open: the file could not be opened or created
inline constexpr int16_t kDropWrongGateway = 803;  // open: the header's gateway name is another
inline constexpr int16_t kDropBadHeader = 804;     // open: the header could not be read whole, or its
                                                   // counts and offsets contradict one another
inline constexpr int16_t kDropNoEndOfText = 805;   // open: no 0x1A ends the banner
inline constexpr int16_t kDropHeaderWrite = 806;   // header write failed (also the close's flush)
inline constexpr int16_t kDropHeaderSeek = 807;    // seeking to the header failed
inline constexpr int16_t kDropPartWrite = 808;     // extract: writing a part file failed
inline constexpr int16_t kDropPartRead = 809;      // extract: reading data failed, or the file ends first
inline constexpr int16_t kDropPartCreate = 810;    // extract: the part file could not be created
inline constexpr int16_t kDropPartName = 811;      // extract: no unique part file name
inline constexpr int16_t kDropNoDropFile = 812;    // close: no DropFile
inline constexpr int16_t kDropRecordSeek = 831;    // find, read message: seek failed
inline constexpr int16_t kDropNoSuchNumber = 832;  // find: no record carries the number
inline constexpr int16_t kDropTextOpen = 833;      // add: the text's local file does not open
inline constexpr int16_t kDropRecordRead = 834;    // find, walks, read message: a record or an entry
                                                   // cannot be read whole, or the chain is broken
                                                   // (an offset outside the file or not beyond the
                                                   // previous record, a chain longer or shorter than
                                                   // the counts)
inline constexpr int16_t kDropAttachOpen = 835;    // add: an attachment's file does not open
inline constexpr int16_t kDropAttachCopy = 836;    // add: copying an attachment failed
inline constexpr int16_t kDropRecordWrite = 837;   // add: writing the record failed
inline constexpr int16_t kDropSeekEnd = 838;       // add: seeking to the end of the file failed
// The same numbers under the names of the other causes they are returned
// for, so that a return site says what went wrong; none is a new number.
inline constexpr int16_t kDropReplaceFailed = kDropOpenFailed;  // 802: compaction, set aside: the new
                                                                // file could not be put in place or
                                                                // opened there
inline constexpr int16_t kDropSyncFailed = kDropHeaderWrite;    // 806: a sync of the file or of its
                                                                // directory failed
inline constexpr int16_t kDropCopyWrite = kDropHeaderWrite;     // 806: set aside: the copy of the
                                                                // damaged file could not be written
inline constexpr int16_t kDropMarkWrite = kDropRecordSeek;      // 831: rewrite, mark, salvage: writing,
                                                                // flushing or syncing a record failed
inline constexpr int16_t kDropHeldFull = kDropRecordSeek;       // 831: hold: kDropHeldMarks are held
inline constexpr int16_t kDropRewriteSeek = kDropNoSuchNumber;  // 832: rewrite: seek to the record failed
inline constexpr int16_t kDropNothingNamed = kDropTextOpen;     // 833: find: neither offset nor number
inline constexpr int16_t kDropTextCopy = kDropRecordRead;       // 834: add: copying the text failed
inline constexpr int16_t kDropCompactWrite = kDropRecordRead;   // 834: compaction: writing a part into
                                                                // the copy failed
inline constexpr int16_t kDropListFull = kDropAttachOpen;       // 835: read message: a list of the
                                                                // message is full
inline constexpr int16_t kDropListAppend = kDropAttachCopy;     // 836: read message: appending to a
                                                                // list failed
inline constexpr int16_t kDropFileFull = kDropRecordWrite;      // 837: add, compaction: the file holds
                                                                // kDropMaxMessages messages (or would
                                                                // pass 2 GB)

// The header, decoded. Reserved and zero fields are always written as zero.
struct DropHeader {
  char gateway[5];
  uint32_t constant;  // 100000
  uint32_t next_number;
  uint16_t pending;
  uint16_t delivered;
  uint16_t total;
  uint16_t classes[kDropClassCount];  // file order: '1' '2' '3' '4' '5' 'R' 'T' 'C'
  int32_t head;
  int32_t tail;
  uint8_t open_mark;  // kDropOpenMark or 0
};

// A message record, decoded.
struct DropRecord {
  uint32_t number;
  uint16_t recip_count;
  uint16_t p2to_count;
  uint16_t p2cc_count;
  uint16_t p1group_count;
  MmffDate date;
  char subject[drop_layout::kSubjectSize];
  uint8_t priority;
  uint16_t header_length;
  uint16_t attachment_count;
  uint8_t marks;
  int32_t previous;
  int32_t next;
};

void DropFile_EncodeHeader(const DropHeader& header, uint8_t* out) noexcept;  // out: 132 bytes
void DropFile_DecodeHeader(const uint8_t* in, DropHeader* header) noexcept;   // in: 132 bytes
void DropFile_EncodeRecord(const DropRecord& record, uint8_t* out) noexcept;  // out: 130 bytes
void DropFile_DecodeRecord(const uint8_t* in, DropRecord* record) noexcept;   // in: 130 bytes

// DropFile_ClassIndex: the header slot (0-7) of a PRIORITY character.
[[nodiscard]] int DropFile_ClassIndex(uint8_t priority) noexcept;

struct DropFile {
  DosFile* stream;           // read and written in place; nullptr only after a failed reopen
  char path[kFilePathSize];  // the file's full name
  DropHeader header;         // working copy of all counts and of head and tail
  int32_t header_position;   // where the header lies in the file
  // Beyond the stored layout:
  int32_t end;            // size of the file: every record lies below it
  int32_t found_offset;   // the record that DropFile_NextPending gave last
  uint32_t found_number;  //   and its number (kDropNoNumber: none)
  int32_t scan_offset;    // first record not known to be delivered (kDropNone: the head)
  uint16_t scan_index;    //   and its place in the chain, from 0
  // Marks held back (DropFile_HoldMarks): made in memory, the records'
  // offsets and the marks they gain, until DropFile_WriteHeldMarks.
  bool holding = false;
  uint16_t held_count = 0;
  int32_t held_offset[kDropHeldMarks];
  uint8_t held_marks[kDropHeldMarks];
  DropHeader held_from;  // the header when holding began
};

// DropFile_Open: opens path as the drop file of gateway (at most 4
// characters are stored), creating it when no file of that name exists (an
// existing file of 0 bytes, left by a creation that never got to write, is
// made new as well). Writes the open mark; a file that was not closed
// cleanly has its counts rebuilt from the chain first.
//   non-null, *result 0.
//   nullptr, *result 801 no memory; 802 not opened or created (or the new
//   file's banner and header not written); 803 another gateway's file;
//   804 header short or contradictory; 805 no 0x1A; 806, 807 the open
//   mark not written; 834 the chain of a file to be rebuilt is broken.
// On failure the stream is closed and nothing is handed out.
// REQUIRES: path, gateway and result not nullptr.
[[nodiscard]] DropFile* DropFile_Open(const char* path, const char* gateway, int16_t* result) noexcept;

// DropFile_Close: compacts the file when more than threshold percent of the
// stored messages are delivered, writes the header (without the open mark),
// closes the stream and frees the DropFile, also after a failed compaction.
//   0; 812 no DropFile; the compaction's failure; else 806, 807 the header
//   could not be written (or the close's flush failed).
[[nodiscard]] int16_t DropFile_Close(DropFile* drop, uint8_t threshold) noexcept;

// DropFile_AddMessage: appends message as a new entry at the end, links it
// after the tail, counts it (pending, total and its class) and writes the
// header. *number receives its message number (the header's next number).
//   0; 837 record not written or the file full; 838 seek to the end;
//   606 an address or part record not written; 664-666, 656 a list entry of
//   the message could not be fetched; 833, 834 the text's file does not open
//   or its copy failed (or copied another size than the part's); 835, 836
//   the same for an attachment; 834 the tail record is unreadable; 831, 832
//   its rewrite failed; 806, 807 the header write failed.
// A failed add leaves chain and header as they were; its bytes stay at the
// end of the file, unreachable.
// REQUIRES: drop and message not nullptr; number may be nullptr.
[[nodiscard]] int16_t DropFile_AddMessage(DropFile* drop, MmffMessage* message, uint32_t* number) noexcept;

// DropFile_TakenClass: the class a poll takes a PRIORITY character as: ' '
// and none as '1'; a character below '1' (as a signed 8-bit value: '0',
// '-', a control character, a byte above 127), which no -P value could
// select, as '3', the class the header counts it under, so that what is
// counted can also be taken; any other character as itself.
[[nodiscard]] uint8_t DropFile_TakenClass(uint8_t priority) noexcept;
// DropFile_IsClassless: whether a PRIORITY character is one that only
// DropFile_TakenClass's '3' makes takeable (not ' ' or none).
[[nodiscard]] bool DropFile_IsClassless(uint8_t priority) noexcept;

// DropFile_NextPending: reads into message the first message in chain order
// that is not delivered and whose PRIORITY, taken as DropFile_TakenClass
// says, is at least lowest_class as a signed 8-bit value; -1 takes any.
// *number and *marks receive its number and marks byte.
//   0; 1 none; 834 a record unreadable or the chain broken; the failures of
//   DropFile_ReadMessage.
// REQUIRES: message from Mmff_NewMessage; drop, number and marks not nullptr.
[[nodiscard]] int16_t DropFile_NextPending(MmffMessage* message, DropFile* drop, int16_t lowest_class, uint32_t* number,
                                           uint8_t* marks) noexcept;

// DropFile_ForEachPending: walks the chain from the head to the header's
// tail as DropFile_NextPending does and, for each message not delivered,
// reads it into message as DropFile_ReadMessage does, then calls
// visit(context, record, offset, message); the part files the read made are
// removed after each visit. So a listing meets each pending message as the
// delivery would take it, and stops at the damage the delivery would stop
// at. visit returns 0 to go on, anything else to stop (returned).
//   0 every pending message visited; visit's result; 834 a record
//   unreadable or the chain broken (a marks byte unknown among them); the
//   failures of DropFile_ReadMessage (834 or 809: an entry that cannot be
//   read whole). A failure ends the walk after the messages before it.
// REQUIRES: drop, message (from Mmff_NewMessage) and visit not nullptr.
using DropPendingVisit = int16_t (*)(void* context, const DropRecord& record, int32_t offset, MmffMessage* message);
[[nodiscard]] int16_t DropFile_ForEachPending(DropFile* drop, MmffMessage* message, DropPendingVisit visit,
                                              void* context) noexcept;

// DropFile_Mark: kind 1 sets the encapsulated mark; any other kind sets the
// delivered mark and takes the message out of the pending and class counts
// into the delivered count (in memory; the header reaches the file at the
// next add or at close). Marking a delivered message again changes nothing.
//   0; 832 no record carries the number; 834 a record unreadable;
//   831, 832 the rewrite failed (counts unchanged).
[[nodiscard]] int16_t DropFile_Mark(DropFile* drop, uint32_t number, uint8_t kind) noexcept;

// Held marks, for a delivery that must not let a mark reach the disk before
// the copy it stands for: after DropFile_HoldMarks, DropFile_Mark makes its
// marks (and the counts) in memory only, and DropFile_NextPending and
// DropFile_Mark see them as if they were in the records. At most
// kDropHeldMarks records are held (DropFile_HeldFull); a mark beyond gives
// 831 and changes nothing.
// DropFile_WriteHeldMarks: writes every held mark into its record and stops
// holding. 0; 831 a record could not be written (those before it are).
// DropFile_ForgetHeldMarks: stops holding without writing: the records and
// the counts are as when holding began. DropFile_Close forgets what is still
// held.
void DropFile_HoldMarks(DropFile* drop) noexcept;
[[nodiscard]] bool DropFile_HeldFull(const DropFile* drop) noexcept;
[[nodiscard]] int16_t DropFile_WriteHeldMarks(DropFile* drop) noexcept;
void DropFile_ForgetHeldMarks(DropFile* drop) noexcept;

// DropFile_CountPending: the pending messages of class lowest_class and
// above (unsigned comparison of the class characters; ' ' counts as 0, so 0,
// ' ' and '1' count all), from the header's class counts; -1 for no
// DropFile. At most 32,767.
[[nodiscard]] int16_t DropFile_CountPending(const DropFile* drop, uint8_t lowest_class) noexcept;

// ---------------------------------------------------------------------------
// Damaged files
//
// A drop file is damaged when its bytes contradict its own layout: no 0x1A
// after the banner, a header cut short or whose counts do not add up, a
// header naming no gateway, a chain whose links leave the file, point back,
// or reach a record that does not link back, an entry whose counts and sizes
// run past the file or into the next record, a marks byte with bits that no
// operation sets. A read or write that the system refuses (an I/O error) is
// not damage: it may pass, and the file is left alone.
//
// The survey walks a drop file as the operations above do, from the head
// along the next offsets to the header's tail (or, where the counts do not
// lead there, to the end of the chain), and goes past each fault it can:
//   - where a link breaks, it looks further on in the file for the record
//     that links back to the last sound record (each record holds the offset
//     of the record before it), and goes on from there; where several do
//     (adds that failed before they were linked leave such records), the
//     last in the file is the linked one;
//   - the first record is looked for the same way when the head is unusable,
//     and the header at the end of the banner this system writes when no
//     0x1A ends the banner within 512 bytes;
//   - an entry that cannot be read whole, whose extent overlaps the next
//     record, or whose marks are unknown is unreadable: it is counted and
//     reported, never copied, so a damaged marks byte never brings a
//     delivered message back;
//   - but the bytes of an entry marked delivered are never read again (no
//     operation reads them, the next compaction leaves them out): damage
//     there is no damage of the file, and the entry counts as delivered.
// So a survey finds damage exactly where the operations would meet it: the
// delivery (DropFile_NextPending), a listing (DropFile_ForEachPending) and a
// compaction stop at what it reports, and at nothing else.
// Every step moves forward in the file, so a survey ends after at most one
// step per byte of the file and never reads outside it.

// One fault that a survey met, numbered as the operations above number it:
// 803 the header names no gateway, 804 the header is cut short or its
// counts contradict one another, 805 no 0x1A ends the banner, 809 an entry
// runs past the end of the file, 834 a link breaks, a record is cut short,
// an entry overlaps the next record or a marks byte is unknown.
struct DropFault {
  int16_t number;
  int32_t offset;    // where the fault lies: a record's offset, or the header's
  const char* what;  // the fault in words, for people
  bool entry;        // the entry whose record lies at offset is unreadable (counted so);
                     // false for a fault of the header or the chain
};
// Receives each fault as the survey meets it; context is the caller's.
using DropFaultReport = void (*)(void* context, const DropFault& fault);

// What a survey found (and, for a salvage, what it copied).
struct DropSurvey {
  int16_t fault;        // the first fault met; 0 for a sound file
  int16_t io_error;     // the I/O failure that cut the walk short; 0 none
  uint16_t faults;      // how many faults were met
  uint16_t entries;     // entries found, readable or not
  uint16_t pending;     // readable entries not marked delivered
  uint16_t delivered;   // readable entries marked delivered
  uint16_t unreadable;  // entries that cannot be read whole, or whose marks are unknown
  uint16_t recovered;   // salvage: pending entries copied into the live file
  uint16_t classless;   // readable pending entries whose PRIORITY names no class
                        // (DropFile_IsClassless): polls take them as class '3'
};

// DropFile_IsDamageResult: whether result, given by DropFile_Open or
// DropFile_NextPending, may mean a damaged file (803, 804, 805, 809, 834).
// Only a survey tells damage from an I/O error that gave the same number.
[[nodiscard]] bool DropFile_IsDamageResult(int16_t result) noexcept;

// DropFile_Verify: surveys the drop file at path and changes nothing.
// gateway, when not nullptr, is the gateway the file must belong to.
// report (may be nullptr) receives every fault met; *survey the counts.
//   0  the walk ran; survey->fault says whether the file is damaged.
//   802 the file does not open; 803 the header names the other gateway
//   ("SMTP" or "VOXA"): a file in the wrong place, not damage;
//   an I/O error's number (survey->io_error) when a read failed.
// REQUIRES: path and survey not nullptr.
[[nodiscard]] int16_t DropFile_Verify(const char* path, const char* gateway, DropFaultReport report, void* context,
                                      DropSurvey* survey) noexcept;

// DropFile_Salvage: copies every readable pending message of the drop file
// at damaged_path, in chain order and with its encapsulated mark, into the
// drop file of gateway at live_path (created when missing), then marks it
// delivered in the damaged file: copy first, mark after, so a salvage run
// again, or after a failure, copies nothing twice. Messages marked delivered
// or unreadable are not copied; the damaged file keeps them as they are.
// Part files are made in work_dir and removed again. The live file's header
// is written and synced before it is closed.
//   0 (survey->recovered copied); Verify's failures; DropFile_Open's on
//   the live file; DropFile_ReadMessage's, DropFile_AddMessage's and
//   DropFile_Mark's failures for the message in hand, which stays pending in
//   the damaged file; 806 the live file could not be synced or closed; 831
//   a mark in the damaged file could not be written (that message is then
//   in both files).
// REQUIRES: damaged_path, live_path, gateway, work_dir, survey not nullptr;
// the two paths name different files.
[[nodiscard]] int16_t DropFile_Salvage(const char* damaged_path, const char* live_path, const char* gateway,
                                       const char* work_dir, DropFaultReport report, void* context,
                                       DropSurvey* survey) noexcept;

// DropFile_Recover: puts a new drop file in the place of the damaged one at
// path, holding every message it can still read as pending, and keeps the
// damaged bytes beside it under the name set_aside receives: the file's
// name with the extension B00 to B99, the first that is free (a six-digit
// name with the extension BAD when all are taken), in the same directory.
// In that copy every message the new file received is marked delivered, so
// that a later DropFile_Salvage of it copies only what is still missing.
// The steps: copy the damaged file under a unique name; salvage that copy
// into a new drop file of a unique name; sync both; rename the copy to its
// set-aside name; rename the new file over path; sync the directory. A
// failure or a crash before the last rename leaves the damaged file at path
// as it was, to be recovered again; the unique names hold nothing the next
// run relies on.
//   0; Verify's, Salvage's failures; File_GetDirectory's,
//   File_MakeUniqueName's; 806 the copy of the damaged bytes failed, or the
//   directory could not be synced after the renames (both are done); 802
//   a rename failed. Whatever failed, the scratch files are removed.
// REQUIRES: path, gateway, work_dir, set_aside (kFilePathSize bytes) and
// survey not nullptr.
[[nodiscard]] int16_t DropFile_Recover(const char* path, const char* gateway, const char* work_dir, char* set_aside,
                                       DropFaultReport report, void* context, DropSurvey* survey) noexcept;

// DropFile_PeekEntry: what can still be read of an entry that a survey of
// the drop file at path found unreadable (DropFault::entry), for people who
// look for the message it held: its record, its sender when the sender's
// bytes lie in the file (*has_sender), and *end, where its bytes end at the
// latest (the next record when its link leads beyond it, else the end of
// the file). Changes nothing.
//   0; 802 the file does not open; 834 the record does not lie whole in the
//   file; an I/O error's number.
// REQUIRES: path, record, sender, has_sender and end not nullptr.
[[nodiscard]] int16_t DropFile_PeekEntry(const char* path, int32_t offset, DropRecord* record, MmffAddress* sender,
                                         bool* has_sender, int32_t* end) noexcept;

// Inner steps, shared by the operations above.

// DropFile_ReadHeader: finds the first 0x1A from the start of the file
// (within the first 512 bytes), takes the header position after it and
// reads the header. 0; 804; 805.
[[nodiscard]] int16_t DropFile_ReadHeader(DropFile* drop) noexcept;
// DropFile_WriteHeader: writes the header in memory at the header position
// and flushes it. 0; 806; 807.
[[nodiscard]] int16_t DropFile_WriteHeader(DropFile* drop) noexcept;
// DropFile_FindRecord: with *offset other than -1 reads the record there;
// else, with number other than kDropNoNumber, walks the chain to the record
// of that number and sets *offset. 0; 831 seek; 832 no such number; 833
// neither given; 834 the record cannot be read whole or lies outside the
// file, or the chain is broken.
[[nodiscard]] int16_t DropFile_FindRecord(DropFile* drop, DropRecord* record, int32_t* offset,
                                          uint32_t number) noexcept;
// DropFile_RewriteRecord: writes record at offset, or, with offset -1, at
// the offset of the record that carries its number. Flushed. 0; 831 write;
// 832 seek (or no such number); 834.
[[nodiscard]] int16_t DropFile_RewriteRecord(DropFile* drop, const DropRecord& record, int32_t offset) noexcept;
// DropFile_WriteEntry: writes record, sender, lists, text and attachments at
// the current position, the end of the file. Results as DropFile_AddMessage.
[[nodiscard]] int16_t DropFile_WriteEntry(DropFile* drop, const MmffMessage* message,
                                          const DropRecord& record) noexcept;
// DropFile_ReadMessage: clears message and reads the entry whose record lies
// at offset into it, extracting text and attachments into part files in its
// working directory. Attachments of size 0 are not added.
//   0; 664 clearing failed; 831 seek; 834 the entry cannot be read whole;
//   835 a list full; 836 an append failed; 808-811 extraction.
// On failure the part files already made stay named in the message (the
// caller removes them with Mmff_RemovePartFiles).
[[nodiscard]] int16_t DropFile_ReadMessage(DropFile* drop, MmffMessage* message, int32_t offset) noexcept;
// DropFile_ExtractData: copies part->size bytes at the current position into
// a new file of a unique name in message's working directory, in pieces of
// at most 128 bytes, and sets part->path to it.
//   0; 811 no name; 810 not created; 808 write (or close) failed; 809 a read
//   error, a negative size or the drop file ending first. A failed
//   extraction deletes its file.
[[nodiscard]] int16_t DropFile_ExtractData(DropFile* drop, const MmffMessage* message, MmffPart* part) noexcept;
// DropFile_Compact: replaces the file by a copy that holds only its pending
// messages, in their order, numbered again from 0, with their encapsulated
// marks. Delivered count 0, pending = total afterwards.
//   0; File_GetDirectory's and Mmff_NewMessage's failures; File_CreateUnique's
//   (604, 611, 615; the copy is a scratch file); the failures of DropFile_Open, DropFile_ReadMessage,
//   DropFile_AddMessage and DropFile_Mark on the copy; 806 the copy could not
//   be synced or closed; 802 the copy could not be renamed into place or the
//   file not reopened (then drop->stream is nullptr).
// Before the rename nothing of this file changes; the copy is removed.
[[nodiscard]] int16_t DropFile_Compact(DropFile* drop) noexcept;
