// Tests of the keyword, value and field splitting.
#include "common/tok.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "common/numbering.h"

namespace {

// Drives the Tok_ functions through tables of cases that check the result, the text written and,
// for Tok_Value and Tok_TrimRight, the change made to the input. The numbering is global and
// decides which error numbers Tok_Keyword and Tok_Value return. Their tables therefore run first,
// and a NumberingScope is created only after the loop; its destructor sets kKstrl again at the end
// of the test. Output buffers are mostly filled with a marker byte first, so that a missing
// terminator or an unwritten result shows up.
class NumberingScope {
 public:
  explicit NumberingScope(Numbering numbering) { Numbering_Set(numbering); }
  ~NumberingScope() { Numbering_Set(Numbering::kKstrl); }
};

TEST(Tok_Keyword, TextBeforeTheSeparator) {
  struct Case {
    const char* line;
    char separator;
    uint16_t max;
    int16_t result;
    const char* want;
  };
  // One character over the maximum of 20, and below it exactly 20. The table keeps pointers into
  // both strings, so they must outlive it.
  const std::string long21 = std::string(21, 'K') + ":x";
  const std::string exact20 = std::string(20, 'K') + ":x";
  // Blanks are dropped on both sides of the keyword, and an error leaves it empty. A '\0'
  // separator does not match the end of the text, so "abc" gives 641 as if the separator were
  // missing.
  const Case cases[] = {
      {"  TO : x", ':', 20, 0, "TO"},     {"\t\v\fKey\t= v", '=', 20, 0, "Key"},
      {"=value", '=', 20, 0, ""},  // an empty keyword is valid
      {"   = value", '=', 20, 0, ""},     {"no separator", '=', 20, 641, ""},
      {long21.c_str(), ':', 20, 641, ""}, {exact20.c_str(), ':', 20, 0, "KKKKKKKKKKKKKKKKKKKK"},
      {"KEY   =x", '=', 3, 641, ""},     // trailing blanks count towards the maximum
      {"\nKEY=x", '=', 20, 0, "\nKEY"},  // only space, tab, VT and FF are skipped at the front
      {"K\xE9 =x", '=', 20, 0, "K\xE9"},  {"a=b=c", '=', 20, 0, "a"},
      {"abc", '\0', 20, 641, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto keyword = std::make_unique<char[]>(c.max + 1u);  // exactly max + 1 bytes
    std::memset(keyword.get(), 'Z', c.max + 1u);
    EXPECT_EQ(c.result, Tok_Keyword(c.line, keyword.get(), c.separator, c.max));
    EXPECT_STREQ(c.want, keyword.get());
  }
  NumberingScope scope(Numbering::kKstrlins);
  char keyword[21];
  // A missing separator and a keyword that is too long share one error number, here as in the
  // other numbering.
  EXPECT_EQ(-9702, Tok_Keyword("no separator", keyword, '=', 20));
  EXPECT_EQ(-9702, Tok_Keyword(long21.c_str(), keyword, ':', 20));
}

TEST(Tok_Value, TextAfterTheSeparatorCutAndTrimmedInTheLine) {
  struct Case {
    const char* label;
    std::string line;
    uint16_t max;
    const char* stops;
    int16_t result;
    std::string want;
    // What the caller's line holds afterwards, since Tok_Value shortens it in place.
    std::string line_after;
  };
  const std::string v300(300, 'v');
  // The cut at a stop character comes before the trimming: "key = value ; note" first loses ";
  // note", then the blank before it. Error 640 covers two outcomes: without a separator the value
  // is empty, while a value that is too long still delivers its first max characters, 256 of the
  // 300 here.
  const Case cases[] = {
      {"plain", "key = value", 80, nullptr, 0, "value", "key = value"},
      {"stop cuts the line", "key = value ; note", 80, ";", 0, "value", "key = value"},
      {"trailing white space trimmed in the line", "k=\t v \r\n", 80, nullptr, 0, "v", "k=\t v"},
      {"stop character at the value's start", "k= ;x", 80, ";", 0, "", "k= "},
      {"stop before the separator is not in the value", "a;b=c;d", 80, ";", 0, "c", "a;b=c"},
      {"first separator splits", "a=b=c", 80, nullptr, 0, "b=c", "a=b=c"},
      {"empty stop set", "k=v;w", 80, "", 0, "v;w", "k=v;w"},
      {"0xE9 kept at the end", "k=v\xE9 ", 80, nullptr, 0, "v\xE9", "k=v\xE9"},
      {"no separator", "key value", 80, nullptr, 640, "", "key value"},
      {"exactly max", "k=abc", 3, nullptr, 0, "abc", "k=abc"},
      {"longer than max", "k=" + v300, 256, nullptr, 640, std::string(256, 'v'), "k=" + v300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A writable copy, because the call changes the line and the table is const.
    std::string line = c.line;
    auto value = std::make_unique<char[]>(c.max + 1u);  // exactly max + 1 bytes
    std::memset(value.get(), 'Z', c.max + 1u);
    EXPECT_EQ(c.result, Tok_Value(line.data(), value.get(), '=', c.max, c.stops));
    EXPECT_EQ(c.want, std::string(value.get()));
    // Read through c_str() because Tok_Value ends the line with a NUL inside the buffer, while the
    // std::string keeps its old size.
    EXPECT_EQ(c.line_after, std::string(line.c_str()));
  }
  NumberingScope scope(Numbering::kKstrlins);
  char line[] = "k=abcd";
  // Room for three characters and the terminator, so "abcd" is one too long.
  char value[4];
  EXPECT_EQ(-9701, Tok_Value(line, value, '=', 3, nullptr));
  EXPECT_STREQ("abc", value);
}

TEST(Tok_TrimRight, StopsAtTheFirstOtherByteOr0x80AndAbove) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {{"abc \t\r\n\v\f", "abc"}, {"  ", ""}, {"", ""}, {"a b", "a b"}, {"x\xA0 ", "x\xA0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    // The return value is the length after trimming, 0 when nothing but white space was there.
    EXPECT_EQ(std::strlen(c.want), Tok_TrimRight(text.data()));
    EXPECT_STREQ(c.want, text.c_str());
  }
}

TEST(Tok_IsNumber, DecimalDigitsOnly) {
  struct Case {
    const char* text;
    // 0 means the text is a number and -1 that it is not, so the result reads backwards if used as
    // a bool. Empty text counts as a number.
    int16_t want;
  };
  const Case cases[] = {{"250", 0}, {"", 0}, {"0007", 0}, {"25A", -1}, {"-5", -1}, {" 5", -1}, {"5 ", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.want, Tok_IsNumber(c.text));
  }
}

TEST(Tok_Field, SplitsAtEverySeparator) {
  struct Case {
    const char* text;
    int16_t n;
    const char* want;
    // Index in the text of the field's first character, or -1 on an error.
    int16_t position;
    int16_t result;
  };
  // An empty field between separators is valid: field 2 of "a,,c" is empty at position 2. After a
  // trailing separator there is no further field, so field 3 of "a,b," gives 652, as does any n
  // below 1. Empty text has its own number, 651.
  const Case cases[] = {
      {"a,b,c", 1, "a", 0, 0}, {"a,b,c", 2, "b", 2, 0},  {"a,b,c", 3, "c", 4, 0},  {"a,b,c", 4, "", -1, 652},
      {"a,,c", 2, "", 2, 0},   {"a,b,", 3, "", -1, 652}, {"a,b,", 2, "b", 2, 0},   {",", 1, "", 0, 0},
      {",", 2, "", -1, 652},   {",,", 2, "", 1, 0},      {"abc", 1, "abc", 0, 0},  {"abc", 2, "", -1, 652},
      {"", 1, "", -1, 651},    {"a,b", 0, "", -1, 652},  {"a,b", -3, "", -1, 652},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " #" + std::to_string(c.n));
    char field[80];
    std::memset(field, 'Z', sizeof field);
    // A value that no case expects, so a position left unwritten is noticed.
    int16_t position = 99;
    EXPECT_EQ(c.result, Tok_Field(field, &position, c.text, ',', c.n, sizeof field));
    EXPECT_STREQ(c.want, field);
    EXPECT_EQ(c.position, position);
  }
}

TEST(Tok_Field, CutToTheFieldSize) {
  auto field = std::make_unique<char[]>(4);  // exactly 4 bytes
  int16_t position = -1;
  // The size includes the terminator, unlike the maximum of Tok_Keyword and Tok_Value: 4 leaves
  // room for "abc". Cutting is not an error.
  EXPECT_EQ(0, Tok_Field(field.get(), &position, "x,abcdefgh,y", ',', 2, 4));
  EXPECT_STREQ("abc", field.get());
  EXPECT_EQ(2, position);
  // Size 1 holds only the terminator, yet the position is still found: "x," takes 0 and 1,
  // "abcdefgh" 2 to 9, the comma 10, so y is at 11.
  EXPECT_EQ(0, Tok_Field(field.get(), &position, "x,abcdefgh,y", ',', 3, 1));
  EXPECT_STREQ("", field.get());
  EXPECT_EQ(11, position);
}

TEST(Tok_Field, NumbersStayTheSameInKstrlins) {
  NumberingScope scope(Numbering::kKstrlins);
  char field[8];
  int16_t position = 0;
  EXPECT_EQ(651, Tok_Field(field, &position, "", ',', 1, sizeof field));
  EXPECT_EQ(652, Tok_Field(field, &position, "a", ',', 2, sizeof field));
}

TEST(Tok_CountFields, CountsAFieldAfterATrailingSeparator) {
  struct Case {
    const char* text;
    uint16_t want;
  };
  // The count is the number of separators plus one, or 0 for empty text. "a,b," counts 3 although
  // Tok_Field reports 652 for its field 3, so a loop up to the count must expect that result.
  const Case cases[] = {{"a,b,c", 3}, {"a,b,", 3}, {"a", 1}, {",", 2}, {"", 0}, {",,,", 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint16_t count = 99;
    EXPECT_EQ(0, Tok_CountFields(&count, c.text, ','));
    EXPECT_EQ(c.want, count);
  }
}

}  // namespace

TEST(Tok_SameName, IgnoresTheCaseOfAToZOnly) {
  struct Case {
    const char* label;
    // std::string rather than a C string, so that the length is part of the comparison. In the
    // last case a C string would end at the NUL, and "A" would match "a".
    std::string a;
    std::string b;
    bool same;
  };
  const Case cases[] = {
      {"letters in either case", "VoXa", "voxA", true},
      {"equal bytes", "S-1_@x", "S-1_@x", true},
      {"both empty", "", "", true},
      {"a prefix is not the name", "SMTP", "SMTPX", false},
      {"the longer one first", "SMTPX", "SMTP", false},
      // '@' and '`', '[' and '{' differ by the same bit as 'A' and 'a'.
      {"@ is not `", "@", "`", false},
      {"[ is not {", "[", "{", false},
      {"bytes above 0x7F are not folded", "\xE9", "\xC9", false},
      {"an embedded NUL counts", std::string("A\0B", 3), std::string("a\0c", 3), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.same, Tok_SameName(c.a, c.b));
  }
}

TEST(Tok_CopyCut, CopiesAtMostMaxCharacters) {
  struct Case {
    const char* text;
    // Does not include the terminator, so the output needs max + 1 bytes; even with 0 an empty
    // string is written.
    size_t max;
    const char* want;
  };
  const Case cases[] = {{"GATEWAY", 4, "GATE"}, {"GATE", 4, "GATE"}, {"GW", 4, "GW"}, {"", 4, ""}, {"GW", 0, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " max " + std::to_string(c.max));
    char out[8];
    std::memset(out, 'x', sizeof out);
    Tok_CopyCut(out, c.text, c.max);
    EXPECT_STREQ(c.want, out);
  }
  // The text need not be terminated within max bytes: nothing past them is read.
  const auto unterminated = std::make_unique<char[]>(3);
  std::memcpy(unterminated.get(), "ABC", 3);
  char out[4];
  Tok_CopyCut(out, unterminated.get(), 3);
  EXPECT_STREQ("ABC", out);
}
