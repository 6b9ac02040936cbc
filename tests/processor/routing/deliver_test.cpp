// tests/processor/routing/deliver_test.cpp: the delivery run, run as a gateway's
// poll runs it: KSTRL as SMTPGET.EXE in a temporary installation, the fetch
// stand-in as the real fetch program, the drop files read back through the
// gateways' output files.
#include "processor/routing/deliver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "processor/cfg.h"
#include "processor/log/act.h"
#include "processor/log/log.h"
#include "processor/routing/split.h"
#include "tests/e2e/installation.h"

namespace e2e {
namespace {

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

// One SMTP poll run in this process (as KSTRL's entry runs it), so that a
// platform fault can be armed: the n-th close from the start of step (the
// delivery, or the split alone) fails (0: none). *closes (if given)
// receives how many closes the step made. Gives the step's result.
int16_t PollInProcess(
    Installation& site, int fail_close, int* closes = nullptr,
    int16_t (*step)(ProcConfig*) = [](ProcConfig* c) { return Deliver_Run(c); }) {
  static ProcConfig config;
  config = ProcConfig{};
  const std::vector<std::string> args = site.Args("SMTP", {"-N2"});
  const std::string program = "C:\\SMTPGW\\SMTPGET.EXE";
  std::vector<const char*> argv = {program.c_str()};
  for (const std::string& a : args) argv.push_back(a.c_str());
  int16_t result = CFG_Init(&config, static_cast<int>(argv.size()), argv.data());
  EXPECT_EQ(0, result);
  if (result == 0) {
    const std::string activity = std::string(config.KSTRLPath) + "\\KSTRL.LOG";
    result = ACT_Open(activity.c_str(), config.CallingGateway, 0);
    EXPECT_EQ(0, result);
  }
  constexpr int kPlenty = 20000;
  if (result == 0) {
    Dos_FailAfter(DosFault::kClose, fail_close != 0 ? fail_close : kPlenty);
    result = step(&config);
    // What is left of the count tells how many closes the delivery made.
    int left = 0;
    if (fail_close == 0) {
      site.drive().Write("c/PROBE", "p");
      for (left = 1; left <= kPlenty; ++left) {
        DosFile* f = nullptr;
        if (Dos_Open(&f, "C:\\PROBE", "rb") == 0 && Dos_Close(f) != 0) break;
      }
    }
    Dos_FailAfter(DosFault::kClose, 0);
    if (closes != nullptr) *closes = kPlenty - left;
    (void)ACT_Close();
  }
  (void)LOG_Close();
  CFG_FreeLists(&config);
  CFG_ReleaseLock();
  return result;
}

// A close that fails at the end of a poll is no success: the output file's
// (its last bytes may not have reached it) is reported as a failed write,
// the drop file's (its header, or its compaction) as a failed mark, each
// with its number, a run-log line and an activity record; the run ends
// with it, and the drop file is not compacted after a failed output close.
TEST(Deliver_Run, FailedCloseOfTheOutputOrTheDropFileIsReportedWithItsNumberOnlyTheOutputFailsThePoll) {
  int closes = 0;
  {
    Installation site("DropThreshold=99\r\n");
    QueueSmtp(site, 3, "q");
    ASSERT_EQ(0, PollInProcess(site, 0, &closes)) << site.RunLog("SMTP");
    ASSERT_GE(closes, 2);
    EXPECT_EQ(2u, site.Take("SMTP").size());
  }
  struct Case {
    const char* label;
    int close;
    int16_t result;
    const char* line;
  };
  const Case cases[] = {
      {"output file", closes - 1, 738, "738-0-0 Unable To Write MMFF Message to File \"C:\\SMTPGW\\OUT.MMF\""},
      // The drop file's close comes after the output is whole and the marks
      // are on disk: reported, and the poll still hands its mail over.
      {"drop file", closes, 0, "806-0-0 Unable To Mark Message in Drop File \"C:\\KS\\DROPSMTP.BIN\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Installation site("DropThreshold=99\r\n");
    QueueSmtp(site, 3, "q");
    EXPECT_EQ(c.result, PollInProcess(site, c.close));
    EXPECT_NE(std::string::npos, site.RunLog("SMTP").find(c.line)) << site.RunLog("SMTP");
    EXPECT_EQ(1, CountType(site.ActivityLog(), 10));
  }
}

// In the split, a drop file's close that fails (its header write or its
// compaction) is reported with its number; the messages stay stored, and a
// delivery still goes on to deliver them.
TEST(Split_Run, FailedCloseOfADropFileIsReportedWithItsNumber) {
  static SplitOutcome outcome;
  const auto split = [](ProcConfig* c) { return Split_Run(c, &outcome); };
  int closes = 0;
  {
    Installation site("DropThreshold=99\r\n");
    site.Post("M1", Simple("one", {"SMTP:a@example.com"}));
    ASSERT_EQ(0, PollInProcess(site, 0, &closes, split)) << site.RunLog("SMTP");
  }
  Installation site("DropThreshold=99\r\n");
  site.Post("M1", Simple("one", {"SMTP:a@example.com"}));
  EXPECT_EQ(806, PollInProcess(site, closes, nullptr, split));
  EXPECT_EQ(806, outcome.close_failure);
  EXPECT_NE(std::string::npos,
            site.RunLog("SMTP").find("806-0-0 Unable To Add Message to Drop File \"C:\\KS\\DROPSMTP.BIN\""))
      << site.RunLog("SMTP");
  ASSERT_EQ(0, site.Run("SMTP").status) << site.RunLog("SMTP");
  EXPECT_EQ((std::vector<std::string>{"one"}), Subjects(site.Take("SMTP")));
}

}  // namespace
}  // namespace e2e
