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

Outgoing Simple(const std::string& subject, const std::vector<std::string>& to, const std::string& priority = "") {
  Outgoing m;
  m.subject = subject;
  m.to = to;
  m.priority = priority;
  return m;
}

int CountType(const std::vector<Activity>& log, int type) {
  return static_cast<int>(std::count_if(log.begin(), log.end(), [&](const Activity& a) { return a.type == type; }));
}

std::vector<int> Types(const std::vector<Activity>& log) {
  std::vector<int> types;
  for (const Activity& a : log) types.push_back(a.type);
  return types;
}

// The numbered lines of a run log ("n-n-n text" and CR LF), in order.
std::string NumberedLines(const std::string& run_log) {
  std::string lines;
  size_t at = 0;
  while (at < run_log.size()) {
    size_t end = run_log.find('\n', at);
    end = end == std::string::npos ? run_log.size() : end + 1;
    const std::string line = run_log.substr(at, end - at);
    size_t i = 0;
    int groups = 0;
    while (groups < 3) {
      const size_t digits = i;
      while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
      if (i == digits) break;
      ++groups;
      if (groups < 3 && i < line.size() && line[i] == '-') ++i;
    }
    if (groups == 3 && i < line.size() && line[i] == ' ') lines += line;
    at = end;
  }
  return lines;
}

// Puts n SMTP-only messages into the SMTP queue without delivering any: a run
// with the lowest class T fetches and splits, but no message of class T waits.
void QueueSmtp(Installation& site, int n, const std::string& prefix) {
  for (int i = 0; i < n; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "Q%04d", i);
    site.Post(name, Simple(prefix + std::to_string(i), {"SMTP:user" + std::to_string(i) + "@example.com"}, "3"));
  }
  ASSERT_EQ(0, site.Run("SMTP", {"-PT", "-N100"}).status) << site.RunLog("SMTP");
  ASSERT_FALSE(site.HasOutput("SMTP"));
}

TEST(Split_Run, MessageForBothGatewaysIsStoredTwiceWithEachGatewaysRecipients) {
  Installation site;
  Outgoing m = Simple("Both", {"CSI:NET1/PO1/JOHN", "SMTP:vxamail!someone"}, "2");
  m.attachments = {{"A.TXT", "first attachment"}, {"B.BIN", std::string("\x01\x02\x00\x03", 4)}};
  m.ext = {ExtAddress("P1GROUP", 2, "CSI", "NET1/PO1/GROUP1"), ExtAddress("P2TO", 20, "SMTP", "vxamail!other")};
  site.Post("M1", m);

  ASSERT_EQ(0, site.Run("SMTP", {"-H"}).status) << site.RunLog("SMTP");
  std::vector<Received> smtp = site.Take("SMTP");
  ASSERT_EQ(1u, smtp.size());
  EXPECT_EQ(std::vector<std::string>{"CSI:NET1/PO1/JOHN"}, smtp[0].to);
  ASSERT_EQ(2u, smtp[0].attachments.size());
  EXPECT_EQ("first attachment", smtp[0].attachments[0].bytes);
  EXPECT_EQ(std::string("\x01\x02\x00\x03", 4), smtp[0].attachments[1].bytes);
  EXPECT_NE(std::string::npos, smtp[0].raw.find("P1GROUP")) << "every P1GROUP entry travels with each copy";
  EXPECT_EQ(std::string::npos, smtp[0].raw.find("vxamail!other")) << "a P2TO routed to VOXA stays out of the SMTP copy";

  ASSERT_EQ(0, site.Run("VOXA", {"-H"}).status) << site.RunLog("VOXA");
  std::vector<Received> voxa = site.Take("VOXA");
  ASSERT_EQ(1u, voxa.size());
  EXPECT_EQ(std::vector<std::string>{"SMTP:vxamail!someone"}, voxa[0].to);
  EXPECT_EQ(2u, voxa[0].attachments.size());
  EXPECT_NE(std::string::npos, voxa[0].raw.find("NET1/PO1/GROUP1"));
  EXPECT_NE(std::string::npos, voxa[0].raw.find("vxamail!other"));

  std::vector<Activity> stored;
  for (const Activity& a : site.ActivityLog()) {
    if (a.type == 8) stored.push_back(a);
  }
  ASSERT_EQ(2u, stored.size());
  EXPECT_EQ("SMTP", stored[0].body.substr(10, 4));
  EXPECT_EQ("VOXA", stored[1].body.substr(10, 4));
  EXPECT_FALSE(site.drive().Exists("c/KS/KSPMMFF.GET")) << "every fetched message was stored";
}

// The SMTP drop file sits near the end of a full disk, so that the one large
// SMTP message of the batch cannot be stored while the small ones can.
TEST(Split_Run, AMessageThatCannotBeStoredStaysAloneAndOthersGoOn) {
  Installation site;
  Outgoing big = Simple("Bulk", {"SMTP:bulk@example.com"}, "5");
  big.attachments = {{"BULK.DAT", std::string(200 * 1024, 'b')}};
  site.Post("M0", big);
  ASSERT_EQ(0, site.Run("SMTP", {"-PT"}).status) << site.RunLog("SMTP");  // queued, not delivered

  site.Post("M1", Simple("one", {"SMTP:a@example.com"}));
  site.Post("M2", Simple("two", {"SMTP:b@example.com"}));
  Outgoing third = Simple("three", {"SMTP:c@example.com"});
  third.attachments = {{"LARGE.DAT", std::string(60 * 1024, 'x')}};
  site.Post("M3", third);
  site.Post("M4", Simple("four", {"SMTP:fax!12345"}));
  site.Post("M5", Simple("five", {"SMTP:telex!777"}));

  const int status = Wait(site.Start("VOXA", {}, 256 * 1024));
  EXPECT_EQ(0, status) << "the failed message is reported; the VOXA gateway still gets its mail\n"
                       << site.RunLog("VOXA");
  EXPECT_NE(std::string::npos, site.RunLog("VOXA").find("Unable To Add Message to Drop File"));
  EXPECT_EQ(2, Installation::Fetches(site.RunLog("VOXA"))) << "the second pass stores nothing and ends the passes";
  std::vector<Received> voxa = site.Take("VOXA");
  EXPECT_EQ((std::vector<std::string>{"four", "five"}), Subjects(voxa));

  // Only the third message is left in the fetched file, untaken.
  std::vector<Received> left = ParseOutput(site.drive().Read("c/KS/KSPMMFF.GET"), 2, nullptr);
  std::vector<std::string> untaken;
  for (const Received& r : left) {
    if (!r.Has("XO")) untaken.push_back(r.subject);
  }
  EXPECT_EQ(std::vector<std::string>{"three"}, untaken);

  // With room on the disk again, the next run stores it.
  ASSERT_EQ(0, site.Run("SMTP").status) << site.RunLog("SMTP");
  std::vector<std::string> smtp = Subjects(site.Take("SMTP"));
  std::sort(smtp.begin(), smtp.end());
  EXPECT_EQ((std::vector<std::string>{"Bulk", "one", "three", "two"}), smtp);
  EXPECT_FALSE(site.drive().Exists("c/KS/KSPMMFF.GET"));
}

// The VOXA drop file sits near the end of a full disk: a message for both
// gateways gets its SMTP copy stored, then fails on the VOXA copy. It stays
// in the fetched file, and its SMTP copy is withdrawn so that the retry
// does not give the SMTP gateway the message twice.
TEST(Split_Run, MessageWhoseVoxaCopyFailsStaysAndReachesEachGatewayOnce) {
  Installation site;
  Outgoing big = Simple("Bulk", {"SMTP:fax!999"}, "5");
  big.attachments = {{"BULK.DAT", std::string(200 * 1024, 'b')}};
  site.Post("M0", big);
  ASSERT_EQ(0, site.Run("VOXA", {"-PT"}).status) << site.RunLog("VOXA");  // queued, not delivered

  Outgoing both = Simple("both", {"CSI:NET1/PO1/JOHN", "SMTP:fax!12345"});
  both.attachments = {{"LARGE.DAT", std::string(60 * 1024, 'x')}};
  site.Post("M1", both);
  EXPECT_EQ(0, Wait(site.Start("SMTP", {}, 256 * 1024))) << site.RunLog("SMTP");
  EXPECT_NE(std::string::npos, site.RunLog("SMTP").find("Unable To Add Message to Drop File \"C:\\KS\\DROPVXA.BIN\""))
      << site.RunLog("SMTP");
  EXPECT_TRUE(site.Take("SMTP").empty());
  std::vector<Received> left = ParseOutput(site.drive().Read("c/KS/KSPMMFF.GET"), 2, nullptr);
  ASSERT_EQ(1u, left.size());
  EXPECT_FALSE(left[0].Has("XO")) << "unmarked";

  ASSERT_EQ(0, site.Run("SMTP").status) << site.RunLog("SMTP");
  EXPECT_EQ(std::vector<std::string>{"both"}, Subjects(site.Take("SMTP")));
  ASSERT_EQ(0, site.Run("VOXA").status) << site.RunLog("VOXA");
  EXPECT_EQ((std::vector<std::string>{"Bulk", "both"}), Subjects(site.Take("VOXA")));
  ASSERT_EQ(0, site.Run("SMTP").status);
  EXPECT_TRUE(site.Take("SMTP").empty()) << "the SMTP gateway receives it once";
}

TEST(Split_Run, FetchesAgainAfterEveryPassThatStoredMailUnlessK) {
  struct Case {
    const char* label;
    std::vector<std::string> options;
    int fetches;
    size_t delivered;
  };
  const Case cases[] = {{"without -K", {}, 4, 3}, {"with -K", {"-K"}, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Installation site;
    site.FetchControl("BATCH=1\r\n");  // one message per fetch
    for (int i = 1; i <= 3; ++i) site.Post("M" + std::to_string(i), Simple("m" + std::to_string(i), {"SMTP:x@y.com"}));
    ASSERT_EQ(0, site.Run("SMTP", c.options).status) << site.RunLog("SMTP");
    EXPECT_EQ(c.fetches, Installation::Fetches(site.RunLog("SMTP"))) << site.RunLog("SMTP");
    EXPECT_EQ(c.delivered, site.Take("SMTP").size());
  }
}

TEST(Split_Run, FetchWithoutMailOrFailingFetchDeliversNothing) {
  struct Case {
    const char* label;
    const char* control;
    int status;
  };
  const Case cases[] = {{"no mail", "", 0}, {"fetch program fails", "STATUS=3\r\n", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Installation site;
    site.FetchControl(c.control);
    EXPECT_EQ(c.status, site.Run("SMTP").status) << site.RunLog("SMTP");
    EXPECT_TRUE(site.Take("SMTP").empty());
    EXPECT_FALSE(site.drive().Exists("c/KS/KSPMMFF.GET"));
  }
}

// A message marked taken (XO) in the fetched file was stored by a run that
// died before the file was compacted; a message without a TO line cannot be
// marked. Neither may be stored again.
TEST(Split_Run, TakenAndUnmarkableMessagesAreStoredAtMostOnce) {
  Installation site;
  Outgoing taken = Simple("already stored", {"SMTP:old@example.com"});
  taken.to_keyword = "XO";
  site.drive().Write("c/KS/KSPMMFF.GET", "VERSION:3.00\r\n" + Mmff(taken));
  ASSERT_EQ(0, site.Run("SMTP").status) << site.RunLog("SMTP");
  EXPECT_TRUE(site.Take("SMTP").empty());
  EXPECT_EQ(std::string::npos, site.RunLog("SMTP").find("Unable To")) << site.RunLog("SMTP");
  EXPECT_FALSE(site.drive().Exists("c/KS/KSPMMFF.GET")) << "the taken message leaves at the compaction";

  Outgoing groups_only = Simple("no TO line", {});
  groups_only.ext = {ExtAddress("P1RECIP", 20, "SMTP", "new@example.com")};
  site.Post("M1", groups_only);
  ASSERT_EQ(0, site.Run("SMTP").status) << site.RunLog("SMTP");
  std::vector<Received> first = site.Take("SMTP");
  ASSERT_EQ(1u, first.size());
  EXPECT_EQ("no TO line", first[0].subject);
  EXPECT_EQ(std::vector<std::string>{"SMTP:new@example.com"}, first[0].to);
  EXPECT_FALSE(site.drive().Exists("c/KS/KSPMMFF.GET")) << "stored, it leaves although it cannot be marked";

  ASSERT_EQ(0, site.Run("SMTP").status) << site.RunLog("SMTP");
  EXPECT_TRUE(site.Take("SMTP").empty());
}

// What a poll leaves in the activity log and the run log, and its status,
// for the runs that deliver nothing.
TEST(Deliver_Run, RecordsLinesAndStatusOfRunsThatDeliverNothing) {
  struct Case {
    const char* label;
    const char* control;  // FETCH.CTL
    bool post;            // one SMTP message waits in the outbox
    const char* output;   // the output file on the command line
    bool busy;            // the output file exists but does not open (the running program itself)
    bool no_start;        // the fetch program's file is no program
    int status;
    std::vector<int> types;
    std::string lines;  // numbered run-log lines
  };
  const std::string unopenable = "741-0-0 Unable To Open MMFF File \"";
  const Case cases[] = {
      {"no mail", "", false, "C:\\SMTPGW\\OUT.MMF", false, false, 0, {5, 6, 5, 0}, ""},
      {"fetch program fails", "STATUS=3\r\n", true, "C:\\SMTPGW\\OUT.MMF", false, false, 3, {5, 6}, ""},
      {"fetch program does not start", "", true, "C:\\SMTPGW\\OUT.MMF", false, true, 255, {5, 6}, ""},
      {"output file in a missing directory",
       "",
       true,
       "C:\\NODIR\\OUT.MMF",
       false,
       false,
       741 & 0xFF,
       {5, 6, 8, 5, 10},
       unopenable + "C:\\NODIR\\OUT.MMF\"\r\n"},
      {"output file that does not open",
       "",
       true,
       "C:\\SMTPGW\\OUT.MMF",
       true,
       false,
       741 & 0xFF,
       {5, 6, 8, 5, 10},
       unopenable + "C:\\SMTPGW\\OUT.MMF\"\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Installation site;
    site.FetchControl(c.control);
    if (c.post) site.Post("M1", Simple("one", {"SMTP:a@example.com"}));
    if (c.no_start) {
      std::filesystem::remove(site.drive().host("c/KS/SMTPGET.BIN"));
      site.drive().Write("c/KS/SMTPGET.BIN", "not a program\r\n");
    }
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
    if (!c.lines.empty() && !log.empty()) {
      const std::string text = c.lines.substr(8, c.lines.size() - 10);  // without the numbers and CR LF
      EXPECT_EQ("741   " + text + std::string(107 - 6 - text.size(), ' '), log.back().body);
    }
    if (c.busy) {
      EXPECT_TRUE(std::filesystem::is_symlink(site.drive().host("c/SMTPGW/OUT.MMF")));
    } else {
      EXPECT_FALSE(site.HasOutput("SMTP")) << "nothing written: the output file is not left behind";
    }
  }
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

TEST(Deliver_Run, RefillsOnlyWhenFewerThanTheLimitWait) {
  struct Case {
    int queued;
    bool splits;
  };
  for (const Case c : {Case{60, false}, Case{49, true}}) {
    SCOPED_TRACE(std::to_string(c.queued) + " queued");
    Installation site;
    QueueSmtp(site, c.queued, "q");
    site.Post("NEW", Simple("new", {"SMTP:new@example.com"}));
    ASSERT_EQ(0, site.Run("SMTP", {"-N50"}).status) << site.RunLog("SMTP");
    EXPECT_EQ(50u, site.Take("SMTP").size());
    EXPECT_EQ(c.splits ? 0u : 1u, site.OutboxCount()) << "the split fetches the outbox only when it runs";
    EXPECT_EQ(c.splits ? 1 : 0, CountType(site.ActivityLog(), 6) - 1) << "type 6: closed for a refill";
  }
}

TEST(Deliver_Run, LimitZeroNeitherFetchesNorWrites) {
  Installation site;
  QueueSmtp(site, 2, "q");
  site.Post("NEW", Simple("new", {"SMTP:new@example.com"}));
  ASSERT_EQ(0, site.Run("SMTP", {"-N0"}).status) << site.RunLog("SMTP");
  EXPECT_FALSE(site.HasOutput("SMTP")) << "closed with compaction, the empty output file is removed";
  EXPECT_EQ(1u, site.OutboxCount());
  ASSERT_EQ(0, site.Run("SMTP").status);
  EXPECT_EQ(3u, site.Take("SMTP").size());
}

// Messages a killed run wrote (and marked) wait in the output file until the
// gateway takes them; a later run that writes nothing must keep them, also
// in a file of CR line ends.
TEST(Deliver_Run, RunWithNothingToWriteKeepsTheMessagesLeftInTheOutputFile) {
  for (const uint8_t type : {0, 1, 2}) {
    SCOPED_TRACE("line-end type " + std::to_string(type));
    const std::string line_end = type == 0 ? "\r" : type == 1 ? "\n" : "\r\n";
    Installation site;
    site.drive().Write("c/SMTPGW/OUT.MMF", "VERSION:3.00" + line_end + "TO:SMTP:a@example.com" + line_end +
                                               "FROM:CSI:NET1/PO1/ADMIN" + line_end + "SUBJECT:left over" + line_end +
                                               "TEXT:5" + line_end + "Hello");
    ASSERT_EQ(0, site.Run("SMTP", {"-F" + std::to_string(type), "-N0"}).status) << site.RunLog("SMTP");
    std::vector<Received> out = site.Take("SMTP", type);
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ("left over", out[0].subject);
    EXPECT_EQ("Hello", out[0].text);
  }
}

TEST(Deliver_Run, LowestPriorityClassFiltersWhatIsWrittenAndCounted) {
  Installation site;
  site.Post("M1", Simple("p1", {"SMTP:a@example.com"}, "1"));
  site.Post("M2", Simple("p2", {"SMTP:a@example.com"}, "2"));
  site.Post("M3", Simple("none", {"SMTP:a@example.com"}));
  site.Post("M4", Simple("p3", {"SMTP:a@example.com"}, "3"));
  site.Post("M5", Simple("p4", {"SMTP:a@example.com"}, "4"));
  ASSERT_EQ(0, site.Run("SMTP", {"-P3"}).status) << site.RunLog("SMTP");
  EXPECT_EQ((std::vector<std::string>{"p3", "p4"}), Subjects(site.Take("SMTP")));

  // Left: p1, p2 and the one without PRIORITY, which alone counts under 3:
  // with a limit of 1 that is enough, so no fetch is made.
  site.Post("M6", Simple("later", {"SMTP:a@example.com"}, "3"));
  ASSERT_EQ(0, site.Run("SMTP", {"-P3", "-N1"}).status);
  EXPECT_TRUE(site.Take("SMTP").empty());
  EXPECT_EQ(1u, site.OutboxCount());
  ASSERT_EQ(0, site.Run("SMTP", {"-P3", "-N2"}).status);
  EXPECT_EQ(std::vector<std::string>{"later"}, Subjects(site.Take("SMTP")));

  ASSERT_EQ(0, site.Run("SMTP").status);
  EXPECT_EQ((std::vector<std::string>{"p1", "p2", "none"}), Subjects(site.Take("SMTP")));
}

TEST(Deliver_Run, TextAsSeparateFileWithYN) {
  Installation site;
  Outgoing m = Simple("separate text", {"SMTP:a@example.com"});
  m.text = "line one\r\nline two\r\n";
  m.attachments = {{"DATA.TXT", "attached bytes"}};
  site.Post("M1", m);
  ASSERT_EQ(0, site.Run("SMTP", {"-YYN"}).status) << site.RunLog("SMTP");
  std::string output = site.Output("SMTP");
  // XTEXT ends the header in place of TEXT; the attachment's bytes follow.
  const size_t xtext = output.find("XTEXT:");
  ASSERT_NE(std::string::npos, xtext) << output;
  EXPECT_EQ(std::string::npos, output.find("\r\nTEXT:"));
  const size_t end = output.find("\r\n", xtext);
  const std::string path = output.substr(xtext + 6, end - xtext - 6);
  ASSERT_EQ(0, path.rfind("C:\\SMTPGW\\", 0)) << path;
  std::string host = path.substr(3);
  std::replace(host.begin(), host.end(), '\\', '/');
  EXPECT_EQ(m.text, site.drive().Read("c/" + host));
  EXPECT_NE(std::string::npos, output.find("ATTACHMENT:DATA.TXT 14\r\n"));
  EXPECT_EQ("attached bytes", output.substr(output.size() - 14));
}

TEST(Deliver_Run, EncapsulatedCopyOfACsiOnlyMessageIsChargedTwice) {
  Installation site;
  site.Post("M1", Simple("first", {"CSI:NET1/PO1/JOHN"}, "2"));
  site.Post("M2", Simple("second", {"CSI:NET1/PO2/MARY"}));
  ASSERT_EQ(0, site.Run("SMTP", {"-J", "-N2"}).status) << site.RunLog("SMTP");
  std::vector<Received> out = site.Take("SMTP");
  ASSERT_EQ(1u, out.size()) << "the wrapping message, then the message itself with nothing left to write";
  EXPECT_EQ(std::vector<std::string>{"CSI:NET1/PO1/XXENC"}, out[0].to);
  EXPECT_EQ("first", out[0].subject);
  std::vector<Activity> log = site.ActivityLog();
  EXPECT_EQ(2, CountType(log, 9));
  EXPECT_EQ(1, CountType(log, 13));

  ASSERT_EQ(0, site.Run("SMTP", {"-J", "-N2"}).status);
  out = site.Take("SMTP");
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ(std::vector<std::string>{"CSI:NET1/PO2/XXENC"}, out[0].to);
}

TEST(Deliver_Run, MixedMessageGivesWrappingMessageThenTheMessageWithoutCsi) {
  Installation site;
  Outgoing m = Simple("mixed", {"CSI:NET1/PO1/JOHN", "SMTP:ann@example.com"}, "4");
  m.text = "the text\r\n";
  m.ext = {ExtAddress("P2TO", 2, "CSI", "NET1/PO1/JOHN")};
  site.Post("M1", m);
  site.Post("M2", Simple("plain", {"SMTP:bob@example.com"}));
  ASSERT_EQ(0, site.Run("SMTP", {"-J", "-H"}).status) << site.RunLog("SMTP");
  std::vector<Received> out = site.Take("SMTP");
  ASSERT_EQ(3u, out.size());

  const Received& wrap = out[0];
  EXPECT_EQ(std::vector<std::string>{"CSI:NET1/PO1/XXENC"}, wrap.to);
  EXPECT_EQ("mixed", wrap.subject);
  EXPECT_EQ("4", wrap.priority);
  EXPECT_EQ("CSI:NET1/PO1/ADMIN", wrap.Value("FROM"));
  EXPECT_NE("2024-03-05", wrap.Value("DATE")) << "dated when it was written";
  EXPECT_TRUE(wrap.text.empty());
  EXPECT_FALSE(wrap.Has("EXT")) << "never with EXT records";
  ASSERT_EQ(1u, wrap.attachments.size());
  EXPECT_EQ("ENCATT", wrap.attachments[0].name);
  // The attachment is the message in encapsulated form: no TO or FROM lines,
  // a P1RECIP group for the CSI recipient only.
  const std::string& inner = wrap.attachments[0].bytes;
  EXPECT_NE(0u, inner.rfind("TO:", 0));
  EXPECT_EQ(std::string::npos, inner.find("\r\nTO:"));
  EXPECT_EQ(std::string::npos, inner.find("\r\nFROM:"));
  EXPECT_NE(std::string::npos, inner.find("P1RECIP"));
  EXPECT_NE(std::string::npos, inner.find("NET1/PO1/JOHN"));
  EXPECT_EQ(std::string::npos, inner.find("ann@example.com"));
  EXPECT_NE(std::string::npos, inner.find("SUBJECT:mixed"));
  EXPECT_NE(std::string::npos, inner.find("the text"));

  EXPECT_EQ(std::vector<std::string>{"SMTP:ann@example.com"}, out[1].to);
  EXPECT_EQ("mixed", out[1].subject);
  EXPECT_NE(std::string::npos, out[1].raw.find("P2TO")) << "the header lists still show the CSI recipient";
  EXPECT_EQ("plain", out[2].subject) << "a message without CSI recipients is written once, unwrapped";
  EXPECT_EQ(1, CountType(site.ActivityLog(), 13));

  // No ENCATT file, part file or overflow file is left behind.
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(site.drive().host("c/KS/TEMP"))) {
    left.push_back(e.path().filename().string());
  }
  EXPECT_TRUE(left.empty()) << left.size() << " files left, the first " << (left.empty() ? "" : left[0]);
}

// The disk fills up while the third message is written: the writer puts a
// message into the output file only whole, so two stay delivered.
TEST(Deliver_Run, WriterFailingOnTheThirdMessageLeavesTwoDelivered) {
  Installation site("DropThreshold=99\r\n");
  site.Post("M1", Simple("one", {"SMTP:a@example.com"}));
  site.Post("M2", Simple("two", {"SMTP:a@example.com"}));
  Outgoing big = Simple("three", {"SMTP:a@example.com"});
  for (int i = 0; i < 3; ++i)
    big.attachments.push_back({"PART" + std::to_string(i) + ".DAT", std::string(40 * 1024, 'p')});
  site.Post("M3", big);
  ASSERT_EQ(0, site.Run("SMTP", {"-PT"}).status) << site.RunLog("SMTP");

  const int status = Wait(site.Start("SMTP", {}, 64 * 1024));
  EXPECT_NE(0, status);
  EXPECT_NE(std::string::npos, site.RunLog("SMTP").find("Unable To Write MMFF Message to File"));
  EXPECT_EQ((std::vector<std::string>{"one", "two"}), Subjects(site.Take("SMTP")));

  ASSERT_EQ(0, site.Run("SMTP").status) << site.RunLog("SMTP");
  std::vector<Received> rest = site.Take("SMTP");
  ASSERT_EQ(1u, rest.size());
  EXPECT_EQ("three", rest[0].subject);
  EXPECT_EQ(3u, rest[0].attachments.size());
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
