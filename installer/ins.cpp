// installer/ins.cpp: the installer's run order, its windows and messages.
#include "installer/ins.h"

#include <cstdio>
#include <cstring>

#include "common/file.h"
#include "inilib/inihndl.h"
#include "installer/ins_copy.h"
#include "installer/ins_paths.h"
#include "installer/ins_update.h"
#include "installer/screen/scr.h"
#include "platform/dos.h"

namespace {

constexpr int16_t kKeyWidth = 40;
constexpr int16_t kValueWidth = 128;

// The three installer windows, taken from the screen's pool for the run.
ScrWindow* g_windows[3] = {nullptr, nullptr, nullptr};

ScrWindow* Window(int number) { return g_windows[number]; }

// Writes text to the standard error stream as it stands.
void ErrorLine(const char* text) {
  DosFile* err = Dos_Stderr();
  (void)Dos_Write(err, text, std::strlen(text));
  (void)Dos_Flush(err);
}

bool CopyText(char* out, size_t size, const char* text, size_t length) {
  if (length >= size) return false;
  std::memcpy(out, text, length);
  out[length] = '\0';
  return true;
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

void Ins_ShowMessage(const char* text) noexcept {
  ScrWindow* w = Window(kInsMessageWindow);
  if (w == nullptr) return;
  (void)Scr_ClearWindow(w);
  (void)Ins_Show(w->printLine, 1, kInsMessageWindow, text, 0);
}

void Ins_ShowWork(const char* text) noexcept {
  ScrWindow* w = Window(kInsWorkWindow);
  if (w == nullptr) return;
  (void)Ins_Show(w->printLine, 1, kInsWorkWindow, text, 0);
}

int16_t Ins_AskYesNo(const char* question) noexcept {
  ScrWindow* w = Window(kInsMessageWindow);
  char answer[2] = "";
  const int16_t exit_keys[] = {kScrKeyEnter};
  const int16_t column = static_cast<int16_t>(std::strlen(question) + 2);
  int16_t result = 0;
  for (;;) {
    (void)Scr_ClearWindow(w);
    (void)Ins_Show(w->printLine, 1, kInsMessageWindow, question, 1);
    const int16_t key = Scr_EditField(w->printLine, column, answer, 1, 2, exit_keys, 1);
    Ins_TrimRight(answer);
    if (key != kScrKeyEnter) continue;
    if (std::strcmp(answer, "Y") == 0) {
      result = 0;
      break;
    }
    if (std::strcmp(answer, "N") == 0) {
      result = kInsEscape;
      break;
    }
  }
  (void)Scr_ClearWindow(w);
  return result;
}

int16_t Ins_Pause(const char* text) noexcept {
  ScrWindow* w = Window(kInsMessageWindow);
  if (w == nullptr) return 0;
  (void)Scr_ClearWindow(w);
  w->printLine = 0;
  if (text != nullptr) (void)Ins_Show(0, 1, kInsMessageWindow, text, 0);
  (void)Ins_Show(w->printLine, 1, kInsMessageWindow, "Strike Any Key to Continue", 0);
  return Scr_ReadKey();
}

int16_t Ins_Init(InstallState* state, int argc, const char* const* argv) noexcept {
  (void)argc;  // arguments after the program name change nothing
  std::memset(state, 0, sizeof *state);
  std::strcpy(state->post_office, "M:\\MAILDATA");

  const char* program = argv[0] != nullptr ? argv[0] : "";
  const char* last_backslash = std::strrchr(program, '\\');
  if (last_backslash == nullptr) return kInsNoBackslash;
  if (!CopyText(state->program_dir, sizeof state->program_dir, program,
                static_cast<size_t>(last_backslash - program))) {
    // Dos_ProgramPath never gives more than 127 characters; a longer
    // argument names no file this program could open beside itself.
    state->program_dir[0] = '\0';
  }

  // The install INI: the program path with its extension made "INI". A
  // dot only counts within the program's own name; a program without an
  // extension gets one.
  const char* last_dot = std::strrchr(last_backslash, '.');
  const size_t stem = last_dot != nullptr ? static_cast<size_t>(last_dot - program) : std::strlen(program);
  char ini_path[kInsPathSize * 2];
  std::snprintf(ini_path, sizeof ini_path, "%.*s.INI", static_cast<int>(stem), program);
  const bool ini_path_fits = CopyText(state->ini_path, sizeof state->ini_path, ini_path, std::strlen(ini_path));

  if (INIHndlInitFacility(&state->ini, kKeyWidth, kValueWidth) != 0) {
    state->ini = nullptr;
    ErrorLine("Error: Unable to Initialize INI handler\n");
    return kInsNoIniHandle;
  }
  if (!ini_path_fits || INIHndlOpenFile(state->ini, state->ini_path, 0) != 0) {
    char line[kInsPathSize * 2 + 64];
    std::snprintf(line, sizeof line, "Error: Unable to Open INI File: %s\n", ini_path);
    ErrorLine(line);
    (void)INIHndlCloseFile(state->ini);
    (void)INIHndlRelease(state->ini);
    state->ini = nullptr;
    return kInsNoIniHandle;
  }
  if (INIHndlFindSection(kInsInstallSection, state->ini) != 0) {
    char line[128];
    std::snprintf(line, sizeof line, "Error: Unable to find [%s] section in INI File\n", kInsInstallSection);
    ErrorLine(line);
    (void)INIHndlCloseFile(state->ini);
    (void)INIHndlRelease(state->ini);
    state->ini = nullptr;
    return kInsNoInstallSection;
  }
  return 0;
}

int16_t Ins_OpenScreen() noexcept {
  g_windows[0] = g_windows[1] = g_windows[2] = nullptr;
  if (Scr_Init(nullptr) != 0) return kInsNoScreen;
  ScrWindow* title = OpenWindow(1, 2, 0);
  ScrWindow* work = title != nullptr ? OpenWindow(3, 20, 1) : nullptr;
  ScrWindow* message = work != nullptr ? OpenWindow(21, 24, 0) : nullptr;
  if (message == nullptr) return kInsNoScreen;
  g_windows[kInsTitleWindow] = title;
  g_windows[kInsWorkWindow] = work;
  g_windows[kInsMessageWindow] = message;
  (void)Ins_Show(0, 1, kInsTitleWindow, "VOXA Kestrel Installation v. 2.00", 0);
  return 0;
}

int16_t Ins_Finish(InstallState* state) noexcept {
  ScrWindow* work = Window(kInsWorkWindow);
  (void)Scr_ClearWindow(work);
  work->printLine = 0;
  if (state->create_common == 1) {
    if (Dos_MkDir(state->common) != kDosOk) {
      Ins_ShowWork("Error: Unable to Create the Kestrel Common Directory");
      (void)Ins_Pause("Installation has Abended");
      return kInsCannotCreateCommon;
    }
    Ins_ShowWork("Kestrel Common Directory Created");
  }
  int16_t result = Ins_CopyFiles(state);
  if (result != 0) return result;
  result = Ins_UpdateIniFiles(state);
  if (result != 0) return result;
  (void)Ins_Pause("VOXA Kestrel Installation Complete");
  return 0;
}

int16_t Ins_Main(int argc, const char* const* argv) noexcept {
  InstallState state;
  int16_t result = Ins_Init(&state, argc, argv);
  if (result == 0) {
    if (Ins_OpenScreen() != 0) {
      result = kInsNoScreen;
    } else {
      result = Ins_AskPaths(&state);
      if (result == 0) result = Ins_Finish(&state);
    }
    (void)INIHndlCloseFile(state.ini);
    (void)INIHndlRelease(state.ini);
    state.ini = nullptr;
  }
  (void)Scr_Close();
  g_windows[0] = g_windows[1] = g_windows[2] = nullptr;
  return result;
}
