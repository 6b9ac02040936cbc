// installer/screen/scr.h: the installer's text screen: fixed windows with
// optional single-line rules, word-wrapped printing that scrolls inside a
// window, one-line input fields, and a key reader giving signed key codes.
//
// Works over the console of platform/console.h (80 x 25 cells, 1-based
// coordinates). One library state per program: a pool of window records,
// five 80-character line buffers for the word wrapper, the wrapper's read
// position, and the insert mode shared by all input fields (initially off:
// overwrite).
//
// Windows are taken from the pool with Scr_AllocWindow, given their outer
// coordinates and rule flags by the caller, and opened once with
// Scr_OpenWindow; they stay for the run. A rule takes the outermost row or
// column of its side; the inner area is what is left.
//
// Colour flags (Scr_SetColours, Scr_PrintText, Scr_PrintAt): 0 leaves the
// colours as they are; with the bit 2 reverse (black on light grey, colour
// byte 0x70), without it normal (bright white on black, 0x0F); the bit 0x80
// adds blinking. The library uses 1 (normal) and 2 (reverse).
//
// Drawing and printing do not fail. Texts are NUL-terminated, code page 437.
#pragma once

#include <cstdint>

// Results.
inline constexpr int16_t kScrOk = 0;
inline constexpr int16_t kScrNoInnerArea = -9099;     // the rules leave no inner area
inline constexpr int16_t kScrReversedWindow = -9100;  // outer bottom < top or right < left

// Colour flags.
inline constexpr uint8_t kScrNormal = 1;
inline constexpr uint8_t kScrReverse = 2;
inline constexpr uint8_t kScrBlink = 0x80;

// Cursor shapes for Scr_SetCursor.
inline constexpr int16_t kScrCursorHidden = 0;
inline constexpr int16_t kScrCursorBlock = 1;
inline constexpr int16_t kScrCursorNormal = 2;

// Key codes of Scr_ReadKey. Printable keys 32-126 are their character, upper
// case; F1 to F10 are -16 to -25.
inline constexpr int16_t kScrKeyHome = -1;
inline constexpr int16_t kScrKeyEnd = -2;
inline constexpr int16_t kScrKeyLeft = -3;
inline constexpr int16_t kScrKeyRight = -4;
inline constexpr int16_t kScrKeyUp = -5;
inline constexpr int16_t kScrKeyDown = -6;
inline constexpr int16_t kScrKeyEnter = -7;
inline constexpr int16_t kScrKeyTab = -8;
inline constexpr int16_t kScrKeyShiftTab = -9;
inline constexpr int16_t kScrKeyEscape = -10;
inline constexpr int16_t kScrKeyInsert = -11;
inline constexpr int16_t kScrKeyDelete = -12;
inline constexpr int16_t kScrKeyBackspace = -13;
inline constexpr int16_t kScrKeyPageUp = -14;
inline constexpr int16_t kScrKeyPageDown = -15;
inline constexpr int16_t kScrKeyF1 = -16;
inline constexpr int16_t kScrKeyF10 = -25;
inline constexpr int16_t kScrKeyOther = -100;

// The window record. The caller fills the outer coordinates (screen rows
// and columns, 1-based, including the rules) and the rule flags (1 = a rule
// on that side) before Scr_OpenWindow, which computes the rest. The print
// line and column belong to Scr_PrintText; callers may set them to place
// the next text (print line 0 means nothing printed yet).
struct ScrWindow {
  uint8_t inUse;
  int16_t outerTop, outerBottom;
  int16_t outerLeft, outerRight;
  int16_t leftRule, rightRule, topRule, bottomRule;
  int16_t printLine;    // 1-based line of the inner area; 0 = nothing printed yet
  int16_t printColumn;  // 1-based column of the inner area
  int16_t height, width;
  int16_t innerTop, innerBottom, innerLeft, innerRight;
};

// Scr_Init: sets up the library. pool: a block from Mem_Allocate that holds
// as many window records as fit (its size is Mem_BlockSize), or nullptr; a
// block too small for one record counts as nullptr, and then a pool of 4
// records is allocated. Then the five line buffers are allocated, the screen
// is cleared, the cursor hidden and every record marked free.
//   0; the memory layer's no-memory number (Mem_Result(kMemNoMemory)) when
//   the pool or a line buffer cannot be allocated: whatever was allocated is
//   given back and the screen is untouched.
// A supplied pool stays the caller's (Scr_Close does not free it).
[[nodiscard]] int16_t Scr_Init(void* pool) noexcept;

// Scr_Close: frees what Scr_Init allocated, sets the text window to the whole
// screen, normal colours, clears the screen and sets the normal cursor,
// then ends the console's session (Con_Close: the terminal is given back).
// Also when Scr_Init never ran or failed. 0.
int16_t Scr_Close() noexcept;

// Scr_AllocWindow: a free record of the pool, marked in use (the rest of it
// zero), or nullptr when all are in use or the library is not set up.
[[nodiscard]] ScrWindow* Scr_AllocWindow() noexcept;

// Scr_OpenWindow: computes the inner area, draws the rules (on the whole
// screen, in the current colours) and selects the window.
//   0; kScrReversedWindow; kScrNoInnerArea (the screen is untouched in both).
// REQUIRES: window is not nullptr.
[[nodiscard]] int16_t Scr_OpenWindow(ScrWindow* window) noexcept;

// Scr_SelectWindow: the text window becomes the window's inner area (the
// cursor goes to its top left); with nullptr the text window stays. 0.
int16_t Scr_SelectWindow(ScrWindow* window) noexcept;

// Scr_ClearWindow: selects the window, sets normal colours and clears the
// text window. The print line is not changed. 0.
int16_t Scr_ClearWindow(ScrWindow* window) noexcept;

// Scr_PrintText: prints text word-wrapped into the window at its print line
// and column, lines of at most (width - 16) characters (64 in an 80-column
// window), five lines taken at a time. The first line goes one line down
// (advance 1) or stays on the print line (advance 0), unless keep is 1: then
// it goes on the print line (line 1 when nothing was printed yet) at the
// print column without clearing. Every other line starts at column 1 of a
// line cleared first. At the bottom the window scrolls up one line.
// nullptr text only selects the window and resets the wrapper. 0.
// REQUIRES: window is an opened window.
int16_t Scr_PrintText(const char* text, ScrWindow* window, uint8_t colours, int16_t advance, int16_t keep) noexcept;

// Scr_NextLine: moves the window's print line on for the next printed line:
// from 0 to 1, else one down when advance is 1; below the last line the
// window scrolls up one line and the print line is the last. With keep 0 the
// print column becomes 1 and the line is cleared. REQUIRES: opened window.
void Scr_NextLine(ScrWindow* window, int16_t keep, int16_t advance) noexcept;

// Scr_WrapText: takes up to max_lines lines of at most width characters
// (1 to 80) from text, from the wrapper's read position on, into lines
// (max_lines buffers of 81 bytes each); the read position moves past what was taken and
// carries over to the next call (Scr_PrintText resets it). A line ends at a
// line break (CR, LF, VT, FF; several in a row end one line), at the end of
// the text, or where the width is reached: then after the last blank of the
// line (the blank stays), or before its last tab (the tab starts the next
// line), or, when the line holds no such white space, in the middle of the
// word. Returns the number of lines taken (0 at the end of the text).
[[nodiscard]] int16_t Scr_WrapText(char* const* lines, int16_t max_lines, int16_t width, const char* text) noexcept;

// Scr_PrintAt: selects the window (nullptr: the current text window stays),
// moves the cursor to (column, row) of it, sets the colours if the flags are
// not 0 and writes the text (nullptr: nothing). 0.
int16_t Scr_PrintAt(int16_t row, int16_t column, const char* text, ScrWindow* window, uint8_t colours) noexcept;

// Scr_SetColours: colours by the flags above (0: unchanged). 0.
int16_t Scr_SetColours(uint8_t colours) noexcept;
// Scr_SetCursor: kScrCursorHidden, kScrCursorBlock or kScrCursorNormal;
// other values are ignored. 0.
int16_t Scr_SetCursor(int16_t shape) noexcept;

// Scr_DrawField: writes at most width characters of text at (row, column) of
// the current text window in reverse colours, pads the width with reverse
// blanks, and leaves the cursor at (row, column), block in insert mode and
// normal otherwise. The colours stay reverse. 0.
int16_t Scr_DrawField(int16_t row, int16_t column, const char* text, int16_t width) noexcept;

// Scr_EditField: edits buffer in a field of width columns at (row, column) of
// the current text window until Escape or a key of exit_keys comes, and
// returns that key's code (Escape: -10, the buffer restored to its content on
// entry). Keys: printable characters (upper case) are typed over or, in
// insert mode, inserted (at the maximum length the last character falls
// off; at the end of a full text they are ignored); Insert toggles insert
// mode for this and later fields; Left, Right, Backspace and Delete as on a
// typewriter line, the view scrolling sideways when the cursor would leave
// the field; every other key is ignored unless it is an exit key.
// REQUIRES: buffer holds max_length + 1 bytes and a NUL-terminated text of
// at most max_length characters; max_length >= 1; width >= 1.
[[nodiscard]] int16_t Scr_EditField(int16_t row, int16_t column, char* buffer, int16_t max_length, int16_t width,
                                    const int16_t* exit_keys, int16_t exit_key_count) noexcept;

// Scr_ReadKey: reads one key without echo and gives its key code (table
// above; any key without a code of its own is kScrKeyOther).
[[nodiscard]] int16_t Scr_ReadKey() noexcept;

// Scr_InsertMode: the shared insert mode (true: insert). For callers that
// show it and for tests.
[[nodiscard]] bool Scr_InsertMode() noexcept;
