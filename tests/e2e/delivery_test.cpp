// tests/e2e/delivery_test.cpp: polls of the SMTP and VOXA gateways in a
// temporary installation, run as the gateways run them: KSTRL as
// SMTPGET.EXE in the gateway's directory, the fetch stand-in as the real
// fetch program, the output file read as a gateway reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/installation.h"

namespace e2e {
namespace {

// What a poll leaves in the activity log and the run log, and its status,
// for the runs that deliver nothing. A fetch log that an earlier fetch left
// waits in the common area: no run copies it into its run log.
TEST(Deliver_Run, RecordsLinesAndStatusOfRunsThatDeliverNothing) {
  enum class Fetch { kRuns, kTextFile, kNotExecutable, kMissing };
  struct Case {
    const char* label;
    const char* control;  // FETCH.CTL
    bool post;            // one SMTP message waits in the outbox
    const char* output;   // the output file on the command line
    bool busy;            // the output file exists but does not open (the running program itself)
    Fetch fetch;          // the fetch program's file
    bool voxa_ini;        // the VOXA gateway's INI is there
    int status;
    std::vector<int> types;
    std::string lines;   // numbered run-log lines
    std::string record;  // the body of the type-10 record
  };
  const std::string unopenable = "Unable To Open MMFF File \"";
  const std::string program = "MS Mail/SMTPGET Executable \"C:\\KS\\SMTPGET.BIN\"";
  const std::string not_started = program + " Could Not Be Started: Access Denied (Not Executable)";
  const Case cases[] = {
      {"no mail", "", false, "C:\\SMTPGW\\OUT.MMF", false, Fetch::kRuns, true, 0, {5, 6, 5, 0}, "", ""},
      {"fetch program fails",
       "STATUS=3\r\n",
       true,
       "C:\\SMTPGW\\OUT.MMF",
       false,
       Fetch::kRuns,
       true,
       3,
       {5, 6, 10},
       "",
       "902   " + program + " Ended With Status 3"},
      {"fetch program is no program",
       "",
       true,
       "C:\\SMTPGW\\OUT.MMF",
       false,
       Fetch::kTextFile,
       true,
       901 & 0xFF,
       {5, 6, 10},
       "901-0-0 " + not_started + "\r\n",
       "901   " + not_started},
      {"fetch program cannot be run (chmod -x)",
       "",
       true,
       "C:\\SMTPGW\\OUT.MMF",
       false,
       Fetch::kNotExecutable,
       true,
       901 & 0xFF,
       {5, 6, 10},
       "901-0-0 " + not_started + "\r\n",
       "901   " + not_started},
      {"fetch program missing",
       "",
       true,
       "C:\\SMTPGW\\OUT.MMF",
       false,
       Fetch::kMissing,
       true,
       362 & 0xFF,
       {10},
       "362-0-0 " + program + " is Invalid\r\n",
       "362   " + program + " is Invalid"},
      {"VOXA gateway INI missing",
       "",
       false,
       "C:\\SMTPGW\\OUT.MMF",
       false,
       Fetch::kRuns,
       false,
       0,
       {10, 5, 6, 5, 0},
       "361-0-0 VOXA Gateway INI File \"C:\\VOXAGW\\VXAGW.INI\" is Invalid\r\n",
       "361   VOXA Gateway INI File \"C:\\VOXAGW\\VXAGW.INI\" is Invalid"},
      {"output file in a missing directory",
       "",
       true,
       "C:\\NODIR\\OUT.MMF",
       false,
       Fetch::kRuns,
       true,
       741 & 0xFF,
       {5, 6, 8, 5, 10},
       "741-0-0 " + unopenable + "C:\\NODIR\\OUT.MMF\"\r\n",
       "741   " + unopenable + "C:\\NODIR\\OUT.MMF\""},
      {"output file that does not open",
       "",
       true,
       "C:\\SMTPGW\\OUT.MMF",
       true,
       Fetch::kRuns,
       true,
       741 & 0xFF,
       {5, 6, 8, 5, 10},
       "741-0-0 " + unopenable + "C:\\SMTPGW\\OUT.MMF\"\r\n",
       "741   " + unopenable + "C:\\SMTPGW\\OUT.MMF\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Installation site;
    site.FetchControl(c.control);
    site.drive().Write("c/KS/KSTRLGT.LOG", "Fetch: a line of an earlier fetch\r\n");
    if (c.post) site.Post("M1", Simple("one", {"SMTP:a@example.com"}));
    const std::string fetch = site.drive().host("c/KS/SMTPGET.BIN");
    if (c.fetch != Fetch::kRuns) std::filesystem::remove(fetch);
    if (c.fetch == Fetch::kTextFile) site.drive().Write("c/KS/SMTPGET.BIN", "not a program\r\n");
    if (c.fetch == Fetch::kNotExecutable) {
      std::filesystem::copy_file(BuiltProgram("pofetch"), fetch);
      std::filesystem::permissions(
          fetch,
          std::filesystem::perms::owner_exec | std::filesystem::perms::group_exec | std::filesystem::perms::others_exec,
          std::filesystem::perm_options::remove);
    }
    if (!c.voxa_ini) std::filesystem::remove(site.drive().host("c/VOXAGW/VXAGW.INI"));
    if (c.busy) {
      // A program file cannot be opened for writing while it runs.
      std::filesystem::remove(site.drive().host("c/SMTPGW/SMTPGET.EXE"));
      std::filesystem::copy_file(BuiltProgram("KSTRL"), site.drive().host("c/SMTPGW/SMTPGET.EXE"));
      std::filesystem::create_symlink("SMTPGET.EXE", site.drive().host("c/SMTPGW/OUT.MMF"));
    }
    const RunResult run = kestrel_test::RunProgram(site.drive().host("c/SMTPGW/SMTPGET.EXE"),
                                                   {"-BFC:\\SMTPGW\\RUN.LOG", c.output, "-DM", "-F2"},
                                                   site.drive().host("c/SMTPGW"), site.drive().drives_spec());
    EXPECT_EQ(c.status, run.status) << site.RunLog("SMTP");
    const std::vector<Activity> log = site.ActivityLog();
    EXPECT_EQ(c.types, Types(log));
    EXPECT_EQ(c.lines, NumberedLines(site.RunLog("SMTP")));
    EXPECT_EQ(std::string::npos, site.RunLog("SMTP").find("an earlier fetch")) << site.RunLog("SMTP");
    for (const Activity& a : log) {
      if (a.type == 10) {
        EXPECT_EQ(c.record + std::string(107 - c.record.size(), ' '), a.body);
      }
    }
    if (c.busy) {
      EXPECT_TRUE(std::filesystem::is_symlink(site.drive().host("c/SMTPGW/OUT.MMF")));
    } else {
      EXPECT_FALSE(site.HasOutput("SMTP")) << "nothing written: the output file is not left behind";
    }
  }
}

// Messages whose PRIORITY no -P value names are taken as the count files
// them (class 3): they are delivered, and their count never keeps the
// refill from bringing new mail.
TEST(Deliver_Run, APriorityNoClassNamesIsDeliveredAndNeverStopsTheRefill) {
  Installation site;
  site.Post("M1", Simple("priority zero", {"SMTP:a@example.com"}, "0"));
  site.Post("M2", Simple("priority minus one", {"SMTP:b@example.com"}, "-1"));
  ASSERT_EQ(0, site.Run("SMTP", {"-N2"}).status) << site.RunLog("SMTP");
  EXPECT_EQ((std::vector<std::string>{"priority zero", "priority minus one"}), Subjects(site.Take("SMTP")));
  site.Post("M3", Simple("later mail", {"SMTP:c@example.com"}, "3"));
  ASSERT_EQ(0, site.Run("SMTP", {"-N2"}).status) << site.RunLog("SMTP");
  EXPECT_EQ((std::vector<std::string>{"later mail"}), Subjects(site.Take("SMTP")));
  // Under -P4 they wait, as class 3 does.
  site.Post("M4", Simple("zero again", {"SMTP:d@example.com"}, "0"));
  ASSERT_EQ(0, site.Run("SMTP", {"-P4"}).status) << site.RunLog("SMTP");
  EXPECT_TRUE(Subjects(site.Take("SMTP")).empty());
  ASSERT_EQ(0, site.Run("SMTP", {"-P3"}).status) << site.RunLog("SMTP");
  EXPECT_EQ((std::vector<std::string>{"zero again"}), Subjects(site.Take("SMTP")));
}

// Fetch failures count in the activity summary as the other failures do.
TEST(Deliver_Run, FetchFailuresCountInTheActivitySummary) {
  Installation site;
  site.FetchControl("STATUS=3\r\n");
  site.Post("M1", Simple("one", {"SMTP:a@example.com"}));
  EXPECT_EQ(3, site.Run("SMTP").status);
  EXPECT_EQ(3, site.Run("SMTP").status);
  const RunResult summary = kestrel_test::RunProgram(BuiltProgram("kestrel"), {"log", "summary", "--json"},
                                                     site.drive().host("c/SMTPGW"), site.drive().drives_spec());
  ASSERT_EQ(0, summary.status) << summary.err;
  EXPECT_NE(std::string::npos, summary.out.find("\"failures\": 2")) << summary.out;
  EXPECT_NE(std::string::npos, summary.out.find("\"902\": 2")) << summary.out;
}

// The records of both gateways' polls of one message for both, the SMTP
// gateway with -J: each record in order, with the fields a reader of the
// log goes by.
TEST(Deliver_Run, RecordsOfPollsInOrder) {
  Installation site;
  site.Post("M1", Simple("both", {"CSI:NET1/PO1/JOHN", "SMTP:vxamail!someone"}, "2"));
  ASSERT_EQ(0, site.Run("SMTP", {"-J"}).status) << site.RunLog("SMTP");
  ASSERT_EQ(1u, site.Take("SMTP").size()) << "the wrapping message; the message itself has no SMTP recipient left";
  ASSERT_EQ(0, site.Run("VOXA").status) << site.RunLog("VOXA");
  ASSERT_EQ(1u, site.Take("VOXA").size());

  struct Want {
    int type;
    const char* gateway;  // of the header
    std::string body;     // the start of the body
  };
  const std::string smtp_drop = std::string("C:\\KS\\DROPSMTP.BIN") + std::string(32, ' ') + "SMTP";
  const std::string voxa_drop = std::string("C:\\KS\\DROPVXA.BIN") + std::string(33, ' ') + "VOXA";
  // message number (10), gateway (4), then P1RECIP, P2TO, P2CC, attachments (5 each), text bytes (10)
  auto fields = [](const char* number, const char* gateway, const char* recipients) {
    std::string s = std::string(number) + std::string(10 - std::strlen(number), ' ');
    if (gateway != nullptr) s += std::string(gateway) + std::string(4 - std::strlen(gateway), ' ');
    return s + recipients + "    0    0    0    8         both";
  };
  const Want want[] = {
      {5, "SMTP", smtp_drop},
      {6, "SMTP", smtp_drop},
      {8, "SMTP", fields("0", "SMTP", "1")},
      {8, "SMTP", fields("0", "VOXA", "1")},
      {5, "SMTP", smtp_drop},
      {0, "SMTP", "C:\\SMTPGW\\OUT.MMF" + std::string(107 - 17, ' ')},
      {7, "SMTP", fields("0", "SMTP", "1")},
      {13, "SMTP", "Creating Encapsulated Message" + std::string(100 - 29, ' ')},
      {3, "SMTP", fields("0", "", "1")},  // the message in its ENCATT file
      {3, "SMTP", fields("0", "SMTP", "1")},
      {9, "SMTP", fields("0", nullptr, "1  1")},  // mark kind 1: the encapsulated copy
      {7, "SMTP", fields("0", "SMTP", "1")},
      {3, "SMTP", fields("0", "SMTP", "1")},
      {9, "SMTP", fields("0", nullptr, "0  1")},
      {5, "VOXA", voxa_drop},
      {6, "VOXA", voxa_drop},
      {5, "VOXA", voxa_drop},
      {0, "VOXA", "C:\\VOXAGW\\OUT.MMF" + std::string(107 - 17, ' ')},
      {7, "VOXA", fields("0", "VOXA", "1")},
      {3, "VOXA", fields("0", "VOXA", "1")},
      {9, "VOXA", fields("0", nullptr, "0  1")},
  };
  const std::vector<Activity> log = site.ActivityLog();
  ASSERT_EQ(std::size(want), log.size()) << ::testing::PrintToString(Types(log));
  for (size_t i = 0; i < log.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i));
    EXPECT_EQ(want[i].type, log[i].type);
    EXPECT_EQ(want[i].gateway, log[i].gateway);
    EXPECT_EQ(want[i].body, log[i].body.substr(0, want[i].body.size()));
  }
}

// The disk fills up while a message is written in encapsulated form: the
// step fails, nothing reaches the output file and its ENCATT file is gone.
TEST(Deliver_Run, FailedEncapsulationLeavesNoEncattFile) {
  Installation site("DropThreshold=99\r\n");
  Outgoing big = Simple("wrapped", {"CSI:NET1/PO1/JOHN"});
  for (int i = 0; i < 3; ++i)
    big.attachments.push_back({"PART" + std::to_string(i) + ".DAT", std::string(40 * 1024, 'p')});
  site.Post("M1", big);
  ASSERT_EQ(0, site.Run("SMTP", {"-PT"}).status) << site.RunLog("SMTP");

  EXPECT_NE(0, Wait(site.Start("SMTP", {"-J"}, 64 * 1024)));
  EXPECT_NE(std::string::npos, site.RunLog("SMTP").find("Unable To Write MMFF Message to File \"C:\\KS\\TEMP\\"))
      << site.RunLog("SMTP");
  EXPECT_TRUE(site.Take("SMTP").empty());
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(site.drive().host("c/KS/TEMP"))) {
    left.push_back(e.path().filename().string());
  }
  EXPECT_TRUE(left.empty()) << left.size() << " files left, the first " << (left.empty() ? "" : left[0]);

  ASSERT_EQ(0, site.Run("SMTP", {"-J"}).status) << site.RunLog("SMTP");
  std::vector<Received> out = site.Take("SMTP");
  ASSERT_EQ(1u, out.size()) << "the wrapping message, still due";
  EXPECT_EQ(std::vector<std::string>{"CSI:NET1/PO1/XXENC"}, out[0].to);
}

// A run killed while appending leaves a partial message at the end of the
// output file; the next run cuts it off before it appends, whatever the
// file's line ends.
TEST(Deliver_Run, CutsAPartialMessageLeftByADeadRun) {
  struct Case {
    uint8_t type;
    const char* line_end;
  };
  for (const Case c : {Case{0, "\r"}, Case{1, "\n"}, Case{2, "\r\n"}}) {
    SCOPED_TRACE("line-end type " + std::to_string(c.type));
    auto with_line_ends = [&](std::string text) {
      for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 1)) {
        text.replace(at, 2, c.line_end);
      }
      return text;
    };
    Installation site;
    Outgoing earlier = Simple("earlier", {"SMTP:a@example.com"});
    earlier.text = "no line end";
    Outgoing half = Simple("half", {"SMTP:a@example.com"});
    half.text = "0123456789";
    const std::string cut = with_line_ends(Mmff(half));
    const std::string partial = cut.substr(0, cut.size() - 3);  // its text short by three bytes
    site.drive().Write("c/SMTPGW/OUT.MMF", with_line_ends("VERSION:3.00\r\n" + Mmff(earlier)) + partial);
    site.Post("M1", Simple("new", {"SMTP:b@example.com"}));
    ASSERT_EQ(0, site.Run("SMTP", {"-F" + std::to_string(c.type)}).status) << site.RunLog("SMTP");
    std::string rest;
    std::vector<Received> out = ParseOutput(site.Output("SMTP"), c.type, &rest);
    ASSERT_EQ((std::vector<std::string>{"earlier", "new"}), Subjects(out));
    EXPECT_EQ(std::vector<std::string>{"SMTP:b@example.com"}, out[1].to);
    EXPECT_EQ("", rest);
  }
}

}  // namespace
}  // namespace e2e
