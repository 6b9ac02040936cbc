// The activity log's records, byte for byte.
#include "processor/log/act.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/file.h"
#include "processor/cfg.h"
#include "processor/mmff/mmff.h"
#include "tests/support/temp_drive.h"

namespace {

using kestrel_test::TempDrive;

// Writes records through ACT_Open, ACT_Log and ACT_Close to a log on a temporary drive and
// compares the bytes read back. The fixture supplies a zeroed message, so a test sets just the
// fields it needs, and a configuration whose gateway name goes into the records. Bodies cuts the
// log into 130-byte records, checks their frame and returns the type and the 107 free columns,
// which keeps date and time out of the comparisons. The tests close the log before they call
// Bodies.
class ActivityLogTest : public testing::Test {
 protected:
  void SetUp() override {
    std::strcpy(config_.CallingGateway, "SMTP");
    message_ = std::make_unique<MmffMessage>();
    // Tests count on unset fields: with just recip_count and text_bytes set, the other three
    // counts must print as 0.
    std::memset(message_.get(), 0, sizeof(MmffMessage));
  }
  void TearDown() override { (void)ACT_Close(); }

  // The records in the log, each checked for its frame: 128 characters, CR
  // LF, the type, fourteen digits of date and time, the gateway name.
  std::vector<std::string> Bodies() {
    const std::string log = drive_.Read("KSTRL.LOG");
    // A remainder means that some record has the wrong length; the loop below then ignores the
    // incomplete tail.
    EXPECT_EQ(0u, log.size() % 130) << log;
    std::vector<std::string> bodies;
    for (size_t at = 0; at + 130 <= log.size(); at += 130) {
      const std::string record = log.substr(at, 130);
      EXPECT_EQ("\r\n", record.substr(128));
      for (size_t i = 0; i < 17; ++i) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(record[i]))) << record;
      EXPECT_EQ("SMTP", record.substr(17, 4));
      // Column 21 follows 3 type digits, 14 of date and time and 4 of gateway name; 21 + 107 =
      // 128, where CR LF begins.
      bodies.push_back(record.substr(0, 3) + "|" + record.substr(21, 107));
    }
    return bodies;
  }

  // The resize also cuts, so an expected text longer than width loses its end without notice.
  static std::string Pad(std::string text, size_t width = 107) {
    text.resize(width, ' ');
    return text;
  }

  TempDrive drive_;
  ProcConfig config_{};
  std::unique_ptr<MmffMessage> message_;
};

TEST_F(ActivityLogTest, EveryRecordTypeHasItsLayout) {
  MmffMessage& m = *message_;
  m.recip_count = 2;
  m.p2to_count = 1;
  m.p2cc_count = 3;
  m.attachment_count = 4;
  m.text_bytes = 1500;
  std::strcpy(m.subject, "Quarterly figures");
  std::strcpy(m.sender.address, "NET/PO/ALICE");
  // Four counts of 5 columns, the byte count in 10, the subject in 30 and the sender in 32. The
  // counts all differ, so two swapped fields would show.
  const std::string fields = "2    1    3    4    1500      " + Pad("Quarterly figures", 30) + Pad("NET/PO/ALICE", 32);

  ASSERT_EQ(0, ACT_Open("C:\\KSTRL.LOG", config_, 0));
  ACT_Log(0, kActOutputFile, "C:\\GW\\OUT.MMF");
  ACT_Log(0, kActText, "a note");
  ACT_Log(0, kActMessage, m);
  ACT_Log(0, kActWritten, m, 12, "VOXA");
  ACT_Log(0, kActMessage4, m);
  ACT_Log(0, kActDropOpened, "C:\\KS\\DROPSMTP.BIN", "SMTP");
  ACT_Log(0, kActDropClosed, "C:\\KS\\DROPSMTP.BIN", "SMTP");
  // The largest 32-bit number has ten digits and fills its column, so the gateway name follows
  // without a blank.
  ACT_Log(0, kActTaken, m, 4294967295u, "SMTP");
  ACT_Log(0, kActStored, m, 7, "VOXA");
  ACT_Log(0, kActMarked, m, 9, ActMark::kEncapsulated);
  ACT_Log(0, kActMarked, m, 10, ActMark::kDelivered);
  // A bare 831 would be passed as an int; the variable passes an int16_t.
  const int16_t number = 831;
  ACT_Log(0, kActError, number, "Unable To Read Message From Drop File \"C:\\KS\\DROPSMTP.BIN\"");
  ACT_Log(0, kActEmpty);
  ACT_Log(0, kActEncapsulating, "Creating Encapsulated Message");
  // Type 13 has a layout, but 12, 14 and 255 do not: each still gives a record under its own
  // number, with a fixed text.
  ACT_Log(0, 12);
  ACT_Log(0, 14);
  ACT_Log(0, 255);
  ASSERT_EQ(0, ACT_Close());

  const std::vector<std::string> want = {
      "000|" + Pad("C:\\GW\\OUT.MMF"),
      "001|" + Pad("a note"),
      "002|" + Pad(fields),
      "003|" + Pad("12        VOXA" + fields),
      "004|" + Pad(fields),
      "005|" + Pad(Pad("C:\\KS\\DROPSMTP.BIN", 50) + "SMTP"),
      "006|" + Pad(Pad("C:\\KS\\DROPSMTP.BIN", 50) + "SMTP"),
      "007|" + Pad("4294967295SMTP" + fields),
      "008|" + Pad("7         VOXA" + fields),
      "009|" + Pad("9         1  " + fields),
      "009|" + Pad("10        0  " + fields),
      "010|" + Pad("831   Unable To Read Message From Drop File \"C:\\KS\\DROPSMTP.BIN\""),
      "011|" + Pad(""),
      "013|" + Pad("Creating Encapsulated Message"),
      "012|" + Pad("Unknown Log Type"),
      "014|" + Pad("Unknown Log Type"),
      "255|" + Pad("Unknown Log Type"),
  };
  EXPECT_EQ(want, Bodies());
}

TEST_F(ActivityLogTest, ShortMessageRecordIsPaddedLongOneCut) {
  MmffMessage& m = *message_;
  m.recip_count = 2;
  m.text_bytes = 1500;
  std::strcpy(m.subject, std::string(30, 's').c_str());
  std::strcpy(m.sender.address, std::string(32, 'a').c_str());
  ASSERT_EQ(0, ACT_Open("C:\\KSTRL.LOG", config_, 0));
  ACT_Log(0, kActWritten, m, 12, "SMTP");
  // A 40-character subject pushes the sender right; the record is cut after
  // column 128 and still ends in CR LF.
  std::strcpy(m.subject, std::string(40, 'S').c_str());
  std::strcpy(m.sender.address, std::string(60, 'A').c_str());
  ACT_Log(0, kActWritten, m, 12, "SMTP");
  ASSERT_EQ(0, ACT_Close());
  const std::vector<std::string> bodies = Bodies();
  ASSERT_EQ(2u, bodies.size());
  // 21 + 10 + 4 + 20 + 10 + 30 + 32 = 127 characters, then one space.
  EXPECT_EQ("12        SMTP2    0    0    0    1500      " + std::string(30, 's') + std::string(32, 'a') + " ",
            bodies[0].substr(4));
  // The columns before the subject take 44 characters and the subject 40, which leaves 107 - 84 =
  // 23 of the sender's 60.
  EXPECT_EQ("12        SMTP2    0    0    0    1500      " + std::string(40, 'S') + std::string(23, 'A'),
            bodies[1].substr(4));
}

TEST_F(ActivityLogTest, NothingIsWrittenWhileClosedOrAboveTheLevel) {
  ACT_Log(0, kActText, "before open");
  EXPECT_EQ(-1, ACT_Close());
  ASSERT_EQ(0, ACT_Open("C:\\KSTRL.LOG", config_, 3));
  ACT_Log(4, kActText, "above the level");
  // The level given to ACT_Open is inclusive: 3 is written, 4 is dropped.
  ACT_Log(3, kActText, "at the level");
  ASSERT_EQ(0, ACT_Close());
  ACT_Log(0, kActText, "after close");
  EXPECT_EQ(std::vector<std::string>{"001|" + Pad("at the level")}, Bodies());
}

TEST_F(ActivityLogTest, OpenResults) {
  EXPECT_EQ(850, ACT_Open("C:\\NODIR\\KSTRL.LOG", config_, 0));
  EXPECT_EQ(0, ACT_IsOpen());
  // 851 still leaves the log open, as the records written below show.
  EXPECT_EQ(851, ACT_Open("C:\\KSTRL.LOG", config_, 10));  // opened with level 0
  EXPECT_EQ(852, ACT_Open("C:\\OTHER.LOG", config_, 0));
  EXPECT_FALSE(drive_.Exists("OTHER.LOG"));
  ACT_Log(1, kActText, "level 1");
  ACT_Log(0, kActText, "level 0");
  ASSERT_EQ(0, ACT_Close());
  EXPECT_EQ(std::vector<std::string>{"001|" + Pad("level 0")}, Bodies());
  EXPECT_EQ(851, ACT_Open("C:\\KSTRL.LOG", config_, -1));
}

TEST_F(ActivityLogTest, AppendsAndKeepsOtherWritersOut) {
  ASSERT_EQ(0, ACT_Open("C:\\KSTRL.LOG", config_, 0));
  ACT_Log(0, kActText, "first run");
  ASSERT_EQ(0, ACT_Close());
  ASSERT_EQ(0, ACT_Open("C:\\KSTRL.LOG", config_, 0));
  DosFile* other = nullptr;
  // The log is held open here, so even a writer that would append is refused.
  EXPECT_NE(0, File_OpenShared(&other, "C:\\KSTRL.LOG", "ab", kDosShareDenyWrite));
  ACT_Log(0, kActText, "second run");
  ASSERT_EQ(0, ACT_Close());
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ((std::vector<std::string>{"001|" + Pad("first run"), "001|" + Pad("second run")}), Bodies());
}

}  // namespace
