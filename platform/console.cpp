// platform/console.cpp: the console model and the choice of its back end.
#include "platform/console.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/console_backend.h"
#include "platform/console_keys.h"

namespace {

// Colour byte of a reset screen, and also the one Con_GetCell reports for coordinates off the
// screen.
constexpr uint8_t kStartAttribute = 0x07;

// All the state behind the Con_* calls. Window and cursor operations change it and then call Sync,
// which hands the whole screen to the back end; colour changes only set attribute, so they show up
// with the next cells written or blanked. x and y stay within 1..Width and 1..Height, which CellAt
// relies on, as it does no checking.
struct Model {
  ConScreen screen;
  int left, top, right, bottom;  // text window, screen coordinates
  int x, y;                      // cursor, window coordinates
  uint8_t attribute;
  bool scroll_pending;  // the bottom-right cell was filled; see console.h
  // -1 marks "none" because 0 is itself a possible scan code.
  int pending_scan;     // scan code of an extended key half handed out, or -1
  ConBackend* backend;
  bool exit_hook;
};

Model g_model;
bool g_model_ready = false;

// Leaves backend and exit_hook alone, so Con_UseScript can reset the screen after installing a
// back end without losing it or registering the exit handler twice.
void ResetModel(Model& m) {
  for (auto& row : m.screen.cells) {
    for (ConCell& c : row) c = ConCell{' ', kStartAttribute};
  }
  m.left = 1;
  m.top = 1;
  m.right = kConColumns;
  m.bottom = kConRows;
  m.x = 1;
  m.y = 1;
  m.attribute = kStartAttribute;
  m.scroll_pending = false;
  m.pending_scan = -1;
  m.screen.cursor_shape = kConCursorNormal;
}

// The model, set up on first use without choosing a back end (reading cells
// must not open the terminal).
Model& M() {
  if (!g_model_ready) {
    ResetModel(g_model);
    g_model.backend = nullptr;
    g_model.exit_hook = false;
    g_model_ready = true;
  }
  return g_model;
}

void CloseAtExit() { Con_Close(); }

// Reached from B() only while no back end is installed, so an exit handler that runs Con_Close
// finds nothing to close.
[[noreturn]] void Stop(const std::string& message) {
  std::fprintf(stderr, "console: %s\n", message.c_str());
  std::exit(kConExitNoMoreKeys);
}

// Takes ownership of backend. The old one is closed with the current screen before it is deleted,
// so a caller that resets the model must do so afterwards.
void InstallBackend(Model& m, ConBackend* backend) {
  if (m.backend != nullptr) {
    m.backend->Close(m.screen);
    delete m.backend;
  }
  m.backend = backend;
  if (!m.exit_hook) {
    m.exit_hook = true;
    std::atexit(CloseAtExit);
  }
}

// The back end, chosen on first use (console.h: "Choosing the back end").
ConBackend& B() {
  Model& m = M();
  if (m.backend != nullptr) return *m.backend;
  const char* script = std::getenv("KESTREL_CONSOLE_SCRIPT");
  // An empty variable counts as unset and selects the terminal.
  if (script != nullptr && *script != '\0') {
    std::ifstream in(script, std::ios::binary);
    if (!in) {
      Stop(std::string("cannot read the key script ") + script + " named by KESTREL_CONSOLE_SCRIPT (exit status " +
           std::to_string(kConExitNoMoreKeys) + "); name a readable file of keys, or unset it to use the terminal");
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::vector<ConScriptKey> keys;
    std::string error;
    if (!ConScript_Parse(text.str().c_str(), &keys, &error)) {
      Stop(std::string("key script ") + script + ": " + error + " (exit status " + std::to_string(kConExitNoMoreKeys) +
           "); mend the script");
    }
    const char* dump = std::getenv("KESTREL_CONSOLE_DUMP");
    InstallBackend(m, ConScript_Open(std::move(keys), dump != nullptr ? dump : "", true).release());
  } else {
    InstallBackend(m, ConTerminal_Open().release());
  }
  return *m.backend;
}

int Width(const Model& m) { return m.right - m.left + 1; }
int Height(const Model& m) { return m.bottom - m.top + 1; }

// Maps 1-based window coordinates to 0-based array indexes, hence the 2: with left 11 and top 5,
// window cell (3, 2) is cells[5][12], which is screen column 13, row 6.
ConCell& CellAt(Model& m, int x, int y) { return m.screen.cells[m.top + y - 2][m.left + x - 2]; }

// Shows the model: the cursor goes to its screen position first.
void Sync(Model& m) {
  m.screen.cursor_column = m.left + m.x - 1;
  m.screen.cursor_row = m.top + m.y - 1;
  B().Show(m.screen);
}

void BlankRow(Model& m, int y, int from_x) {
  for (int x = from_x; x <= Width(m); ++x) CellAt(m, x, y) = ConCell{' ', m.attribute};
}

// Moves window rows below `from` up one; a blank row enters at the bottom.
void RemoveRow(Model& m, int from) {
  // Copying from the top down reads each row before it is overwritten. When from is the last row
  // the loop does nothing and the row is just blanked.
  for (int y = from; y < Height(m); ++y) {
    for (int x = 1; x <= Width(m); ++x) CellAt(m, x, y) = CellAt(m, x, y + 1);
  }
  BlankRow(m, Height(m), 1);
}

// Carries out the postponed scroll. The cursor already stands at column 1 of the last row, so
// after the scroll it is on the fresh blank row.
void Materialise(Model& m) {
  if (!m.scroll_pending) return;
  m.scroll_pending = false;
  RemoveRow(m, 1);
}

void Put(Model& m, char ch) {
  // Runs before the switch, so even BEL or CR triggers a postponed scroll, and an LF at that point
  // scrolls a second time.
  Materialise(m);
  switch (ch) {
    case '\a':
      break;
    case '\b':
      if (m.x > 1) --m.x;
      break;
    case '\r':
      m.x = 1;
      break;
    case '\n':
      if (m.y < Height(m)) {
        ++m.y;
      } else {
        RemoveRow(m, 1);
      }
      break;
    default:
      CellAt(m, m.x, m.y) = ConCell{static_cast<uint8_t>(ch), m.attribute};
      if (++m.x > Width(m)) {
        m.x = 1;
        if (m.y < Height(m)) {
          ++m.y;
        } else {
          // In an 80 x 25 window, a character at (80, 25) leaves the cursor at (1, 25) with the
          // scroll pending; the next one scrolls and lands at (1, 25).
          m.scroll_pending = true;
        }
      }
      break;
  }
}

}  // namespace

void Con_Window(int left, int top, int right, int bottom) noexcept {
  Model& m = M();
  if (left < 1 || top < 1 || right > kConColumns || bottom > kConRows || left > right || top > bottom) return;
  m.left = left;
  m.top = top;
  m.right = right;
  m.bottom = bottom;
  m.x = 1;
  m.y = 1;
  m.scroll_pending = false;
  Sync(m);
}

void Con_GetTextInfo(ConTextInfo* info) noexcept {
  const Model& m = M();
  info->left = m.left;
  info->top = m.top;
  info->right = m.right;
  info->bottom = m.bottom;
  info->attribute = m.attribute;
  info->cursor_x = m.x;
  info->cursor_y = m.y;
}

void Con_GotoXY(int column, int row) noexcept {
  Model& m = M();
  if (column < 1 || row < 1 || column > Width(m) || row > Height(m)) return;
  m.x = column;
  m.y = row;
  m.scroll_pending = false;
  Sync(m);
}

int Con_WhereX() noexcept { return M().x; }
int Con_WhereY() noexcept { return M().y; }

void Con_PutString(const char* text) noexcept {
  Model& m = M();
  for (const char* p = text; *p != '\0'; ++p) Put(m, *p);
  // One Sync for the whole string, so the back end is not shown the intermediate states.
  Sync(m);
}

void Con_PutChar(char c) noexcept {
  Model& m = M();
  Put(m, c);
  Sync(m);
}

void Con_ClearWindow() noexcept {
  Model& m = M();
  // Every row is blanked, so a pending scroll can simply be dropped instead of carried out.
  for (int y = 1; y <= Height(m); ++y) BlankRow(m, y, 1);
  m.x = 1;
  m.y = 1;
  m.scroll_pending = false;
  Sync(m);
}

void Con_ClearToEndOfLine() noexcept {
  Model& m = M();
  Materialise(m);
  BlankRow(m, m.y, m.x);
  Sync(m);
}

void Con_DeleteLine() noexcept {
  Model& m = M();
  Materialise(m);
  RemoveRow(m, m.y);
  Sync(m);
}

void Con_TextColor(int colour) noexcept {
  Model& m = M();
  // Keeps the background bits and replaces foreground and blink: 0x70 with colour 15 becomes 0x7F,
  // and a colour without kConBlink turns blinking off.
  m.attribute = static_cast<uint8_t>((m.attribute & 0x70) | (colour & 0x8F));
}

void Con_TextBackground(int colour) noexcept {
  Model& m = M();
  // Bit 7 is kept, so changing the background does not affect blinking.
  m.attribute = static_cast<uint8_t>((m.attribute & 0x8F) | ((colour & 7) << 4));
}

void Con_TextAttr(uint8_t attribute) noexcept { M().attribute = attribute; }

void Con_SetCursorType(int shape) noexcept {
  if (shape != kConCursorHidden && shape != kConCursorBlock && shape != kConCursorNormal) return;
  Model& m = M();
  m.screen.cursor_shape = shape;
  Sync(m);
}

int Con_GetKey() noexcept {
  Model& m = M();
  // The second half of an extended key is returned before anything is shown or read, so the back
  // end's ReadKey runs once per key, not once per call.
  if (m.pending_scan >= 0) {
    const int scan = m.pending_scan;
    m.pending_scan = -1;
    return scan;
  }
  Sync(m);
  const int key = B().ReadKey(m.screen);
  if (key & kConExtendedKey) {
    m.pending_scan = key & 0xFF;
    return 0;
  }
  return key & 0xFF;
}

void Con_Close() noexcept {
  Model& m = M();
  // Tests the pointer instead of calling B(), which would open a back end just to close it.
  if (m.backend == nullptr) return;
  m.screen.cursor_column = m.left + m.x - 1;
  m.screen.cursor_row = m.top + m.y - 1;
  // The back end stays installed, so the exit handler calls its Close again even after an explicit
  // Con_Close.
  m.backend->Close(m.screen);
}

ConCell Con_GetCell(int column, int row) noexcept {
  if (column < 1 || row < 1 || column > kConColumns || row > kConRows) return ConCell{' ', kStartAttribute};
  return M().screen.cells[row - 1][column - 1];
}

std::string Con_RowText(int row) {
  std::string text;
  for (int column = 1; column <= kConColumns; ++column) {
    text.push_back(static_cast<char>(Con_GetCell(column, row).character));
  }
  return text;
}

int Con_CursorShape() noexcept { return M().screen.cursor_shape; }

int16_t Con_UseScript(const char* keys, const char* dump_file) noexcept {
  std::vector<ConScriptKey> parsed;
  std::string error;
  // Parsing comes first, so a bad script leaves both the back end and the model as they were.
  if (!ConScript_Parse(keys, &parsed, &error)) return kConScriptBad;
  Model& m = M();
  InstallBackend(m, ConScript_Open(std::move(parsed), dump_file != nullptr ? dump_file : "", false).release());
  ResetModel(m);
  return kConScriptOk;
}

int Con_ScriptKeysLeft() noexcept {
  const Model& m = M();
  // Does not go through B(), so asking for the count never opens the terminal.
  return m.backend != nullptr ? m.backend->KeysLeft() : 0;
}
