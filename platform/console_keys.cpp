// platform/console_keys.cpp: terminal key sequences to DOS keys.
#include "platform/console_keys.h"

#include <cstring>

#include "platform/console_cp437.h"

namespace {

// Turns raw terminal bytes into DOS keys, one key at a time. ConKeyDecoder gathers the bytes; its
// Next passes the whole buffer to ConKeys_Decode, which picks a decoder by the first one or two
// bytes and reports how many bytes to remove. The decoders share one contract: 0 means wait for
// more bytes, and a positive count comes with *key set to a key or kConNoKey. A start that proves
// to be no sequence gives up just its ESC as the Escape key, and the bytes after it are decoded
// afresh. With final set a buffer that holds bytes never gets 0.
constexpr uint8_t kEsc = 0x1B;
constexpr size_t kMaxSequence = 32;  // longer "sequences" are noise

// The keys that come as sequences, with the scan codes DOS gives them plain
// and with Shift, Ctrl and Alt held.
// clang-format off
enum SeqKey {
  // The order matters: kScans is indexed by these values, and DecodeCsi and TildeKey reach F1 to
  // F10 by adding to kF1 and kF6. A new key needs its row at the same place in kScans.
  kUp, kDown, kRight, kLeft, kHome, kEnd, kPageUp, kPageDown, kInsert, kDelete,
  kF1, kF2, kF3, kF4, kF5, kF6, kF7, kF8, kF9, kF10, kF11, kF12, kSeqKeyCount
};
struct Scans {
  uint8_t plain, shift, ctrl, alt;
};
constexpr Scans kScans[kSeqKeyCount] = {
    {72, 72, 141, 152},   {80, 80, 145, 160},   {77, 77, 116, 157},  {75, 75, 115, 155},
    {71, 71, 119, 151},   {79, 79, 117, 159},   {73, 73, 132, 153},  {81, 81, 118, 161},
    {82, 82, 146, 162},   {83, 83, 147, 163},   {59, 84, 94, 104},   {60, 85, 95, 105},
    {61, 86, 96, 106},    {62, 87, 97, 107},    {63, 88, 98, 108},   {64, 89, 99, 109},
    {65, 90, 100, 110},   {66, 91, 101, 111},   {67, 92, 102, 112},  {68, 93, 103, 113},
    {133, 135, 137, 139}, {134, 136, 138, 140},
};
// clang-format on

// xterm's modifier parameter: 1 + (1 Shift | 2 Alt | 4 Ctrl).
int Extended(SeqKey k, int modifier) {
  // Several modifiers held at once still give one scan code, Ctrl before Alt before Shift:
  // modifier 6 is bits 5 (Ctrl and Shift), so F1 becomes 0x100 | 94. Modifiers 0 and 1 both mean
  // plain.
  const int bits = modifier > 1 ? modifier - 1 : 0;
  const Scans& s = kScans[k];
  int scan = s.plain;
  if (bits & 4) {
    scan = s.ctrl;
  } else if (bits & 2) {
    scan = s.alt;
  } else if (bits & 1) {
    scan = s.shift;
  }
  return kConExtendedKey | scan;
}

// The final letter of CSI/SS3 cursor and F1-F4 sequences.
bool LetterKey(uint8_t final_byte, SeqKey* k) {
  switch (final_byte) {
    case 'A':
      *k = kUp;
      return true;
    case 'B':
      *k = kDown;
      return true;
    case 'C':
      *k = kRight;
      return true;
    case 'D':
      *k = kLeft;
      return true;
    case 'H':
      *k = kHome;
      return true;
    case 'F':
      *k = kEnd;
      return true;
    case 'P':
      *k = kF1;
      return true;
    case 'Q':
      *k = kF2;
      return true;
    case 'R':
      *k = kF3;
      return true;
    case 'S':
      *k = kF4;
      return true;
    default:
      return false;
  }
}

// The number of a "CSI n ~" sequence.
bool TildeKey(int n, SeqKey* k) {
  switch (n) {
    case 1:
    case 7:
      *k = kHome;
      return true;
    case 2:
      *k = kInsert;
      return true;
    case 3:
      *k = kDelete;
      return true;
    case 4:
    case 8:
      *k = kEnd;
      return true;
    case 5:
      *k = kPageUp;
      return true;
    case 6:
      *k = kPageDown;
      return true;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      *k = static_cast<SeqKey>(kF1 + n - 11);
      return true;
    // The numbers skip 16, so F6 starts a second range: 17 gives kF6 and 21 gives kF10.
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      *k = static_cast<SeqKey>(kF6 + n - 17);
      return true;
    case 23:
      *k = kF11;
      return true;
    case 24:
      *k = kF12;
      return true;
    default:
      return false;
  }
}

// Up to two numeric parameters "n;m" of a CSI sequence. False for private
// or malformed parameter strings.
bool Params(const uint8_t* p, size_t len, int* first, int* second, int* count) {
  int values[2] = {0, 0};
  int n = 0;
  for (size_t i = 0; i < len; ++i) {
    if (p[i] >= '0' && p[i] <= '9') {
      if (n >= 2) return false;
      // Digits are ignored once the value reaches 1000, so it stays at or below 9999 and a long
      // run of digits cannot overflow the int.
      if (values[n] < 1000) values[n] = values[n] * 10 + (p[i] - '0');
    } else if (p[i] == ';') {
      if (++n >= 2) return false;
    } else {
      return false;
    }
  }
  *count = len == 0 ? 0 : n + 1;
  *first = values[0];
  *second = values[1];
  return true;
}

size_t DecodeCsi(const uint8_t* b, size_t size, bool final, int* key) {
  // b[0] ESC, b[1] '['.
  if (size < 3) {
    if (!final) return 0;
    *key = 27;
    return 1;
  }
  if (b[2] == '[') {  // Linux console F1-F5: ESC [ [ A..E
    if (size < 4) {
      if (!final) return 0;
      *key = 27;
      return 1;
    }
    *key = (b[3] >= 'A' && b[3] <= 'E') ? Extended(static_cast<SeqKey>(kF1 + b[3] - 'A'), 1) : kConNoKey;
    return 4;
  }
  size_t i = 2;
  while (i < size && b[i] >= 0x30 && b[i] <= 0x3F) ++i;
  const size_t params_end = i;
  while (i < size && b[i] >= 0x20 && b[i] <= 0x2F) ++i;
  if (i >= size) {
    // At kMaxSequence bytes without a final byte the wait ends; otherwise an endless run of digits
    // would hold back the keys after it and fill the decoder's buffer.
    if (!final && i < kMaxSequence) return 0;
    *key = 27;
    return 1;
  }
  // The byte that breaks the sequence must not be swallowed: ESC [ 1 CR gives Escape, then '[',
  // '1' and Enter.
  if (b[i] < 0x40 || b[i] > 0x7E || i >= kMaxSequence) {  // not a sequence after all
    *key = 27;
    return 1;
  }
  const size_t consumed = i + 1;
  const uint8_t fin = b[i];
  *key = kConNoKey;
  int first = 0, second = 0, count = 0;
  // *key is already kConNoKey, so a report such as ESC [ ? 1 c vanishes whole instead of being
  // typed into the program.
  if (params_end != i || !Params(b + 2, params_end - 2, &first, &second, &count)) return consumed;
  SeqKey k;
  if (fin == 'Z') {
    *key = kConExtendedKey | kScanShiftTab;
  } else if (LetterKey(fin, &k)) {
    // ESC [ 1 ; 5 D has first 1 and second 5: Ctrl-Left, scan code 115. Asking for first to be 1
    // keeps a cursor report such as ESC [ 24 ; 80 R from passing for F3.
    if (count == 0 || (first == 1 && count <= 2)) *key = Extended(k, count == 2 ? second : 1);
  } else if (fin == '~' || fin == '$' || fin == '^' || fin == '@') {
    if (count >= 1 && TildeKey(first, &k)) {
      int modifier = count == 2 ? second : 1;
      if (fin == '$') modifier = 2;
      // The final byte itself carries the modifier here and overrides a second parameter: ESC [ 3
      // ^ is Ctrl-Delete, scan code 147.
      if (fin == '^') modifier = 5;
      if (fin == '@') modifier = 6;
      *key = Extended(k, modifier);
    }
  }
  return consumed;
}

size_t DecodeSs3(const uint8_t* b, size_t size, bool final, int* key) {
  if (size < 3) {
    if (!final) return 0;
    *key = 27;
    return 1;
  }
  const uint8_t fin = b[2];
  SeqKey k;
  if (LetterKey(fin, &k)) {
    *key = Extended(k, 1);
    return 3;
  }
  if (fin == 'M') {
    *key = 13;
    return 3;
  }
  // The string runs parallel to the letters j to y: 'p' is index 6, which is '0'.
  if (fin >= 'j' && fin <= 'y') {
    *key = static_cast<uint8_t>("*+,-./0123456789"[fin - 'j']);
    return 3;
  }
  *key = 27;
  return 1;
}

size_t DecodeUtf8(const uint8_t* b, size_t size, bool final, int* key) {
  size_t len;
  char32_t cp;
  if (b[0] >= 0xC2 && b[0] <= 0xDF) {
    len = 2;
    cp = b[0] & 0x1F;
  } else if (b[0] >= 0xE0 && b[0] <= 0xEF) {
    len = 3;
    cp = b[0] & 0x0F;
  } else if (b[0] >= 0xF0 && b[0] <= 0xF4) {
    len = 4;
    cp = b[0] & 0x07;
  } else {
    *key = kConNoKey;
    return 1;
  }
  for (size_t i = 1; i < len; ++i) {
    if (i >= size) {
      if (!final) return 0;
      *key = kConNoKey;
      return 1;
    }
    // Just the lead byte is dropped, so a key typed after a broken character survives: C3 41 loses
    // C3 and then gives 'A'.
    if ((b[i] & 0xC0) != 0x80) {
      *key = kConNoKey;
      return 1;
    }
    // Each continuation byte adds six bits: C3 A9 is (3 << 6) | 0x29 = 0xE9, an accented e, which
    // is 130 in code page 437.
    cp = (cp << 6) | (b[i] & 0x3F);
  }
  uint8_t c;
  *key = Con_UnicodeToCp437(cp, &c) ? c : kConNoKey;
  return len;
}

}  // namespace

size_t ConKeys_Decode(const uint8_t* b, size_t size, bool final, int* key) noexcept {
  if (size == 0) return 0;
  const uint8_t c = b[0];
  if (c == kEsc) {
    if (size == 1) {
      if (!final) return 0;
      *key = 27;
      return 1;
    }
    if (b[1] == '[') return DecodeCsi(b, size, final, key);
    if (b[1] == 'O') return DecodeSs3(b, size, final, key);
    *key = 27;
    return 1;
  }
  if (c >= 0x80) return DecodeUtf8(b, size, final, key);
  switch (c) {
    case 0x00:
      *key = kConExtendedKey | 3;
      break;
    case 0x0A:
      *key = 13;
      break;
    case 0x7F:
      *key = 8;
      break;
    default:
      *key = c;
      break;
  }
  return 1;
}

void ConKeyDecoder::Feed(const uint8_t* bytes, size_t size) noexcept {
  const size_t room = sizeof buffer_ - size_;
  if (size > room) size = room;
  std::memcpy(buffer_ + size_, bytes, size);
  size_ += size;
}

// Goes on past dropped sequences, so a focus report followed by a letter returns the letter in the
// same call. False with final clear may leave a started sequence waiting for the next Feed; false
// with final set means the buffer is empty.
bool ConKeyDecoder::Next(bool final, int* key) noexcept {
  while (size_ > 0) {
    int k = kConNoKey;
    const size_t n = ConKeys_Decode(buffer_, size_, final, &k);
    if (n == 0) return false;
    std::memmove(buffer_, buffer_ + n, size_ - n);
    size_ -= n;
    if (k != kConNoKey) {
      *key = k;
      return true;
    }
  }
  return false;
}
