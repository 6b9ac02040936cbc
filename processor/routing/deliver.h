// processor/routing/deliver.h: the delivery run, which fills the calling
// gateway's MMFF output file with its share of the queued messages.
//
// Deliver_Run takes the pending messages of the calling gateway's drop file
// (Split_DropFileOf: the VOXA drop file when CallingGateway is "VOXA" in any
// case, the SMTP drop file otherwise) and writes up to MessageLimit of them into the output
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
// (Mmff_TrimFile); the gateway never reads a half message followed by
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
