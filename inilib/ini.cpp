// inilib/ini.cpp: the INI line tests.
#include "inilib/ini.h"

#include <cstring>

#include "audit/aud.h"
#include "common/tok.h"

namespace {

bool IsLeadingSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

const char* SkipLeadingSpace(const char* p) {
  while (IsLeadingSpace(*p)) ++p;
  return p;
}

// The name of a header line: [*begin, *end), or false for no header.
bool HeaderName(const char* line, const char** begin, const char** end) {
  const char* p = SkipLeadingSpace(line);
  if (*p != '[') return false;
  ++p;
  const char* close = std::strchr(p, ']');
  if (close == nullptr) return false;
  *begin = p;
  *end = close;
  return true;
}

void CopyName(const char* begin, const char* end, char* out, size_t size) {
  size_t n = static_cast<size_t>(end - begin);
  if (n > size - 1) n = size - 1;
  std::memcpy(out, begin, n);
  out[n] = '\0';
}

}  // namespace

int16_t INI_CheckForSectionHeader(const char* line, char* name, size_t name_size) noexcept {
  Aud_Print(kAudLevelEnter, "Enter Function: %s", "INI_CheckForSectionHeader");
  const char* begin = nullptr;
  const char* end = nullptr;
  if (!HeaderName(line, &begin, &end)) return 0;
  CopyName(begin, end, name, name_size);
  return 1;
}

int16_t INI_CheckSection(const char* line, char* scratch, size_t scratch_size, char* wanted) noexcept {
  Aud_Print(kAudLevelEnter, "Enter Function: %s", "INI_CheckSection");
  const char* begin = nullptr;
  const char* end = nullptr;
  if (!HeaderName(line, &begin, &end)) return 0;
  CopyName(begin, end, scratch, scratch_size);
  for (char* w = wanted; *w != '\0'; ++w) *w = Tok_Upper(*w);
  // Compared against the line itself, so that a name cut to fit the scratch
  // never passes for a shorter one.
  const size_t length = static_cast<size_t>(end - begin);
  if (std::strlen(wanted) != length) return 0;
  for (size_t i = 0; i < length; ++i) {
    if (Tok_Upper(begin[i]) != wanted[i]) return 0;
  }
  return 1;
}

int16_t INI_CheckForComment(const char* line) noexcept {
  Aud_Print(kAudLevelEnter, "Enter Function: %s", "INI_CheckForComment");
  return *SkipLeadingSpace(line) == ';' ? 1 : 0;
}
