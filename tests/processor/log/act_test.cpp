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

// Each test gets its own temporary drive, a calling gateway of SMTP and a zeroed message, then
// compares the log on disk with records spelled out by hand. The log's open state lives behind the
// ACT_ functions rather than in this class, so TearDown has to close it between tests.
class ActivityLogTest : public testing::Test {
 protected:
  // Tests fill in only the message fields they care about. The zeroing makes the other counts
  // print as 0 and the other strings as blanks, which the expected records rely on.
  void SetUp() override {
    std::strcpy(config_.CallingGateway, "SMTP");
    message_ = std::make_unique<MmffMessage>();
    std::memset(message_.get(), 0, sizeof(MmffMessage));
  }
  // The result is dropped because most tests have closed the log already, and closing it again
  // gives -1. The call matters when a failed ASSERT leaves a test early with the log still open.
  void TearDown() override { (void)ACT_Close(); }

  // The records in the log, each checked for its frame: 128 characters, CR
  // LF, the type, fourteen digits of date and time, the gateway name.
  std::vector<std::string> Bodies() {
    // Callers close the log before they call this, so what is read is the finished file.
    const std::string log = drive_.Read("KSTRL.LOG");
    EXPECT_EQ(0u, log.size() % 130) << log;
    std::vector<std::string> bodies;
    // An incomplete tail is left out of the result; the size check above is what reports it.
    for (size_t at = 0; at + 130 <= log.size(); at += 130) {
      const std::string record = log.substr(at, 130);
      EXPECT_EQ("\r\n", record.substr(128));
      // The 17 digits are three of type and fourteen of date and time. The cast is needed because
      // isdigit is undefined for negative char values.
      for (size_t i = 0; i < 17; ++i) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(record[i]))) << record;
      EXPECT_EQ("SMTP", record.substr(17, 4));
      // The date and time come from the clock, so they are checked for digits only and left out
      // here. What remains is the type, a bar and the 107 columns after the name (128 - 21), for
      // example "001|a note" followed by blanks.
      bodies.push_back(record.substr(0, 3) + "|" + record.substr(21, 107));
    }
    return bodies;
  }

  // Besides padding, resize cuts a text longer than the width. The default is a whole body;
  // smaller widths build single columns inside one.
  static std::string Pad(std::string text, size_t width = 107) {
    text.resize(width, ' ');
    return text;
  }

  TempDrive drive_;
  ProcConfig config_{};
  std::unique_ptr<MmffMessage> message_;
};

// One record of each type is written at level 0, and the whole list is compared at the end, so a
// missing, extra or misplaced record fails as well as a wrong column.
TEST_F(ActivityLogTest, EveryRecordTypeHasItsLayout) {
  MmffMessage& m = *message_;
  m.recip_count = 2;
  m.p2to_count = 1;
  m.p2cc_count = 3;
  m.attachment_count = 4;
  m.text_bytes = 1500;
  std::strcpy(m.subject, "Quarterly figures");
  std::strcpy(m.sender.address, "NET/PO/ALICE");
  // This block is shared by all message records: four counts of 5 columns, the text size in 10,
  // the subject in 30 and the sender in 32, 92 columns in all. After a number of 10 and a name of
  // 4 it ends at column 106 of the body's 107.
  const std::string fields = "2    1    3    4    1500      " + Pad("Quarterly figures", 30) + Pad("NET/PO/ALICE", 32);

  ASSERT_EQ(0, ACT_Open("C:\\KSTRL.LOG", config_.CallingGateway, 0));
  ACT_Log(0, kActOutputFile, "C:\\GW\\OUT.MMF");
  ACT_Log(0, kActText, "a note");
  ACT_Log(0, kActMessage, m);
  ACT_Log(0, kActWritten, m, 12, "VOXA");
  ACT_Log(0, kActMessage4, m);
  ACT_Log(0, kActDropOpened, "C:\\KS\\DROPSMTP.BIN", "SMTP");
  ACT_Log(0, kActDropClosed, "C:\\KS\\DROPSMTP.BIN", "SMTP");
  // The largest 32-bit number has ten digits and fills its field, so the name follows without a
  // blank between them.
  ACT_Log(0, kActTaken, m, 4294967295u, "SMTP");
  ACT_Log(0, kActStored, m, 7, "VOXA");
  // A marked record has a 3-column mark where others have the 4-column name, so its message block
  // starts one column earlier. Encapsulated is written as 1 and delivered as 0.
  ACT_Log(0, kActMarked, m, 9, ActMark::kEncapsulated);
  ACT_Log(0, kActMarked, m, 10, ActMark::kDelivered);
  const int16_t number = 831;
  ACT_Log(0, kActError, number, "Unable To Read Message From Drop File \"C:\\KS\\DROPSMTP.BIN\"");
  ACT_Log(0, kActEmpty);
  ACT_Log(0, kActEncapsulating, "Creating Encapsulated Message");
  // Types without a layout of their own still give a full record: the number is kept and the body
  // says "Unknown Log Type". Type 12 is logged after 13 here, and the expected list keeps that
  // order.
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
  // A subject of 30 and a sender of 32 fill their columns exactly, the longest values that leave
  // the layout intact.
  std::strcpy(m.subject, std::string(30, 's').c_str());
  std::strcpy(m.sender.address, std::string(32, 'a').c_str());
  ASSERT_EQ(0, ACT_Open("C:\\KSTRL.LOG", config_.CallingGateway, 0));
  ACT_Log(0, kActWritten, m, 12, "SMTP");
  // A 40-character subject pushes the sender right; the record is cut after
  // column 128 and still ends in CR LF.
  std::strcpy(m.subject, std::string(40, 'S').c_str());
  // With the 40-character subject the sender starts after 21 + 10 + 4 + 20 + 10 + 40 = 105
  // characters, so 23 of its 60 fit before column 128.
  std::strcpy(m.sender.address, std::string(60, 'A').c_str());
  ACT_Log(0, kActWritten, m, 12, "SMTP");
  ASSERT_EQ(0, ACT_Close());
  const std::vector<std::string> bodies = Bodies();
  ASSERT_EQ(2u, bodies.size());
  // 21 + 10 + 4 + 20 + 10 + 30 + 32 = 127 characters, then one space.
  EXPECT_EQ("12        SMTP2    0    0    0    1500      " + std::string(30, 's') + std::string(32, 'a') + " ",
            bodies[0].substr(4));
  // Taking the body from position 4 skips the type and the bar that Bodies puts in front.
  EXPECT_EQ("12        SMTP2    0    0    0    1500      " + std::string(40, 'S') + std::string(23, 'A'),
            bodies[1].substr(4));
}

TEST_F(ActivityLogTest, NothingIsWrittenWhileClosedOrAboveTheLevel) {
  ACT_Log(0, kActText, "before open");
  // Closing a log that is not open gives -1 and does no harm to the open that follows.
  EXPECT_EQ(-1, ACT_Close());
  // The last argument is the level: an entry is written when its own level is not above it. With
  // 3, the entry at 3 is kept and the one at 4 dropped.
  ASSERT_EQ(0, ACT_Open("C:\\KSTRL.LOG", config_.CallingGateway, 3));
  ACT_Log(4, kActText, "above the level");
  ACT_Log(3, kActText, "at the level");
  ASSERT_EQ(0, ACT_Close());
  ACT_Log(0, kActText, "after close");
  // Of the four entries logged one remains; those made before opening and after closing are
  // dropped without being held back for later.
  EXPECT_EQ(std::vector<std::string>{"001|" + Pad("at the level")}, Bodies());
}

TEST_F(ActivityLogTest, OpenResults) {
  // A missing directory gives 850 and leaves the log closed, so the next open starts afresh.
  EXPECT_EQ(850, ACT_Open("C:\\NODIR\\KSTRL.LOG", config_.CallingGateway, 0));
  EXPECT_EQ(0, ACT_IsOpen());
  // 851 is not a failure to open: the level is out of range, but the log is open afterwards and
  // must be closed like any other.
  EXPECT_EQ(851, ACT_Open("C:\\KSTRL.LOG", config_.CallingGateway, 10));  // opened with level 0
  // A second open while the log is open gives 852. It neither creates the new file nor disturbs
  // the open log, which goes on taking entries below.
  EXPECT_EQ(852, ACT_Open("C:\\OTHER.LOG", config_.CallingGateway, 0));
  EXPECT_FALSE(drive_.Exists("OTHER.LOG"));
  // This entry is missing from the file, which proves that the rejected level 10 was replaced by 0
  // and not by a higher one.
  ACT_Log(1, kActText, "level 1");
  ACT_Log(0, kActText, "level 0");
  ASSERT_EQ(0, ACT_Close());
  EXPECT_EQ(std::vector<std::string>{"001|" + Pad("level 0")}, Bodies());
  // A level below the range is treated the same way. The log is left open here for TearDown to
  // close.
  EXPECT_EQ(851, ACT_Open("C:\\KSTRL.LOG", config_.CallingGateway, -1));
}

TEST_F(ActivityLogTest, AppendsAndKeepsOtherWritersOut) {
  ASSERT_EQ(0, ACT_Open("C:\\KSTRL.LOG", config_.CallingGateway, 0));
  ACT_Log(0, kActText, "first run");
  ASSERT_EQ(0, ACT_Close());
  ASSERT_EQ(0, ACT_Open("C:\\KSTRL.LOG", config_.CallingGateway, 0));
  DosFile* other = nullptr;
  // While the log is open, even an opener that wants to append and denies only other writers is
  // refused. The entry logged afterwards shows that the attempt does not upset the log.
  EXPECT_NE(0, File_OpenShared(&other, "C:\\KSTRL.LOG", "ab", kDosShareDenyWrite));
  ACT_Log(0, kActText, "second run");
  ASSERT_EQ(0, ACT_Close());
  EXPECT_EQ((std::vector<std::string>{"001|" + Pad("first run"), "001|" + Pad("second run")}), Bodies());
}

// Reading back: golden records as the log holds them.
std::string Record(const std::string& header, const std::string& body) {
  std::string r = header + body;
  // Short bodies are padded and long ones cut to the record width. No CR LF is added, since
  // ACT_DecodeRecord takes the 128 characters alone.
  r.resize(kActRecordWidth, ' ');
  return r;
}

TEST(ACT_DecodeRecord, GoldenRecordsOfEachBody) {
  const std::string fields = "2    1    3    4    1500      Quarterly figures             NET/PO/ALICE";
  // Each case lists what every decoded field must hold, including the zeros and blanks for fields
  // its type does not carry. An error number goes to error, not to number, and body_gateway is the
  // name inside the body, apart from the calling gateway in the header.
  struct Case {
    const char* label;
    std::string record;
    int type;
    std::string text;
    std::string body_gateway;
    uint32_t number;
    int mark;
    int error;
    bool message;
  };
  // The header after the type reads as 24 December 2026, 09:31:05, then the calling gateway. All
  // cases share it, so the date checks in the loop use fixed values.
  const std::string h = "20261224093105SMTP";
  const Case cases[] = {
      {"output file", Record("000" + h, "C:\\GW\\OUT.MMF"), 0, "C:\\GW\\OUT.MMF", "", 0, 0, 0, false},
      {"written", Record("003" + h, "12        VOXA" + fields), 3, "", "VOXA", 12, 0, 0, true},
      {"encapsulated copy", Record("003" + h, "0             " + fields), 3, "", "", 0, 0, 0, true},
      {"drop opened", Record("005" + h, "C:\\KS\\DROPSMTP.BIN                                SMTP"), 5,
       "C:\\KS\\DROPSMTP.BIN", "SMTP", 0, 0, 0, false},
      {"drop closed, path of 50 runs into the name",
       Record("006" + h, std::string("C:\\") + std::string(47, 'D') + "SMTP"), 6, "C:\\" + std::string(47, 'D'), "SMTP",
       0, 0, 0, false},
      {"taken, largest number", Record("007" + h, "4294967295SMTP" + fields), 7, "", "SMTP", 4294967295u, 0, 0, true},
      {"stored", Record("008" + h, "7         VOXA" + fields), 8, "", "VOXA", 7, 0, 0, true},
      {"marked encapsulated", Record("009" + h, "9         1  " + fields), 9, "", "", 9, 1, 0, true},
      {"error", Record("010" + h, "831   Unable To Read Message From Drop File"), 10,
       "Unable To Read Message From Drop File", "", 0, 0, 831, false},
      {"negative error", Record("010" + h, "-1    x"), 10, "x", "", 0, 0, -1, false},
      {"empty", Record("011" + h, ""), 11, "", "", 0, 0, 0, false},
      {"unknown type", Record("014" + h, "Unknown Log Type"), 14, "Unknown Log Type", "", 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ActRecord r;
    ASSERT_EQ(0, ACT_DecodeRecord(c.record.data(), c.record.size(), &r));
    EXPECT_EQ(c.type, r.type);
    EXPECT_EQ(2026, r.year);
    EXPECT_EQ(12, r.month);
    EXPECT_EQ(24, r.day);
    EXPECT_EQ(9, r.hour);
    EXPECT_EQ(31, r.minute);
    EXPECT_EQ(5, r.second);
    EXPECT_STREQ("SMTP", r.gateway);
    // The left side is a std::string, so this compares characters and not addresses. The column
    // padding must be gone from the decoded text for it to match.
    EXPECT_EQ(c.text, r.text);
    EXPECT_EQ(c.body_gateway, r.body_gateway);
    EXPECT_EQ(c.number, r.number);
    EXPECT_EQ(c.mark, r.mark);
    EXPECT_EQ(c.error, r.error);
    EXPECT_EQ(c.message, r.has_message);
    // The counts, subject and sender are the same in all message cases, since they share one
    // fields string; they are compared only where the record carries them.
    if (c.message) {
      EXPECT_EQ(2u, r.p1recip);
      EXPECT_EQ(1u, r.p2to);
      EXPECT_EQ(3u, r.p2cc);
      EXPECT_EQ(4u, r.attachments);
      EXPECT_EQ(1500u, r.text_bytes);
      EXPECT_STREQ("Quarterly figures", r.subject);
      EXPECT_STREQ("NET/PO/ALICE", r.sender);
    }
  }
}

TEST(ACT_DecodeRecord, RejectsWhatIsNotARecord) {
  const std::string good = Record("00820261224093105SMTP", "7         VOXA2    0    0    0    10        S");
  struct Case {
    const char* label;
    std::string record;
  };
  // Bytes are replaced one for one in a copy, so the length stays at 128 and only the changed
  // field can cause the refusal. Positions: type 0, year 3, month 7, day 9, hour 11, number 21,
  // first count 35, text size 55. The values 65536 and 4294967296 are each one past what 16 and 32
  // bits hold, and just fill their columns.
  auto with = [&](size_t at, const std::string& bytes) { return std::string(good).replace(at, bytes.size(), bytes); };
  const Case cases[] = {
      {"one character short", good.substr(0, 127)},
      {"one character long", good + " "},
      {"type not digits", with(0, "0x8")},
      {"type above 255", with(0, "256")},
      {"month 13", with(7, "13")},
      {"day 0", with(9, "00")},
      {"hour 24", with(11, "24")},
      {"blank in the date", with(3, " 026")},
      {"number field with a letter", with(21, "7a")},
      {"number field starting blank", with(21, " 7")},
      {"count not a number", with(35, "x")},
      {"count above 16 bits", with(35, "65536")},
      {"text bytes beyond 32 bits", with(55, "4294967296")},
      {"error number not a number", Record("01020261224093105SMTP", "83x   msg")},
      {"mark not a number", Record("00920261224093105SMTP", "9         -  2    0    0    0    10")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ActRecord r;
    EXPECT_EQ(kActBadRecord, ACT_DecodeRecord(c.record.data(), c.record.size(), &r));
  }
  ActRecord r;
  // The unchanged record must decode, or the refusals above would prove nothing about the changes
  // made to it.
  EXPECT_EQ(0, ACT_DecodeRecord(good.data(), good.size(), &r));
}

TEST_F(ActivityLogTest, WhatIsWrittenReadsBack) {
  MmffMessage& m = *message_;
  m.recip_count = 2;
  m.text_bytes = 61;
  // A 40-character subject runs into the sender: the decoded subject is its
  // first 30 characters and the sender begins with the rest of it.
  std::strcpy(m.subject, std::string(40, 'S').c_str());
  std::strcpy(m.sender.address, "NET/PO/BOB");
  ASSERT_EQ(0, ACT_Open("C:\\KSTRL.LOG", config_.CallingGateway, 0));
  ACT_Log(0, kActStored, m, 3, "VOXA");
  const int16_t number = 361;
  ACT_Log(0, kActError, number, "VOXA Gateway INI File \"C:\\X.INI\" is Invalid");
  // At 63 characters the path overruns its 50 columns and pushes the name right. Both are expected
  // back whole, so the reader cannot take the name from a fixed column.
  const std::string long_path = "C:\\" + std::string(60, 'P');
  ACT_Log(0, kActDropOpened, long_path.c_str(), "SMTP");
  ASSERT_EQ(0, ACT_Close());
  // Damage between the records: a line too long, a short one, and a last
  // record cut short; each is skipped and reading goes on.
  std::string log = drive_.Read("KSTRL.LOG");
  // Position 130 is just past the first record and its CR LF, so the damage falls between two good
  // records.
  log.insert(130, std::string(300, 'x') + "\r\n" + "short\r\n");
  // The first 60 bytes of a record hold no line end, so the file now ends in the middle of a line.
  log += log.substr(0, 60);
  drive_.Write("KSTRL.LOG", log);

  DosFile* f = nullptr;
  ASSERT_EQ(0, File_Open(&f, "C:\\KSTRL.LOG", "rb"));
  std::vector<int16_t> results;
  std::vector<ActRecord> records;
  for (;;) {
    ActRecord r;
    const int16_t result = ACT_ReadRecord(f, &r);
    if (result == kFileEof) break;
    results.push_back(result);
    // Only good records are kept, so the indexes below follow the order of logging: stored, error,
    // drop opened.
    if (result == 0) records.push_back(r);
    // This bound ends the test if the reader never reports the end of the file; the damaged log
    // should give six results.
    ASSERT_LT(results.size(), 10u);
  }
  ASSERT_EQ(0, File_Close(f));
  EXPECT_EQ((std::vector<int16_t>{0, kActBadRecord, kActBadRecord, 0, 0, kActBadRecord}), results);
  ASSERT_EQ(3u, records.size());
  EXPECT_EQ(8, records[0].type);
  EXPECT_STREQ("SMTP", records[0].gateway);
  EXPECT_STREQ("VOXA", records[0].body_gateway);
  EXPECT_EQ(3u, records[0].number);
  EXPECT_EQ(61u, records[0].text_bytes);
  EXPECT_STREQ(std::string(30, 'S').c_str(), records[0].subject);
  EXPECT_STREQ((std::string(10, 'S') + "NET/PO/BOB").c_str(), records[0].sender);
  EXPECT_EQ(361, records[1].error);
  EXPECT_STREQ("VOXA Gateway INI File \"C:\\X.INI\" is Invalid", records[1].text);
  EXPECT_STREQ(long_path.c_str(), records[2].text);
  EXPECT_STREQ("SMTP", records[2].body_gateway);
}

}  // namespace
