// processor/routing/encap.h: encapsulation, how the delivery hands a message
// to its post office (CSI) recipients under -J.
//
// The CSI envelope recipients get the message not directly but wrapped: a
// wrapping message addressed to the special mailbox XXENC of each CSI
// recipient's post office carries the whole message, in the writer's
// encapsulated form, as its one attachment ENCATT. It has the message's
// subject, sender and priority, no text, no date (the writer dates it now)
// and no P2TO, P2CC or P1GROUP entries, and it is written without EXT
// records. All other recipients get the message itself without the CSI
// envelope recipients (Encap_CopyWithoutCsi); its header lists still show
// them.
//
// The XXENC address of network/post office/mailbox keeps everything up to
// and including the second slash and continues with "XXENC". An address
// with fewer than two slashes gets a slash at its end and then "XXENC"
// (NET1/PO1 becomes NET1/PO1/XXENC); an address whose part before the
// second slash is too long for the address field keeps as much of it as
// leaves room for "XXENC". Two recipients of one post office give two equal
// entries; they are not merged.
//
// The ENCATT file is a file of a unique name without extension in the
// message's working directory; it is deleted before Encap_WriteEncapsulated
// returns, whatever the outcome. Every failure is reported once through
// ERR_Report. Single-threaded, under the processor's lock.
#pragma once

#include <cstddef>
#include <cstdint>

struct MmffFile;
struct MmffMessage;

inline constexpr const char* kEncapMailbox = "XXENC";
inline constexpr const char* kEncapAttachmentName = "ENCATT";

// Encap_WriteEncapsulated: writes the wrapping message for the CSI envelope
// recipients of message into output, with the delivery's write options.
// *written is 1 only when a wrapping message was written.
//   0    written, or nothing to write (no CSI envelope recipient).
//   a P1RECIP entry that could not be fetched, when no CSI recipient was
//   found (the entry is passed over, not reported).
//   the results of Mmff_NewMessage ("Unable To Initialize MMFF Message
//   Resource"), File_MakeUniqueName ("Unable To Create Temporary Encap MMFF
//   File"), File_Open ("Unable To Open Temporary Encap MMFF File") and the
//   writer ("Unable To Write MMFF Message to File"), each reported. The
//   output file is untouched after a failure.
// REQUIRES: output open; message from Mmff_NewMessage; written not nullptr.
[[nodiscard]] int16_t Encap_WriteEncapsulated(MmffFile* output, MmffMessage* message, uint8_t options,
                                              uint8_t* written) noexcept;

// Encap_CopyWithoutCsi: builds in copy the message without its CSI envelope
// recipients: the fixed fields, the same part files, every attachment,
// P1GROUP, P2TO and P2CC entry, and every P1RECIP entry whose type code is
// not 2.
//   0; 390-399 the first list that could not be read or appended to,
//   reported.
// REQUIRES: copy and message from Mmff_NewMessage.
[[nodiscard]] int16_t Encap_CopyWithoutCsi(MmffMessage* copy, MmffMessage* message) noexcept;

// Encap_MailboxAddress: the XXENC address of a CSI address text into out
// (out_size bytes, NUL-terminated, cut to fit); its length.
// REQUIRES: out holds out_size >= 1 bytes; address not nullptr.
size_t Encap_MailboxAddress(char* out, size_t out_size, const char* address) noexcept;
