// processor/routing/split.h: the split run, which fetches the post office's
// outgoing mail and distributes it between the two drop files.
//
// Split_Run starts the real fetch program, which leaves the outgoing
// messages in the fetched-messages file KSTRLPath\KSPMMFF.GET; it reads that
// file message by message, classifies every recipient (Route_ClassifyMessage)
// and appends to the SMTP drop file a copy of the message that carries only
// its SMTP recipients, and to the VOXA drop file a copy with only its VOXA
// recipients. A message with recipients of both kinds is stored twice. A
// message stored completely is marked taken in the fetched file (its first
// TO becomes XO) and the file is compacted at the end of each pass, so what
// remains in it is exactly what still has to be stored. Passes are repeated
// (a fetch, then the reading) while a pass stores a message, once only with
// -K.
//
// What a dead run leaves behind is taken up safely:
// - a message already marked taken (XO) was stored by a run that died before
//   its compaction; it is passed over and leaves the file at the compaction;
// - a message stored in the drop files that cannot be marked (a header
//   without a TO line, only P1RECIP groups) is dropped from the file all the
//   same: the compaction leaves out the messages the pass stored, by their
//   start offsets;
// - a message that fails stays unmarked and is read again by the next run;
//   when its first gateway's copy was stored before the second failed, that
//   copy is withdrawn again (marked delivered without being handed out), so
//   the retry does not give the first gateway the message twice;
//   a pass that stores no message ends the passes, so a message that fails
//   every time cannot keep the run fetching for ever.
// The fetched file is replaced by its compacted copy in one rename.
//
// Damaged input loses nothing: the dead-letter file KSTRLPath\KSPMMFF.BAD,
// only ever appended to, receives unchanged the bytes of
// - a message that the end of the fetched file cuts short (its declared
//   TEXT or attachment sizes run past the end, or its header never reaches
//   TEXT), with whatever follows it: it is never stored, and it leaves the
//   fetched file at once, so no later fetch appends behind it into its
//   declared length. Reported as 768 "Message Cut Short Moved to \"%s\"";
//   the messages before it are stored as usual. Before every fetch, a
//   message cut short that an earlier run left at the end of the fetched
//   file is set aside the same way; when that fails, no fetch is made;
// - a message with no recipient for either gateway, reported as 770
//   "Message Without Recipients Moved to \"%s\"", which then leaves the
//   fetched file as a stored one does.
// When the bytes cannot be written there ("Unable To Move Message to
// \"%s\"", with the failure's number), the message stays in the fetched
// file and the passes end.
//
// Every failure is reported once through ERR_Report (a message's failure
// with the message's position in the run as the second number).
// Single-threaded, under the processor's lock.
#pragma once

#include <cstdint>

struct ProcConfig;
struct MmffMessage;
struct MmffAddress;
struct DropFile;

// Results of the gateway copy that classification does not already name.
inline constexpr int16_t kSplitGetP1Recip = 390;     // "Cannot Retrieve a P1RECIP from the List"
inline constexpr int16_t kSplitGetP2To = 391;        // "Cannot Retrieve a P2TO from the List"
inline constexpr int16_t kSplitGetP2Cc = 392;        // "Cannot Retrieve a P2CC from the List"
inline constexpr int16_t kSplitGetAttachment = 393;  // "Cannot Retrieve a Attachment from the List"
inline constexpr int16_t kSplitAddAttachment = 394;  // "Cannot Add an Attachment To The List"
inline constexpr int16_t kSplitGetP1Group = 395;     // "Cannot Retrieve a P1GROUP from the List"
inline constexpr int16_t kSplitAddP1Group = 396;     // "Cannot Add a P1GROUP To the List"
inline constexpr int16_t kSplitAddP1Recip = 397;     // "Cannot Add a P1RECIP to the List"
inline constexpr int16_t kSplitAddP2Cc = 398;        // "Cannot Add a P2CC to the List"
inline constexpr int16_t kSplitAddP2To = 399;        // "Cannot Add a P2TO to the List"
// A fetched message with no recipient for either gateway, set aside: "Message
// Without Recipients Moved to \"%s\"" with the dead-letter file's path.
inline constexpr int16_t kSplitNoRecipient = 770;

// What a split run did, beside its result.
struct SplitOutcome {
  uint16_t passes;        // fetches made
  uint16_t stored;        // messages that left the fetched file
  uint16_t failed;        // messages that failed and stay in it
  bool message_failure;   // the result is a message's failure (reported;
                          // the message stays for the next run), not a
                          // failure of the fetch or of opening the files
  int16_t close_failure;  // the first failed close of a drop file or of the
                          // fetched file after its compaction (reported;
                          // what was stored stays stored), else 0
};

// Split_Run: fetch passes as above.
//   0    the passes ended without failure (also: no mail).
//   the fetch program's non-zero status, -1 (not started) or 900 (command
//   line too long), not reported; the results of Mmff_NewMessage and
//   DropFile_Open, reported; the failure of the last message handled (390
//   to 399, the drop file's add failure), reported, with
//   outcome->message_failure set; otherwise the failure of a close
//   (outcome->close_failure: the drop file's header write or compaction,
//   reported with "Unable To Add Message to Drop File \"%s\"", or the
//   fetched file's close after its compaction, reported with "Unable To
//   Remove Stored Messages From MMFF File \"%s\"", which also ends the
//   passes).
// A failure to read the fetched file ends the passes and is reported; it
// does not change the result. outcome may be nullptr.
// REQUIRES: config from a successful CFG_Init.
[[nodiscard]] int16_t Split_Run(ProcConfig* config, SplitOutcome* outcome = nullptr) noexcept;

// What Split_StoreRoutes stored.
struct SplitStored {
  uint8_t written;        // route bits of the drop files written to, to be synced
  DropFile* first;        // the first copy's drop file (nullptr: none stored)
  uint32_t first_number;  //   and its message number there
};

// Split_StoreRoutes: the split's storing of a classified message (after
// Route_ClassifyMessage): for each gateway of routes (ROUTE_SMTP, ROUTE_VOXA)
// that has recipients in it, appends its copy (Split_CopyForGateway, or the
// message itself when the gateway takes all of it) to that gateway's drop
// file, with an activity record 8. position is the message's place, the
// second number of a report.
//   0; 390-399 (reported); the drop file's add failure, reported as "Unable
//   To Add Message to Drop File \"%s\"". On a failure the copies stored
//   before it stay: the caller withdraws stored->first (marks it delivered)
//   when it stores the message again later.
// REQUIRES: message read and classified; copy from Mmff_NewMessage; smtp
// and voxa the open drop files of their gateways.
[[nodiscard]] int16_t Split_StoreRoutes(MmffMessage* message, MmffMessage* copy, DropFile* smtp, DropFile* voxa,
                                        uint8_t routes, uint16_t position, SplitStored* stored) noexcept;

// Split_DropFileOf: the path of a gateway's drop file: VOXADropFile when
// gateway is "VOXA" (in any case), SMTPDropFile otherwise.
[[nodiscard]] const char* Split_DropFileOf(const ProcConfig& config, const char* gateway) noexcept;

// Split_CopyForGateway: builds in copy the message as one gateway receives
// it: subject, date, sender, text part (the same local file, or the same
// bytes of a text left in its source), header
// length, priority, byte totals, every attachment and every P1GROUP entry,
// the P1RECIP entries whose route byte has route_bit, and the P2TO and P2CC
// entries whose route byte has route_bit or is 0. The copy shares the
// message's part files.
//   0; 390-399 the first list that could not be read or appended to,
//   reported.
// REQUIRES: copy and message from Mmff_NewMessage; route_bit 64 or 128.
[[nodiscard]] int16_t Split_CopyForGateway(MmffMessage* copy, MmffMessage* message, uint8_t route_bit) noexcept;

// Split_CopyFiltered: the copy that Split_CopyForGateway and
// Encap_CopyWithoutCsi share: clears copy, copies the fixed fields, every
// attachment and P1GROUP entry, and the P1RECIP, P2TO and P2CC entries that
// keep_recipient and keep_header accept (bit is passed through). Results
// and reports as Split_CopyForGateway.
using SplitKeep = bool (*)(const MmffAddress& address, uint8_t bit);
[[nodiscard]] int16_t Split_CopyFiltered(MmffMessage* copy, MmffMessage* message, SplitKeep keep_recipient,
                                         SplitKeep keep_header, uint8_t bit) noexcept;
