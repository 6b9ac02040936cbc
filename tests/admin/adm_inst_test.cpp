// Tests of the administration command's skeleton: finding the installation,
// the global options, help, version and exit statuses.
#include "admin/adm_inst.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "common/kestrel_version.h"
#include "tests/e2e/installation.h"

namespace {

using e2e::Installation;
using kestrel_test::RunResult;

// Runs the built program in the host directory that cwd names below the drive root, "c/SMTPGW" and
// not "C:\\SMTPGW". The default is a gateway directory, so a command given no --gateway-dir still
// has an installation to find.
RunResult Kestrel(Installation& site, const std::vector<std::string>& args, const std::string& cwd = "c/SMTPGW") {
  return kestrel_test::RunProgram(kestrel_test::BuiltProgram("kestrel"), args, site.drive().host(cwd),
                                  site.drive().drives_spec());
}

// One directory spelled three ways must give the same result, so the expectations below are shared
// and none depends on the row.
TEST(Adm_FindInstall, ReadsTheInstallationFromAGatewayDirectoryGivenEitherWay) {
  Installation site;
  struct Case {
    const char* label;
    // A std::string, since the host path is put together at run time from the place where the site
    // was made.
    std::string gateway_dir;
  } cases[] = {
      {"DOS path", "C:\\VOXAGW"}, {"host path", site.drive().host("c/VOXAGW")}, {"trailing slash", "C:\\VOXAGW\\"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    AdmOptions options;
    // Only the pointer is handed over. It stays good because the string belongs to cases, which
    // outlives the pass.
    options.gateway_dir = c.gateway_dir.c_str();
    AdmInstall inst;
    // ASSERT, not EXPECT: the fields compared below mean nothing unless the find succeeded.
    ASSERT_EQ(kAdmExitOk, Adm_FindInstall(options, &inst));
    // The DOS form without a trailing backslash is what comes back, so "C:\\VOXAGW\\" loses its
    // last character and the host path is turned back into a drive path.
    EXPECT_STREQ("C:\\VOXAGW", inst.gateway_dir);
    EXPECT_STREQ("VOXA", inst.config.CallingGateway);
    EXPECT_STREQ("C:\\KS", inst.config.KSTRLPath);
    EXPECT_STREQ("C:\\KS\\DROPSMTP.BIN", inst.config.SMTPDropFile);
    EXPECT_STREQ("C:\\KS\\DROPVXA.BIN", inst.config.VOXADropFile);
    EXPECT_STREQ("C:\\VOXAGW", inst.voxa_gateway_dir);
    // Here 0 means that the VOXA gateway's INI was read. The count on the next line depends on
    // that file: it falls to 0 when VXAGW.INI is removed, as a later test shows.
    EXPECT_EQ(0, inst.voxa_ini_result);
    EXPECT_EQ(2, inst.config.IndirectPOCount);
    // Success is 1 here, not 0 as for voxa_ini_result, so the two fields cannot be tested in the
    // same way.
    EXPECT_EQ(1, inst.map_result);
    EXPECT_EQ(2, inst.config.AddressMapCount);
    // Three prefixes come with the plain installation. The test that adds five more relies on this
    // and expects 8.
    EXPECT_EQ(3, inst.config.VXAPrefixCount);
    Adm_FreeInstall(&inst);
  }
}

TEST(Adm_FindInstall, CommonDirectoryAloneAndItsFailures) {
  Installation site;
  {
    AdmOptions options;
    // With the common directory alone no gateway is chosen, yet the drop file paths are still
    // filled in.
    options.common_dir = "C:\\KS";
    AdmInstall inst;
    ASSERT_EQ(kAdmExitOk, Adm_FindInstall(options, &inst));
    // An empty text marks the unknown gateway directory.
    EXPECT_STREQ("", inst.gateway_dir);
    EXPECT_STREQ("C:\\KS\\DROPSMTP.BIN", inst.config.SMTPDropFile);
    Adm_FreeInstall(&inst);
  }
  {
    // The address map on another drive than the one asked for.
    AdmOptions options;
    options.gateway_dir = "C:\\SMTPGW";
    // The installation keeps its map on M:, under post/SMTP, so a search on C: finds none. The
    // find still succeeds, and the failure shows in map_result alone.
    options.mail_drive = 'C';
    AdmInstall inst;
    ASSERT_EQ(kAdmExitOk, Adm_FindInstall(options, &inst));
    EXPECT_EQ(kCfgMapAccess, inst.map_result);
    Adm_FreeInstall(&inst);
  }
  struct Case {
    const char* label;
    const char* gateway_dir;
    int exit;
    // Tells apart failures that share one exit code. It is set to kCfgIniOpen where the directory
    // exists but holds no SMTPGET.INI, and stays 0 where the directory itself cannot be found or
    // mapped.
    int16_t status;
  } cases[] = {
      {"no SMTPGET.INI", "C:\\KS", kAdmExitNoInstall, kCfgIniOpen},
      {"no such directory", "C:\\NOWHERE", kAdmExitNoInstall, 0},
      {"host path on no drive", "/nonexistent/kestrel/gw", kAdmExitNoInstall, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    AdmOptions options;
    options.gateway_dir = c.gateway_dir;
    AdmInstall inst;
    // EXPECT lets the pass go on, so Adm_FreeInstall is also called on what a failed find left
    // behind.
    EXPECT_EQ(c.exit, Adm_FindInstall(options, &inst));
    EXPECT_EQ(c.status, inst.status);
    Adm_FreeInstall(&inst);
  }
}

TEST(Adm_FindInstall, MissingVoxaIniIsKnownButNotFatal) {
  Installation site;
  // Removed before the find, which reads the file. The common configuration still names it.
  std::filesystem::remove(site.drive().host("c/VOXAGW/VXAGW.INI"));
  AdmOptions options;
  options.gateway_dir = "C:\\SMTPGW";
  AdmInstall inst;
  ASSERT_EQ(kAdmExitOk, Adm_FindInstall(options, &inst));
  // The result is kept beside a successful exit code, so a caller that needs the VOXA settings has
  // to look at this field itself.
  EXPECT_EQ(kCfgBadVoxaIni, inst.voxa_ini_result);
  EXPECT_EQ(0, inst.config.IndirectPOCount);
  Adm_FreeInstall(&inst);
}

// Each row starts the program anew from the SMTP gateway's directory. The two rows that give
// --gateway-dir a value fail although that directory is a good one, which shows that the option
// wins over the current directory.
TEST(Kestrel, HelpVersionAndUsageErrors) {
  Installation site;
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* out;  // a text standard output holds ("" for none)
    const char* err;  // a text standard error holds
  } cases[] = {
      {{"--help"}, kAdmExitOk, "Usage: kestrel", ""},
      {{"--version"}, kAdmExitOk, "kestrel " KESTREL_VERSION "\n", ""},
      {{"queue", "--help"}, kAdmExitOk, "Usage: kestrel queue", ""},
      {{"log", "--help"}, kAdmExitOk, "Usage: kestrel log", ""},
      {{"check", "--help"}, kAdmExitOk, "Usage: kestrel check", ""},
      {{}, kAdmExitUsage, "", "no command given"},
      {{"frobnicate"}, kAdmExitUsage, "", "unknown command 'frobnicate'"},
      {{"--bogus", "queue"}, kAdmExitUsage, "", "unknown option --bogus"},
      {{"queue", "list", "--gateway-dir"}, kAdmExitUsage, "", "--gateway-dir needs a value"},
      {{"--mail-drive", "MM", "queue", "list"}, kAdmExitUsage, "", "--mail-drive takes a drive letter"},
      {{"queue", "list", "--gateway-dir", "C:\\KS"}, kAdmExitNoInstall, "", "356-0-0 Unable to Open INI file"},
      {{"queue", "list", "--gateway-dir", "Z:\\GW"},
       kAdmExitNoInstall,
       "",
       "Z:\\GW lies on drive Z:, which the drive table does not map"},
  };
  for (const Case& c : cases) {
    std::string label;
    // The rows have no label of their own, so the arguments joined by spaces serve as one in a
    // failure report.
    for (const std::string& a : c.args) label += a + " ";
    SCOPED_TRACE(label);
    const RunResult r = Kestrel(site, c.args);
    EXPECT_EQ(c.status, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.out.find(c.out)) << r.out;
    EXPECT_NE(std::string::npos, r.err.find(c.err)) << r.err;
  }
}

// A wrong command line is told as such (status 2, one reason) before any
// installation is looked for, so also where none can be read.
TEST(Kestrel, CommandLineIsJudgedBeforeTheInstallation) {
  Installation site;
  // C:\\KS is the common area and holds no SMTPGET.INI, so looking for an installation there is
  // bound to fail.
  const std::vector<std::string> no_install = {"--gateway-dir", "C:\\KS"};
  struct Case {
    std::vector<std::string> args;
    const char* err;  // the reason standard error gives
  } cases[] = {
      {{"queue", "frobnicate"}, "unknown queue command 'frobnicate'"},
      {{"queue", "list", "--gateway", "FAX"}, "--gateway takes SMTP or VOXA"},
      {{"queue", "hold"}, "queue hold needs message numbers"},
      {{"log", "--since", "yesterday"}, "'yesterday' is not a date"},
      {{"log", "--gateway", "FAX"}, "'FAX' is not a gateway name"},
      {{"log", "summary", "--by", "week"}, "--by takes day or hour"},
      {{"check", "extra"}, "unexpected argument 'extra'"},
  };
  for (const Case& c : cases) {
    // Each wrong command line runs twice, with an installation that can be read and with one that
    // cannot, and must give the same answer both times.
    for (const bool readable : {true, false}) {
      std::vector<std::string> args = c.args;
      // Added at the end, where it takes nothing from the words under test: "queue hold
      // --gateway-dir C:\\KS" still has no message number, because C:\\KS is the option's value.
      if (!readable) args.insert(args.end(), no_install.begin(), no_install.end());
      std::string label;
      for (const std::string& a : args) label += a + " ";
      SCOPED_TRACE(label);
      const RunResult r = Kestrel(site, args);
      EXPECT_EQ(kAdmExitUsage, r.status) << r.err;
      EXPECT_NE(std::string::npos, r.err.find(c.err)) << r.err;
      // 356 is the number in the message about an INI that cannot be opened. Finding it here would
      // mean that the installation was looked for before the words were judged.
      EXPECT_EQ(std::string::npos, r.err.find("356")) << r.err;
      EXPECT_EQ("", r.out);
    }
  }
}

// A drive table without the installation's drives, empty or malformed: each
// command names what is wrong with it and ends with one of its own statuses
// (3: the installation cannot be read; check: 2, an error).
TEST(Kestrel, DriveTableUnsetEmptyOrMalformedIsNamed) {
  struct Case {
    const char* label;
    bool common_on_m;     // SMTPGET.INI names M:\KS, a drive the default table lacks
    std::string drives;   // "" unsets KESTREL_DRIVES unless empty_value
    bool empty_value;     // KESTREL_DRIVES set to ""
    const char* command;  // "log", "queue" (list) or "check"
    int status;
    const char* says;  // on standard error, or for check on standard output
  };
  // A named string, declared before cases, because the rows keep only its c_str(). A temporary
  // would be gone by the time the loop reads it.
  const std::string unmapped =
      "M:\\KS lies on drive M:, which the drive table does not map (KESTREL_DRIVES is not set: the default maps C: /)";
  const Case cases[] = {
      {"unset", true, "", false, "log", 3, unmapped.c_str()},
      {"unset", true, "", false, "queue", 3, unmapped.c_str()},
      {"unset", true, "", false, "check", 2, "drive M: is not in the drive table"},
      {"empty", false, "", true, "log", 3, "KESTREL_DRIVES is empty: it maps no drive"},
      {"empty", false, "", true, "check", 2, "error   drives         KESTREL_DRIVES is empty: it maps no drive"},
      {"malformed", false, "C=/x;Mfoo", false, "log", 3, "bad item \"Mfoo\""},
      {"malformed", false, "C=/x;Mfoo", false, "queue", 3, "KESTREL_DRIVES cannot be read"},
      {"malformed", false, "C=/x;Mfoo", false, "check", 2, "error   drives         KESTREL_DRIVES cannot be read"},
      {"twice", false, "C=/x;M=/y;c=/z", false, "queue", 3,
       "KESTREL_DRIVES: drive C: is given twice (\"C=/x\" and \"c=/z\"); give each letter once"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " " + c.command);
    Installation site;
    // The gateway directory stays on C:, which the default table maps, and only the common area
    // moves to M:. The program therefore gets as far as reading SMTPGET.INI before it meets the
    // unmapped drive.
    if (c.common_on_m)
      site.drive().Write("c/SMTPGW/SMTPGET.INI", "[KESTREL Local]\r\nCallingGateway=SMTP\r\nKSTRLPath=M:\\KS\r\n");
    std::vector<std::string> args = {c.command};
    // log and check can run without a further word, while queue needs its subcommand.
    if (std::string(c.command) == "queue") args.push_back("list");
    // Unset and set to nothing are different cases. c.drives cannot express the second, so that
    // one goes in as an environment entry of its own.
    const RunResult r = kestrel_test::RunProgram(
        kestrel_test::BuiltProgram("kestrel"), args, site.drive().host("c/SMTPGW"), c.drives, 120,
        c.empty_value ? std::vector<std::string>{"KESTREL_DRIVES="} : std::vector<std::string>{});
    EXPECT_EQ(c.status, r.status) << r.out << r.err;
    // check reports its findings on standard output, the other commands their failure on standard
    // error. Both operands are members of r, so the reference copies nothing and lives as long as
    // r.
    const std::string& where = std::string(c.command) == "check" && r.status == 2 ? r.out : r.err;
    EXPECT_NE(std::string::npos, (where + r.err).find(c.says)) << r.out << r.err;
    // In the rows with M:\\KS the table itself is in order and check may call it ok. In the others
    // the table is what is wrong, so an "ok" for it would contradict the error.
    if (!c.common_on_m) {
      EXPECT_EQ(std::string::npos, r.out.find("ok      drives")) << r.out;
    }
  }
}

// A common area this user cannot write (a read-only share, or kestrel run
// as another user than the gateways'): the configuration is read whole, with
// more VOXA prefixes than the processor keeps in memory, and the one thing
// that fails, the lock, is named once.
TEST(Kestrel, ACommonAreaThatCannotBeWrittenIsNamedOnce) {
  // Five prefixes on top of the installation's three make the 8 that check has to report below.
  Installation site("VXAaddr=p4!\r\nVXAaddr=p5!\r\nVXAaddr=p6!\r\nVXAaddr=p7!\r\nVXAaddr=p8!\r\n");
  std::vector<std::string> as_other;  // how to run kestrel as a user who cannot write there
  // Permission bits do not stop root from writing, so root has to run the program as another user
  // instead of taking the bits away.
  if (::geteuid() == 0) {
    if (!std::filesystem::exists("/usr/bin/setpriv")) GTEST_SKIP() << "root, and no setpriv to run as another user";
    // The other user must be able to pass through the site's root directory to reach the files
    // below it.
    std::filesystem::permissions(site.drive().root(), std::filesystem::perms(0755));
    // The program's path comes last because setpriv runs whatever follows its options, and the
    // arguments of kestrel are put after it.
    as_other = {"--reuid=65534", "--regid=65534", "--clear-groups", kestrel_test::BuiltProgram("kestrel")};
  } else {
    for (const char* d : {"c/KS/TEMP", "c/KS"})
      std::filesystem::permissions(site.drive().host(d), std::filesystem::perms(0555));
  }
  // args is a copy, so the prefix can be put in front of it. When as_other is empty the insert
  // does nothing and kestrel is started directly.
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), as_other.begin(), as_other.end());
    return kestrel_test::RunProgram(as_other.empty() ? kestrel_test::BuiltProgram("kestrel") : "/usr/bin/setpriv", args,
                                    site.drive().host("c/SMTPGW"), site.drive().drives_spec());
  };
  // Looking takes no lock: with nothing queued, a listing has nothing to copy.
  const RunResult looked = run({"queue", "list"});
  EXPECT_EQ(kAdmExitOk, looked.status) << looked.err;
  // Holding a message changes the queue and so needs the lock. The failure must be about the
  // common area and not about the number, which no queued message has.
  const RunResult listed = run({"queue", "hold", "123456789"});
  EXPECT_EQ(kAdmExitFailed, listed.status) << listed.err;
  EXPECT_EQ(std::string::npos, listed.err.find("376")) << listed.err;
  const std::string named = "the common area C:\\KS is not writable for this user";
  const size_t at = listed.err.find(named);
  EXPECT_NE(std::string::npos, at) << listed.err;
  // The search starts one past the first hit, so it finds a second mention only. Had the first
  // been missing, npos + 1 would wrap to 0 and this line would still pass, leaving the line above
  // to report it.
  EXPECT_EQ(std::string::npos, listed.err.find(named, at + 1)) << listed.err;
  const RunResult checked = run({"check"});
  EXPECT_EQ(std::string::npos, checked.err.find("376")) << checked.err;
  EXPECT_NE(std::string::npos, checked.out.find("KSCOMMON.INI: 8 VOXA address prefixes")) << checked.out;
  EXPECT_NE(std::string::npos, checked.out.find("error   writable       the common area C:\\KS is not writable"))
      << checked.out;
  // Write permission is given back, since files cannot be deleted from a directory that lacks it.
  for (const char* d : {"c/KS", "c/KS/TEMP"})
    std::filesystem::permissions(site.drive().host(d), std::filesystem::perms(0755));
}

// Output that cannot be written (a full disk) fails the command, whatever
// printed it.
TEST(Kestrel, OutputThatCannotBeWrittenIsAFailure) {
  // Writing to /dev/full fails as on a full disk, so no real disk has to be filled.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this host";
  Installation site;
  // The first element spells out its type, from which the type of the whole braced list is
  // deduced. The rows cover a plain print, a listing, a report and a help text.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"}, {"queue", "list"}, {"check"}, {"queue", "--help"}}) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    // In sh -c the word after the script becomes $0, here the program, and the rest become "$@".
    // exec replaces the shell, so the status seen is that of kestrel, and standard error is still
    // caught.
    std::vector<std::string> shell = {"-c", "exec \"$0\" \"$@\" >/dev/full", kestrel_test::BuiltProgram("kestrel")};
    shell.insert(shell.end(), args.begin(), args.end());
    const RunResult r =
        kestrel_test::RunProgram("/bin/sh", shell, site.drive().host("c/SMTPGW"), site.drive().drives_spec());
    EXPECT_EQ(kAdmExitFailed, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("kestrel: standard output: write error")) << r.err;
  }
}

// Files the command writes may lie anywhere the user may write, on a drive
// of the table or not; a directory that does not exist is named.
TEST(Kestrel, WritesFilesToHostPathsOffTheDriveTable) {
  Installation site;
  site.Post("M1", e2e::Simple("kept", {"SMTP:a@example.com"}));
  site.Post("M2", e2e::Simple("first", {"SMTP:b@example.com"}));
  // Two messages are posted and -N1 lets the run deliver one, so exactly one is left in the queue
  // to list and export.
  ASSERT_EQ(0, site.Run("SMTP", {"-N1"}).status) << site.RunLog("SMTP");
  const std::string out = site.drive().root() + "/outside";  // the drives are root/c and root/post
  std::filesystem::create_directories(out);
  const RunResult chart = Kestrel(site, {"log", "chart", "--svg", out + "/chart.svg"});
  EXPECT_EQ(0, chart.status) << chart.err;
  EXPECT_NE(std::string::npos, site.drive().Read("outside/chart.svg").find("<svg")) << "written where named";
  const RunResult listed = Kestrel(site, {"queue", "list", "--json"});
  ASSERT_EQ(0, listed.status) << listed.err;
  const nlohmann::json j = nlohmann::json::parse(listed.out);
  ASSERT_EQ(1u, j["messages"].size()) << listed.out;
  // The number is chosen by the run, so it is read from the listing and handed back as decimal
  // text.
  const std::string number = std::to_string(j["messages"][0]["number"].get<uint32_t>());
  const RunResult shown = Kestrel(site, {"queue", "show", number, "--export", out + "/kept.mmf"});
  EXPECT_EQ(0, shown.status) << shown.err;
  // rfind with position 0 can match only at the start, so this asks whether the file begins with
  // VERSION:.
  EXPECT_EQ(0u, site.drive().Read("outside/kept.mmf").rfind("VERSION:", 0)) << site.drive().Read("outside/kept.mmf");
  // Neither "no" nor "such" exists below out. The command is expected to say so and not to create
  // them.
  const RunResult nowhere = Kestrel(site, {"queue", "show", number, "--export", out + "/no/such/dir.mmf"});
  EXPECT_EQ(1, nowhere.status);
  EXPECT_NE(std::string::npos, nowhere.err.find("its directory does not exist")) << nowhere.err;
}

}  // namespace
