// What a run that writes nothing leaves of the gateway's output file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/installation.h"

namespace {

using e2e::Installation;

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

}  // namespace
