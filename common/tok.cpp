// common/tok.cpp: keyword, value and field splitting of text lines.
#include "common/tok.h"

#include <cassert>
#include <cstring>

#include "common/numbering.h"

namespace {

// Skipped at the front of keywords and values; CR and LF are not.
bool IsFrontSpace(unsigned char c) noexcept { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// The standard white-space class, for trimming at the end. Bytes of 0x80 and
// above never count, whatever the host's locale says.
bool IsTrailingSpace(unsigned char c) noexcept {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// NUL is not in the front set, so the scan stops at the terminator even when the text is nothing
// but blanks.
const char* SkipFrontSpace(const char* text) noexcept {
  while (IsFrontSpace(static_cast<unsigned char>(*text))) ++text;
  return text;
}

// Length of text[0, length) without its trailing white space.
size_t TrimmedLength(const char* text, size_t length) noexcept {
  while (length > 0 && IsTrailingSpace(static_cast<unsigned char>(text[length - 1]))) --length;
  return length;
}

}  // namespace

// The numbering is looked up on each call, so the constants in this file stay KSTRL's and only the
// returned number changes.
int16_t Tok_Result(int16_t kstrl_number) noexcept {
  if (Numbering_Get() == Numbering::kKstrlins) {
    if (kstrl_number == kTokNoValue) return kTokNoValueKstrlins;
    if (kstrl_number == kTokNoKeyword) return kTokNoKeywordKstrlins;
  }
  return kstrl_number;
}

// The line is only read, which lets a caller pass the same line to Tok_Value afterwards. For "
// key  = v" and '=', start is at the k, length is 5 and kept is 3, giving "key".
int16_t Tok_Keyword(const char* line, char* keyword, char separator, uint16_t max_length) noexcept {
  assert(line != nullptr && keyword != nullptr);
  keyword[0] = '\0';
  const char* start = SkipFrontSpace(line);
  // strchr given NUL would return the terminator and make the whole line a keyword, so that
  // separator is ruled out first.
  const char* found = separator != '\0' ? std::strchr(start, separator) : nullptr;
  if (found == nullptr) return Tok_Result(kTokNoKeyword);
  const size_t length = static_cast<size_t>(found - start);
  // The limit applies before trimming: with max_length 4, "key  =" has 5 characters before the
  // separator and is refused, although "key" would fit.
  if (length > max_length) return Tok_Result(kTokNoKeyword);
  const size_t kept = TrimmedLength(start, length);
  std::memcpy(keyword, start, kept);
  keyword[kept] = '\0';
  return 0;
}

// Works inside the line itself, so the line must be writable and is shortened afterwards. Without
// a separator it is left untouched.
int16_t Tok_Value(char* line, char* value, char separator, uint16_t max_length, const char* stops) noexcept {
  assert(line != nullptr && value != nullptr);
  value[0] = '\0';
  char* found = separator != '\0' ? std::strchr(line, separator) : nullptr;
  if (found == nullptr) return Tok_Result(kTokNoValue);
  char* start = found + 1;
  while (IsFrontSpace(static_cast<unsigned char>(*start))) ++start;
  // The cut comes before the trimming, so blanks in front of a stop character go too: "a = b ;c"
  // with stops ";" gives "b".
  if (stops != nullptr && stops[0] != '\0') {
    char* stop = std::strpbrk(start, stops);
    if (stop != nullptr) *stop = '\0';
  }
  const size_t length = TrimmedLength(start, std::strlen(start));
  start[length] = '\0';
  // Only the copy is limited; the line keeps the whole trimmed value even when the result reports
  // it as too long.
  const size_t kept = length > max_length ? max_length : length;
  std::memcpy(value, start, kept);
  value[kept] = '\0';
  return length > max_length ? Tok_Result(kTokNoValue) : 0;
}

uint16_t Tok_TrimRight(char* text) noexcept {
  if (text == nullptr) return 0;
  const size_t length = TrimmedLength(text, std::strlen(text));
  text[length] = '\0';
  // The returned length stops at 65535, while the text itself is trimmed at its true end.
  return length > UINT16_MAX ? UINT16_MAX : static_cast<uint16_t>(length);
}

int16_t Tok_IsNumber(const char* text) noexcept {
  if (text == nullptr) return -1;
  // Signs, blanks and decimal points fail here, and the length is not limited, so a pass does not
  // mean the number fits an integer type.
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return -1;
  }
  return 0;
}

int16_t Tok_CountFields(uint16_t* count, const char* text, char separator) noexcept {
  assert(count != nullptr);
  if (text == nullptr || text[0] == '\0') {
    *count = 0;
    return 0;
  }
  // Counted in 32 bits so that more than 65535 fields are held at the maximum instead of wrapping
  // round to a small number.
  uint32_t fields = 1;
  if (separator != '\0') {
    for (const char* p = text; *p != '\0'; ++p) {
      if (*p == separator) ++fields;
    }
  }
  *count = fields > UINT16_MAX ? UINT16_MAX : static_cast<uint16_t>(fields);
  return 0;
}

// Empty fields between separators count: "a,,b" with n = 2 gives an empty field, position 2 and
// result 0.
int16_t Tok_Field(char* field, int16_t* position, const char* text, char separator, int16_t n,
                  uint16_t field_size) noexcept {
  assert(field != nullptr && field_size > 0 && position != nullptr);
  if (field_size > 0) field[0] = '\0';
  *position = -1;
  if (text == nullptr || text[0] == '\0') return kTokEmptyText;
  if (n < 1) return kTokNoSuchField;
  const size_t length = std::strlen(text);
  size_t start = 0;
  // Each pass moves start just behind one more separator, so n - 1 separators must exist.
  for (int16_t i = 1; i < n; ++i) {
    const char* next = separator != '\0' ? std::strchr(text + start, separator) : nullptr;
    if (next == nullptr) return kTokNoSuchField;
    start = static_cast<size_t>(next - text) + 1;
  }
  // A separator at the very end opens no further field.
  if (n > 1 && start == length) return kTokNoSuchField;
  // The start index is handed back in an int16_t, so a field beginning beyond 32767 is reported as
  // absent.
  if (start > static_cast<size_t>(INT16_MAX)) return kTokNoSuchField;
  const char* end = separator != '\0' ? std::strchr(text + start, separator) : nullptr;
  const size_t field_length = (end != nullptr ? static_cast<size_t>(end - text) : length) - start;
  if (field_size > 0) {
    // One byte is kept for the NUL: with field_size 4, a six-character field yields its first 3.
    // The result is still 0, so the cut is not reported.
    const size_t kept = field_length < field_size ? field_length : field_size - 1u;
    std::memcpy(field, text + start, kept);
    field[kept] = '\0';
  }
  *position = static_cast<int16_t>(start);
  return 0;
}

bool Tok_SameName(std::string_view a, std::string_view b) noexcept {
  // Equal sizes make the one index valid for both views in the loop.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Tok_Upper(a[i]) != Tok_Upper(b[i])) return false;
  }
  return true;
}

void Tok_CopyCut(char* out, const char* text, size_t max) noexcept {
  const size_t n = strnlen(text, max);
  std::memcpy(out, text, n);
  out[n] = '\0';
}
