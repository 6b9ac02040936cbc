// A whole installation, driven in-process through the key script console:
// the questions, their rejections, the copies and the INI files written.
#include "installer/ins.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/mem.h"
#include "common/numbering.h"
#include "inilib/inihndl.h"
#include "installer/ins_copy.h"
#include "installer/ins_paths.h"
#include "installer/ins_ui.h"
#include "installer/screen/scr.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "tests/support/temp_drive.h"

using kestrel_test::TempDrive;

namespace {

// One screen as the key script console dumped it.
struct Frame {
  std::string header;
  std::vector<std::string> rows;  // rows[1] .. rows[25], UTF-8
};

std::vector<Frame> ReadFrames(const std::string& host_path) {
  std::ifstream in(host_path);
  std::vector<Frame> frames;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("== ", 0) != 0) continue;
    Frame f;
    f.header = line;
    std::getline(in, line);  // cursor
    f.rows.push_back("");
    for (int r = 1; r <= kConRows && std::getline(in, line); ++r) f.rows.push_back(line);
    for (int r = 1; r <= kConRows && std::getline(in, line); ++r) {
    }
    frames.push_back(f);
  }
  return frames;
}

// The 80 characters of a screen row, trailing blanks removed.
std::string Row(int row) {
  std::string text = Con_RowText(row);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string Trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Keys that clear a field of `length` characters (the cursor starts on its
// first character) and type text into it, ended by Enter.
std::string Retype(size_t length, const std::string& text) {
  std::string keys;
  for (size_t i = 0; i < length; ++i) keys += "DEL ";
  return keys + "\"" + text + "\" ENTER\n";
}

std::string ReadKit(const std::string& name) {
  std::ifstream in(std::string(KESTREL_SOURCE_DIR) + "/installer/kit/" + name, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

constexpr int64_t kFetchStamp = 741484800;   // 1993-07-01
constexpr int64_t kKstrlStamp = 1104537600;  // 2005-01-01

// A PC that sees a post office on M:, two gateways on C: and the install kit
// in C:\KIT. A: is a floppy that holds a disk.
class InstallTest : public ::testing::Test {
 protected:
  InstallTest() : drive_({{'A', "a"}, {'C', "c"}, {'M', "m"}}) {}

  void SetUp() override {
    Numbering_Set(Numbering::kKstrlins);
    for (const char* part : {"FOLDERS", "GLB", "TPL", "USR"}) drive_.MakeDir(std::string("m/MAILDATA/") + part);
    drive_.MakeDir("m/NOPO");
    for (const char* name : {"KSTRLINS.INI", "KSCOMMON.INI", "KSSMTP.INI", "KSVOXA.INI"}) {
      drive_.Write(std::string("c/KIT/") + name, ReadKit(name));
    }
    drive_.Write("c/KIT/KSTRL", "the router program");
    ASSERT_EQ(0, Dos_SetFileTime("C:\\KIT\\KSTRL", kKstrlStamp));
    drive_.Write("c/GW/SMTP/SMTPGET.EXE", "the real fetch program");
    ASSERT_EQ(0, Dos_SetFileTime("C:\\GW\\SMTP\\SMTPGET.EXE", kFetchStamp));
    // A read-only fetch program is replaced and stays read-only.
    ASSERT_EQ(0, Dos_SetAttributes("C:\\GW\\SMTP\\SMTPGET.EXE", kDosAttrReadOnly | kDosAttrArchive));
    drive_.Write("c/GW/VXA/SMTPGET.EXE", "the real fetch program");
    drive_.Write("c/GW/VXA/GATEWAY.INI", "[VXAGateway]\r\n");
    drive_.MakeDir("c/GW/NOPE");
    dump_ = drive_.host("dump.txt");
  }
  void TearDown() override {
    Numbering_Set(Numbering::kKstrl);
    Ins_SetFreeSpaceQuery(nullptr);
  }

  int16_t Run(const std::string& keys, const char* program = "C:\\KIT\\KSTRLINS.EXE") {
    EXPECT_EQ(kConScriptOk, Con_UseScript(keys.c_str(), dump_.c_str()));
    const char* argv[] = {program, "-X", "/Y", nullptr};
    const int16_t result = Ins_Main(3, argv);
    Con_Close();
    frames_ = ReadFrames(dump_);
    return result;
  }

  // True when some frame shows text on one of the rows first..last.
  bool Shown(const std::string& text, int first, int last) const {
    for (const Frame& f : frames_) {
      for (int r = first; r <= last && r < static_cast<int>(f.rows.size()); ++r) {
        if (f.rows[r].find(text) != std::string::npos) return true;
      }
    }
    return false;
  }
  bool ShownInMessages(const std::string& text) const { return Shown(text, 21, 24); }
  // The first screen row on which some frame shows text; 0 when none does.
  int RowShowing(const std::string& text) const {
    for (const Frame& f : frames_) {
      for (int r = 1; r < static_cast<int>(f.rows.size()); ++r) {
        if (f.rows[r].find(text) != std::string::npos) return r;
      }
    }
    return 0;
  }
  // True when a key was read after the script's last one (a pause or a
  // question the script did not expect).
  bool ReadPastTheScript() const {
    for (const Frame& f : frames_) {
      if (f.header.find("no more keys") != std::string::npos) return true;
    }
    return false;
  }
  bool ShownInWork(const std::string& text) const { return Shown(text, 4, 20); }

  void ExpectBlankScreen() {
    for (int r = 1; r <= kConRows; ++r) EXPECT_EQ("", Row(r)) << "row " << r;
    EXPECT_EQ(kConCursorNormal, Con_CursorShape());
  }

  TempDrive drive_;
  std::string dump_;
  std::vector<Frame> frames_;
};

// The answers of a first installation, with one rejection of each kind on
// the way and a second pass after N at the confirmation.
std::string FirstInstallKeys() {
  std::string keys;
  // Post office: too long, bad syntax, no post office there, then accepted
  // in lower case with a trailing backslash.
  keys += Retype(11, "M:\\" + std::string(123, 'A'));
  keys += Retype(126, "M:\\MAIL DATA");
  keys += Retype(12, "M:\\NOPO");
  keys += Retype(7, "m:\\maildata\\");
  // Common area: the default stands in the field; the floppy is refused;
  // N to the creation asks again; Y accepts.
  keys += Retype(17, "A:\\KSTRL");
  keys += Retype(8, "M:\\MAILDATA\\KSTRL") + "\"n\" ENTER ENTER \"y\" ENTER\n";
  // SMTP gateway: a directory without the fetch program, then accepted.
  keys += "\"C:\\GW\\NOPE\" ENTER " + Retype(10, "C:\\GW\\SMTP\\");
  // VOXA gateway: the SMTP gateway's directory, then accepted.
  keys += "\"C:\\GW\\SMTP\" ENTER " + Retype(10, "C:\\GW\\VXA");
  // Not yet: all four questions again, the answers in their fields.
  keys += "\"N\" ENTER\n";
  keys += "ENTER ENTER \"Y\" ENTER ENTER ENTER\n";
  keys += "\"Y\" ENTER\n";
  keys += "SPACE\n";  // the completion pause
  return keys;
}

// The same answers on an installed system: the common area now exists.
const char kSecondInstallKeys[] =
    "ENTER ENTER \"Y\" ENTER \"C:\\GW\\SMTP\" ENTER \"C:\\GW\\VXA\" ENTER \"Y\" ENTER SPACE";

const char kSmtpIni[] = "[KESTREL Local]\r\nCallingGateway = SMTP\r\nKSTRLPath = M:\\MAILDATA\\KSTRL\r\n";
const char kVoxaIni[] = "[KESTREL Local]\r\nCallingGateway = VOXA\r\nKSTRLPath = M:\\MAILDATA\\KSTRL\r\n";
const char kCommonIni[] =
    "[KESTREL Common]\r\nRouteUnknownAddr = VOXA\r\nDropThreshold = 40\r\n"
    "VOXAGatewayINI = C:\\GW\\VXA\\GATEWAY.INI\r\n[VXA TYPES]\r\n"
    "VXAAddr = vxamail!\r\nVXAAddr = mhs!\r\nVXAAddr = internet!\r\nVXAAddr = fax!\r\n"
    "VXAAddr = printer!\r\nVXAAddr = telex!\r\nVXAAddr = airpage!\r\nVXAAddr = !\r\n";

}  // namespace

TEST_F(InstallTest, WholeInstallationWithEveryRejection) {
  ASSERT_EQ(0, Run(FirstInstallKeys()));
  EXPECT_EQ(0, Con_ScriptKeysLeft());
  ExpectBlankScreen();

  // The screen along the way.
  ASSERT_FALSE(frames_.empty());
  const Frame& first = frames_.front();
  EXPECT_EQ("VOXA Kestrel Installation v. 2.00", Trimmed(first.rows[1]));
  std::string rule;
  for (int i = 0; i < 80; ++i) rule += "\u2500";
  EXPECT_EQ(rule, first.rows[3]);
  EXPECT_EQ("Enter the Path to the Microsoft Mail Post Office:", Trimmed(first.rows[5]));
  EXPECT_EQ(" M:\\MAILDATA", Trimmed(first.rows[6]));
  EXPECT_EQ("The Path to the Microsoft Mail Post Office Data Directory", Trimmed(first.rows[22]));
  for (const char* message :
       {"Error: The Length of the Path Entered is Too Long", "Error: An Invalid Directory Was Entered",
        "Error: MS Post Office Path Specified in Invalid", "Error: The Path Specified is Invalid",
        "Directory Does Not Exist.  Create ?", "Error: SMTPGET.EXE was not found in Specified Directory",
        "Error: SMTP Gateway and VOXA Gateway Cannot Share the Same",  // wrapped at 64
        "Continue the Installation ?", "Directory for the Common Portion of Kestrel",
        "The Path to the Microsoft Mail SMTP Gateway Executables", "The Path to the VOXA Gateway Executables"}) {
    EXPECT_TRUE(ShownInMessages(message)) << message;
  }
  EXPECT_TRUE(Shown(" M:\\MAILDATA\\KSTRL", 9, 9));  // the common area's default
  EXPECT_TRUE(ShownInWork("Kestrel Common Directory Created"));
  EXPECT_TRUE(ShownInWork("Copying C:\\GW\\SMTP\\SMTPGET.EXE M:\\MAILDATA\\KSTRL\\SMTPGET.BIN"));
  EXPECT_TRUE(ShownInWork("Copying C:\\KIT\\KSTRL C:\\GW\\VXA\\SMTPGET.EXE"));
  EXPECT_TRUE(ShownInWork("Updating Kestrel INI Files"));
  const Frame* pause = nullptr;  // the screen the last key was read on
  for (const Frame& f : frames_) {
    if (f.header.rfind("== key", 0) == 0) pause = &f;
  }
  ASSERT_NE(nullptr, pause);
  const Frame& last_key = *pause;
  EXPECT_EQ("VOXA Kestrel Installation Complete", Trimmed(last_key.rows[21]));
  EXPECT_EQ("Strike Any Key to Continue", Trimmed(last_key.rows[22]));

  // The files: the fetch program kept with its date, the router in both
  // gateways (read-only again where the old file was), the INI files.
  EXPECT_EQ("the real fetch program", drive_.Read("m/MAILDATA/KSTRL/SMTPGET.BIN"));
  int64_t stamp = 0;
  ASSERT_EQ(0, Dos_GetFileTime("M:\\MAILDATA\\KSTRL\\SMTPGET.BIN", &stamp));
  EXPECT_EQ(kFetchStamp, stamp);
  for (const char* gateway : {"C:\\GW\\SMTP\\SMTPGET.EXE", "C:\\GW\\VXA\\SMTPGET.EXE"}) {
    SCOPED_TRACE(gateway);
    ASSERT_EQ(0, Dos_GetFileTime(gateway, &stamp));
    EXPECT_EQ(kKstrlStamp, stamp);
  }
  EXPECT_EQ("the router program", drive_.Read("c/GW/SMTP/SMTPGET.EXE"));
  uint8_t attributes = 0;
  ASSERT_EQ(0, Dos_GetAttributes("C:\\GW\\SMTP\\SMTPGET.EXE", &attributes));
  EXPECT_EQ(kDosAttrReadOnly | kDosAttrArchive, attributes);
  EXPECT_EQ(kSmtpIni, drive_.Read("c/GW/SMTP/SMTPGET.INI"));
  EXPECT_EQ(kVoxaIni, drive_.Read("c/GW/VXA/SMTPGET.INI"));
  EXPECT_EQ(kCommonIni, drive_.Read("m/MAILDATA/KSTRL/KSCOMMON.INI"));
}

TEST_F(InstallTest, SecondRunWithTheSameAnswersWritesTheSameIniFiles) {
  ASSERT_EQ(0, Run(FirstInstallKeys()));
  ASSERT_EQ(0, Run(kSecondInstallKeys));
  EXPECT_TRUE(ShownInMessages("The Common Path Already Exists.  Overwrite Contents ?"));
  EXPECT_FALSE(ShownInWork("Kestrel Common Directory Created"));
  // The gateway's fetch program is now the router: the entry that kept it
  // is shown as skipped, and the fetch program kept by the first run stays.
  EXPECT_TRUE(ShownInWork("Skipping C:\\GW\\SMTP\\SMTPGET.EXE M:\\MAILDATA\\KSTRL\\SMTPGET.BIN"));
  EXPECT_FALSE(ShownInWork("Copying C:\\GW\\SMTP\\SMTPGET.EXE"));
  EXPECT_EQ("the real fetch program", drive_.Read("m/MAILDATA/KSTRL/SMTPGET.BIN"));
  int64_t stamp = 0;
  ASSERT_EQ(0, Dos_GetFileTime("M:\\MAILDATA\\KSTRL\\SMTPGET.BIN", &stamp));
  EXPECT_EQ(kFetchStamp, stamp);
  EXPECT_EQ("the router program", drive_.Read("c/GW/SMTP/SMTPGET.EXE"));
  EXPECT_EQ("the router program", drive_.Read("c/GW/VXA/SMTPGET.EXE"));
  EXPECT_EQ(kSmtpIni, drive_.Read("c/GW/SMTP/SMTPGET.INI"));
  EXPECT_EQ(kVoxaIni, drive_.Read("c/GW/VXA/SMTPGET.INI"));
  EXPECT_EQ(kCommonIni, drive_.Read("m/MAILDATA/KSTRL/KSCOMMON.INI"));
  // Each INI file the kit replaced is kept while the keys are written, and
  // no backup stays once the file holds the same bytes again.
  EXPECT_TRUE(ShownInWork("Keeping the replaced file as C:\\GW\\SMTP\\SMTPGET.BAK"));
  EXPECT_TRUE(ShownInWork("Removing C:\\GW\\SMTP\\SMTPGET.BAK again"));
  EXPECT_TRUE(ShownInWork("Removing M:\\MAILDATA\\KSTRL\\KSCOMMON.BAK again"));
  for (const char* name : {"c/GW/SMTP/SMTPGET.BAK", "c/GW/VXA/SMTPGET.BAK", "m/MAILDATA/KSTRL/KSCOMMON.BAK"}) {
    EXPECT_FALSE(drive_.Exists(name)) << name;
  }
}

TEST_F(InstallTest, FivePassesOverfillTheTagTable) {
  // Each pass registers three tags after "<Source>": from the fourth pass on
  // the table of ten is full, and the copy list still expands every tag.
  std::string keys = "ENTER ENTER \"Y\" ENTER \"C:\\GW\\SMTP\" ENTER \"C:\\GW\\VXA\" ENTER \"N\" ENTER\n";
  for (int pass = 2; pass <= 4; ++pass) keys += "ENTER ENTER \"Y\" ENTER ENTER ENTER \"N\" ENTER\n";
  keys += "ENTER ENTER \"Y\" ENTER ENTER ENTER \"Y\" ENTER SPACE";
  ASSERT_EQ(0, Run(keys));
  EXPECT_EQ(0, Con_ScriptKeysLeft());
  EXPECT_EQ(kSmtpIni, drive_.Read("c/GW/SMTP/SMTPGET.INI"));
  EXPECT_EQ(kVoxaIni, drive_.Read("c/GW/VXA/SMTPGET.INI"));
  EXPECT_EQ(kCommonIni, drive_.Read("m/MAILDATA/KSTRL/KSCOMMON.INI"));
}

TEST_F(InstallTest, EscapeAtThePostOfficeEndsWithoutAPause) {
  EXPECT_EQ(kInsEscape, Run("ESC"));
  EXPECT_EQ(107, kInsEscape & 0xFF);
  EXPECT_FALSE(ReadPastTheScript());
  ExpectBlankScreen();
  EXPECT_FALSE(drive_.Exists("m/MAILDATA/KSTRL"));
}

// The Escape message stands on the screen only until the run clears it, so
// these look at the screen when the questions return.
TEST_F(InstallTest, EscapeMessageAtEachQuestion) {
  struct Case {
    const char* label;
    const char* keys;
    const char* row23;
  };
  const Case cases[] = {
      {"post office", "ESC", "User Hit Escape Key.  Aborting Installation"},
      {"common area", "ENTER ESC", ""},
      {"SMTP gateway", "ENTER ENTER \"Y\" ENTER ESC", "User Hit Escape Key.  Aborting Installation"},
      {"VOXA gateway", "ENTER ENTER \"Y\" ENTER \"C:\\GW\\SMTP\" ENTER ESC",
       "User Hit Escape Key.  Aborting Installation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(kConScriptOk, Con_UseScript(c.keys));
    InstallState state;
    const char* argv[] = {"C:\\KIT\\KSTRLINS.EXE", nullptr};
    ASSERT_EQ(0, Ins_Init(&state, 1, argv));
    ASSERT_EQ(0, Ins_OpenScreen());
    EXPECT_EQ(kInsEscape, Ins_AskPaths(&state));
    EXPECT_EQ(c.row23, Row(23));
    EXPECT_EQ(0, Con_ScriptKeysLeft());
    (void)Scr_Close();
    EXPECT_EQ(0, INIHndlRelease(state.ini));
  }
  EXPECT_FALSE(drive_.Exists("m/MAILDATA/KSTRL"));
}

TEST_F(InstallTest, CommonAreaThatCannotBeCreated) {
  EXPECT_EQ(kInsCannotCreateCommon, Run("ENTER " + Retype(17, "M:\\NOPE\\KSTRL") +
                                        "\"Y\" ENTER \"C:\\GW\\SMTP\" ENTER \"C:\\GW\\VXA\" ENTER "
                                        "\"Y\" ENTER SPACE"));
  EXPECT_EQ(0, Con_ScriptKeysLeft());  // the pause took the last key
  EXPECT_TRUE(ShownInWork("Error: Unable to Create the Kestrel Common Directory"));
  EXPECT_TRUE(ShownInMessages("Installation has Abended"));
  EXPECT_FALSE(drive_.Exists("c/GW/SMTP/SMTPGET.INI"));  // nothing copied
}

TEST_F(InstallTest, CommonAreaNeedsHalfAMillionFreeBytes) {
  static uint32_t free_bytes;
  Ins_SetFreeSpaceQuery([](char, DosDiskFree* out) -> int16_t {
    *out = DosDiskFree{1, 1, free_bytes, free_bytes};
    return 0;
  });
  free_bytes = 500000;
  EXPECT_EQ(kInsEscape, Run("ENTER ENTER \"N\" ENTER ESC"));
  EXPECT_FALSE(ShownInMessages("Error: The Path Specified is Invalid"));
  EXPECT_TRUE(ShownInMessages("Directory Does Not Exist.  Create ?"));

  // One byte less: refused, the gateway questions are skipped and the
  // confirmation follows. Y may not install with no gateway answered: the
  // questions come again, and Escape ends the run with nothing written.
  // The refusal is cleared for the confirmation, which therefore stands one
  // line lower than without it (message window line 3, screen row 23).
  free_bytes = 499999;
  EXPECT_EQ(kInsEscape, Run("ENTER ENTER \"Y\" ENTER ESC"));
  EXPECT_FALSE(ShownInMessages("Directory Does Not Exist.  Create ?"));
  EXPECT_FALSE(ShownInMessages("The Path to the Microsoft Mail SMTP Gateway Executables"));
  EXPECT_EQ(23, RowShowing("Continue the Installation ?"));
  EXPECT_EQ(2, static_cast<int>(std::count_if(frames_.begin(), frames_.end(), [](const Frame& f) {
              return f.rows[5].find("Enter the Path to the Microsoft Mail Post Office:") != std::string::npos &&
                     f.rows[22].find("Post Office Data Directory") != std::string::npos;
            })));  // the post office question came twice
  EXPECT_EQ(0, Con_ScriptKeysLeft());
  EXPECT_FALSE(ReadPastTheScript());
  EXPECT_FALSE(drive_.Exists("m/MAILDATA/KSTRL"));
}

TEST_F(InstallTest, UnreadableFreeSpaceSkipsTheGatewayQuestionsSilently) {
  Ins_SetFreeSpaceQuery([](char, DosDiskFree*) -> int16_t { return kDosErrInvalidDrive; });
  EXPECT_EQ(kInsEscape, Run("ENTER ENTER \"N\" ENTER ESC"));
  EXPECT_EQ(22, RowShowing("Continue the Installation ?"));  // no refusal before it
}

TEST_F(InstallTest, MissingGatewayIniStopsBeforeTheOtherGateway) {
  drive_.Write("c/KIT/KSTRLINS.INI",
               "[Kestrel Installation]\r\nCOPY = <Source>\\KSCOMMON.INI <Kstrl>\\KSCOMMON.INI\r\n"
               "copy = <Source>\\KSSMTP.INI <SMTP>\\SMTPGET.INI\r\n");
  drive_.Write("c/GW/SMTP/SMTPGET.INI", "[Gateway]\r\n");
  EXPECT_EQ(kInsFinishFailed, Run(kSecondInstallKeys));  // the common area is created: Y
  EXPECT_EQ(102, kInsFinishFailed & 0xFF);
  EXPECT_TRUE(ShownInMessages("Error: Unable to Update the SMTPGET.INI for the VOXA Gateway"));
  EXPECT_EQ("[Gateway]\r\n", drive_.Read("c/GW/SMTP/SMTPGET.INI"));  // lower-case copy ignored, not updated
}

TEST_F(InstallTest, MissingSourceStopsTheCopyList) {
  drive_.Write("c/KIT/KSTRLINS.INI",
               "[Kestrel Installation]\r\nCOPY = <Source>\\NONE <SMTP>\\SMTPGET.EXE\r\n"
               "COPY = <Source>\\KSCOMMON.INI <Kstrl>\\KSCOMMON.INI\r\n");
  EXPECT_EQ(kInsFinishFailed, Run(kSecondInstallKeys));
  EXPECT_TRUE(ShownInWork("Copying C:\\KIT\\NONE C:\\GW\\SMTP\\SMTPGET.EXE"));
  EXPECT_TRUE(ShownInMessages("Error: Unable to Copy Files Specified"));
  EXPECT_EQ("the real fetch program", drive_.Read("c/GW/SMTP/SMTPGET.EXE"));
  EXPECT_FALSE(drive_.Exists("m/MAILDATA/KSTRL/KSCOMMON.INI"));
}

TEST_F(InstallTest, UnreadableEntryEndsTheListAfterTheEntriesBeforeIt) {
  const std::string head =
      "[Kestrel Installation]\r\nCOPY = <Source>\\KSSMTP.INI <SMTP>\\SMTPGET.INI\r\n"
      "COPY = <Source>\\KSVOXA.INI <VOXA>\\SMTPGET.INI\r\n";
  drive_.Write("c/KIT/KSTRLINS.INI", head + "COPY = <Source>\\KSCOMMON.INI <Kstrl>\\KSCOMMON.INI\r\n");
  drive_.MakeDir("m/MAILDATA/KSTRL");
  ASSERT_EQ(kConScriptOk, Con_UseScript("SPACE"));
  InstallState state;
  const char* argv[] = {"C:\\KIT\\KSTRLINS.EXE", nullptr};
  ASSERT_EQ(0, Ins_Init(&state, 1, argv));
  ASSERT_EQ(0, Ins_OpenScreen());
  std::strcpy(state.common, "M:\\MAILDATA\\KSTRL");
  std::strcpy(state.smtp, "C:\\GW\\SMTP");
  std::strcpy(state.voxa, "C:\\GW\\VXA");
  state.tags[0] = {"<Source>", state.program_dir};
  state.tags[1] = {"<Kstrl>", state.common};
  state.tags[2] = {"<SMTP>", state.smtp};
  state.tags[3] = {"<VOXA>", state.voxa};
  state.tag_count = 4;
  // The install INI is read a byte at a time: the first byte of the third
  // entry does not read.
  Dos_FailAfter(DosFault::kRead, static_cast<int>(head.size()) + 1);
  const int16_t result = Ins_CopyFiles(&state);
  Dos_FailAfter(DosFault::kRead, 0);
  EXPECT_EQ(65, result);  // the reader's own code, no message of the installer
  EXPECT_EQ(1, Con_ScriptKeysLeft());
  EXPECT_EQ("Copying C:\\KIT\\KSSMTP.INI C:\\GW\\SMTP\\SMTPGET.INI", Row(4));
  EXPECT_EQ("Copying C:\\KIT\\KSVOXA.INI C:\\GW\\VXA\\SMTPGET.INI", Row(5));
  EXPECT_EQ("", Row(6));
  EXPECT_EQ(ReadKit("KSSMTP.INI"), drive_.Read("c/GW/SMTP/SMTPGET.INI"));
  EXPECT_EQ(ReadKit("KSVOXA.INI"), drive_.Read("c/GW/VXA/SMTPGET.INI"));
  EXPECT_FALSE(drive_.Exists("m/MAILDATA/KSTRL/KSCOMMON.INI"));
  (void)Scr_Close();
  EXPECT_EQ(0, INIHndlRelease(state.ini));
}

TEST_F(InstallTest, NoCopyEntriesGoesOnToTheIniUpdates) {
  drive_.Write("c/KIT/KSTRLINS.INI", "[Kestrel Installation]\r\nREADME = ignored\r\n[Other]\r\nCOPY = X Y\r\n");
  // Nothing brings the gateways' SMTPGET.INI, so the first update fails.
  EXPECT_EQ(kInsFinishFailed, Run(kSecondInstallKeys));
  EXPECT_FALSE(ShownInWork("Copying"));
  EXPECT_TRUE(ShownInWork("Updating Kestrel INI Files"));
}

TEST_F(InstallTest, StartUpFailures) {
  struct Case {
    const char* label;
    const char* program;
    const char* ini;  // nullptr: no install INI
    int16_t want;
  };
  const Case cases[] = {
      {"no install INI", "C:\\KIT\\KSTRLINS.EXE", nullptr, kInsNoIniHandle},
      {"no install section", "C:\\KIT\\KSTRLINS.EXE", "[Kestrel]\r\nCOPY = A B\r\n", kInsNoInstallSection},
      {"no backslash", "KSTRLINS.EXE", "[Kestrel Installation]\r\n", kInsNoBackslash},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.ini == nullptr) {
      ASSERT_EQ(0, Dos_Delete("C:\\KIT\\KSTRLINS.INI"));
    } else {
      drive_.Write("c/KIT/KSTRLINS.INI", c.ini);
    }
    EXPECT_EQ(c.want, Run("SPACE", c.program));
    EXPECT_EQ(1, Con_ScriptKeysLeft());  // no screen, no key read
    ExpectBlankScreen();
  }
}

TEST_F(InstallTest, ScreenThatCannotBeSetUp) {
  // The allocations of the INI handle come first; make each later one fail
  // in turn until the screen's is hit.
  bool screen_failed = false;
  for (int n = 1; n <= 12 && !screen_failed; ++n) {
    Mem_FailAfter(n);
    const int16_t result = Run("SPACE");
    Mem_FailAfter(0);
    if (result == kInsNoIniHandle) continue;
    EXPECT_EQ(kInsNoScreen, result) << "allocation " << n;
    EXPECT_EQ(111, kInsNoScreen & 0xFF);
    screen_failed = true;
  }
  EXPECT_TRUE(screen_failed);
}

TEST(Ins_Init, InstallIniBesideTheProgram) {
  TempDrive drive({{'A', ""}});
  drive.Write("KSTRLINS.INI", "[Kestrel Installation]\r\n");
  drive.Write("V1.2/SETUP.INI", "[Kestrel Installation]\r\n");
  Numbering_Set(Numbering::kKstrlins);
  struct Case {
    const char* program;
    const char* dir;
    const char* ini;
  };
  const Case cases[] = {
      {"A:\\KSTRLINS.EXE", "A:", "A:\\KSTRLINS.INI"},
      {"A:\\KSTRLINS", "A:", "A:\\KSTRLINS.INI"},
      {"A:\\V1.2\\SETUP", "A:\\V1.2", "A:\\V1.2\\SETUP.INI"},  // a dot in the directory is no extension
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    InstallState state;
    const char* argv[] = {c.program, nullptr};
    ASSERT_EQ(0, Ins_Init(&state, 1, argv));
    EXPECT_STREQ(c.dir, state.program_dir);
    EXPECT_STREQ(c.ini, state.ini_path);
    EXPECT_STREQ("M:\\MAILDATA", state.post_office);
    EXPECT_STREQ("", state.common);
    EXPECT_EQ(0, state.create_common);
    ASSERT_NE(nullptr, state.ini);
    EXPECT_EQ(0, INIHndlRelease(state.ini));
  }
  Numbering_Set(Numbering::kKstrl);
}
