// Tests of the file layer on a temporary DOS drive.
#include "common/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/numbering.h"
#include "tests/support/temp_drive.h"

namespace {

using kestrel_test::TempDrive;

// Runs a test in one numbering and gives the default back afterwards.
class NumberingScope {
 public:
  // The numbering is process-wide state, so the change reaches every File_ call made until the
  // scope ends, including calls on streams opened before it.
  explicit NumberingScope(Numbering numbering) { Numbering_Set(numbering); }
  // This sets kKstrl, not whatever was in force at construction, so scopes do not nest: an inner
  // one that ends would end the outer one's numbering too. Checks that need the default must stand
  // before the scope or after its block.
  ~NumberingScope() { Numbering_Set(Numbering::kKstrl); }
};

// The process works in C:\WORK of a fresh drive, so that the current
// directory is on the drive; the old working directory comes back after.
class FileTest : public ::testing::Test {
 protected:
  // The order matters: WORK has to exist before the process can move into it, and the old
  // directory has to be read before the move. Seeding with 1 makes the first two names a test
  // draws 016838 and 005758, which many tests below rely on.
  void SetUp() override {
    drive_.MakeDir("WORK");
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(drive_.host("WORK"));
    Dos_SRand(1);
  }
  // gtest runs this even when a test stopped at a failed ASSERT. It comes before drive_ is
  // destroyed, so the process has left the drive's directory by then.
  void TearDown() override {
    std::filesystem::current_path(old_cwd_);
    // A count of 0 disarms a fault. Each kind is disarmed here because several tests arm one and
    // do not clear it themselves, and the counters would otherwise carry over into the next test
    // of the process.
    Dos_FailAfter(DosFault::kOpen, 0);
    Dos_FailAfter(DosFault::kWrite, 0);
    Dos_FailAfter(DosFault::kRead, 0);
    Dos_FailAfter(DosFault::kRename, 0);
    Dos_FailAfter(DosFault::kClose, 0);
    Dos_FailAfter(DosFault::kSync, 0);
  }

  // The names in a host directory of the drive, sorted.
  std::vector<std::string> Names(const std::string& relative) const {
    // Files, directories and links are all listed, by bare name. Sorting is needed because
    // directory_iterator gives no fixed order, while the tests compare against a literal list.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(drive_.host(relative))) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDrive drive_;
  std::filesystem::path old_cwd_;
};

// The generator's first draws from 1, worked out by hand from
// next = next * 1103515245 + 12345, (next / 65536) % 32768.
constexpr int kFirstDraw = 16838;
// From 1 the first state is 1103527590, and 1103527590 / 65536 = 16838. The next state is
// 2524885223 modulo 2^32; divided by 65536 it gives 38526, and 38526 % 32768 = 5758.
constexpr int kSecondDraw = 5758;

// Drawn names are padded with zeros to six digits, so 5758 becomes "005758". The text and its
// terminator take 7 of the 8 bytes for any draw, since a draw is below 32768.
std::string SixDigits(int n) {
  char text[8];
  std::snprintf(text, sizeof text, "%06d", n);
  return text;
}

// ---------------------------------------------------------------------------
// Numbering

TEST(File_Result, KstrlinsNumbersAreMinusNineThousandOnePlusN) {
  struct Case {
    int16_t kstrl;
    int16_t kstrlins;
  };
  // A result n from 600 up maps to -(9001 + n): 604 gives -9605. Zero and kFileEof are no failures
  // and must come through both numberings unchanged.
  const Case cases[] = {{0, 0},       {kFileEof, kFileEof}, {600, -9601}, {602, -9603},
                        {604, -9605}, {606, -9607},         {612, -9613}, {615, -9616}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kstrl);
    EXPECT_EQ(c.kstrl, File_Result(c.kstrl));
    // The scope starts only after the check in the default numbering and ends with the loop body,
    // so the next case begins in kKstrl again.
    NumberingScope scope(Numbering::kKstrlins);
    EXPECT_EQ(c.kstrlins, File_Result(c.kstrl));
  }
}

// ---------------------------------------------------------------------------
// Streams

TEST_F(FileTest, ReadLineSplitsAndTrimsAsTheTableSays) {
  struct Case {
    const char* label;
    std::string bytes;
    // This is the size File_ReadLine is told, not that of the real buffer, which stays at 80
    // bytes. With 4, each read takes at most 3 characters and the terminator, so "abcdefg\n" comes
    // out as "abc", "def" and "g\n".
    uint16_t size;
    // Bit 0 asks for trailing white space and the line end to be trimmed; the table also shows
    // that bit 1 changes nothing.
    uint8_t options;
    // The result and text expected of each successive read of the one stream. A last line without
    // LF comes with the end-of-file result and its text together, so a caller that drops the
    // buffer on that result would lose the line.
    std::vector<std::pair<int16_t, std::string>> reads;
  };
  const Case cases[] = {
      {"lines with LF", "abc\nde\n", 80, 0, {{0, "abc\n"}, {0, "de\n"}, {1, ""}}},
      {"last line without LF", "abc\nxyz", 80, 0, {{0, "abc\n"}, {1, "xyz"}}},
      {"empty file", "", 80, 0, {{1, ""}}},
      {"trim space, tab, CR, LF", "abc \t\r\n", 80, 1, {{0, "abc"}, {1, ""}}},
      {"trim keeps 0xE9", "x\xE9  \n", 80, 1, {{0, "x\xE9"}}},
      {"trim keeps leading space", "  a  \n", 80, 1, {{0, "  a"}}},
      {"white-space line becomes empty", " \t\v\f\r\n", 80, 1, {{0, ""}}},
      {"option bit 1 has no effect", "abc \n", 80, 2, {{0, "abc \n"}}},
      {"long line in pieces of size - 1", "abcdefg\n", 4, 0, {{0, "abc"}, {0, "def"}, {0, "g\n"}, {1, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    drive_.Write("IN.TXT", c.bytes);
    DosFile* f = nullptr;
    // Binary mode keeps CR in the data, so the trimming cases show what the options do and not
    // what text mode would already have removed.
    ASSERT_EQ(0, File_Open(&f, "C:\\IN.TXT", "rb"));
    for (const auto& [result, text] : c.reads) {
      char buffer[80];
      // The fill makes a read that leaves the buffer alone, or forgets the terminator, show up as
      // a run of Z. At end of file the text must be an empty string, not the old contents.
      std::memset(buffer, 'Z', sizeof buffer);
      EXPECT_EQ(result, File_ReadLine(f, buffer, c.size, c.options));
      EXPECT_EQ(text, std::string(buffer));
    }
    EXPECT_EQ(0, File_Close(f));
  }
}

// No stream is ever opened, so this needs no drive. The result for a null stream depends on the
// operation: 602 for reading a line, closing, rewinding and copying, but 606 for writing, 605 for
// seeking, 610 for telling and 603 for reading.
TEST(File_Streams, NoStreamResultsInBothNumberings) {
  char buffer[8];
  int32_t position = 0;
  // A value other than 0, so that the check after File_Read proves the count is set even when
  // there is no stream.
  uint16_t got = 7;
  EXPECT_EQ(602, File_ReadLine(nullptr, buffer, sizeof buffer, 0));
  EXPECT_EQ(602, File_Close(nullptr));
  EXPECT_EQ(602, File_Rewind(nullptr));
  EXPECT_EQ(606, File_Write(nullptr, "x", 1));
  EXPECT_EQ(605, File_Seek(nullptr, 0, 0));
  EXPECT_EQ(610, File_Tell(nullptr, &position));
  EXPECT_EQ(603, File_Read(nullptr, buffer, 4, &got));
  EXPECT_EQ(0, got);
  EXPECT_EQ(602, File_CopyStream(nullptr, nullptr, 0));
  NumberingScope scope(Numbering::kKstrlins);
  EXPECT_EQ(-9603, File_ReadLine(nullptr, buffer, sizeof buffer, 0));
  EXPECT_EQ(-9603, File_Close(nullptr));
  EXPECT_EQ(-9607, File_Write(nullptr, "x", 1));
  EXPECT_EQ(-9606, File_Seek(nullptr, 0, 0));
  EXPECT_EQ(-9611, File_Tell(nullptr, &position));
}

// The eight bytes written become ten on disk, because each LF is stored as CR LF. Reading the same
// file back in text and then in binary mode shows that the translation belongs to the mode of the
// open and not to the file.
TEST_F(FileTest, TextModeWritesCrLfOnDiskAndReadsLf) {
  DosFile* f = nullptr;
  ASSERT_EQ(0, File_Open(&f, "C:\\T.TXT", "wt"));
  EXPECT_EQ(0, File_Write(f, "one\ntwo\n", 8));
  EXPECT_EQ(0, File_Close(f));
  EXPECT_EQ("one\r\ntwo\r\n", drive_.Read("T.TXT"));

  // The lower-case path has to find T.TXT: names are matched without regard to case, although the
  // host's file system may tell them apart.
  ASSERT_EQ(0, File_Open(&f, "c:\\t.txt", "rt"));
  char line[16];
  EXPECT_EQ(0, File_ReadLine(f, line, sizeof line, 0));
  EXPECT_STREQ("one\n", line);
  EXPECT_EQ(0, File_Close(f));

  ASSERT_EQ(0, File_Open(&f, "C:\\T.TXT", "rb"));
  EXPECT_EQ(0, File_ReadLine(f, line, sizeof line, 0));
  EXPECT_STREQ("one\r\n", line);
  EXPECT_EQ(0, File_Close(f));
}

// One stream is used for both writing and reading, with a seek or rewind wherever it changes
// direction. The expected values follow its position: 10 after the writes, 7 after the seek, 9
// after "78", and the end after "9".
TEST_F(FileTest, ReadWriteSeekTellRewind) {
  DosFile* f = nullptr;
  ASSERT_EQ(0, File_Open(&f, "C:\\B.BIN", "w+b"));
  EXPECT_EQ(0, File_Write(f, "0123456789", 10));
  // Writing zero bytes is a success and moves nothing, as the position of 10 confirms.
  EXPECT_EQ(0, File_Write(f, "", 0));
  int32_t position = -1;
  EXPECT_EQ(0, File_Tell(f, &position));
  EXPECT_EQ(10, position);
  // Origin 2 counts from the end: 10 - 3 = 7, so the next two bytes are "78".
  EXPECT_EQ(0, File_Seek(f, -3, 2));
  char buffer[16] = {};
  uint16_t got = 0;
  EXPECT_EQ(0, File_Read(f, buffer, 2, &got));
  EXPECT_EQ(2, got);
  EXPECT_STREQ("78", buffer);
  // A short read gives the end-of-file result, but got still tells how many bytes arrived: here 1
  // of the 16 asked for. Callers have to use got before they act on the result.
  EXPECT_EQ(kFileEof, File_Read(f, buffer, 16, &got));
  EXPECT_EQ(1, got);
  // Origins run from 0 to 2, and a target before the start is refused too. Neither failed seek
  // spoils the stream: the rewind and the read after it work, even though the end had been
  // reached.
  EXPECT_EQ(605, File_Seek(f, 0, 3));
  EXPECT_EQ(605, File_Seek(f, -1, 0));
  EXPECT_EQ(0, File_Rewind(f));
  EXPECT_EQ(0, File_Read(f, buffer, 3, &got));
  EXPECT_EQ(3, got);
  EXPECT_EQ(0, File_Close(f));
}

TEST_F(FileTest, OpenFailuresLeaveNoStream) {
  // The pointer starts out as a non-null value that is no stream, so the check for nullptr proves
  // that a failed open clears it. A caller can then test the pointer as well as the result.
  DosFile* f = reinterpret_cast<DosFile*>(&f);
  EXPECT_EQ(615, File_Open(&f, "C:\\MISSING.TXT", "rb"));
  EXPECT_EQ(nullptr, f);
  EXPECT_EQ(615, File_Open(&f, "Q:\\ANY.TXT", "wb"));
  EXPECT_EQ(nullptr, f);
  NumberingScope scope(Numbering::kKstrlins);
  // An open for writing creates the file but not a missing directory on the way to it.
  EXPECT_EQ(-9616, File_Open(&f, "C:\\NODIR\\A.TXT", "wb"));
  EXPECT_EQ(nullptr, f);
}

// The second open uses "wt", which would empty the file. Finding "kept" afterwards shows that the
// sharing check comes before the truncation, so a refused open has no effect on the contents.
TEST_F(FileTest, SharedOpenRefusedWhileLockHeldAndFileKept) {
  drive_.Write("KSTRL.LOG", "kept");
  DosFile* holder = nullptr;
  ASSERT_EQ(0, File_OpenShared(&holder, "C:\\KSTRL.LOG", "ab", kDosShareDenyWrite));
  DosFile* second = nullptr;
  int16_t dos_error = 0;
  EXPECT_EQ(615, File_OpenShared(&second, "C:\\KSTRL.LOG", "wt", kDosShareDenyAll, &dos_error));
  EXPECT_EQ(nullptr, second);
  EXPECT_EQ(kDosErrSharingViolation, dos_error);
  EXPECT_EQ("kept", drive_.Read("KSTRL.LOG"));
  EXPECT_EQ(0, File_Close(holder));
  // The lock goes with the holder's close. The same open now succeeds and sets dos_error back to
  // 0, so an old error does not linger in the caller's variable.
  EXPECT_EQ(0, File_OpenShared(&second, "C:\\KSTRL.LOG", "wt", kDosShareDenyAll, &dos_error));
  EXPECT_EQ(0, dos_error);
  EXPECT_EQ(0, File_Close(second));
}

TEST_F(FileTest, CloseFailureIsReported) {
  DosFile* f = nullptr;
  ASSERT_EQ(0, File_Open(&f, "C:\\C.BIN", "wb"));
  // The count names the call that fails, counted from here: 1 is the next close, 2 would be the
  // one after it.
  Dos_FailAfter(DosFault::kClose, 1);
  EXPECT_EQ(600, File_Close(f));
}

// ---------------------------------------------------------------------------
// Directory services

TEST_F(FileTest, ExistsFollowsTheSearchMask) {
  drive_.Write("GW/OUT.MMF", "x");
  drive_.Write("GW/SECRET.TXT", "x");
  // Not every host file system can keep DOS attributes. Where setting them fails, the two
  // hidden-file checks at the end are skipped and the rest of the table still runs.
  const bool hidden = Dos_SetAttributes("C:\\GW\\SECRET.TXT", kDosAttrHidden | kDosAttrArchive) == 0;
  struct Case {
    const char* path;
    uint8_t mask;
    // File_Exists answers 1 for found and 0 for not found. It is a yes or no, so 0 here means the
    // opposite of the 0 for success the other functions return.
    int16_t want;
  };
  // With mask 0 only plain files match, wildcards included; 16 adds directories. A drive's root
  // counts as a directory, so "C:\\" is found with 16 and not with 0. A trailing backslash fits a
  // directory only, which is why OUT.MMF followed by one is not found even with 16.
  const Case cases[] = {
      {"C:\\GW\\OUT.MMF", 0, 1},
      {"c:\\gw\\out.mmf", 0, 1},
      {"C:\\GW\\*.MMF", 0, 1},
      {"C:\\GW\\*.XYZ", 0, 0},
      {"C:\\GW", 0, 0},
      {"C:\\GW", 16, 1},
      {"C:\\GW\\", 16, 1},
      {"C:\\", 16, 1},
      {"C:", 16, 1},
      {"C:\\", 0, 0},
      {"C:\\NOPE", 16, 0},
      {"Q:\\", 16, 0},
      {"", 16, 0},
      {"C:\\GW\\OUT.MMF\\", 16, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " mask " + std::to_string(c.mask));
    EXPECT_EQ(c.want, File_Exists(c.path, c.mask));
  }
  if (hidden) {
    EXPECT_EQ(0, File_Exists("C:\\GW\\SECRET.TXT", 0));
    // The mask adds to what is found: a hidden file stays unseen unless the caller asks for hidden
    // ones.
    EXPECT_EQ(1, File_Exists("C:\\GW\\SECRET.TXT", kDosAttrHidden));
  }
}

// A missing file gives a different result for each operation, 604 for its size and 609 for its
// deletion. A failed File_Size also sets the size to 0, which the reset to -1 in between makes
// visible.
TEST_F(FileTest, DeleteAndSize) {
  drive_.Write("S.BIN", std::string(300, 'x'));
  int32_t size = -1;
  EXPECT_EQ(0, File_Size(&size, "C:\\S.BIN"));
  EXPECT_EQ(300, size);
  EXPECT_EQ(0, File_Delete("C:\\S.BIN"));
  EXPECT_FALSE(drive_.Exists("S.BIN"));
  size = -1;
  EXPECT_EQ(604, File_Size(&size, "C:\\S.BIN"));
  EXPECT_EQ(0, size);
  EXPECT_EQ(609, File_Delete("C:\\S.BIN"));
  NumberingScope scope(Numbering::kKstrlins);
  EXPECT_EQ(-9605, File_Size(&size, "C:\\S.BIN"));
  EXPECT_EQ(-9610, File_Delete("C:\\S.BIN"));
}

// A size the 32 bits cannot hold is a failure, never INT32_MAX passed off
// as the size (sparse files: no disk is used).
TEST_F(FileTest, SizeBeyondThirtyTwoBitsIsAFailure) {
  struct Case {
    int64_t bytes;
    int16_t result;
    int32_t size;
  };
  // The cases are the largest size that fits, one byte more, and 5 * 2^30 bytes. Cut to 32 bits,
  // the last would be 1073741824, a believable positive size, so a check for negative values alone
  // would miss it.
  for (const Case& c :
       {Case{INT32_MAX, 0, INT32_MAX}, Case{int64_t{INT32_MAX} + 1, 610, 0}, Case{int64_t{5} << 30, 610, 0}}) {
    SCOPED_TRACE(c.bytes);
    // The file is emptied first and then stretched to the wanted length, so each case starts
    // afresh and no data is written.
    drive_.Write("BIG.BIN", "");
    std::filesystem::resize_file(drive_.host("BIG.BIN"), static_cast<uintmax_t>(c.bytes));
    int32_t size = -1;
    EXPECT_EQ(c.result, File_Size(&size, "C:\\BIG.BIN"));
    EXPECT_EQ(c.size, size);
  }
}

// ---------------------------------------------------------------------------
// Unique names

TEST_F(FileTest, MakeUniqueNameForms) {
  drive_.MakeDir("TMP");
  struct Case {
    const char* label;
    Numbering numbering;
    const char* directory;
    const char* extension;
    int16_t result;
    std::string want;
  };
  const std::string draw = SixDigits(kFirstDraw);
  // A name is the directory as given, a backslash, six digits, and a dot with the extension if
  // there is one. The KSTRLINS numbering keeps the dot even without an extension. The directory is
  // not tidied: "c:\\tmp\\" leads to two backslashes. With both arguments bad, as for NOPE and
  // LONG, the result is 604, so the directory is checked before the extension.
  const Case cases[] = {
      {"extension", Numbering::kKstrl, "C:\\TMP", "MMM", 0, "C:\\TMP\\" + draw + ".MMM"},
      {"no extension", Numbering::kKstrl, "C:\\TMP", nullptr, 0, "C:\\TMP\\" + draw},
      {"empty extension", Numbering::kKstrl, "C:\\TMP", "", 0, "C:\\TMP\\" + draw},
      {"KSTRLINS dot", Numbering::kKstrlins, "C:\\TMP", nullptr, 0, "C:\\TMP\\" + draw + "."},
      {"KSTRLINS extension", Numbering::kKstrlins, "C:\\TMP", "MMM", 0, "C:\\TMP\\" + draw + ".MMM"},
      {"directory taken unchanged", Numbering::kKstrl, "c:\\tmp\\", nullptr, 0, "c:\\tmp\\\\" + draw},
      {"current directory", Numbering::kKstrl, nullptr, "MMM", 0, "C:\\WORK\\" + draw + ".MMM"},
      {"empty directory", Numbering::kKstrl, "", nullptr, 0, "C:\\WORK\\" + draw},
      {"drive root", Numbering::kKstrl, "C:", "X", 0, "C:\\" + draw + ".X"},
      {"missing directory", Numbering::kKstrl, "C:\\NOPE", "MMM", 604, ""},
      {"missing directory first", Numbering::kKstrl, "C:\\NOPE", "LONG", 604, ""},
      {"four-letter extension", Numbering::kKstrl, "C:\\TMP", "MMMM", 611, ""},
      {"extension with a dot", Numbering::kKstrl, "C:\\TMP", "M.M", 611, ""},
      {"KSTRLINS missing directory", Numbering::kKstrlins, "C:\\NOPE", nullptr, -9605, ""},
      {"KSTRLINS bad extension", Numbering::kKstrlins, "C:\\TMP", "MMMM", -9612, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    NumberingScope scope(c.numbering);
    // Seeding again in each case lets all of them expect the first draw, 016838. Without it the
    // expected digits would depend on the order of the table.
    Dos_SRand(1);
    char out[kFilePathSize];
    std::memset(out, 'Z', sizeof out);
    EXPECT_EQ(c.result, File_MakeUniqueName(out, c.directory, c.extension));
    EXPECT_EQ(c.want, std::string(out));
  }
  // Only a name is returned and nothing is created, so two calls could give the same name if the
  // sequence were restarted. Holding the name or creating the file at once is what closes that
  // gap.
  EXPECT_EQ(std::vector<std::string>{}, Names("TMP")) << "the name is not created";
}

// Each case occupies the first name of the sequence in a different way and expects the second,
// 005758. Whatever kind of entry stands under a name, it counts as taken.
TEST_F(FileTest, MakeUniqueNameDrawsAgainPastTakenNames) {
  enum class Entry { kFile, kDirectory, kDanglingLink, kLinkToDirectory };
  struct Case {
    const char* label;
    Numbering numbering;
    std::string taken;
    Entry entry;
  };
  const std::string first = SixDigits(kFirstDraw);
  // The link cases matter because a test that follows links would call a dangling one free. In the
  // KSTRLINS cases the drawn name is "016838." and the entry is "016838": a trailing dot adds
  // nothing to a DOS name, so the two are one.
  const Case cases[] = {
      {"a file of the name", Numbering::kKstrl, first + ".MMM", Entry::kFile},
      {"the name in another case", Numbering::kKstrl, first + ".mmm", Entry::kFile},
      {"a directory of the name", Numbering::kKstrl, first + ".MMM", Entry::kDirectory},
      {"a link that points nowhere", Numbering::kKstrl, first + ".MMM", Entry::kDanglingLink},
      {"a link to a directory", Numbering::kKstrl, first + ".MMM", Entry::kLinkToDirectory},
      {"KSTRLINS: the name without its dot", Numbering::kKstrlins, first, Entry::kFile},
      {"KSTRLINS: a dangling link without the dot", Numbering::kKstrlins, first, Entry::kDanglingLink},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A directory for each case keeps the entries of earlier cases out of the way, so that exactly
    // one name is taken.
    const std::string directory = "TMP" + std::to_string(++index);
    drive_.MakeDir(directory);
    const std::string taken = drive_.host(directory + "/" + c.taken);
    switch (c.entry) {
      case Entry::kFile:
        drive_.Write(directory + "/" + c.taken, "taken");
        break;
      case Entry::kDirectory:
        drive_.MakeDir(directory + "/" + c.taken);
        break;
      case Entry::kDanglingLink:
        std::filesystem::create_symlink(drive_.host("NOWHERE"), taken);
        break;
      case Entry::kLinkToDirectory:
        std::filesystem::create_directory_symlink(drive_.host("WORK"), taken);
        break;
    }
    NumberingScope scope(c.numbering);
    Dos_SRand(1);
    char out[kFilePathSize];
    // The KSTRLINS cases need a null extension, as only then does the drawn name end in the bare
    // dot they are about.
    const char* extension = c.numbering == Numbering::kKstrl ? "MMM" : nullptr;
    ASSERT_EQ(0, File_MakeUniqueName(out, ("C:\\" + directory).c_str(), extension));
    const std::string want = "C:\\" + directory + "\\" + SixDigits(kSecondDraw) + (extension ? ".MMM" : ".");
    EXPECT_EQ(want, std::string(out));
  }
}

// A plain search with mask 0 does not see a hidden file, so the draw has to look with a wider
// mask; otherwise it would hand out a name that is in use.
TEST_F(FileTest, MakeUniqueNameHiddenFileCountsAsTaken) {
  drive_.Write(SixDigits(kFirstDraw), "hidden");
  // Both conditions are needed: setting the attribute may be refused, or may be accepted without
  // the file becoming hidden. In either case the test would prove nothing, so it is skipped.
  if (Dos_SetAttributes(("C:\\" + SixDigits(kFirstDraw)).c_str(), kDosAttrHidden) != 0 ||
      File_Exists(("C:\\" + SixDigits(kFirstDraw)).c_str(), 0) != 0) {
    GTEST_SKIP() << "the file system keeps no DOS attributes";
  }
  char out[kFilePathSize];
  ASSERT_EQ(0, File_MakeUniqueName(out, "C:", nullptr));
  EXPECT_EQ("C:\\" + SixDigits(kSecondDraw), std::string(out));
}

// A held name counts as taken for later draws, as its file would, until it
// is released; the file can be made under it. Past kFileHeldNames held
// names a name is still drawn, but not held.
TEST_F(FileTest, HeldNameIsTakenUntilReleased) {
  char held[kFilePathSize];
  bool is_held = false;
  // SetUp has seeded the generator with 1, so the name held is the first draw.
  ASSERT_EQ(0, File_HoldUniqueName(held, "C:", nullptr, &is_held));
  EXPECT_TRUE(is_held);
  EXPECT_EQ("C:\\" + SixDigits(kFirstDraw), std::string(held));
  char out[kFilePathSize];
  // Back to the start of the sequence: the first draw is the held name again. No file of that name
  // exists yet, so only the hold can make the draw move on to 005758.
  Dos_SRand(1);
  ASSERT_EQ(0, File_MakeUniqueName(out, "c:", nullptr));
  EXPECT_EQ("c:\\" + SixDigits(kSecondDraw), std::string(out)) << "the held name is taken, whatever its case";
  DosFile* f = nullptr;
  // Holding a name must not keep its holder from using it. The file is deleted again so that,
  // after the release, neither a file nor a hold stands in the way of the name.
  ASSERT_EQ(0, File_CreateScratch(&f, held, "wb"));
  ASSERT_EQ(0, File_Close(f));
  ASSERT_EQ(0, File_Delete(held));
  File_ReleaseName(held);
  Dos_SRand(1);
  ASSERT_EQ(0, File_MakeUniqueName(out, "C:", nullptr));
  EXPECT_EQ(std::string(held), std::string(out)) << "free again once released";

  std::vector<std::string> names;
  // This fills the table of held names exactly. Each name is drawn past the ones before it, so
  // they all differ.
  for (int i = 0; i < kFileHeldNames; ++i) {
    ASSERT_EQ(0, File_HoldUniqueName(held, "C:", nullptr, &is_held));
    EXPECT_TRUE(is_held);
    names.push_back(held);
  }
  // With the table full the call still returns 0 and a usable name. Only is_held tells the caller
  // that later draws will not avoid it, so success alone must not be read as a hold.
  ASSERT_EQ(0, File_HoldUniqueName(held, "C:", nullptr, &is_held));
  EXPECT_FALSE(is_held);
  EXPECT_EQ(names.end(), std::find(names.begin(), names.end(), std::string(held)));
  // The held names are kept by the file layer and not by this test, so they would still fill the
  // table for later tests in the same process.
  for (const std::string& name : names) File_ReleaseName(name.c_str());
}

// Another program (the administration command draws from the same
// sequence) may make a file under a name this run holds: the create under
// that name then draws a fresh one instead of failing, and the other
// program's file stays as it was.
TEST_F(FileTest, CreateUnderADrawnNameTakenMeanwhileDrawsAFreshOne) {
  for (const char* extension : {"", "MMM"}) {
    SCOPED_TRACE(std::string("extension \"") + extension + "\"");
    char path[kFilePathSize];
    bool held = false;
    ASSERT_EQ(0, File_HoldUniqueName(path, "C:", extension, &held));
    ASSERT_TRUE(held);
    const std::string drawn = path;
    // Dropping the first three characters, "C:\\", leaves the name as the drive helper expects it.
    const std::string host_name = drawn.substr(3);
    drive_.Write(host_name, "theirs");
    DosFile* f = nullptr;
    // The path is both input and output: it goes in as the drawn name and comes back as the name
    // really created. A caller must use it from here on and not a copy made earlier.
    ASSERT_EQ(0, File_CreateDrawn(&f, path, "w+b"));
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(0, File_Write(f, "ours", 4));
    EXPECT_EQ(0, File_Close(f));
    const std::string made = path;
    EXPECT_NE(drawn, made);
    // An equal length shows that the new name keeps the form of the old one, the six digits and
    // the extension if it had one.
    EXPECT_EQ(drawn.size(), made.size()) << made;
    EXPECT_EQ(drawn.substr(0, 3), made.substr(0, 3)) << "drawn in the same directory";
    EXPECT_EQ("theirs", drive_.Read(host_name));
    EXPECT_EQ("ours", drive_.Read(made.substr(3)));
    // The name given up is no longer held: once its file goes it is free.
    std::filesystem::remove(drive_.host(host_name));
    ASSERT_EQ(0, File_Delete(path));
    DosFile* again = nullptr;
    char reuse[kFilePathSize];
    // File_CreateDrawn may rewrite its path, so it gets a copy and the drawn name stays available
    // for the comparison.
    std::snprintf(reuse, sizeof reuse, "%s", drawn.c_str());
    ASSERT_EQ(0, File_CreateDrawn(&again, reuse, "wb"));
    // An unchanged name proves that neither a file nor a leftover hold was in the way.
    EXPECT_EQ(drawn, std::string(reuse));
    EXPECT_EQ(0, File_Close(again));
    ASSERT_EQ(0, File_Delete(reuse));
  }
}

TEST_F(FileTest, MakeUniqueNameRefusesANameLongerThan127) {
  // A directory of 116 characters leaves room for exactly the six digits,
  // the dot and a three-letter extension; one more character does not fit.
  const std::string name113(113, 'D');
  drive_.MakeDir(name113);
  drive_.MakeDir(name113 + "E");
  const std::string fits = "C:\\" + name113;            // 116 characters
  const std::string too_long = "C:\\" + name113 + "E";  // 117 characters
  auto out = std::make_unique<char[]>(kFilePathSize);   // exactly 128 bytes
  // The sum is 116 + 1 + 6 + 1 + 3 = 127 characters, and the terminator fills the last of the 128
  // bytes.
  ASSERT_EQ(0, File_MakeUniqueName(out.get(), fits.c_str(), "MMM"));
  EXPECT_EQ(127u, std::strlen(out.get()));
  EXPECT_EQ(604, File_MakeUniqueName(out.get(), too_long.c_str(), "MMM"));
  EXPECT_STREQ("", out.get());
  // A shorter extension makes the longer directory fit again: 117 + 1 + 6 + 1 + 2 = 127. The limit
  // is on the whole name and not on the directory.
  EXPECT_EQ(0, File_MakeUniqueName(out.get(), too_long.c_str(), "MM"));
  NumberingScope scope(Numbering::kKstrlins);
  // Without extension KSTRLINS needs one more character for the dot.
  const std::string name119(119, 'F');
  drive_.MakeDir(name119);
  EXPECT_EQ(-9605, File_MakeUniqueName(out.get(), ("C:\\" + name119).c_str(), nullptr));
}

// ---------------------------------------------------------------------------
// Name checks

TEST(File_CheckName, DosEightDotThreeNames) {
  struct Case {
    const char* name;
    bool valid;
  };
  // Up to eight characters may stand before the dot and up to three after it. Either part may be
  // empty, as in ".TXT" and "ABC.", but not the whole name, and a second dot is refused. Path
  // separators, wild punctuation such as '+' or '[', blanks, control characters and bytes above
  // 0x7F are refused wherever they stand.
  const Case cases[] = {
      {"KSPMMFF.GET", true},   {"A", true},          {".TXT", true},    {"ABC.", true},
      {"12345678.123", true},  {"~$#.@", true},      {"\"", false},     {"123456789", false},
      {"123456789.TX", false}, {"A B", false},       {"A+B", false},    {"A.TXTX", false},
      {"!ABC", false},         {"", false},          {"ABC.T!", false}, {"A/B", false},
      {"A\\B", false},         {"A:B", false},       {"A;B", false},    {"A=B", false},
      {"A,B", false},          {"A[B]", false},      {"A|B", false},    {"A<B", false},
      {"A\tB", false},         {"\xE9T\xC9", false}, {"A.B.C", false},  {"1234567890123", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.valid ? 0 : 612, File_CheckName(c.name));
  }
  NumberingScope scope(Numbering::kKstrlins);
  EXPECT_EQ(-9613, File_CheckName("A+B"));
  EXPECT_EQ(-9613, File_CheckName("A.TXTX"));
}

// An empty extension is valid, since a name need not have one. The dot is not part of an
// extension, so "B.N" fails. The table pins the edges of the accepted range: 0x7F passes, 0x80 and
// 0x1F do not.
TEST(File_CheckExtension, ZeroToThreeCharacters) {
  struct Case {
    const char* extension;
    bool valid;
  };
  const Case cases[] = {
      {"", true},     {"B", true},  {"BIN", true},  {"#$~", true},   {"B.N", false}, {"BINS", false},
      {"B N", false}, {"!", false}, {"\x7F", true}, {"\x80", false}, {"+", false},   {"\x1F", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extension);
    EXPECT_EQ(c.valid ? 0 : 611, File_CheckExtension(c.extension));
  }
  NumberingScope scope(Numbering::kKstrlins);
  EXPECT_EQ(-9612, File_CheckExtension("BINS"));
}

// ---------------------------------------------------------------------------
// Copies

TEST_F(FileTest, CopyStreamModes) {
  // Copies go through blocks of 128 bytes, so 300 bytes make 128 + 128 + 44.
  const std::string source_bytes(300, 's');  // three blocks, the last short
  struct Case {
    const char* label;
    uint8_t mode;
    std::string initial;
    std::string want;
  };
  // Each case starts with the destination at offset 4, and the mode decides whether that counts.
  // Mode 0 goes back to the start but does not cut the file: 300 bytes over 310 leave the last ten
  // standing. Mode 1 goes to the end. Mode 7 stays at 4, so "0123" survives.
  const Case cases[] = {
      {"mode 0 writes from the start", 0, std::string(310, 'd'), source_bytes + std::string(10, 'd')},
      {"mode 1 appends at the end", 1, "0123456789", "0123456789" + source_bytes},
      {"other modes write where it stands", 7, "0123456789", "0123" + source_bytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    drive_.Write("SRC.BIN", source_bytes);
    drive_.Write("DST.BIN", c.initial);
    DosFile* source = nullptr;
    DosFile* destination = nullptr;
    ASSERT_EQ(0, File_Open(&source, "C:\\SRC.BIN", "rb"));
    // The mode "r+b" keeps the initial bytes and allows the stream to be placed; "wb" would empty
    // the file and make the cases alike.
    ASSERT_EQ(0, File_Open(&destination, "C:\\DST.BIN", "r+b"));
    // The source's position and end-of-file state do not matter.
    char skip[400];
    uint16_t got = 0;
    // Asking for 400 of 300 bytes leaves the source at its end with end-of-file met. The copy
    // below must still take all 300 bytes, so it has to rewind the source itself.
    EXPECT_EQ(kFileEof, File_Read(source, skip, sizeof skip, &got));
    ASSERT_EQ(0, File_Seek(destination, 4, 0));
    EXPECT_EQ(0, File_CopyStream(destination, source, c.mode));
    EXPECT_EQ(0, File_Close(destination));
    EXPECT_EQ(0, File_Close(source));
    EXPECT_EQ(c.want, drive_.Read("DST.BIN"));
  }
}

// With 128-byte blocks, a failure of either the second read or the second write leaves exactly one
// block in the destination. Both are reported as 606, so the result does not tell which side
// failed.
TEST_F(FileTest, CopyStreamStopsOnWriteOrReadFailure) {
  struct Case {
    const char* label;
    DosFault fault;
    int nth;
  };
  const Case cases[] = {{"second write fails", DosFault::kWrite, 2}, {"second read fails", DosFault::kRead, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    drive_.Write("SRC.BIN", std::string(1000, 's'));
    DosFile* source = nullptr;
    DosFile* destination = nullptr;
    ASSERT_EQ(0, File_Open(&source, "C:\\SRC.BIN", "rb"));
    ASSERT_EQ(0, File_Open(&destination, "C:\\DST.BIN", "wb"));
    // The fault is armed after both opens and cleared before the closes, so only the copy itself
    // can meet it.
    Dos_FailAfter(c.fault, c.nth);
    EXPECT_EQ(606, File_CopyStream(destination, source, 1));
    Dos_FailAfter(c.fault, 0);
    EXPECT_EQ(0, File_Close(destination));
    EXPECT_EQ(0, File_Close(source));
    EXPECT_EQ(std::string(128, 's'), drive_.Read("DST.BIN")) << "the part written stays";
  }
}

TEST_F(FileTest, CopyWholeFileAndFailures) {
  const std::string bytes = std::string(257, 'a') + "\r\n\x1A\0z";
  drive_.Write("SRC.BIN", bytes);
  // The destination is the first argument and the source the second.
  EXPECT_EQ(0, File_Copy("C:\\DST.BIN", "c:\\src.bin"));
  EXPECT_EQ(bytes, drive_.Read("DST.BIN"));

  // A missing source still leaves the destination behind, emptied.
  EXPECT_EQ(615, File_Copy("C:\\DST.BIN", "C:\\MISSING.BIN"));
  EXPECT_TRUE(drive_.Exists("DST.BIN"));
  EXPECT_EQ("", drive_.Read("DST.BIN"));
  // A destination that cannot be opened gives 615, the same result as a missing source. The result
  // alone does not tell the caller which path was at fault.
  EXPECT_EQ(615, File_Copy("C:\\NODIR\\DST.BIN", "C:\\SRC.BIN"));

  Dos_FailAfter(DosFault::kWrite, 2);
  EXPECT_EQ(606, File_Copy("C:\\DST.BIN", "C:\\SRC.BIN"));
  // A failed copy leaves its first block under the destination's name, so a caller that wants all
  // or nothing has to delete it.
  EXPECT_EQ(std::string(128, 'a'), drive_.Read("DST.BIN"));

  // The destination's close writes the buffered bytes: its failure is one.
  Dos_FailAfter(DosFault::kClose, 1);
  EXPECT_EQ(606, File_Copy("C:\\DST.BIN", "C:\\SRC.BIN"));

  NumberingScope scope(Numbering::kKstrlins);
  EXPECT_EQ(-9616, File_Copy("C:\\DST.BIN", "C:\\MISSING.BIN"));
}

// ---------------------------------------------------------------------------
// Directory of a path

TEST_F(FileTest, GetDirectoryRules) {
  drive_.Write("GW/OUT.MMF", "x");
  drive_.Write("KSTRLINS.EXE", "x");
  struct Case {
    const char* path;
    int16_t result;
    const char* want;
  };
  // The directory must exist but the file need not. A last part of more than 13 characters is
  // refused with 604, and a path without a directory gives the current one. The root comes back as
  // "C:" without a backslash, so a caller can append one to either form. If the path is itself a
  // directory, the result is 0 and out is not written.
  const Case cases[] = {
      {"C:\\GW\\OUT.MMF", 0, "C:\\GW"},
      {"c:\\gw\\new.mmf", 0, "c:\\gw"},  // the file need not exist; the spelling stays
      {"C:OUT.MMF", 0, "C:."},
      {"OUT.MMF", 0, "C:\\WORK"},
      {"\\OUT.MMF", 0, "C:\\WORK"},  // a separator only at the start
      {"C:\\KSTRLINS.EXE", 0, "C:"},
      {"C:\\NOPE\\OUT.MMF", 604, ""},
      {"C:\\GW\\ABCDEFGHIJKLMN", 604, ""},     // 14 characters
      {"C:\\GW\\ABCDEFGHIJKLM", 0, "C:\\GW"},  // 13 characters
      {"ABCDEFGHIJKLMN", 604, ""},
      {"C:\\GW", 0, "prepared"},  // a directory: out left alone
      {"C:\\GW\\", 0, "prepared"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The preset text tells the two outcomes apart: a failure empties out, while a path that is a
    // directory leaves "prepared" in place. A caller must therefore give out a sensible value
    // before the call.
    char out[kFilePathSize] = "prepared";
    EXPECT_EQ(c.result, File_GetDirectory(out, c.path));
    EXPECT_STREQ(c.want, out);
  }
  NumberingScope scope(Numbering::kKstrlins);
  char out[kFilePathSize] = "";
  EXPECT_EQ(-9605, File_GetDirectory(out, "C:\\NOPE\\OUT.MMF"));
}

// ---------------------------------------------------------------------------
// Line-end conversion

TEST_F(FileTest, ConvertLineEndsTable) {
  struct Case {
    const char* label;
    std::string in;
    const char* line_end;
    std::string want;
  };
  // CR LF counts as one line end, and a CR or LF on its own as one too. So "\n\r" is two, and
  // "\r\r\n" is a lone CR followed by a pair. In the first case 8 bytes grow to 10, as two
  // single-byte ends gain a byte each and the pair stays as it is.
  const Case cases[] = {
      {"CR LF, lone CR, lone LF", std::string("a\nb\rc\r\nd"), "\r\n", "a\r\nb\r\nc\r\nd"},
      {"LF CR is two line ends", "a\n\rb", "\r\n", "a\r\n\r\nb"},
      {"CR at the very end", "a\r", "\n", "a\n"},
      {"CR CR LF", "a\r\r\nb", "\n", "a\n\nb"},
      {"to LF", "a\r\nb\r\n", "\n", "a\nb\n"},
      {"empty file", "", "\r\n", ""},
      {"other bytes unchanged", std::string("\0\x1A\xFF", 3), "\r\n", std::string("\0\x1A\xFF", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    drive_.Write("GW/TEXT.TXT", c.in);
    int32_t size = -1;
    EXPECT_EQ(0, File_ConvertLineEnds("C:\\GW\\TEXT.TXT", c.line_end, &size));
    EXPECT_EQ(c.want, drive_.Read("GW/TEXT.TXT"));
    // The size reported is that of the file after conversion.
    EXPECT_EQ(static_cast<int32_t>(c.want.size()), size);
    EXPECT_EQ(std::vector<std::string>{"TEXT.TXT"}, Names("GW")) << "no scratch file stays";
  }
}

// A path without a directory has its new copy made and renamed in the current one. Under KSTRLINS
// the drawn name of that copy ends in a dot, and the rename must still find it. A null size is
// allowed and means the caller does not want it.
TEST_F(FileTest, ConvertLineEndsInCurrentDirectoryAndKstrlinsNames) {
  drive_.Write("WORK/T.TXT", "a\nb");
  NumberingScope scope(Numbering::kKstrlins);
  EXPECT_EQ(0, File_ConvertLineEnds("T.TXT", "\r\n", nullptr));
  EXPECT_EQ("a\r\nb", drive_.Read("WORK/T.TXT"));
  EXPECT_EQ(std::vector<std::string>{"T.TXT"}, Names("WORK"));
}

TEST_F(FileTest, ConvertLineEndsFailureLeavesTheFileAsItWas) {
  struct Case {
    const char* label;
    DosFault fault;
    int nth;
    int16_t result;
  };
  // The counts pick out one step each. The first open is that of the source, so the second is the
  // new copy's; the first close is also the new copy's. The original is replaced only by the
  // rename at the end, which is why a failure at any of these steps leaves it whole.
  const Case cases[] = {
      {"a write fails", DosFault::kWrite, 3, 606},
      {"a read fails", DosFault::kRead, 2, 606},
      {"the new copy cannot be created", DosFault::kOpen, 2, 615},
      {"the new copy's close fails", DosFault::kClose, 1, 606},
      {"the rename fails", DosFault::kRename, 1, 606},
  };
  const std::string original = "one\ntwo\nthree\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    drive_.Write("GW/TEXT.TXT", original);
    Dos_FailAfter(c.fault, c.nth);
    int32_t size = -1;
    EXPECT_EQ(c.result, File_ConvertLineEnds("C:\\GW\\TEXT.TXT", "\r\n", &size));
    // The fault is cleared before the file is read back, so that it cannot disturb the checks or
    // the next case.
    Dos_FailAfter(c.fault, 0);
    EXPECT_EQ(original, drive_.Read("GW/TEXT.TXT"));
    // A failure reports the size as 0, so the preset -1 must not survive.
    EXPECT_EQ(0, size);
    EXPECT_EQ(std::vector<std::string>{"TEXT.TXT"}, Names("GW"));
  }
  NumberingScope scope(Numbering::kKstrlins);
  EXPECT_EQ(-9616, File_ConvertLineEnds("C:\\GW\\MISSING.TXT", "\r\n", nullptr));
  drive_.Write("GW/ABCDEFGHIJKLMN", "14 characters");  // no directory for it
  // The file exists, but its name of 14 characters is refused when its directory is worked out, so
  // the result is -9605 and not the -9616 of a missing file.
  EXPECT_EQ(-9605, File_ConvertLineEnds("C:\\GW\\ABCDEFGHIJKLMN", "\r\n", nullptr));
}

// A file already in the wanted form is only read: no new copy is made, so
// a directory that takes no new file does not fail it.
TEST_F(FileTest, ConvertLineEndsMakesNoCopyOfAFileAlreadyInForm) {
  const std::string original = "one\r\ntwo\r\n";
  drive_.Write("GW/TEXT.TXT", original);
  // The second open is the one that creates the new copy, as the failure table above shows. With
  // it set to fail, a result of 0 means that it was not attempted.
  Dos_FailAfter(DosFault::kOpen, 2);
  int32_t size = -1;
  EXPECT_EQ(0, File_ConvertLineEnds("C:\\GW\\TEXT.TXT", "\r\n", &size));
  Dos_FailAfter(DosFault::kOpen, 0);
  EXPECT_EQ(10, size);
  EXPECT_EQ(original, drive_.Read("GW/TEXT.TXT"));
  EXPECT_EQ(std::vector<std::string>{"TEXT.TXT"}, Names("GW"));
}

// The conversion works through the file a block at a time: a line end that
// straddles a block boundary must come out as it would anywhere else. Each
// piece is placed so that it starts just before, at and just after the
// boundaries of several block sizes.
TEST_F(FileTest, ConvertLineEndsAcrossBlockBoundaries) {
  // One short run of bytes with the result wanted for each of the three line ends. The pieces
  // cover what can be torn apart by a block boundary: a pair, a CR whose next byte decides its
  // meaning, and mixtures of the two.
  struct Piece {
    const char* label;
    std::string in;
    std::string to_crlf;
    std::string to_lf;
    std::string to_cr;
  };
  const Piece pieces[] = {
      {"CR LF", "\r\n", "\r\n", "\n", "\r"},
      {"lone CR, then a byte", "\rx", "\r\nx", "\nx", "\rx"},
      {"CR CR LF", "\r\r\n", "\r\n\r\n", "\n\n", "\r\r"},
      {"LF CR", "\n\r", "\r\n\r\n", "\n\n", "\r\r"},
      {"lone LF", "\nx", "\r\nx", "\nx", "\rx"},
  };
  // The offsets lie around 4096, 8192, 16384 and 65536, and one byte past 2 * 65536. At 4095, for
  // example, the CR of a pair is the last byte of a 4096-byte block and its LF the first byte of
  // the next. A change to another block size calls for offsets around that size.
  const size_t offsets[] = {4094, 4095, 4096, 8190, 8191, 8192, 16383, 16384, 65534, 65535, 65536, 131073};
  for (const Piece& p : pieces) {
    for (const size_t at : offsets) {
      const std::string head(at, 'a');
      const std::string tail = "tail";
      const std::pair<const char*, const std::string*> ends[] = {
          {"\r\n", &p.to_crlf}, {"\n", &p.to_lf}, {"\r", &p.to_cr}};
      for (const auto& [line_end, want] : ends) {
        SCOPED_TRACE(std::string(p.label) + " at " + std::to_string(at) + " to " +
                     std::to_string(std::strlen(line_end)) + "-byte " + (line_end[0] == '\n' ? "LF" : "CR..."));
        drive_.Write("GW/TEXT.TXT", head + p.in + tail);
        int32_t size = -1;
        ASSERT_EQ(0, File_ConvertLineEnds("C:\\GW\\TEXT.TXT", line_end, &size));
        const std::string out = drive_.Read("GW/TEXT.TXT");
        EXPECT_EQ(head + *want + tail, out);
        EXPECT_EQ(static_cast<int32_t>(out.size()), size);
      }
    }
  }
  // Behind lines already in CR LF form, which pass whole, the piece is
  // still found wherever it falls.
  for (const Piece& p : pieces) {
    for (const size_t at : offsets) {
      SCOPED_TRACE(std::string(p.label) + " behind CR LF lines, at " + std::to_string(at));
      // The head reaches exactly the wanted length: it starts with the remainder and grows by
      // lines of 70 bytes. For 4096 that is 36 bytes and 58 lines, 36 + 58 * 70 = 4096.
      std::string head(at % 70, 'b');
      while (head.size() < at) head += std::string(68, 'c') + "\r\n";
      drive_.Write("GW/TEXT.TXT", head + p.in + "tail\r\n");
      int32_t size = -1;
      ASSERT_EQ(0, File_ConvertLineEnds("C:\\GW\\TEXT.TXT", "\r\n", &size));
      EXPECT_EQ(head + p.to_crlf + "tail\r\n", drive_.Read("GW/TEXT.TXT"));
      // The 6 is the length of "tail\r\n", which is already in the wanted form and does not grow.
      EXPECT_EQ(static_cast<int32_t>(head.size() + p.to_crlf.size() + 6), size);
    }
  }
  // A CR that is the file's last byte, at a boundary, is one line end.
  for (const size_t at : offsets) {
    // A CR at the end of a block has to wait for the next byte before it is known to stand alone.
    // Here no byte follows, so the end of the file must release it, once and not twice.
    SCOPED_TRACE("a last CR at " + std::to_string(at));
    drive_.Write("GW/TEXT.TXT", std::string(at, 'a') + "\r");
    ASSERT_EQ(0, File_ConvertLineEnds("C:\\GW\\TEXT.TXT", "\r\n", nullptr));
    EXPECT_EQ(std::string(at, 'a') + "\r\n", drive_.Read("GW/TEXT.TXT"));
  }
  EXPECT_EQ(std::vector<std::string>{"TEXT.TXT"}, Names("GW")) << "no scratch file stays";
}

// Over many blocks with every kind of line end, the result is the one a byte
// at a time conversion gives; a file already in the wanted form is left as
// it is.
TEST_F(FileTest, ConvertLineEndsOfALongMixedText) {
  std::string in;
  // As 37 and 200 have no common factor, the line lengths run through all values from 0 to 199
  // before they repeat, so line ends fall at ever different places in a block. The five kinds of
  // line end take turns, and empty lines put two of them side by side.
  for (int i = 0; in.size() < 100000; ++i) {
    in += std::string(static_cast<size_t>(i * 37 % 200), static_cast<char>('a' + i % 26));
    const char* const ends[] = {"\r\n", "\n", "\r", "\n\r", "\r\r\n"};
    in += ends[i % 5];
  }
  for (const char* line_end : {"\r\n", "\n", "\r"}) {
    SCOPED_TRACE(std::strlen(line_end) == 2 ? "CR LF" : line_end[0] == '\n' ? "LF" : "CR");
    std::string want;
    // A plain conversion to compare with. A CR takes a directly following LF along, which the
    // extra step of i does; any other CR or LF counts on its own.
    for (size_t i = 0; i < in.size(); ++i) {
      if (in[i] == '\r') {
        if (i + 1 < in.size() && in[i + 1] == '\n') ++i;
        want += line_end;
      } else if (in[i] == '\n') {
        want += line_end;
      } else {
        want += in[i];
      }
    }
    drive_.Write("GW/TEXT.TXT", in);
    int32_t size = -1;
    ASSERT_EQ(0, File_ConvertLineEnds("C:\\GW\\TEXT.TXT", line_end, &size));
    EXPECT_EQ(want, drive_.Read("GW/TEXT.TXT"));
    EXPECT_EQ(static_cast<int32_t>(want.size()), size);
    // The output read as input must give itself. For CR LF this fails if a pair is ever taken for
    // two line ends.
    ASSERT_EQ(0, File_ConvertLineEnds("C:\\GW\\TEXT.TXT", line_end, &size));
    EXPECT_EQ(want, drive_.Read("GW/TEXT.TXT")) << "converted again: unchanged";
    EXPECT_EQ(std::vector<std::string>{"TEXT.TXT"}, Names("GW"));
  }
}

// A read or write that fails in a later block still leaves the file as it
// was and no new copy behind.
TEST_F(FileTest, ConvertLineEndsFailureInALaterBlockLeavesTheFileAsItWas) {
  std::string original;
  while (original.size() < 30000) original += "0123456789\n";
  struct Case {
    const char* label;
    DosFault fault;
    int nth;
  };
  // The write counts depend on how many writes the conversion makes for a line and on its block
  // size. If either changes, the faults fall in other blocks, or nowhere at all if the count is
  // not reached, and the numbers have to be chosen again.
  const Case cases[] = {{"the second read", DosFault::kRead, 2},
                        {"the third read", DosFault::kRead, 3},
                        {"a write in the second block", DosFault::kWrite, 1500},
                        {"a write in the last block", DosFault::kWrite, 5000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    drive_.Write("GW/TEXT.TXT", original);
    Dos_FailAfter(c.fault, c.nth);
    int32_t size = -1;
    EXPECT_EQ(606, File_ConvertLineEnds("C:\\GW\\TEXT.TXT", "\r\n", &size));
    Dos_FailAfter(c.fault, 0);
    // By then part of the new copy has been written. The original is still whole because it is
    // replaced only after the copy is complete.
    EXPECT_EQ(original, drive_.Read("GW/TEXT.TXT"));
    EXPECT_EQ(0, size);
    EXPECT_EQ(std::vector<std::string>{"TEXT.TXT"}, Names("GW"));
  }
}

// ---------------------------------------------------------------------------
// Paths longer than 127 characters

TEST_F(FileTest, EveryPathOperationRefusesMoreThan127Characters) {
  // 128 characters, naming a file that would otherwise be found: C:\ and a
  // chain of directories that exists on the host.
  std::string relative;
  while (relative.size() < 110) relative += (relative.empty() ? "" : "/") + std::string(8, 'D');
  // The loop stops at 13 names of 8 characters with 12 separators, 116 in all. With "C:\\" in
  // front that makes 119.
  drive_.MakeDir(relative);
  std::string dos = "C:\\" + relative;
  for (char& ch : dos) {
    if (ch == '/') ch = '\\';
  }
  // One backslash and the leaf fill up the rest: 128 - 119 - 1 = 8 characters.
  const std::string leaf(128 - dos.size() - 1, 'F');
  dos += "\\" + leaf;
  ASSERT_EQ(128u, dos.size());
  drive_.Write(relative + "/" + leaf, "content");
  const char* path = dos.c_str();
  const std::string shorter = dos.substr(0, dos.size() - 1);  // 127: allowed
  drive_.Write(relative + "/" + leaf.substr(0, leaf.size() - 1), "content");
  // The control for all that follows: a path of 127 characters in the same directory is found, so
  // the refusals below are due to the one character more.
  ASSERT_EQ(1, File_Exists(shorter.c_str(), 0));

  DosFile* f = nullptr;
  int16_t dos_error = 0;
  int32_t size = -1;
  // Each operation reports the long path with its own usual result for a missing file, so callers
  // need no special case for length. File_Exists, which has no error result, answers 0.
  EXPECT_EQ(615, File_Open(&f, path, "rb"));
  EXPECT_EQ(615, File_OpenShared(&f, path, "rb", kDosShareDenyAll, &dos_error));
  EXPECT_EQ(kDosErrPathNotFound, dos_error);
  EXPECT_EQ(nullptr, f);
  EXPECT_EQ(0, File_Exists(path, 0));
  EXPECT_EQ(0, File_Exists(path, 16));
  EXPECT_EQ(604, File_Size(&size, path));
  EXPECT_EQ(0, size);
  EXPECT_EQ(609, File_Delete(path));
  // The long path is refused on either side of a copy. In both calls the other path is one that
  // would work.
  EXPECT_EQ(615, File_Copy(path, shorter.c_str()));
  EXPECT_EQ(615, File_Copy(shorter.c_str(), path));
  EXPECT_EQ(615, File_ConvertLineEnds(path, "\r\n", &size));
  auto out = std::make_unique<char[]>(kFilePathSize);  // exactly 128 bytes
  // The Z shows that File_GetDirectory empties the buffer when it refuses the path.
  out[0] = 'Z';
  EXPECT_EQ(604, File_GetDirectory(out.get(), path));
  EXPECT_STREQ("", out.get());
  EXPECT_EQ(604, File_MakeUniqueName(out.get(), path, nullptr));
  EXPECT_EQ("content", drive_.Read(relative + "/" + leaf)) << "nothing touched";
}

// ---------------------------------------------------------------------------
// Creating files: links, permissions, replacement, the scratch journal

// Sets the process's umask for a scope and gives the old one back.
class UmaskScope {
 public:
  // One call both sets the new mask and returns the old one, so there is no need to read the mask
  // first. The mask belongs to the whole process.
  explicit UmaskScope(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskScope() { ::umask(old_); }

 private:
  mode_t old_;
};

// The entry itself is looked at, so a link gives its own mode and not its target's. The mask drops
// the file type and keeps the permission bits. If the entry is missing, the check fails and the
// zeroed structure gives 0.
mode_t HostMode(const std::string& host_path) {
  struct stat st {};
  EXPECT_EQ(0, ::lstat(host_path.c_str(), &st)) << host_path;
  return st.st_mode & 07777;
}

bool IsLink(const std::string& host_path) { return std::filesystem::is_symlink(host_path); }

TEST_F(FileTest, WritingOpensNeverGoThroughALink) {
  // One link points nowhere (an open that follows it creates a file where
  // it points), one at a file outside (an open that follows it writes there).
  drive_.Write("OUTSIDE/VICTIM.TXT", "victim");
  // These cover writing, appending, updating and exclusive creation, in both binary and text form.
  const std::string modes[] = {"wb", "w+b", "ab", "a+b", "r+b", "wt", "wbx", "w+bx"};
  for (const std::string& mode : modes) {
    for (const bool dangling : {true, false}) {
      SCOPED_TRACE(mode + (dangling ? ", a dangling link" : ", a link to a file"));
      const std::string target = dangling ? drive_.host("OUTSIDE/CREATED.TXT") : drive_.host("OUTSIDE/VICTIM.TXT");
      // Removing a link takes away only the link, and removing a name that is not there is no
      // error, so this also works on the first round.
      std::filesystem::remove(drive_.host("WORK/LINK.TXT"));
      std::filesystem::create_symlink(target, drive_.host("WORK/LINK.TXT"));
      DosFile* f = nullptr;
      int16_t dos_error = kDosOk;
      EXPECT_EQ(615, File_OpenShared(&f, "C:\\WORK\\LINK.TXT", mode.c_str(), kDosShareNone, &dos_error));
      EXPECT_EQ(nullptr, f);
      // An exclusive create finds the name taken; any other writer is refused.
      EXPECT_EQ(mode.back() == 'x' ? kDosErrFileExists : kDosErrAccessDenied, dos_error);
      EXPECT_FALSE(drive_.Exists("OUTSIDE/CREATED.TXT"));
      EXPECT_EQ("victim", drive_.Read("OUTSIDE/VICTIM.TXT"));
      EXPECT_TRUE(IsLink(drive_.host("WORK/LINK.TXT")));
    }
  }
  // Readers follow links, as before.
  DosFile* f = nullptr;
  // The inner loop ends with the link to a file, so the name now leads to VICTIM.TXT.
  ASSERT_EQ(0, File_Open(&f, "C:\\WORK\\LINK.TXT", "rb"));
  char text[8] = {};
  uint16_t got = 0;
  // Asking for 7 of the 6 bytes meets the end of the file, and the zeroed array ends the text.
  EXPECT_EQ(kFileEof, File_Read(f, text, 7, &got));
  EXPECT_STREQ("victim", text);
  EXPECT_EQ(0, File_Close(f));
}

// The first name of the sequence is a dangling link into a directory that does not exist. The
// create has to pass over it and take 005758 as a plain file of its own.
TEST_F(FileTest, CreateUniqueDrawsPastALinkAndCreatesExclusively) {
  drive_.MakeDir("TMP");
  std::filesystem::create_symlink(drive_.host("OUTSIDE/" + SixDigits(kFirstDraw)),
                                  drive_.host("TMP/" + SixDigits(kFirstDraw)));
  for (const char* mode : {"wb", "w+b"}) {
    SCOPED_TRACE(mode);
    // Each mode starts the sequence afresh. The file made under the second name is deleted at the
    // end of the round, so that name is free again for the next one.
    Dos_SRand(1);
    DosFile* f = nullptr;
    char path[kFilePathSize];
    ASSERT_EQ(0, File_CreateUnique(&f, path, "C:\\TMP", nullptr, mode, kFileKept));
    EXPECT_EQ("C:\\TMP\\" + SixDigits(kSecondDraw), std::string(path));
    EXPECT_EQ(0, File_Write(f, "x", 1));
    EXPECT_EQ(0, File_Close(f));
    EXPECT_FALSE(IsLink(drive_.host("TMP/" + SixDigits(kSecondDraw))));
    EXPECT_FALSE(std::filesystem::exists(drive_.host("OUTSIDE"))) << "nothing created through the link";
    EXPECT_EQ(0, File_Delete(path));
  }
  DosFile* f = nullptr;
  char path[kFilePathSize];
  // The file is new by definition, so a mode that only reads makes no sense and is refused with
  // 615. A missing directory gives 604, as it does when only a name is drawn, and leaves both the
  // path and the stream empty.
  EXPECT_EQ(615, File_CreateUnique(&f, path, "C:\\TMP", nullptr, "rb", kFileKept)) << "not a creating mode";
  EXPECT_EQ(604, File_CreateUnique(&f, path, "C:\\MISSING", nullptr, "wb", kFileKept));
  EXPECT_STREQ("", path);
  EXPECT_EQ(nullptr, f);
}

TEST_F(FileTest, CreatedFilesAreNeverOpenToOthers) {
  struct Case {
    mode_t umask;
    mode_t shared;   // a file made by a writing open (drop file, log, lock)
    mode_t scratch;  // a file of File_CreateUnique
  };
  // Files from an ordinary open are created with 0660 and then lose the bits in the umask: 0660
  // without 022 is 0640, and without 077 it is 0600. Scratch files are made with 0600, which none
  // of these masks reduces.
  const Case cases[] = {{0, 0660, 0600}, {022, 0640, 0600}, {077, 0600, 0600}};
  for (const Case& c : cases) {
    // The mask is printed in decimal, so 022 appears in a failure as 18 and 077 as 63.
    SCOPED_TRACE("umask " + std::to_string(c.umask));
    UmaskScope umask(c.umask);
    std::filesystem::remove(drive_.host("WORK/SHARED.BIN"));
    for (const char* mode : {"wb", "ab", "w+b", "a+b", "wt"}) {
      SCOPED_TRACE(mode);
      DosFile* f = nullptr;
      ASSERT_EQ(0, File_Open(&f, "C:\\WORK\\SHARED.BIN", mode));
      EXPECT_EQ(0, File_Close(f));
      EXPECT_EQ(c.shared, HostMode(drive_.host("WORK/SHARED.BIN")));
      // Permissions are given only when a file is created, so it has to go before the next mode is
      // tried.
      std::filesystem::remove(drive_.host("WORK/SHARED.BIN"));
    }
    DosFile* f = nullptr;
    char path[kFilePathSize];
    ASSERT_EQ(0, File_CreateUnique(&f, path, "C:\\WORK", "MMM", "w+b", kFileScratch));
    EXPECT_EQ(0, File_Close(f));
    // Skipping 8 characters drops "C:\\WORK\\" and leaves the bare name.
    EXPECT_EQ(c.scratch, HostMode(drive_.host("WORK/" + std::string(path + 8))));
    EXPECT_EQ(0, File_Delete(path));
  }
}

// A conversion replaces the file with a new copy, which is made for its owner only. The mode and
// group must therefore be carried over from the old file before it goes, or other users of an INI
// file would lose access after its line ends were changed.
TEST_F(FileTest, ReplacedFileKeepsItsModeAndGroup) {
  for (const mode_t umask : {mode_t{0}, mode_t{022}}) {
    for (const mode_t mode : {mode_t{0644}, mode_t{0640}, mode_t{0600}, mode_t{0664}}) {
      SCOPED_TRACE("umask " + std::to_string(umask) + ", mode " + std::to_string(mode));
      UmaskScope scope(umask);
      drive_.Write("GW/SMTPGET.INI", "a\nb\n");
      // The mode is set explicitly because the umask would otherwise have a say in it. With 022
      // and 0664 the group's write bit must survive, which shows that the replacement is not
      // subject to the umask either.
      ASSERT_EQ(0, ::chmod(drive_.host("GW/SMTPGET.INI").c_str(), mode));
      struct stat before {};
      ASSERT_EQ(0, ::stat(drive_.host("GW/SMTPGET.INI").c_str(), &before));
      ASSERT_EQ(0, File_ConvertLineEnds("C:\\GW\\SMTPGET.INI", "\r\n", nullptr));
      EXPECT_EQ("a\r\nb\r\n", drive_.Read("GW/SMTPGET.INI"));
      struct stat after {};
      ASSERT_EQ(0, ::stat(drive_.host("GW/SMTPGET.INI").c_str(), &after));
      EXPECT_EQ(mode, after.st_mode & 07777);
      EXPECT_EQ(before.st_uid, after.st_uid);
      EXPECT_EQ(before.st_gid, after.st_gid);
    }
  }
  // A path that did not exist keeps the copy's own (owner-only) permissions.
  drive_.Write("GW/COPY", "new");
  ASSERT_EQ(0, ::chmod(drive_.host("GW/COPY").c_str(), 0600));
  ASSERT_EQ(0, File_Replace("C:\\GW\\COPY", "C:\\GW\\NEW.INI"));
  EXPECT_EQ(0600u, HostMode(drive_.host("GW/NEW.INI")));
  // The first replacement moved the copy to its new name, so the second has nothing to move and
  // fails with 606.
  EXPECT_EQ(606, File_Replace("C:\\GW\\COPY", "C:\\GW\\NEW.INI")) << "the copy is gone";
}

// The line-end copy is a scratch file like any other: removed after a
// failure, it is struck off the journal (a later sweep must not delete a
// file another program makes under its name); and a copy whose listing
// cannot be written is not made at all, rather than made unlisted.
TEST_F(FileTest, ConvertLineEndsKeepsTheScratchJournalTrue) {
  drive_.MakeDir("KS");
  drive_.Write("T.TXT", "a\nb\n");
  ASSERT_EQ(0, File_BeginScratchJournal("C:\\KS\\KSTRL.TMP"));
  struct Case {
    const char* label;
    int write;  // the n-th write fails: 1 the journal's line, 2 the copy
    int16_t result;
    bool listed;
  };
  // The journal's line is written before the copy, so write 1 is the listing and write 2 the first
  // write to the copy. When the listing fails, the result is 615, as if the copy could not be
  // created.
  for (const Case c : {Case{"copy write", 2, 606, true}, Case{"journal line", 1, 615, false}}) {
    SCOPED_TRACE(c.label);
    Dos_FailAfter(DosFault::kWrite, c.write);
    EXPECT_EQ(c.result, File_ConvertLineEnds("C:\\T.TXT", "\r\n", nullptr));
    Dos_FailAfter(DosFault::kWrite, 0);
    EXPECT_EQ("a\nb\n", drive_.Read("T.TXT"));
    // The root must hold only what the test put there, besides the WORK directory from SetUp.
    EXPECT_EQ((std::vector<std::string>{"KS", "T.TXT", "WORK"}), Names("")) << "no copy left";
    const std::string journal = drive_.Read("KS/KSTRL.TMP");
    // The last line beginning with '+' is the most recent listing. The matching '-' line is
    // searched for from there on, since only one that comes after it strikes the name off.
    const size_t listed = journal.rfind('+');
    if (c.listed) {
      ASSERT_NE(std::string::npos, listed) << journal;
      const std::string name = journal.substr(listed + 1, journal.find('\n', listed) - listed - 1);
      EXPECT_NE(std::string::npos, journal.find("-" + name + "\n", listed)) << journal;
    }
  }
  // Only one journal can be open at a time, so leaving this one open would make the next test's
  // begin fail.
  File_EndScratchJournal();
}

// The test goes through a whole life of the journal: a sweep after a dead run, the lines written
// while files are made and deleted, and the cleanup at an orderly end. A '+' line lists a scratch
// file and a '-' line strikes it off.
TEST_F(FileTest, ScratchJournalSweepsOnlyTheScratchFilesOfADeadRun) {
  drive_.MakeDir("TMP");
  drive_.MakeDir("KS");
  // What a killed run left: the scratch files it listed, one of them since
  // struck off as a kept file, beside files that are not its own.
  for (const char* name : {"012345", "000001.MMM", "000002.MMM", "REPORT.TXT", "012346", "0123456"}) {
    drive_.Write(std::string("TMP/") + name, "left");
  }
  // To be swept, a file must be listed on a complete line, not struck off later, and have a name
  // of the drawn form. So 012345 and 000001.MMM go. 000002.MMM stays, struck off in other letter
  // case, as do REPORT.TXT and the seven digits of 0123456. 012346 was not listed, and the listed
  // 999999 does not exist, which is no error.
  drive_.Write("KS/KSTRL.TMP",
               "+C:\\TMP\\012345\n+C:\\TMP\\000001.MMM\n+C:\\TMP\\000002.MMM\n-C:\\tmp\\000002.mmm\n"
               "+C:\\TMP\\REPORT.TXT\n+C:\\TMP\\0123456\n+C:\\TMP\\999999\n+C:\\TMP\\000003");  // last line cut
  ASSERT_EQ(0, File_BeginScratchJournal("C:\\KS\\KSTRL.TMP"));
  EXPECT_EQ((std::vector<std::string>{"000002.MMM", "0123456", "012346", "REPORT.TXT"}), Names("TMP"));
  EXPECT_EQ("", drive_.Read("KS/KSTRL.TMP")) << "a fresh journal";
  EXPECT_EQ(615, File_BeginScratchJournal("C:\\KS\\KSTRL.TMP")) << "one journal at a time";

  // This run's scratch files are listed as they are made; a kept file is
  // not, and strikes off its name should a scratch file have had it.
  Dos_SRand(1);
  DosFile* f = nullptr;
  char scratch[kFilePathSize];
  char kept[kFilePathSize];
  ASSERT_EQ(0, File_CreateUnique(&f, scratch, "C:\\TMP", nullptr, "wb", kFileScratch));
  EXPECT_EQ(0, File_Close(f));
  ASSERT_EQ(0, File_CreateUnique(&f, kept, "C:\\TMP", nullptr, "wb", kFileKept));
  EXPECT_EQ(0, File_Close(f));
  // The journal is read while it is still open, so each line must have reached the file when the
  // scratch file was made. Only then can the list outlive a killed process.
  EXPECT_EQ("+" + std::string(scratch) + "\n-" + std::string(kept) + "\n", drive_.Read("KS/KSTRL.TMP"));
  // A scratch file deleted is struck off, so that a file another program
  // makes under its name later is not swept; one made again exclusively
  // under its own name is listed again.
  char gone[kFilePathSize];
  ASSERT_EQ(0, File_CreateUnique(&f, gone, "C:\\TMP", nullptr, "wb", kFileScratch));
  EXPECT_EQ(0, File_Close(f));
  EXPECT_EQ(0, File_Delete(gone));
  // Skipping 7 characters drops "C:\\TMP\\". The file now stands under a name this run once had,
  // and only the '-' line protects it from the cleanup at the end.
  drive_.Write("TMP/" + std::string(gone + 7), "another program's");
  char again[kFilePathSize];
  ASSERT_EQ(0, File_CreateUnique(&f, again, "C:\\TMP", nullptr, "wb", kFileScratch));
  EXPECT_EQ(0, File_Close(f));
  EXPECT_EQ(0, File_Delete(again));
  // The name was struck off by the delete, so the create has to list it again; otherwise this file
  // would be left behind at the end.
  ASSERT_EQ(0, File_CreateScratch(&f, again, "w+b"));
  EXPECT_EQ(0, File_Close(f));
  EXPECT_EQ(615, File_CreateScratch(&f, again, "w+b")) << "taken";
  // A file made under a fixed name, even one of six digits (an output file
  // a gateway names so), is no scratch file.
  ASSERT_EQ(0, File_Open(&f, "C:\\TMP\\424242", "w+bx"));
  EXPECT_EQ(0, File_Close(f));

  // A run that ends removes what it left of its own and the journal.
  File_EndScratchJournal();
  EXPECT_FALSE(drive_.Exists("KS/KSTRL.TMP"));
  // The two scratch files still listed are gone. The kept file, the one another program made and
  // the one with a fixed name remain, although all three have names of six digits.
  EXPECT_FALSE(drive_.Exists("TMP/" + std::string(scratch + 7)));
  EXPECT_FALSE(drive_.Exists("TMP/" + std::string(again + 7)));
  EXPECT_TRUE(drive_.Exists("TMP/" + std::string(kept + 7)));
  EXPECT_EQ("another program's", drive_.Read("TMP/" + std::string(gone + 7)));
  EXPECT_TRUE(drive_.Exists("TMP/424242"));
  // Without a journal, nothing is listed.
  ASSERT_EQ(0, File_CreateUnique(&f, scratch, "C:\\TMP", nullptr, "wb", kFileScratch));
  EXPECT_EQ(0, File_Close(f));
  EXPECT_FALSE(drive_.Exists("KS/KSTRL.TMP"));
}

// The link leads to a list that looks like a real journal. Had it been read, 012345 would be
// swept; had it been followed when the new journal was started, the list outside would have been
// emptied. Instead a plain file takes the link's place.
TEST_F(FileTest, ScratchJournalUnderALinkIsNeitherReadNorFollowed) {
  drive_.MakeDir("KS");
  drive_.Write("TMP/012345", "not listed by any run of ours");
  drive_.Write("OUTSIDE/LIST", "+C:\\TMP\\012345\n");
  std::filesystem::create_symlink(drive_.host("OUTSIDE/LIST"), drive_.host("KS/KSTRL.TMP"));
  ASSERT_EQ(0, File_BeginScratchJournal("C:\\KS\\KSTRL.TMP"));
  EXPECT_TRUE(drive_.Exists("TMP/012345"));
  EXPECT_FALSE(IsLink(drive_.host("KS/KSTRL.TMP")));
  EXPECT_EQ("+C:\\TMP\\012345\n", drive_.Read("OUTSIDE/LIST"));
  File_EndScratchJournal();
}

}  // namespace

// ---------------------------------------------------------------------------
// Durability

// A step's set syncs each file noted as written once and each directory of
// a name noted once, however often and in whatever spelling they were noted.
TEST_F(FileTest, SyncSetSyncsEachFileAndEachDirectoryOnce) {
  drive_.MakeDir("A");
  drive_.MakeDir("B");
  for (const char* name : {"A/ONE.BIN", "A/TWO.BIN", "B/THREE.BIN"}) drive_.Write(name, "x");
  FileSyncSet set{};
  // A note can ask for the file's data, for the directory entry of its name, or for both. ONE is
  // noted twice for its data and counts once. GONE need not exist, because only its directory is
  // synced, and "c:\\a" is recognised as the same directory as "C:\\A".
  File_SyncNote(&set, "C:\\A\\ONE.BIN", kFileSyncData | kFileSyncEntry);
  File_SyncNote(&set, "C:\\A\\ONE.BIN", kFileSyncData);
  File_SyncNote(&set, "C:\\A\\TWO.BIN", kFileSyncData);
  File_SyncNote(&set, "c:\\a\\GONE.BIN", kFileSyncEntry);  // removed: its directory only
  File_SyncNote(&set, "C:\\B\\THREE.BIN", kFileSyncEntry);
  // The counter runs for the whole process, so only the difference counts.
  const uint32_t before = Dos_SyncCount();
  EXPECT_EQ(0, File_SyncAll(&set));
  EXPECT_EQ(before + 4, Dos_SyncCount());  // ONE, TWO; A, B
  EXPECT_EQ(0, set.count);
  // The first call emptied the set, so a second one finds nothing to do and syncs nothing.
  EXPECT_EQ(0, File_SyncAll(&set));
  EXPECT_EQ(before + 4, Dos_SyncCount());
}

// A failed sync is the step's write failure, and the rest of the set is
// still synced; a set too full syncs early and keeps what failed then.
TEST_F(FileTest, SyncSetFailuresAreWriteFailures) {
  drive_.Write("WORK/F.BIN", "x");
  FileSyncSet set{};
  File_SyncNote(&set, "C:\\WORK\\F.BIN", kFileSyncData | kFileSyncEntry);
  // The missing file cannot be synced, which makes the whole step fail, but it does not stop the
  // others from being synced.
  File_SyncNote(&set, "C:\\WORK\\MISSING.BIN", kFileSyncData);
  uint32_t before = Dos_SyncCount();
  EXPECT_EQ(kFileWriteFailed, File_SyncAll(&set));
  EXPECT_EQ(before + 2, Dos_SyncCount());  // F.BIN and the directory
  File_SyncNote(&set, "C:\\WORK\\F.BIN", kFileSyncData);
  Dos_FailAfter(DosFault::kSync, 1);
  EXPECT_EQ(kFileWriteFailed, File_SyncAll(&set));
  {
    NumberingScope kstrlins(Numbering::kKstrlins);
    File_SyncNote(&set, "C:\\WORK\\F.BIN", kFileSyncData);
    Dos_FailAfter(DosFault::kSync, 1);
    // The result follows the numbering in force, so the expected value is converted inside the
    // scope as well.
    EXPECT_EQ(File_Result(kFileWriteFailed), File_SyncAll(&set));
  }
  // This fills the set to its last place with different files, so that the next note finds no
  // room.
  for (int i = 0; i < kFileSyncSetSize; ++i) {
    const std::string name = "N" + std::to_string(i);
    drive_.Write("WORK/" + name, "x");
    File_SyncNote(&set, ("C:\\WORK\\" + name).c_str(), kFileSyncData);
  }
  before = Dos_SyncCount();
  Dos_FailAfter(DosFault::kSync, 2);
  File_SyncNote(&set, "C:\\WORK\\F.BIN", kFileSyncData);  // full: the eight are synced now
  // The sync that was made to fail is counted too, and the remaining ones are still carried out
  // after it.
  EXPECT_EQ(before + kFileSyncSetSize, Dos_SyncCount());
  EXPECT_EQ(1, set.count);
  // F.BIN itself syncs without trouble; the failure comes from the early sync, whose caller had no
  // result to look at. It is reported once, and the next call on the empty set gives 0 again.
  EXPECT_EQ(kFileWriteFailed, File_SyncAll(&set));  // the early sync's failure
  EXPECT_EQ(before + kFileSyncSetSize + 1, Dos_SyncCount());
  EXPECT_EQ(0, File_SyncAll(&set));
  EXPECT_EQ(kFileNoStream, File_Sync(nullptr));
  // A path of 130 characters is beyond the limit of 127 and counts as a failed write, since its
  // data cannot be confirmed on disk.
  EXPECT_EQ(kFileWriteFailed, File_SyncPath(std::string(130, 'A').c_str()));
}
