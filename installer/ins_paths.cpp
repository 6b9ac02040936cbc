// installer/ins_paths.cpp: the four path questions and their checks.
#include "installer/ins_paths.h"

#include <cstdio>
#include <cstring>

#include "common/file.h"

namespace {

InsFreeSpaceQuery g_free_space_query = nullptr;

[[maybe_unused]] int16_t QueryFreeSpace(char drive, DosDiskFree* out) {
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
