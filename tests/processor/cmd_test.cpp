// The gateway's command line: option matching by beginnings, 8-bit values,
// rejection lines, the run log opened by -BF and the version block.
#include "processor/cmd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "processor/log/log.h"
#include "tests/support/temp_drive.h"

namespace {

using kestrel_test::TempDrive;

struct Parsed {
  int16_t result;
  CommandLine cl;
  std::string out;  // what reached standard output
  std::string err;  // and standard error
};

Parsed Parse(std::vector<const char*> args) {
  args.insert(args.begin(), "C:\\GW\\SMTPGET.EXE");
  Parsed p{};
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  p.result = CMD_Parse(&p.cl, static_cast<int>(args.size()), args.data());
  p.err = testing::internal::GetCapturedStderr();
  p.out = testing::internal::GetCapturedStdout();
  (void)LOG_Close();
  return p;
}

TEST(CMD_SetDefaults, GivesTheGatewayDefaults) {
  CommandLine cl;
  std::memset(&cl, 0x5A, sizeof cl);
  CMD_SetDefaults(&cl);
  EXPECT_STREQ("", cl.OutputFile);
  EXPECT_EQ('M', cl.MailDrive);
  EXPECT_STREQ("", cl.LogFile);
  EXPECT_EQ(0, cl.OutputFormat);
  EXPECT_EQ(50, cl.MessageLimit);
  EXPECT_EQ('1', cl.Priority);
  EXPECT_EQ(0, cl.OptionH + cl.OptionJ + cl.OptionK + cl.OptionMS + cl.OptionY1 + cl.OptionY2 + cl.ShowVersion);
}

TEST(CMD_Parse, ValuesAreReadByBeginningAndKeptIn8Bits) {
  struct Case {
    std::vector<const char*> args;
    int format, limit;
    char priority, drive;
    int y1, y2;
  };
  const Case cases[] = {
      {{"OUT", "-F2"}, 2, 50, '1', 'M', 0, 0},
      {{"OUT", "-F258"}, 2, 50, '1', 'M', 0, 0},  // 258 in 8 bits
      {{"OUT", "-F"}, 0, 50, '1', 'M', 0, 0},
      {{"OUT", "-f 1"}, 1, 50, '1', 'M', 0, 0},  // lower case, leading blank
      {{"OUT", "-N300"}, 0, 44, '1', 'M', 0, 0},
      {{"OUT", "-N"}, 0, 0, '1', 'M', 0, 0},
      {{"OUT", "-N99999999999999999999"}, 0, 255, '1', 'M', 0, 0},  // 10^20 - 1 mod 256
      {{"OUT", "-N7", "-N9"}, 0, 9, '1', 'M', 0, 0},                // last value wins
      {{"OUT", "-P5"}, 0, 50, '5', 'M', 0, 0},
      {{"OUT", "-PA"}, 0, 50, 'A', 'M', 0, 0},
      {{"OUT", "-Pz"}, 0, 50, 'z', 'M', 0, 0},
      {{"OUT", "-DQ"}, 0, 50, '1', 'Q', 0, 0},
      {{"OUT", "-D"}, 0, 50, '1', '\0', 0, 0},
      {{"OUT", "-YYN"}, 0, 50, '1', 'M', 1, 0},
      {{"OUT", "-Yny"}, 0, 50, '1', 'M', 0, 1},
      {{"OUT", "-YY"}, 0, 50, '1', 'M', 1, 0},
      {{"OUT", "-Y"}, 0, 50, '1', 'M', 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const Parsed p = Parse(c.args);
    ASSERT_EQ(0, p.result) << p.out;
    EXPECT_EQ("", p.out);
    EXPECT_EQ(c.format, p.cl.OutputFormat);
    EXPECT_EQ(c.limit, p.cl.MessageLimit);
    EXPECT_EQ(c.priority, p.cl.Priority);
    EXPECT_EQ(c.drive, p.cl.MailDrive);
    EXPECT_EQ(c.y1, p.cl.OptionY1);
    EXPECT_EQ(c.y2, p.cl.OptionY2);
  }
}

// A -N that does not fit the 8-bit limit is still taken in its low 8 bits,
// and the run says so: on standard error, and in the note it keeps for the
// activity log. The run log gets nothing.
TEST(CMD_Parse, AMessageLimitThatDoesNotFitIsNamedWithTheValueTaken) {
  struct Case {
    std::vector<const char*> args;
    int limit;
    const char* note;  // nullptr: none
  };
  const Case cases[] = {
      {{"OUT", "-N300"}, 44, "KSTRL -N300 taken as 44: the message limit holds 0 to 255"},
      {{"OUT", "-n256"}, 0, "KSTRL -n256 taken as 0: the message limit holds 0 to 255"},
      {{"OUT", "-N-1"}, 255, "KSTRL -N-1 taken as 255: the message limit holds 0 to 255"},
      {{"OUT", "-N99999999999999999999"},
       255,
       "KSTRL -N99999999999999999999 taken as 255: the message limit holds 0 to 255"},
      {{"OUT", "-N255"}, 255, nullptr},
      {{"OUT", "-N 0"}, 0, nullptr},
      {{"OUT", "-N-0"}, 0, nullptr},
      {{"OUT", "-N"}, 0, nullptr},
      {{"OUT", "-N300", "-N20"}, 20, nullptr},  // the last value counts
      {{"OUT"}, 50, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const Parsed p = Parse(c.args);
    ASSERT_EQ(0, p.result);
    EXPECT_EQ(c.limit, p.cl.MessageLimit);
    EXPECT_EQ("", p.out);
    if (c.note == nullptr) {
      EXPECT_EQ(nullptr, CMD_LimitNote());
      EXPECT_EQ("", p.err);
    } else {
      ASSERT_NE(nullptr, CMD_LimitNote());
      EXPECT_STREQ(c.note, CMD_LimitNote());
      EXPECT_EQ(std::string("KSTRL:") + (c.note + 5) + "\n", p.err);
    }
  }
}

TEST(CMD_Parse, FlagsAndTheirPrefixes) {
  const Parsed p = Parse({"-h", "-JUNK", "-K", "-MSX", "-M", "-V", "-Q", "FIRST.MMF", "SECOND.MMF"});
  ASSERT_EQ(0, p.result);
  EXPECT_EQ(1, p.cl.OptionH);
  EXPECT_EQ(1, p.cl.OptionJ);
  EXPECT_EQ(1, p.cl.OptionK);
  EXPECT_EQ(1, p.cl.OptionMS);     // -MSX begins with -MS; -M alone matches nothing
  EXPECT_EQ(0, p.cl.ShowVersion);  // -V alone matches nothing
  EXPECT_STREQ("SECOND.MMF", p.cl.OutputFile);
}

TEST(CMD_Parse, RejectionsWriteTheirLines) {
  struct Case {
    std::vector<const char*> args;
    const char* out;
  };
  const Case cases[] = {
      {{"OUT", "-F3"}, "230-0-0 Bad -f Parameter\n"},
      {{"OUT", "-P0"}, "13-0-0 -P value incorrect\n"},
      {{"OUT", "-P9"}, "13-0-0 -P value incorrect\n"},
      {{"OUT", "-P"}, "13-0-0 -P value incorrect\n"},
      {{"OUT", "-P#"}, "13-0-0 -P value incorrect\n"},
      {{"OUT", "-YX"}, "130-0-0 Bad Tail on -yXX parameter\n"},
      {{"OUT", "-YNX"}, "130-0-0 Bad Tail on -yXX parameter\n"},
      {{}, "10-0-0 No output file specified in command line\n"},
      {{"-H", "-N5"}, "10-0-0 No output file specified in command line\n"},
      // Parsing stops at the rejection; the output file check still runs, and
      // finds an output file given after the rejected option.
      {{"-F9", "-P0"}, "230-0-0 Bad -f Parameter\n10-0-0 No output file specified in command line\n"},
      {{"-F9", "-P0", "LATER.MMF"}, "230-0-0 Bad -f Parameter\n"},
      {{"-F9", "-H", "-N5"}, "230-0-0 Bad -f Parameter\n10-0-0 No output file specified in command line\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    const Parsed p = Parse(c.args);
    EXPECT_EQ(-1, p.result);
    EXPECT_EQ(c.out, p.out);
  }
}

TEST(CMD_Parse, LogFileBecomesTheRunLog) {
  TempDrive drive;
  drive.Write("GW/GW.LOG", "old contents of the log\r\n");
  const Parsed p = Parse({"-VER", "-bfC:\\GW\\GW.LOG", "-VER", "-P0", "OUT"});
  EXPECT_EQ(-1, p.result);
  EXPECT_STREQ("C:\\GW\\GW.LOG", p.cl.LogFile);
  EXPECT_EQ(1, p.cl.ShowVersion);
  const std::string block =
      "Module: KSTRL.EXE\nVersion: 2.00 RELEASE\nSMTP Kestrel for the Microsoft Mail SMTP Gateway and\n"
      "the Microsoft Mail to VOXA Gateway.\n";
  // The first -VER reaches standard output; the file is emptied and gets the
  // second block and the rejection, in text mode; OUT after the rejection is
  // not taken, but it was given, so no line says the output file is missing.
  EXPECT_EQ(block, p.out);
  EXPECT_STREQ("", p.cl.OutputFile);
  std::string on_disk = block + "13-0-0 -P value incorrect\n";
  for (size_t i = 0; (i = on_disk.find('\n', i)) != std::string::npos; i += 2) on_disk.insert(i, "\r");
  EXPECT_EQ(on_disk, drive.Read("GW/GW.LOG"));
}

TEST(CMD_Parse, LogFileThatDoesNotOpenRejectsOnStandardOutput) {
  TempDrive drive;
  const Parsed p = Parse({"-bfC:\\NODIR\\GW.LOG"});
  EXPECT_EQ(-1, p.result);
  EXPECT_EQ("300-0-0 Could Not Open Specified Log File\n10-0-0 No output file specified in command line\n", p.out);
  // The poll of a gateway names its output file after the log: the one
  // fault is the log.
  const Parsed poll = Parse({"-bfC:\\NODIR\\GW.LOG", "C:\\GW\\POLL.MMF", "-DM", "-F2"});
  EXPECT_EQ(-1, poll.result);
  EXPECT_EQ("300-0-0 Could Not Open Specified Log File\n", poll.out);
  EXPECT_FALSE(drive.Exists("NODIR"));
}

TEST(CMD_Parse, OverlongNamesKeepTheirFirst128Characters) {
  const std::string name(300, 'A');
  const Parsed p = Parse({name.c_str()});
  ASSERT_EQ(0, p.result);
  EXPECT_EQ(std::string(128, 'A'), p.cl.OutputFile);
}

}  // namespace
