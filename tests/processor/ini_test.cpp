// The processor's INI reader: line rules, sections and results.
#include "processor/ini.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/dos.h"
#include "tests/support/temp_drive.h"

namespace {

using kestrel_test::TempDrive;
using Entries = std::vector<std::pair<std::string, std::string>>;

class IniTest : public testing::Test {
 protected:
  void TearDown() override {
    (void)INI_CloseFile();
    (void)INI_InitFacility(0, 0);
  }
  // Every entry of section name until the reader stops; *stop its last result.
  Entries Read(const std::string& bytes, const char* name, int16_t* found, int16_t* stop) {
    drive_.Write("T.INI", bytes);
    Entries entries;
    EXPECT_EQ(0, INI_OpenFile("C:\\T.INI", 0));
    *found = INI_FindSection(name);
    if (*found == 0) {
      const char* key = nullptr;
      const char* value = nullptr;
      while ((*stop = INI_GetNextEntry(&key, &value)) == 0) entries.emplace_back(key, value);
    }
    EXPECT_EQ(0, INI_CloseFile());
    return entries;
  }
  TempDrive drive_;
};

TEST_F(IniTest, EntryLineRules) {
  struct Case {
    const char* label;
    std::string line;
    Entries want;  // the line's entry (if any) comes before Last=1
  };
  const std::string v256(256, 'v');
  const Case cases[] = {
      {"blanks and a note", "  Key = some value ; note", {{"Key", "some value"}}},
      {"semicolon ends the value", "Path=C:\\A;B", {{"Path", "C:\\A"}}},
      {"empty key", "=x", {{"", "x"}}},
      {"empty value", "Key=", {{"Key", ""}}},
      {"first equals sign splits", "A=b=c", {{"A", "b=c"}}},
      {"comment", "  ; Key=value", {}},
      {"no equals sign", "just words", {}},
      {"blank line", "   ", {}},
      {"key of 40", std::string(40, 'k') + "=1", {{std::string(40, 'k'), "1"}}},
      {"key of 41", std::string(41, 'k') + "=1", {}},
      {"key of 40 and a blank", std::string(40, 'k') + " =1", {}},
      {"value of 256", "V=" + v256, {{"V", v256}}},
      {"value of 257", "V=" + v256 + "w", {}},
      {"LF line end", "K=v\n", {{"K", "v"}}},
      {"binary bytes", std::string("K=\x01\xff\x80"), {{"K", "\x01\xff\x80"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    int16_t found = -9, stop = -9;
    Entries want = c.want;
    want.emplace_back("Last", "1");
    EXPECT_EQ(want, Read("[S]\r\n" + c.line + "\r\nLast=1\r\n", "S", &found, &stop));
    EXPECT_EQ(0, found);
    EXPECT_EQ(1, stop);
  }
}

TEST_F(IniTest, SectionHeaders) {
  struct Case {
    const char* label;
    std::string header;
    int16_t found;
  };
  const Case cases[] = {
      {"other case", "[kestrel local]", 0},
      {"leading white space, text after the bracket", " \t[KESTREL LOCAL] trailing", 0},
      {"blanks belong to the name", "[ kestrel local ]", 5},
      {"no closing bracket", "[KESTREL Local", 5},
      {"a comment is not a header", ";[KESTREL Local]", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    int16_t found = -9, stop = -9;
    const Entries got = Read("[Other]\r\nA=1\r\n" + c.header + "\r\nB=2\r\n", "KESTREL Local", &found, &stop);
    EXPECT_EQ(c.found, found);
    if (c.found == 0) {
      EXPECT_EQ((Entries{{"B", "2"}}), got);
    }
  }
}

TEST_F(IniTest, SectionEnds) {
  int16_t found, stop;
  // The next header ends the section, and reading again goes on with the
  // entries of the section that follows.
  drive_.Write("T.INI", "[A]\r\n[B]\r\nx=1\r\n");
  ASSERT_EQ(0, INI_OpenFile("C:\\T.INI", 0));
  ASSERT_EQ(0, INI_FindSection("A"));
  const char* key;
  const char* value;
  EXPECT_EQ(2, INI_GetNextEntry(&key, &value));
  EXPECT_STREQ("", value);
  ASSERT_EQ(0, INI_GetNextEntry(&key, &value));
  EXPECT_STREQ("x", key);
  EXPECT_EQ(1, INI_GetNextEntry(&key, &value));
  // A section can be searched again after the end of the file.
  EXPECT_EQ(0, INI_FindSection("b"));
  EXPECT_EQ(5, INI_FindSection("C"));
  ASSERT_EQ(0, INI_CloseFile());

  // A last line without a line end still counts, then the end of the file.
  EXPECT_EQ((Entries{{"a", "1"}, {"b", "2"}}), Read("[S]\r\na=1\r\nb=2", "S", &found, &stop));
  EXPECT_EQ(1, stop);
  // A header on the very last line, without line end, is found.
  EXPECT_EQ(Entries{}, Read("a=1\r\n[S]", "S", &found, &stop));
  EXPECT_EQ(0, found);
}

TEST_F(IniTest, LongLineIsReadAsSeveralLines) {
  // 296 characters fill the line buffer; the rest is read as the next line.
  const std::string first = "X=1 ;" + std::string(291, 'c');
  int16_t found, stop;
  EXPECT_EQ((Entries{{"X", "1"}, {"Y", "2"}}), Read("[S]\r\n" + first + "Y=2\r\n", "S", &found, &stop));
  // Lines of thousands of characters neither crash nor overrun.
  const std::string huge(20000, '=');
  const Entries got = Read("[S]\r\n" + huge + "\r\nZ=3\r\n", "S", &found, &stop);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ((std::pair<std::string, std::string>{"Z", "3"}), got.back());
}

TEST_F(IniTest, WidthsAreConfigurable) {
  EXPECT_EQ(401, INI_InitFacility(-1, 5));
  int16_t found, stop;
  // Key width back to 40, value width 5: a six-character value is skipped.
  EXPECT_EQ((Entries{{"k", "12345"}}), Read("[S]\r\nk=12345\r\nb=123456\r\n", "S", &found, &stop));
}

TEST_F(IniTest, Results) {
  EXPECT_EQ(0, INI_InitFacility(0, 0));
  drive_.Write("T.INI", "[S]\r\n");
  EXPECT_EQ(410, INI_FindSection("S"));
  EXPECT_EQ(402, INI_OpenFile("C:\\MISSING.INI", 0));
  EXPECT_EQ(3, INI_CloseFile());
  ASSERT_EQ(0, INI_OpenFile("C:\\T.INI", 0));
  EXPECT_EQ(2, INI_OpenFile("C:\\T.INI", 0));
  EXPECT_EQ(0, INI_CloseFile());
  EXPECT_EQ(3, INI_CloseFile());
  Dos_FailAfter(DosFault::kClose, 1);
  ASSERT_EQ(0, INI_OpenFile("C:\\T.INI", 0));
  EXPECT_EQ(408, INI_CloseFile());
  Dos_FailAfter(DosFault::kClose, 0);
  EXPECT_EQ(3, INI_CloseFile());  // closed all the same
}

TEST(INI_Check, LineTests) {
  char name[300];
  EXPECT_EQ(1, INI_CheckForSectionHeader("  [a b]x", name));
  EXPECT_STREQ("a b", name);
  EXPECT_EQ(0, INI_CheckForSectionHeader("a [b]", name));
  EXPECT_EQ(1, INI_CheckForComment("\t;x"));
  EXPECT_EQ(0, INI_CheckForComment("x;"));
  EXPECT_EQ(1, INI_CheckSection("[vxa types]", name, "VXA TYPES"));
  EXPECT_EQ(0, INI_CheckSection("[VXA TYPE]", name, "VXA TYPES"));
}

}  // namespace
