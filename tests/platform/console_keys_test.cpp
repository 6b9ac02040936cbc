// Terminal key sequences to DOS keys.
#include "platform/console_keys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/console_cp437.h"

namespace {

// Checks how terminal byte sequences become DOS key codes and how box characters map between code
// page 437 and Unicode. One table of byte strings and expected keys is run down two paths:
// DecodeWhole passes the complete bytes to ConKeys_Decode as final input, and the ConKeyDecoder
// test feeds the same bytes in two parts and drains the keys after each. Further tests cover
// unfinished sequences, where the final flag decides between waiting for more and giving the bytes
// up as keys.
constexpr int X(int scan) { return kConExtendedKey | scan; }

struct Case {
  const char* label;
  // A std::string carries its own length, so the NUL row can hold one zero byte; a C string would
  // end before it.
  std::string bytes;
  std::vector<int> keys;
};

const std::vector<Case>& Cases() {
  // A hex escape takes in every hex digit after it, so some rows split the literal: "\x1b" "a" is
  // two bytes, while "\x1ba" would be a single escape too large for a char.
  static const std::vector<Case> cases = {
      {"plain letters", "aZ", {'a', 'Z'}},
      {"CR is Enter", "\r", {13}},
      {"LF is Enter", "\n", {13}},
      {"DEL is Backspace", "\x7f", {8}},
      {"BS is Backspace", "\b", {8}},
      {"tab", "\t", {9}},
      {"NUL is Ctrl-@", std::string(1, '\0'), {X(3)}},
      {"CSI arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {X(72), X(80), X(77), X(75)}},
      {"SS3 arrows", "\x1bOA\x1bOB\x1bOC\x1bOD", {X(72), X(80), X(77), X(75)}},
      {"CSI home end", "\x1b[H\x1b[F", {X(71), X(79)}},
      {"SS3 home end", "\x1bOH\x1bOF", {X(71), X(79)}},
      {"VT tilde keys", "\x1b[1~\x1b[2~\x1b[3~\x1b[4~\x1b[5~\x1b[6~", {X(71), X(82), X(83), X(79), X(73), X(81)}},
      {"rxvt home end", "\x1b[7~\x1b[8~", {X(71), X(79)}},
      {"xterm F1-F4", "\x1bOP\x1bOQ\x1bOR\x1bOS", {X(59), X(60), X(61), X(62)}},
      {"VT F1-F5", "\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~", {X(59), X(60), X(61), X(62), X(63)}},
      {"F6-F10", "\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~", {X(64), X(65), X(66), X(67), X(68)}},
      {"F11 F12", "\x1b[23~\x1b[24~", {X(133), X(134)}},
      {"Linux console F1-F5", "\x1b[[A\x1b[[E", {X(59), X(63)}},
      {"Shift-Tab", "\x1b[Z", {X(15)}},
      {"Ctrl-Left, Shift-Right", "\x1b[1;5D\x1b[1;2C", {X(115), X(77)}},
      {"Alt-Up", "\x1b[1;3A", {X(152)}},
      {"Shift-F1, Ctrl-F5", "\x1b[1;2P\x1b[15;5~", {X(84), X(98)}},
      {"rxvt Ctrl-Delete", "\x1b[3^", {X(147)}},
      {"keypad Enter and digits", "\x1bOM\x1bOp\x1bOy\x1bOk", {13, '0', '9', '+'}},
      {"unknown CSI dropped", "\x1b[I\x1b[200~x\x1b[?1;2c", {'x'}},
      {"ESC then a letter",
       "\x1b"
       "a",
       {27, 'a'}},
      {"ESC ESC then a sequence", "\x1b\x1b[A", {27, X(72)}},
      {"SS3 of an unknown final keeps the keys", "\x1bOK", {27, 'O', 'K'}},
      {"UTF-8 box and accent", "\xe2\x94\x80\xc3\xa9", {196, 130}},
      {"UTF-8 without a code page 437 form",
       "\xe2\x82\xac"
       "a",
       {'a'}},
      {"stray continuation byte",
       "\x80"
       "b",
       {'b'}},
  };
  return cases;
}

// Decodes all bytes at once, as final input.
std::vector<int> DecodeWhole(const std::string& bytes) {
  std::vector<int> keys;
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t at = 0;
  while (at < bytes.size()) {
    // Reset in each round, so that a sequence which uses up bytes but gives no key, such as
    // \x1b[I, cannot repeat the key before it.
    int key = kConNoKey;
    const size_t n = ConKeys_Decode(b + at, bytes.size() - at, true, &key);
    if (n == 0) {
      // With final input each call must use at least one byte, or this loop would never end.
      // ADD_FAILURE is used because the ASSERT macros cannot return from a function that has a
      // result.
      ADD_FAILURE() << "no progress at " << at;
      break;
    }
    at += n;
    if (key != kConNoKey) keys.push_back(key);
  }
  return keys;
}

TEST(ConKeys_Decode, GivesDosKeysForTerminalSequences) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.keys, DecodeWhole(c.bytes));
  }
}

// The same bytes fed in two reads, split at every point, with the terminal
// never falling quiet in between, give the same keys.
TEST(ConKeyDecoder, SequencesSplitAcrossReadsDecodeAlike) {
  for (const Case& c : Cases()) {
    // Both parts hold at least one byte, so one-byte rows have no split and pass through here
    // untested.
    for (size_t split = 1; split < c.bytes.size(); ++split) {
      SCOPED_TRACE(std::string(c.label) + " split at " + std::to_string(split));
      ConKeyDecoder decoder;
      std::vector<int> keys;
      int key;
      const auto* b = reinterpret_cast<const uint8_t*>(c.bytes.data());
      // Draining with false takes only the keys that are already certain; an unfinished tail has
      // to stay in the decoder until the second part completes it.
      decoder.Feed(b, split);
      while (decoder.Next(false, &key)) keys.push_back(key);
      decoder.Feed(b + split, c.bytes.size() - split);
      while (decoder.Next(false, &key)) keys.push_back(key);
      while (decoder.Next(true, &key)) keys.push_back(key);
      EXPECT_EQ(c.keys, keys);
      EXPECT_FALSE(decoder.Pending());
    }
  }
}

TEST(ConKeys_Decode, WaitsForTheRestOfAStartedSequence) {
  const char* prefixes[] = {"\x1b", "\x1b[", "\x1b[1", "\x1b[1;", "\x1b[1;5", "\x1bO", "\x1b[[", "\xe2\x94"};
  for (const char* p : prefixes) {
    // Leaves out the unprintable first byte, so the trace for the lone ESC is empty.
    SCOPED_TRACE(p + 1);
    // A value that no row expects, so any write to key during a wait shows up.
    int key = 12345;
    EXPECT_EQ(0u, ConKeys_Decode(reinterpret_cast<const uint8_t*>(p), std::strlen(p), false, &key));
    EXPECT_EQ(12345, key);
  }
}

TEST(ConKeyDecoder, LoneEscapeIsEscapeOnceTheTerminalIsQuiet) {
  ConKeyDecoder decoder;
  const uint8_t esc = 0x1b;
  decoder.Feed(&esc, 1);
  int key = 0;
  // ESC alone may be the Escape key or the start of a sequence, so the byte is held until the
  // caller reports quiet with true.
  EXPECT_FALSE(decoder.Next(false, &key));
  EXPECT_TRUE(decoder.Pending());
  ASSERT_TRUE(decoder.Next(true, &key));
  EXPECT_EQ(27, key);
  EXPECT_FALSE(decoder.Pending());
}

TEST(ConKeys_Decode, IncompleteSequenceAtQuietIsEscapeThenItsBytes) {
  // The first call may use only the ESC, giving 27; the loop then goes on at '[' and takes the
  // rest as plain characters.
  EXPECT_EQ((std::vector<int>{27, '[', '1', ';'}), DecodeWhole("\x1b[1;"));
}

TEST(ConCp437, BoxCharactersRoundTripThroughUnicode) {
  struct Box {
    uint8_t cp437;
    char32_t unicode;
  };
  const Box boxes[] = {{179, 0x2502}, {196, 0x2500}, {218, 0x250C}, {191, 0x2510}, {192, 0x2514}, {217, 0x2518}};
  for (const Box& b : boxes) {
    // Without the cast the code would be printed as a character.
    SCOPED_TRACE(int(b.cp437));
    EXPECT_EQ(b.unicode, Con_Cp437ToUnicode(b.cp437));
    uint8_t back = 0;
    ASSERT_TRUE(Con_UnicodeToCp437(b.unicode, &back));
    EXPECT_EQ(b.cp437, back);
  }
  std::string utf8;
  // U+2500 takes three UTF-8 bytes, the same ones the key table expects to decode to 196.
  Con_AppendUtf8(&utf8, Con_Cp437ToUnicode(196));
  EXPECT_EQ("\xe2\x94\x80", utf8);
}

}  // namespace
