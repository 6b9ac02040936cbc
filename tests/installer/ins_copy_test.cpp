// The copy list: tag expansion and the copy of one entry.
#include "installer/ins_copy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/dos.h"
#include "tests/support/temp_drive.h"

using kestrel_test::TempDrive;

TEST(Ins_ExpandTags, ReplacesOneOccurrencePerTableEntry) {
  const char source[] = "A:";
  const char smtp[] = "C:\\GW\\SMTP";
  const char voxa[] = "C:\\GW\\VXA";
  const InsTag once[] = {{"<Source>", source}, {"<SMTP>", smtp}, {"<VOXA>", voxa}};
  const InsTag twice[] = {{"<Source>", source}, {"<SMTP>", smtp}, {"<SMTP>", smtp}};
  struct Case {
    const char* label;
    const InsTag* tags;
    int16_t count;
    const char* entry;
    const char* want;
  };
  const Case cases[] = {
      {"both paths", once, 3, "<Source>\\KSTRL.EXE <SMTP>\\SMTPGET.EXE", "A:\\KSTRL.EXE C:\\GW\\SMTP\\SMTPGET.EXE"},
      {"tag twice, one entry", once, 3, "<SMTP>\\A <SMTP>\\B", "C:\\GW\\SMTP\\A <SMTP>\\B"},
      {"tag twice, two entries", twice, 3, "<SMTP>\\A <SMTP>\\B", "C:\\GW\\SMTP\\A C:\\GW\\SMTP\\B"},
      {"case matters", once, 3, "<source>\\A <smtp>\\B", "<source>\\A <smtp>\\B"},
      {"unregistered tag stays", once, 1, "<Source>\\A <VOXA>\\B", "A:\\A <VOXA>\\B"},
      {"no tags", once, 0, "X Y", "X Y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    char result[kInsEntryMax + 1];
    ASSERT_EQ(0, Ins_ExpandTags(result, sizeof result, c.entry, c.tags, c.count));
    EXPECT_STREQ(c.want, result);
  }
}

TEST(Ins_ExpandTags, RefusesAnExpansionThatWouldNotFit) {
  const std::string long_path = "C:\\" + std::string(120, 'A');
  const InsTag tags[] = {{"<SMTP>", long_path.c_str()}, {"<VOXA>", long_path.c_str()}};
  char result[kInsEntryMax + 1];
  // 2 x 123 + 2 x 4 + 1 = 255 characters fit; one more does not.
  ASSERT_EQ(0, Ins_ExpandTags(result, sizeof result, "<SMTP>\\ABC <VOXA>\\ABC", tags, 2));
  EXPECT_EQ(255u, std::string(result).size());
  ASSERT_EQ(0, Ins_ExpandTags(result, sizeof result, "<SMTP>\\ABCD <VOXA>\\ABC", tags, 2));
  EXPECT_EQ(kInsCopyFailed, Ins_ExpandTags(result, sizeof result, "<SMTP>\\ABCDE <VOXA>\\ABC", tags, 2));
  EXPECT_STREQ("", result);
}

class InsCopyFileTest : public ::testing::Test {
 protected:
  TempDrive drive_;
  uint8_t Attributes(const char* path) {
    uint8_t a = 0xFF;
    EXPECT_EQ(0, Dos_GetAttributes(path, &a));
    return a;
  }
  int64_t Stamp(const char* path) {
    int64_t t = 0;
    EXPECT_EQ(0, Dos_GetFileTime(path, &t));
    return t;
  }
};

TEST_F(InsCopyFileTest, CopiesManyBlocksAndKeepsTheSourceStamp) {
  std::string bytes;
  for (int i = 0; i < 3 * kInsCopyBlock + 17; ++i) bytes += static_cast<char>((i * 7) & 0xFF);
  drive_.Write("SRC/BIG.BIN", bytes);
  ASSERT_EQ(0, Dos_SetFileTime("C:\\SRC\\BIG.BIN", 741484800));  // 1993-07-01
  drive_.MakeDir("DST");
  EXPECT_EQ(0, Ins_CopyFile("  C:\\SRC\\BIG.BIN   C:\\DST\\COPY.BIN  ignored words"));
  EXPECT_EQ(bytes, drive_.Read("DST/COPY.BIN"));
  EXPECT_EQ(741484800, Stamp("C:\\DST\\COPY.BIN"));
}

TEST_F(InsCopyFileTest, ReplacedDestinationGetsItsFlagsBack) {
  struct Case {
    const char* label;
    uint8_t flags;
  };
  const Case cases[] = {{"read-only", kDosAttrReadOnly | kDosAttrArchive},
                        {"hidden and system", kDosAttrHidden | kDosAttrSystem},
                        {"plain", 0}};
  drive_.Write("SRC.TXT", "new contents");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    drive_.Write("DST.TXT", "old");
    ASSERT_EQ(0, Dos_SetAttributes("C:\\DST.TXT", c.flags));
    ASSERT_EQ(0, Ins_CopyFile("C:\\SRC.TXT C:\\DST.TXT"));
    EXPECT_EQ("new contents", drive_.Read("DST.TXT"));
    EXPECT_EQ(c.flags, Attributes("C:\\DST.TXT"));
    ASSERT_EQ(0, Dos_SetAttributes("C:\\DST.TXT", 0));
  }
}

TEST_F(InsCopyFileTest, CopiedProgramCanStillBeStarted) {
  namespace fs = std::filesystem;
  drive_.Write("PROG", "program image");
  fs::permissions(drive_.host("PROG"), fs::perms::owner_exec | fs::perms::group_exec, fs::perm_options::add);
  ASSERT_EQ(0, Dos_SetAttributes("C:\\PROG", kDosAttrReadOnly | kDosAttrArchive));
  ASSERT_EQ(0, Ins_CopyFile("C:\\PROG C:\\SMTPGET.EXE"));
  EXPECT_NE(fs::perms::none, fs::status(drive_.host("SMTPGET.EXE")).permissions() & fs::perms::owner_exec);
  // A new destination does not take over the source's read-only flag.
  EXPECT_EQ(kDosAttrArchive, Attributes("C:\\SMTPGET.EXE"));
}

TEST_F(InsCopyFileTest, FailuresLeaveTheDestinationAlone) {
  drive_.Write("SRC.TXT", "data");
  drive_.Write("DST.TXT", "old");
  const std::string long_name = "C:\\" + std::string(kInsCopyPathMax - 6, 'A') + ".TXT";  // one too many
  struct Case {
    const char* label;
    std::string entry;
  };
  const Case cases[] = {
      {"missing source", "C:\\NONE.TXT C:\\DST.TXT"},
      {"one path only", "C:\\SRC.TXT"},
      {"destination directory missing", "C:\\SRC.TXT C:\\NODIR\\DST.TXT"},
      {"destination path too long", "C:\\SRC.TXT " + long_name},
      {"source path too long", long_name + " C:\\DST.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(kInsCopyFailed, Ins_CopyFile(c.entry.c_str()));
    EXPECT_EQ("old", drive_.Read("DST.TXT"));
  }
  EXPECT_FALSE(drive_.Exists("NODIR"));
}

TEST_F(InsCopyFileTest, AWriteFailureIsACopyFailure) {
  drive_.Write("SRC.TXT", std::string(100, 'x'));
  Dos_FailAfter(DosFault::kWrite, 1);
  EXPECT_EQ(kInsCopyFailed, Ins_CopyFile("C:\\SRC.TXT C:\\DST.TXT"));
  Dos_FailAfter(DosFault::kWrite, 0);
}
