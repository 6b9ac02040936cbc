// inilib/ini.h: the installer's INI library, common base: the line tests
// that both the handle-based reader (inihndl.h) and the writer
// (ini_writer.h) use, and the library's result numbers.
//
// Line rules:
// - Section header: after leading white space (space, tab, LF, VT, FF, CR)
//   a '['; the name is the text after it up to the first ']', blanks
//   included; text after the ']' is ignored. A '[' without ']' is no header.
// - Comment: after leading white space, a ';'.
// - Entry: a line with an '=': the key is taken with Tok_Keyword and the
//   value with Tok_Value (separator '=', the handle's widths as maximum
//   lengths, no stop characters: a ';' stays in the value).
// - Any other line is skipped.
// - Section names are compared without regard to the case of a-z.
//
// Each line test first writes "Enter Function: <its name>" at level 9
// through the audit facility (filtered out at the installer's threshold).
#pragma once

#include <cstddef>
#include <cstdint>

// Results of the INI library.
inline constexpr int16_t kIniOk = 0;
inline constexpr int16_t kIniEndOfFile = 1;           // reading entries: end of the file
inline constexpr int16_t kIniAlreadyOpen = 2;         // a file is already open on the handle
inline constexpr int16_t kIniNextSection = 2;         // reading entries: the next section begins
inline constexpr int16_t kIniNotOpen = 3;             // no file open on the handle
inline constexpr int16_t kIniNotSetUp = 4;            // the handle was never set up
inline constexpr int16_t kIniNoSection = 5;           // no such section
inline constexpr int16_t kIniNoSectionName = 20;      // writer: no section name given
inline constexpr int16_t kIniNoKey = 21;              // writer: no key given
inline constexpr int16_t kIniCannotOpen = 22;         // writer: the INI file does not open "r+b" (or read fails)
inline constexpr int16_t kIniCannotCreateCopy = 23;   // writer: the new copy cannot be created or written
inline constexpr int16_t kIniBadWidth = -9401;        // a width below 0 was asked for
inline constexpr int16_t kIniNoMemoryHandle = -9408;  // no memory for a handle
inline constexpr int16_t kIniNotAHandle = -9410;      // releasing what is not a set-up handle
inline constexpr int16_t kIniNoMemoryKey = -9411;     // no memory for a handle's key buffer
inline constexpr int16_t kIniNoMemoryValue = -9412;   // no memory for a handle's value buffer
inline constexpr int16_t kIniNoMemoryLine = -9413;    // no memory for a handle's line buffer
// 65, 75, 76: a file operation failed and was reported through Aud_Error;
// the result is Aud_Error's (see audit/aud.h).

// INI_CheckForSectionHeader: 1 when line is a section header, its name
// copied into name (name_size bytes, cut to fit, always NUL-terminated);
// else 0 and name is left as it was.
// REQUIRES: line not nullptr; name holds name_size >= 1 bytes.
[[nodiscard]] int16_t INI_CheckForSectionHeader(const char* line, char* name, size_t name_size) noexcept;

// INI_CheckSection: 1 when line is the header of the section `wanted`
// (names compared in upper case, over their whole length whatever the
// scratch holds), else 0. The header's name goes into scratch as
// INI_CheckForSectionHeader puts it. When the line is a header, `wanted` is
// turned into upper case where it is stored, and stays so: the writer
// writes a missing section's header back in that form.
// REQUIRES: line and wanted not nullptr; scratch holds scratch_size >= 1 bytes.
[[nodiscard]] int16_t INI_CheckSection(const char* line, char* scratch, size_t scratch_size, char* wanted) noexcept;

// INI_CheckForComment: 1 when the first character after leading white space
// is ';', else 0. REQUIRES: line not nullptr.
[[nodiscard]] int16_t INI_CheckForComment(const char* line) noexcept;
