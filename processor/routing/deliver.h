// processor/routing/deliver.h: the delivery run, which fills the calling
// gateway's MMFF output file with its share of the queued messages.
//
// Deliver_Run takes the pending messages of the calling gateway's drop file
// (the VOXA drop file when CallingGateway is "VOXA" in any case, the SMTP
// drop file otherwise) and writes up to MessageLimit of them into the output
// file named on the command line, each marked delivered right after it is
// written. When fewer than MessageLimit pending messages of class Priority
// or above wait, it first runs the split (Split_Run), which fetches new mail
// and stores it in both drop files; that refill happens at most once per
// run, before the first message is written. With -J a message that has
// post office (CSI) envelope recipients is first written as a wrapping
// message to their XXENC mailboxes (Encap_WriteEncapsulated) and marked with
// the encapsulated mark; the next pass of the loop writes the message itself
// without those recipients. Such a message counts twice against the limit.
//
// A run killed while it appends a message leaves a partial message at the
// end of the output file; that message is still pending in its drop file,
// since the mark comes only after the write. So before anything is appended,
// the output file is cut back to the end of its last whole message
// (Deliver_TrimOutput); the gateway never reads a half message followed by
// whole ones.
//
// When no message was written the output file is closed with compaction,
// which drops the messages the gateway has already taken; a file of CR line
// ends (type 0), which the compaction's reader cannot take apart, is closed
// without it, so that what it holds is kept.
//
// Every failure is reported once through ERR_Report with the message
// position as the second number; the run's result is 0 or the failure that
// ended it. Single-threaded, under the processor's lock.
#pragma once

#include <cstdint>

#include "common/file.h"

struct ProcConfig;
struct MmffFile;
struct MmffMessage;

// Deliver_Run: one delivery for the calling gateway.
//   0    the delivery ran to its end (also when nothing was written).
//   the result of DropFile_Open ("Unable To Open Drop File"), Mmff_OpenFile
//   ("Unable To Open MMFF File"), Mmff_NewMessage, DropFile_NextPending
//   ("Unable To Read Message From Drop File"), the writer ("Unable To Write
//   MMFF Message to File"), each reported; a failure to mark a message
//   ("Unable To Mark Message in Drop File": unmarked, it would be written
//   again and again); a failure of the encapsulation (reported there); a
//   failure of the fetch program or of the split's own set-up, returned
//   unchanged with nothing delivered. A fetched message that the split
//   could not store has been reported there; it waits in the fetched file
//   for the next run and does not keep this run from delivering.
// Messages delivered before a failure stay delivered.
// REQUIRES: config from a successful CFG_Init; the activity log open.
[[nodiscard]] int16_t Deliver_Run(ProcConfig* config) noexcept;

// Deliver_WriteMessage: writes message into output. With option_j the
// message is written without its CSI envelope recipients
// (Encap_CopyWithoutCsi into a second message in the message's working
// directory). What is to be written is written only when it has at least one
// P1RECIP entry; otherwise nothing is written and the result is 0. The
// writer gets extended = option_h, encapsulated 0 and options.
//   0; the writer's failure (not reported here); the result of
//   Mmff_NewMessage ("Unable To Initialize MMFF Message Resource") or of the
//   copy (390 to 398), reported.
// REQUIRES: output open; message not nullptr.
[[nodiscard]] int16_t Deliver_WriteMessage(MmffFile* output, MmffMessage* message, uint8_t option_j, uint8_t option_h,
                                           uint8_t options) noexcept;

// ---------------------------------------------------------------------------
// Finding whole messages in an MMFF file as the writer lays them out.
//
// A message is its header lines up to TEXT (or XTEXT, whose text travels in
// a file of its own), then the text bytes and the bytes of each attachment
// that an ATTACHMENT line declares. An EXT line is followed by exactly as
// many bytes as its record header's length says; they are passed over
// whole, so no value inside an extended record is taken for a header line.
// VERSION lines and empty lines before a message's first line belong to no
// message. Lines end in the line-end text of the file's type (0 CR, 1 LF,
// 2 CR LF); a last line without its line end is not whole.

// What a scan found, as byte offsets in the file.
struct DeliverScan {
  int32_t begin;             // the message's first line (after VERSION and empty lines)
  int32_t end;               // just after its last content byte (whole message)
  int32_t text_bytes;        // the TEXT value (0 for XTEXT)
  int32_t attachment_bytes;  // the sum of the ATTACHMENT sizes
};

// One header line of the message being scanned: its keyword (as written)
// and its value, trailing white space removed. EXT lines are passed too,
// their extended bytes are not. The texts live only during the call.
using DeliverLineHook = void (*)(void* context, const char* keyword, const char* value);

inline constexpr int16_t kDeliverScanWhole = 0;  // a whole message
inline constexpr int16_t kDeliverScanNone = 1;   // only VERSION and empty lines remain
inline constexpr int16_t kDeliverScanCut = 2;    // the file ends inside the message

// Deliver_ScanMessage: scans the message that starts at offset start.
//   0  a whole message: scan->begin .. scan->end.
//   1  no further message: scan->begin = scan->end = the file's size.
//   2  the file ends inside the message: scan->begin is where it starts,
//      scan->end the file's size.
//   603 read error; 605 seek failed; 610 the file's size could not be had.
// The stream's position is undefined afterwards. hook may be nullptr.
// REQUIRES: stream open for reading; start within the file.
[[nodiscard]] int16_t Deliver_ScanMessage(DosFile* stream, int32_t start, uint8_t line_end_type, DeliverScan* scan,
                                          DeliverLineHook hook, void* context) noexcept;

// Deliver_TrimOutput: cuts the file at path back to the end of its last
// whole message (keeping a leading VERSION line). A file that does not exist
// is left so. *cut (if given) receives the number of bytes removed.
//   0; 615 the file does not open; 603, 605, 610 as for the scan; 606 the
//   file could not be cut.
[[nodiscard]] int16_t Deliver_TrimOutput(const char* path, uint8_t line_end_type, int32_t* cut) noexcept;
