// Starting the real fetch program: its argument vector, the length limit,
// PATH search, exit statuses and the copy of its log into the run log.
#include "processor/fetch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/dos.h"
#include "processor/log/log.h"
#include "tests/support/temp_drive.h"

namespace {

using kestrel_test::TempDrive;

// Sets an environment variable for the children of one test.
class ScopedEnv {
 public:
  // The name is kept as a pointer, not copied, so it must outlive the object; the tests pass
  // string literals.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    // Copied at once, because the setenv below may overwrite or release the text that getenv
    // points to.
    if (had_) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    // A variable that was unset is removed again, not left behind as an empty one.
    if (had_)
      ::setenv(name_, old_.c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

class FetchTest : public testing::Test {
 protected:
  // Both variables are built from drive_, which works because drive_ is declared, and so
  // constructed, before them. They are also restored before the drive goes away.
  FetchTest() : drives_("KESTREL_DRIVES", drive_.drives_spec()), record_("FAKE_FETCH_RECORD", drive_.host("argv.txt")) {
    ::unsetenv("FAKE_FETCH_LOG");
    ::unsetenv("FAKE_FETCH_STATUS");
  }
  void SetUp() override {
    drive_.MakeDir("KS");
    std::filesystem::create_symlink(kestrel_test::BuiltProgram("fake_fetch"), drive_.host("KS/SMTPGET.BIN"));
    ASSERT_EQ(0, LOG_Open("C:\\GW.LOG"));
  }
  void TearDown() override {
    (void)LOG_Close();
    ::unsetenv("FAKE_FETCH_LOG");
    ::unsetenv("FAKE_FETCH_STATUS");
  }
  // Closes the run log after the fetch so that the test can read it; a test that calls this in a
  // loop has to open the log again each round.
  int16_t Run(const char* fetched, const char* program, uint8_t count = 0, const char* const* extra = nullptr) {
    const int16_t result = FETCH_Run(fetched, 'M', program, count, extra);
    EXPECT_EQ(0, LOG_Close());
    return result;
  }

  TempDrive drive_;
  ScopedEnv drives_;
  ScopedEnv record_;
};

TEST_F(FetchTest, ChildReceivesTheFetchCommandLine) {
  EXPECT_EQ(0, Run("C:\\KS\\KSPMMFF.GET", "C:\\KS\\SMTPGET.BIN"));
  EXPECT_EQ("C:\\KS\\SMTPGET.BIN\n-BFC:\\KS\\KSTRLGT.LOG\nC:\\KS\\KSPMMFF.GET\n-DM\n-H\n-F2\n",
            drive_.Read("argv.txt"));
}

TEST_F(FetchTest, ExtraArgumentsFollowInOrder) {
  const char* const extra[] = {"-VER", "-MS", "-K"};
  EXPECT_EQ(0, Run("C:\\KS\\KSPMMFF.GET", "C:\\KS\\SMTPGET.BIN", 3, extra));
  EXPECT_EQ("C:\\KS\\SMTPGET.BIN\n-BFC:\\KS\\KSTRLGT.LOG\nC:\\KS\\KSPMMFF.GET\n-DM\n-H\n-F2\n-VER\n-MS\n-K\n",
            drive_.Read("argv.txt"));
}

TEST_F(FetchTest, CommandLineOf127CharactersStartsNothing) {
  // With the fetched file in directory D the arguments add up to
  // 17 (program) + 3 + |D| + 12 (log) + |D| + 12 (fetched file) + 8 = 52 + 2|D|:
  // with |D| = 37 that is 126, the most that starts; a program name one
  // character longer makes 127.
  const std::string dir = "C:\\KS\\" + std::string(31, 'D');
  drive_.MakeDir("KS/" + std::string(31, 'D'));
  std::filesystem::create_symlink(kestrel_test::BuiltProgram("fake_fetch"), drive_.host("KS/SMTPGETX.BIN"));
  const std::string fetched = dir + "\\KSPMMFF.GET";
  struct Case {
    const char* program;
    int16_t result;
  };
  for (const Case& c : {Case{"C:\\KS\\SMTPGET.BIN", 0}, Case{"C:\\KS\\SMTPGETX.BIN", 900}}) {
    SCOPED_TRACE(c.program);
    std::filesystem::remove(drive_.host("argv.txt"));
    drive_.Write("KS/" + std::string(31, 'D') + "/KSTRLGT.LOG", "left by an earlier fetch\r\n");
    ASSERT_EQ(0, LOG_Open("C:\\GW.LOG"));
    EXPECT_EQ(c.result, Run(fetched.c_str(), c.program));
    EXPECT_EQ(c.result == 0, drive_.Exists("argv.txt"));
    // The log an earlier fetch left is never copied: a child that starts
    // finds it removed (this one writes none), and without a child it stays.
    EXPECT_EQ("", drive_.Read("GW.LOG"));
    EXPECT_EQ(c.result != 0, drive_.Exists("KS/" + std::string(31, 'D') + "/KSTRLGT.LOG"));
  }
}

TEST_F(FetchTest, ChildStatusAndLogWhateverItsResult) {
  struct Case {
    const char* status;
    const char* log;
    int16_t result;
    const char* copied;
  };
  const Case cases[] = {
      {"0", "fetched 3 messages\n", 0, "fetched 3 messages\r\n"},
      {"3", "post office not found\nno mail fetched\n", 3, "post office not found\r\nno mail fetched\r\n"},
      {"0", "", 0, ""},
      {"3", nullptr, 3, ""},  // writes no log: the last fetch's is not copied in its place
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    ScopedEnv status("FAKE_FETCH_STATUS", c.status);
    if (c.log != nullptr) {
      ::setenv("FAKE_FETCH_LOG", c.log, 1);
    } else {
      ::unsetenv("FAKE_FETCH_LOG");
    }
    drive_.Write("KS/KSTRLGT.LOG", "Fetch: the last fetch's line\r\n");
    ASSERT_EQ(0, LOG_Open("C:\\GW.LOG"));
    EXPECT_EQ(c.result, Run("C:\\KS\\KSPMMFF.GET", "C:\\KS\\SMTPGET.BIN"));
    EXPECT_EQ(c.copied, drive_.Read("GW.LOG"));
  }
}

TEST_F(FetchTest, ProgramThatCannotBeStartedGives901AndWhy) {
  std::filesystem::copy_file(kestrel_test::BuiltProgram("fake_fetch"), drive_.host("KS/PLAIN.BIN"));
  std::filesystem::permissions(drive_.host("KS/PLAIN.BIN"), std::filesystem::perms::all,
                               std::filesystem::perm_options::remove);
  std::filesystem::permissions(drive_.host("KS/PLAIN.BIN"), std::filesystem::perms::owner_read,
                               std::filesystem::perm_options::add);
  struct Case {
    const char* program;
    int16_t why;
    const char* text;
  };
  const Case cases[] = {
      {"C:\\KS\\MISSING.BIN", kDosErrFileNotFound, "File Not Found"},
      {"C:\\KS\\PLAIN.BIN", kDosErrAccessDenied, "Access Denied (Not Executable)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    drive_.Write("KS/KSTRLGT.LOG", "from the last fetch\r\n");
    ASSERT_EQ(0, LOG_Open("C:\\GW.LOG"));
    int16_t why = 0;
    EXPECT_EQ(kFetchNotStarted, FETCH_Run("C:\\KS\\KSPMMFF.GET", 'M', c.program, 0, nullptr, &why));
    EXPECT_EQ(0, LOG_Close());
    EXPECT_EQ(c.why, why);
    EXPECT_STREQ(c.text, FETCH_WhyText(why));
    // The log of the last fetch is not this run's: nothing is copied.
    EXPECT_EQ("", drive_.Read("GW.LOG"));
  }
}

TEST_F(FetchTest, BareNameIsSearchedAlongPath) {
  const char* old_path = std::getenv("PATH");
  // The old search path is kept behind the new directory. It may be unset, and a std::string must
  // not be built from a null pointer.
  ScopedEnv path("PATH", std::string(KESTREL_BIN_DIR) + ":" + (old_path != nullptr ? old_path : ""));
  EXPECT_EQ(0, Run("C:\\KS\\KSPMMFF.GET", "fake_fetch"));
  const std::string argv = drive_.Read("argv.txt");
  // Searches for the arguments after the program name, so the check does not depend on how that
  // name is passed.
  EXPECT_NE(std::string::npos, argv.find("\n-BFC:\\KS\\KSTRLGT.LOG\nC:\\KS\\KSPMMFF.GET\n-DM\n-H\n-F2\n")) << argv;
}

TEST_F(FetchTest, FetchedFileWithoutDirectoryPutsTheLogInTheCurrentDirectory) {
  // The name has a directory, but C:\NODIR was not created; the log option then carries the bare
  // file name and the program still starts.
  EXPECT_EQ(0, Run("C:\\NODIR\\KSPMMFF.GET", "C:\\KS\\SMTPGET.BIN"));
  EXPECT_EQ("C:\\KS\\SMTPGET.BIN\n-BFKSTRLGT.LOG\nC:\\NODIR\\KSPMMFF.GET\n-DM\n-H\n-F2\n", drive_.Read("argv.txt"));
}

}  // namespace
