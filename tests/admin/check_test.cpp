// `kestrel check` on installations laid out like the demo's, each broken in
// one way, and on a healthy one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/e2e/installation.h"

namespace {

using e2e::Installation;
using kestrel_test::RunResult;
namespace fs = std::filesystem;

// Asks for JSON so that the tests can compare findings one by one. The tests of the printed
// wording run the program without --json themselves.
RunResult Check(Installation& site, const std::string& cwd = "c/SMTPGW") {
  return kestrel_test::RunProgram(kestrel_test::BuiltProgram("kestrel"), {"check", "--json"}, site.drive().host(cwd),
                                  site.drive().drives_spec());
}

// The findings other than ok, as "level check: text".
std::vector<std::string> Problems(const nlohmann::json& j) {
  std::vector<std::string> problems;
  for (const nlohmann::json& f : j["findings"]) {
    // Notes are kept along with warnings and errors, so a test that expects an empty list also
    // rejects a stray note.
    if (f["level"] == "ok") continue;
    // The result reads like "warning leftovers: 2 scratch files", the form in which the tests
    // below write what they expect.
    problems.push_back(f["level"].get<std::string>() + " " + f["check"].get<std::string>() + ": " +
                       f["text"].get<std::string>());
  }
  return problems;
}

// Each line gets its own newline, the last one too. An empty list gives an empty text, and a
// whole-text comparison has to end in "\\n".
std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

// Replaces the whole mode and does not add to it: giving owner_read alone also takes write
// permission away.
void Chmod(Installation& site, const std::string& relative, fs::perms perms) {
  fs::permissions(site.drive().host(relative), perms);
}

TEST(KestrelCheck, AHealthyInstallationHasNothingToSay) {
  Installation site;
  const RunResult r = Check(site);
  // Stops here on a failure, because parsing output that is not JSON would throw and hide the
  // status and the messages.
  ASSERT_EQ(0, r.status) << r.out << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  // Compared as a list, so that a failure prints the findings that should not be there.
  EXPECT_EQ(std::vector<std::string>{}, Problems(j));
  EXPECT_EQ(0, j["errors"]);
  // Every part was looked at.
  std::set<std::string> checks;
  // A check may report several findings, and the set keeps its name once. The ok findings count
  // here, since on a healthy installation they are the proof that a check ran.
  for (const nlohmann::json& f : j["findings"]) checks.insert(f["check"]);
  for (const char* c :
       {"drives", "common-area", "gateway-SMTP", "gateway-VOXA", "common-ini", "paths", "voxa-ini", "fetch-program",
        "address-map", "writable", "activity-log", "lock", "fetched-file", "leftovers", "modes"}) {
    EXPECT_TRUE(checks.count(c)) << c;
  }
}

// Each row gets its own installation, breaks one thing in it and looks for the finding that names
// it.
TEST(KestrelCheck, EachBrokenSetUpIsFoundWithWhatToDo) {
  struct Case {
    const char* label;
    // Runs after the installation is laid out and before the check. It returns void, which the
    // ASSERT macros inside some of the rows require.
    std::function<void(Installation&)> breakit;
    // Follows the worst finding: 2 with an error, 1 with a warning and no error, 0 when there are
    // notes at most.
    int status;
    // May hold a computed value. The 27 bytes of the fetched-file row are 14 for VERSION:3.00 and
    // 13 for TO:SMTP:a@b, both with CR and LF.
    std::string want;  // "level check: " and part of the text
    // Lines for KSCOMMON.INI, handed to the Installation constructor. A row whose fault is such a
    // line needs no breakit of its own and passes an empty one.
    std::string extra_common = "";
  };
  const Case cases[] = {
      {"a path on a drive the table does not map", [](Installation&) {}, 2,
       "error paths: SMTPDropFile=Q:\\DROPSMTP.BIN lies on drive Q:", "SMTPDropFile=Q:\\DROPSMTP.BIN\r\n"},
      {"the VOXA gateway's SMTPGET.INI without KSTRLPath",
       [](Installation& s) { s.drive().Write("c/VOXAGW/SMTPGET.INI", "[KESTREL Local]\r\nCallingGateway=VOXA\r\n"); },
       2, "error gateway-VOXA: C:\\VOXAGW\\SMTPGET.INI names no KSTRLPath"},
      {"the VOXA gateway's SMTPGET.INI naming the wrong gateway",
       [](Installation& s) {
         // The common area is given correctly, so CallingGateway is the one wrong line. The
         // gateway in C:\\VOXAGW must call itself VOXA.
         s.drive().Write("c/VOXAGW/SMTPGET.INI", "[KESTREL Local]\r\nCallingGateway=SMTP\r\nKSTRLPath=C:\\KS\r\n");
       },
       2, "error gateway-VOXA: C:\\VOXAGW\\SMTPGET.INI says CallingGateway=SMTP"},
      {"the SMTP gateway's SMTPGET.INI naming another common area",
       [](Installation& s) {
         // The check starts in the SMTP gateway, so the area named here becomes the one the others
         // are measured by. That is why the finding blames the VOXA gateway, whose file was not
         // touched.
         s.drive().Write("c/SMTPGW/SMTPGET.INI", "[KESTREL Local]\r\nCallingGateway=SMTP\r\nKSTRLPath=C:\\KS2\r\n");
         s.drive().MakeDir("c/KS2");
         // The second common area gets a configuration and a fetch program of its own, so that it
         // can be read and the two gateways' disagreement is what comes to light.
         fs::copy(s.drive().host("c/KS/KSCOMMON.INI"), s.drive().host("c/KS2/KSCOMMON.INI"));
         fs::create_symlink(kestrel_test::BuiltProgram("pofetch"), s.drive().host("c/KS2/SMTPGET.BIN"));
       },
       2, "error gateway-VOXA: C:\\VOXAGW\\SMTPGET.INI names the common area C:\\KS, not C:\\KS2"},
      {"KSCOMMON.INI missing", [](Installation& s) { fs::remove(s.drive().host("c/KS/KSCOMMON.INI")); }, 2,
       "error common-ini: C:\\KS\\KSCOMMON.INI cannot be opened"},
      {"KSCOMMON.INI without [VXA TYPES]",
       [](Installation& s) {
         // VOXAGatewayINI is kept and the section left out; the row for an unset VOXAGatewayINI
         // does the reverse. Each fault is thus seen apart from the other.
         s.drive().Write("c/KS/KSCOMMON.INI", "[KESTREL Common]\r\nVOXAGatewayINI=C:\\VOXAGW\\VXAGW.INI\r\n");
       },
       2, "error common-ini: C:\\KS\\KSCOMMON.INI has no section [VXA TYPES]"},
      {"the VOXA gateway's INI missing", [](Installation& s) { fs::remove(s.drive().host("c/VOXAGW/VXAGW.INI")); }, 2,
       "error voxa-ini: C:\\VOXAGW\\VXAGW.INI (VOXAGatewayINI) does not exist: every run logs 361 and still exits 0"},
      {"VOXAGatewayINI not set",
       [](Installation& s) {
         s.drive().Write("c/KS/KSCOMMON.INI", "[KESTREL Common]\r\n[VXA TYPES]\r\nVXAaddr=fax!\r\n");
       },
       2, "error voxa-ini: VOXAGatewayINI is not set: every run logs 360"},
      {"the fetch program missing", [](Installation& s) { fs::remove(s.drive().host("c/KS/SMTPGET.BIN")); }, 2,
       "error fetch-program: C:\\KS\\SMTPGET.BIN (SMTPGetName) does not exist"},
      {"the fetch program not executable",
       [](Installation& s) {
         // Removed first, not overwritten: if the entry is a symbolic link, as the one made in KS2
         // above is, writing to it would change the built program it points to.
         fs::remove(s.drive().host("c/KS/SMTPGET.BIN"));
         s.drive().Write("c/KS/SMTPGET.BIN", "not a program");
         // With no execute bit at all the file cannot be started by root either, so the row holds
         // for whichever user runs the tests.
         Chmod(s, "c/KS/SMTPGET.BIN", fs::perms::owner_read | fs::perms::owner_write);
       },
       2, "error fetch-program: C:\\KS\\SMTPGET.BIN cannot be started"},
      {"the address map missing", [](Installation& s) { fs::remove(s.drive().host("post/SMTP/ADDR_MAP.CFG")); }, 2,
       "error address-map: M:\\SMTP\\ADDR_MAP.CFG cannot be read (370)"},
      {"the address map empty", [](Installation& s) { s.drive().Write("post/SMTP/ADDR_MAP.CFG", ""); }, 1,
       "warning address-map: M:\\SMTP\\ADDR_MAP.CFG is empty"},
      {"the gateway's SMTPGET.EXE missing", [](Installation& s) { fs::remove(s.drive().host("c/VOXAGW/SMTPGET.EXE")); },
       2, "error gateway-VOXA: C:\\VOXAGW\\SMTPGET.EXE is missing"},
      {"the activity log a directory", [](Installation& s) { fs::create_directory(s.drive().host("c/KS/KSTRL.LOG")); },
       2, "error activity-log: C:\\KS\\KSTRL.LOG is a directory: every run ends with status 82"},
      {"the activity log read-only",
       [](Installation& s) {
         s.drive().Write("c/KS/KSTRL.LOG", "");
         // No write bit is left for anyone, while the file itself exists and can be read.
         Chmod(s, "c/KS/KSTRL.LOG", fs::perms::owner_read | fs::perms::group_read);
       },
       2, "error activity-log: C:\\KS\\KSTRL.LOG is read-only: every run ends with status 82"},
      {"a fetched-messages file left behind",
       [](Installation& s) { s.drive().Write("c/KS/KSPMMFF.GET", "VERSION:3.00\r\nTO:SMTP:a@b\r\n"); }, 1,
       "warning fetched-file: C:\\KS\\KSPMMFF.GET holds 27 bytes of fetched messages that no run stored"},
      {"scratch files of killed runs",
       [](Installation& s) {
         // One scratch file in TEMP and one directly in the common area: both places are searched,
         // and together they make the 2 in the expected text.
         s.drive().Write("c/KS/TEMP/123456", "x");
         s.drive().Write("c/KS/654321.TMP", "x");
         s.drive().Write("c/KS/TEMP/NOTMINE.TXT", "x");  // not a scratch name
       },
       1, "warning leftovers: 2 scratch files"},
      {"scratch files a killed run's list names",
       [](Installation& s) {
         s.drive().Write("c/KS/TEMP/123456", "x");
         // Narrowed to the owner so that the file's mode cannot raise a warning and turn the
         // expected status 0 into 1.
         Chmod(s, "c/KS/TEMP/123456", fs::perms::owner_read | fs::perms::owner_write);
         // The list names the scratch file behind a "+". That turns the warning of the row above
         // into a note, and the status from 1 into 0.
         s.drive().Write("c/KS/KSTRL.TMP", "+C:\\KS\\TEMP\\123456\r\n");
       },
       0, "note leftovers: 1 scratch file in"},
      {"a damaged drop file",
       [](Installation& s) {
         // The address starts with fax!, one of the VOXA prefixes, so the SMTP run stores the
         // message for the other gateway. DROPVXA.BIN then has contents that can be damaged.
         s.Post("A", e2e::Outgoing{{"SMTP:fax!1"}, "CSI:NET1/PO1/ADMIN", "for voxa"});
         // Asks only that the program could be run. A failing ASSERT leaves the lambda and not the
         // test, so the check would still follow.
         ASSERT_NE(-1, s.Run("SMTP").status);  // stores the message for VOXA
         Chmod(s, "c/KS/DROPSMTP.BIN", fs::perms::owner_read | fs::perms::owner_write);
         Chmod(s, "c/KS/DROPVXA.BIN", fs::perms::owner_read | fs::perms::owner_write);
         // Cuts the last 100 bytes off. This has to come after the run, which makes the file.
         fs::resize_file(s.drive().host("c/KS/DROPVXA.BIN"), fs::file_size(s.drive().host("c/KS/DROPVXA.BIN")) - 100);
       },
       2, "error drop-files: the drop file C:\\KS\\DROPVXA.BIN is damaged: "},
      {"a drop file set aside after damage",
       [](Installation& s) {
         // The suffix B00 in place of BIN is what marks the file as set aside. Its content does
         // not matter to the finding.
         s.drive().Write("c/KS/DROPSMTP.B00", "x");
         Chmod(s, "c/KS/DROPSMTP.B00", fs::perms::owner_read | fs::perms::owner_write);
       },
       0, "note drop-files: C:\\KS\\DROPSMTP.B00 is a damaged drop file set aside by a poll"},
      {"a drop file that others may read",
       [](Installation& s) {
         ASSERT_NE(-1, s.Run("SMTP").status);  // makes the drop files
         Chmod(s, "c/KS/DROPSMTP.BIN", fs::perms::owner_read | fs::perms::owner_write);
         // Owner read and write are 0600, and read for others adds 0004, which gives the mode 0604
         // in the expected text. DROPSMTP.BIN is kept at 0600 so that one file alone is open.
         Chmod(s, "c/KS/DROPVXA.BIN", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
       },
       1, "warning modes: C:\\KS\\DROPVXA.BIN holds mail and is open to every user of the host (mode 0604)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Installation site(c.extra_common);
    c.breakit(site);
    const RunResult r = Check(site);
    EXPECT_EQ(c.status, r.status) << r.out << r.err;
    // The false turns exceptions off: bad JSON gives a discarded value, and the next line can show
    // the output. That ASSERT ends the whole test, with the rows still to come.
    const nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << r.out;
    const std::string problems = Joined(Problems(j));
    // A search, not a comparison, because one fault may bring further findings with it.
    EXPECT_NE(std::string::npos, problems.find(c.want)) << problems;
    for (const nlohmann::json& f : j["findings"]) {
      // Errors and warnings must tell the user what to do. Notes and ok findings are free not to.
      if (f["level"] == "error" || f["level"] == "warning") {
        EXPECT_NE("", f["do"]) << f;
      }
    }
  }
}

// The files of mail as the programs make them (0660 before the umask, 0640
// under the usual 022) are as they should be; the address map is named in
// full; one of a thing is one.
TEST(KestrelCheck, FilesAsTheProgramsMakeThemAreOkAndOneIsOne) {
  Installation site;
  // One line in place of the installation's two mappings, so that the singular "1 post office" is
  // put to the test.
  site.drive().Write("post/SMTP/ADDR_MAP.CFG", "NET1/PO1 po1.example.com\r\n");
  site.Post("A", e2e::Outgoing{{"SMTP:fax!1"}, "CSI:NET1/PO1/ADMIN", "for voxa"});
  // This run makes the two drop files whose modes are set next.
  ASSERT_NE(-1, site.Run("SMTP").status);
  const fs::perms rw = fs::perms::owner_read | fs::perms::owner_write;
  // These are 0640 here and 0660 on the next line, the two modes named above. Both let the group
  // read, hence the "2 are open to the group" below, and neither lets others in.
  Chmod(site, "c/KS/DROPSMTP.BIN", rw | fs::perms::group_read);
  Chmod(site, "c/KS/DROPVXA.BIN", rw | fs::perms::group_read | fs::perms::group_write);
  // Run without --json, since the printed wording and the totals are what is tested.
  const RunResult r = kestrel_test::RunProgram(kestrel_test::BuiltProgram("kestrel"), {"check"},
                                               site.drive().host("c/SMTPGW"), site.drive().drives_spec());
  EXPECT_EQ(0, r.status) << r.out << r.err;
  EXPECT_EQ(std::string::npos, r.out.find("note ")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("M:\\SMTP\\ADDR_MAP.CFG: 1 post office\n")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("none open to other users (2 are open to the group")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("0 errors, 0 warnings\n")) << r.out;

  // Started in the root of a drive, the gateway's INI is C:\SMTPGET.INI.
  const RunResult root = kestrel_test::RunProgram(kestrel_test::BuiltProgram("kestrel"), {"queue", "list"},
                                                  site.drive().host("c"), site.drive().drives_spec());
  // The root of C: holds no SMTPGET.INI. The quoted name expected next has exactly one backslash,
  // so adding another to "C:\\", which already ends in one, would fail.
  EXPECT_EQ(3, root.status);
  EXPECT_NE(std::string::npos, root.err.find("\"C:\\SMTPGET.INI\"")) << root.err;
}

TEST(KestrelCheck, NamesTheProcessHoldingTheLock) {
  Installation site;
  // Put in place first, so that the "r+b" open below has a file to open.
  site.drive().Write("c/KS/KSTRL.LCK", "");
  DosFile* lock = nullptr;
  // The test itself plays the running poll. Denying every kind of sharing is what holds the lock,
  // so the process named must be the test's own, as getpid() gives it.
  ASSERT_EQ(kDosOk, Dos_Open(&lock, "C:\\KS\\KSTRL.LCK", "r+b", kDosShareDenyAll));
  const RunResult r = Check(site);
  // Released before anything is judged, so that a failed expectation does not leave it held and
  // the second check finds it free.
  ASSERT_EQ(0, Dos_Close(lock));
  EXPECT_EQ(0, r.status) << r.out << r.err;  // a running poll is nothing wrong
  const std::string problems = Joined(Problems(nlohmann::json::parse(r.out)));
  EXPECT_NE(std::string::npos,
            problems.find("note lock: C:\\KS\\KSTRL.LCK is held by process " + std::to_string(::getpid())))
      << problems;
  // And the check did not take the lock: polls ran meanwhile.
  const RunResult text = kestrel_test::RunProgram(kestrel_test::BuiltProgram("kestrel"), {"check"},
                                                  site.drive().host("c/SMTPGW"), site.drive().drives_spec());
  EXPECT_NE(std::string::npos, text.out.find("ok      lock           C:\\KS\\KSTRL.LCK is free")) << text.out;
}

TEST(KestrelCheck, StartedOutsideAGatewayDirectorySaysSoAndNothingElse) {
  Installation site;
  // "c" is the root of the drive, a real directory but not a gateway's.
  const RunResult r = Check(site, "c");
  EXPECT_EQ(2, r.status) << r.out << r.err;
  // The whole list is compared. With no installation to go by, the other checks must stay silent
  // and not add errors that merely follow from this one.
  EXPECT_EQ(std::vector<std::string>{"error common-area: C:\\ is no gateway directory of an installation: it holds no "
                                     "SMTPGET.INI"},
            Problems(nlohmann::json::parse(r.out)));
}

TEST(KestrelCheck, AGatewayDirectoryOnAnUnmappedDriveIsNamedSo) {
  Installation site;
  // Started outside a gateway as well, so the report has to be about the directory given by the
  // option and not the current one.
  const RunResult r =
      kestrel_test::RunProgram(kestrel_test::BuiltProgram("kestrel"), {"check", "--json", "--gateway-dir", "Z:\\GW"},
                               site.drive().host("c"), site.drive().drives_spec());
  EXPECT_EQ(2, r.status) << r.out << r.err;
  EXPECT_EQ(std::vector<std::string>{"error common-area: Z:\\GW lies on drive Z:, which the drive table does not map"},
            Problems(nlohmann::json::parse(r.out)));
}

TEST(KestrelCheck, StartedInTheVoxaGatewaySaysTheSmtpGatewayWasNotChecked) {
  Installation site;
  // Seen from here the place of the SMTP gateway is unknown. That is a note and leaves the status
  // at 0, but it tells the user that this part was not checked.
  const RunResult r = Check(site, "c/VOXAGW");
  EXPECT_EQ(0, r.status) << r.out << r.err;
  const std::string problems = Joined(Problems(nlohmann::json::parse(r.out)));
  EXPECT_NE(std::string::npos, problems.find("note gateway-SMTP: the SMTP gateway's directory is not known"))
      << problems;
}

}  // namespace

namespace {

// A gateway whose polls give -N300: each run takes 44, says so on standard
// error and in a note that opens its records; check warns while the
// gateway's last run did, and not once a run with a limit that fits follows.
TEST(KestrelCheck, AMessageLimitThatWrapsIsAWarningUntilItIsMended) {
  // The limit is kept modulo 256: 300 - 256 = 44, and 256 itself becomes 0.
  Installation site;
  // Three messages are fewer than 44, so the wrapped limit holds none of them back and the run is
  // an ordinary success apart from its message.
  for (int i = 0; i < 3; ++i) site.Post("M" + std::to_string(i), e2e::Simple("mail", {"SMTP:a@example.com"}));
  const RunResult poll = site.Run("SMTP", {"-N300"});
  ASSERT_EQ(0, poll.status) << site.RunLog("SMTP");
  EXPECT_EQ("KSTRL: -N300 taken as 44: the message limit holds 0 to 255\n", poll.err);
  // The message about the limit must not appear in the run log as a numbered line.
  EXPECT_EQ("", e2e::NumberedLines(site.RunLog("SMTP")));
  EXPECT_EQ(3u, site.Take("SMTP").size());
  const std::vector<e2e::Activity> log = site.ActivityLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(1, log.front().type);
  // A result of 0 from find means that the record begins with this text, including the two spaces
  // after it.
  EXPECT_EQ(0u, log.front().body.find("KSTRL -N300 taken as 44: the message limit holds 0 to 255  ")) << log[0].body;

  RunResult r = Check(site);
  EXPECT_EQ(1, r.status) << r.out;
  // The whole text is compared, so this must be the one finding. The final newline is the one
  // Joined adds.
  EXPECT_EQ(
      "warning message-limit: the last poll of the SMTP gateway gave -N300, which KSTRL takes as 44 (the message "
      "limit holds 0 to 255): each poll delivers at most 44\n",
      Joined(Problems(nlohmann::json::parse(r.out))));
  // The VOXA gateway polls with -N256 meanwhile: nothing, ever.
  ASSERT_EQ(0, site.Run("VOXA", {"-N256"}).status);
  r = Check(site);
  // The search goes through the raw JSON, which works because this text has no quote or backslash
  // that would be escaped.
  EXPECT_NE(std::string::npos, r.out.find("VOXA gateway gave -N256, which KSTRL takes as 0 (the message limit holds 0 "
                                          "to 255): its polls deliver nothing and never fetch"))
      << r.out;

  // Each gateway's last run counts for itself, so both need a new one. 50 fits the range, and the
  // VOXA run gives no limit at all.
  ASSERT_EQ(0, site.Run("SMTP", {"-N50"}).status);
  ASSERT_EQ(0, site.Run("VOXA").status);
  r = Check(site);
  EXPECT_EQ(0, r.status) << r.out;
  // The earlier runs are still in the activity log, yet neither warning may come back.
  EXPECT_EQ("", Joined(Problems(nlohmann::json::parse(r.out))));
}

}  // namespace
