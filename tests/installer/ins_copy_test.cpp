// The copy list: tag expansion and the copy of one entry.
#include "installer/ins_copy.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "tests/support/temp_drive.h"

using kestrel_test::TempDrive;

// Each table entry replaces the first occurrence of its tag and no more, so a tag that stands
// twice in a line needs two entries, as in the second table. Tags match only in their exact case,
// and a tag without an entry within the given count stays in the text.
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
  // The path has 3 + 120 = 123 characters, so two of them nearly fill the result and single
  // letters can probe the limit.
  const std::string long_path = "C:\\" + std::string(120, 'A');
  const InsTag tags[] = {{"<SMTP>", long_path.c_str()}, {"<VOXA>", long_path.c_str()}};
  char result[kInsEntryMax + 1];
  // 2 x 123 + 2 x 4 + 1 = 255 characters fit; one more does not.
  ASSERT_EQ(0, Ins_ExpandTags(result, sizeof result, "<SMTP>\\ABC <VOXA>\\ABC", tags, 2));
  EXPECT_EQ(255u, std::string(result).size());
  // The text grows to 128 + 1 + 127 = 256 characters and is still accepted; the next call asks for
  // 257 and is refused.
  ASSERT_EQ(0, Ins_ExpandTags(result, sizeof result, "<SMTP>\\ABCD <VOXA>\\ABC", tags, 2));
  EXPECT_EQ(kInsCopyFailed, Ins_ExpandTags(result, sizeof result, "<SMTP>\\ABCDE <VOXA>\\ABC", tags, 2));
  // A refusal leaves an empty string, not a partly expanded entry that could be mistaken for a
  // usable one.
  EXPECT_STREQ("", result);
}

// A gateway with the router already in its fetch program's place, as a
// second installation finds it.
TEST(Ins_IsReplacedAlike, OnlyAKeptFileTheListReplacesWithTheSameBytes) {
  TempDrive drive;
  std::string big;
  // Two full blocks and 5 more bytes, so that a comparison has to go on into a third, partial
  // block.
  for (int i = 0; i < 2 * kInsCopyBlock + 5; ++i) big += static_cast<char>((i * 13) & 0xFF);
  std::string big_last_differs = big;
  // Same length, with one bit changed in the very last byte: comparing sizes or only the full
  // blocks would call the files equal.
  big_last_differs.back() ^= 1;
  drive.Write("KIT/KSTRL", big);
  drive.Write("KIT/KSTRL2", big);  // another name, the same bytes
  drive.Write("KIT/OTHER", big_last_differs);
  drive.Write("GW/SMTPGET.EXE", big);                // the router, installed before
  drive.Write("GW/NEWFETCH.EXE", big_last_differs);  // a new fetch program

  // The first entry saves the gateway's program and a later one puts the router in its place. If
  // both already have the same bytes, the file about to be saved is the router itself.
  const char* keep = "C:\\GW\\SMTPGET.EXE C:\\KS\\SMTPGET.BIN";
  const char* keep_new = "C:\\GW\\NEWFETCH.EXE C:\\KS\\SMTPGET.BIN";
  const char* router = "C:\\KIT\\KSTRL C:\\GW\\SMTPGET.EXE";
  struct Case {
    const char* label;
    std::vector<const char*> entries;
    int index;
    int16_t want;
  };
  // Only entries after the given index are searched, and the first one that writes the kept file
  // decides. If OTHER goes there first, the last byte differs and the answer is 0, although the
  // router follows. If an entry in between overwrites KSTRL, the bytes it holds now say nothing
  // about what will be copied later, so the answer is 0 again; writing KSTRL2 does not matter.
  const Case cases[] = {
      {"router already in place", {keep, router}, 0, 1},
      {"later destination in lower case", {keep, "C:\\KIT\\KSTRL c:\\gw\\smtpget.exe"}, 0, 1},
      {"an entry that does not parse is passed over", {keep, "C:\\KIT\\KSTRL", "", router}, 0, 1},
      {"a new program in place, last byte differs", {keep_new, "C:\\KIT\\KSTRL C:\\GW\\NEWFETCH.EXE"}, 0, 0},
      {"no later entry writes the source", {router, keep}, 1, 0},
      {"only the first later writer counts", {keep, "C:\\KIT\\OTHER C:\\GW\\SMTPGET.EXE", router}, 0, 0},
      {"an entry between writes the replacement's source", {keep, "C:\\KIT\\OTHER C:\\KIT\\KSTRL", router}, 0, 0},
      {"an entry between writes another file", {keep, "C:\\KIT\\OTHER C:\\KIT\\KSTRL2", router}, 0, 1},
      {"copied onto itself", {keep, "C:\\GW\\SMTPGET.EXE c:\\GW\\SMTPGET.EXE"}, 0, 0},
      {"replacement's source missing", {keep, "C:\\KIT\\NONE C:\\GW\\SMTPGET.EXE"}, 0, 0},
      {"kept source missing", {"C:\\GW\\NONE C:\\KS\\X", "C:\\KIT\\KSTRL C:\\GW\\NONE"}, 0, 0},
      {"this entry holds one path", {"C:\\GW\\SMTPGET.EXE", router}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.want, Ins_IsReplacedAlike(c.entries.data(), static_cast<int>(c.entries.size()), c.index));
  }
}

// Gives each copy test its own drive. The two helpers return the attributes or the time of a file
// and record a failed query as a test failure, so callers can compare the value directly.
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
  // Three full blocks and 17 bytes, so the copy must loop and also write a last block that is only
  // partly filled.
  for (int i = 0; i < 3 * kInsCopyBlock + 17; ++i) bytes += static_cast<char>((i * 7) & 0xFF);
  drive_.Write("SRC/BIG.BIN", bytes);
  // An old time, so that a copy stamped with the moment of copying would not pass.
  ASSERT_EQ(0, Dos_SetFileTime("C:\\SRC\\BIG.BIN", 741484800));  // 1993-07-01
  drive_.MakeDir("DST");
  // Leading blanks and several blanks between the paths are skipped, and words after the second
  // path have no effect.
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
    // The flags are set before the copy: a read-only destination must not stop it, and the flags
    // must be there again afterwards.
    ASSERT_EQ(0, Dos_SetAttributes("C:\\DST.TXT", c.flags));
    ASSERT_EQ(0, Ins_CopyFile("C:\\SRC.TXT C:\\DST.TXT"));
    EXPECT_EQ("new contents", drive_.Read("DST.TXT"));
    EXPECT_EQ(c.flags, Attributes("C:\\DST.TXT"));
    // Clears the flags so that the next round can write its old contents over a file that was
    // read-only.
    ASSERT_EQ(0, Dos_SetAttributes("C:\\DST.TXT", 0));
  }
}

TEST_F(InsCopyFileTest, CopiedProgramCanStillBeStarted) {
  namespace fs = std::filesystem;
  drive_.Write("PROG", "program image");
  // DOS attributes have no flag for permission to run, so it is set, and later checked, on the
  // host file.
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
  // 3 + (kInsCopyPathMax - 6) + 4 characters make kInsCopyPathMax + 1, just past the limit.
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
    // A copy that cannot go ahead must fail before it touches an existing destination, so the old
    // bytes are checked after each row.
    EXPECT_EQ("old", drive_.Read("DST.TXT"));
  }
  // A missing destination directory is an error; the copy does not create it.
  EXPECT_FALSE(drive_.Exists("NODIR"));
}

TEST_F(InsCopyFileTest, AWriteFailureIsACopyFailure) {
  drive_.Write("SRC.TXT", std::string(100, 'x'));
  Dos_FailAfter(DosFault::kWrite, 1);
  EXPECT_EQ(kInsCopyFailed, Ins_CopyFile("C:\\SRC.TXT C:\\DST.TXT"));
  // This fixture has no TearDown that clears faults, so the test disarms its own.
  Dos_FailAfter(DosFault::kWrite, 0);
}

TEST(Ins_KeepBackup, KeepsAReplacedIniFileUnderTheFirstFreeName) {
  struct Case {
    const char* label;
    const char* destination;                                   // file name in C:\GW
    const char* before;                                        // its bytes, nullptr: no such file
    std::vector<std::pair<std::string, std::string>> backups;  // backups already there
    int16_t result;
    const char* backup;  // name reported and made
  };
  // The result is 1 when a backup was made and 0 when none was needed, with an empty name. If
  // SMTPGET.B01 already holds the edited bytes, no second copy is made even though BAK is free. If
  // BAK holds other bytes it is kept, and B01 is used. The backup takes its stem as the entry
  // spells it, so smtpget.ini becomes smtpget.BAK.
  const Case cases[] = {
      {"INI with other bytes", "SMTPGET.INI", "edited", {}, 1, "C:\\GW\\SMTPGET.BAK"},
      {"name in lower case", "smtpget.ini", "edited", {}, 1, "C:\\GW\\smtpget.BAK"},
      {"same bytes as the kit's", "SMTPGET.INI", "kit", {}, 0, ""},
      {"no file there", "SMTPGET.INI", nullptr, {}, 0, ""},
      {"not an INI file", "SMTPGET.EXE", "edited", {}, 0, ""},
      {"a backup holds the bytes", "SMTPGET.INI", "edited", {{"SMTPGET.B01", "edited"}}, 0, ""},
      {"BAK taken", "SMTPGET.INI", "edited", {{"SMTPGET.BAK", "older"}}, 1, "C:\\GW\\SMTPGET.B01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDrive drive;
    drive.Write("KIT/KIT.INI", "kit");
    drive.MakeDir("GW");
    if (c.before != nullptr) drive.Write(std::string("GW/") + c.destination, c.before);
    for (const auto& [name, bytes] : c.backups) drive.Write("GW/" + name, bytes);
    const std::string entry = std::string("C:\\KIT\\KIT.INI C:\\GW\\") + c.destination;
    char backup[kInsCopyPathMax + 1];
    EXPECT_EQ(c.result, Ins_KeepBackup(entry.c_str(), backup, sizeof backup));
    EXPECT_STREQ(c.backup, backup);
    if (c.result == 1) {
      EXPECT_EQ(c.before, drive.Read(std::string("GW/") + (c.backup + 6)));  // past "C:\GW\"
    }
    // The file itself stays in place with its bytes, whether or not a backup was made: the backup
    // is a copy, not a rename.
    if (c.before != nullptr) {
      EXPECT_EQ(c.before, drive.Read(std::string("GW/") + c.destination));
    }
  }
}

TEST(Ins_KeepBackup, EveryNameTakenRefusesTheCopy) {
  TempDrive drive;
  drive.Write("KIT/KIT.INI", "kit");
  drive.Write("GW/SMTPGET.INI", "edited");
  drive.Write("GW/SMTPGET.BAK", "older 0");
  // With BAK above, this takes 100 names, BAK and B01 to B99. Each holds different bytes, so none
  // of them counts as a backup of "edited".
  for (int n = 1; n <= 99; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "GW/SMTPGET.B%02d", n);
    drive.Write(name, "older " + std::to_string(n));
  }
  char backup[kInsCopyPathMax + 1];
  // With no name left the call fails instead of overwriting an older backup, and the edited file
  // keeps its contents.
  EXPECT_EQ(kInsCopyFailed, Ins_KeepBackup("C:\\KIT\\KIT.INI C:\\GW\\SMTPGET.INI", backup, sizeof backup));
  EXPECT_STREQ("", backup);
  EXPECT_EQ("edited", drive.Read("GW/SMTPGET.INI"));
}
