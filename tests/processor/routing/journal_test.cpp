// tests/processor/routing/journal_test.cpp: the journals a killed run
// leaves, settled against the drop files the way the next run finds them.
#include "processor/routing/journal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/dos.h"
#include "processor/mmff/mmff.h"
#include "processor/mmff/mmff_file.h"
#include "processor/mmff/mmff_write.h"
#include "processor/routing/route.h"
#include "tests/support/temp_drive.h"

namespace {

using kestrel_test::TempDrive;

constexpr char kSmtp[] = "C:\\KS\\DROPSMTP.BIN";
constexpr char kVoxa[] = "C:\\KS\\DROPVXA.BIN";

class JournalTest : public ::testing::Test {
 protected:
  JournalTest() {
    drive_.MakeDir("KS");
    drive_.MakeDir("TEMP");
    EXPECT_EQ(0, Mmff_NewMessage(&message_, "C:\\TEMP"));
  }
  ~JournalTest() override {
    for (DropFile* d : {smtp_, voxa_}) {
      if (d != nullptr) (void)DropFile_Close(d, 100);
    }
    (void)Journal_SplitClose(&journal_, false);
    (void)Mmff_FreeMessage(message_);
  }

  void OpenDrops() {
    int16_t r = 0;
    smtp_ = DropFile_Open(kSmtp, "SMTP", &r);
    ASSERT_NE(nullptr, smtp_) << r;
    voxa_ = DropFile_Open(kVoxa, "VOXA", &r);
    ASSERT_NE(nullptr, voxa_) << r;
  }
  // Closed without compaction, as the next run finds them.
  void CloseDrops() {
    for (DropFile** d : {&smtp_, &voxa_}) {
      EXPECT_EQ(0, DropFile_Close(*d, 100));
      *d = nullptr;
    }
  }

  // One message with one recipient and the subject.
  MmffMessage* Message(const char* subject) {
    EXPECT_EQ(0, Mmff_ClearMessage(message_));
    std::strcpy(message_->subject, subject);
    message_->date = MmffDate{2001, 2, 3, 4, 5, 6};
    MmffAddress a{};
    Mmff_ClearAddress(&a);
    std::strcpy(a.address, "ann@example.org");
    a.address_length = 15;
    std::strcpy(a.type_text, "SMTP");
    a.type_code = kMmffTypeSmtp;
    a.list_mark = kMmffListTo;
    message_->sender = a;
    EXPECT_EQ(0, Mmff_AppendAddress(message_->recips, a));
    message_->recip_count = 1;
    return message_;
  }
  uint32_t Add(DropFile* drop, const char* subject) {
    uint32_t number = 0;
    EXPECT_EQ(0, DropFile_AddMessage(drop, Message(subject), &number));
    return number;
  }

  TempDrive drive_;
  MmffMessage* message_ = nullptr;
  DropFile* smtp_ = nullptr;
  DropFile* voxa_ = nullptr;
  SplitJournal journal_;
};

// A split killed while storing three messages: the first stored for both
// gateways, the second for SMTP only (the kill came before its VOXA copy),
// the third a failure whose copies were withdrawn. The next run's opens
// settle the entries; what it loads says which copies not to store again,
// and later adds do not change that.
TEST_F(JournalTest, SplitEntriesSettleToTheCopiesTheDropFilesHold) {
  OpenDrops();
  ASSERT_EQ(0, Journal_SplitLoad(&journal_, "C:\\KS"));
  int32_t index = 0;
  const uint8_t both = ROUTE_SMTP | ROUTE_VOXA;
  ASSERT_EQ(0, Journal_SplitBegin(&journal_, 100, both, smtp_, voxa_, &index));
  Add(smtp_, "first");
  Add(voxa_, "first");
  ASSERT_EQ(0, Journal_SplitBegin(&journal_, 300, both, smtp_, voxa_, &index));
  ASSERT_EQ(0, Journal_SplitFailed(&journal_, index));
  ASSERT_EQ(0, Journal_SplitBegin(&journal_, 200, both, smtp_, voxa_, &index));
  Add(smtp_, "second");
  ASSERT_EQ(0, Journal_SplitClose(&journal_, false));
  CloseDrops();
  EXPECT_TRUE(Journal_SplitPending("C:\\KS"));

  OpenDrops();
  ASSERT_EQ(0, Journal_Settle("C:\\KS", ROUTE_SMTP, smtp_));
  ASSERT_EQ(0, Journal_Settle("C:\\KS", ROUTE_VOXA, voxa_));
  Add(voxa_, "later");  // a later add moves the tail past every entry
  ASSERT_EQ(0, Journal_Settle("C:\\KS", ROUTE_VOXA, voxa_));
  ASSERT_EQ(0, Journal_SplitLoad(&journal_, "C:\\KS"));
  EXPECT_EQ(both, journal_.done[100]);
  EXPECT_EQ(ROUTE_SMTP, journal_.done[200]);
  EXPECT_EQ(0u, journal_.done.count(300));

  ASSERT_EQ(0, Journal_SplitClose(&journal_, true));
  EXPECT_FALSE(Journal_SplitPending("C:\\KS"));
}

// A delivery killed before it wrote the marks it held back: the next run
// marks each message whose copy the output file holds whole from where the
// journal says the file ended, and only for the record the journal names.
TEST_F(JournalTest, DeliveryMarksAreMadeOnlyForWholeCopiesOfTheSameRecords) {
  const char* out = "C:\\OUT.MMF";
  struct Case {
    const char* label;
    int copies;        // of the two armed, the copies that reached the output file
    bool same_record;  // the digest is of the record the number names
    int pending;       // of the three, after settling
  } cases[] = {
      {"both copies written", 2, true, 1},
      {"killed during the second copy", 1, true, 2},
      {"killed before any copy", 0, true, 3},
      {"records renumbered since", 2, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::remove(drive_.host("KS/DROPSMTP.BIN").c_str());
    std::remove(drive_.host("KS/DROPVXA.BIN").c_str());
    std::remove(drive_.host("OUT.MMF").c_str());
    std::remove(drive_.host("KS/KSDLVSMT.JNL").c_str());
    OpenDrops();
    const uint32_t numbers[] = {Add(smtp_, "one"), Add(smtp_, "two"), Add(smtp_, "three")};
    MmffFile* output = nullptr;
    ASSERT_EQ(0, Mmff_OpenFile(&output, out, kMmffLineEndCrLf, 1));
    ASSERT_EQ(0, Dos_Flush(output->stream));
    DeliveryJournal journal{};
    for (int k = 0; k < 2; ++k) {
      DropRecord record{};
      int32_t offset = kDropNone;
      ASSERT_EQ(0, DropFile_FindRecord(smtp_, &record, &offset, numbers[c.same_record ? k : 2]));
      const int32_t size = static_cast<int32_t>(Dos_FileSize(output->stream));
      ASSERT_EQ(
          0, Journal_DeliveryArm(&journal, "C:\\KS", ROUTE_SMTP, numbers[k], record, 0, size, out, kMmffLineEndCrLf));
      if (k < c.copies) {
        ASSERT_EQ(0, Mmff_WriteMessage(Message(k == 0 ? "one" : "two"), output, 1, 0, nullptr, 0));
      }
    }
    ASSERT_EQ(0, Mmff_CloseFile(output, 0));
    Journal_DeliveryRelease(&journal);
    CloseDrops();

    OpenDrops();
    ASSERT_EQ(3, DropFile_CountPending(smtp_, 0));
    ASSERT_EQ(0, Journal_Settle("C:\\KS", ROUTE_SMTP, smtp_));
    EXPECT_EQ(c.pending, DropFile_CountPending(smtp_, 0));
    EXPECT_EQ('\0', drive_.Read("KS/KSDLVSMT.JNL").at(0)) << "settled: cleared";
    ASSERT_EQ(0, Journal_Settle("C:\\KS", ROUTE_SMTP, smtp_));
    EXPECT_EQ(c.pending, DropFile_CountPending(smtp_, 0)) << "a cleared journal marks nothing";
    CloseDrops();
  }
}

}  // namespace
