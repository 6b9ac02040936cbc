// inilib/inihndl.h: INI handles, the installer's INI reader.
//
// An IniHandle owns its widths, its three buffers, the open file and the
// file's name, so that one INI file can stay open for a whole run and be
// searched again. The line rules and the result numbers are those of
// inilib/ini.h. The caller owns the handle from INIHndlInitFacility until
// INIHndlRelease; the handle owns its buffers and its stream.
//
// Buffers: key width + 1, value width + 1 and line width + 1 bytes (line
// width = key width + value width); the file name holds 127 characters.
// Lines are read trimmed of trailing white space, at most line width
// characters at a time (a longer line is read as several).
//
// Every operation first writes audit event 60010 at level 9 with its own
// name; the events of level 8 (69413 to 69421) are listed per operation.
// File-layer failures are reported through Aud_Error (with the operation's
// name) before the operation returns Aud_Error's result (65, 75 or 76).
// Malformed lines are skipped silently.
//
// Lifecycle: INIHndlInitFacility (set up, closed) -> INIHndlOpenFile ->
// INIHndlFindSection any number of times, each from the top of the file;
// INIHndlGetNextEntry reads on from where the stream stands ->
// INIHndlCloseFile (can be opened again) -> INIHndlRelease.
// Single-threaded; several handles may be open at once, each on its own file.
#pragma once

#include <cstdint>

#include "inilib/ini.h"
#include "platform/dos.h"

inline constexpr int16_t kIniHandleMark = -15;  // 0xFFF1: open / set up
inline constexpr int16_t kIniDefaultKeyWidth = 128;
inline constexpr int16_t kIniDefaultValueWidth = 256;
inline constexpr int kIniFileNameSize = 128;

// Audit events.
inline constexpr int32_t kIniEvtEnter = 60010;        // level 9, operation name
inline constexpr int32_t kIniEvtAlreadyOpen = 69413;  // open: a file is already open
inline constexpr int32_t kIniEvtOpened = 69414;       // open: path
inline constexpr int32_t kIniEvtNothingOpen = 69415;  // close: nothing open
inline constexpr int32_t kIniEvtClosed = 69416;       // close: file name
inline constexpr int32_t kIniEvtFound = 69417;        // find: section, file name
inline constexpr int32_t kIniEvtNotFound = 69418;     // find: section, file name
inline constexpr int32_t kIniEvtEnd = 69419;          // next entry: file name
inline constexpr int32_t kIniEvtLineRead = 69420;     // next entry: file name
inline constexpr int32_t kIniEvtEntry = 69421;        // next entry: key, value, file name

struct IniHandle {
  int16_t key_width;                 // longest key; 128 unless set
  int16_t value_width;               // longest value; 256 unless set
  uint16_t line_width;               // key width + value width
  int16_t open_mark;                 // kIniHandleMark while a file is open, else 0
  int16_t setup_mark;                // kIniHandleMark once set up
  char* key;                         // key width + 1 bytes: the last key handed out
  char* value;                       // value width + 1 bytes: the last value; also a header's name
  char* line;                        // line width + 1 bytes: the last line read
  char file_name[kIniFileNameSize];  // name of the open file; "" when closed
  DosFile* stream;                   // the INI file while open
};

// INIHndlInitFacility: a new handle in *out with the given widths (0 gives
// the default 128 or 256).
//   0       set up, no file open.
//   -9401   a width below 0 was given.
//   -9408   no memory for the handle.
//   -9411, -9412, -9413  no memory for the key, value or line buffer
//           (reported through Aud_Error first).
// On any failure *out is nullptr and nothing is left allocated.
// REQUIRES: out not nullptr.
[[nodiscard]] int16_t INIHndlInitFacility(IniHandle** out, int16_t key_width, int16_t value_width) noexcept;

// INIHndlRelease: closes the file if one is open, frees the buffers and the
// handle.  0;  -9410 handle nullptr or not set up (nothing freed).
[[nodiscard]] int16_t INIHndlRelease(IniHandle* handle) noexcept;

// INIHndlOpenFile: opens path; mode 0 "rb", 1 and 2 "r+b", other "rb".
//   0   open (event 69414); the path becomes the file name.
//   2   a file is already open (event 69413); it stays open.
//   4   handle nullptr or not set up.
//   65  the file does not open (reported through Aud_Error with the path).
[[nodiscard]] int16_t INIHndlOpenFile(IniHandle* handle, const char* path, int16_t mode) noexcept;

// INIHndlCloseFile:
//   0   closed (event 69416); the file name is made empty.
//   3   no file open (event 69415).
//   4   handle nullptr or not set up.
//   65  the close failed (reported); the handle counts as closed all the
//       same, the file name stays.
[[nodiscard]] int16_t INIHndlCloseFile(IniHandle* handle) noexcept;

// INIHndlFindSection: searches the file from its top for the header of
// `section` (names in upper case; a last line without line end counts).
//   0   found (event 69417); reading continues after the header.
//   5   not found (event 69418); also after a read error, which is reported.
//   3   no file open.   4   handle nullptr or not set up.
//   65  the stream cannot be rewound (reported).
// `section` is not changed. REQUIRES: section not nullptr.
[[nodiscard]] int16_t INIHndlFindSection(const char* section, IniHandle* handle) noexcept;

// INIHndlGetNextEntry: the next entry from where the stream stands.
// *key and *value point at the handle's buffers (empty unless 0), valid
// until the next call on the handle. Comments, lines without '=' and
// entries whose key or value exceeds the widths are skipped.
//   0   an entry (event 69421).
//   1   end of the file (event 69419).
//   2   the next section's header was read (consumed).
//   4   handle nullptr or not set up (*key, *value untouched).
//   65  read error, or no file open (reported).
// REQUIRES: key and value not nullptr.
[[nodiscard]] int16_t INIHndlGetNextEntry(const char** key, const char** value, IniHandle* handle) noexcept;
