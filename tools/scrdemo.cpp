// tools/scrdemo.cpp: a small program of the installer's window library, for
// trying the screen on a real terminal (and for the tests that do so).
//
// Screen: a title window (rows 1-2), a work window under a rule (rows 3-20)
// with a prompt on its line 2 and a 20-column input field on its line 3,
// a message window (rows 21-24), and a boxed window (rows 8-12, columns
// 40-78). Enter ends the field; the message window then shows the text
// typed, and after that the key code of every key until Escape ends the
// program. Exit status 0, or 1 when the screen cannot be set up.
#include <cstdio>

#include "installer/screen/scr.h"

namespace {

ScrWindow* Open(int16_t top, int16_t bottom, int16_t left, int16_t right, bool top_rule, bool all_rules) {
  ScrWindow* w = Scr_AllocWindow();
  if (w == nullptr) return nullptr;
  w->outerTop = top;
  w->outerBottom = bottom;
  w->outerLeft = left;
  w->outerRight = right;
  w->topRule = top_rule || all_rules;
  w->leftRule = w->rightRule = w->bottomRule = all_rules;
  return Scr_OpenWindow(w) == 0 ? w : nullptr;
}

// Shows a line on line 1 of the message window.
void Message(ScrWindow* messages, const char* text) {
  (void)Scr_ClearWindow(messages);
  messages->printLine = 0;
  (void)Scr_PrintText(text, messages, kScrNormal, 1, 0);
}

}  // namespace

int main() {
  if (Scr_Init(nullptr) != 0) {
    (void)Scr_Close();
    return 1;
  }
  ScrWindow* title = Open(1, 2, 1, 80, false, false);
  ScrWindow* work = Open(3, 20, 1, 80, true, false);
  ScrWindow* messages = Open(21, 24, 1, 80, false, false);
  ScrWindow* box = Open(8, 12, 40, 78, false, true);
  if (title == nullptr || work == nullptr || messages == nullptr || box == nullptr) {
    (void)Scr_Close();
    return 1;
  }
  (void)Scr_PrintText("Kestrel screen demonstration", title, kScrNormal, 1, 0);
  (void)Scr_PrintText("Boxed window", box, kScrNormal, 1, 0);
  work->printLine = 2;
  work->printColumn = 1;
  (void)Scr_PrintText("Enter a path:", work, kScrNormal, 1, 1);
  Message(messages, "Type a path and press Enter");

  char path[128] = "";
  const int16_t enter = kScrKeyEnter;
  (void)Scr_SelectWindow(work);
  (void)Scr_EditField(3, 2, path, 127, 20, &enter, 1);

  char line[160];
  std::snprintf(line, sizeof line, "You typed: %s", path);
  Message(messages, line);
  for (;;) {
    const int16_t key = Scr_ReadKey();
    if (key == kScrKeyEscape) break;
    std::snprintf(line, sizeof line, "Key code: %d", key);
    Message(messages, line);
  }
  (void)Scr_Close();
  return 0;
}
