// Tests of the MMFF file container: opening and creating, the version line
// in each line-end type, empty files, closing and compaction.
#include "processor/mmff/mmff_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "processor/mmff/mmff_scan.h"
#include "tests/processor/mmff/mmff_fixture.h"

namespace {

using mmff_test::MmffFixture;

constexpr const char* kPath = "C:\\MAIL\\KSPMMFF.GET";
// The same file as kPath, in the form the drive_ helpers take.
constexpr const char* kRel = "MAIL/KSPMMFF.GET";

// Builds one message as it stands in the file. TEXT gives the number of bytes that follow, and no
// line end comes after them, so the next message starts directly behind the text: a text of "22"
// ends the message with "TEXT:2", CR LF, "22".
std::string Message(const std::string& recipient_line, const std::string& subject, const std::string& text) {
  return recipient_line + "\r\nSUBJECT:" + subject + "\r\nTEXT:" + std::to_string(text.size()) + "\r\n" + text;
}

class FileTest : public MmffFixture {};

TEST_F(FileTest, OpenAbsentFile) {
  // The pointer starts as a non-null value that is never followed, so the null check below proves
  // that a failed open clears it.
  MmffFile* f = reinterpret_cast<MmffFile*>(this);
  EXPECT_EQ(kMmffFileAbsent, Mmff_OpenFile(&f, kPath, kMmffLineEndCrLf, 0));
  EXPECT_EQ(nullptr, f);
  EXPECT_FALSE(drive_.Exists(kRel));

  struct Case {
    uint8_t type;
    const char* want;
  };
  for (const Case& c : {Case{0, "VERSION:3.00\r"}, Case{1, "VERSION:3.00\n"}, Case{2, "VERSION:3.00\r\n"}}) {
    SCOPED_TRACE(static_cast<int>(c.type));
    ASSERT_EQ(0, Mmff_OpenFile(&f, kPath, c.type, 1));
    // Starting from -1 makes sure that the 0 checked below was set by File_Tell.
    int32_t at = -1;
    ASSERT_EQ(0, File_Tell(f->stream, &at));
    EXPECT_EQ(0, at) << "the stream stands at the start";
    EXPECT_EQ(c.want, drive_.Read(kRel));
    EXPECT_EQ(0, Mmff_CloseFile(f, 0));
    EXPECT_EQ(c.want, drive_.Read(kRel)) << "a file holding only the version line is kept";
    // The file must go before the next pass; an existing file would be opened as it is and keep
    // the line end of this one.
    ASSERT_EQ(0, File_Delete(kPath));
  }
}

TEST_F(FileTest, OpenExistingFileLeavesItAsItIs) {
  drive_.Write(kRel, "VERSION:2.00\r\nTO:SMTP:a@b\r\nTEXT:0\r\n");
  MmffFile* f = nullptr;
  // The line-end type comes from the caller, not from the file: the handle holds LF although the
  // file uses CR LF, and opening and closing rewrite nothing.
  ASSERT_EQ(0, Mmff_OpenFile(&f, kPath, kMmffLineEndLf, 1));
  EXPECT_STREQ("\n", f->line_end);
  EXPECT_EQ(0, Mmff_CloseFile(f, 0));
  EXPECT_EQ("VERSION:2.00\r\nTO:SMTP:a@b\r\nTEXT:0\r\n", drive_.Read(kRel));
}

// A hidden or system file is found as any other: opened (and cut back to
// its whole messages) rather than taken for absent.
TEST_F(FileTest, HiddenFileIsOpenedAndTrimmedAsItIs) {
  const std::string whole = "VERSION:3.00\r\nTO:SMTP:a@b\r\nTEXT:0\r\n";
  drive_.Write(kRel, whole + "TO:SMTP:c@d\r\nTEXT:9\r\ncut");
  ASSERT_EQ(0, Dos_SetAttributes(kPath, kDosAttrHidden | kDosAttrSystem));
  uint8_t attributes = 0;
  ASSERT_EQ(0, Dos_GetAttributes(kPath, &attributes));
  // Where the host cannot store the attributes, the file would not be hidden and the test would
  // prove nothing.
  if ((attributes & kDosAttrHidden) == 0) GTEST_SKIP() << "no extended attributes here";
  int32_t cut = 0;
  EXPECT_EQ(0, Mmff_TrimFile(kPath, kMmffLineEndCrLf, &cut));
  // The second message promises 9 bytes of text but has 3, so it is cut off whole: 13 bytes for
  // the TO line, 8 for the TEXT line and 3 of text make 24.
  EXPECT_EQ(24, cut);
  for (uint8_t create : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(create));
    MmffFile* f = nullptr;
    ASSERT_EQ(0, Mmff_OpenFile(&f, kPath, kMmffLineEndCrLf, create));
    EXPECT_EQ(0, Mmff_CloseFile(f, 0));
    EXPECT_EQ(whole, drive_.Read(kRel));
  }
}

TEST_F(FileTest, EmptyFileIsDeletedOnOpening) {
  for (uint8_t create : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(create));
    // The empty file is written anew in each pass, since opening deletes it. Without create the
    // caller is then told that the file is absent.
    drive_.Write(kRel, "");
    MmffFile* f = nullptr;
    const int16_t rc = Mmff_OpenFile(&f, kPath, kMmffLineEndCrLf, create);
    if (create == 0) {
      EXPECT_EQ(kMmffFileAbsent, rc);
      EXPECT_FALSE(drive_.Exists(kRel));
    } else {
      ASSERT_EQ(0, rc);
      EXPECT_EQ("VERSION:3.00\r\n", drive_.Read(kRel)) << "then made new";
      EXPECT_EQ(0, Mmff_CloseFile(f, 0));
    }
  }
}

TEST_F(FileTest, OperationsOnAFileThatIsNotOpen) {
  MmffFile closed{};
  EXPECT_EQ(kMmffNotOpen, Mmff_WriteVersion(&closed, nullptr));
  EXPECT_EQ(kMmffNotOpen, Mmff_Compact(&closed));
  EXPECT_EQ(kMmffNotOpen, Mmff_CloseFile(&closed, 1));
  EXPECT_EQ(kMmffNotOpen, Mmff_CloseFile(nullptr, 0));
  MmffFile* f = nullptr;
  // Creating makes the file but not its directory, so this fails even with create set, and with a
  // code other than the one for an absent file.
  EXPECT_EQ(kMmffOpenFailed, Mmff_OpenFile(&f, "C:\\NOWHERE\\X.MMF", kMmffLineEndCrLf, 1));
  EXPECT_EQ(nullptr, f);
}

TEST_F(FileTest, FailedCloseIsReportedAndStillReleasesTheFile) {
  MmffFile* f = nullptr;
  ASSERT_EQ(0, Mmff_OpenFile(&f, kPath, kMmffLineEndCrLf, 1));
  Dos_FailAfter(DosFault::kClose, 1);
  // The handle is given up even when closing fails, so f must not be used or closed again after
  // this.
  EXPECT_EQ(kMmffCloseFailed, Mmff_CloseFile(f, 0));
  Dos_FailAfter(DosFault::kClose, 0);
  EXPECT_EQ("VERSION:3.00\r\n", drive_.Read(kRel));
}

TEST_F(FileTest, WriteVersionWithAndWithoutText) {
  MmffFile* f = nullptr;
  ASSERT_EQ(0, Mmff_OpenFile(&f, kPath, kMmffLineEndCr, 1));
  // Opening leaves the stream at the start, so without this seek the new lines would overwrite the
  // version line.
  ASSERT_EQ(0, File_Seek(f->stream, 0, 2));
  EXPECT_EQ(0, Mmff_WriteVersion(f, "4.1"));
  EXPECT_EQ(0, Mmff_WriteVersion(f, ""));
  EXPECT_EQ(0, Mmff_CloseFile(f, 0));
  EXPECT_EQ("VERSION:3.00\rVERSION:4.1\rVERSION:3.00\r", drive_.Read(kRel));
}

TEST_F(FileTest, CompactionDropsTakenMessagesAndKeepsTheOrder) {
  const std::string one = Message("TO:SMTP:one@x", "first", "1111");
  const std::string two = Message("TO:SMTP:two@x", "second", "22");
  const std::string three = Message("TO:SMTP:three@x", "third", "333");
  // With a FROM line but no TO line there is nobody left to deliver to, so compaction drops this
  // message like a taken one.
  const std::string none = Message("FROM:SMTP:nobody@x", "no recipient", "");
  drive_.Write(kRel, "VERSION:3.00\r\n" + one + two + none + three);
  MmffFile* f = nullptr;
  // The file on disk has CR LF, but it is opened with LF. Compaction writes with the handle's line
  // end, which is why no CR may be left afterwards.
  ASSERT_EQ(0, Mmff_OpenFile(&f, kPath, kMmffLineEndLf, 0));
  MmffMessage* m = NewMessage();
  ASSERT_EQ(0, Mmff_ReadMessage(m, f));
  // A read leaves part files in the work directory. They are removed before m is used again, or
  // the check at the end would find them.
  ASSERT_EQ(0, Mmff_RemovePartFiles(m));
  ASSERT_EQ(0, Mmff_ReadMessage(m, f));
  // Only the second message is marked; the first was read but not taken, so it has to survive.
  ASSERT_EQ(0, Mmff_MarkTaken(m, f));
  ASSERT_EQ(0, Mmff_RemovePartFiles(m));

  ASSERT_EQ(0, Mmff_Compact(f));
  // Messages one and three were copied. The handle keeps its path and stays usable on the
  // compacted file.
  EXPECT_EQ(2, f->copied);
  EXPECT_STREQ(kPath, f->path);
  // What is left reads back in order, in the file's own line ends.
  const std::string bytes = drive_.Read(kRel);
  EXPECT_EQ(0u, bytes.find("VERSION:3.00\nTO:SMTP:one@x\n")) << bytes;
  EXPECT_EQ(std::string::npos, bytes.find("two@x"));
  EXPECT_EQ(std::string::npos, bytes.find("nobody@x"));
  EXPECT_EQ(std::string::npos, bytes.find('\r'));
  EXPECT_LT(bytes.find("one@x"), bytes.find("three@x"));
  std::vector<std::string> subjects;
  // Reading begins at the first message again, although two had been read before compaction, and
  // ends at the first result that is not 0.
  for (int16_t rc; (rc = Mmff_ReadMessage(m, f)) == 0;) {
    subjects.push_back(m->subject);
    ASSERT_EQ(0, Mmff_RemovePartFiles(m));
  }
  EXPECT_EQ((std::vector<std::string>{"first", "third"}), subjects);
  EXPECT_EQ(0, Mmff_CloseFile(f, 0));
  EXPECT_EQ((std::vector<std::string>{"KSPMMFF.GET"}), Names("MAIL")) << "no scratch file stays";
  EXPECT_TRUE(Names("WORK").empty()) << "no part file stays behind";
}

TEST_F(FileTest, ClosingWithCompactionDeletesAFileWithNothingLeft) {
  struct Case {
    const char* label;
    std::string bytes;
  };
  // A file with nothing to deliver arises in three ways: all recipients marked XO, as taken ones
  // are, no recipient at all, or no message after the version line.
  const Case cases[] = {
      {"all taken", "VERSION:3.00\r\n" + Message("XO:SMTP:a@x", "s", "aa") + Message("XO:SMTP:b@x", "s", "")},
      {"no recipients", "VERSION:3.00\r\n" + Message("FROM:SMTP:a@x", "s", "text")},
      {"no messages", "VERSION:3.00\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    drive_.Write(kRel, c.bytes);
    MmffFile* f = nullptr;
    ASSERT_EQ(0, Mmff_OpenFile(&f, kPath, kMmffLineEndCrLf, 0));
    // The 1 asks for compaction on closing. With 0 a file holding only the version line is kept,
    // as OpenAbsentFile shows.
    EXPECT_EQ(0, Mmff_CloseFile(f, 1));
    EXPECT_TRUE(Names("MAIL").empty());
  }
}

TEST_F(FileTest, FailedCompactionLeavesTheOldFileAndTheScratchFile) {
  const std::string bytes = "VERSION:3.00\r\n" + Message("TO:SMTP:a@x", "s", "aa");
  drive_.Write(kRel, bytes);
  MmffFile* f = nullptr;
  ASSERT_EQ(0, Mmff_OpenFile(&f, kPath, kMmffLineEndCrLf, 0));
  // The first read after this fails, which stops compaction before the old file is replaced.
  Dos_FailAfter(DosFault::kRead, 1);
  EXPECT_EQ(kMmffReadError, Mmff_Compact(f));
  Dos_FailAfter(DosFault::kRead, 0);
  EXPECT_EQ(bytes, drive_.Read(kRel));
  const std::vector<std::string> names = Names("MAIL");
  ASSERT_EQ(2u, names.size());
  EXPECT_EQ("KSPMMFF.GET", names[1]);
  // The scratch file lies in the same directory under a name of six characters and the extension
  // MMM.
  EXPECT_EQ(10u, names[0].size());
  EXPECT_EQ(".MMM", names[0].substr(6));

  // The old file is still open and whole: reading it works.
  MmffMessage* m = NewMessage();
  // A failed compaction must leave the handle on the old file, placed so that its first message
  // can be read.
  ASSERT_EQ(0, Mmff_ReadMessage(m, f));
  MmffAddress a;
  ASSERT_EQ(0, Mmff_GetAddress(m->recips, 0, &a));
  EXPECT_STREQ("a@x", a.address);
  ASSERT_EQ(0, Mmff_RemovePartFiles(m));
  EXPECT_EQ(0, Mmff_CloseFile(f, 0));
}

TEST_F(FileTest, FailedRenameKeepsTheOldFileWhole) {
  // The taken second message matters: a successful compaction would drop it, so unchanged bytes
  // prove that the old file was never replaced.
  const std::string bytes = "VERSION:3.00\r\n" + Message("TO:SMTP:a@x", "s", "aa") + Message("XO:SMTP:b@x", "s", "");
  drive_.Write(kRel, bytes);
  MmffFile* f = nullptr;
  ASSERT_EQ(0, Mmff_OpenFile(&f, kPath, kMmffLineEndCrLf, 0));
  // The copy itself succeeds here, and the failure comes at the step that puts it in place of the
  // old file.
  Dos_FailAfter(DosFault::kRename, 1);
  EXPECT_NE(0, Mmff_Compact(f));
  Dos_FailAfter(DosFault::kRename, 0);
  EXPECT_EQ(bytes, drive_.Read(kRel)) << "never a moment without the messages";
  EXPECT_EQ(0, Mmff_CloseFile(f, 0));
}

}  // namespace
