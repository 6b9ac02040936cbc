// platform/console_cp437.h: code page 437, the character set of the console's
// cells, and its Unicode equivalents for the terminal.
//
// The console keeps code page 437 bytes in its cells; only the terminal back
// end translates, when it writes a cell and when it reads a typed character.
// The 32 control positions and 127 are shown as the glyphs the PC's display
// adapter draws for them (1 is a smiling face, 127 a house); 0 is a blank.
#pragma once

#include <cstdint>
#include <string>

// Con_Cp437ToUnicode: the code point shown for a cell's character.
[[nodiscard]] char32_t Con_Cp437ToUnicode(uint8_t character) noexcept;
// Con_UnicodeToCp437: the code page 437 byte for a typed code point: true
// and *character set; false when the code page has no such character.
// Code points 1 to 127 map to themselves.
[[nodiscard]] bool Con_UnicodeToCp437(char32_t code_point, uint8_t* character) noexcept;
// Con_AppendUtf8: appends the UTF-8 form of a code point (U+0000 to U+10FFFF).
void Con_AppendUtf8(std::string* out, char32_t code_point);
