// installer/ins_ui.cpp: the installer's windows, its messages and its two
// ways of waiting for the user.
#include "installer/ins_ui.h"

#include <cstdio>
#include <cstring>

#include "common/kestrel_version.h"
#include "common/tok.h"
#include "installer/ins_state.h"
#include "installer/screen/scr.h"

namespace {

// The three installer windows, taken from the screen's pool for the run.
ScrWindow* g_windows[3] = {nullptr, nullptr, nullptr};

// The index is not checked, so callers must pass one of the three window constants. The result is
// null until Ins_OpenScreen has succeeded and again after Ins_CloseScreen, which is why the
// callers test it.
ScrWindow* Window(int number) { return g_windows[number]; }

// The last error text shown; a message cut to this size still says enough.
char g_last_error[160] = "";

void NoteError(const char* text) {
  constexpr char kPrefix[] = "Error: ";
  // A text without the exact prefix leaves the earlier error standing. The prefix is dropped:
  // "Error: Disk full" is kept as "Disk full".
  if (text == nullptr || std::strncmp(text, kPrefix, sizeof kPrefix - 1) != 0) return;
  std::snprintf(g_last_error, sizeof g_last_error, "%s", text + sizeof kPrefix - 1);
}

// Opens one window on the rows given, all 80 columns, a rule on top if asked.
ScrWindow* OpenWindow(int16_t top, int16_t bottom, int16_t top_rule) {
  ScrWindow* w = Scr_AllocWindow();
  if (w == nullptr) return nullptr;
  w->outerTop = top;
  w->outerBottom = bottom;
  w->outerLeft = 1;
  w->outerRight = 80;
  w->leftRule = 0;
  w->rightRule = 0;
  w->topRule = top_rule;
  w->bottomRule = 0;
  return Scr_OpenWindow(w) == 0 ? w : nullptr;
}

}  // namespace

int16_t Ins_OpenScreen() noexcept {
  g_windows[0] = g_windows[1] = g_windows[2] = nullptr;
  g_last_error[0] = '\0';
  if (Scr_Init(nullptr) != 0) return kInsNoScreen;
  // The windows share out rows 1-2, 3-20 and 21-24. Each opens only if the one before it did, so a
  // null message window stands for a failure of any of them.
  ScrWindow* title = OpenWindow(1, 2, 0);
  ScrWindow* work = title != nullptr ? OpenWindow(3, 20, 1) : nullptr;
  ScrWindow* message = work != nullptr ? OpenWindow(21, 24, 0) : nullptr;
  if (message == nullptr) return kInsNoScreen;
  // Stored only once all three are open; until then the show functions find null and do nothing.
  g_windows[kInsTitleWindow] = title;
  g_windows[kInsWorkWindow] = work;
  g_windows[kInsMessageWindow] = message;
  (void)Ins_Show(0, 1, kInsTitleWindow, "VOXA Kestrel Installation v. " KESTREL_VERSION_DOS, 0);
  return 0;
}

void Ins_CloseScreen() noexcept {
  (void)Scr_Close();
  g_windows[0] = g_windows[1] = g_windows[2] = nullptr;
}

int16_t Ins_Show(int16_t row, int16_t column, int window, const char* text, int keep) noexcept {
  ScrWindow* w = Window(window);
  if (w == nullptr) return 0;
  w->printLine = row;
  w->printColumn = column;
  return Scr_PrintText(text, w, kScrNormal, 1, static_cast<int16_t>(keep));
}

void Ins_ClearMessage() noexcept {
  if (Window(kInsMessageWindow) != nullptr) (void)Scr_ClearWindow(Window(kInsMessageWindow));
}

// Unlike Ins_ShowWork and Ins_Pause, this does not record the text for Ins_LastError.
void Ins_ShowMessage(const char* text) noexcept {
  ScrWindow* w = Window(kInsMessageWindow);
  if (w == nullptr) return;
  (void)Scr_ClearWindow(w);
  (void)Ins_Show(w->printLine, 1, kInsMessageWindow, text, 0);
}

void Ins_ShowWork(const char* text) noexcept {
  ScrWindow* w = Window(kInsWorkWindow);
  if (w == nullptr) return;
  NoteError(text);
  (void)Ins_Show(w->printLine, 1, kInsWorkWindow, text, 0);
}

void Ins_RestartWork() noexcept {
  ScrWindow* w = Window(kInsWorkWindow);
  if (w == nullptr) return;
  (void)Scr_ClearWindow(w);
  w->printLine = 0;
}

int16_t Ins_AskYesNo(const char* question) noexcept {
  ScrWindow* w = Window(kInsMessageWindow);
  if (w == nullptr) return kInsEscape;
  char answer[2] = "";
  const int16_t exit_keys[] = {kScrKeyEnter};
  // The question starts in column 1, so adding 2 leaves one blank before the field: a 27-character
  // question puts it in column 29.
  const int16_t column = static_cast<int16_t>(std::strlen(question) + 2);
  int16_t result = 0;
  for (;;) {
    (void)Scr_ClearWindow(w);
    (void)Ins_Show(w->printLine, 1, kInsMessageWindow, question, 1);
    const int16_t key = Scr_EditField(w->printLine, column, answer, 1, 2, exit_keys, 1);
    (void)Tok_TrimRight(answer);  // the field takes printable keys only: blanks are the white space
    // Escape is no answer here: any key but Enter asks again, and so does Enter with anything
    // other than exactly "Y" or "N".
    if (key != kScrKeyEnter) continue;
    if (std::strcmp(answer, "Y") == 0) {
      result = 0;
      break;
    }
    if (std::strcmp(answer, "N") == 0) {
      // N gives the same code as a missing window, so nothing counts as confirmed when there is no
      // screen.
      result = kInsEscape;
      break;
    }
  }
  (void)Scr_ClearWindow(w);
  return result;
}

const char* Ins_LastError() noexcept { return g_last_error; }

// Without a message window this returns 0 at once, neither waiting for a key nor recording the
// text.
int16_t Ins_Pause(const char* text) noexcept {
  ScrWindow* w = Window(kInsMessageWindow);
  if (w == nullptr) return 0;
  NoteError(text);
  (void)Scr_ClearWindow(w);
  // Starts at the top line; with a null text the prompt itself goes there.
  w->printLine = 0;
  if (text != nullptr) (void)Ins_Show(0, 1, kInsMessageWindow, text, 0);
  (void)Ins_Show(w->printLine, 1, kInsMessageWindow, "Strike Any Key to Continue", 0);
  return Scr_ReadKey();
}
