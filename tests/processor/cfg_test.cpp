// Configuration: INI sections and keys, the checks, the lock of the common
// area and the address tables. Reports are read back from a run-log file.
#include "processor/cfg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/spool.h"
#include "processor/log/log.h"
#include "tests/support/temp_drive.h"

namespace {

using kestrel_test::TempDrive;

// Gives each test a fresh configuration, its own drives and an open run log. Code under test
// reports into that log, and Out() hands back what was added since it was last called, so a test
// can tie each report to the call that made it.
class ConfigTest : public testing::Test {
 protected:
  // C: is the root of the temporary tree and M: its mail folder, so KS/A.INI written through
  // drive_ is C:\KS\A.INI to the code under test.
  ConfigTest() : drive_({{'C', ""}, {'M', "mail"}}) {}
  void SetUp() override {
    config_ = std::make_unique<ProcConfig>();
    CFG_SetDefaults(config_.get());
    // Set after the defaults, so this path stands whatever they put there.
    std::strcpy(config_->KSTRLPath, "C:\\KS");
    drive_.MakeDir("KS");
    // A fatal check: without the log Out() has nothing to read, and gtest then skips the test
    // body.
    ASSERT_EQ(0, LOG_Open("C:\\RUN.LOG"));
  }
  // Runs for every test, including those that took no lock or have already freed their lists, so
  // both calls must cope with having nothing to do. LockFailuresAreMappedByCause ends holding the
  // lock and relies on the release here.
  void TearDown() override {
    CFG_FreeLists(config_.get());
    CFG_ReleaseLock();
    (void)LOG_Close();
  }
  // The run-log lines written since the last call, with LF line ends.
  std::string Out() {
    const std::string log = drive_.Read("RUN.LOG");
    std::string lines;
    for (size_t i = read_; i < log.size(); ++i) {
      if (log[i] != '\r') lines += log[i];
    }
    // Counts raw file bytes, CRs included, because it indexes the log and not the text returned.
    read_ = log.size();
    return lines;
  }
  // The size must be the record size of the list. Each record is taken as a string up to its first
  // NUL.
  std::vector<std::string> Records(Spool* list, uint16_t size) {
    std::vector<std::string> records;
    std::vector<char> record(size);
    for (uint16_t i = 0; i < Spool_Count(list); ++i) {
      EXPECT_EQ(0, Spool_Get(list, record.data(), i, kSpoolForward));
      records.emplace_back(record.data());
    }
    return records;
  }
  // Each entry is read into the configuration's own AddressMapEntry, overwriting what it held. The
  // bar between the parts keeps an empty one visible: "|example.com" has no post office, "NET/PO|"
  // no domain.
  std::vector<std::string> MapSpecs() {
    std::vector<std::string> specs;
    for (uint16_t i = 0; i < config_->AddressMapCount; ++i) {
      EXPECT_EQ(0, Spool_Get(config_->AddressMapList, &config_->AddressMapEntry, i, kSpoolForward));
      specs.push_back(std::string(config_->AddressMapEntry.PostOfficeSpec) + "|" + config_->AddressMapEntry.Domain);
    }
    return specs;
  }

  // Declared first and so destroyed last: the folders outlive the configuration.
  TempDrive drive_;
  std::unique_ptr<ProcConfig> config_;
  size_t read_ = 0;
};

// A value either parses whole or gives 366 with every field empty. The rows sit on both sides of
// each width: network and post office take 10 characters and refuse 11, the gateway takes 8 and
// refuses 9, and a network without a post office takes 9 and refuses 10.
TEST(CFG_ParseIndirectPO, Rules) {
  struct Case {
    std::string value;
    int16_t result;
    const char *network, *post_office, *alias;
    int whole;
  };
  const Case cases[] = {
      {"NETA/PO1,GATE1", 0, "NETA", "PO1", "GATE1", 0},
      {"NETA,GATE1", 0, "NETA", "", "GATE1", 1},
      {"NETWORK12,G", 0, "NETWORK12", "", "G", 1},
      {"NETWORK123,G", 366, "", "", "", 0},  // a whole network has at most 9 characters
      {"NETWORK123/POSTOFF123,GATEWAY8", 0, "NETWORK123", "POSTOFF123", "GATEWAY8", 0},
      {" NET, G", 0, " NET", "", " G", 1},  // blanks are characters
      {"NETA", 366, "", "", "", 0},
      {"A,B,C", 366, "", "", "", 0},
      {"NETA,", 366, "", "", "", 0},
      {",G", 366, "", "", "", 0},
      {"", 366, "", "", "", 0},
      {"NETA,GATEWAY99", 366, "", "", "", 0},
      {"NETA,GAT\xE9", 366, "", "", "", 0},
      {"A/B/C,G", 366, "", "", "", 0},
      {"/PO,G", 366, "", "", "", 0},
      {"NET/,G", 366, "", "", "", 0},
      {"NETWORK1234/PO,G", 366, "", "", "", 0},
      {"NET/POSTOFF1234,G", 366, "", "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    IndirectPOEntry entry;
    // Filled with non-zero bytes, so the empty fields expected after a refusal must have been
    // written by the parser and not left over from a zeroed entry.
    std::memset(&entry, 0x5A, sizeof entry);
    EXPECT_EQ(c.result, CFG_ParseIndirectPO(&entry, c.value.c_str()));
    EXPECT_STREQ(c.network, entry.Network);
    EXPECT_STREQ(c.post_office, entry.PostOffice);
    EXPECT_STREQ(c.alias, entry.Alias);
    EXPECT_EQ(c.whole, entry.WholeNetwork);
  }
}

TEST_F(ConfigTest, SingleKeysTakeTheirWidthsAndTheLastValue) {
  EXPECT_EQ(CfgKey::kDropThreshold, CFG_KeyIndex("dropTHRESHOLD"));
  EXPECT_EQ(CfgKey::kIndirectPO, CFG_KeyIndex("INDIRECT_PO"));
  // The whole name must match: one extra letter makes the key unknown, while case does not matter.
  EXPECT_EQ(CfgKey::kNone, CFG_KeyIndex("KSTRLPathX"));
  (void)CFG_ApplyKey(config_.get(), "callinggateway", "SMTPGATE");
  (void)CFG_ApplyKey(config_.get(), "KSTRLPath", std::string(200, 'p').c_str());
  (void)CFG_ApplyKey(config_.get(), "SomethingElse", "ignored");
  // Values too long are cut without an error: the 8 characters of SMTPGATE to 4, the path's 200 to
  // 127.
  EXPECT_STREQ("SMTP", config_->CallingGateway);
  EXPECT_EQ(std::string(127, 'p'), config_->KSTRLPath);

  struct Case {
    const char* value;
    int16_t result;
    int threshold;
  };
  // The threshold keeps only the low byte: 300 - 256 = 44, with no report. An empty value counts
  // as 0, and a refused one leaves the old threshold.
  const Case cases[] = {{"12a", 358, 40}, {"-5", 358, 40}, {"300", 0, 44}, {"", 0, 0}, {"99", 0, 99}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Set again for each row, so that a refused value shows as an untouched 40 and not as the
    // previous row's result.
    config_->DropThreshold = 40;
    EXPECT_EQ(c.result, CFG_ApplyKey(config_.get(), "DropThreshold", c.value));
    EXPECT_EQ(c.threshold, config_->DropThreshold);
    EXPECT_EQ(c.result ? "358-0-0 Drop Threshold Specified is Not a Number\n" : "", Out());
  }
}

TEST_F(ConfigTest, ListKeysAddOneEntryEach) {
  std::strcpy(config_->TemporaryArea, "C:\\KS");
  // A named string, since the loop holds only a pointer into it.
  const std::string long_prefix(150, 'x');
  // Prefixes are stored as given: duplicates, other case and the empty one each take an entry, and
  // 150 characters are cut to 128.
  for (const char* prefix : {"fax!", "FAX!", "fax!", "", long_prefix.c_str()}) {
    EXPECT_EQ(0, CFG_ApplyKey(config_.get(), "VXAaddr", prefix));
  }
  EXPECT_EQ(0, CFG_ApplyKey(config_.get(), "Indirect_PO", "NETA/PO1,GATE1"));
  EXPECT_EQ(366, CFG_ApplyKey(config_.get(), "Indirect_PO", "NETA/PO1"));
  EXPECT_EQ(0, CFG_ApplyKey(config_.get(), "Indirect_PO", "NETB,G2"));
  EXPECT_EQ(0, CFG_ApplyKey(config_.get(), "Indirect_PO", "NETC,G3"));
  EXPECT_EQ("366-0-0 Invalid Indirect Post Office Entry \"NETA/PO1\"\n", Out());
  EXPECT_EQ(5, config_->VXAPrefixCount);
  EXPECT_EQ((std::vector<std::string>{"fax!", "FAX!", "fax!", "", std::string(128, 'x')}),
            Records(config_->VXAPrefixList, kVXAPrefixSize));
  ASSERT_EQ(3, config_->IndirectPOCount);
  IndirectPOEntry entry;
  // Four values were given but the refused one takes no place, so index 2 is NETC.
  ASSERT_EQ(0, Spool_Get(config_->IndirectPOList, &entry, 2, kSpoolForward));
  EXPECT_STREQ("NETC", entry.Network);
  EXPECT_EQ(1, entry.WholeNetwork);
  // TearDown frees the lists again, so pointers and counts must be reset here.
  CFG_FreeLists(config_.get());
  EXPECT_EQ(nullptr, config_->VXAPrefixList);
  EXPECT_EQ(0, config_->VXAPrefixCount);
  EXPECT_EQ(nullptr, config_->IndirectPOList);
}

TEST_F(ConfigTest, ListThatCannotBeMadeDropsTheEntryAndTriesAgain) {
  // No temporary area yet, as for keys read before the checks.
  EXPECT_NE(0, CFG_ApplyKey(config_.get(), "Indirect_PO", "NETA,G"));
  EXPECT_EQ("367-0-0 Unable to initialize Indirect Post Office List\n", Out());
  std::strcpy(config_->KSTRLPath, "C:\\NODIR");
  EXPECT_NE(0, CFG_ApplyKey(config_.get(), "VXAaddr", "fax!"));
  EXPECT_EQ("376-0-0 Unable to initialize VOXA Address Prefix List\n", Out());
  std::strcpy(config_->TemporaryArea, "C:\\KS");
  // KSTRLPath still names a missing folder, so the temporary area is enough for this list. The
  // count of 1 shows that NETA was dropped and not kept for later.
  EXPECT_EQ(0, CFG_ApplyKey(config_.get(), "Indirect_PO", "NETB,G"));
  EXPECT_EQ(1, config_->IndirectPOCount);
  EXPECT_EQ(0, config_->VXAPrefixCount);
}

TEST_F(ConfigTest, SectionsResultIsThatOfTheLastSectionNamed) {
  // The null pointer ends the list.
  const char* const sections[] = {"KESTREL Common", "VXA TYPES", nullptr};
  drive_.Write("KS/A.INI", "[VXA TYPES]\r\nCallingGateway=VOXA\r\n");
  // The missing first section is reported but does not stop the reading, and the second one's
  // success gives the 0. Below, with the order of found and missing reversed, the result is 357.
  EXPECT_EQ(0, CFG_LoadSections(config_.get(), "C:\\KS\\A.INI", sections));
  EXPECT_EQ("357-0-0 Unable to Find Section \"KESTREL Common\" in File \"C:\\KS\\A.INI\"\n", Out());
  EXPECT_STREQ("VOXA", config_->CallingGateway);

  drive_.Write("KS/B.INI", "[kestrel common]\r\nCallingGateway=SMTP\r\n[Other]\r\nKSTRLPath=C:\\ELSEWHERE\r\n");
  EXPECT_EQ(357, CFG_LoadSections(config_.get(), "C:\\KS\\B.INI", sections));
  EXPECT_EQ("357-0-0 Unable to Find Section \"VXA TYPES\" in File \"C:\\KS\\B.INI\"\n", Out());
  EXPECT_STREQ("SMTP", config_->CallingGateway);
  EXPECT_STREQ("C:\\KS", config_->KSTRLPath);  // another section's keys are not read

  // A file that cannot be opened gives one report, not one for each section.
  EXPECT_EQ(356, CFG_LoadSections(config_.get(), "C:\\KS\\NONE.INI", sections));
  EXPECT_EQ("356-0-0 Unable to Open INI file \"C:\\KS\\NONE.INI\"\n", Out());
}

TEST_F(ConfigTest, ValidateSuppliesTheDerivedDefaults) {
  std::strcpy(config_->CallingGateway, "voxa");
  // Both files are empty, so the result of 0 does not depend on what they hold.
  drive_.Write("KS/SMTPGET.BIN", "");
  drive_.Write("VXA.INI", "");
  std::strcpy(config_->VOXAGatewayINI, "C:\\VXA.INI");
  std::strcpy(config_->RouteUnknownAddr, "FAX");
  EXPECT_EQ(0, CFG_Validate(config_.get()));
  EXPECT_EQ("", Out());
  EXPECT_STREQ("C:\\KS\\DROPVXA.BIN", config_->VOXADropFile);
  EXPECT_STREQ("C:\\KS\\DROPSMTP.BIN", config_->SMTPDropFile);
  EXPECT_STREQ("C:\\KS\\SMTPGET.BIN", config_->SMTPGetName);
  EXPECT_STREQ("C:\\KS\\TEMP", config_->TemporaryArea);
  EXPECT_TRUE(drive_.Exists("KS/TEMP"));
  // The value FAX given above is replaced by the gateway's name VOXA.
  EXPECT_STREQ("VOXA", config_->RouteUnknownAddr);
  EXPECT_EQ(40, config_->DropThreshold);
}

TEST_F(ConfigTest, DerivedPathThatWouldNotFitIsLeftEmpty) {
  // A cut path could name another file; an empty one names none.
  std::strcpy(config_->CallingGateway, "SMTP");
  // 123 characters fit in KSTRLPath, which keeps 127, but adding \DROPVXA.BIN makes 135.
  std::strcpy(config_->KSTRLPath, ("C:\\" + std::string(120, 'k')).c_str());
  EXPECT_EQ(369, CFG_Validate(config_.get()));
  EXPECT_STREQ("", config_->VOXADropFile);
  EXPECT_STREQ("", config_->SMTPDropFile);
  // The missing INI file does not end the checks. Both drop file names are empty and therefore
  // equal, which gives the later 369, and that is the code returned.
  EXPECT_EQ("360-0-0 VOXA Gateway INI File Not Specified\n369-0-0 Drop Files Specified Are Identical\n", Out());
}

TEST_F(ConfigTest, LockFailuresAreMappedByCause) {
  ASSERT_EQ(0, CFG_TakeLock("C:\\KS"));
  EXPECT_EQ("", drive_.Read("KS/KSTRL.LCK"));
  EXPECT_TRUE(drive_.Exists("KS/KSTRL.LCK"));
  CFG_ReleaseLock();
  EXPECT_TRUE(drive_.Exists("KS/KSTRL.LCK"));  // never deleted

  DosFile* other_run = nullptr;
  // This handle plays the other run: it denies all sharing, and must be closed before the lock can
  // be taken again.
  ASSERT_EQ(0, File_OpenShared(&other_run, "C:\\KS\\KSTRL.LCK", "a+b", kDosShareDenyAll));
  EXPECT_EQ(-1, CFG_TakeLock("C:\\KS"));
  EXPECT_EQ("", Out());  // another run: nothing reported
  ASSERT_EQ(0, File_Close(other_run));

  // A missing folder and a missing drive count as the same cause, a bad working path.
  EXPECT_EQ(353, CFG_TakeLock("C:\\NODIR"));
  EXPECT_EQ(353, CFG_TakeLock("Q:\\KS"));
  EXPECT_EQ("353-0-0 Invalid KESTREL Working Path \"C:\\NODIR\"\n353-0-0 Invalid KESTREL Working Path \"Q:\\KS\"\n",
            Out());
  Dos_FailAfter(DosFault::kOpen, 1);  // the open refused with "access denied"
  EXPECT_EQ(355, CFG_TakeLock("C:\\KS"));
  // Turns the fault off, so that the lock can be taken below.
  Dos_FailAfter(DosFault::kOpen, 0);
  EXPECT_EQ("355-0-0 Invalid Access For Lock File \"C:\\KS\\KSTRL.LCK\"\n", Out());

  ASSERT_EQ(0, CFG_TakeLock("C:\\KS"));
  // A second take is refused even within the run that holds the lock.
  EXPECT_EQ(-1, CFG_TakeLock("C:\\KS"));
}

// A bad line ends the reading with 372 or 373, but the entries before it stay in the list. A good
// file gives 1, not 0, even when it is empty.
TEST_F(ConfigTest, AddressMapLines) {
  struct Case {
    const char* label;
    std::string file;
    int16_t result;
    std::vector<std::string> specs;
    std::string out;
  };
  const std::string bad_office = "Invalid SMTP Address Map - Bad Post Office Spec";
  const Case cases[] = {
      {"two lines",
       "NET/PO example.com\r\nNET2/PO2 b.org more fields\r\n",
       1,
       {"NET/PO|example.com", "NET2/PO2|b.org"},
       ""},
      {"two blanks give an empty domain", "NET/PO  example.com\n", 1, {"NET/PO|"}, ""},
      {"a leading blank gives an empty post office", " example.com\r\n", 1, {"|example.com"}, ""},
      {"no blank stops the reading",
       "A/B x\r\nNOBLANK\r\nC/D y\r\n",
       372,
       {"A/B|x"},
       "372-0-0 Invalid SMTP Address Map - Bad Domain Spec\n"},
      {"an empty line stops the reading", "A/B x\r\n\r\nC/D y\r\n", 373, {"A/B|x"}, "373-0-0 " + bad_office + "\n"},
      {"last line without line end", "A/B x\r\nC/D y", 1, {"A/B|x", "C/D|y"}, ""},
      {"post office of 21 characters", "NETWORK123/POSTOFF123 d\r\n", 1, {"NETWORK123/POSTOFF123|d"}, ""},
      {"a name too long for any post office", "NETWORK123/POSTOFF1234 d\r\n", 373, {}, "373-0-0 " + bad_office + "\n"},
      {"domain cut to 128", "A/B " + std::string(140, 'd') + "\r\n", 1, {"A/B|" + std::string(128, 'd')}, ""},
      {"five entries spill to the overflow file",
       "A/1 a\r\nA/2 b\r\nA/3 c\r\nA/4 d\r\nA/5 e\r\n",
       1,
       {"A/1|a", "A/2|b", "A/3|c", "A/4|d", "A/5|e"},
       ""},
      {"empty file", "", 1, {}, ""},
  };
  std::strcpy(config_->TemporaryArea, "C:\\KS");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    drive_.Write("mail/SMTP/ADDR_MAP.CFG", c.file);
    EXPECT_EQ(c.result, CFG_LoadAddressMap(config_.get()));
    EXPECT_EQ(c.specs, MapSpecs());
    EXPECT_EQ(c.out, Out());
    // Empties the map between rows; otherwise entries of one row could show up in the next.
    CFG_FreeLists(config_.get());
  }
}

TEST_F(ConfigTest, AddressMapIsReadFromTheMailDrive) {
  EXPECT_EQ(370, CFG_LoadAddressMap(config_.get()));
  EXPECT_EQ("370-0-0 Cannot Access SMTP Address Map File \"M:SMTP\\ADDR_MAP.CFG\"\n", Out());
  // Any content: binary bytes and lines of thousands of characters.
  std::string junk;
  // As 37 is odd, i * 37 runs through all 256 byte values before repeating, so the junk holds
  // NULs, line ends and blanks too.
  for (int i = 0; i < 5000; ++i) junk += static_cast<char>((i * 37) % 256);
  junk += std::string(9000, 'x') + " " + std::string(9000, 'y') + "\r\n";
  // Creates only a folder named X. The fixture maps no drive of that letter, so the file stays out
  // of reach.
  drive_.Write("X/SMTP/ADDR_MAP.CFG", junk);
  config_->CommandLine.MailDrive = 'X';
  EXPECT_EQ(370, CFG_LoadAddressMap(config_.get()));  // drive X does not exist
  (void)Out();
  std::strcpy(config_->TemporaryArea, "C:\\KS");
  drive_.Write("mail/SMTP/ADDR_MAP.CFG", junk);
  config_->CommandLine.MailDrive = 'm';
  const int16_t result = CFG_LoadAddressMap(config_.get());
  // Which code comes back is left open: the junk must only end in success or in one of the address
  // map's own errors.
  EXPECT_TRUE(result == 1 || (result >= 370 && result <= 375)) << result;
  (void)Out();
}

TEST_F(ConfigTest, FetchArgumentsInTheirOwnOrder) {
  config_->CommandLine.OptionK = 1;
  config_->CommandLine.OptionMS = 1;
  CFG_BuildFetchArgs(config_.get());
  ASSERT_EQ(2, config_->FetchExtraCount);
  // The order is fixed by the builder: -MS comes before -K although K was set first.
  EXPECT_STREQ("-MS", config_->FetchExtraArgs[0]);
  EXPECT_STREQ("-K", config_->FetchExtraArgs[1]);
  config_->CommandLine.ShowVersion = 1;
  CFG_BuildFetchArgs(config_.get());
  // The second call builds the list anew, giving 3 arguments; adding to the old two would give 5.
  ASSERT_EQ(3, config_->FetchExtraCount);
  EXPECT_STREQ("-VER", config_->FetchExtraArgs[0]);
}

}  // namespace
