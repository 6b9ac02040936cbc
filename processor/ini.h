// processor/ini.h: the processor's INI reader. One INI file at a time, read
// only: find a section by name, then hand back its entries one by one.
//
// Line rules
// - Lines are read with File_ReadLine into a buffer of line width characters
//   (key width + value width), trailing white space removed, so CR LF and LF
//   line ends both work. A longer line is read as several lines.
// - Section header: after leading white space a '['; the name is everything
//   up to the first ']', blanks included; text after it is ignored. A '['
//   without ']' is not a header. Section names are compared after turning
//   both into upper case.
// - Comment: after leading white space a ';'.
// - Entry: a line with '='. The key is the text before the first '=' after
//   leading blanks (space, tab, VT, FF), at most key width characters before
//   its trailing white space is removed; the value is the text after the
//   first '=', leading blanks skipped, cut at the first ';', trailing white
//   space removed, at most value width characters.
// - Every other line (no '=', a key or value too long, blank) is skipped.
//
// State is process-wide: the widths (fixed once configured), and while a file
// is open its stream and three buffers (key, value, line; each its width + 1
// bytes), allocated at open and freed at close. Not re-entrant.
//
// The installer carries an INI facility of its own with some of the same
// names; this one lives in its own inline namespace so that the two never
// meet at link time.
#pragma once

#include <cstdint>

inline namespace kstrl_ini {

inline constexpr int16_t kIniDefaultKeyWidth = 40;
inline constexpr int16_t kIniDefaultValueWidth = 256;

inline constexpr int16_t kIniEndOfFile = 1;          // GetNextEntry: end of the file
inline constexpr int16_t kIniAlreadyOpen = 2;        // OpenFile: a file is already open
inline constexpr int16_t kIniNextSection = 2;        // GetNextEntry: the next section began
inline constexpr int16_t kIniNotOpen = 3;            // CloseFile: no file open
inline constexpr int16_t kIniNotConfigured = 4;      // CloseFile: never configured
inline constexpr int16_t kIniNoSection = 5;          // FindSection: no such section
inline constexpr int16_t kIniBadWidth = 401;         // InitFacility: a width below 0
inline constexpr int16_t kIniOpenFailed = 402;       // OpenFile: the file does not open
inline constexpr int16_t kIniNoMemory = 406;         // OpenFile: no memory for a buffer
inline constexpr int16_t kIniCloseFailed = 408;      // CloseFile: the stream did not close
inline constexpr int16_t kIniReadError = 409;        // FindSection, GetNextEntry
inline constexpr int16_t kIniNothingToRewind = 410;  // FindSection: no file open

// INI_InitFacility: fixes the widths (0 or less: the default). 0; 401 when a
// width below 0 was given (the default is used all the same).
// REQUIRES: no file open.
int16_t INI_InitFacility(int16_t key_width, int16_t value_width) noexcept;

// INI_OpenFile: opens path, mode 0 "rb", 1 and 2 "r+b", others "rb";
// configures the default widths first if never configured.
//   0; 2 a file is already open (nothing changes); 406 no memory for a
//   buffer; 402 the file does not open (buffers freed).
[[nodiscard]] int16_t INI_OpenFile(const char* path, int16_t mode) noexcept;

// INI_CloseFile: frees the buffers, marks the facility closed, then closes
// the stream. 0; 3 no file open; 4 never configured; 408 the close failed
// (the facility is closed all the same).
int16_t INI_CloseFile() noexcept;

// INI_FindSection: rewinds and reads to the header of section name.
//   0 found (the next read starts after its header); 5 no such section;
//   409 read error; 410 no file open.
[[nodiscard]] int16_t INI_FindSection(const char* name) noexcept;

// INI_GetNextEntry: the next entry of the current section. *key and *value
// point into the facility's buffers, valid until the next call or close.
//   0 an entry; 1 end of the file; 2 the next section's header was read
//   (consumed); 409 read error. REQUIRES: a file open.
[[nodiscard]] int16_t INI_GetNextEntry(const char** key, const char** value) noexcept;

// INI_CheckSection: 1 when line is the header of section name, else 0.
// scratch receives the header's name (at least value width + 1 bytes).
[[nodiscard]] int INI_CheckSection(const char* line, char* scratch, const char* name) noexcept;

// INI_CheckForSectionHeader: 1 and the name (cut to value width characters)
// in name when line is a section header, else 0.
// REQUIRES: name holds value width + 1 bytes.
[[nodiscard]] int INI_CheckForSectionHeader(const char* line, char* name) noexcept;

// INI_CheckForComment: 1 when line is a comment, else 0.
[[nodiscard]] int INI_CheckForComment(const char* line) noexcept;

}  // namespace kstrl_ini
