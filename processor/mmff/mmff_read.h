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
inline constexpr int16_t kMmffBadRecord = 740;          // malformed record header
inline constexpr int16_t kMmffMarkWriteFailed = 739;    // writing "XO" failed
inline constexpr int16_t kMmffTellFailed = 760;         // taking the file position failed
inline constexpr int16_t kMmffSkipFailed = 761;         // skipping a taken message's content failed
inline constexpr int16_t kMmffNoPartName = 762;         // no unique part file name
inline constexpr int16_t kMmffPartCreateFailed = 763;   // creating a part file failed
inline constexpr int16_t kMmffContentReadFailed = 764;  // reading the content failed
inline constexpr int16_t kMmffPartWriteFailed = 765;    // writing a part file failed
inline constexpr int16_t kMmffCutShort = 768;           // the file ends inside the message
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
// The number of a malformed record again, named for the cause the mark
// returns it for: no TO line to turn into XO (TEXT before any TO, or none
// where the message was read).
inline constexpr int16_t kMmffMarkNoTo = kMmffBadRecord;

// Header lines: at most 20 characters before the colon, at most 256 in the
// value.
inline constexpr uint16_t kMmffKeywordMax = 20;
inline constexpr uint16_t kMmffValueMax = 256;

// Mmff_SplitHeaderLine: splits a header line "KEYWORD:value" as the reader
// takes it: the keyword is the text before the first colon, front white
// space skipped and trailing white space removed, and is taken only when at
// most 20 characters (blanks included) stand before the colon; the value is
// the text after the colon without white space at either end. line loses
// its trailing white space. keyword holds 21 bytes, value 257.
//   0    both taken.
//   641  no colon, or more than 20 characters before it: no header line
//        (keyword "").
//   640  the value is longer than 256 characters: the line is passed over,
//        but keyword is set (value holds its first 256 characters).
[[nodiscard]] int16_t Mmff_SplitHeaderLine(char* line, char* keyword, char* value) noexcept;

// Groups nested deeper than this are malformed (740); real messages nest 3.
inline constexpr int kMmffMaxGroupDepth = 16;

// Mmff_ReadMessage: clears message, records the stream's position as its
// start offset and reads the next message.
//   0    a message was read (at least one of its lines was handled); its
//        part files exist (text: message->text.path; attachments: the paths
//        in the list). With message->text_in_place set, the text and the
//        first attachments stay in the file instead (see MmffMessage):
//        message->text_source is file's stream, and their paths the held
//        names of the part files they would have had.
//   705  no further message.   736 read error.   760 position failed.
//   768  the file ends inside the message: before its TEXT line, within its
//        TEXT line (no line end), or before the last of the content bytes
//        that its TEXT and attachment sizes declare (also for a taken
//        message). Such a message must not be taken for a whole one: a
//        later fetch appending behind it would run into its declared
//        length. No part file is kept for the content cut short; the stream
//        stands at the end of the file.
//   732  the file is not open.  635 no memory for the reader's buffers.
//   761  a taken message's content could not be skipped.
//   762-765  copying the content out failed (the part files made so far are
//        listed in the message; remove them with Mmff_RemovePartFiles).
// Afterwards the stream stands after the message's last content byte (or
// at the end of the file, when the file ends early: a shorter part file is
// no failure). Sizes below 0 count as 0.
// A header line with the keyword XO marks the message taken whatever its
// value (also one too long to be read); message->to_offset receives where
// the keyword of the first header line with the keyword TO stands, which is
// the line Mmff_MarkTaken turns into XO.
// An ATTACHMENT line frames the content whenever its size can be read: the
// name is the text before the first blank and the size the number after
// it; a value that is a number alone is a nameless attachment of that size
// (the writer declares it by its index), and a value whose last blank is
// followed by a number alone takes its size from there and its name from
// the text before that blank.
// REQUIRES: message from Mmff_NewMessage; file open.
[[nodiscard]] int16_t Mmff_ReadMessage(MmffMessage* message, MmffFile* file) noexcept;

// Mmff_MarkTaken: turns the keyword of the message's first TO line (at
// message->to_offset, as Mmff_ReadMessage found it, however long the line)
// into XO. The stream's position is kept.
//   0    marked.
//   732  not open.   605 a seek failed.   736 read error.
//   739  writing "XO" failed.   740 the header has no TO line (or the file
//        no longer holds TO there): nothing is marked.
[[nodiscard]] int16_t Mmff_MarkTaken(const MmffMessage* message, MmffFile* file) noexcept;
// Mmff_MarkTakenAt: Mmff_MarkTaken for the message whose first TO line
// begins at to_offset (its to_offset, kept from its read).
[[nodiscard]] int16_t Mmff_MarkTakenAt(int32_t to_offset, MmffFile* file) noexcept;

// Mmff_SkipMessage: reads the next message's header as Mmff_ReadMessage
// does and passes over its content without copying it out: no part file is
// made. Results as Mmff_ReadMessage (0, 705, 732, 736, 760, 761, 768, 635).
// REQUIRES: message from Mmff_NewMessage; file open.
[[nodiscard]] int16_t Mmff_SkipMessage(MmffMessage* message, MmffFile* file) noexcept;
