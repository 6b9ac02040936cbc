// processor/mmff/mmff_write.h: writing messages into MMFF.
//
// Mmff_WriteMessage turns an MmffMessage whose text and attachments lie in
// part files into MMFF: TO and FROM lines, DATE, TIME, SUBJECT, PRIORITY,
// optionally the EXT records, ATTACHMENT (or XATTACH) lines, TEXT (or XTEXT)
// and the content bytes. The message is assembled apart and only then copied
// to its destination; into an MMFF file (or an empty encapsulation file)
// only its header is assembled, the content bytes following straight from
// their part files. The header is held in memory up to 4 KB and goes into
// a scratch file in the message's working directory only beyond that; into
// an encapsulation file that holds something the message is assembled
// whole in a scratch file. A copy that fails part-way is cut off again, so
// a failure never leaves half a message there. Every line ends with the
// MmffFile's line-end text; the text part's own line ends are rewritten to
// it too.
// Memory use does not grow with the message: the held header, one group
// buffer and the file layer's copy buffers.
//
// Nothing here reports; callers report with their own message.
#pragma once

#include <cstdint>

#include "processor/mmff/mmff.h"
#include "processor/mmff/mmff_file.h"

inline constexpr int16_t kMmffScratchFailed = 781;  // scratch name or scratch file failed
inline constexpr int16_t kMmffGroupTooLong = 785;   // a group's text would exceed 8192 bytes
inline constexpr int16_t kMmffNoGroupMemory = 786;  // no memory for the group buffer

inline constexpr uint16_t kMmffGroupLimit = 8192;   // longest group text
inline constexpr uint16_t kMmffGroupBuffer = 9216;  // group buffer size

// Options of Mmff_WriteMessage.
inline constexpr uint8_t kMmffOptXAttach = 0x40;  // attachments as separate files (XATTACH)
inline constexpr uint8_t kMmffOptXText = 0x80;    // the text as a separate file (XTEXT)

// Mmff_WriteMessage: writes message into file (appended at its end), or
// with encapsulated 1 into destination from that stream's start (then no TO
// and FROM lines, extended forced to 1, options to 0, P1RECIP groups only for
// CSI recipients). extended 1 writes the EXT records. XATTACH and XTEXT
// files are made in the directory of file->path.
//   0    written.
//   781  a scratch file was needed and could not be made.  785 a group too long.  786 no group buffer.
//   732  file not open.
//   the file layer's numbers (615, 606, 604, ...) when a part's file cannot
//   be opened, converted or copied; Spool results when a list cannot be read.
// On failure the destination is untouched (a copy into it that failed
// part-way is cut back) and the scratch file deleted, and so are the XATTACH
// and XTEXT files made for the message.
// The text part's file is rewritten with the file's line ends and
// message->text.size set to its new size.
// REQUIRES: message from Mmff_NewMessage; destination open when
// encapsulated.
[[nodiscard]] int16_t Mmff_WriteMessage(MmffMessage* message, MmffFile* file, uint8_t extended, uint8_t encapsulated,
                                        DosFile* destination, uint8_t options) noexcept;

// Mmff_BuildGroup: the text of one EXT group (header "G:length:KEYWORD:KIND"
// and content, each line ending in line_end) into buffer, NUL-terminated;
// *length its length. kind is "DATE" (record an MmffDate), "ADDR" (an
// MmffAddress), "FILE" (an MmffPart); "ALIAS" and "TAGS" (an MmffAddress)
// are the nested address groups.
//   0; 785 the group text would exceed 8192 bytes.
// REQUIRES: buffer holds kMmffGroupBuffer bytes; line_end at most 2 bytes.
[[nodiscard]] int16_t Mmff_BuildGroup(char* buffer, const char* kind, const char* keyword, const void* record,
                                      const char* line_end, uint16_t* length) noexcept;
