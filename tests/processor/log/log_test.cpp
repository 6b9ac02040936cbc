// The run log: numbered lines, the -BF file and its lock, error reports and
// the copy of a child's log.
#include "processor/log/log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/file.h"
#include "processor/cfg.h"
#include "processor/log/act.h"
#include "tests/support/temp_drive.h"

namespace {

using kestrel_test::TempDrive;

// LF -> CR LF, as a text-mode file holds the lines.
std::string Crlf(std::string text) {
  // The insertion moves the LF to i + 1, so the search resumes at i + 2. Resuming any earlier
  // would find the same LF again and never end.
  for (size_t i = 0; (i = text.find('\n', i)) != std::string::npos; i += 2) text.insert(i, "\r");
  return text;
}

// The run log and the activity log both keep their open state outside this class. Both are closed
// after each test, so one that stops early does not hand an open log to the next.
class RunLogTest : public testing::Test {
 protected:
  void TearDown() override {
    (void)LOG_Close();
    (void)ACT_Close();
  }
  TempDrive drive_;
};

TEST_F(RunLogTest, ReportIsOneNumberedLineEndingInCrLf) {
  ASSERT_EQ(0, LOG_Open("C:\\GW.LOG"));
  // ERR_Report returns the number it was given, so a caller can report and return in one
  // statement.
  EXPECT_EQ(356, ERR_Report(356, 0, 0, "Unable to Open INI file \"%s\"", "C:\\GW\\SMTPGET.INI"));
  EXPECT_EQ(831, ERR_Report(831, 7, 65535, "Unable To Read Message From Drop File \"%s\"", "C:\\KS\\D.BIN"));
  const char* no_format = nullptr;
  // Without a format the line falls back to a fixed text that shows the first parameter. The
  // number is printed as unsigned 16 bits, so -5 appears as 65536 - 5 = 65531, while the returned
  // value stays -5.
  EXPECT_EQ(-5, ERR_Report(-5, 0, 0, no_format, "C:\\X"));
  ASSERT_EQ(0, LOG_Close());
  EXPECT_EQ(
      "356-0-0 Unable to Open INI file \"C:\\GW\\SMTPGET.INI\"\r\n"
      "831-7-65535 Unable To Read Message From Drop File \"C:\\KS\\D.BIN\"\r\n"
      "65531-0-0 Undefined Error Message - Parameter 0 = C:\\X\r\n",
      drive_.Read("GW.LOG"));
}

TEST_F(RunLogTest, LongMessageIsCutAt257Characters) {
  ASSERT_EQ(0, LOG_Open("C:\\GW.LOG"));
  const std::string value(400, 'v');
  ERR_Report(366, 0, 0, "Invalid Indirect Post Office Entry \"%s\"", value.c_str());
  ASSERT_EQ(0, LOG_Close());
  // The limit covers the formatted message, not the "366-0-0 " in front or the line end. The fixed
  // part takes 36 characters, which leaves 221 of the 400 v's and loses the closing quote.
  const std::string message = ("Invalid Indirect Post Office Entry \"" + value).substr(0, 257);
  EXPECT_EQ("366-0-0 " + message + "\r\n", drive_.Read("GW.LOG"));
}

TEST_F(RunLogTest, WithoutLogFileLinesGoToStandardOutput) {
  testing::internal::CaptureStdout();
  // No LOG_Open comes before this. Lines on standard output end in LF alone, unlike those in the
  // file.
  LOG_Line(10, 0, 0, "No output file specified in command line");
  ERR_Report(352, 0, 0, "KESTREL Common Area Not Specified");
  EXPECT_EQ("10-0-0 No output file specified in command line\n352-0-0 KESTREL Common Area Not Specified\n",
            testing::internal::GetCapturedStdout());
}

TEST_F(RunLogTest, LogFileHeldElsewhereIsNeitherEmptiedNorUsed) {
  drive_.Write("GW.LOG", "another writer's lines\r\n");
  DosFile* holder = nullptr;
  ASSERT_EQ(0, File_OpenShared(&holder, "C:\\GW.LOG", "ab", kDosShareDenyAll));
  testing::internal::CaptureStdout();
  // The failed open reports itself, and as no log file is in use, that report goes to standard
  // output as well. The file must not be emptied before the lock is known to be free, or the
  // holder's lines would be lost.
  EXPECT_EQ(300, LOG_Open("C:\\GW.LOG"));
  LOG_Line(1, 2, 3, "still standard output");
  EXPECT_EQ("300-0-0 Could Not Open Specified Log File\n1-2-3 still standard output\n",
            testing::internal::GetCapturedStdout());
  ASSERT_EQ(0, File_Close(holder));
  EXPECT_EQ("another writer's lines\r\n", drive_.Read("GW.LOG"));
}

TEST_F(RunLogTest, OpenLogFileLocksOutOtherOpeners) {
  ASSERT_EQ(0, LOG_Open("C:\\GW.LOG"));
  DosFile* other = nullptr;
  EXPECT_NE(0, File_OpenShared(&other, "C:\\GW.LOG", "ab", kDosShareDenyWrite));
  EXPECT_EQ(nullptr, other);
  ASSERT_EQ(0, LOG_Close());
  // The same open now succeeds, so it was the lock of the run log that refused it before.
  ASSERT_EQ(0, File_OpenShared(&other, "C:\\GW.LOG", "ab", kDosShareDenyWrite));
  ASSERT_EQ(0, File_Close(other));
}

// The run log gets all three reports, while the activity log gets only the one made between
// ACT_Open and ACT_Close.
TEST_F(RunLogTest, ReportReachesTheActivityLogOnlyWhileItIsOpen) {
  ProcConfig config{};
  std::strcpy(config.CallingGateway, "SMTP");
  ASSERT_EQ(0, LOG_Open("C:\\GW.LOG"));
  ERR_Report(357, 0, 0, "before");
  ASSERT_EQ(0, ACT_Open("C:\\KSTRL.LOG", config.CallingGateway, 0));
  ERR_Report(831, 3, 0, "during");
  ASSERT_EQ(0, ACT_Close());
  ERR_Report(357, 0, 0, "after");
  ASSERT_EQ(0, LOG_Close());
  EXPECT_EQ("357-0-0 before\r\n831-3-0 during\r\n357-0-0 after\r\n", drive_.Read("GW.LOG"));
  const std::string act = drive_.Read("KSTRL.LOG");
  ASSERT_EQ(130u, act.size());
  EXPECT_EQ("010", act.substr(0, 3));
  // After the 21-character header the error number takes six columns and the message follows. The
  // second and third numbers of the report, 3 and 0, are not in the record.
  EXPECT_EQ("831   during", act.substr(21, 12));
}

TEST_F(RunLogTest, AppendFileCopiesAChildLog) {
  struct Case {
    const char* label;
    std::string file;    // bytes of the child's log; "<none>" for no file
    std::string copied;  // what reaches the run log file, on disk
  };
  const std::string long_line(200, 'x');
  // The missing case has to come first: the copy leaves CHILD.LOG in place, so the file exists
  // from the second case on.
  const Case cases[] = {
      {"missing", "<none>", ""},
      {"empty", "", ""},
      {"lines", "first\r\nsecond\r\n", "first\r\nsecond\r\n"},
      {"200-character lines stay whole", long_line + "\r\n" + long_line + "\r\n",
       long_line + "\r\n" + long_line + "\r\n"},
      {"last line without line end is not copied", "one\r\ntwo", "one\r\n"},
      {"LF only", "a\nb\n", "a\r\nb\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.file != "<none>") drive_.Write("CHILD.LOG", c.file);
    // Opening empties the run log left by the case before, so the comparison below sees this
    // case's lines alone.
    ASSERT_EQ(0, LOG_Open("C:\\GW.LOG"));
    EXPECT_EQ(0, LOG_AppendFile("C:\\CHILD.LOG"));
    ASSERT_EQ(0, LOG_Close());
    EXPECT_EQ(c.copied, drive_.Read("GW.LOG"));
    if (c.file != "<none>") {
      EXPECT_EQ(c.file, drive_.Read("CHILD.LOG"));  // left in place
    }
  }
}

TEST_F(RunLogTest, AppendFileThatDoesNotOpenGives303) {
  drive_.Write("CHILD.LOG", "x\r\n");
  ASSERT_EQ(0, LOG_Open("C:\\GW.LOG"));
  // The fault is set after LOG_Open so that it strikes the opening of the child's log. A file that
  // exists but does not open gives 303, whereas a missing one gives 0.
  Dos_FailAfter(DosFault::kOpen, 1);
  EXPECT_EQ(303, LOG_AppendFile("C:\\CHILD.LOG"));
  // The fault setting is global to the DOS layer and is cleared so that later opens work.
  Dos_FailAfter(DosFault::kOpen, 0);
}

TEST_F(RunLogTest, VersionBlock) {
  ASSERT_EQ(0, LOG_Open("C:\\GW.LOG"));
  LOG_Version("2.00 RELEASE");
  ASSERT_EQ(0, LOG_Close());
  EXPECT_EQ(Crlf("Module: KSTRL.EXE\nVersion: 2.00 RELEASE\nSMTP Kestrel for the Microsoft Mail SMTP Gateway and\n"
                 "the Microsoft Mail to VOXA Gateway.\n"),
            drive_.Read("GW.LOG"));
}

}  // namespace
