// Tests of how a run takes a damaged drop file: cut short or with a byte
// changed anywhere, the file is set aside and every pending message that can
// still be read is taken exactly once, and no delivered message comes back.
#include "processor/routing/recover.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "processor/log/log.h"
#include "processor/mmff/mmff.h"
#include "tests/support/temp_drive.h"

namespace {

using kestrel_test::TempDrive;
using namespace drop_layout;

constexpr const char* kDropPath = "C:\\DROPSMTP.BIN";
constexpr const char* kDropName = "DROPSMTP.BIN";
constexpr const char* kWork = "C:\\TEMP";
constexpr const char* kRunLog = "C:\\RUN.LOG";

uint32_t U32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
  return v;
}

// One message of the fixture file.
struct Stored {
  std::string subject;
  uint8_t marks;  // what the file says of it
  int32_t begin;  // its entry's bytes in the file
  int32_t end;
};

class RecoverTest : public ::testing::Test {
 protected:
  RecoverTest() {
    drive_.MakeDir("TEMP");
    EXPECT_EQ(0, Mmff_NewMessage(&message_, kWork));
    EXPECT_EQ(0, LOG_Open(kRunLog));
  }
  ~RecoverTest() override {
    (void)LOG_Close();
    (void)Mmff_FreeMessage(message_);
  }

  // Adds a message with one recipient, a text and attachments of these sizes.
  void Add(DropFile* drop, const std::string& subject, uint8_t priority, const std::vector<int>& attachments) {
    ASSERT_EQ(0, Mmff_ClearMessage(message_));
    std::strcpy(message_->subject, subject.c_str());
    message_->priority = priority;
    MmffAddress a{};
    Mmff_ClearAddress(&a);
    const std::string to = subject + "@example.org";
    std::strcpy(a.address, to.c_str());
    a.address_length = static_cast<uint16_t>(to.size());
    std::strcpy(a.type_text, "SMTP");
    a.type_code = kMmffTypeSmtp;
    ASSERT_EQ(0, Mmff_AppendAddress(message_->recips, a));
    message_->recip_count = 1;
    const std::string text = "text of " + subject;
    drive_.Write("TEMP/T" + subject, text);
    std::strcpy(message_->text.path, ("C:\\TEMP\\T" + subject).c_str());
    message_->text.size = static_cast<int32_t>(text.size());
    for (size_t i = 0; i < attachments.size(); ++i) {
      MmffPart p;
      Mmff_ClearPart(&p);
      const std::string name = "A" + std::to_string(i) + subject;
      std::strcpy(p.name, name.c_str());
      p.size = attachments[i];
      drive_.Write("TEMP/" + name, std::string(static_cast<size_t>(attachments[i]), 'a'));
      std::strcpy(p.path, ("C:\\TEMP\\" + name).c_str());
      ASSERT_EQ(0, Mmff_AppendPart(message_->attachments, p));
      ++message_->attachment_count;
    }
    uint32_t number = 0;
    ASSERT_EQ(0, DropFile_AddMessage(drop, message_, &number));
  }

  // Eight messages, m1 and m4 delivered, m3 with its encapsulated copy
  // delivered; closed cleanly. Fills stored_ with where each entry lies.
  void MakeFixture() {
    int16_t result = 0;
    DropFile* drop = DropFile_Open(kDropPath, "SMTP", &result);
    ASSERT_NE(nullptr, drop);
    for (int i = 0; i < 8; ++i) {
      Add(drop, "m" + std::to_string(i), i == 5 ? 'C' : '3', i % 3 == 0 ? std::vector<int>{40, 0} : std::vector<int>{});
    }
    ASSERT_EQ(0, DropFile_Mark(drop, 1, 0));
    ASSERT_EQ(0, DropFile_Mark(drop, 4, 0));
    ASSERT_EQ(0, DropFile_Mark(drop, 3, kDropMarkEncapsulated));
    ASSERT_EQ(0, DropFile_Close(drop, 99));
    fixture_ = drive_.Read(kDropName);
    int32_t at = static_cast<int32_t>(U32(fixture_, kDropBannerSize + kHdrHead));
    for (int i = 0; i < 8; ++i) {
      const int32_t next = static_cast<int32_t>(U32(fixture_, at + kRecNext));
      const uint8_t marks = static_cast<uint8_t>(fixture_[at + kRecMarks]);
      stored_.push_back({"m" + std::to_string(i), marks, at, next == kDropNone ? int32_t(fixture_.size()) : next});
      at = next;
    }
  }

  // What a run gives the gateway: every pending message in turn, each
  // marked delivered once taken. Any failure is recorded in failure_.
  std::vector<std::pair<std::string, uint8_t>> Deliver() {
    std::vector<std::pair<std::string, uint8_t>> taken;
    int16_t result = 0;
    DropFile* drop = Recover_OpenDropFile(kDropPath, "SMTP", kWork, &result);
    if (drop == nullptr) {
      failure_ = "open " + std::to_string(result);
      return taken;
    }
    for (int guard = 0; guard < 20; ++guard) {
      uint32_t number = 0;
      uint8_t marks = 0;
      const int16_t r = Recover_NextPending(message_, &drop, kDropPath, "SMTP", kWork, -1, &number, &marks);
      if (r == kDropNoneFound) break;
      if (r != 0) {
        failure_ = "next pending " + std::to_string(r);
        break;
      }
      taken.emplace_back(message_->subject, marks);
      (void)Mmff_RemovePartFiles(message_);
      if (DropFile_Mark(drop, number, 0) != 0) failure_ = "mark";
    }
    // A compaction that meets damage fails and leaves the file as it is:
    // the next run's search meets the damage and recovers the file.
    (void)DropFile_Close(drop, 40);
    return taken;
  }

  // Checks one damaged file. touched(i): whether the damage lies in entry i.
  template <typename Touched>
  void Check(const std::string& bytes, Touched touched) {
    for (const auto& e : std::filesystem::directory_iterator(drive_.root())) {
      if (e.path().filename() != "TEMP") std::filesystem::remove(e.path());
    }
    drive_.Write(kDropName, bytes);
    failure_.clear();
    const std::vector<std::pair<std::string, uint8_t>> taken = Deliver();
    EXPECT_EQ("", failure_);

    std::map<std::string, int> times;
    for (const auto& [subject, marks] : taken) ++times[subject];
    int touched_pending = 0;
    size_t last = 0;
    for (size_t i = 0; i < stored_.size(); ++i) {
      const Stored& s = stored_[i];
      const bool delivered = (s.marks & kDropDelivered) != 0;
      if (delivered) {
        EXPECT_EQ(0, times[s.subject]) << s.subject << " was delivered already";
      } else if (touched(i)) {
        ++touched_pending;
        EXPECT_GE(1, times[s.subject]) << s.subject;
      } else {
        EXPECT_EQ(1, times[s.subject]) << s.subject << " must be taken exactly once";
      }
      times.erase(s.subject);
    }
    // What is left was changed by the damage (a subject's bytes), at most
    // one per damaged pending entry.
    int others = 0;
    for (const auto& [subject, n] : times) others += n;
    EXPECT_GE(touched_pending, others);
    // In their order, with the encapsulated mark kept.
    for (const auto& [subject, marks] : taken) {
      for (size_t i = 0; i < stored_.size(); ++i) {
        if (stored_[i].subject != subject) continue;
        EXPECT_LE(last, i) << subject << " out of order";
        last = i;
        if (!touched(i)) {
          EXPECT_EQ(stored_[i].marks, marks) << subject;
        }
      }
    }
    // Nothing is left to take, in the new file or in the set-aside one.
    EXPECT_TRUE(Deliver().empty());
    if (drive_.Exists("DROPSMTP.B00")) {
      DropSurvey survey{};
      EXPECT_EQ(0, DropFile_Salvage("C:\\DROPSMTP.B00", kDropPath, "SMTP", kWork, nullptr, nullptr, &survey));
      EXPECT_EQ(0, survey.recovered);
    }
  }

  TempDrive drive_;
  MmffMessage* message_ = nullptr;
  std::string fixture_;
  std::vector<Stored> stored_;
  std::string failure_;
};

TEST_F(RecoverTest, CutShortAnywhereKeepsEveryWholePendingMessageOnce) {
  MakeFixture();
  std::set<int32_t> lengths;
  for (int32_t n = 0; n < static_cast<int32_t>(fixture_.size()); n += 211) lengths.insert(n);
  for (const Stored& s : stored_) {
    for (int32_t d : {-1, 0, 1, int32_t{kDropRecordSize}}) lengths.insert(s.begin + d);
  }
  for (int32_t n : lengths) {
    SCOPED_TRACE("cut to " + std::to_string(n) + " of " + std::to_string(fixture_.size()) + " bytes");
    Check(fixture_.substr(0, static_cast<size_t>(n)), [&](size_t i) { return stored_[i].end > n; });
  }
}

TEST_F(RecoverTest, AByteChangedAnywhereLosesAtMostItsOwnMessage) {
  MakeFixture();
  std::set<int32_t> offsets;
  for (int32_t n = 0; n < static_cast<int32_t>(fixture_.size()); n += 173) offsets.insert(n);
  // The end of the banner, the first and last byte of every header field
  // and of every field of a record at the head, in the middle and at the
  // tail of the chain.
  for (int32_t n : {-2, -1}) offsets.insert(kDropBannerSize + n);
  for (int32_t n : {0, 4, 5, 8, 9, 12, 13, 14, 15, 16, 17, 18, 19, 20, 24, 35, 48, 51, 52, 53, 55, 56, 57}) {
    offsets.insert(kDropBannerSize + n);
  }
  for (const Stored& s : {stored_[0], stored_[3], stored_[7]}) {
    for (int32_t n :
         {0, 3, 4, 5, 6, 8, 10, 12, 18, 19, 59, 60, 61, 63, 67, 68, 69, 70, 71, 72, 74, 75, 76, 78, 79, 129}) {
      offsets.insert(s.begin + n);
    }
  }
  for (int32_t n : offsets) {
    SCOPED_TRACE("byte " + std::to_string(n) + " of " + std::to_string(fixture_.size()) + " changed");
    std::string bytes = fixture_;
    bytes[static_cast<size_t>(n)] = static_cast<char>(bytes[static_cast<size_t>(n)] ^ 0xFF);
    Check(bytes, [&](size_t i) { return stored_[i].begin <= n && n < stored_[i].end; });
  }
}

// A read that fails once gives the open the number a damaged header gives;
// the file is sound, so it stays as it is and the open's failure is handed
// back. So is another gateway's file in the wrong place.
TEST_F(RecoverTest, OnlyDamageSetsAFileAside) {
  MakeFixture();
  int16_t result = 0;
  Dos_FailAfter(DosFault::kRead, 1);
  EXPECT_EQ(nullptr, Recover_OpenDropFile(kDropPath, "SMTP", kWork, &result));
  Dos_FailAfter(DosFault::kRead, 0);
  EXPECT_EQ(kDropBadHeader, result);
  EXPECT_EQ(nullptr, Recover_OpenDropFile(kDropPath, "VOXA", kWork, &result));
  EXPECT_EQ(kDropWrongGateway, result);
  EXPECT_EQ(fixture_, drive_.Read(kDropName));
  EXPECT_FALSE(drive_.Exists("DROPSMTP.B00"));
  EXPECT_EQ("", drive_.Read("RUN.LOG"));
}

}  // namespace
