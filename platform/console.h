// platform/console.h: the 80 x 25 colour text console, the way a DOS
// program sees it through its compiler's console library.
//
// The console is a model: 80 x 25 cells of a code page 437 character and a
// colour byte, a current text window, a cursor with its shape, the current
// text colour, and a key source. Programs change the model only through the
// Con_* operations below; a back end shows it and supplies the keys. There
// are two back ends:
//   - the terminal: draws the model on the user's terminal (box characters of
//     code page 437 as their Unicode equivalents, DOS colours as the
//     terminal's 16 colours, the cursor shown, hidden and shaped) and turns
//     the terminal's key sequences into DOS keys (console_keys.h). It puts the
//     terminal in raw mode and on its alternate screen when the console is
//     first used, and gives the terminal back as it found it at Con_Close, at
//     exit, and on a fatal or terminating signal.
//   - the key script: keys come from a list (format below), nothing is drawn;
//     the cells are read back through Con_GetCell and friends.
//
// Choosing the back end. The first Con_* call picks it:
//   - KESTREL_CONSOLE_SCRIPT=<host file>: the key script in that file. If
//     KESTREL_CONSOLE_DUMP=<host file> is also set, that file is truncated
//     and receives one frame each time a key is read (the screen the key was
//     pressed on) and a final frame when the console closes (Con_Close or
//     exit). A script that cannot be read or parsed stops the program with
//     a message on the standard error stream and exit status
//     kConExitNoMoreKeys, as does a key read after the script's last key.
//   - otherwise the terminal (standard input and standard output). End of
//     input on the terminal ends the program the same way.
// Con_UseScript selects the key script from inside a process (tests).
//
// Key script format: tokens separated by white space; "#" outside quotes
// starts a comment to the end of the line.
//   ENTER ESC TAB BKSP SPACE SHIFTTAB HOME END LEFT RIGHT UP DOWN INS DEL
//   PGUP PGDN F1 .. F12   a named key (upper case exactly as written)
//   "text"        each byte of text is one key (code page 437); no escapes,
//                 the text runs to the next double quote (DOS paths keep
//                 their '\'; a line break inside is the key 10)
//   CHAR:n        the key with character code n (1 to 255), decimal
//   SCAN:n        an extended key: 0, then scan code n (0 to 255)
//   anything else is refused: the script stops the program (exit status
//                 kConExitNoMoreKeys) with a message naming the token, its
//                 line, column and place among the tokens, before any key
//                 is read, so a misspelt name (ENTRE) is never typed as text
// Example:  "c:\mail" ENTER "y" ENTER F1 ESC
//
// Dump frame format (text, LF line ends):
//   == key <n> <token>       (or "== end" for the final frame, "== no more
//                             keys" when a read found the script exhausted)
//   cursor <column> <row> <shape>   screen coordinates, shape 0 hidden,
//                                   1 block, 2 normal
//   25 lines: the characters of each row, 80 per line, in UTF-8
//   25 lines: the colour bytes of each row, 80 two-digit hex numbers each
//
// Model rules (those of the DOS compiler libraries' console functions):
//   - Coordinates are 1-based. The text window is given in screen
//     coordinates; the cursor moves in window coordinates (column, row).
//   - Con_PutString writes at the cursor in the current colour, clipped to
//     the window: past the window's right edge it wraps to the window's next
//     line, past its bottom the window scrolls up one line. CR goes to the
//     window's first column, LF one line down (scrolling at the bottom), BS
//     one column left (not past the first), BEL is ignored; every other byte
//     is a character cell. One difference: filling the window's bottom-right
//     cell does not scroll at once; the scroll happens when the next
//     character is written or the line is cleared or deleted, and a cursor
//     move (Con_GotoXY, Con_Window, Con_ClearWindow) before that cancels it,
//     so that a frame drawn into the screen's last cell leaves the screen in
//     place.
//   - An invalid window or a cursor position outside the window is ignored.
//   - The colour byte: bits 0-3 foreground, bits 4-6 background, bit 7 blink.
//     The console starts light grey on black (0x07) with the normal cursor.
// Single-threaded. Nothing here fails: operations have no result.
#pragma once

#include <cstdint>
#include <string>

inline constexpr int kConColumns = 80;
inline constexpr int kConRows = 25;

// Exit status of a program that reads a key when no key can come (script
// exhausted or unreadable, terminal input at its end).
inline constexpr int kConExitNoMoreKeys = 125;

// Cursor shapes.
inline constexpr int kConCursorHidden = 0;
inline constexpr int kConCursorBlock = 1;
inline constexpr int kConCursorNormal = 2;

// Results of Con_UseScript.
inline constexpr int16_t kConScriptOk = 0;
inline constexpr int16_t kConScriptBad = 1;  // a token that cannot be read

// A DOS colour number (0 black .. 15 white) for Con_TextColor; add kConBlink.
inline constexpr int kConBlink = 0x80;

struct ConTextInfo {
  int left, top, right, bottom;  // current text window, screen coordinates
  uint8_t attribute;             // current colour byte
  int cursor_x, cursor_y;        // cursor, window coordinates
};

// Con_Window: sets the text window (screen coordinates) and moves the cursor
// to its (1, 1). Ignored unless 1 <= left <= right <= 80, 1 <= top <= bottom <= 25.
void Con_Window(int left, int top, int right, int bottom) noexcept;
// Con_GetTextInfo: the current window, colour and cursor.
void Con_GetTextInfo(ConTextInfo* info) noexcept;
// Con_GotoXY: moves the cursor to (column, row) of the window; ignored outside it.
void Con_GotoXY(int column, int row) noexcept;
// Con_WhereX, Con_WhereY: the cursor in window coordinates.
[[nodiscard]] int Con_WhereX() noexcept;
[[nodiscard]] int Con_WhereY() noexcept;
// Con_PutString: writes a NUL-terminated string at the cursor (rules above).
void Con_PutString(const char* text) noexcept;
// Con_PutChar: writes one byte at the cursor, as Con_PutString would.
void Con_PutChar(char c) noexcept;
// Con_ClearWindow: fills the window with blanks in the current colour; the
// cursor goes to (1, 1).
void Con_ClearWindow() noexcept;
// Con_ClearToEndOfLine: blanks from the cursor to the window's right edge;
// the cursor stays.
void Con_ClearToEndOfLine() noexcept;
// Con_DeleteLine: removes the cursor's line of the window; the lines below
// move up and a blank line in the current colour enters at the bottom.
void Con_DeleteLine() noexcept;
// Con_TextColor: foreground colour and the blink bit (colour & 0x8F).
void Con_TextColor(int colour) noexcept;
// Con_TextBackground: background colour (colour & 7).
void Con_TextBackground(int colour) noexcept;
// Con_TextAttr: the whole colour byte.
void Con_TextAttr(uint8_t attribute) noexcept;
// Con_SetCursorType: kConCursorHidden, kConCursorBlock or kConCursorNormal;
// other values are ignored.
void Con_SetCursorType(int shape) noexcept;
// Con_GetKey: one key, without echo. A plain key is its character code
// (1-255); an extended key comes as 0, and the next call gives its scan code.
// Blocks until a key comes; ends the program when none can come (see above).
[[nodiscard]] int Con_GetKey() noexcept;
// Con_Close: ends the back end's session: the terminal is given back as it
// was found, the key script writes its final dump frame. The model stays; a
// later Con_* call opens the back end again. Harmless when not open.
void Con_Close() noexcept;
// Con_SetSignalNote: the line written on the standard error stream when a
// terminating signal (Ctrl-C's SIGINT, SIGTERM, SIGHUP, SIGQUIT, or a
// crash) ends the program while the console is in use: after the terminal
// is given back, before the signal takes its usual course (the program
// ends by it). A "%s" in text stands for the signal: "Ctrl-C (SIGINT)",
// "SIGTERM", "SIGHUP (the terminal was closed)" and so on; a line end is
// added. Up to 511 bytes are kept; nullptr or "" writes nothing (the
// start). A later call replaces the line, also while a signal may arrive.
// The key script back end of a program (KESTREL_CONSOLE_SCRIPT) writes it
// on SIGINT, SIGTERM, SIGHUP and SIGQUIT as well.
void Con_SetSignalNote(const char* text) noexcept;

// --- Reading the model (tests, dumps) ----------------------------------------

struct ConCell {
  uint8_t character;
  uint8_t attribute;
};
// Con_GetCell: the cell at (column, row), screen coordinates; a blank cell
// for coordinates off the screen.
[[nodiscard]] ConCell Con_GetCell(int column, int row) noexcept;
// Con_RowText: the 80 characters of a screen row (code page 437 bytes).
[[nodiscard]] std::string Con_RowText(int row);
// Con_CursorShape: the current shape.
[[nodiscard]] int Con_CursorShape() noexcept;

// Con_UseScript: selects the key script back end with these keys (format
// above) and resets the model to a blank screen (0x07), the whole-screen
// window, the cursor at (1, 1) and the normal cursor. dump_file (host path,
// or nullptr) receives frames as with KESTREL_CONSOLE_DUMP. After the last
// key a read returns Escape (27); after 1000 such reads the process aborts,
// so that a test that runs out of keys fails rather than hangs.
//   kConScriptOk; kConScriptBad (the back end is unchanged).
[[nodiscard]] int16_t Con_UseScript(const char* keys, const char* dump_file = nullptr) noexcept;
// Con_ScriptKeysLeft: keys of the script not read yet (0 for the terminal).
[[nodiscard]] int Con_ScriptKeysLeft() noexcept;
