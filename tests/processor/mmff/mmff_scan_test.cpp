// Tests of the framing scan: where whole messages end, files cut back to
// them, and bytes moved into a dead-letter file.
#include "processor/mmff/mmff_scan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/processor/mmff/mmff_fixture.h"

namespace {

using mmff_test::MmffFixture;

// Runs the scan and the calls that move or copy message bytes against small files on the fixture's
// drive, where MAIL/IN.MMF is the file that C:\MAIL\IN.MMF opens. Expected offsets count from the
// file's start, and the VERSION line with its CR LF takes the first 14 bytes. Tests that inject a
// write fault switch it off with a count of 0 before closing the file.
class ScanTest : public MmffFixture {
 protected:
  // Scans C:\MAIL\IN.MMF holding bytes from offset 0.
  int16_t ScanOnce(const std::string& bytes, MmffScan* scan) {
    drive_.Write("MAIL/IN.MMF", bytes);
    DosFile* f = nullptr;
    // EXPECT, since a fatal ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(0, File_Open(&f, "C:\\MAIL\\IN.MMF", "rb"));
    const int16_t rc = Mmff_ScanMessage(f, 0, 2, scan, nullptr, nullptr);
    (void)File_Close(f);
    return rc;
  }
};

// The header lines are split as the reader splits them: at most 20
// characters before the colon, blanks included.
TEST_F(ScanTest, TextKeywordOfTwentyCharactersEndsTheHeaderTwentyOneDoesNot) {
  struct Case {
    size_t blanks;
    int16_t result;
  };
  // TEXT and 16 blanks make 20 characters, so the message is 42 bytes and ends at 14 + 42 = 56;
  // one blank more and the scan reports a cut message.
  for (const Case c : {Case{16, kMmffScanWhole}, Case{17, kMmffScanCut}}) {
    SCOPED_TRACE(std::to_string(c.blanks) + " blanks after TEXT");
    const std::string message = "TO:SMTP:a@b\r\nTEXT" + std::string(c.blanks, ' ') + ":5\r\nhello";
    MmffScan scan{};
    EXPECT_EQ(c.result, ScanOnce("VERSION:3.00\r\n" + message, &scan));
    EXPECT_EQ(14, scan.begin);
    if (c.result == kMmffScanWhole) {
      EXPECT_EQ(static_cast<int32_t>(14 + message.size()), scan.end);
      EXPECT_EQ(5, scan.text_bytes);
    }
  }
}

// Sizes are read as the reader reads them, held to 32 bits: sizes that
// would overflow a 64-bit sum must not wrap round to a message that ends
// inside its own text.
TEST_F(ScanTest, HugeDeclaredSizesReachPastTheFileInsteadOfWrapping) {
  struct Case {
    const char* label;
    std::string header;
    std::string text;
    int16_t result;
  };
  const std::string max64 = "9223372036854775807";
  const Case cases[] = {
      {"two attachments of 2^63 - 1", "ATTACHMENT:a " + max64 + "\r\nATTACHMENT:b " + max64 + "\r\n", "5",
       kMmffScanCut},
      {"attachments adding to 2^64 - 2", "ATTACHMENT:a " + max64 + "\r\nATTACHMENT:b " + max64 + "1\r\n", "5",
       kMmffScanCut},
      {"a text of 2^63 - 1", "", max64, kMmffScanCut},
      {"a negative attachment counts as none", "ATTACHMENT:a -" + max64 + "\r\n", "5", kMmffScanWhole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string message = "TO:SMTP:a@b\r\n" + c.header + "TEXT:" + c.text + "\r\nhello";
    MmffScan scan{};
    EXPECT_EQ(c.result, ScanOnce(message + "\r\nTO:SMTP:c@d\r\nTEXT:0\r\n", &scan));
    if (c.result == kMmffScanWhole) {
      EXPECT_EQ(static_cast<int32_t>(message.size()), scan.end);
    }
  }
}

// Offsets are 32-bit: a file beyond them (sparse here) is not framed, so a
// whole message across 2 GiB is never taken for one cut short and cut off.
TEST_F(ScanTest, FileBeyondThirtyTwoBitsIsRefusedAndLeftAsItIs) {
  const std::string first = "VERSION:3.00\r\nTO:SMTP:a@b\r\nTEXT:1610612736\r\n";
  const std::string second = "TO:SMTP:c@d\r\nTEXT:1073741824\r\n";
  const int64_t second_at = static_cast<int64_t>(first.size()) + 1610612736;
  const int64_t size = second_at + static_cast<int64_t>(second.size()) + 1073741824;
  drive_.Write("MAIL/OUT.MMF", first);
  {
    std::fstream out(drive_.host("MAIL/OUT.MMF"), std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(second_at);
    out.write(second.data(), static_cast<std::streamsize>(second.size()));
  }
  std::filesystem::resize_file(drive_.host("MAIL/OUT.MMF"), static_cast<uintmax_t>(size));
  int32_t cut = -1;
  EXPECT_EQ(kFilePositionFailed, Mmff_TrimFile("C:\\MAIL\\OUT.MMF", kMmffLineEndCrLf, &cut));
  EXPECT_EQ(0, cut);
  EXPECT_EQ(static_cast<uintmax_t>(size), std::filesystem::file_size(drive_.host("MAIL/OUT.MMF")));
  MmffFile* file = nullptr;
  ASSERT_EQ(0, Mmff_OpenFile(&file, "C:\\MAIL\\OUT.MMF", kMmffLineEndCrLf, 0));
  EXPECT_EQ(kFilePositionFailed, Mmff_CopyBytes(file, 0, -1, "C:\\MAIL\\DEAD.BAD"));
  EXPECT_FALSE(drive_.Exists("MAIL/DEAD.BAD"));
  EXPECT_EQ(0, Mmff_CloseFile(file, 0));
  EXPECT_EQ(static_cast<uintmax_t>(size), std::filesystem::file_size(drive_.host("MAIL/OUT.MMF")))
      << "a close keeps a file whose size is beyond 32 bits";
}

TEST_F(ScanTest, MoveTailAppendsTheBytesToTheDeadLetterFileAndCutsTheFile) {
  drive_.Write("MAIL/IN.MMF", "VERSION:3.00\r\nwhole\r\ncut short");
  drive_.Write("MAIL/DEAD.BAD", "earlier");
  MmffFile* file = nullptr;
  ASSERT_EQ(0, Mmff_OpenFile(&file, "C:\\MAIL\\IN.MMF", kMmffLineEndCrLf, 0));
  // Offset 21 is 14 + 5 for "whole" + 2 for its CR LF. The copy below ends before offset 19, so it
  // leaves that CR LF out.
  ASSERT_EQ(0, Mmff_MoveTail(file, 21, "C:\\MAIL\\DEAD.BAD"));
  ASSERT_EQ(0, Mmff_CopyBytes(file, 14, 19, "C:\\MAIL\\NEW.BAD"));
  ASSERT_EQ(0, Mmff_CloseFile(file, 0));
  EXPECT_EQ("VERSION:3.00\r\nwhole\r\n", drive_.Read("MAIL/IN.MMF"));
  EXPECT_EQ("earliercut short", drive_.Read("MAIL/DEAD.BAD")) << "appended to";
  EXPECT_EQ("whole", drive_.Read("MAIL/NEW.BAD")) << "created";
}

TEST_F(ScanTest, FailedMoveLeavesTheFileWhole) {
  drive_.Write("MAIL/IN.MMF", "VERSION:3.00\r\ncut short");
  MmffFile* file = nullptr;
  ASSERT_EQ(0, Mmff_OpenFile(&file, "C:\\MAIL\\IN.MMF", kMmffLineEndCrLf, 0));
  EXPECT_EQ(kFileOpenFailed, Mmff_MoveTail(file, 14, "C:\\NODIR\\DEAD.BAD"));
  // The first write now fails, after the dead-letter file could be opened, so the source must not
  // be cut before its bytes are stored.
  Dos_FailAfter(DosFault::kWrite, 1);
  EXPECT_EQ(kFileWriteFailed, Mmff_MoveTail(file, 14, "C:\\MAIL\\DEAD.BAD"));
  Dos_FailAfter(DosFault::kWrite, 0);
  ASSERT_EQ(0, Mmff_CloseFile(file, 0));
  EXPECT_EQ("VERSION:3.00\r\ncut short", drive_.Read("MAIL/IN.MMF"));
}

}  // namespace
