// Tests of the INI writer over small INI files, checked byte for byte.
#include "inilib/ini_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "common/numbering.h"
#include "inilib/ini.h"
#include "platform/dos.h"
#include "tests/support/temp_drive.h"

namespace {

// Runs the two INI writing operations, setting a key and adding a value, against a small file on a
// temporary drive and compares the whole file afterwards. A test writes the starting bytes, calls
// the operation through Run, then checks the result code, the new bytes and the directory listing,
// which must hold the INI file alone. Further tests cover refused arguments, file permissions and
// injected failures of the file layer. The injected failures are set outside the fixture, so they
// have to be cleared after use.
enum class Op { kSetKey, kAddValue };

const char kIni[] = "C:\\GW\\SMTPGET.INI";

class IniWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Numbering_Set(Numbering::kKstrlins);
    drive_.MakeDir("GW");
  }
  // Setting a count of 0 disarms a fault. All the kinds used here are cleared, so a test that
  // stops early cannot pass an armed failure on to the next one.
  void TearDown() override {
    for (DosFault f : {DosFault::kOpen, DosFault::kWrite, DosFault::kRead, DosFault::kRename, DosFault::kClose}) {
      Dos_FailAfter(f, 0);
    }
  }

  static int16_t Run(Op op, const char* section, const char* key, const char* value, const char* path = kIni) {
    return op == Op::kSetKey ? Ini_SetKey(section, key, value, path) : Ini_AddValue(section, key, value, path);
  }

  // Names in the INI file's directory.
  std::set<std::string> Listing() const {
    // The host directory is read directly, so a leftover working copy shows up whatever its name
    // is.
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(drive_.host("GW"))) {
      names.insert(e.path().filename().string());
    }
    return names;
  }

  kestrel_test::TempDrive drive_;
};

TEST_F(IniWriterTest, RewritesSectionAsTheOperationSays) {
  struct Case {
    const char* label;
    Op op;
    const char* before;
    const char* section;
    const char* key;
    const char* value;
    const char* after;
  };
  // Setting a key replaces or removes only the first matching line of the section, and a missing
  // key goes in just before the next header, after blank lines. Adding a value rewrites matching
  // keys as "key = value" until it meets the same pair, compared without regard to case. With K=a,
  // K=b, K=c and the value "B", the first two lines are normalised, the search stops at b, and K=c
  // keeps its form.
  const Case cases[] = {
      {"key present twice: first line replaced", Op::kSetKey, "[Kestrel Local]\r\nKSTRLPath=old1\r\nKSTRLPath=old2\r\n",
       "Kestrel Local", "KSTRLPath", "M:\\K", "[Kestrel Local]\r\nKSTRLPath = M:\\K\r\nKSTRLPath=old2\r\n"},
      {"key in other case: caller's spelling", Op::kSetKey, "[kestrel local]\r\n  kstrlpath  =  x\r\nOther=1\r\n",
       "Kestrel Local", "KSTRLPath", "M:\\K", "[kestrel local]\r\nKSTRLPath = M:\\K\r\nOther=1\r\n"},
      {"no value removes the first line", Op::kSetKey, "[S]\r\nA=1\r\nK=2\r\nK=3\r\n", "S", "k", nullptr,
       "[S]\r\nA=1\r\nK=3\r\n"},
      {"no value, key absent: unchanged", Op::kSetKey, "[S]\r\nA=1\r\n\r\n[T]\r\nK=2\r\n", "S", "K", nullptr,
       "[S]\r\nA=1\r\n\r\n[T]\r\nK=2\r\n"},
      {"key absent: end of section, before next header", Op::kSetKey, "[S]\r\nA=1\r\n\r\n[T]\r\nK=2\r\n", "S", "K", "v",
       "[S]\r\nA=1\r\n\r\nK = v\r\n[T]\r\nK=2\r\n"},
      {"comment lines are not entries", Op::kSetKey, "[S]\r\n;K=old\r\nK=old\r\n", "S", "K", "new",
       "[S]\r\n;K=old\r\nK = new\r\n"},
      {"LF line ends kept", Op::kSetKey, "[S]\nA=1\nK=2\nB=3\n", "S", "K", "v", "[S]\nA=1\nK = v\r\nB=3\n"},
      {"section at end, last line without line end", Op::kSetKey, "[T]\r\nK=1\r\n[S]\r\nA=1", "S", "K", "v",
       "[T]\r\nK=1\r\n[S]\r\nA=1\r\nK = v\r\n"},
      {"missing section: upper case after a header", Op::kSetKey, "[Other]\r\nA=1\r\n", "Kestrel Local", "KSTRLPath",
       "M:\\K", "[Other]\r\nA=1\r\n[KESTREL LOCAL]\r\nKSTRLPath = M:\\K\r\n"},
      {"missing section: empty file, as passed", Op::kSetKey, "", "Kestrel Local", "KSTRLPath", "M:\\K",
       "[Kestrel Local]\r\nKSTRLPath = M:\\K\r\n"},
      {"missing section: no header in file, as passed", Op::kSetKey, "A=1\r\n", "Kestrel Local", "K", "v",
       "A=1\r\n[Kestrel Local]\r\nK = v\r\n"},
      {"missing section after a last line without line end", Op::kSetKey, "[Other]\r\nA=1", "S", "K", "v",
       "[Other]\r\nA=1\r\n[S]\r\nK = v\r\n"},
      {"missing section, no value: unchanged", Op::kSetKey, "[Other]\r\nA=1\r\n", "S", "K", nullptr,
       "[Other]\r\nA=1\r\n"},
      {"pair present in other case: nothing added", Op::kAddValue, "[VXA TYPES]\r\nvxaaddr=FAX!\r\n", "VXA TYPES",
       "VXAAddr", "fax!", "[VXA TYPES]\r\nvxaaddr = FAX!\r\n"},
      {"earlier entries normalised, new line last", Op::kAddValue, "[VXA TYPES]\r\nVXAAddr=a!\r\nVXAAddr = b!\n",
       "VXA TYPES", "VXAAddr", "fax!", "[VXA TYPES]\r\nVXAAddr = a!\r\nVXAAddr = b!\r\nVXAAddr = fax!\r\n"},
      {"new line before next section; comments and blanks kept", Op::kAddValue,
       "[vxa types]\r\nVXAAddr=a;b!\r\n; c\r\n\r\n[Next]\r\nX=1\r\n", "VXA TYPES", "VXAAddr", "fax!",
       "[vxa types]\r\nVXAAddr = a;b!\r\n; c\r\n\r\nVXAAddr = fax!\r\n[Next]\r\nX=1\r\n"},
      {"lines after the pair untouched", Op::kAddValue, "[V]\r\nK=a\r\nK=b\r\nK=c\r\n", "V", "K", "B",
       "[V]\r\nK = a\r\nK = b\r\nK=c\r\n"},
      {"missing section appended", Op::kAddValue, "[Kestrel Common]\r\nVOXAGatewayINI=x\r\n", "VXA TYPES", "VXAAddr",
       "vxamail!", "[Kestrel Common]\r\nVOXAGatewayINI=x\r\n[VXA TYPES]\r\nVXAAddr = vxamail!\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    drive_.Write("GW/SMTPGET.INI", c.before);
    std::string section = c.section;
    EXPECT_EQ(0, Run(c.op, section.c_str(), c.key, c.value));
    EXPECT_EQ(c.after, drive_.Read("GW/SMTPGET.INI"));
    EXPECT_EQ(c.section, section);  // the caller's name is not turned into upper case
    // One name in the directory means that no working copy stayed behind after a successful
    // rewrite.
    EXPECT_EQ(std::set<std::string>{"SMTPGET.INI"}, Listing());
  }
}

TEST_F(IniWriterTest, AddValueTwiceAddsOneLine) {
  drive_.Write("GW/SMTPGET.INI", "[VXA TYPES]\r\n");
  // Four calls leave two lines: "MHS!" matches "mhs!" without regard to case and the second "fax!"
  // matches the first, so neither adds anything.
  for (const char* value : {"mhs!", "fax!", "MHS!", "fax!"}) {
    ASSERT_EQ(0, Ini_AddValue("VXA TYPES", "VXAAddr", value, kIni));
  }
  EXPECT_EQ("[VXA TYPES]\r\nVXAAddr = mhs!\r\nVXAAddr = fax!\r\n", drive_.Read("GW/SMTPGET.INI"));
}

TEST_F(IniWriterTest, LineLongerThanAPieceSurvivesUnchanged) {
  // The line has 5 + 300 + 15 + 2 = 322 characters. Its tail holds an equals sign and a bracketed
  // name, which must not be taken for an entry or a header when the line is handled in pieces.
  const std::string long_line = "LONG=" + std::string(300, 'x') + "=[NOT A HEADER]\r\n";
  drive_.Write("GW/SMTPGET.INI", "[V]\r\nK=a\r\n" + long_line + "K=b\r\n");
  // The order decides the expected text. Adding first normalises K=a and K=b and appends "K = z";
  // setting the key afterwards replaces only the first K line, so "K = b" and the appended line
  // remain.
  for (Op op : {Op::kAddValue, Op::kSetKey}) {
    ASSERT_EQ(0, Run(op, "V", "K", "z"));
  }
  EXPECT_EQ("[V]\r\nK = z\r\n" + long_line + "K = b\r\nK = z\r\n", drive_.Read("GW/SMTPGET.INI"));
}

TEST_F(IniWriterTest, RefusesMissingArgumentsAndFiles) {
  drive_.Write("GW/SMTPGET.INI", "[S]\r\nK=1\r\n");
  struct Case {
    const char* section;
    const char* key;
    const char* path;
    int16_t result;
  };
  // A null name and an empty one are refused alike, for the section and for the key. A path that
  // does not exist is an error too: the writer does not create an INI file that is not there.
  const Case cases[] = {
      {nullptr, "K", kIni, kIniNoSectionName},
      {"", "K", kIni, kIniNoSectionName},
      {"S", nullptr, kIni, kIniNoKey},
      {"S", "", kIni, kIniNoKey},
      {"S", "K", "C:\\GW\\MISSING.INI", kIniCannotOpen},
      {"S", "K", "C:\\NODIR\\SMTPGET.INI", kIniCannotOpen},
  };
  for (Op op : {Op::kSetKey, Op::kAddValue}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(op == Op::kSetKey ? "SetKey " : "AddValue ") + (c.section ? c.section : "null") + "/" +
                   (c.key ? c.key : "null") + " " + c.path);
      EXPECT_EQ(c.result, Run(op, c.section, c.key, "v", c.path));
      EXPECT_EQ("[S]\r\nK=1\r\n", drive_.Read("GW/SMTPGET.INI"));
      EXPECT_EQ(std::set<std::string>{"SMTPGET.INI"}, Listing());
      EXPECT_FALSE(drive_.Exists("NODIR"));
    }
  }
}

// The rewritten file keeps the permissions it had, whatever the umask: a
// gateway that runs under another account must still read its SMTPGET.INI.
TEST_F(IniWriterTest, RewrittenFileKeepsItsPermissions) {
  // The umask and the mode vary independently. Under umask 077, a copy simply created with mode
  // 0644 would end as 0600 and shut out other accounts; under umask 0, a file of mode 0600 must
  // not come back open to more of them.
  for (const mode_t umask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    for (const mode_t mode : {mode_t{0644}, mode_t{0640}, mode_t{0600}}) {
      SCOPED_TRACE("umask " + std::to_string(umask) + ", mode " + std::to_string(mode));
      const mode_t old_umask = ::umask(umask);
      drive_.Write("GW/SMTPGET.INI", "[Kestrel Local]\r\nCallingGateway=SMTP\r\n");
      // chmod ignores the umask, so the file starts with exactly the mode under test.
      ASSERT_EQ(0, ::chmod(drive_.host("GW/SMTPGET.INI").c_str(), mode));
      EXPECT_EQ(0, Run(Op::kSetKey, "Kestrel Local", "KSTRLPath", "M:\\KS"));
      ::umask(old_umask);
      struct stat st {};
      ASSERT_EQ(0, ::stat(drive_.host("GW/SMTPGET.INI").c_str(), &st));
      EXPECT_EQ(mode, st.st_mode & 07777);
      // Shows that the file was really rewritten; otherwise unchanged permissions would prove
      // nothing.
      EXPECT_NE(std::string::npos, drive_.Read("GW/SMTPGET.INI").find("KSTRLPath = M:\\KS"));
    }
  }
}

// Every failing step, wherever it falls, leaves the INI file as it was and
// no copy behind; the loop moves the failure one call further each round
// until the operation gets through.
TEST_F(IniWriterTest, FailureAtAnyStepLeavesOriginalAndNoCopy) {
  // The entry without blanks, the sections on both sides and the last line without a line end make
  // a partial or tidied rewrite visible in the byte comparison.
  const std::string original = "; gateway\r\n[Other]\r\nA=1\r\n[VXA TYPES]\r\nVXAAddr=a!\r\n[Last]\r\nB=2";
  struct Case {
    const char* label;
    DosFault fault;
    int16_t first_result;  // the result when the first call of that kind fails
  };
  // A failure of the first open or read counts as being unable to open the file, while a first
  // failing write, close or rename counts as being unable to make the copy. Later failures may
  // give either code.
  const Case cases[] = {
      {"open", DosFault::kOpen, kIniCannotOpen},           {"read", DosFault::kRead, kIniCannotOpen},
      {"write", DosFault::kWrite, kIniCannotCreateCopy},   {"close", DosFault::kClose, kIniCannotCreateCopy},
      {"rename", DosFault::kRename, kIniCannotCreateCopy},
  };
  for (Op op : {Op::kSetKey, Op::kAddValue}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(op == Op::kSetKey ? "SetKey " : "AddValue ") + c.label);
      int failures = 0;
      int16_t result = -1;
      // Starting from -1 lets the loop begin. If an operation made three writes, rounds 1 to 3
      // would fail and round 4 would return 0 and end the loop. The limit of 500 keeps an
      // operation that never succeeds from looping forever, and the check after the loop then
      // fails.
      for (int n = 1; n < 500 && result != 0; ++n) {
        SCOPED_TRACE(n);
        drive_.Write("GW/SMTPGET.INI", original);
        Dos_FailAfter(c.fault, n);
        result = Run(op, "VXA TYPES", "VXAAddr", "fax!");
        // In the successful round the fault has not fired, so it would still be waiting for a
        // later call if it were not disarmed here.
        Dos_FailAfter(c.fault, 0);
        if (n == 1) {
          EXPECT_EQ(c.first_result, result);
        }
        if (result != 0) {
          ++failures;
          EXPECT_TRUE(result == kIniCannotOpen || result == kIniCannotCreateCopy) << result;
          ASSERT_EQ(original, drive_.Read("GW/SMTPGET.INI"));
        }
        ASSERT_EQ(std::set<std::string>{"SMTPGET.INI"}, Listing());
      }
      EXPECT_EQ(0, result);
      // At least one round must have failed, or the operation never reached this kind of call and
      // the case tested nothing.
      EXPECT_GE(failures, 1);
      // Setting the key replaces the old value; adding keeps it in normalised form and puts the
      // new line before [Last]. In both, "B=2" stays without a line end.
      EXPECT_EQ(op == Op::kSetKey ? "; gateway\r\n[Other]\r\nA=1\r\n[VXA TYPES]\r\nVXAAddr = fax!\r\n[Last]\r\nB=2"
                                  : "; gateway\r\n[Other]\r\nA=1\r\n[VXA TYPES]\r\nVXAAddr = a!\r\nVXAAddr = fax!\r\n"
                                    "[Last]\r\nB=2",
                drive_.Read("GW/SMTPGET.INI"));
    }
  }
}

}  // namespace
