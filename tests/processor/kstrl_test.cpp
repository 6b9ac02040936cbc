// KSTRL run as a gateway runs it: installed as SMTPGET.EXE in a gateway
// directory of a temporary installation, with KESTREL_DRIVES mapping the
// installation as C: and the post office's mail drive as M:.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "processor/cfg.h"
#include "tests/support/temp_drive.h"

namespace {

using kestrel_test::RunResult;
using kestrel_test::TempDrive;
namespace fs = std::filesystem;

// The files of a working installation (host paths below the drive's root).
const std::map<std::string, std::string> kInstallation = {
    {"GW/SMTPGET.INI", "[KESTREL Local]\r\nCallingGateway=SMTP\r\nKSTRLPath=C:\\KS\r\n"},
    {"KS/KSCOMMON.INI",
     "[KESTREL Common]\r\nVOXAGatewayINI=C:\\VXA\\VXA.INI\r\n[VXA TYPES]\r\nVXAaddr=fax!\r\nVXAaddr=telex!\r\n"},
    {"VXA/VXA.INI", "[VXAGateway]\r\nIndirect_PO=NETV,GATEV\r\n"},
    {"mail/SMTP/ADDR_MAP.CFG", "NET/PO example.com\r\n"},
};

// GoogleTest builds a new fixture for each TEST_F, so every test starts from its own temporary
// installation. A test changes single files with Set, starts the program with Run and then reads
// what the run left on the drive. Tests that run the program many times in one body must put the
// files back themselves.
class KstrlRun : public testing::Test {
 protected:
  KstrlRun() : drive_({{'C', ""}, {'M', "mail"}}) {}
  // The files are written first because nothing else in this method brings the directories GW and
  // KS into being, and a link cannot be created in a directory that does not exist.
  void SetUp() override {
    for (const auto& [path, bytes] : kInstallation) drive_.Write(path, bytes);
    fs::create_symlink(kestrel_test::BuiltProgram("KSTRL"), drive_.host("GW/SMTPGET.EXE"));
    InstallFetchProgram();
  }
  // The real fetch program's place holds a stand-in that fetches nothing and
  // ends with status 0, so that a run's delivery goes through to its end.
  void InstallFetchProgram() {
    // create_symlink fails on a name that is taken, while remove accepts a name that is not there.
    // With this order the method works both in SetUp and after a case has deleted the link.
    // Removing the link leaves the built program itself alone.
    fs::remove(drive_.host("KS/SMTPGET.BIN"));
    fs::create_symlink(kestrel_test::BuiltProgram("fake_fetch"), drive_.host("KS/SMTPGET.BIN"));
  }
  // nullopt deletes the file.
  void Set(const std::string& path, const std::optional<std::string>& bytes) {
    // Deleting a file that is already gone is no error, so the clean-up after a case may pass
    // nullopt without looking first.
    if (bytes)
      drive_.Write(path, *bytes);
    else
      fs::remove(drive_.host(path));
  }
  // The program is started through its link in GW and not by its built path, which matches the
  // messages below that look for C:\GW\SMTPGET.INI.
  RunResult Run(const std::vector<std::string>& args) {
    return kestrel_test::RunProgram(drive_.host("GW/SMTPGET.EXE"), args, drive_.host("GW"), drive_.drives_spec());
  }
  // Names of the list overflow files (six digits) left in a directory.
  std::vector<std::string> OverflowFiles(const std::string& dir) {
    // regex_match must cover the whole name, so 000123 counts while KSTRL.LOG or a name of seven
    // digits does not. The directory is listed in no particular order, which is why callers only
    // ask whether the result is empty.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(drive_.host(dir))) {
      const std::string name = entry.path().filename().string();
      if (std::regex_match(name, std::regex("[0-9]{6}"))) names.push_back(name);
    }
    return names;
  }

  TempDrive drive_;
};

// Pieces for building INI files. kLocal and kCommonHead end inside their section, so further keys
// can be appended directly. kTypes opens a new section: a key meant for KESTREL Common has to
// stand between kCommonHead and kTypes, or it lands in VXA TYPES.
const std::string kLocal = "[KESTREL Local]\r\nCallingGateway=SMTP\r\nKSTRLPath=C:\\KS\r\n";
const std::string kCommonHead = "[KESTREL Common]\r\nVOXAGatewayINI=C:\\VXA\\VXA.INI\r\n";
const std::string kTypes = "[VXA TYPES]\r\nVXAaddr=fax!\r\n";

// Each case starts from the working installation, changes a few files, runs the program once and
// compares standard output, exit status and standard error exactly. Afterwards the changed files
// are put back, so cases do not depend on each other's input.
TEST_F(KstrlRun, LinesAndStatusByCase) {
  // An exit status holds only the low eight bits of a number. A run stopped by message 356 ends
  // with 356 - 256 = 100, and one stopped by 369 with 113. Faults in the command line share the
  // status 94 whatever their message. A line that comes with status 0 is a finding that does not
  // stop the run.
  struct Case {
    const char* label;
    std::vector<std::string> args;
    // Host path to new content, with nullopt for a file to delete. A path ending in a slash asks
    // for a directory of that name instead.
    std::map<std::string, std::optional<std::string>> files;
    std::string out;
    int status;
    std::string err = "";  // the standard error stream
  };
  // The text names host directories of the temporary drive, so it has to be put together at run
  // time. It is expected on standard error, while the numbered line goes to standard output.
  const std::string no_drive_q =
      "KESTREL_DRIVES: a path named drive Q:, which is not in the drive table C=" + drive_.root() +
      ";M=" + drive_.host("mail") + "\n";
  // Some cases pin down order and width. The threshold is kept in eight bits: 300 becomes 300 -
  // 256 = 44, which is in range, while 0 and 100 are refused. The calling id is judged after both
  // INI files are read, as NONE in the local one passes once the common one says VOXA. Indirect_PO
  // in the local section needs TemporaryArea on an earlier line. The last case ends with 82, which
  // is 850 - 3 * 256, 850 being what ACT_Open returns for a log it cannot open.
  const Case cases[] = {
      {"a working installation", {"OUT.MMF"}, {}, "", 0},
      {"no output file", {"-H"}, {}, "10-0-0 No output file specified in command line\n", 94},
      {"bad -F and no output file",
       {"-F3"},
       {},
       "230-0-0 Bad -f Parameter\n10-0-0 No output file specified in command line\n",
       94},
      {"bad -P", {"OUT.MMF", "-P0"}, {}, "13-0-0 -P value incorrect\n", 94},
      {"bad -Y", {"OUT.MMF", "-YX"}, {}, "130-0-0 Bad Tail on -yXX parameter\n", 94},
      {"-bf that cannot be created",
       {"OUT.MMF", "-bfC:\\NODIR\\GW.LOG"},
       {},
       "300-0-0 Could Not Open Specified Log File\n",
       94},
      {"-bf that cannot be created, before the output file",
       {"-bfC:\\NODIR\\GW.LOG", "OUT.MMF", "-DM", "-F2"},
       {},
       "300-0-0 Could Not Open Specified Log File\n",
       94},
      {"common area on a drive not in the table",
       {"OUT.MMF"},
       {{"GW/SMTPGET.INI", "[KESTREL Local]\r\nCallingGateway=SMTP\r\nKSTRLPath=Q:\\KS\r\n"}},
       "353-0-0 Invalid KESTREL Working Path \"Q:\\KS\"\n",
       97,
       no_drive_q},
      {"-VER",
       {"-VER", "OUT.MMF"},
       {},
       "Module: KSTRL.EXE\nVersion: 2.00 RELEASE\nSMTP Kestrel for the Microsoft Mail SMTP Gateway and\n"
       "the Microsoft Mail to VOXA Gateway.\n",
       0},
      {"no local INI",
       {"OUT.MMF"},
       {{"GW/SMTPGET.INI", std::nullopt}},
       "356-0-0 Unable to Open INI file \"C:\\GW\\SMTPGET.INI\"\n",
       100},
      {"no local section",
       {"OUT.MMF"},
       {{"GW/SMTPGET.INI", "[KESTREL Locals]\r\nKSTRLPath=C:\\KS\r\n"}},
       "357-0-0 Unable to Find Section \"KESTREL Local\" in File \"C:\\GW\\SMTPGET.INI\"\n",
       101},
      {"no common area",
       {"OUT.MMF"},
       {{"GW/SMTPGET.INI", "[KESTREL Local]\r\nCallingGateway=SMTP\r\n"}},
       "352-0-0 KESTREL Common Area Not Specified\n",
       96},
      {"common area missing",
       {"OUT.MMF"},
       {{"GW/SMTPGET.INI", "[KESTREL Local]\r\nKSTRLPath=C:\\NOPE\r\n"}},
       "353-0-0 Invalid KESTREL Working Path \"C:\\NOPE\"\n",
       97},
      {"no common INI",
       {"OUT.MMF"},
       {{"KS/KSCOMMON.INI", std::nullopt}},
       "356-0-0 Unable to Open INI file \"C:\\KS\\KSCOMMON.INI\"\n",
       100},
      {"no VXA TYPES",
       {"OUT.MMF"},
       {{"KS/KSCOMMON.INI", kCommonHead}},
       "357-0-0 Unable to Find Section \"VXA TYPES\" in File \"C:\\KS\\KSCOMMON.INI\"\n",
       101},
      {"no KESTREL Common: the run goes on",
       {"OUT.MMF"},
       {{"KS/KSCOMMON.INI", "[VXA TYPES]\r\nVOXAGatewayINI=C:\\VXA\\VXA.INI\r\n"}},
       "357-0-0 Unable to Find Section \"KESTREL Common\" in File \"C:\\KS\\KSCOMMON.INI\"\n",
       0},
      {"bad calling id",
       {"OUT.MMF"},
       {{"GW/SMTPGET.INI", "[KESTREL Local]\r\nCallingGateway=FAX\r\nKSTRLPath=C:\\KS\r\n"}},
       "359-0-0 Calling ID \"FAX\" in Local INI Invalid\n",
       103},
      {"calling id in lower case",
       {"OUT.MMF"},
       {{"GW/SMTPGET.INI", "[KESTREL Local]\r\nCallingGateway=voxa\r\nKSTRLPath=C:\\KS\r\n"}},
       "",
       0},
      {"calling id of which four characters are kept",
       {"OUT.MMF"},
       {{"GW/SMTPGET.INI", "[KESTREL Local]\r\nCallingGateway=SMTPGATE\r\nKSTRLPath=C:\\KS\r\n"}},
       "",
       0},
      {"calling id of the common area overrides the local one",
       {"OUT.MMF"},
       {{"GW/SMTPGET.INI", "[KESTREL Local]\r\nCallingGateway=NONE\r\nKSTRLPath=C:\\KS\r\n"},
        {"KS/KSCOMMON.INI", kCommonHead + "CallingGateway=VOXA\r\n" + kTypes}},
       "",
       0},
      {"no fetch program",
       {"OUT.MMF"},
       {{"KS/SMTPGET.BIN", std::nullopt}},
       "362-0-0 MS Mail/SMTPGET Executable \"C:\\KS\\SMTPGET.BIN\" is Invalid\n",
       106},
      {"drop files the same but for case",
       {"OUT.MMF"},
       {{"KS/KSCOMMON.INI",
         kCommonHead + "VOXADropFile=C:\\KS\\DROP.BIN\r\nSMTPDropFile=c:\\ks\\drop.bin\r\n" + kTypes}},
       "369-0-0 Drop Files Specified Are Identical\n",
       113},
      {"no VOXA gateway INI named",
       {"OUT.MMF"},
       {{"KS/KSCOMMON.INI", "[KESTREL Common]\r\n" + kTypes}},
       "360-0-0 VOXA Gateway INI File Not Specified\n",
       0},
      {"VOXA gateway INI missing: its section is not read",
       {"OUT.MMF"},
       {{"KS/KSCOMMON.INI", "[KESTREL Common]\r\nVOXAGatewayINI=C:\\VXA\\NONE.INI\r\n" + kTypes}},
       "361-0-0 VOXA Gateway INI File \"C:\\VXA\\NONE.INI\" is Invalid\n",
       0},
      {"VOXA gateway INI without its section",
       {"OUT.MMF"},
       {{"VXA/VXA.INI", "[Other]\r\n"}},
       "357-0-0 Unable to Find Section \"VXAGateway\" in File \"C:\\VXA\\VXA.INI\"\n",
       0},
      {"threshold not a number",
       {"OUT.MMF"},
       {{"KS/KSCOMMON.INI", kCommonHead + "DropThreshold=12a\r\n" + kTypes}},
       "358-0-0 Drop Threshold Specified is Not a Number\n",
       0},
      {"threshold 0",
       {"OUT.MMF"},
       {{"KS/KSCOMMON.INI", kCommonHead + "DropThreshold=0\r\n" + kTypes}},
       "365-0-0 Drop File Clean Up Threshold \"0\" is out of range\n",
       0},
      {"threshold 100",
       {"OUT.MMF"},
       {{"KS/KSCOMMON.INI", kCommonHead + "DropThreshold=100\r\n" + kTypes}},
       "365-0-0 Drop File Clean Up Threshold \"100\" is out of range\n",
       0},
      {"threshold 300 is 44",
       {"OUT.MMF"},
       {{"KS/KSCOMMON.INI", kCommonHead + "DropThreshold=300\r\n" + kTypes}},
       "",
       0},
      {"temporary area that cannot be made",
       {"OUT.MMF"},
       {{"KS/KSCOMMON.INI", kCommonHead + "TemporaryArea=C:\\NOPE\\TEMP\r\n" + kTypes}},
       "363-0-0 Could Not Create Temporary File Area \"C:\\NOPE\\TEMP\"\n",
       0},
      {"bad indirect post office",
       {"OUT.MMF"},
       {{"VXA/VXA.INI", "[VXAGateway]\r\nIndirect_PO=NETA/PO1\r\n"}},
       "366-0-0 Invalid Indirect Post Office Entry \"NETA/PO1\"\n",
       0},
      {"indirect post office before the temporary area is set",
       {"OUT.MMF"},
       {{"GW/SMTPGET.INI", kLocal + "Indirect_PO=NETA,GATE\r\n"}},
       "367-0-0 Unable to initialize Indirect Post Office List\n",
       0},
      {"indirect post office with a temporary area in the local section",
       {"OUT.MMF"},
       {{"GW/SMTPGET.INI", kLocal + "TemporaryArea=C:\\KS\r\nIndirect_PO=NETA,GATE\r\n"}},
       "",
       0},
      {"no address map",
       {"OUT.MMF"},
       {{"mail/SMTP/ADDR_MAP.CFG", std::nullopt}},
       "370-0-0 Cannot Access SMTP Address Map File \"M:SMTP\\ADDR_MAP.CFG\"\n",
       0},
      {"address map from another drive",
       {"OUT.MMF", "-DQ"},
       {},
       "370-0-0 Cannot Access SMTP Address Map File \"Q:SMTP\\ADDR_MAP.CFG\"\n",
       0,
       no_drive_q},
      {"address map line without a blank",
       {"OUT.MMF"},
       {{"mail/SMTP/ADDR_MAP.CFG", "A/B x\r\nNOBLANK\r\n"}},
       "372-0-0 Invalid SMTP Address Map - Bad Domain Spec\n",
       0},
      {"several findings in reading order",
       {"OUT.MMF"},
       {{"KS/KSCOMMON.INI", "[KESTREL Common]\r\nDropThreshold=x\r\n" + kTypes}, {"mail/SMTP/ADDR_MAP.CFG", "\r\n"}},
       "358-0-0 Drop Threshold Specified is Not a Number\n360-0-0 VOXA Gateway INI File Not Specified\n"
       "373-0-0 Invalid SMTP Address Map - Bad Post Office Spec\n",
       0},
      {"activity log that does not open", {"OUT.MMF"}, {{"KS/KSTRL.LOG/", ""}}, "", 82},
  };
  for (const Case& c : cases) {
    // The label is printed with a failing expectation, which would otherwise show only the line in
    // this shared loop.
    SCOPED_TRACE(c.label);
    for (const auto& [path, bytes] : c.files) {
      if (path.back() == '/') {
        // Earlier cases have left an activity log of this name, and a directory cannot be made
        // while the file exists. The slash is cut off because a path that ends in one does not
        // name a plain file.
        fs::remove(drive_.host(path.substr(0, path.size() - 1)));
        drive_.MakeDir(path);  // a directory where a file belongs
      } else {
        Set(path, bytes);
      }
    }
    // Only the files listed in the case are restored later. What the runs themselves write, such
    // as KS/KSTRL.LOG, stays for the cases that follow.
    const RunResult r = Run(c.args);
    EXPECT_EQ(c.out, r.out);
    EXPECT_EQ(c.status, r.status) << r.err;
    EXPECT_EQ(c.err, r.err);
    // Back to the working installation for the next case.
    for (const auto& [path, bytes] : c.files) {
      // remove_all also takes a directory that is not empty. The Set below then finds nothing left
      // to delete.
      if (path.back() == '/') fs::remove_all(drive_.host(path));
      const auto base = kInstallation.find(path);
      // A file that the installation does not have is deleted again instead of being restored.
      Set(path, base != kInstallation.end() ? std::optional<std::string>(base->second) : std::nullopt);
      // The fetch program is a link and not an entry of kInstallation, so the line above has just
      // removed it; it must be linked anew or the later cases would end with 106.
      if (path == "KS/SMTPGET.BIN") InstallFetchProgram();
    }
  }
}

// With -BF the numbered lines go to the named file with CR LF, and standard output stays empty.
TEST_F(KstrlRun, RunLogFileHoldsTheLinesWithCrLf) {
  // The old line must be gone afterwards: -BF starts the file anew, whereas the activity log set
  // up next is appended to.
  drive_.Write("GW/GW.LOG", "the last run's lines\r\n");
  Set("KS/KSTRL.LOG", "earlier records\r\n");
  // The threshold stands first, yet its range is reported after the INI finding, so the range is
  // judged later than the digits are: in the table above, 358 for a value that is no number comes
  // before 360.
  Set("KS/KSCOMMON.INI", "[KESTREL Common]\r\nDropThreshold=250\r\n" + kTypes);
  const RunResult r = Run({"-BFC:\\GW\\GW.LOG", "OUT.MMF"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.out);
  EXPECT_EQ(
      "360-0-0 VOXA Gateway INI File Not Specified\r\n"
      "365-0-0 Drop File Clean Up Threshold \"250\" is out of range\r\n",
      drive_.Read("GW/GW.LOG"));
  // Initialisation reports reach the run log only. The delivery runs with
  // the activity log open: its records follow the earlier ones (drop file
  // opened, closed for the refill, opened again, output file opened), and
  // none of them is an error record.
  const std::string activity = drive_.Read("KS/KSTRL.LOG");
  // The earlier text is 17 characters long with its CR LF, and the new records begin right behind
  // it. It is asserted because the offsets below rest on it.
  ASSERT_EQ(0u, activity.substr(0, 17).compare("earlier records\r\n"));
  std::vector<std::string> types;
  // A record takes 130 bytes, 128 characters and CR LF, and its first three digits are the type.
  for (size_t at = 17; at + 130 <= activity.size(); at += 130) types.push_back(activity.substr(at, 3));
  EXPECT_EQ((std::vector<std::string>{"005", "006", "005", "000"}), types);
  // The loop above passes over an incomplete record at the end, so the length is checked on its
  // own.
  EXPECT_EQ(0u, (activity.size() - 17) % 130);
  // No TemporaryArea is named in this test, and the run still makes KS/TEMP.
  EXPECT_TRUE(drive_.Exists("KS/TEMP"));
  // The lock file stays behind, empty, after a run that ended well. Its presence alone therefore
  // does not mean that a run is going on.
  EXPECT_EQ("", drive_.Read("KS/KSTRL.LCK"));
}

// A run that finds the lock taken must leave the queue and the activity log as they are, and must
// say nothing on either output it was given.
TEST_F(KstrlRun, SecondRunWhileTheLockIsHeldEndsWith255AndSaysNothing) {
  drive_.Write("KS/DROPSMTP.BIN", "queued messages");
  drive_.Write("GW/GW.LOG", "old");
  // This process holds the lock as a first run would.
  ASSERT_EQ(0, CFG_TakeLock("C:\\KS"));
  const RunResult held = Run({"-BFC:\\GW\\GW.LOG", "OUT.MMF"});
  // Released right after the run, before anything is checked, so that a failed expectation cannot
  // leave the lock held in the test process.
  CFG_ReleaseLock();
  EXPECT_EQ(255, held.status);
  EXPECT_EQ("", held.out);
  EXPECT_EQ("", drive_.Read("GW/GW.LOG"));  // emptied by -BF, nothing written
  // The activity log is opened only after the lock is taken, unlike the run log, which -BF has
  // already emptied by then.
  EXPECT_FALSE(drive_.Exists("KS/KSTRL.LOG"));
  EXPECT_EQ("queued messages", drive_.Read("KS/DROPSMTP.BIN"));
  EXPECT_TRUE(OverflowFiles("KS").empty());

  // Once it is released, the next run goes through (to a drop file of its
  // own: the bytes above are no drop file).
  Set("KS/DROPSMTP.BIN", std::nullopt);
  const RunResult free_run = Run({"OUT.MMF"});
  EXPECT_EQ(0, free_run.status);
  EXPECT_TRUE(drive_.Exists("KS/KSTRL.LOG"));
}

// Without KSTRLPath the run ends with 96 before it knows the common area, which is where the lock
// file belongs.
TEST_F(KstrlRun, RunThatStopsBeforeTheLockDoesNotCreateIt) {
  Set("GW/SMTPGET.INI", "[KESTREL Local]\r\nCallingGateway=SMTP\r\n");
  EXPECT_EQ(96, Run({"OUT.MMF"}).status);
  EXPECT_FALSE(drive_.Exists("KS/KSTRL.LCK"));
}

TEST_F(KstrlRun, ListOverflowFilesAreRemovedWhateverTheEnd) {
  // Prefixes and indirect post offices beyond the windows, so that the lists
  // write their overflow files.
  std::string types = "[VXA TYPES]\r\n";
  // Ten prefixes here, and three entries each for the indirect post offices and the address map
  // below.
  for (int i = 0; i < 10; ++i) types += "VXAaddr=p" + std::to_string(i) + "!\r\n";
  Set("KS/KSCOMMON.INI", kCommonHead + types);
  // TemporaryArea comes before the Indirect_PO lines, since the list cannot be set up without it
  // (message 367). It names KS, the directory that is searched for leftovers.
  Set("GW/SMTPGET.INI", kLocal + "TemporaryArea=C:\\KS\r\nIndirect_PO=A,G\r\nIndirect_PO=B,G\r\nIndirect_PO=C,G\r\n");
  Set("mail/SMTP/ADDR_MAP.CFG", "A/1 a\r\nA/2 b\r\nA/3 c\r\n");
  EXPECT_EQ(0, Run({"OUT.MMF"}).status);
  EXPECT_TRUE(OverflowFiles("KS").empty());
  Set("KS/SMTPGET.BIN", std::nullopt);  // initialisation now fails after the lists were filled
  EXPECT_EQ(106, Run({"OUT.MMF"}).status);
  EXPECT_TRUE(OverflowFiles("KS").empty());
}

// Only the absence of a crash is tested here, so any numbered ending is accepted and the lines the
// run prints are not compared.
TEST_F(KstrlRun, NoInputFileContentCrashesARun) {
  // Binary bytes, lines of thousands of characters, truncated last lines, in
  // every file the run reads.
  std::vector<std::string> contents;
  std::string binary;
  // As 131 is odd, every 256 steps go through all byte values once: 7, 138, 13 and so on. The 4096
  // bytes hold each value sixteen times, among them NUL, CR and LF.
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 131 + 7) % 256);
  contents.push_back(binary);
  // Key and value are 20000 characters each, and the last line has no line end.
  contents.push_back("[KESTREL Local]\r\n" + std::string(20000, 'K') + "=" + std::string(20000, 'v'));
  // An overlong path, a value made of nothing but separators, and a section name whose bracket
  // never closes.
  contents.push_back("[KESTREL Common]\r\nKSTRLPath=" + std::string(5000, 'p') +
                     "\r\nIndirect_PO=" + std::string(3000, ',') + "\r\n[" + std::string(4000, 'S'));
  // Both halves of the indirect post office are 250 characters long, and the file breaks off after
  // a key without its equals sign.
  contents.push_back(kLocal + "Indirect_PO=" + std::string(250, '/') + "," + std::string(250, 'a') + "\r\nVXAaddr");
  // The key stands behind 3000 blanks, a line ends in LF alone, and the last section header is cut
  // before its bracket.
  contents.push_back("[VXA TYPES]\r\n" + std::string(3000, ' ') + "VXAaddr=" + std::string(255, 'f') + "\n[VXA TYPES");
  for (size_t i = 0; i < contents.size(); ++i) {
    // Five contents in four files make twenty runs, each with one damaged file among three whole
    // ones.
    for (const char* path : {"GW/SMTPGET.INI", "KS/KSCOMMON.INI", "VXA/VXA.INI", "mail/SMTP/ADDR_MAP.CFG"}) {
      SCOPED_TRACE(std::string(path) + " #" + std::to_string(i));
      Set(path, contents[i]);
      const RunResult r = Run({"OUT.MMF"});
      // A numbered status or success, never a signal or a sanitizer's report.
      EXPECT_TRUE(r.status == 0 || (r.status >= 94 && r.status <= 113)) << r.status << "\n" << r.err;
      // Checked apart from the status, so that a run which complains on standard error and still
      // ends with an accepted number fails too.
      EXPECT_EQ("", r.err);
      // at throws for a path that is not in the installation, so a file added to the list above
      // needs an entry in kInstallation.
      Set(path, kInstallation.at(path));
    }
  }
}

}  // namespace
