// Tests of INI handles over small INI files on a temporary drive.
#include "inilib/inihndl.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "audit/aud.h"
#include "common/mem.h"
#include "common/numbering.h"
#include "tests/support/temp_drive.h"

namespace {

using Entry = std::pair<std::string, std::string>;

// Gives each test an empty temporary drive and an audit file on it that receives the reports of
// the code under test. A test keeps its handle in handle_ and TearDown releases it; a test that
// releases the handle itself must set handle_ to nullptr, or it would be released twice.
class IniHandleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Numbering_Set(Numbering::kKstrlins);
    ASSERT_EQ(0, Dos_Open(&audit_, "C:\\AUDIT.TXT", "w+b"));
    Aud_SetStream(audit_);
  }
  void TearDown() override {
    // Faults, including those on memory, are disarmed before the release, so that one left armed
    // by a test that stopped early does not strike the cleanup.
    Dos_FailAfter(DosFault::kRead, 0);
    Dos_FailAfter(DosFault::kClose, 0);
    Mem_FailAfter(0);
    if (handle_ != nullptr) {
      EXPECT_EQ(0, INIHndlRelease(handle_));
    }
    // The stream is detached before its file is closed, so that nothing can be reported to a
    // closed file.
    Aud_SetStream(nullptr);
    Aud_SetThreshold(kAudDefaultThreshold);
    (void)Dos_Close(audit_);
  }

  // A handle with the given widths open on an INI file of these bytes.
  void Open(const std::string& bytes, int16_t key_width = 40, int16_t value_width = 128) {
    drive_.Write("KSTRLINS.INI", bytes);
    // This overwrites handle_ without releasing what it held, so tests that call Open in a loop
    // release the handle at the end of each round.
    ASSERT_EQ(0, INIHndlInitFacility(&handle_, key_width, value_width));
    ASSERT_EQ(0, INIHndlOpenFile(handle_, "C:\\KSTRLINS.INI", 0));
  }

  // Entries up to the first non-zero result, which goes into *end.
  std::vector<Entry> ReadEntries(int16_t* end) {
    // Each pair is copied into strings before the next call, so the list does not depend on how
    // long the returned pointers stay valid. A read error ends the list just as a section end
    // does, which is why callers check *end.
    std::vector<Entry> entries;
    const char* key = nullptr;
    const char* value = nullptr;
    while ((*end = INIHndlGetNextEntry(&key, &value, handle_)) == 0) entries.emplace_back(key, value);
    return entries;
  }

  // The flush comes first because the file is then read by its name, apart from the open stream,
  // and would otherwise lack buffered reports.
  std::string Audit() {
    (void)Dos_Flush(audit_);
    return drive_.Read("AUDIT.TXT");
  }

  kestrel_test::TempDrive drive_;
  DosFile* audit_ = nullptr;
  IniHandle* handle_ = nullptr;
};

TEST_F(IniHandleTest, ReadsEntriesOfOneSectionThenStopsAtNext) {
  Open(
      "; top comment\r\n"
      "[Other]\r\n"
      "A=1\r\n"
      "[kestrel installation]\r\n"
      "  ; note = not an entry\r\n"
      "COPY=A B;C\r\n"
      "\r\n"
      "no equals sign\r\n"
      "  Key  =  some value  \r\n"
      "=x\n"
      "[Next]\r\n"
      "B = 2\r\n");
  ASSERT_EQ(0, INIHndlFindSection("Kestrel Installation", handle_));
  int16_t end = 0;
  // Comments, blank lines and lines without an equals sign give no entry. Blanks around key and
  // value are dropped, a semicolon inside a value stays, and "=x" is an entry with an empty key.
  EXPECT_EQ((std::vector<Entry>{{"COPY", "A B;C"}, {"Key", "some value"}, {"", "x"}}), ReadEntries(&end));
  EXPECT_EQ(kIniNextSection, end);
  // Meeting [Next] ended the first list but also moved past that header, so reading on without
  // another search gives the entries of the next section.
  EXPECT_EQ((std::vector<Entry>{{"B", "2"}}), ReadEntries(&end));
  EXPECT_EQ(kIniEndOfFile, end);
  // Neither the next section nor the end of the file counts as an error, so nothing is reported.
  EXPECT_EQ("", Audit());
}

TEST_F(IniHandleTest, WidthsLimitKeysAndValues) {
  struct Case {
    const char* label;
    int16_t key_width, value_width;
    size_t key_length, value_length;
    bool accepted;
  };
  // Widths count characters without a terminator: a key of 40 fits a width of 40 and one of 41
  // does not. A width of 0 selects the default, 128 for keys and 256 for values.
  const Case cases[] = {
      {"key at 40", 40, 128, 40, 1, true},       {"key of 41", 40, 128, 41, 1, false},
      {"value at 128", 40, 128, 1, 128, true},   {"value of 129", 40, 128, 1, 129, false},
      {"default key 128", 0, 0, 128, 1, true},   {"default key 129", 0, 0, 129, 1, false},
      {"default value 256", 0, 0, 1, 256, true}, {"default value 257", 0, 0, 1, 257, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string key(c.key_length, 'k');
    const std::string value(c.value_length, 'v');
    Open("[S]\r\n" + key + "=" + value + "\r\nLAST=1\r\n", c.key_width, c.value_width);
    ASSERT_EQ(0, INIHndlFindSection("S", handle_));
    int16_t end = 0;
    std::vector<Entry> want;
    // An entry that is too long is left out whole rather than cut, and reading goes on, so LAST is
    // expected in both kinds of case.
    if (c.accepted) want.emplace_back(key, value);
    want.emplace_back("LAST", "1");
    EXPECT_EQ(want, ReadEntries(&end));
    EXPECT_EQ(kIniEndOfFile, end);
    EXPECT_EQ(0, INIHndlRelease(handle_));
    handle_ = nullptr;
  }
}

TEST_F(IniHandleTest, LastLineWithoutLineEndIsAnEntry) {
  Open("[S]\r\nA=1\r\nB=2");
  ASSERT_EQ(0, INIHndlFindSection("s", handle_));
  int16_t end = 0;
  EXPECT_EQ((std::vector<Entry>{{"A", "1"}, {"B", "2"}}), ReadEntries(&end));
  EXPECT_EQ(kIniEndOfFile, end);
}

TEST_F(IniHandleTest, FindSectionRestartsFromTopEachTime) {
  Open("[A]\r\nX=1\r\n[B]\r\nY=2\r\nZ=3\r\n");
  const char* key = nullptr;
  const char* value = nullptr;
  // The first round stops after Y=2. The second finds Y again only because the search goes back to
  // the top of the file instead of starting from where reading stopped.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(0, INIHndlFindSection("B", handle_));
    ASSERT_EQ(0, INIHndlGetNextEntry(&key, &value, handle_));
    EXPECT_STREQ("Y", key);
    EXPECT_STREQ("2", value);
  }
  EXPECT_EQ(0, INIHndlFindSection("A", handle_));
  EXPECT_EQ(kIniNoSection, INIHndlFindSection("C", handle_));
  // A blank in the wanted name is part of the name, so " B" does not match [B].
  EXPECT_EQ(kIniNoSection, INIHndlFindSection(" B", handle_));
}

TEST_F(IniHandleTest, StateErrors) {
  // Without a handle, searching and closing report that nothing is set up, while release has a
  // result code of its own. The calls further down have a handle but no file and get kIniNotOpen
  // instead.
  EXPECT_EQ(kIniNotSetUp, INIHndlFindSection("S", nullptr));
  EXPECT_EQ(kIniNotSetUp, INIHndlCloseFile(nullptr));
  EXPECT_EQ(kIniNotAHandle, INIHndlRelease(nullptr));

  ASSERT_EQ(0, INIHndlInitFacility(&handle_, 0, 0));
  EXPECT_EQ(kIniNotOpen, INIHndlFindSection("S", handle_));
  EXPECT_EQ(kIniNotOpen, INIHndlCloseFile(handle_));
  const char* key = nullptr;
  const char* value = nullptr;
  EXPECT_EQ(65, INIHndlGetNextEntry(&key, &value, handle_));  // nothing to read from: reported
  // The key pointer went in as null and comes back as an empty string, even though the call
  // failed.
  EXPECT_STREQ("", key);
  EXPECT_NE(std::string::npos, Audit().find("Err: -9603 Function: INIHndlGetNextEntry ")) << Audit();
}

TEST_F(IniHandleTest, InitFacilityRefusesNegativeWidths) {
  const std::pair<int16_t, int16_t> widths[] = {{-1, 0}, {0, -1}, {-5, -5}};
  for (const auto& [key_width, value_width] : widths) {
    SCOPED_TRACE(std::to_string(key_width) + "," + std::to_string(value_width));
    // The fixture's address serves only as a pointer that is not null, so that a null afterwards
    // shows that the failed call cleared it.
    IniHandle* h = reinterpret_cast<IniHandle*>(this);
    EXPECT_EQ(kIniBadWidth, INIHndlInitFacility(&h, key_width, value_width));
    EXPECT_EQ(nullptr, h);
  }
  ASSERT_EQ(0, INIHndlInitFacility(&handle_, 0, 0));
  EXPECT_EQ(128, handle_->key_width);
  EXPECT_EQ(256, handle_->value_width);
  // The line width is the sum of the other two, 128 + 256 = 384.
  EXPECT_EQ(384, handle_->line_width);
}

// The buffer names in the reports are the ones the installer's audit
// readers know.
TEST_F(IniHandleTest, InitFacilityNoMemoryFreesWhatItGot) {
  struct Case {
    int n;
    int16_t result;
    const char* report;  // nullptr: nothing reported
  };
  // n picks the allocation that fails, and the result codes show their order: the handle, then the
  // key, value and line buffers. Only a failure of the handle itself goes unreported.
  const Case cases[] = {
      {1, kIniNoMemoryHandle, nullptr},
      {2, kIniNoMemoryKey, "Err: -9501 Function: INIHndlInitFacility An Undefined Error Has Occured\r\n"},
      {3, kIniNoMemoryValue, "Err: -9501 Function: INIHndlInitFacility An Undefined Error Has Occured\r\n"},
      {4, kIniNoMemoryLine, "Err: -9501 Function: INIHndlInitFacility An Undefined Error Has Occured\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    // The audit text grows from round to round, so its length is noted here and only what this
    // round added is examined.
    const std::string before = Audit();
    IniHandle* h = reinterpret_cast<IniHandle*>(this);
    Mem_FailAfter(c.n);
    EXPECT_EQ(c.result, INIHndlInitFacility(&h, 40, 128));
    Mem_FailAfter(0);
    EXPECT_EQ(nullptr, h);
    const std::string reported = Audit().substr(before.size());
    if (c.report == nullptr) {
      EXPECT_EQ("", reported);
    } else {
      EXPECT_NE(std::string::npos, reported.find(c.report)) << reported;
    }
  }
}

TEST_F(IniHandleTest, OpenTwiceKeepsFirstFile) {
  drive_.Write("OTHER.INI", "[S]\r\nFROM=other\r\n");
  Open("[S]\r\nFROM=first\r\n");
  // The refused open must leave the first file in use; the stored name and the entry read below
  // both confirm it.
  EXPECT_EQ(kIniAlreadyOpen, INIHndlOpenFile(handle_, "C:\\OTHER.INI", 0));
  EXPECT_STREQ("C:\\KSTRLINS.INI", handle_->file_name);
  ASSERT_EQ(0, INIHndlFindSection("S", handle_));
  int16_t end = 0;
  EXPECT_EQ((std::vector<Entry>{{"FROM", "first"}}), ReadEntries(&end));
}

TEST_F(IniHandleTest, CloseTwiceThenReopen) {
  Open("[S]\r\nA=1\r\n");
  EXPECT_EQ(0, INIHndlCloseFile(handle_));
  // Closing clears the name but keeps the handle set up, so the file can be opened again below
  // without a new INIHndlInitFacility.
  EXPECT_STREQ("", handle_->file_name);
  EXPECT_EQ(kIniNotOpen, INIHndlCloseFile(handle_));
  ASSERT_EQ(0, INIHndlOpenFile(handle_, "C:\\KSTRLINS.INI", 1));
  EXPECT_EQ(0, INIHndlFindSection("S", handle_));
}

TEST_F(IniHandleTest, UnopenableFileIsReportedOnAuditStream) {
  ASSERT_EQ(0, INIHndlInitFacility(&handle_, 40, 128));
  // No INI file was written in this test, so the open fails. The handle stays set up but without a
  // file, as the last check shows.
  EXPECT_EQ(65, INIHndlOpenFile(handle_, "C:\\KSTRLINS.INI", 0));
  // The pattern has to match the whole audit text, so a second report would fail the test as well.
  EXPECT_TRUE(
      std::regex_match(Audit(), std::regex(R"(^\[\d\d-\d\d-\d{2,3} \d\d:\d\d:\d\d\] )"
                                           "Err: -9616 Function: INIHndlOpenFile An Undefined Error Has Occured\r\n$")))
      << Audit();
  EXPECT_EQ(kIniNotOpen, INIHndlFindSection("S", handle_));
}

TEST_F(IniHandleTest, FileLayerFailuresAreReported) {
  struct Case {
    const char* label;
    DosFault fault;
    const char* line;
  };
  const Case cases[] = {
      {"close", DosFault::kClose, "Err: -9601 Function: INIHndlCloseFile "},
      {"read entry", DosFault::kRead, "Err: -9604 Function: INIHndlGetNextEntry "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string before = Audit();
    Open("[S]\r\nA=1\r\n");
    // Armed only after Open, so that the calls made while opening do not use up the fault; the
    // very next close or read is the one that fails.
    Dos_FailAfter(c.fault, 1);
    const char* key = nullptr;
    const char* value = nullptr;
    const int16_t r =
        c.fault == DosFault::kClose ? INIHndlCloseFile(handle_) : INIHndlGetNextEntry(&key, &value, handle_);
    EXPECT_EQ(65, r);
    // The search starts behind the text of earlier rounds, so an old report cannot satisfy this
    // check.
    EXPECT_NE(std::string::npos, Audit().find(c.line, before.size())) << Audit();
    // Release still succeeds after the failed close or read.
    EXPECT_EQ(0, INIHndlRelease(handle_));
    handle_ = nullptr;
  }
}

TEST_F(IniHandleTest, ReadErrorEndsFindSectionAsNotFound) {
  Open("[A]\r\nX=1\r\n[B]\r\n");
  // The second read fails before [B] is found. The result is the same as for a missing section;
  // only the audit report tells the two apart.
  Dos_FailAfter(DosFault::kRead, 2);
  EXPECT_EQ(kIniNoSection, INIHndlFindSection("B", handle_));
  EXPECT_NE(std::string::npos, Audit().find("Err: -9604 Function: INIHndlFindSection ")) << Audit();
  EXPECT_EQ(0, INIHndlFindSection("B", handle_));  // the rewind clears the error
}

// The trace points carry fixed event numbers, seen once the threshold is raised.
TEST_F(IniHandleTest, TracePointsCarryTheirEventNumbers) {
  drive_.Write("KSTRLINS.INI", "[S]\r\nA=1\r\n");
  // Lets the entry and trace records through to the stream; TearDown puts the default threshold
  // back.
  Aud_SetThreshold(kAudLevelEnter);
  ASSERT_EQ(0, INIHndlInitFacility(&handle_, 40, 128));
  ASSERT_EQ(0, INIHndlOpenFile(handle_, "C:\\KSTRLINS.INI", 0));
  EXPECT_EQ(kIniAlreadyOpen, INIHndlOpenFile(handle_, "C:\\KSTRLINS.INI", 0));
  ASSERT_EQ(0, INIHndlFindSection("S", handle_));
  EXPECT_EQ(kIniNoSection, INIHndlFindSection("T", handle_));
  ASSERT_EQ(0, INIHndlFindSection("S", handle_));
  int16_t end = 0;
  EXPECT_EQ(1u, ReadEntries(&end).size());
  EXPECT_EQ(0, INIHndlCloseFile(handle_));
  EXPECT_EQ(0, INIHndlRelease(handle_));
  handle_ = nullptr;

  std::vector<std::string> ids;
  const std::string audit = Audit();
  const std::regex id(R"(ID:(\d+)\r\n)");
  for (auto it = std::sregex_iterator(audit.begin(), audit.end(), id); it != std::sregex_iterator(); ++it) {
    const std::string n = (*it)[1];
    // Numbers that begin with 695 are dropped because memory traces would mix with the sequence
    // below; 69414, for example, is kept.
    if (n.rfind("695", 0) != 0) ids.push_back(n);  // memory traces aside
  }
  // Each call leaves 60010 and then the number of its outcome, such as 69417 for a section found
  // and 69418 for one missing. ReadEntries makes two calls, one for the entry and one that meets
  // the end. The file is already closed at the release, so the close inside it adds 60010 but no
  // 69416.
  EXPECT_EQ((std::vector<std::string>{"60010",                      // init
                                      "60010", "69414",             // open
                                      "60010", "69413",             // open again
                                      "60010", "69417",             // find S
                                      "60010", "69418",             // find T
                                      "60010", "69417",             // find S
                                      "60010", "69420", "69421",    // entry
                                      "60010", "69419",             // end
                                      "60010", "69416",             // close
                                      "60010", "60010", "69415"}),  // release, its close
            ids);
  EXPECT_NE(std::string::npos, audit.find("Enter Function: INI_CheckSection\r\n"));
  EXPECT_NE(std::string::npos, audit.find("Enter Function: INI_CheckForSectionHeader\r\n"));
  EXPECT_NE(std::string::npos, audit.find("Enter Function: INI_CheckForComment\r\n"));
}

}  // namespace
