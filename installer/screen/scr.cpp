// installer/screen/scr.cpp: windows, word-wrapped printing, input fields
// and the key reader of the installer's text screen.
#include "installer/screen/scr.h"

#include <cassert>
#include <cstring>
#include <memory>
#include <new>

#include "common/mem.h"
#include "common/tok.h"
#include "platform/console.h"
#include "platform/console_keys.h"

namespace {

constexpr int kLineCount = 5;
constexpr int kLineSize = 81;  // 80 characters and the terminator
constexpr int kDefaultPoolRecords = 4;

constexpr uint8_t kVerticalRule = 179;
constexpr uint8_t kHorizontalRule = 196;
constexpr uint8_t kTopLeft = 218;
constexpr uint8_t kTopRight = 191;
constexpr uint8_t kBottomLeft = 192;
constexpr uint8_t kBottomRight = 217;

struct Library {
  ScrWindow* pool = nullptr;
  uint16_t capacity = 0;
  uint16_t count = 0;
  bool pool_owned = false;
  char* line_block[kLineCount] = {};
  size_t wrap_position = 0;
  bool insert_mode = false;
};

Library g_lib;

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsLineBreak(char c) { return c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

void ReleaseAll() {
  for (char*& block : g_lib.line_block) {
    if (block != nullptr) (void)Mem_Release(block);
    block = nullptr;
  }
  if (g_lib.pool_owned && g_lib.pool != nullptr) (void)Mem_Release(g_lib.pool);
  g_lib.pool = nullptr;
  g_lib.pool_owned = false;
  g_lib.capacity = 0;
  g_lib.count = 0;
}

void PutAt(int column, int row, uint8_t character) {
  Con_GotoXY(column, row);
  Con_PutChar(static_cast<char>(character));
}

// The cursor shape that tells the field's mode.
void ModeCursor() { (void)Scr_SetCursor(g_lib.insert_mode ? kScrCursorBlock : kScrCursorNormal); }

// The text of an input field and where it is shown: the character under the
// cursor is text[position]; the view starts at position - (cursor - column).
struct Field {
  int16_t row, column, width, max_length;
  char* text;
  int16_t length;
  int16_t position;
  int16_t cursor;  // screen column of the cursor in the text window

  int16_t LastColumn() const { return static_cast<int16_t>(column + width - 1); }
  int16_t ViewStart() const { return static_cast<int16_t>(position - (cursor - column)); }

  // The whole field from the first character of the view.
  void DrawView() const {
    (void)Scr_DrawField(row, column, text + ViewStart(), width);
    Con_GotoXY(cursor, row);
  }
  // The field from the cursor to its end.
  void DrawFromCursor() const {
    (void)Scr_DrawField(row, cursor, text + position, static_cast<int16_t>(LastColumn() - cursor + 1));
  }
  // The whole field from the start of the text, cursor at its first column.
  void DrawFromStart() {
    position = 0;
    cursor = column;
    (void)Scr_DrawField(row, column, text, width);
  }

  void ToggleInsertMode() const {
    g_lib.insert_mode = !g_lib.insert_mode;
    ModeCursor();
  }
  void MoveLeft() {
    if (cursor != column) {
      --cursor;
      --position;
      Con_GotoXY(cursor, row);
    } else if (position != 0) {
      --position;
      DrawView();
    }
  }
  void MoveRight() {
    if (position >= length) return;
    ++position;
    if (cursor < LastColumn()) {
      ++cursor;
      Con_GotoXY(cursor, row);
    } else {
      DrawView();
    }
  }
  void DeleteBeforeCursor() {
    if (position == 0) return;
    std::memmove(text + position - 1, text + position, static_cast<size_t>(length - position + 1));
    --length;
    --position;
    if (cursor != column) --cursor;
    DrawFromCursor();
  }
  void DeleteAtCursor() {
    if (position >= length) return;
    std::memmove(text + position, text + position + 1, static_cast<size_t>(length - position));
    --length;
    DrawFromCursor();
  }
  // A printable character: appended at the end, typed over or, in insert
  // mode, inserted; false when the text is full at its end and takes nothing.
  bool PutCharacter(char c) {
    if (position == length) {
      if (length >= max_length) return false;  // full (or a field that takes nothing)
      text[length++] = c;
      text[length] = '\0';
    } else if (!g_lib.insert_mode) {
      text[position] = c;
    } else {
      if (length == max_length) text[--length] = '\0';  // the last character falls off
      std::memmove(text + position + 1, text + position, static_cast<size_t>(length - position + 1));
      text[position] = c;
      ++length;
    }
    return true;
  }
  // After a character went in: the cursor one on, the view scrolled when
  // it stood in the last column.
  void AdvanceAfterCharacter() {
    if (cursor == LastColumn()) {
      if (position < max_length) ++position;
      DrawView();
    } else {
      DrawFromCursor();
      ++cursor;
      if (position < max_length) ++position;
      Con_GotoXY(cursor, row);
    }
  }
  // One key that is neither Escape nor an exit key.
  void Edit(int16_t key) {
    switch (key) {
      case kScrKeyInsert:
        ToggleInsertMode();
        break;
      case kScrKeyLeft:
        MoveLeft();
        break;
      case kScrKeyRight:
        MoveRight();
        break;
      case kScrKeyBackspace:
        DeleteBeforeCursor();
        break;
      case kScrKeyDelete:
        DeleteAtCursor();
        break;
      default:
        // Keys without a code of their own, and keys the field does not use.
        if (key < 32 || key > 126) break;
        if (PutCharacter(static_cast<char>(key))) AdvanceAfterCharacter();
        break;
    }
  }
};

// The text of a field on entry, kept whole however long it is, for Escape
// to give back. When a long text's copy cannot be allocated, its first 127
// characters are kept.
class EntryText {
 public:
  explicit EntryText(const char* buffer) : length_(std::strlen(buffer)) {
    if (length_ >= sizeof small_) {
      large_.reset(new (std::nothrow) char[length_ + 1]);
      if (large_) text_ = large_.get();
    }
    kept_ = text_ == small_ && length_ >= sizeof small_ ? sizeof small_ - 1 : length_;
    std::memcpy(text_, buffer, kept_);
    text_[kept_] = '\0';
  }
  EntryText(const EntryText&) = delete;
  EntryText& operator=(const EntryText&) = delete;

  size_t length() const { return length_; }
  // Puts the kept text back into the field's buffer.
  void Restore(Field* f) const {
    std::memcpy(f->text, text_, kept_ + 1);
    f->length = static_cast<int16_t>(kept_);
  }

 private:
  char small_[128];
  std::unique_ptr<char[]> large_;
  char* text_ = small_;
  size_t length_;
  size_t kept_ = 0;
};

bool IsExitKey(int16_t key, const int16_t* exit_keys, int16_t exit_key_count) {
  for (int16_t i = 0; i < exit_key_count; ++i) {
    if (exit_keys[i] == key) return true;
  }
  return false;
}

}  // namespace

int16_t Scr_Init(void* pool) noexcept {
  assert(g_lib.line_block[0] == nullptr && "Scr_Init twice without Scr_Close");
  ReleaseAll();
  const uint16_t supplied = pool != nullptr ? Mem_BlockSize(pool) : 0;
  const uint16_t fits = static_cast<uint16_t>(supplied / sizeof(ScrWindow));
  if (fits >= 1) {
    g_lib.pool = static_cast<ScrWindow*>(pool);
    g_lib.capacity = fits;
    g_lib.pool_owned = false;
  } else {
    void* block = nullptr;
    const int16_t rc = Mem_Allocate(&block, static_cast<uint16_t>(kDefaultPoolRecords * sizeof(ScrWindow)));
    if (rc != 0) return Mem_Result(rc);
    g_lib.pool = static_cast<ScrWindow*>(block);
    g_lib.capacity = kDefaultPoolRecords;
    g_lib.pool_owned = true;
  }
  for (char*& line : g_lib.line_block) {
    void* block = nullptr;
    const int16_t rc = Mem_Allocate(&block, kLineSize);
    if (rc != 0) {
      ReleaseAll();
      return Mem_Result(rc);
    }
    line = static_cast<char*>(block);
    line[0] = '\0';
  }
  Con_ClearWindow();
  (void)Scr_SetCursor(kScrCursorHidden);
  for (uint16_t i = 0; i < g_lib.capacity; ++i) {
    new (&g_lib.pool[i]) ScrWindow{};
    g_lib.pool[i].inUse = 0;
  }
  g_lib.count = 0;
  g_lib.wrap_position = 0;
  return kScrOk;
}

int16_t Scr_Close() noexcept {
  ReleaseAll();
  Con_Window(1, 1, kConColumns, kConRows);
  (void)Scr_SetColours(kScrNormal);
  Con_ClearWindow();
  (void)Scr_SetCursor(kScrCursorNormal);
  // The session ends here rather than at exit, so that a line the program
  // writes after the screen stands on the user's own screen.
  Con_Close();
  return kScrOk;
}

ScrWindow* Scr_AllocWindow() noexcept {
  for (uint16_t i = 0; i < g_lib.capacity; ++i) {
    if (g_lib.pool[i].inUse == 0) {
      g_lib.pool[i] = ScrWindow{};
      g_lib.pool[i].inUse = 1;
      ++g_lib.count;
      return &g_lib.pool[i];
    }
  }
  return nullptr;
}

int16_t Scr_OpenWindow(ScrWindow* w) noexcept {
  assert(w != nullptr);
  if (w->outerBottom < w->outerTop || w->outerRight < w->outerLeft) return kScrReversedWindow;
  int16_t left = w->outerLeft, right = w->outerRight, top = w->outerTop, bottom = w->outerBottom;
  if (w->leftRule) ++left;
  if (w->rightRule) --right;
  if (w->topRule) ++top;
  if (w->bottomRule) --bottom;
  if (bottom < top || right < left) return kScrNoInnerArea;
  w->innerLeft = left;
  w->innerRight = right;
  w->innerTop = top;
  w->innerBottom = bottom;
  w->printLine = 0;
  w->printColumn = 1;
  w->height = static_cast<int16_t>(bottom - top + 1);
  w->width = static_cast<int16_t>(right - left + 1);
  if (w->height < 1) w->height = 1;
  if (w->width < 1) w->width = 1;

  Con_Window(1, 1, kConColumns, kConRows);
  if (w->leftRule || w->rightRule) {
    for (int row = w->outerTop; row <= w->outerBottom - 1; ++row) {
      if (w->leftRule) PutAt(w->outerLeft, row, kVerticalRule);
      if (w->rightRule) PutAt(w->outerRight, row, kVerticalRule);
    }
  }
  if (w->topRule || w->bottomRule) {
    for (int column = w->outerLeft; column <= w->outerRight - 1; ++column) {
      if (w->topRule) PutAt(column, w->outerTop, kHorizontalRule);
      if (w->bottomRule) PutAt(column, w->outerBottom, kHorizontalRule);
    }
  }
  struct Corner {
    int column, row;
    bool vertical, horizontal;
    uint8_t character;
  };
  const Corner corners[] = {
      {w->outerLeft, w->outerTop, w->leftRule != 0, w->topRule != 0, kTopLeft},
      {w->outerRight, w->outerTop, w->rightRule != 0, w->topRule != 0, kTopRight},
      {w->outerLeft, w->outerBottom, w->leftRule != 0, w->bottomRule != 0, kBottomLeft},
      {w->outerRight, w->outerBottom, w->rightRule != 0, w->bottomRule != 0, kBottomRight},
  };
  for (const Corner& c : corners) {
    if (c.vertical && c.horizontal) {
      PutAt(c.column, c.row, c.character);
    } else if (c.vertical) {
      PutAt(c.column, c.row, kVerticalRule);
    } else if (c.horizontal) {
      PutAt(c.column, c.row, kHorizontalRule);
    }
  }
  return Scr_SelectWindow(w);
}

int16_t Scr_SelectWindow(ScrWindow* w) noexcept {
  if (w != nullptr) Con_Window(w->innerLeft, w->innerTop, w->innerRight, w->innerBottom);
  return kScrOk;
}

int16_t Scr_ClearWindow(ScrWindow* w) noexcept {
  (void)Scr_SelectWindow(w);
  (void)Scr_SetColours(kScrNormal);
  Con_ClearWindow();
  return kScrOk;
}

int16_t Scr_WrapText(char* const* lines, int16_t max_lines, int16_t width, const char* text) noexcept {
  // A width below 1 would take nothing and never end; above 80 would overrun
  // the line buffers.
  if (width < 1) width = 1;
  if (width > kLineSize - 1) width = kLineSize - 1;
  int16_t taken = 0;
  size_t pos = g_lib.wrap_position;
  while (taken < max_lines && text[pos] != '\0') {
    const size_t start = pos;
    size_t end = pos;
    while (text[end] != '\0' && (!IsWhite(text[end]) || text[end] == ' ' || text[end] == '\t') &&
           static_cast<int16_t>(end - start) < width) {
      ++end;
    }
    size_t line_end = end;  // the line is text[start, line_end)
    size_t next = end;      // where the next line starts
    if (text[end] != '\0' && !IsWhite(text[end])) {
      // Full in the middle of a word: back to the last white space.
      size_t white = end;
      while (white > start && !IsWhite(text[white - 1])) --white;
      if (white > start) {
        const size_t at = white - 1;
        if (text[at] == ' ') {
          line_end = next = at + 1;
        } else if (at > start) {  // a tab starts the next line
          line_end = next = at;
        }
        // A tab at the very start of the line would give an empty line that
        // takes nothing, forever; such a line is cut in the word instead.
      }
    }
    std::memcpy(lines[taken], text + start, line_end - start);
    lines[taken][line_end - start] = '\0';
    if (text[next] != '\0') {
      while (IsLineBreak(text[next])) ++next;
    }
    pos = next;
    if (pos > start) ++taken;
  }
  g_lib.wrap_position = pos;
  return taken;
}

void Scr_NextLine(ScrWindow* w, int16_t keep, int16_t advance) noexcept {
  if (w->printLine == 0) {
    w->printLine = 1;
  } else if (advance == 1) {
    ++w->printLine;
  }
  if (w->printLine > w->height) {
    Con_GotoXY(1, 1);
    Con_DeleteLine();
    w->printLine = w->height;
  }
  if (keep == 0) {
    w->printColumn = 1;
    Con_GotoXY(1, w->printLine);
    Con_ClearToEndOfLine();
  }
}

int16_t Scr_PrintText(const char* text, ScrWindow* w, uint8_t colours, int16_t advance, int16_t keep) noexcept {
  assert(w != nullptr);
  (void)Scr_SelectWindow(w);
  g_lib.wrap_position = 0;
  if (text == nullptr) return kScrOk;
  // The line buffers exist only between Scr_Init and Scr_Close; outside that
  // the wrapper works in buffers of its own.
  char local[kLineCount][kLineSize];
  char* local_lines[kLineCount] = {local[0], local[1], local[2], local[3], local[4]};
  char* const* lines = g_lib.line_block[0] != nullptr ? g_lib.line_block : local_lines;
  const int16_t width = static_cast<int16_t>(w->width - 16);
  bool first = true;
  for (;;) {
    const int16_t n = Scr_WrapText(lines, kLineCount, width, text);
    if (n == 0) break;
    if (colours != 0) (void)Scr_SetColours(colours);
    for (int16_t i = 0; i < n; ++i) {
      if (first && keep == 1) {
        Scr_NextLine(w, 1, 0);
      } else {
        Scr_NextLine(w, first ? keep : 0, advance);
      }
      first = false;
      Con_GotoXY(w->printColumn, w->printLine);
      Con_PutString(lines[i]);
      w->printColumn = static_cast<int16_t>(w->printColumn + std::strlen(lines[i]));
    }
  }
  return kScrOk;
}

int16_t Scr_PrintAt(int16_t row, int16_t column, const char* text, ScrWindow* w, uint8_t colours) noexcept {
  (void)Scr_SelectWindow(w);
  Con_GotoXY(column, row);
  if (colours != 0) (void)Scr_SetColours(colours);
  if (text != nullptr) Con_PutString(text);
  return kScrOk;
}

int16_t Scr_SetColours(uint8_t colours) noexcept {
  if (colours == 0) return kScrOk;
  if (colours & kScrReverse) {
    Con_TextColor(0);        // black
    Con_TextBackground(15);  // light grey: only the three background bits count
  } else {
    Con_TextColor(15);  // bright white
    Con_TextBackground(0);
  }
  if (colours & kScrBlink) {
    ConTextInfo info;
    Con_GetTextInfo(&info);
    Con_TextAttr(static_cast<uint8_t>(info.attribute | kConBlink));
  }
  return kScrOk;
}

int16_t Scr_SetCursor(int16_t shape) noexcept {
  if (shape == kScrCursorHidden) Con_SetCursorType(kConCursorHidden);
  if (shape == kScrCursorBlock) Con_SetCursorType(kConCursorBlock);
  if (shape == kScrCursorNormal) Con_SetCursorType(kConCursorNormal);
  return kScrOk;
}

int16_t Scr_DrawField(int16_t row, int16_t column, const char* text, int16_t width) noexcept {
  (void)Scr_SetCursor(kScrCursorHidden);
  Con_GotoXY(column, row);
  (void)Scr_SetColours(kScrReverse);
  int16_t written = 0;
  char one[2] = {0, 0};
  for (; written < width && text[written] != '\0'; ++written) {
    one[0] = text[written];
    Con_PutString(one);
  }
  for (; written < width; ++written) Con_PutString(" ");
  Con_GotoXY(column, row);
  ModeCursor();
  return kScrOk;
}

int16_t Scr_EditField(int16_t row, int16_t column, char* buffer, int16_t max_length, int16_t width,
                      const int16_t* exit_keys, int16_t exit_key_count) noexcept {
  assert(buffer != nullptr && max_length >= 1 && width >= 1);
  if (width < 1) width = 1;
  const EntryText entry(buffer);
  assert(entry.length() <= static_cast<size_t>(max_length));
  // A text longer than the field's maximum is edited as its first
  // max_length characters (Escape still gives back the whole of it).
  if (max_length >= 0 && entry.length() > static_cast<size_t>(max_length)) buffer[max_length] = '\0';
  Field f{row, column, width, max_length, buffer, static_cast<int16_t>(std::strlen(buffer)), 0, column};
  f.DrawFromStart();
  for (;;) {
    const int16_t key = Scr_ReadKey();
    if (key == kScrKeyEscape) {
      entry.Restore(&f);
      f.DrawFromStart();
      return kScrKeyEscape;
    }
    if (IsExitKey(key, exit_keys, exit_key_count)) {
      f.DrawFromStart();
      return key;
    }
    f.Edit(key);
  }
}

int16_t Scr_ReadKey() noexcept {
  const int c = Con_GetKey();
  if (c == 0) {
    const int scan = Con_GetKey();
    if (scan >= kScanF1 && scan < kScanF1 + 10) return static_cast<int16_t>(kScrKeyF1 - (scan - kScanF1));
    switch (scan) {
      case kScanShiftTab:
        return kScrKeyShiftTab;
      case kScanHome:
        return kScrKeyHome;
      case kScanUp:
        return kScrKeyUp;
      case kScanPageUp:
        return kScrKeyPageUp;
      case kScanLeft:
        return kScrKeyLeft;
      case kScanRight:
        return kScrKeyRight;
      case kScanEnd:
        return kScrKeyEnd;
      case kScanDown:
        return kScrKeyDown;
      case kScanPageDown:
        return kScrKeyPageDown;
      case kScanInsert:
        return kScrKeyInsert;
      case kScanDelete:
        return kScrKeyDelete;
      default:
        return kScrKeyOther;
    }
  }
  if (c >= 32 && c <= 126) return static_cast<int16_t>(Tok_Upper(static_cast<char>(c)));
  switch (c) {
    case 13:
      return kScrKeyEnter;
    case 9:
      return kScrKeyTab;
    case 8:
      return kScrKeyBackspace;
    case 27:
      return kScrKeyEscape;
    default:
      return kScrKeyOther;
  }
}

bool Scr_InsertMode() noexcept { return g_lib.insert_mode; }
