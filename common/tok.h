// common/tok.h: splitting text lines into keyword, value and fields.
//
// Texts are NUL-terminated byte strings. White space skipped at the front is
// "\t\v\f "; trailing white space is the standard class (space, tab, CR, LF,
// VT, FF); bytes of 0x80 and above are never white space.
// Results (KSTRL; KSTRLINS gives -9701 for 640 and -9702 for 641):
//   0; 640 no value; 641 no keyword; 651 empty text; 652 no such field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

inline constexpr int16_t kTokNoValue = 640;
inline constexpr int16_t kTokNoKeyword = 641;
inline constexpr int16_t kTokEmptyText = 651;
inline constexpr int16_t kTokNoSuchField = 652;
inline constexpr int16_t kTokNoValueKstrlins = -9701;
inline constexpr int16_t kTokNoKeywordKstrlins = -9702;

// Tok_Result: a KSTRL token number in the running program's numbering (640
// and 641 change in KSTRLINS; 651 and 652 are the same in both).
[[nodiscard]] int16_t Tok_Result(int16_t kstrl_number) noexcept;

// Tok_Keyword: the text before the separator, front white space skipped,
// trailing white space removed. keyword holds max_length + 1 bytes. A NUL
// separator is never found.
//   0; 641 no separator or more than max_length characters before it
//   (keyword "").
[[nodiscard]] int16_t Tok_Keyword(const char* line, char* keyword, char separator, uint16_t max_length) noexcept;
// Tok_Value: the text after the first separator, front white space skipped;
// the line is cut at the first stop character within the value (stops may
// be nullptr) and its trailing white space removed, in the line too. value
// holds max_length + 1 bytes.
//   0; 640 no separator, or the value longer than max_length (value holds
//   its first max_length characters).
[[nodiscard]] int16_t Tok_Value(char* line, char* value, char separator, uint16_t max_length,
                                const char* stops) noexcept;
// Tok_TrimRight: removes trailing white space in place; the new length.
uint16_t Tok_TrimRight(char* text) noexcept;
// Tok_IsNumber: 0 when every byte is a decimal digit (also ""), else -1
// (also for nullptr).
[[nodiscard]] int16_t Tok_IsNumber(const char* text) noexcept;
// Tok_CountFields: separators + 1 for a non-empty text, 0 for "". 0.
int16_t Tok_CountFields(uint16_t* count, const char* text, char separator) noexcept;
// Tok_Field: field n (from 1) into field (field_size bytes, cut to fit);
// *position its start index, -1 when it does not exist. A separator at the
// very end opens no further field (unlike Tok_CountFields, which counts it).
//   0; 651 empty text; 652 no such field, also for n < 1 (field "" in both).
[[nodiscard]] int16_t Tok_Field(char* field, int16_t* position, const char* text, char separator, int16_t n,
                                uint16_t field_size) noexcept;

// Names (keywords, gateway names, addresses) are compared without regard to
// the case of the 26 letters a to z; every other byte, 0x80 and above
// included, must match exactly, whatever the host's locale says.
// Tok_Upper: c with a to z made A to Z, every other byte unchanged.
[[nodiscard]] constexpr char Tok_Upper(char c) noexcept {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
// Tok_SameName: true when a and b have the same length and equal bytes but
// for the case of a to z.
[[nodiscard]] bool Tok_SameName(std::string_view a, std::string_view b) noexcept;
// Tok_CopyCut: the first max characters of text (fewer when its NUL comes
// first) into out, NUL-terminated; out holds max + 1 bytes. Bytes of text
// past the first max are never read.
void Tok_CopyCut(char* out, const char* text, size_t max) noexcept;
