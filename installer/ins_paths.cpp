// installer/ins_paths.cpp: the four path questions and their checks.
#include "installer/ins_paths.h"

#include <cstdio>
#include <cstring>

#include "common/file.h"
#include "installer/ins_ui.h"
#include "installer/screen/scr.h"

namespace {

InsFreeSpaceQuery g_free_space_query = nullptr;

int16_t QueryFreeSpace(char drive, DosDiskFree* out) {
  if (g_free_space_query != nullptr) return g_free_space_query(drive, out);
  return Dos_FreeSpace(drive, out);
}

// path, a backslash and name, when it fits a DOS path.
bool JoinPath(char (&out)[kInsPathSize], const char* path, const char* name) {
  const int n = std::snprintf(out, sizeof out, "%s\\%s", path, name);
  return n >= 0 && n < static_cast<int>(sizeof out);
}

}  // namespace

void Ins_SetFreeSpaceQuery(InsFreeSpaceQuery query) noexcept { g_free_space_query = query; }

void Ins_TrimRight(char* text) noexcept {
  size_t n = std::strlen(text);
  while (n > 0 && text[n - 1] == ' ') --n;
  text[n] = '\0';
}

int Ins_IsNameChar(char c) noexcept {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return 1;
  return c != '\0' && std::strchr("@!#$%&'()-^_`{}~", c) != nullptr ? 1 : 0;
}

int16_t Ins_CheckPathSyntax(const char* path) noexcept {
  if (path[0] < 'A' || path[0] > 'Z' || path[1] != ':') return kInsBadPath;
  if (Dos_DriveExists(path[0]) == 0) return kInsBadPath;
  int count = 0;
  int limit = 8;
  bool dot_in_component = false;
  char previous = ':';
  for (const char* p = path + 2; *p != '\0'; previous = *p, ++p) {
    const char c = *p;
    if (Ins_IsNameChar(c) != 0) {
      if (count >= limit) return kInsBadPath;
      ++count;
    } else if (c == '\\') {
      if (previous == '\\') return kInsBadPath;
      count = 0;
      limit = 8;
      dot_in_component = false;
    } else if (c == '.') {
      if (previous == '.' || previous == '\\' || dot_in_component) return kInsBadPath;
      dot_in_component = true;
      count = 0;
      limit = 3;
    } else {
      return kInsBadPath;
    }
  }
  return 0;
}

int16_t Ins_CheckPostOffice(const char* path) noexcept {
  static const char* const kParts[] = {"FOLDERS", "GLB", "TPL", "USR"};
  for (const char* part : kParts) {
    char full[kInsPathSize];
    if (!JoinPath(full, path, part)) return kInsNoPostOffice;
    if (File_Exists(full, kDosAttrDirectory) == 0) return kInsNoPostOffice;
  }
  return 0;
}

int16_t Ins_CheckGatewayDir(const char* path) noexcept {
  char full[kInsPathSize];
  if (!JoinPath(full, path, "SMTPGET.EXE")) return kInsNoFetchProgram;
  return File_Exists(full, 0) != 0 ? 0 : kInsNoFetchProgram;
}

int Ins_AddTag(InstallState* state, const char* tag, const char* path) noexcept {
  if (state->tag_count < 0 || state->tag_count >= kInsTagCapacity) return 0;
  state->tags[state->tag_count] = InsTag{tag, path};
  ++state->tag_count;
  return 1;
}

namespace {

constexpr int16_t kFieldColumn = 2;
constexpr int16_t kFieldWidth = 20;
constexpr int16_t kFieldMax = kInsPathSize - 1;

constexpr const char* kEscapeMessage = "User Hit Escape Key.  Aborting Installation";
constexpr const char* kInvalidDirectory = "Error: An Invalid Directory Was Entered";
constexpr const char* kInvalidPath = "Error: The Path Specified is Invalid";

// One question: its heading, prompt, the work window line of the prompt
// (the field is the line below it) and its answer buffer.
struct Question {
  const char* heading;
  const char* prompt;
  int16_t prompt_line;
  char* answer;
};

void ShowHeading(const char* heading) {
  Ins_ClearMessage();
  (void)Ins_Show(1, 1, kInsMessageWindow, heading, 0);
}

// Shows the prompt and edits the answer in its field; the key that ended it.
int16_t Ask(const Question& q) {
  (void)Ins_Show(q.prompt_line, 1, kInsWorkWindow, q.prompt, 1);
  const int16_t exit_keys[] = {kScrKeyEnter};
  return Scr_EditField(static_cast<int16_t>(q.prompt_line + 1), kFieldColumn, q.answer, kFieldMax, kFieldWidth,
                       exit_keys, 1);
}

// The checks every answer goes through after Enter. 0 when the answer may
// go on to the question's own checks; otherwise the rejection was shown.
int16_t CommonChecks(char* answer, const char* syntax_message) {
  Ins_ClearMessage();
  Ins_TrimRight(answer);
  size_t n = std::strlen(answer);
  if (n >= static_cast<size_t>(kInsMaxAnswerLength)) {
    Ins_ShowMessage("Error: The Length of the Path Entered is Too Long");
    return kInsBadPath;
  }
  if (n > 0 && answer[n - 1] == '\\') answer[--n] = '\0';
  if (Ins_CheckPathSyntax(answer) != 0) {
    Ins_ShowMessage(syntax_message);
    return kInsBadPath;
  }
  return 0;
}

// Asks q until its answer passes the checks every answer goes through and
// reject(answer) finds nothing wrong with it (nullptr; else the message it
// gives is shown and the question asked again). 0 accepted, -405 Escape.
template <typename Reject>
int16_t AskDirectory(const Question& q, Reject reject) {
  ShowHeading(q.heading);
  for (;;) {
    if (Ask(q) == kScrKeyEscape) {
      Ins_ShowMessage(kEscapeMessage);
      return kInsEscape;
    }
    if (CommonChecks(q.answer, kInvalidDirectory) != 0) continue;
    const char* message = reject(q.answer);
    if (message == nullptr) return 0;
    Ins_ShowMessage(message);
  }
}

// The post office question. 0 accepted, -405 Escape.
int16_t AskPostOffice(InstallState* state) {
  const Question q{"The Path to the Microsoft Mail Post Office Data Directory",
                   "Enter the Path to the Microsoft Mail Post Office:", 2, state->post_office};
  return AskDirectory(q, [](const char* answer) {
    return Ins_CheckPostOffice(answer) != 0 ? "Error: MS Post Office Path Specified in Invalid" : nullptr;
  });
}

// The common area question. 0 accepted, -405 Escape, -412 or -413 when the
// free space of its drive cannot be read or is too small.
int16_t AskCommonArea(InstallState* state) {
  const Question q{"Directory for the Common Portion of Kestrel", "Enter the Path for the Kestrel's Common Area:", 5,
                   state->common};
  ShowHeading(q.heading);
  for (;;) {
    (void)Ins_Show(q.prompt_line, 1, kInsWorkWindow, q.prompt, 1);
    if (q.answer[0] == '\0') {
      char fallback[kInsPathSize * 2];
      std::snprintf(fallback, sizeof fallback, "%s\\%s", state->post_office, "KSTRL");
      // A post office path near the length limit gives a default that is
      // cut here; the length check then refuses it.
      fallback[kInsPathSize - 1] = '\0';
      std::memcpy(q.answer, fallback, std::strlen(fallback) + 1);
    }
    const int16_t exit_keys[] = {kScrKeyEnter};
    if (Scr_EditField(static_cast<int16_t>(q.prompt_line + 1), kFieldColumn, q.answer, kFieldMax, kFieldWidth,
                      exit_keys, 1) == kScrKeyEscape) {
      return kInsEscape;
    }
    if (CommonChecks(q.answer, kInvalidPath) != 0) continue;
    if (q.answer[0] == 'A' || q.answer[0] == 'B') {
      Ins_ShowMessage(kInvalidPath);
      continue;
    }
    DosDiskFree space{};
    if (QueryFreeSpace(q.answer[0], &space) != kDosOk) return kInsNoFreeSpace;
    const uint64_t free_bytes =
        static_cast<uint64_t>(space.available_clusters) * space.sectors_per_cluster * space.bytes_per_sector;
    if (free_bytes < kInsMinFreeBytes) {
      Ins_ShowMessage(kInvalidPath);
      return kInsLowFreeSpace;
    }
    const bool exists = File_Exists(q.answer, kDosAttrDirectory) != 0;
    if (Ins_AskYesNo(exists ? "The Common Path Already Exists.  Overwrite Contents ?"
                            : "Directory Does Not Exist.  Create ?") != 0) {
      continue;
    }
    if (!exists) state->create_common = 1;
    (void)Ins_AddTag(state, "<Kstrl>", state->common);
    return 0;
  }
}

// A gateway question. 0 accepted, -405 Escape. other_gateway, when given, is
// a path the answer may not equal.
int16_t AskGateway(InstallState* state, const Question& q, const char* tag, const char* other_gateway) {
  const int16_t rc = AskDirectory(q, [other_gateway](const char* answer) -> const char* {
    if (Ins_CheckGatewayDir(answer) != 0) return "Error: SMTPGET.EXE was not found in Specified Directory";
    if (other_gateway != nullptr && std::strcmp(answer, other_gateway) == 0) {
      return "Error: SMTP Gateway and VOXA Gateway Cannot Share the Same Directory";
    }
    return nullptr;
  });
  if (rc == 0) (void)Ins_AddTag(state, tag, q.answer);
  return rc;
}

}  // namespace

int16_t Ins_AskPaths(InstallState* state) noexcept {
  state->tag_count = 0;
  (void)Ins_AddTag(state, "<Source>", state->program_dir);
  const Question smtp{"The Path to the Microsoft Mail SMTP Gateway Executables",
                      "Enter the Path of the Microsoft Mail SMTP Gateway Executables:", 8, state->smtp};
  const Question voxa{"The Path to the VOXA Gateway Executables", "Enter the Path of the VOXA Gateway Executables:", 11,
                      state->voxa};
  for (;;) {
    int16_t pass = AskPostOffice(state);
    if (pass == 0) pass = AskCommonArea(state);
    if (pass == 0) pass = AskGateway(state, smtp, "<SMTP>", nullptr);
    if (pass == 0) pass = AskGateway(state, voxa, "<VOXA>", state->smtp);
    if (pass == kInsEscape) return kInsEscape;
    Ins_ClearMessage();
    // Only a pass in which all four answers were accepted can be confirmed:
    // after a common area without enough free space the gateway questions
    // were never asked, so Y goes round the questions again like N.
    if (Ins_AskYesNo("Continue the Installation ?") == 0 && pass == 0) return 0;
  }
}
