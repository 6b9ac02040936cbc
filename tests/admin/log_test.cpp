// `kestrel log`, `log summary` and `log chart` on an installation whose
// gateways have polled, checked against the records the runs wrote.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/e2e/installation.h"

namespace {

using e2e::Installation;
using e2e::Outgoing;
using kestrel_test::RunResult;

// Starts the built program as a new process in the SMTP gateway's directory with the site's drive
// table, so its results rest on what the gateways left in the installation's files.
RunResult Kestrel(Installation& site, const std::vector<std::string>& args) {
  return kestrel_test::RunProgram(kestrel_test::BuiltProgram("kestrel"), args, site.drive().host("c/SMTPGW"),
                                  site.drive().drives_spec());
}

// A program of the host's search path, "" when there is none.
std::string OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  // For "/usr/bin:/bin" the first pass cuts at position 8 and tries /usr/bin, the second starts at
  // 9 and takes the rest. Empty entries are skipped, and the first directory that holds the name
  // wins.
  for (size_t at = 0; at <= dirs.size();) {
    const size_t colon = dirs.find(':', at);
    const std::string dir = dirs.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
    if (!dir.empty() && std::filesystem::exists(dir + "/" + name)) return dir + "/" + name;
    if (colon == std::string::npos) break;
    at = colon + 1;
  }
  return "";
}

// Sets only what the log tests look at, recipients and subject; the rest keeps the defaults of
// Outgoing.
Outgoing To(const std::vector<std::string>& to, const std::string& subject) {
  Outgoing m;
  m.to = to;
  m.subject = subject;
  return m;
}

// Polls of both gateways: encapsulation, a refill that finds nothing, and
// an output file that does not open (one error record).
class PolledSite : public testing::Test {
 protected:
  // Five polls in a fixed order, three of SMTP and two of VOXA. The tests count on exactly one of
  // them, the second of SMTP, failing to open its output.
  void SetUp() override {
    site_.Post("A", To({"CSI:NET1/PO1/BOB"}, "for smtp"));
    site_.Post("B", To({"CSI:FAR/PO9/ANN"}, "for voxa"));
    site_.Post("C", To({"CSI:NET1/PO2/EVE", "SMTP:fax!123"}, "for both"));
    Poll("SMTP");
    Poll("VOXA", {"-J"});
    site_.Post("D", To({"CSI:NET1/PO1/BOB"}, "later smtp"));
    site_.Post("E", To({"SMTP:telex!55"}, "later voxa"));
    site_.drive().MakeDir("c/SMTPGW/OUT.MMF");  // the output file cannot be opened
    Poll("SMTP");
    // The directory has to go before the next poll, or that one would log a second error and the
    // tests that expect a single failure would break.
    std::filesystem::remove(site_.drive().host("c/SMTPGW/OUT.MMF"));
    Poll("SMTP");
    Poll("VOXA");
  }
  // Accepts every status but -1, since one poll is meant to meet an error. The output is taken
  // away after each poll so that none is left over for the next. A failed assertion here leaves
  // only Poll, but gtest then does not run the test body.
  void Poll(const std::string& gateway, const std::vector<std::string>& extra = {}) {
    const RunResult r = site_.Run(gateway, extra);
    ASSERT_NE(-1, r.status);
    ++runs_[gateway];
    if (site_.HasOutput(gateway)) (void)site_.Take(gateway);
  }

  Installation site_;
  // Polls made so far by gateway, which the tests compare with the runs the command reports.
  std::map<std::string, long> runs_;
};

// Counts the raw records by their columns, without the journal code, and holds the command's
// figures against that count.
TEST_F(PolledSite, SummaryFiguresEqualACountOfTheRecords) {
  std::map<std::string, long> delivered, encapsulated, stored, refills, failures;
  std::map<std::string, std::map<std::string, long>> by_number;
  for (const e2e::Activity& a : site_.ActivityLog()) {
    // Columns 10 to 12 hold the mark, padded with blanks: 0 is a delivery, anything else an
    // encapsulation.
    if (a.type == 9) ++(a.body.substr(10, 3) == "0  " ? delivered : encapsulated)[a.gateway];
    // The key is the gateway whose queue took the copy, read from the body, not the one that wrote
    // the record.
    if (a.type == 8) ++stored[a.body.substr(10, 4)];
    if (a.type == 6) ++refills[a.gateway];
    if (a.type == 10) {
      ++failures[a.gateway];
      // Through atoi and back, the padded number column becomes the bare digits that the JSON uses
      // as key.
      ++by_number[a.gateway][std::to_string(std::atoi(a.body.substr(0, 6).c_str()))];
    }
  }
  // Without these two checks the comparisons below could pass by setting zero against zero.
  ASSERT_EQ(1, failures["SMTP"]);  // the output file that did not open
  ASSERT_GT(encapsulated["VOXA"], 0);

  const RunResult r = Kestrel(site_, {"log", "summary", "--json"});
  ASSERT_EQ(0, r.status) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(0, j["unreadable"]);
  EXPECT_EQ(static_cast<long>(site_.ActivityLog().size()), j["records"]);
  // A gateway without records of a kind gets 0 from the maps, so the command has to report that
  // figure as 0 too.
  for (const std::string g : {"SMTP", "VOXA"}) {
    SCOPED_TRACE(g);
    const nlohmann::json& f = j["gateways"][g];
    EXPECT_EQ(runs_[g], f["runs"]);  // every poll got past its start-up
    EXPECT_EQ(refills[g], f["refills"]);
    EXPECT_EQ(stored[g], f["stored"]);
    EXPECT_EQ(delivered[g], f["delivered"]);
    EXPECT_EQ(encapsulated[g], f["encapsulated"]);
    EXPECT_EQ(failures[g], f["failures"]);
    for (const auto& [number, count] : by_number[g]) EXPECT_EQ(count, f["failures_by_number"][number]);
  }
  // One day: it is the busiest, with every delivery in it.
  ASSERT_EQ(1u, j["periods"].size());
  EXPECT_EQ(delivered["SMTP"], j["periods"][0]["delivered"]["SMTP"]);
  EXPECT_EQ(j["periods"][0]["period"], j["busiest"][0]);

  const RunResult text = Kestrel(site_, {"log", "summary", "--by", "hour"});
  ASSERT_EQ(0, text.status) << text.err;
  EXPECT_NE(std::string::npos, text.out.find("Busiest hours")) << text.out;
  EXPECT_NE(std::string::npos, text.out.find("Unable To Open MMFF File")) << text.out;
}

// Without a filter each record gives exactly one line, so the count of line ends must equal the
// count of records.
TEST_F(PolledSite, ListingFiltersByKindGatewayAndTime) {
  const RunResult all = Kestrel(site_, {"log"});
  ASSERT_EQ(0, all.status) << all.err;
  size_t lines = 0;
  for (const char c : all.out) lines += c == '\n';
  EXPECT_EQ(site_.ActivityLog().size(), lines);

  // Takes a list of kinds joined by a comma and a gateway in lower case. Reopen is a kind of its
  // own, so the run events come to three, one for each SMTP poll.
  const RunResult runs = Kestrel(site_, {"log", "--type", "run,error", "--gateway", "smtp", "--json"});
  ASSERT_EQ(0, runs.status) << runs.err;
  const nlohmann::json j = nlohmann::json::parse(runs.out);
  long run = 0, error = 0;
  for (const nlohmann::json& e : j["records"]) {
    EXPECT_EQ("SMTP", e["gateway"]);
    if (e["event"] == "run") ++run;
    if (e["event"] == "error") {
      ++error;
      EXPECT_NE(std::string::npos, e["message"].get<std::string>().find("OUT.MMF")) << e;
    }
  }
  EXPECT_EQ(runs_["SMTP"], run);
  EXPECT_EQ(1, error);

  // A filter that matches nothing is no error: the status is 0 and the output empty.
  const RunResult none = Kestrel(site_, {"log", "--until", "2000-01-01"});
  ASSERT_EQ(0, none.status) << none.err;
  EXPECT_EQ("", none.out);
}

TEST_F(PolledSite, ChartIsAnSvgThatARendererDraws) {
  const std::string xmllint = OnPath("xmllint"), rsvg = OnPath("rsvg-convert");
  // A missing tool fails the test instead of skipping it, so the chart never goes unchecked
  // unnoticed.
  ASSERT_NE("", xmllint) << "xmllint missing: run tools/install-deps.sh";
  ASSERT_NE("", rsvg) << "rsvg-convert missing: run tools/install-deps.sh";
  const RunResult r = Kestrel(site_, {"log", "chart", "--by", "hour", "--svg", site_.drive().host("c/CHART.SVG")});
  ASSERT_EQ(0, r.status) << r.err;
  const std::string svg = site_.drive().host("c/CHART.SVG");
  // xmllint with --noout prints no document and ends with 0 only if the file is well-formed XML;
  // the renderer after it shows that it can also be drawn.
  const RunResult lint = kestrel_test::RunProgram(xmllint, {"--noout", svg}, site_.drive().root(), "");
  EXPECT_EQ(0, lint.status) << lint.err;
  const std::string png = site_.drive().host("c/CHART.PNG");
  const RunResult draw = kestrel_test::RunProgram(rsvg, {"-o", png, svg}, site_.drive().root(), "");
  ASSERT_EQ(0, draw.status) << draw.err;
  const std::string bytes = site_.drive().Read("c/CHART.PNG");
  ASSERT_GT(bytes.size(), 1000u);
  // The first four bytes of the PNG signature.
  EXPECT_EQ("\x89PNG", bytes.substr(0, 4));
  // The failure of the SMTP gateway's second poll is marked.
  EXPECT_NE(std::string::npos, site_.drive().Read("c/CHART.SVG").find(": 1 failure</title>")) << svg;
}

// In code page 437 the bytes 82, 84 and 94 are é, ä and ö. Copied unchanged into the output they
// would not be valid UTF-8.
TEST(KestrelLog, SubjectsInCodePage437AreShownInUtf8) {
  Installation site;
  site.Post("A", To({"CSI:NET1/PO1/BOB"}, "Caf\x82 \x84 r\x94sti"));
  ASSERT_NE(-1, site.Run("SMTP").status);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"log", "--json"}, std::vector<std::string>{"log", "summary", "--json"}}) {
    SCOPED_TRACE(args.back());
    const RunResult r = Kestrel(site, args);
    ASSERT_EQ(0, r.status) << r.err;
    // With exceptions turned off, parse returns a discarded value for bad input, including bytes
    // that are not UTF-8, so the test can print the output.
    EXPECT_FALSE(nlohmann::json::parse(r.out, nullptr, false).is_discarded()) << r.out;
  }
  const nlohmann::json j = nlohmann::json::parse(Kestrel(site, {"log", "--type", "stored", "--json"}).out);
  ASSERT_EQ(1u, j["records"].size());
  EXPECT_EQ("Caf\u00e9 \u00e4 r\u00f6sti", j["records"][0]["subject"]);
}

TEST(KestrelLog, WrongCommandLinesAndAMissingLog) {
  Installation site;
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* err;
  };
  // No gateway has run, so there is no log. The wrong command lines still end with 2 and their own
  // message, which shows that they are judged before the log is opened; status 1 is for a command
  // that is well formed but cannot be carried out.
  const Case cases[] = {
      {{"log"}, 1, "cannot be opened"},
      {{"log", "--since", "24.12.2026"}, 2, "is not a date"},
      {{"log", "--type", "sent"}, 2, "unknown record kind 'sent'"},
      {{"log", "summary", "--by", "week"}, 2, "--by takes day or hour"},
      {{"log", "chart"}, 2, "chart needs --svg"},
      {{"log", "--svg", "C:\\X.SVG"}, 2, "--svg belongs to log chart"},
      {{"log", "--since", "2026-12-25", "--until", "2026-12-24"}, 2, "--since is after --until"},
      {{"log", "extra"}, 2, "unexpected argument 'extra'"},
      {{"log", "chart", "--svg", "/nowhere/x.svg"}, 1, "its directory does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const RunResult r = Kestrel(site, c.args);
    EXPECT_EQ(c.status, r.status);
    EXPECT_NE(std::string::npos, r.err.find(c.err)) << r.err;
  }
  const RunResult help = Kestrel(site, {"log", "--help"});
  EXPECT_EQ(0, help.status);
  EXPECT_NE(std::string::npos, help.out.find("kestrel log summary"));
}

// One of a thing is said as one: "1 line", "1 record".
TEST(KestrelLog, OneUnreadableLineIsOneLine) {
  Installation site;
  // Written by hand in place of a poll, so the log holds this one line and no record.
  site.drive().Write("c/KS/KSTRL.LOG", "not a record\r\n");
  const RunResult listed = Kestrel(site, {"log"});
  // A line that is no record does not fail the command. The notice goes to the error stream, apart
  // from the listing.
  EXPECT_EQ(0, listed.status) << listed.err;
  EXPECT_NE(std::string::npos, listed.err.find("1 line of C:\\KS\\KSTRL.LOG is not a record; skipped")) << listed.err;
  const RunResult summary = Kestrel(site, {"log", "summary"});
  EXPECT_NE(std::string::npos, summary.out.find("KSTRL.LOG: 0 records, 1 unreadable")) << summary.out;
}

// The log is read wherever the common area is known, also when the rest of
// the installation has a fault that stops every run; the command does not
// claim then that it could not read the installation.
TEST(KestrelLog, ReadInAnInstallationWhoseRunsFail) {
  Installation site;
  site.Post("A", To({"CSI:NET1/PO1/BOB"}, "Before"));
  ASSERT_NE(-1, site.Run("SMTP").status);
  // Removed only after the poll, which needed a whole installation to write the record that is
  // looked for below.
  std::filesystem::remove(site.drive().host("c/KS/SMTPGET.BIN"));
  const RunResult r = Kestrel(site, {"log", "--type", "stored"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("\"Before\"")) << r.out;
  EXPECT_EQ(std::string::npos, r.err.find("cannot be read")) << r.err;
}

}  // namespace
