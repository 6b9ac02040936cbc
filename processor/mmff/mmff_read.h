// processor/mmff/mmff_read.h: reading messages from an MMFF file.
//
// Mmff_ReadMessage takes the next message from where the file's stream
// stands into an MmffMessage: the header lines up to TEXT build the fields
// and lists; the text and attachment bytes that follow are copied into part
// files in the message's working directory. A taken message (an XO line in
// its header) is passed over without part files. Lines are read into a
// buffer of 2048 bytes; longer lines are read in pieces, each taken as a
// line. Malformed lines and records are lost one by one and never stop the
// reading; the reader never reads past its buffers and always moves forward.
//
// Nothing here reports; callers report with their own message.
#pragma once

#include <cstdint>

#include "processor/mmff/mmff.h"
#include "processor/mmff/mmff_file.h"

// Results that reach the caller of Mmff_ReadMessage / Mmff_MarkTaken.
inline constexpr int16_t kMmffNoMoreMessages = 705;     // no further message in the file
inline constexpr int16_t kMmffReadError = 736;          // a read error in the MMFF file
inline constexpr int16_t kMmffBadRecord = 740;          // malformed record header; mark: TEXT before any TO
inline constexpr int16_t kMmffMarkWriteFailed = 739;    // writing "XO" failed
inline constexpr int16_t kMmffTellFailed = 760;         // taking the file position failed
inline constexpr int16_t kMmffSkipFailed = 761;         // skipping a taken message's content failed
inline constexpr int16_t kMmffNoPartName = 762;         // no unique part file name
inline constexpr int16_t kMmffPartCreateFailed = 763;   // creating a part file failed
inline constexpr int16_t kMmffContentReadFailed = 764;  // reading the content failed
inline constexpr int16_t kMmffPartWriteFailed = 765;    // writing a part file failed
// Results of single lines and records, which lose that line or entry only.
inline constexpr int16_t kMmffAddressNoColon = 720;      // TO/XO/FROM value without type colon
inline constexpr int16_t kMmffAttachNoSpace = 721;       // ATTACHMENT value without space
inline constexpr int16_t kMmffGroupReadFailed = 741;     // reading a group's content failed
inline constexpr int16_t kMmffAddrListFull = 742;        // EXT address group: list full
inline constexpr int16_t kMmffAddrAppendFailed = 743;    // EXT address group: append failed
inline constexpr int16_t kMmffAttachListFull = 744;      // P2ATT group: list full
inline constexpr int16_t kMmffAttachAppendFailed = 745;  // P2ATT group: append failed
inline constexpr int16_t kMmffLineListFull = 766;        // TO/XO/ATTACHMENT line: list full
inline constexpr int16_t kMmffLineAppendFailed = 767;    // TO/XO/ATTACHMENT line: append failed

// Groups nested deeper than this are malformed (740); real messages nest 3.
inline constexpr int kMmffMaxGroupDepth = 16;

// Mmff_ReadMessage: clears message, records the stream's position as its
// start offset and reads the next message.
//   0    a message was read (at least one of its lines was handled); its
//        part files exist (text: message->text.path; attachments: the paths
//        in the list).
//   705  no further message.   736 read error.   760 position failed.
//   732  the file is not open.  635 no memory for the reader's buffers.
//   761  a taken message's content could not be skipped.
//   762-765  copying the content out failed (the part files made so far are
//        listed in the message; remove them with Mmff_RemovePartFiles).
// Afterwards the stream stands after the message's last content byte (or
// at the end of the file, when the file ends early: a shorter part file is
// no failure). Sizes below 0 count as 0.
// REQUIRES: message from Mmff_NewMessage; file open.
[[nodiscard]] int16_t Mmff_ReadMessage(MmffMessage* message, MmffFile* file) noexcept;

// Mmff_MarkTaken: turns the first TO keyword of the message (which begins at
// message->start_offset) into XO. The stream's position is kept.
//   0    marked, or the end of the file came first (nothing marked).
//   732  not open.   605 the seek failed.   736 read error.
//   739  writing "XO" failed.   740 the header has no TO before TEXT.
[[nodiscard]] int16_t Mmff_MarkTaken(const MmffMessage* message, MmffFile* file) noexcept;
