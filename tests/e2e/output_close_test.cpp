// What a run that writes nothing leaves of the gateway's output file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/installation.h"

namespace {

using e2e::Installation;
using kestrel_test::RunResult;

TEST(Deliver_Run, NothingWrittenKeepsMessagesWrittenWithSeparateFiles) {
  // Two messages an earlier run wrote with -Y: XTEXT ends each header. The
  // reader knows no XTEXT, so a compaction would run them into one.
  Installation site;
  site.drive().Write("c/SMTPGW/T1.TXT", "first\r\n");
  site.drive().Write("c/SMTPGW/T2.TXT", "second\r\n");
  const std::string earlier =
      "VERSION:3.00\r\n"
      "TO:SMTP:a@example.com\r\nFROM:CSI:NET1/PO1/ADMIN\r\nSUBJECT:one\r\n"
      "XTEXT:C:\\SMTPGW\\T1.TXT\r\n"
      "TO:SMTP:b@example.com\r\nFROM:CSI:NET1/PO1/ADMIN\r\nSUBJECT:two\r\n"
      "XTEXT:C:\\SMTPGW\\T2.TXT\r\n";
  site.drive().Write("c/SMTPGW/OUT.MMF", earlier);
  ASSERT_EQ(0, site.Run("SMTP", {"-YYY", "-N0"}).status) << site.RunLog("SMTP");
  EXPECT_EQ(earlier, site.Output("SMTP"));
  EXPECT_EQ("first\r\n", site.drive().Read("c/SMTPGW/T1.TXT"));
  EXPECT_EQ("second\r\n", site.drive().Read("c/SMTPGW/T2.TXT"));
}

TEST(Deliver_Run, NothingWrittenRemovesAnOutputFileOfOnlyItsVersionLine) {
  for (const uint8_t type : {0, 1, 2}) {
    SCOPED_TRACE("line-end type " + std::to_string(type));
    Installation site;
    ASSERT_EQ(0, site.Run("SMTP", {"-F" + std::to_string(type), "-N0"}).status) << site.RunLog("SMTP");
    EXPECT_FALSE(site.HasOutput("SMTP"));
    ASSERT_EQ(0, site.Run("SMTP", {"-F" + std::to_string(type), "-N0", "-YYY"}).status) << site.RunLog("SMTP");
    EXPECT_FALSE(site.HasOutput("SMTP"));
  }
}

// An output file of two whole messages of 1.5 GiB and 1 GiB (sparse, so no
// disk is used) crosses 2 GiB, past what the 32-bit offsets hold: the poll
// fails with a numbered line and leaves the file whole, instead of cutting
// the second message off as if it were cut short.
TEST(Deliver_Run, OutputFileBeyondThirtyTwoBitsIsLeftWholeAndThePollFails) {
  Installation site;
  const std::string first = "VERSION:3.00\r\nTO:SMTP:a@example.com\r\nSUBJECT:one\r\nTEXT:1610612736\r\n";
  const std::string second = "TO:SMTP:b@example.com\r\nSUBJECT:two\r\nTEXT:1073741824\r\n";
  const int64_t second_at = static_cast<int64_t>(first.size()) + 1610612736;
  const int64_t size = second_at + static_cast<int64_t>(second.size()) + 1073741824;
  const std::string output = site.drive().host("c/SMTPGW/OUT.MMF");
  site.drive().Write("c/SMTPGW/OUT.MMF", first);
  {
    std::fstream out(output, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(second_at);
    out.write(second.data(), static_cast<std::streamsize>(second.size()));
  }
  std::filesystem::resize_file(output, static_cast<uintmax_t>(size));
  const RunResult run = site.Run("SMTP");
  EXPECT_EQ(610 & 0xFF, run.status);
  EXPECT_NE(std::string::npos, site.RunLog("SMTP").find("610-0-0 Unable To Open MMFF File \"C:\\SMTPGW\\OUT.MMF\""))
      << site.RunLog("SMTP");
  EXPECT_EQ(static_cast<uintmax_t>(size), std::filesystem::file_size(output));
}

}  // namespace
