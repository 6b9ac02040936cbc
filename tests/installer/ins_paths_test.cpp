// Checks behind the installer's path questions.
#include "installer/ins_paths.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/dos.h"
#include "tests/support/temp_drive.h"

using kestrel_test::TempDrive;

// Exercises the installer's path helpers one by one, from the characters and shape of a DOS path
// to what must lie in the directory it names. The syntax, post office and gateway checks return 0
// to accept and a kIns code to refuse, whereas Ins_IsNameChar and Ins_AddTag return 0 for no.
// Tests that need a drive build their own TempDrive before the first call.
TEST(Ins_CheckPathSyntax, AcceptsDosPathsAndRejectsTheRest) {
  // With C: and M: mapped, Q:\MAIL is well formed and fails on its drive alone.
  TempDrive drive({{'C', "c"}, {'M', "m"}});
  struct Case {
    const char* path;
    int16_t want;
  };
  // The 16 punctuation characters are refused as one name but accepted as two names of eight, so
  // length is what fails there.
  const Case cases[] = {
      {"C:", 0},
      {"C:\\MAIL", 0},
      {"C:ABC", 0},                    // relative to the drive's current directory
      {"C:\\ABCDEFGH", 0},             // eight characters fill a name
      {"C:\\ABCDEFGHI", kInsBadPath},  // nine do not
      {"C:\\ABCDEFGH.XYZ", 0},
      {"C:\\ABC.WXYZ", kInsBadPath},  // four-character extension
      {"C:\\A.B\\C", 0},
      {"C:\\A.B.C", kInsBadPath},
      {"C:\\A..B", kInsBadPath},
      {"C:\\A\\\\B", kInsBadPath},
      {"C:\\.A", kInsBadPath},  // dot right after a backslash
      {"C:\\A B", kInsBadPath},
      {"C:\\A+B", kInsBadPath},
      {"C:\\@!#$%&'()-^_`{}~", kInsBadPath},  // all name characters, but too many
      {"C:\\@!#$%&'(", 0},
      {"C:\\)-^_`{}~", 0},
      {"M:\\MAILDATA", 0},
      {"c:\\MAIL", kInsBadPath},  // the drive letter must be upper case
      {"C\\MAIL", kInsBadPath},
      {"", kInsBadPath},
      {"Q:\\MAIL", kInsBadPath},  // no such drive
      {"1:\\MAIL", kInsBadPath},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.want, Ins_CheckPathSyntax(c.path));
  }
}

TEST(Ins_IsNameChar, TakesLettersDigitsAndTheDosPunctuation) {
  for (char c : std::string("AZaz09@!#$%&'()-^_`{}~")) {
    SCOPED_TRACE(std::string(1, c));
    EXPECT_NE(0, Ins_IsNameChar(c));
  }
  for (char c : std::string(" .\\/:*?\"<>|+=;,[]")) {
    SCOPED_TRACE(std::string(1, c));
    EXPECT_EQ(0, Ins_IsNameChar(c));
  }
  // The std::string loops leave out the literal's terminator, so NUL needs its own check.
  EXPECT_EQ(0, Ins_IsNameChar('\0'));
  EXPECT_EQ(0, Ins_IsNameChar(static_cast<char>(0xE9)));
}

TEST(Ins_TrimRight, RemovesTrailingBlanksOnly) {
  // Two blanks go and the tab stops the trim, so the blank before the tab stays.
  char text[] = "C:\\MAIL \t  ";
  Ins_TrimRight(text);
  EXPECT_STREQ("C:\\MAIL \t", text);
  char blanks[] = "   ";
  Ins_TrimRight(blanks);
  EXPECT_STREQ("", blanks);
}

TEST(Ins_CheckPostOffice, NeedsAllFourParts) {
  TempDrive drive;
  drive.MakeDir("MAIL/FOLDERS");
  drive.MakeDir("MAIL/GLB");
  drive.MakeDir("MAIL/TPL");
  // Three of the four parts are not enough; USR is still absent.
  EXPECT_EQ(kInsNoPostOffice, Ins_CheckPostOffice("C:\\MAIL"));
  drive.Write("MAIL/USR", "");  // a plain file of the name counts too
  EXPECT_EQ(0, Ins_CheckPostOffice("C:\\MAIL"));
  EXPECT_EQ(kInsNoPostOffice, Ins_CheckPostOffice("C:\\NONE"));
}

TEST(Ins_CheckGatewayDir, FindsOnlyAVisibleFetchProgram) {
  TempDrive drive;
  drive.Write("GW/SMTPGET.EXE", "x");
  drive.Write("HIDDEN/SMTPGET.EXE", "x");
  drive.Write("RO/SMTPGET.EXE", "x");
  drive.MakeDir("EMPTY");
  ASSERT_EQ(0, Dos_SetAttributes("C:\\HIDDEN\\SMTPGET.EXE", kDosAttrHidden | kDosAttrArchive));
  ASSERT_EQ(0, Dos_SetAttributes("C:\\RO\\SMTPGET.EXE", kDosAttrReadOnly));
  EXPECT_EQ(0, Ins_CheckGatewayDir("C:\\GW"));
  EXPECT_EQ(0, Ins_CheckGatewayDir("C:\\RO"));
  // A hidden program, an empty directory and an absent one give the same code.
  EXPECT_EQ(kInsNoFetchProgram, Ins_CheckGatewayDir("C:\\HIDDEN"));
  EXPECT_EQ(kInsNoFetchProgram, Ins_CheckGatewayDir("C:\\EMPTY"));
  EXPECT_EQ(kInsNoFetchProgram, Ins_CheckGatewayDir("C:\\NONE"));
}

TEST(Ins_AddTag, NeverWritesPastTheTable) {
  InstallState state{};
  const char path[] = "C:\\X";
  // Repeated tags are not merged: each call takes a slot.
  for (int i = 0; i < kInsTagCapacity; ++i) EXPECT_EQ(1, Ins_AddTag(&state, "<SMTP>", path));
  // A different tag, so an overwritten last slot would show below.
  EXPECT_EQ(0, Ins_AddTag(&state, "<VOXA>", path));
  EXPECT_EQ(kInsTagCapacity, state.tag_count);
  EXPECT_STREQ("<SMTP>", state.tags[kInsTagCapacity - 1].tag);
}
