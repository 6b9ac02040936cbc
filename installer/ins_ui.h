// installer/ins_ui.h: the installer's three windows and the ways its steps
// talk to the user through them.
//
// The windows are taken from the screen's pool by Ins_OpenScreen and kept
// for the whole run: window 0 the title (rows 1-2), 1 the work window
// (rows 3-20, a rule on top, 17 lines inside), 2 the message window (rows
// 21-24). Before Ins_OpenScreen succeeds (and after Ins_CloseScreen) every
// helper here does nothing and reads no key.
#pragma once

#include <cstdint>

// Window numbers for Ins_Show.
inline constexpr int kInsTitleWindow = 0;
inline constexpr int kInsWorkWindow = 1;
inline constexpr int kInsMessageWindow = 2;

// Ins_OpenScreen: sets up the screen (pool of 4 windows) and opens the
// title, work and message windows, and shows the banner. 0 or -401.
[[nodiscard]] int16_t Ins_OpenScreen() noexcept;

// Ins_CloseScreen: clears the screen to white on black with the normal
// cursor (also when it was never set up) and forgets the windows.
void Ins_CloseScreen() noexcept;

// Ins_Show: sets the print line (row) and column of an installer window and
// prints text there word-wrapped, in normal colours, advancing lines. With
// keep 0 the text starts at column 1 of the line below row, which is
// cleared first; with keep 1 exactly at (row, column) without clearing.
// 0. REQUIRES: window 0, 1 or 2.
int16_t Ins_Show(int16_t row, int16_t column, int window, const char* text, int keep) noexcept;

// Ins_ShowMessage: clears the message window and shows text on the line
// below its current print line (the window scrolls at its last line).
void Ins_ShowMessage(const char* text) noexcept;
// Ins_ShowWork: shows text on the next line of the work window.
void Ins_ShowWork(const char* text) noexcept;
// Ins_ClearMessage: clears the message window; its print line stays.
void Ins_ClearMessage() noexcept;
// Ins_RestartWork: clears the work window; the next line shown is its line 1.
void Ins_RestartWork() noexcept;

// Ins_AskYesNo: asks question in the message window until Y or N is
// entered with Enter. 0 for Y, -405 for N. The message window is cleared.
[[nodiscard]] int16_t Ins_AskYesNo(const char* question) noexcept;

// Ins_LastError: the last "Error: ..." text shown by Ins_ShowWork or
// Ins_Pause in this run (without "Error: "), "" when none; it says, after
// the screen is cleared, why the run ended.
[[nodiscard]] const char* Ins_LastError() noexcept;

// Ins_Pause: clears the message window, shows text (if not nullptr) on its
// line 1 and "Strike Any Key to Continue" below, and waits for a key.
// Returns the key code read.
int16_t Ins_Pause(const char* text) noexcept;
