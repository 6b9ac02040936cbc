// tests/processor/routing/split_test.cpp: the split run, run as a gateway's poll
// runs it: KSTRL as SMTPGET.EXE in a temporary installation, the fetch
// stand-in as the real fetch program, the drop files read back through the
// gateways' output files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/installation.h"

namespace e2e {
namespace {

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

// A message whose recipients all go to one gateway is stored as it was
// read, unless a P2TO or P2CC address of it is routed to the other one
// (-H writes them into the output).
TEST(Split_Run, HeaderAddressesOfTheOtherGatewayStayOutOfAWholeMessage) {
  struct Case {
    const char* keyword;
    const char* address;
    bool kept;  // in the SMTP copy
  };
  for (const Case& c : {Case{"P2TO", "other@example.com", true}, Case{"P2TO", "vxamail!other", false},
                        Case{"P2CC", "copy@example.com", true}, Case{"P2CC", "fax!123", false}}) {
    SCOPED_TRACE(std::string(c.keyword) + " " + c.address);
    Installation site;
    Outgoing m = Simple("One gateway", {"SMTP:a@example.com", "CSI:NET1/PO2/MARY"}, "3");
    m.ext = {ExtAddress(c.keyword, 20, "SMTP", c.address)};
    site.Post("M1", m);
    ASSERT_EQ(0, site.Run("SMTP", {"-H"}).status) << site.RunLog("SMTP");
    const std::vector<Received> smtp = site.Take("SMTP");
    ASSERT_EQ(1u, smtp.size());
    EXPECT_EQ((std::vector<std::string>{"SMTP:a@example.com", "CSI:NET1/PO2/MARY"}), smtp[0].to);
    EXPECT_EQ(c.kept, smtp[0].raw.find(c.address) != std::string::npos);
    ASSERT_EQ(0, site.Run("VOXA", {"-H"}).status) << site.RunLog("VOXA");
    EXPECT_FALSE(site.HasOutput("VOXA")) << "no recipient of the message is VOXA's";
  }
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

// A size in ATTACHMENT or TEXT that runs past the end of the fetched file:
// the message and what follows it in the file go unchanged to the
// dead-letter file, the messages before it are delivered, and the next
// fetch starts clean.
TEST(Split_Run, MessageCutShortByTheEndOfTheFetchedFileGoesToTheDeadLetterFile) {
  struct Case {
    const char* lie;
    size_t at;  // the cut message's place in the batch of three
  };
  const Case cases[] = {{"attachment", 0}, {"attachment", 1}, {"attachment", 2}, {"text", 0}, {"text", 1}, {"text", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lie) + " size lie at message " + std::to_string(c.at));
    Installation site;
    std::vector<std::string> bytes;
    for (size_t i = 0; i < 3; ++i) {
      Outgoing m = Simple("m" + std::to_string(i), {"SMTP:a@example.com"});
      std::string b = Mmff(m);
      if (i == c.at && std::string(c.lie) == "text") {
        b.replace(b.find("TEXT:8"), 6, "TEXT:1000");
      } else if (i == c.at) {
        m.attachments = {{"A.TXT", "7 bytes"}};
        b = Mmff(m);
        b.replace(b.find("A.TXT 7"), 7, "A.TXT 1000");
      }
      bytes.push_back(b);
      site.Post("M" + std::to_string(i), b);
    }
    ASSERT_EQ(0, site.Run("SMTP").status) << site.RunLog("SMTP");
    std::vector<std::string> before;
    for (size_t i = 0; i < c.at; ++i) before.push_back("m" + std::to_string(i));
    EXPECT_EQ(before, Subjects(site.Take("SMTP")));

    std::string dead = c.at == 0 ? "VERSION:3.00\r\n" : "";
    for (size_t i = c.at; i < 3; ++i) dead += bytes[i];
    EXPECT_EQ(dead, site.drive().Read("c/KS/KSPMMFF.BAD")) << "moved unchanged";
    EXPECT_FALSE(site.drive().Exists("c/KS/KSPMMFF.GET")) << "nothing is left for a fetch to append to";
    const std::string line =
        "768-" + std::to_string(c.at) + "-0 Message Cut Short Moved to \"C:\\KS\\KSPMMFF.BAD\"\r\n";
    EXPECT_EQ(line, NumberedLines(site.RunLog("SMTP")));
    const std::vector<Activity> log = site.ActivityLog();
    ASSERT_EQ(1, CountType(log, 10));
    EXPECT_EQ("768   Message Cut Short",
              std::find_if(log.begin(), log.end(), [](const Activity& a) { return a.type == 10; })->body.substr(0, 23));

    site.Post("M3", Simple("later", {"SMTP:b@example.com"}));
    ASSERT_EQ(0, site.Run("SMTP").status) << site.RunLog("SMTP");
    std::vector<Received> later = site.Take("SMTP");
    ASSERT_EQ(std::vector<std::string>{"later"}, Subjects(later));
    EXPECT_TRUE(later[0].attachments.empty()) << "no earlier bytes in its content";
    EXPECT_EQ(dead, site.drive().Read("c/KS/KSPMMFF.BAD"));
  }
}

// A fetched file left by an earlier run with a message cut short at its end
// (the run died before it set the message aside): the message is set aside
// before the fetch appends anything behind it.
TEST(Split_Run, CutShortMessageLeftByAnEarlierRunIsSetAsideBeforeTheFetch) {
  Installation site;
  std::string cut = Mmff(Simple("cut", {"SMTP:a@example.com"}));
  cut.replace(cut.find("TEXT:8"), 6, "TEXT:200");
  site.drive().Write("c/KS/KSPMMFF.GET", "VERSION:3.00\r\n" + Mmff(Simple("left", {"SMTP:a@example.com"})) + cut);
  site.Post("M1", Simple("new", {"SMTP:b@example.com"}));
  ASSERT_EQ(0, site.Run("SMTP").status) << site.RunLog("SMTP");
  std::vector<Received> out = site.Take("SMTP");
  ASSERT_EQ((std::vector<std::string>{"left", "new"}), Subjects(out));
  EXPECT_EQ("Hello.\r\n", out[1].text);
  EXPECT_EQ(cut, site.drive().Read("c/KS/KSPMMFF.BAD"));
  EXPECT_EQ("768-0-0 Message Cut Short Moved to \"C:\\KS\\KSPMMFF.BAD\"\r\n", NumberedLines(site.RunLog("SMTP")));
}

// The same left behind a message without recipients whose text ends before
// its last line end (TEXT:4 over "Hi.\r\n"): the line end stays with the
// message before, which reaches the dead-letter file whole, and the cut
// message moves from its first line.
TEST(Split_Run, CutShortMessageBehindAMessageWithoutRecipientsKeepsTheLineEndBeforeIt) {
  Installation site;
  const std::string orphan =
      "FROM:CSI:NET1/PO1/ADMIN\r\nDATE:2024-03-05\r\nTIME:10:30\r\nSUBJECT:Nobody\r\nTEXT:4\r\nHi.\r\n";
  std::string cut = Mmff(Simple("cut", {"SMTP:a@example.com"}));
  cut.replace(cut.find("TEXT:8"), 6, "TEXT:200");
  site.drive().Write("c/KS/KSPMMFF.GET",
                     "VERSION:3.00\r\n" + Mmff(Simple("left", {"SMTP:a@example.com"})) + orphan + cut);
  ASSERT_EQ(0, site.Run("SMTP").status) << site.RunLog("SMTP");
  EXPECT_EQ(std::vector<std::string>{"left"}, Subjects(site.Take("SMTP")));
  EXPECT_EQ(cut + orphan, site.drive().Read("c/KS/KSPMMFF.BAD"));
}

// An ATTACHMENT line with an empty name but a readable size still frames its
// bytes: the message keeps the attachment, declared by its index, and the
// next message arrives whole.
TEST(Split_Run, AttachmentWithoutNameKeepsItsBytesAndTheNextMessage) {
  Installation site;
  Outgoing m = Simple("nameless", {"SMTP:a@example.com"});
  m.attachments = {{"X", "12345678"}};
  std::string bytes = Mmff(m);
  bytes.replace(bytes.find("ATTACHMENT:X 8"), 14, "ATTACHMENT: 8");
  site.Post("M1", bytes);
  site.Post("M2", Simple("next", {"SMTP:b@example.com"}));
  ASSERT_EQ(0, site.Run("SMTP").status) << site.RunLog("SMTP");
  std::vector<Received> out = site.Take("SMTP");
  ASSERT_EQ((std::vector<std::string>{"nameless", "next"}), Subjects(out));
  ASSERT_EQ(1u, out[0].attachments.size());
  EXPECT_EQ("0", out[0].attachments[0].name);
  EXPECT_EQ("12345678", out[0].attachments[0].bytes);
  EXPECT_EQ(std::vector<std::string>{"SMTP:b@example.com"}, out[1].to);
  EXPECT_EQ("", NumberedLines(site.RunLog("SMTP")));
}

// A message that has no recipient for either gateway does not vanish
// silently: it is reported and its bytes are kept in the dead-letter file.
TEST(Split_Run, MessageWithoutRecipientsIsReportedAndKept) {
  Installation site;
  site.Post("M1", Simple("first", {"SMTP:a@example.com"}));
  const std::string bytes = Mmff(Simple("nobody", {"SMTP-without-colon"}));
  site.Post("M2", bytes);
  site.Post("M3", Simple("third", {"SMTP:c@example.com"}));
  ASSERT_EQ(0, site.Run("SMTP").status) << site.RunLog("SMTP");
  EXPECT_EQ((std::vector<std::string>{"first", "third"}), Subjects(site.Take("SMTP")));
  EXPECT_EQ("770-1-0 Message Without Recipients Moved to \"C:\\KS\\KSPMMFF.BAD\"\r\n",
            NumberedLines(site.RunLog("SMTP")));
  EXPECT_EQ(1, CountType(site.ActivityLog(), 10));
  EXPECT_EQ(bytes, site.drive().Read("c/KS/KSPMMFF.BAD"));
  EXPECT_FALSE(site.drive().Exists("c/KS/KSPMMFF.GET"));
  ASSERT_EQ(0, site.Run("VOXA").status) << site.RunLog("VOXA");
  EXPECT_TRUE(site.Take("VOXA").empty());
}

// The first TO line is 100,000 characters long: the taken mark goes where
// the reader looks for it, so the message is stored once.
TEST(Split_Run, OverLongFirstToLineIsStoredOnce) {
  Installation site;
  site.Post("M1", Simple("long", {"SMTP:" + std::string(100000, 'x') + "@x", "SMTP:ok@example.com"}));
  ASSERT_EQ(0, site.Run("SMTP").status) << site.RunLog("SMTP");
  std::vector<Received> out = site.Take("SMTP");
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ(std::vector<std::string>{"SMTP:ok@example.com"}, out[0].to);
  EXPECT_FALSE(site.drive().Exists("c/KS/KSPMMFF.GET"));
  ASSERT_EQ(0, site.Run("SMTP").status);
  EXPECT_TRUE(site.Take("SMTP").empty());
}

}  // namespace
}  // namespace e2e
