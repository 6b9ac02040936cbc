// common/le.h: little-endian fields of the fixed byte layouts.
//
// Every stored record (drop files, MMFF message records) keeps its numbers
// little-endian, written and read byte by byte, so that a record's bytes are
// the same whatever the host's byte order or structure padding.
// REQUIRES (all): p points at 2 (16-bit) or 4 (32-bit) bytes of the record.
#pragma once

#include <cstdint>

// Le_Put16 / Le_Put32: stores v at p, low byte first.
inline void Le_Put16(uint8_t* p, uint16_t v) noexcept {
  p[0] = static_cast<uint8_t>(v & 0xFFu);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Le_Put32(uint8_t* p, uint32_t v) noexcept {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>((v >> (8 * i)) & 0xFFu);
}
// Le_Get16 / Le_Get32: the number stored at p, low byte first.
[[nodiscard]] inline uint16_t Le_Get16(const uint8_t* p) noexcept { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
[[nodiscard]] inline uint32_t Le_Get32(const uint8_t* p) noexcept {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
