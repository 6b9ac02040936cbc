// KSTRLINS run as a user would: its exit statuses, a whole installation
// through the key script console and through a real terminal (tmux), and
// the polls of both gateways from the directories it installed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_drive.h"

namespace fs = std::filesystem;
using kestrel_test::BuiltProgram;
using kestrel_test::RunProgram;
using kestrel_test::RunResult;
using kestrel_test::TempDrive;

namespace {

std::string ReadHost(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A message of the post office's outbox, as its fetch program finds it.
std::string OutboxMessage(const std::string& to, const std::string& subject) {
  const std::string body = "Hello there.\r\n";
  return "TO:" + to + "\r\nFROM:CSI:HQNET/LONDON/JSMITH\r\nDATE:2024-05-10\r\nTIME:09:03\r\nSUBJECT:" + subject +
         "\r\nTEXT:" + std::to_string(body.size()) + "\r\n" + body;
}

// The answers of a plain first installation with the defaults.
constexpr const char* kInstallKeys =
    "ENTER               # post office M:\\MAILDATA\n"
    "ENTER \"Y\" ENTER  # common area M:\\MAILDATA\\KSTRL, create it\n"
    "\"C:\\GW\\SMTP\" ENTER\n"
    "\"C:\\GW\\VXA\" ENTER\n"
    "\"Y\" ENTER        # continue the installation\n"
    "SPACE              # the completion pause\n";

// The same answers on the installed system: the common area exists.
constexpr const char* kReinstallKeys =
    "ENTER ENTER \"Y\" ENTER \"C:\\GW\\SMTP\" ENTER \"C:\\GW\\VXA\" ENTER \"Y\" ENTER SPACE";

constexpr const char* kSmtpIni = "[KESTREL Local]\r\nCallingGateway = SMTP\r\nKSTRLPath = M:\\MAILDATA\\KSTRL\r\n";
constexpr const char* kVoxaIni = "[KESTREL Local]\r\nCallingGateway = VOXA\r\nKSTRLPath = M:\\MAILDATA\\KSTRL\r\n";

// A mail PC before the installation: the post office and mail drive on M:
// (with two messages waiting in its outbox), both gateways on C: with the
// post office's fetch program, and the install kit as the build leaves it,
// copied to C:\KIT.
class KstrlinsTest : public ::testing::Test {
 protected:
  KstrlinsTest() : drive_({{'C', "c"}, {'M', "m"}}) {}

  void SetUp() override {
    for (const char* part : {"FOLDERS", "GLB", "TPL", "USR"}) drive_.MakeDir(std::string("m/MAILDATA/") + part);
    drive_.Write("m/SMTP/ADDR_MAP.CFG", "HQNET/LONDON london.example.com\r\n");
    drive_.Write("m/OUTBOX/MSG01.MMF", OutboxMessage("SMTP:ann.lee@example.com", "For the SMTP gateway"));
    drive_.Write("m/OUTBOX/MSG02.MMF", OutboxMessage("SMTP:fax!+44-20-7946-0018", "For the VOXA gateway"));
    drive_.MakeDir("c/KIT");
    for (const char* name : {"KSTRLINS", "KSTRL", "KSTRLINS.INI", "KSCOMMON.INI", "KSSMTP.INI", "KSVOXA.INI"}) {
      fs::copy_file(BuiltProgram(name), drive_.host(std::string("c/KIT/") + name));
    }
    for (const char* gateway : {"c/GW/SMTP", "c/GW/VXA"}) {
      drive_.MakeDir(gateway);
      fs::copy_file(BuiltProgram("pofetch"), drive_.host(std::string(gateway) + "/SMTPGET.EXE"));
    }
    drive_.Write("c/GW/VXA/GATEWAY.INI", "[VXAGateway]\r\n");
    drive_.MakeDir("c/DELIVER/SMTP");
    drive_.MakeDir("c/DELIVER/VOXA");
    drive_.Write("keys.txt", kInstallKeys);
  }

  RunResult Install(const std::string& keys_file, const std::string& program = "") {
    const std::string exe = program.empty() ? drive_.host("c/KIT/KSTRLINS") : program;
    return RunProgram(
        exe, {}, drive_.host("c"), drive_.drives_spec(), 120,
        {"KESTREL_CONSOLE_SCRIPT=" + drive_.host(keys_file), "KESTREL_CONSOLE_DUMP=" + drive_.host("dump.txt")});
  }

  RunResult Poll(const char* gateway, const char* delivered) {
    return RunProgram(BuiltProgram("gwpoll"), {gateway, delivered}, drive_.host("c"), drive_.drives_spec());
  }

  // The delivered messages of a gateway, concatenated.
  std::string Delivered(const std::string& gateway) {
    std::string all;
    for (const auto& entry : fs::directory_iterator(drive_.host("c/DELIVER/" + gateway))) {
      all += ReadHost(entry.path().string());
    }
    return all;
  }

  void ExpectInstalled() {
    EXPECT_EQ(ReadHost(BuiltProgram("pofetch")), drive_.Read("m/MAILDATA/KSTRL/SMTPGET.BIN"));
    EXPECT_EQ(ReadHost(BuiltProgram("KSTRL")), drive_.Read("c/GW/SMTP/SMTPGET.EXE"));
    EXPECT_EQ(ReadHost(BuiltProgram("KSTRL")), drive_.Read("c/GW/VXA/SMTPGET.EXE"));
    EXPECT_EQ(kSmtpIni, drive_.Read("c/GW/SMTP/SMTPGET.INI"));
    EXPECT_EQ(kVoxaIni, drive_.Read("c/GW/VXA/SMTPGET.INI"));
    const std::string common = drive_.Read("m/MAILDATA/KSTRL/KSCOMMON.INI");
    EXPECT_NE(std::string::npos, common.find("VOXAGatewayINI = C:\\GW\\VXA\\GATEWAY.INI\r\n[VXA TYPES]\r\n"));
    EXPECT_NE(std::string::npos, common.find("VXAAddr = fax!\r\n"));
  }

  // Both gateways poll from the installed directories, with no file edited
  // since the installer ran: each receives the message meant for it.
  void ExpectBothGatewaysPoll() {
    const RunResult smtp = Poll("C:\\GW\\SMTP", "C:\\DELIVER\\SMTP");
    EXPECT_EQ(0, smtp.status) << smtp.out << smtp.err;
    const RunResult voxa = Poll("C:\\GW\\VXA", "C:\\DELIVER\\VOXA");
    EXPECT_EQ(0, voxa.status) << voxa.out << voxa.err;
    EXPECT_NE(std::string::npos, Delivered("SMTP").find("SUBJECT:For the SMTP gateway"));
    EXPECT_EQ(std::string::npos, Delivered("SMTP").find("SUBJECT:For the VOXA gateway"));
    EXPECT_NE(std::string::npos, Delivered("VOXA").find("SUBJECT:For the VOXA gateway"));
    EXPECT_EQ(std::string::npos, Delivered("VOXA").find("SUBJECT:For the SMTP gateway"));
  }

  TempDrive drive_;
};

}  // namespace

TEST_F(KstrlinsTest, InstallsAndBothGatewaysPollFromTheInstalledDirectories) {
  const RunResult run = Install("keys.txt");
  ASSERT_EQ(0, run.status) << run.err;
  EXPECT_EQ("", run.err);
  const std::string dump = ReadHost(drive_.host("dump.txt"));
  EXPECT_NE(std::string::npos, dump.find("VOXA Kestrel Installation Complete"));
  EXPECT_NE(std::string::npos, dump.find("Copying C:\\KIT\\KSTRL C:\\GW\\SMTP\\SMTPGET.EXE"));
  ExpectInstalled();
  ExpectBothGatewaysPoll();

  // The same answers again change no INI file and no program: the fetch
  // program kept by the first run stays, though the gateway now holds KSTRL.
  const std::string smtp_ini = drive_.Read("c/GW/SMTP/SMTPGET.INI");
  const std::string voxa_ini = drive_.Read("c/GW/VXA/SMTPGET.INI");
  const std::string common_ini = drive_.Read("m/MAILDATA/KSTRL/KSCOMMON.INI");
  drive_.Write("again.txt", kReinstallKeys);
  ASSERT_EQ(0, Install("again.txt").status);
  ExpectInstalled();
  EXPECT_EQ(smtp_ini, drive_.Read("c/GW/SMTP/SMTPGET.INI"));
  EXPECT_EQ(voxa_ini, drive_.Read("c/GW/VXA/SMTPGET.INI"));
  EXPECT_EQ(common_ini, drive_.Read("m/MAILDATA/KSTRL/KSCOMMON.INI"));
}

TEST_F(KstrlinsTest, LinksUnderTheNamesItWritesAreReplacedNotWrittenThrough) {
  // SMTPGET.INI of one gateway is a link that points nowhere (a copy through
  // it would create the file it names), the other's a link to a file of
  // someone else's (a copy through it would overwrite that file).
  drive_.Write("outside/THEIRS.INI", "someone else's");
  fs::create_symlink(drive_.host("outside/NEW.INI"), drive_.host("c/GW/SMTP/SMTPGET.INI"));
  fs::create_symlink(drive_.host("outside/THEIRS.INI"), drive_.host("c/GW/VXA/SMTPGET.INI"));
  const RunResult run = Install("keys.txt");
  ASSERT_EQ(0, run.status) << run.err;
  ExpectInstalled();
  EXPECT_FALSE(fs::is_symlink(drive_.host("c/GW/SMTP/SMTPGET.INI")));
  EXPECT_FALSE(fs::is_symlink(drive_.host("c/GW/VXA/SMTPGET.INI")));
  EXPECT_FALSE(drive_.Exists("outside/NEW.INI"));
  EXPECT_EQ("someone else's", drive_.Read("outside/THEIRS.INI"));
  ExpectBothGatewaysPoll();
}

TEST_F(KstrlinsTest, NewFetchProgramPutInBeforeASecondRunIsKept) {
  ASSERT_EQ(0, Install("keys.txt").status);
  // The administrator puts a new fetch program in the gateway by hand.
  const std::string new_fetch = ReadHost(BuiltProgram("fake_fetch"));
  ASSERT_NE(ReadHost(BuiltProgram("pofetch")), new_fetch);
  fs::remove(drive_.host("c/GW/SMTP/SMTPGET.EXE"));
  fs::copy_file(BuiltProgram("fake_fetch"), drive_.host("c/GW/SMTP/SMTPGET.EXE"));
  drive_.Write("again.txt", kReinstallKeys);
  ASSERT_EQ(0, Install("again.txt").status);
  EXPECT_EQ(new_fetch, drive_.Read("m/MAILDATA/KSTRL/SMTPGET.BIN"));
  EXPECT_EQ(ReadHost(BuiltProgram("KSTRL")), drive_.Read("c/GW/SMTP/SMTPGET.EXE"));
  EXPECT_EQ(ReadHost(BuiltProgram("KSTRL")), drive_.Read("c/GW/VXA/SMTPGET.EXE"));
}

TEST_F(KstrlinsTest, ExitStatuses) {
  struct Case {
    const char* label;
    const char* ini;  // install INI, nullptr: none
    const char* keys;
    int status;
    const char* err;  // the standard error stream, time stamps as "[T] "
  };
  const Case cases[] = {
      {"no install INI", nullptr, "SPACE", 2,
       "[T] Err: -9616 Function: INIHndlOpenFile An Undefined Error Has Occured\r\n"
       "Error: Unable to Open INI File: C:\\KIT\\KSTRLINS.INI\n"},
      {"no install section", "[Install]\r\n", "SPACE", 3,
       "Error: Unable to find [Kestrel Installation] section in INI File\n"},
      {"Escape", "[Kestrel Installation]\r\n", "ESC", 107,
       "KSTRLINS: installation aborted with Escape at a path question (exit status 107); nothing was copied or "
       "written: run KSTRLINS again to install\n"},
      {"common area not created", "[Kestrel Installation]\r\n",
       "ENTER DEL DEL DEL DEL DEL DEL DEL DEL DEL DEL DEL DEL DEL DEL DEL DEL DEL \"M:\\NONE\\KSTRL\" ENTER "
       "\"Y\" ENTER \"C:\\GW\\SMTP\" ENTER \"C:\\GW\\VXA\" ENTER \"Y\" ENTER SPACE",
       4,
       "KSTRLINS: Unable to Create the Kestrel Common Directory M:\\NONE\\KSTRL (exit status 4); its parent "
       "directory must exist: create it, or give another common area\n"},
      {"INI update failed", "[Kestrel Installation]\r\n", kInstallKeys, 102,
       "KSTRLINS: Unable to Update the SMTPGET.INI for the VOXA Gateway (exit status 102); files copied or updated "
       "before it stay: mend the cause and run KSTRLINS again\n"},
      {"key script too short", nullptr, "ENTER", 125,
       "console: the key script has no more keys while the program waits for one (exit status 125); add the keys "
       "it lacks to the script (KESTREL_CONSOLE_DUMP shows the screen it stopped at)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove(drive_.host("c/KIT/KSTRLINS.INI"));
    if (c.ini != nullptr) drive_.Write("c/KIT/KSTRLINS.INI", c.ini);
    if (c.status == 125) fs::copy_file(BuiltProgram("KSTRLINS.INI"), drive_.host("c/KIT/KSTRLINS.INI"));
    drive_.Write("case.txt", c.keys);
    const RunResult run = Install("case.txt");
    EXPECT_EQ(c.status, run.status);
    EXPECT_EQ(c.err, std::regex_replace(run.err, std::regex(R"(\[\d\d-\d\d-\d+ \d\d:\d\d:\d\d\] )"), "[T] "));
    EXPECT_EQ(c.status == 125, ReadHost(drive_.host("dump.txt")).find("no more keys") != std::string::npos);
  }
}

TEST_F(KstrlinsTest, KeyScriptWithAMisspeltKeyIsRefusedBeforeAnythingIsDone) {
  drive_.Write("typo.txt",
               "ENTER\nENTER ENTRE \"Y\" ENTER \"C:\\GW\\SMTP\" ENTER \"C:\\GW\\VXA\" ENTER \"Y\" ENTER SPACE\n");
  const RunResult run = Install("typo.txt");
  EXPECT_EQ(125, run.status);
  EXPECT_EQ("console: key script " + drive_.host("typo.txt") +
                ": unknown token ENTRE at line 2, column 7 (token 3): a key is named as in ENTER, ESC, F1 (upper "
                "case), text to type stands in double quotes (exit status 125); mend the script\n",
            run.err);
  EXPECT_FALSE(drive_.Exists("m/MAILDATA/KSTRL"));
  EXPECT_FALSE(drive_.Exists("c/GW/SMTP/SMTPGET.INI"));
}

TEST_F(KstrlinsTest, ProgramOutsideEveryDriveEndsWith104) {
  // The drive table maps only M:, so the program's own path has no DOS form.
  const RunResult run = RunProgram(drive_.host("c/KIT/KSTRLINS"), {}, drive_.host("m"), "M=" + drive_.host("m"), 120,
                                   {"KESTREL_CONSOLE_SCRIPT=" + drive_.host("keys.txt")});
  EXPECT_EQ(104, run.status);
  EXPECT_EQ("KSTRLINS: its directory " + drive_.host("c/KIT") +
                " is on no drive of the drive table M=" + drive_.host("m") +
                " (exit status 104); it reads its kit (KSTRLINS.INI, KSTRL and the INI files beside it) from that "
                "directory, which must lie on a drive of KESTREL_DRIVES: copy the directory's files into a directory "
                "on a mapped drive and run the copy of KSTRLINS there, or map a drive onto the directory or one above "
                "it\n",
            run.err);
}

TEST_F(KstrlinsTest, WithoutATerminalOrAKeyScriptEndsWithALineAndNoEscapes) {
  const RunResult run = RunProgram(drive_.host("c/KIT/KSTRLINS"), {}, drive_.host("c"), drive_.drives_spec());
  EXPECT_EQ(125, run.status);
  EXPECT_EQ("", run.out);
  EXPECT_EQ(
      "console: standard output is not a terminal, so the screen cannot be shown (exit status 125); run the "
      "program on a terminal, or give its keys in KESTREL_CONSOLE_SCRIPT\n",
      run.err);
  EXPECT_FALSE(drive_.Exists("m/MAILDATA/KSTRL"));
}

// --- The same installation on a real terminal ---------------------------------

namespace {

// Runs a shell command and gives its standard output.
std::string Shell(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// A tmux server of its own, with one window (80 x 25 unless told) running a
// command.
class Tmux {
 public:
  Tmux(const std::string& socket, const std::string& command, int columns = 80, int rows = 25)
      : tmux_("tmux -S " + Quote(socket) + " -f /dev/null ") {
    Shell(tmux_ + "new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(rows) + " -s kstrlins " +
          Quote(command) + " 2>&1");
  }
  void Resize(int columns, int rows) {
    Shell(tmux_ + "resize-window -t kstrlins -x " + std::to_string(columns) + " -y " + std::to_string(rows));
  }
  ~Tmux() { Shell(tmux_ + "kill-server 2>/dev/null"); }

  std::string Screen() { return Shell(tmux_ + "capture-pane -p -t kstrlins 2>/dev/null"); }
  void Keys(const std::string& keys) { Shell(tmux_ + "send-keys -t kstrlins " + keys); }
  void Text(const std::string& text) { Shell(tmux_ + "send-keys -t kstrlins -l " + Quote(text)); }

  // Polls the screen until it shows text (generous limit for a busy machine).
  bool WaitFor(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (Screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  std::string tmux_;
};

}  // namespace

TEST_F(KstrlinsTest, InstallsThroughARealTerminal) {
  if (Shell("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
  const std::string status_file = drive_.host("status.txt");
  const std::string command = "cd " + Quote(drive_.host("c")) + " && KESTREL_DRIVES=" + Quote(drive_.drives_spec()) +
                              " " + Quote(drive_.host("c/KIT/KSTRLINS")) + "; echo $? > " + Quote(status_file) +
                              "; sleep 600";
  Tmux tmux(drive_.host("tmux.sock"), command);

  ASSERT_TRUE(tmux.WaitFor("Enter the Path to the Microsoft Mail Post Office:")) << tmux.Screen();
  std::string screen = tmux.Screen();
  EXPECT_NE(std::string::npos, screen.find("VOXA Kestrel Installation v. 2.00"));
  EXPECT_NE(std::string::npos, screen.find(" M:\\MAILDATA"));
  EXPECT_NE(std::string::npos, screen.find("The Path to the Microsoft Mail Post Office Data Directory"));
  std::string rule;
  for (int i = 0; i < 80; ++i) rule += "\u2500";
  EXPECT_NE(std::string::npos, screen.find(rule));

  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitFor("Directory for the Common Portion of Kestrel"));
  EXPECT_TRUE(tmux.WaitFor(" M:\\MAILDATA\\KSTRL"));
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitFor("Directory Does Not Exist.  Create ?"));
  tmux.Text("y");
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitFor("The Path to the Microsoft Mail SMTP Gateway Executables"));
  tmux.Text("c:\\gw\\nope");
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitFor("Error: SMTPGET.EXE was not found in Specified Directory"));
  for (int i = 0; i < 10; ++i) tmux.Keys("BSpace");  // the cursor is at the field's start: no effect
  for (int i = 0; i < 10; ++i) tmux.Keys("DC");      // Delete clears the field
  tmux.Text("c:\\gw\\smtp");
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitFor("The Path to the VOXA Gateway Executables"));
  tmux.Text("c:\\gw\\vxa");
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitFor("Continue the Installation ?"));
  tmux.Text("y");
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitFor("Strike Any Key to Continue")) << tmux.Screen();
  screen = tmux.Screen();
  EXPECT_NE(std::string::npos, screen.find("VOXA Kestrel Installation Complete"));
  EXPECT_NE(std::string::npos, screen.find("Updating Kestrel INI Files"));
  tmux.Keys("Space");

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(status_file) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(fs::exists(status_file));
  std::string status;
  while (std::chrono::steady_clock::now() < deadline && (status = ReadHost(status_file)).empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ("0\n", status);
  ExpectInstalled();
  ExpectBothGatewaysPoll();
}

TEST_F(KstrlinsTest, TerminalSmallerThanTheScreenWaitsForAResize) {
  if (Shell("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
  const std::string command = "cd " + Quote(drive_.host("c")) + " && KESTREL_DRIVES=" + Quote(drive_.drives_spec()) +
                              " " + Quote(drive_.host("c/KIT/KSTRLINS")) + "; echo EXIT=$?; sleep 600";
  Tmux tmux(drive_.host("tmux.sock"), command, 60, 20);
  ASSERT_TRUE(tmux.WaitFor("This screen needs a terminal of 80 x 25; this one is 60 x")) << tmux.Screen();
  EXPECT_EQ(std::string::npos, tmux.Screen().find("VOXA Kestrel Installation"));
  // A key typed at the notice is dropped: the post office question is still
  // open once the screen is whole.
  tmux.Keys("Enter");
  tmux.Resize(79, 25);
  ASSERT_TRUE(tmux.WaitFor("this one is 79 x 25")) << tmux.Screen();
  tmux.Resize(80, 25);
  ASSERT_TRUE(tmux.WaitFor("Enter the Path to the Microsoft Mail Post Office:")) << tmux.Screen();
  std::string screen = tmux.Screen();
  EXPECT_NE(std::string::npos, screen.find("VOXA Kestrel Installation v. 2.00"));
  EXPECT_NE(std::string::npos, screen.find("The Path to the Microsoft Mail Post Office Data Directory"));
  EXPECT_EQ(std::string::npos, screen.find("Enlarge the terminal"));
  EXPECT_EQ(std::string::npos, screen.find("Directory for the Common Portion of Kestrel"));
  // Larger than the screen changes nothing; the answer is taken as usual.
  tmux.Resize(100, 30);
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitFor("Directory for the Common Portion of Kestrel")) << tmux.Screen();
  // Escape ends the run; its reason stands on the terminal after the screen.
  tmux.Keys("Escape");
  ASSERT_TRUE(tmux.WaitFor("EXIT=107")) << tmux.Screen();
  EXPECT_NE(std::string::npos, tmux.Screen().find("KSTRLINS: installation aborted with Escape at a path question"));
}

// Ctrl-C on the terminal ends the run with the terminal given back and,
// as every way out, one line on standard error saying what became of the
// installation.
TEST_F(KstrlinsTest, CtrlCEndsTheRunWithALineOnStandardError) {
  if (Shell("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
  drive_.Write("run.sh",
               "trap 'echo INTERRUPTED' INT\n"  // the shell outlives the Ctrl-C
               "cd \"$1\" && KESTREL_DRIVES=\"$2\" \"$3\" 2>\"$4\"\n"
               "echo EXIT=$?\n"
               "exec sleep 600\n");
  const std::string err = drive_.host("err.txt");
  const std::string command = "sh " + Quote(drive_.host("run.sh")) + " " + Quote(drive_.host("c")) + " " +
                              Quote(drive_.drives_spec()) + " " + Quote(drive_.host("c/KIT/KSTRLINS")) + " " +
                              Quote(err);
  Tmux tmux(drive_.host("tmux.sock"), command);
  ASSERT_TRUE(tmux.WaitFor("Enter the Path to the Microsoft Mail Post Office:")) << tmux.Screen();
  tmux.Keys("C-c");
  ASSERT_TRUE(tmux.WaitFor("EXIT=130")) << tmux.Screen();
  EXPECT_EQ(
      "KSTRLINS: interrupted by Ctrl-C (SIGINT) at a question; nothing was copied or written: run KSTRLINS again "
      "to install\n",
      ReadHost(err));
  EXPECT_EQ(std::string::npos, tmux.Screen().find("VOXA Kestrel Installation"));  // the screen was cleared
  EXPECT_FALSE(drive_.Exists("m/MAILDATA/KSTRL"));
}

TEST_F(KstrlinsTest, ReinstallingKeepsEveryReplacedIniFileThatDiffers) {
  ASSERT_EQ(0, Install("keys.txt").status);
  // The administrator tunes the common INI and the VOXA gateway's after the
  // first installation; the SMTP gateway's stays as it was written.
  const std::string edited = drive_.Read("m/MAILDATA/KSTRL/KSCOMMON.INI") + "DropThreshold = 60\r\n";
  drive_.Write("m/MAILDATA/KSTRL/KSCOMMON.INI", edited);
  const std::string voxa_edited = drive_.Read("c/GW/VXA/SMTPGET.INI") + "TemporaryArea = C:\\TMP\r\n";
  drive_.Write("c/GW/VXA/SMTPGET.INI", voxa_edited);
  drive_.Write("again.txt", kReinstallKeys);

  ASSERT_EQ(0, Install("again.txt").status);
  const std::string dump = ReadHost(drive_.host("dump.txt"));
  EXPECT_NE(std::string::npos, dump.find("Keeping the replaced file as M:\\MAILDATA\\KSTRL\\KSCOMMON.BAK"));
  EXPECT_NE(std::string::npos, dump.find("Skipping C:\\GW\\SMTP\\SMTPGET.EXE M:\\MAILDATA\\KSTRL\\SMTPGET.BIN"));
  EXPECT_EQ(std::string::npos, dump.find("Copying C:\\GW\\SMTP\\SMTPGET.EXE"));
  EXPECT_EQ(edited, drive_.Read("m/MAILDATA/KSTRL/KSCOMMON.BAK"));
  EXPECT_EQ(voxa_edited, drive_.Read("c/GW/VXA/SMTPGET.BAK"));
  // Once its keys are written again the SMTP gateway's INI is what it was:
  // a backup of the same bytes keeps nothing, and is not left beside it.
  EXPECT_NE(std::string::npos, dump.find("Removing C:\\GW\\SMTP\\SMTPGET.BAK again"));
  EXPECT_FALSE(drive_.Exists("c/GW/SMTP/SMTPGET.BAK"));
  ExpectInstalled();

  // A third run: what the second run left comes back alike, so no backup
  // stays; the ones of the administrator's edits stay as they are.
  ASSERT_EQ(0, Install("again.txt").status);
  EXPECT_EQ(edited, drive_.Read("m/MAILDATA/KSTRL/KSCOMMON.BAK"));
  EXPECT_EQ(voxa_edited, drive_.Read("c/GW/VXA/SMTPGET.BAK"));
  for (const char* name :
       {"m/MAILDATA/KSTRL/KSCOMMON.B01", "c/GW/SMTP/SMTPGET.BAK", "c/GW/SMTP/SMTPGET.B01", "c/GW/VXA/SMTPGET.B01"}) {
    EXPECT_FALSE(drive_.Exists(name)) << name;
  }
  ExpectInstalled();
}
