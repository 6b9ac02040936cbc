// Tests of message lookup and of the formatting of message texts.
#include "audit/msg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(Msg_Lookup, FindsNothingWithoutMessageFile) {
  int16_t code = 0;
  const MsgArg args[] = {MsgArg(1)};
  EXPECT_EQ(nullptr, Msg_Lookup(50500, &code, args, 1));
  EXPECT_EQ(kMsgNotFound, code);
  EXPECT_EQ(-9813, code);
}

// A message text is data: every conversion is filled from the typed list,
// and what does not fit the list prints a harmless substitute.
TEST(Msg_Format, FillsConversionsFromTypedArguments) {
  int marker = 0;
  struct Case {
    const char* label;
    const char* format;
    std::vector<MsgArg> args;
    const char* want;
  };
  const Case cases[] = {
      {"signed", "Err: %d Function: %s ", {MsgArg(int16_t{-9616}), MsgArg("F")}, "Err: -9616 Function: F "},
      {"unsigned long", "ID:%lu", {MsgArg(69414UL)}, "ID:69414"},
      {"width and flags",
       "[%5s|%-4d|%04x|%+d]",
       {MsgArg("ab"), MsgArg(7), MsgArg(255), MsgArg(3)},
       "[   ab|7   |00ff|+3]"},
      {"star width and precision", "[%*.*s]", {MsgArg(6), MsgArg(2), MsgArg("abcdef")}, "[    ab]"},
      {"percent", "100%% sure", {}, "100% sure"},
      {"missing arguments", "%d %s|", {}, "0 |"},
      {"text for a number", "%d", {MsgArg("x")}, "0"},
      {"number for a text", "%s", {MsgArg(-12)}, "-12"},
      {"null text", "%s", {MsgArg(nullptr)}, "(null)"},
      {"char", "%c%c", {MsgArg('o'), MsgArg('k')}, "ok"},
      {"real", "%.2f", {MsgArg(2.5)}, "2.50"},
      {"%n writes nothing", "a%nb", {MsgArg(static_cast<const void*>(&marker))}, "ab"},
      {"cut-short format", "abc%", {}, "abc%"},
      {"unknown conversion", "a%qb", {}, "a%qb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    char out[128];
    const size_t n = Msg_Format(out, sizeof out, c.format, c.args.data(), static_cast<int>(c.args.size()));
    EXPECT_STREQ(c.want, out);
    EXPECT_EQ(std::strlen(c.want), n);
  }
  EXPECT_EQ(0, marker);
}

TEST(Msg_Format, CutsToBufferAndBoundsWidths) {
  char out[8];
  const MsgArg args[] = {MsgArg("abcdefghij")};
  EXPECT_EQ(10u, Msg_Format(out, sizeof out, "%s", args, 1));
  EXPECT_STREQ("abcdefg", out);

  // A huge width from a message text is bounded, not honoured.
  char big[2048];
  const MsgArg one[] = {MsgArg(1)};
  const size_t n = Msg_Format(big, sizeof big, "%999999d", one, 1);
  EXPECT_LE(n, 600u);
  EXPECT_EQ('1', big[n - 1]);
}

}  // namespace
