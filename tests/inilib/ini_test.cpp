// Tests of the INI line tests.
#include "inilib/ini.h"

#include <gtest/gtest.h>

#include <string>

#include "common/numbering.h"

namespace {

// Checks the functions that classify one INI line: whether it is a section header, whether it
// names a wanted section, and whether it is a comment. The lines are plain strings in memory, so
// no file or handle takes part. Each function answers 1 or 0, and the header tests also hand back
// the bracketed name through a caller's buffer, cut to its size. INI_CheckSection in addition
// rewrites the wanted name in place, so callers must pass writable text.
TEST(INI_CheckForSectionHeader, NameRunsToFirstClosingBracket) {
  struct Case {
    const char* line;
    int16_t result;
    const char* name;
  };
  const Case cases[] = {
      {"[VXA TYPES]", 1, "VXA TYPES"},
      {" \t\r\n\v\f[a]\r\n", 1, "a"},
      {"[ Kestrel Local ]", 1, " Kestrel Local "},
      {"[a]b]", 1, "a"},
      {"[]", 1, ""},
      {"[no close", 0, "untouched"},
      {"x[a]", 0, "untouched"},
      {"", 0, "untouched"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The known starting word shows, in the rows with result 0, that a line that is no header
    // leaves the buffer unwritten.
    char name[32] = "untouched";
    EXPECT_EQ(c.result, INI_CheckForSectionHeader(c.line, name, sizeof name));
    EXPECT_STREQ(c.name, name);
  }
}

TEST(INI_CheckForSectionHeader, CutsLongNameToBuffer) {
  // Room for three characters and the terminator, so "ABCDEFG" comes back as "ABC" and still
  // counts as a header.
  char name[4];
  EXPECT_EQ(1, INI_CheckForSectionHeader("[ABCDEFG]", name, sizeof name));
  EXPECT_STREQ("ABC", name);
}

TEST(INI_CheckSection, ComparesNamesInUpperCase) {
  struct Case {
    const char* line;
    const char* wanted;
    int16_t result;
  };
  const Case cases[] = {
      {"[vxa types]", "VXA TYPES", 1},
      {"[ VXA TYPES]", "VXA TYPES", 0},
      {"[Kestrel Installation]\r\n", "kestrel installation", 1},
      {"  [kestrel local] trailing", "KESTREL Local", 1},
      {"[kestrel local ]", "KESTREL Local", 0},
      {"[VXA]", "VXA TYPES", 0},
      {"VXA TYPES", "VXA TYPES", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line) + " / " + c.wanted);
    std::string wanted = c.wanted;
    char scratch[64];
    EXPECT_EQ(c.result, INI_CheckSection(c.line, scratch, sizeof scratch, wanted.data()));
  }
}

// The writer relies on this: a missing section is appended under the name
// as the line test left it.
TEST(INI_CheckSection, StoresWantedNameInUpperCaseOnceAHeaderIsMet) {
  char wanted[] = "Kestrel Local";
  char scratch[64];
  EXPECT_EQ(0, INI_CheckSection("key=value", scratch, sizeof scratch, wanted));
  EXPECT_STREQ("Kestrel Local", wanted);
  EXPECT_EQ(0, INI_CheckSection("[Other]", scratch, sizeof scratch, wanted));
  EXPECT_STREQ("KESTREL LOCAL", wanted);
}

TEST(INI_CheckSection, NameLongerThanScratchDoesNotMatchItsPrefix) {
  char wanted[] = "ABC";
  // "ABCDEF" is cut to "ABC" here, the same text as the wanted name, yet the answer must be 0:
  // comparing the cut name alone is not enough.
  char scratch[4];
  EXPECT_EQ(0, INI_CheckSection("[ABCDEF]", scratch, sizeof scratch, wanted));
  EXPECT_STREQ("ABC", scratch);
  EXPECT_EQ(1, INI_CheckSection("[abc]", scratch, sizeof scratch, wanted));
}

TEST(INI_CheckForComment, SemicolonAfterLeadingWhiteSpace) {
  struct Case {
    const char* line;
    int16_t result;
  };
  const Case cases[] = {{"; note", 1}, {" \t;x", 1}, {"\r\n;", 1}, {"a;b", 0}, {"", 0}, {"[s];", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.result, INI_CheckForComment(c.line));
  }
}

}  // namespace
