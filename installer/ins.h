// installer/ins.h: the run of KSTRLINS, the installer of the processor.
//
// One run reads the install INI beside the program, opens three windows on
// the text screen, asks for four directories (ins_paths.h), creates the
// common area, runs the install INI's COPY entries (ins_copy.h), writes the
// INI keys the processor reads (ins_update.h), waits for a key and ends with
// a result whose low 8 bits are the exit status.
//
// Conventions
// - Every path buffer is kInsPathSize (128) bytes: 127 characters and the
//   terminator. Answers are upper case and carry no trailing backslash.
// - The three installer windows are kept by this module for the whole run
//   (window 0 title, 1 work, 2 message); Ins_Show and the helpers below name
//   them by that number.
// - Failures before the screen exists go to the standard error stream; later
//   ones are shown in the message or work window.
//
// Run results (exit status = low 8 bits):
//    0   installation complete
//    2   the INI handle could not be set up, or the install INI not opened
//    3   the install INI has no section "Kestrel Installation"
//    4   the common directory could not be created
//   -401 (111) the text screen could not be set up
//   -405 (107) Escape at a path question
//   -408 (104) the program path holds no backslash
//   -410 (102) copying failed, the install section was not found again, or
//              an INI update failed
//   other      a code of the INI entry reader met while scanning the copy list
#pragma once

#include <cstdint>

struct IniHandle;

inline constexpr int kInsPathSize = 128;
inline constexpr int kInsTagCapacity = 10;

inline constexpr int16_t kInsOk = 0;
inline constexpr int16_t kInsNoIniHandle = 2;  // also: install INI not opened
inline constexpr int16_t kInsNoInstallSection = 3;
inline constexpr int16_t kInsCannotCreateCommon = 4;
inline constexpr int16_t kInsNoScreen = -401;
inline constexpr int16_t kInsEscape = -405;  // also: N at a yes/no question
inline constexpr int16_t kInsNoBackslash = -408;
inline constexpr int16_t kInsCopyFailed = -409;  // one copy entry failed
inline constexpr int16_t kInsFinishFailed = -410;

inline constexpr const char* kInsInstallSection = "Kestrel Installation";

// Window numbers for Ins_Show.
inline constexpr int kInsTitleWindow = 0;
inline constexpr int kInsWorkWindow = 1;
inline constexpr int kInsMessageWindow = 2;

// One entry of the path-tag table: a tag text of the copy list and the
// answer buffer whose current text replaces it.
struct InsTag {
  const char* tag;
  const char* path;
};

// InstallState: the run's state, owned by Ins_Main for the whole run.
struct InstallState {
  char post_office[kInsPathSize];  // starts "M:\MAILDATA"
  char common[kInsPathSize];       // the processor's common area
  char smtp[kInsPathSize];         // SMTP gateway directory
  char voxa[kInsPathSize];         // VOXA gateway directory
  char program_dir[kInsPathSize];  // program path up to its last backslash
  char ini_path[kInsPathSize];     // the install INI beside the program
  IniHandle* ini;                  // open on the install INI from Ins_Init on
  uint8_t create_common;           // 1: the user agreed to create the common area
  InsTag tags[kInsTagCapacity];    // in the order registered
  int16_t tag_count;
};

// Ins_Main: the whole run. argv[0] is the full DOS path of the program.
// Arguments after it are ignored. Returns a run result (table above); the
// screen is cleared on every return.
[[nodiscard]] int16_t Ins_Main(int argc, const char* const* argv) noexcept;

// Ins_Init: fills state, takes the program directory and the install INI
// path from argv[0], sets up the INI handle (keys up to 40, values up to 128
// characters), opens the install INI and finds its install section.
//   0     state->ini open, positioned after the install section's header.
//   2, 3  the reason is on the standard error stream; nothing stays open.
//   -408  argv[0] holds no backslash; nothing written, nothing open.
// REQUIRES: argc >= 1.
[[nodiscard]] int16_t Ins_Init(InstallState* state, int argc, const char* const* argv) noexcept;

// Ins_OpenScreen: sets up the screen (pool of 4 windows) and opens the
// title (rows 1-2), work (rows 3-20, rule on top) and message (rows 21-24)
// windows, and shows the banner. 0 or -401.
[[nodiscard]] int16_t Ins_OpenScreen() noexcept;

// Ins_Finish: creates the common area when agreed, copies the files of the
// copy list and writes the INI keys, then waits for a key.
//   0, 4, -410, or an INI entry reader code met in the copy list.
[[nodiscard]] int16_t Ins_Finish(InstallState* state) noexcept;

// Ins_Show: sets the print line (row) and column of an installer window and
// prints text there word-wrapped, in normal colours, advancing lines. With
// keep 0 the text starts at column 1 of the line below row, which is
// cleared first; with keep 1 exactly at (row, column) without clearing.
// 0. REQUIRES: Ins_OpenScreen succeeded; window 0, 1 or 2.
int16_t Ins_Show(int16_t row, int16_t column, int window, const char* text, int keep) noexcept;

// Ins_ShowMessage: clears the message window and shows text on the line
// below its current print line (the window scrolls at its last line).
void Ins_ShowMessage(const char* text) noexcept;
// Ins_ShowWork: shows text on the next line of the work window.
void Ins_ShowWork(const char* text) noexcept;
// Ins_ClearMessage: clears the message window; its print line stays.
void Ins_ClearMessage() noexcept;

// Ins_AskYesNo: asks question in the message window until Y or N is
// entered with Enter. 0 for Y, -405 for N. The message window is cleared.
[[nodiscard]] int16_t Ins_AskYesNo(const char* question) noexcept;

// Ins_Pause: clears the message window, shows text (if not nullptr) on its
// line 1 and "Strike Any Key to Continue" below, and waits for a key.
// Returns the key code read.
int16_t Ins_Pause(const char* text) noexcept;
