// Tests of the audit stream: error reports, prints, events, time stamps and
// the memory traces.
#include "audit/aud.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "common/file.h"
#include "common/mem.h"
#include "common/numbering.h"
#include "tests/support/temp_drive.h"

namespace {

// Routes the audit stream into a file of a temporary drive.
class AuditCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    Numbering_Set(Numbering::kKstrlins);
    // Opened binary, so the CR LF pairs the tests expect are the bytes the audit code wrote and
    // not a translation by the stream. If the open fails, ASSERT leaves SetUp before the stream is
    // handed over.
    ASSERT_EQ(0, File_Open(&stream_, "C:\\AUDIT.TXT", "w+b"));
    Aud_SetStream(stream_);
  }
  // The audit stream, threshold and trace hook outlive the fixture. The stream is detached before
  // it is closed, so that a later audit call cannot reach a closed file, and the other two go back
  // for the next test.
  void TearDown() override {
    Aud_SetStream(nullptr);
    Aud_SetThreshold(kAudDefaultThreshold);
    Mem_SetTraceHook(nullptr);
    if (stream_ != nullptr) (void)File_Close(stream_);
  }
  // Reads through the drive, not through the stream, so bytes still buffered must be flushed
  // first. Nothing is consumed: a second call returns the whole text since SetUp again.
  std::string Text() {
    (void)Dos_Flush(stream_);
    return drive_.Read("AUDIT.TXT");
  }

  kestrel_test::TempDrive drive_;
  DosFile* stream_ = nullptr;
};

// The year may have three digits because it counts from 1900: 2004 prints as 104. The blank after
// the bracket belongs to the stamp.
const char kStamp[] = R"(\[\d\d-\d\d-\d{2,3} \d\d:\d\d:\d\d\] )";

// The codes beside the special ones, -301 and -310, and the positive 300 pin down that neither a
// range nor the absolute value decides the result.
TEST_F(AuditCapture, Aud_Error_ResultDependsOnCode) {
  struct Case {
    int16_t code;
    int16_t result;
  };
  const Case cases[] = {{-300, 75}, {-309, 76},  {-305, 76}, {-302, 76}, {-301, 65},
                        {-310, 65}, {-9616, 65}, {0, 65},    {5, 65},    {300, 65}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(c.result, Aud_Error(c.code, "Fn"));
  }
}

// The path passed as third argument does not show up, as the built-in text has no place for it.
// The match spans the whole file, so a second line would fail it.
TEST_F(AuditCapture, Aud_Error_WritesPrefixAndBuiltinTextBehindTimeStamp) {
  EXPECT_EQ(65, Aud_Error(-9616, "INIHndlOpenFile", "C:\\KSTRLINS.INI"));
  EXPECT_TRUE(
      std::regex_match(Text(), std::regex(std::string("^") + kStamp +
                                          "Err: -9616 Function: INIHndlOpenFile An Undefined Error Has Occured\r\n$")))
      << Text();
}

TEST_F(AuditCapture, Aud_Error_PercentSignsComeOutUnchanged) {
  (void)Aud_Error(-1, "Fn%s%d%n", "100%", "%s%s%s%n");
  const std::string text = Text();
  EXPECT_NE(std::string::npos, text.find("Err: -1 Function: Fn%s%d%n An Undefined Error Has Occured\r\n")) << text;
}

// A threshold of -1 lies below level 0 and silences even errors, yet the result is still worked
// out from the code: 75 for -300.
TEST_F(AuditCapture, Aud_Error_IsWrittenAtLevelZeroOnly) {
  Aud_SetThreshold(-1);
  EXPECT_EQ(75, Aud_Error(-300, "Fn"));
  EXPECT_EQ("", Text());
}

// The result tells whether the line went out: 0 when written, 1 when its level lies above the
// threshold. The final match covers the whole file, so the filtered lines A and B must be missing
// from it.
TEST_F(AuditCapture, Aud_Print_FiltersByThreshold) {
  EXPECT_EQ(1, Aud_Print(kAudLevelEvent, "Enter Function: %s", "A"));
  EXPECT_EQ(1, Aud_Print(kAudLevelEnter, "Enter Function: %s", "B"));
  EXPECT_EQ("", Text());

  EXPECT_EQ(0, Aud_Print(0, "n=%d s=%s", 42, "x"));
  Aud_SetThreshold(9);
  EXPECT_EQ(0, Aud_Print(kAudLevelEnter, "Enter Function: %s", "C"));
  EXPECT_TRUE(std::regex_match(
      Text(), std::regex(std::string("^") + kStamp + "n=42 s=x\r\n" + kStamp + "Enter Function: C\r\n$")))
      << Text();
}

// One place of kAudMessageSize goes to the terminator, and the line end is added after the cut, so
// an overlong message still ends its line.
TEST_F(AuditCapture, Aud_Print_CutsTextAtMessageSize) {
  const std::string long_text(5000, 'a');
  EXPECT_EQ(0, Aud_Print(0, "%s", long_text.c_str()));
  const std::string text = Text();
  const size_t stamp_end = text.find("] ") + 2;
  EXPECT_EQ(std::string(kAudMessageSize - 1, 'a') + "\r\n", text.substr(stamp_end));
}

// 1900 comes out as 00, padded to two digits, and 2004 as 104. The last value of each time has no
// place in the text.
TEST(Aud_FormatTimeStamp, YearCountsFrom1900) {
  struct Case {
    DosTime time;
    const char* want;
  };
  const Case cases[] = {
      {{1993, 3, 7, 9, 5, 1, 0}, "[03-07-93 09:05:01] "},
      {{2004, 12, 31, 23, 59, 59, 5}, "[12-31-104 23:59:59] "},
      {{1900, 1, 1, 0, 0, 0, 1}, "[01-01-00 00:00:00] "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    char out[40];
    EXPECT_EQ(std::strlen(c.want), Aud_FormatTimeStamp(c.time, out, sizeof out));
    EXPECT_STREQ(c.want, out);
  }
}

TEST_F(AuditCapture, Aud_Event_BuiltinTextCarriesNumber) {
  EXPECT_EQ(1, Aud_Event(kAudLevelEvent, 69414, "C:\\X.INI"));
  EXPECT_EQ("", Text());
  Aud_SetThreshold(kAudLevelEvent);
  EXPECT_EQ(0, Aud_Event(kAudLevelEvent, 69414, "C:\\X.INI"));
  // The threshold now stands at kAudLevelEvent, so a kAudLevelEnter event is still dropped and
  // must not add a second line.
  EXPECT_EQ(1, Aud_Event(kAudLevelEnter, 60010, "INIHndlOpenFile"));
  EXPECT_TRUE(
      std::regex_match(Text(), std::regex(std::string("^") + kStamp + "An Undefined Audit Has Occured/ ID:69414\r\n$")))
      << Text();
}

TEST_F(AuditCapture, Aud_Init_RoutesMemoryTracesAtLevel8) {
  Aud_Init();
  void* block = nullptr;
  ASSERT_EQ(0, Mem_Allocate(&block, 64));
  Mem_Release(block);
  EXPECT_EQ("", Text());  // filtered out at the installer's threshold

  Aud_SetThreshold(kAudLevelEvent);
  // The allocation and the release each report one event, 69501 and then 69502, so the order of
  // the two lines is checked as well.
  ASSERT_EQ(0, Mem_Allocate(&block, 64));
  Mem_Release(block);
  EXPECT_TRUE(
      std::regex_match(Text(), std::regex(std::string("^") + kStamp + "An Undefined Audit Has Occured/ ID:69501\r\n" +
                                          kStamp + "An Undefined Audit Has Occured/ ID:69502\r\n$")))
      << Text();
}

// Uses no fixture, as there must be no stream. The line on standard error has the same form as in
// a file, time stamp and CR LF included.
TEST(Aud_Error, GoesToStandardErrorWithoutAuditFile) {
  Aud_SetStream(nullptr);
  ::testing::internal::CaptureStderr();
  (void)Aud_Error(-9616, "INIHndlOpenFile");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(
      std::regex_match(err, std::regex(std::string("^") + kStamp +
                                       "Err: -9616 Function: INIHndlOpenFile An Undefined Error Has Occured\r\n$")))
      << err;
}

}  // namespace
