// platform/console_keys.h: the terminal's key sequences as DOS keys.
//
// A DOS key is either a plain key, its character code 1-255 (code page 437),
// or an extended key, kConExtendedKey | its scan code, which the console
// hands out as 0 followed by the scan code. Decoding is a pure function of
// the bytes read so far, so that a sequence split across reads decodes the
// same as one read whole.
//
// Sequences understood (ESC is 0x1B; CSI is ESC [, SS3 is ESC O):
//   CSI A B C D          Up Down Right Left      SS3 A B C D: the same
//   CSI H F, SS3 H F     Home End                CSI Z: Shift-Tab
//   CSI n ~              1 Home, 2 Insert, 3 Delete, 4 End, 5 Page Up,
//                        6 Page Down, 7 Home, 8 End, 11-15 F1-F5,
//                        17-21 F6-F10, 23 F11, 24 F12
//   SS3 P Q R S          F1-F4 (also CSI P Q R S with a modifier)
//   CSI [ A-E            F1-F5 (Linux console)
//   CSI 1 ; m X, CSI n ; m ~    the same keys with a modifier m
//                        (2 Shift, 3 Alt, 5 Ctrl and their sums + 1);
//                        n $, n ^, n @ (shift, ctrl, ctrl-shift variants)
//   SS3 M, SS3 j-y       the keypad's Enter and * + , - . / 0-9
// A modifier gives the DOS scan code of the modified key where DOS has one
// (Ctrl-Left 115, Shift-F1 84, Alt-F1 104, ...); otherwise the plain key.
// Plain bytes: DEL (127) is Backspace (8), LF is Enter (13), NUL is the
// extended key 3 (as Ctrl-@ on DOS); a UTF-8 character is its code page 437
// byte, or nothing when the code page lacks it. ESC not followed by [ or O
// is the Escape key; the byte after it is a key of its own. A well-formed
// CSI sequence that names no key (focus reports, paste brackets) is dropped
// whole. SS3 with a final byte it does not know is read as Escape followed by
// the keys "O" and that byte, so that Escape typed just before "O" is kept.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int kConExtendedKey = 0x100;
inline constexpr int kConNoKey = -1;  // bytes consumed, no key (dropped sequence)

// DOS scan codes of the keys the installer knows.
inline constexpr int kScanShiftTab = 15;
inline constexpr int kScanF1 = 59;  // F1..F10 are 59..68
inline constexpr int kScanHome = 71;
inline constexpr int kScanUp = 72;
inline constexpr int kScanPageUp = 73;
inline constexpr int kScanLeft = 75;
inline constexpr int kScanRight = 77;
inline constexpr int kScanEnd = 79;
inline constexpr int kScanDown = 80;
inline constexpr int kScanPageDown = 81;
inline constexpr int kScanInsert = 82;
inline constexpr int kScanDelete = 83;
inline constexpr int kScanF11 = 133;
inline constexpr int kScanF12 = 134;

// ConKeys_Decode: decodes the key at the head of bytes[0, size).
//   Returns the number of bytes that make it (at least 1) and sets *key to a
//   DOS key or kConNoKey. Returns 0, *key untouched, when size is 0, or when
//   the bytes are the start of a longer sequence and final is false.
//   final: no further bytes are coming soon (the terminal was quiet for the
//   Escape delay); a started sequence is then taken as Escape and the rest
//   as keys of their own, an incomplete UTF-8 character is dropped.
[[nodiscard]] size_t ConKeys_Decode(const uint8_t* bytes, size_t size, bool final, int* key) noexcept;

// ConKeyDecoder: the bytes read from the terminal and not yet decoded.
class ConKeyDecoder {
 public:
  // Feed: appends bytes read. Bytes beyond the buffer's room are dropped.
  void Feed(const uint8_t* bytes, size_t size) noexcept;
  // Next: the next key, if the buffered bytes complete one (see final above).
  [[nodiscard]] bool Next(bool final, int* key) noexcept;
  // Pending: some bytes wait (a sequence not yet complete).
  [[nodiscard]] bool Pending() const noexcept { return size_ > 0; }

 private:
  uint8_t buffer_[256] = {};
  size_t size_ = 0;
};
