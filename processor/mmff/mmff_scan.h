// processor/mmff/mmff_scan.h: finding whole messages in an MMFF file by their
// framing alone, cutting a file back to its whole messages, and moving bytes
// of a file into a dead-letter file.
//
// A scan does not take a message apart: it follows the header lines (split
// as the reader splits them, Mmff_SplitHeaderLine) up to TEXT (or XTEXT,
// whose text travels in a file of its own) and passes over the text bytes
// and the bytes of each attachment an ATTACHMENT line declares. An EXT line
// is followed by exactly as many bytes as its record header's length says;
// they are passed over whole, so no value inside an extended record is taken
// for a header line. VERSION lines and empty lines before a message's first
// line belong to no message. Lines end in the line-end text of the file's
// type (0 CR, 1 LF, 2 CR LF); a last line without its line end is not whole.
// So a scan serves files of every line-end type and files written with
// separate text and attachment files, which the reader does not take.
//
// Nothing here reports; callers report with their own message.
#pragma once

#include <cstdint>

#include "common/file.h"

struct MmffFile;

// What a scan found, as byte offsets in the file.
struct MmffScan {
  int32_t begin;             // the message's first line (after VERSION and empty lines)
  int32_t end;               // just after its last content byte (whole message)
  int32_t text_bytes;        // the TEXT value (0 for XTEXT)
  int32_t attachment_bytes;  // the sum of the ATTACHMENT sizes
};

// One header line of the message being scanned: its keyword (as written)
// and its value, trailing white space removed. EXT lines are passed too,
// their extended bytes are not. The texts live only during the call.
using MmffLineHook = void (*)(void* context, const char* keyword, const char* value);

inline constexpr int16_t kMmffScanWhole = 0;  // a whole message
inline constexpr int16_t kMmffScanNone = 1;   // only VERSION and empty lines remain
inline constexpr int16_t kMmffScanCut = 2;    // the file ends inside the message

// Mmff_ScanMessage: scans the message that starts at offset start.
//   0  a whole message: scan->begin .. scan->end.
//   1  no further message: scan->begin = scan->end = the file's size.
//   2  the file ends inside the message: scan->begin is where it starts,
//      scan->end the file's size.
//   603 read error; 605 seek failed; 610 the file's size could not be had
//   or is beyond 32 bits (nothing scanned).
// The stream's position is undefined afterwards. hook may be nullptr.
// REQUIRES: stream open for reading; start within the file.
[[nodiscard]] int16_t Mmff_ScanMessage(DosFile* stream, int32_t start, uint8_t line_end_type, MmffScan* scan,
                                       MmffLineHook hook, void* context) noexcept;

// Mmff_TrimFile: cuts the file at path back to the end of its last whole
// message (keeping a leading VERSION line). A file that does not exist is
// left so. *cut (if given) receives the number of bytes removed.
//   0; 615 the file does not open; 603, 605, 610 as for the scan (the file
//   is then left as it was); 606 the file could not be cut.
[[nodiscard]] int16_t Mmff_TrimFile(const char* path, uint8_t line_end_type, int32_t* cut) noexcept;

// Mmff_CopyBytes: appends the bytes from offset from up to offset to (to
// below 0: up to the end) of file to the file at path, which is created
// when absent, and makes them durable there (with the new file's name in
// its directory) before it returns. The
// position of file's stream is kept; file is not changed.
//   0; 615 path does not open; 605 a seek failed; 603 a read error or the
//   file ends before to; 610 to below 0 for a file beyond 32 bits (nothing
//   copied); 606 a write, the sync or the close failed (what was appended
//   stays).
// REQUIRES: file open; 0 <= from.
[[nodiscard]] int16_t Mmff_CopyBytes(MmffFile* file, int32_t from, int32_t to, const char* path) noexcept;

// Mmff_MessageBegin: where the next message of file begins at or after
// from: the blank lines and line ends before its first line passed over
// (the file's size when only such lines follow). The position of file's
// stream is kept.
//   0; 603, 605, 610 as for the scan (*begin is then from).
// REQUIRES: file open; 0 <= from.
[[nodiscard]] int16_t Mmff_MessageBegin(MmffFile* file, int32_t from, int32_t* begin) noexcept;

// Mmff_MoveTail: moves the bytes from offset from to the end of file into
// the file at path (Mmff_CopyBytes), then cuts file at from; its stream
// then stands at its new end. A crash between the two leaves the bytes in
// both files, never in neither.
//   0; the results of Mmff_CopyBytes (file unchanged); 606 the cut failed
//   (the bytes are in both files).
// REQUIRES: file open; 0 <= from.
[[nodiscard]] int16_t Mmff_MoveTail(MmffFile* file, int32_t from, const char* path) noexcept;
