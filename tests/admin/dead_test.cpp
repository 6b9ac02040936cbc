// Tests of the dead letters: found again in KSPMMFF.BAD after real polls set
// them aside, listed, salvaged into the queues and purged.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "admin/adm_dead.h"
#include "tests/e2e/installation.h"

namespace {

using e2e::Installation;
using e2e::Mmff;
using e2e::Outgoing;
using e2e::Received;
using e2e::Simple;
using kestrel_test::RunResult;

RunResult Kestrel(Installation& site, const std::vector<std::string>& args) {
  return kestrel_test::RunProgram(kestrel_test::BuiltProgram("kestrel"), args, site.drive().host("c/SMTPGW"),
                                  site.drive().drives_spec());
}

// A message whose TEXT declares more bytes than it carries.
std::string Lying(const std::string& subject, int declared) {
  std::string b = Mmff(Simple(subject, {"SMTP:a@example.com"}));
  b.replace(b.find("TEXT:8"), 6, "TEXT:" + std::to_string(declared));
  return b;
}

std::vector<AdmDeadLetter> Letters(Installation& /*site: its drives are mapped*/) {
  AdmOptions options;
  options.common_dir = "C:\\KS";
  AdmInstall inst;
  EXPECT_EQ(kAdmExitOk, Adm_FindInstall(options, &inst));
  std::vector<AdmDeadLetter> letters;
  EXPECT_EQ(0, Adm_DeadLetters(inst, &letters));
  Adm_FreeInstall(&inst);
  return letters;
}

std::vector<std::string> Subjects(const AdmDeadLetter& letter) {
  std::vector<std::string> s;
  for (const AdmDeadMessage& m : letter.messages) s.push_back(m.subject);
  return s;
}

// Three polls set aside a message cut short with two good ones fetched
// after it, a message without recipients, and a second cut one: three dead
// letters, their bytes covering the file, each with its reason and time
// from the activity log.
TEST(Adm_DeadLetters, FoundAgainFromTheFramingWithTheLogsTimes) {
  Installation site;
  EXPECT_TRUE(Letters(site).empty()) << "no dead-letter file";
  site.Post("M0", Simple("first", {"SMTP:a@example.com"}));
  site.Post("M1", Lying("cut", 1000));
  site.Post("M2", Simple("after one", {"SMTP:b@example.com"}));
  site.Post("M3", Simple("after two", {"VOXA:FAR/PO/C"}));
  ASSERT_EQ(0, site.Run("SMTP").status) << site.RunLog("SMTP");
  site.Post("M4", Mmff(Simple("nobody", {"SMTP-without-colon"})));
  ASSERT_EQ(0, site.Run("SMTP").status) << site.RunLog("SMTP");
  site.Post("M5", Lying("cut again", 100000));
  site.Post("M6", Simple("after three", {"SMTP:d@example.com"}));
  ASSERT_EQ(0, site.Run("VOXA").status) << site.RunLog("VOXA");

  const std::string bad = site.drive().Read("c/KS/KSPMMFF.BAD");
  const std::vector<AdmDeadLetter> letters = Letters(site);
  ASSERT_EQ(3u, letters.size());
  EXPECT_EQ(0, letters[0].begin);
  EXPECT_EQ(static_cast<int32_t>(bad.size()), letters[2].end);
  for (size_t i = 0; i < letters.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(static_cast<int>(i) + 1, letters[i].number);
    if (i > 0) {
      EXPECT_EQ(letters[i - 1].end, letters[i].begin) << "no gap";
    }
    EXPECT_TRUE(letters[i].logged);
    EXPECT_EQ(19u, letters[i].set_aside.size()) << letters[i].set_aside;
  }
  EXPECT_EQ(kAdmDeadCutShort, letters[0].reason);
  EXPECT_EQ("SMTP", letters[0].gateway);
  EXPECT_EQ("cut", letters[0].subject);
  EXPECT_EQ("CSI:NET1/PO1/ADMIN", letters[0].sender);
  EXPECT_EQ(std::vector<std::string>{"SMTP:a@example.com"}, letters[0].recipients);
  EXPECT_EQ((std::vector<std::string>{"after one", "after two"}), Subjects(letters[0]));

  EXPECT_EQ(kAdmDeadNoRecipients, letters[1].reason);
  EXPECT_EQ("nobody", letters[1].subject);
  EXPECT_EQ(std::vector<std::string>{"nobody"}, Subjects(letters[1]));
  EXPECT_FALSE(letters[1].messages[0].has_recipients);

  EXPECT_EQ(kAdmDeadCutShort, letters[2].reason);
  EXPECT_EQ("VOXA", letters[2].gateway);
  EXPECT_EQ(std::vector<std::string>{"after three"}, Subjects(letters[2]));
}

// A good message of a case: where it goes. S SMTP, V VOXA, B both, E SMTP
// through an extended envelope group alone (no TO line to mark), N nowhere
// (no recipient the reader takes).
Outgoing Good(const std::string& subject, char route, bool attachment, size_t text) {
  Outgoing m;
  m.subject = subject;
  if (route == 'S') m.to = {"SMTP:s@example.com"};
  if (route == 'V') m.to = {"VOXA:FAR/PO/V"};
  if (route == 'B') m.to = {"SMTP:b@example.com", "VOXA:FAR/PO/B"};
  if (route == 'N') m.to = {"SMTP-without-colon"};
  if (route == 'E') m.ext = {e2e::ExtAddress("P1RECIP", 20, "SMTP", "e@example.com")};
  if (attachment) m.attachments = {{"R.TXT", "report " + subject}};
  if (text > 0) m.text = std::string(text, 'x') + "\r\n";
  return m;
}

// Received subjects per gateway, sorted.
std::map<std::string, std::vector<std::string>> Sorted(std::map<std::string, std::vector<std::string>> by_gateway) {
  for (auto& [gateway, subjects] : by_gateway) std::sort(subjects.begin(), subjects.end());
  return by_gateway;
}

// The case: a message whose declared sizes run past its bytes and
// past the end of the fetched file, with good messages fetched after it
// inside that length. Every poll sets the cut message aside with them; a
// salvage of each dead letter queues the good ones, and the next polls
// deliver each to its gateways once. A second salvage queues nothing.
TEST(KestrelDead, SalvageDeliversTheGoodMessagesFetchedAfterACutOne) {
  struct Case {
    const char* label;
    int before;         // messages fetched before the cut one (delivered at once)
    char lie;           // t TEXT, a ATTACHMENT, b both
    int64_t overshoot;  // bytes declared past the end of the fetched file
    const char* after;  // the good messages after it, by route
    bool attachments;   // the good ones carry an attachment
    size_t text;        // and a text of this many bytes (0: "Hello.")
  };
  const Case cases[] = {
      {"text one byte too long", 0, 't', 1, "S", false, 0},
      {"text far too long", 0, 't', 1000, "SVB", false, 0},
      {"text, one before", 1, 't', 1, "VV", false, 0},
      {"attachment one byte too long", 0, 'a', 1, "S", false, 0},
      {"attachment far too long, two before", 2, 'a', 50000, "SVBS", false, 0},
      {"text and attachment", 0, 'b', 1, "BV", false, 0},
      {"text near 2 GB", 1, 't', 2000000000, "SSVVB", false, 0},
      {"good ones with attachments", 0, 't', 7, "SVS", true, 0},
      {"six after an attachment", 0, 'a', 3, "SSSSSS", false, 0},
      {"extended envelope only", 0, 't', 1, "ESE", false, 0},
      {"four after, one before", 1, 't', 1, "SVSV", true, 0},
      {"one inside has no recipients", 0, 't', 1, "SNVB", false, 0},
      {"seven after", 0, 't', 1, "SVBSVBS", false, 0},
      {"attachment, five after", 2, 'a', 1, "VVVVV", true, 0},
      {"long texts after", 0, 't', 1, "SBVS", false, 100000},
  };
  Installation site;
  std::map<std::string, std::vector<std::string>> want, got;
  int good = 0;
  for (size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.label);
    const std::string tag = "c" + std::to_string(k + 1);
    for (int i = 0; i < c.before; ++i) {
      site.Post(tag + "A" + std::to_string(i), Simple(tag + " before " + std::to_string(i), {"SMTP:a@example.com"}));
      want["SMTP"].push_back(tag + " before " + std::to_string(i));
    }
    std::string rest;
    std::vector<std::string> after;
    for (size_t i = 0; c.after[i] != '\0'; ++i) {
      const char route = c.after[i];
      const std::string subject = tag + " good " + std::to_string(i);
      after.push_back(Mmff(Good(subject, route, c.attachments, c.text)));
      rest += after.back();
      if (route == 'S' || route == 'B' || route == 'E') want["SMTP"].push_back(subject);
      if (route == 'V' || route == 'B') want["VOXA"].push_back(subject);
      if (route != 'N') ++good;
    }
    Outgoing cut = Simple(tag + " cut", {"SMTP:cut@example.com"});
    if (c.lie != 't') cut.attachments = {{"A.TXT", "7 bytes"}};
    std::string bytes = Mmff(cut);
    const int64_t past = static_cast<int64_t>(rest.size()) + c.overshoot;
    const int64_t text_lie = c.lie == 't' ? past : c.lie == 'b' ? past / 2 : 0;
    bytes.replace(bytes.find("TEXT:8"), 6, "TEXT:" + std::to_string(8 + text_lie));
    if (c.lie != 't') bytes.replace(bytes.find("A.TXT 7"), 7, "A.TXT " + std::to_string(7 + past - text_lie));
    site.Post(tag + "B", bytes);
    for (size_t i = 0; i < after.size(); ++i) site.Post(tag + "C" + std::to_string(10 + i), after[i]);
    ASSERT_EQ(0, site.Run("SMTP").status) << site.RunLog("SMTP");
    for (const Received& r : site.Take("SMTP")) got["SMTP"].push_back(r.subject);
  }
  EXPECT_EQ(53, good) << "good messages set aside with the cut ones";

  const RunResult listed = Kestrel(site, {"dead", "list", "--json"});
  ASSERT_EQ(0, listed.status) << listed.err;
  const nlohmann::json list = nlohmann::json::parse(listed.out);
  ASSERT_EQ(std::size(cases), list["dead_letters"].size()) << listed.out;
  for (size_t k = 0; k < std::size(cases); ++k) {
    const nlohmann::json& d = list["dead_letters"][k];
    SCOPED_TRACE(cases[k].label);
    EXPECT_EQ(768, d["reason"]);
    EXPECT_EQ("SMTP", d["gateway"]);
    EXPECT_EQ("c" + std::to_string(k + 1) + " cut", d["subject"]);
    EXPECT_EQ(std::strlen(cases[k].after), d["whole_messages"].get<size_t>());
  }

  for (size_t k = 1; k <= std::size(cases); ++k) {
    const RunResult r = Kestrel(site, {"dead", "salvage", std::to_string(k)});
    EXPECT_EQ(0, r.status) << k << ": " << r.out << r.err;
  }
  for (const char* gateway : {"SMTP", "VOXA"}) {
    ASSERT_EQ(0, site.Run(gateway, {"-N500"}).status) << site.RunLog(gateway);
    for (const Received& r : site.Take(gateway)) got[gateway].push_back(r.subject);
  }
  EXPECT_EQ(Sorted(want), Sorted(got));

  // What stays: each cut message, and the one without recipients.
  const std::vector<AdmDeadLetter> letters = Letters(site);
  ASSERT_EQ(std::size(cases), letters.size());
  for (size_t k = 0; k < letters.size(); ++k) {
    SCOPED_TRACE(cases[k].label);
    EXPECT_EQ(kAdmDeadCutShort, letters[k].reason);
    EXPECT_TRUE(letters[k].logged) << "the log's set-asides still match";
    EXPECT_EQ(std::string(cases[k].after).find('N') != std::string::npos ? 1u : 0u, letters[k].messages.size());
  }
  for (size_t k = 1; k <= std::size(cases); ++k) {
    const RunResult r = Kestrel(site, {"dead", "salvage", std::to_string(k)});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.out.find(": 0 messages queued")) << r.out;
  }
  for (const char* gateway : {"SMTP", "VOXA"}) {
    ASSERT_EQ(0, site.Run(gateway, {"-N500"}).status) << site.RunLog(gateway);
    EXPECT_TRUE(site.Take(gateway).empty()) << gateway;
  }
}

// What an administrator sees and does with two dead letters: check warns
// and names the command, list and show tell them apart, export writes one
// as an MMFF file, purge takes one out and leaves the other as it was.
TEST(KestrelDead, CheckWarnsThenShowExportAndPurge) {
  Installation site;
  const RunResult clean = Kestrel(site, {"check", "--json"});
  EXPECT_NE(std::string::npos, clean.out.find("no dead letters wait")) << clean.out;
  site.Post("M1", Lying("first cut", 500));
  site.Post("M2", Simple("inside", {"SMTP:b@example.com"}));
  ASSERT_EQ(0, site.Run("SMTP").status) << site.RunLog("SMTP");
  site.Post("M3", Mmff(Simple("nobody", {"SMTP-without-colon"})));
  ASSERT_EQ(0, site.Run("SMTP").status) << site.RunLog("SMTP");

  const RunResult check = Kestrel(site, {"check"});
  EXPECT_EQ(1, check.status) << check.out;
  EXPECT_NE(std::string::npos, check.out.find("warning dead-letters   C:\\KS\\KSPMMFF.BAD holds 2 dead letters"))
      << check.out;
  EXPECT_NE(std::string::npos, check.out.find("1 whole message that a salvage can queue; do: kestrel dead list"))
      << check.out;

  const RunResult list = Kestrel(site, {"dead", "list"});
  ASSERT_EQ(0, list.status) << list.err;
  EXPECT_NE(std::string::npos, list.out.find("768 cut short")) << list.out;
  EXPECT_NE(std::string::npos, list.out.find("770 no recipients")) << list.out;
  EXPECT_NE(std::string::npos, list.out.find("\"first cut\"")) << list.out;
  EXPECT_NE(std::string::npos, list.out.find("-- 2 dead letters")) << list.out;
  const RunResult show = Kestrel(site, {"dead", "show", "1"});
  ASSERT_EQ(0, show.status) << show.err;
  EXPECT_NE(std::string::npos, show.out.find("by a run of the SMTP gateway: 768 cut short")) << show.out;
  EXPECT_NE(std::string::npos, show.out.find("\"inside\"")) << show.out;

  const std::string bad = site.drive().Read("c/KS/KSPMMFF.BAD");
  const std::vector<AdmDeadLetter> before = Letters(site);
  ASSERT_EQ(2u, before.size());
  ASSERT_EQ(0, Kestrel(site, {"dead", "export", "2", "C:\\NOBODY.MMF"}).status);
  const std::string second = bad.substr(static_cast<size_t>(before[1].begin));
  EXPECT_EQ("VERSION:3.00\r\n" + second, site.drive().Read("c/NOBODY.MMF"));
  const RunResult again = Kestrel(site, {"dead", "export", "2", "C:\\NOBODY.MMF"});
  EXPECT_EQ(1, again.status) << "an existing file is not overwritten";
  std::filesystem::create_directories(site.drive().root() + "/elsewhere");  // on no drive
  ASSERT_EQ(0, Kestrel(site, {"dead", "export", "2", site.drive().root() + "/elsewhere/dead2.mmf"}).status);
  EXPECT_EQ("VERSION:3.00\r\n" + second, site.drive().Read("elsewhere/dead2.mmf"));

  const RunResult purge = Kestrel(site, {"dead", "purge", "1"});
  ASSERT_EQ(0, purge.status) << purge.err;
  EXPECT_EQ(second, site.drive().Read("c/KS/KSPMMFF.BAD"));
  const std::vector<AdmDeadLetter> after = Letters(site);
  ASSERT_EQ(1u, after.size());
  EXPECT_EQ(kAdmDeadNoRecipients, after[0].reason);
  EXPECT_TRUE(after[0].logged) << "the purge's record takes the first set-aside out";
  EXPECT_EQ(before[1].set_aside, after[0].set_aside);
  EXPECT_EQ(0, Kestrel(site, {"dead", "purge", "1"}).status);
  EXPECT_FALSE(site.drive().Exists("c/KS/KSPMMFF.BAD")) << "nothing left: the file goes";
  EXPECT_EQ(1, Kestrel(site, {"dead", "show", "1"}).status);
  EXPECT_EQ(2, Kestrel(site, {"dead", "purge"}).status);
  EXPECT_EQ(2, Kestrel(site, {"dead", "show", "x"}).status);
}

}  // namespace
