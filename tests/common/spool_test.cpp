// Tests of the spooled record array: memory and file mode, the overflow
// file's bytes, the window policies, the result numbers and failures of the
// overflow file.
#include "common/spool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "tests/support/temp_drive.h"

namespace {

using kestrel_test::TempDrive;

constexpr const char* kDir = "C:\\TMP";

// A record of `size` bytes that names its index, so a wrong record shows.
std::string Record(uint16_t size, uint32_t index, char salt = 'r') {
  std::string r(size, '\0');
  for (uint16_t b = 0; b < size; ++b) r[b] = static_cast<char>(salt + index * 7 + b);
  return r;
}

class SpoolTest : public ::testing::Test {
 protected:
  SpoolTest() { drive_.MakeDir("TMP"); }
  ~SpoolTest() override {
    Dos_FailAfter(DosFault::kOpen, 0);
    Dos_FailAfter(DosFault::kWrite, 0);
    Dos_FailAfter(DosFault::kRead, 0);
    Dos_FailAfter(DosFault::kClose, 0);
    if (spool_ != nullptr) {
      EXPECT_EQ(0, Spool_Destroy(spool_));
    }
  }

  void Make(uint16_t size, uint16_t capacity, uint8_t policy = kSpoolForward) {
    ASSERT_EQ(0, Spool_Create(&spool_, size, capacity, kDir, policy));
    ASSERT_NE(nullptr, spool_);
  }
  void Fill(uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(0, Spool_Append(spool_, Record(spool_->record_size, i).data()));
  }
  // The overflow file's bytes, read from the host once the array has
  // written back what its cache holds.
  std::string FileBytes() {
    EXPECT_EQ(0, Spool_Flush(spool_));
    return drive_.Read(Relative());
  }
  bool FileExists() const { return drive_.Exists(Relative()); }
  std::string Relative() const {
    std::string p = spool_->path;  // "C:\TMP\123456"
    std::string rel = p.substr(3);
    for (char& c : rel) {
      if (c == '\\') c = '/';
    }
    return rel;
  }
  std::string Get(uint16_t index, uint8_t policy = kSpoolForward) {
    std::string out(spool_->record_size, '\0');
    EXPECT_EQ(0, Spool_Get(spool_, out.data(), index, policy));
    return out;
  }
  std::string WindowBytes() const {
    return std::string(reinterpret_cast<const char*>(spool_->window), spool_->capacity * spool_->record_size);
  }

  TempDrive drive_;
  Spool* spool_ = nullptr;
};

// Holds the most names the file layer can hold, so that an array created
// meanwhile must make its file at once; gives them back when it goes.
class AllNamesHeld {
 public:
  AllNamesHeld() {
    for (;;) {
      char name[kFilePathSize];
      bool held = false;
      if (File_HoldUniqueName(name, kDir, nullptr, &held) != 0 || !held) break;
      names_.push_back(name);
    }
  }
  ~AllNamesHeld() {
    for (const std::string& n : names_) File_ReleaseName(n.c_str());
  }

 private:
  std::vector<std::string> names_;
};

TEST_F(SpoolTest, CreateDrawsTheNameAndTheFirstRecordBeyondTheWindowMakesTheFile) {
  Make(4, 3);
  EXPECT_EQ(0, spool_->count);
  const std::string name = spool_->path;
  ASSERT_EQ(std::string("C:\\TMP\\").size() + 6, name.size()) << name;
  EXPECT_EQ(0, name.rfind("C:\\TMP\\", 0)) << name;
  EXPECT_EQ(std::string::npos, name.find_first_not_of("0123456789", 7)) << name;
  EXPECT_FALSE(FileExists()) << "no file while the records fit in the window";

  Spool* second = nullptr;
  ASSERT_EQ(0, Spool_Create(&second, 4, 3, kDir, kSpoolForward));
  EXPECT_STRNE(spool_->path, second->path) << "a name drawn and not yet made is taken";

  Fill(4);
  EXPECT_TRUE(FileExists());
  EXPECT_EQ(Record(4, 0) + Record(4, 1) + Record(4, 2) + Record(4, 3), FileBytes());
  const std::string rel = Relative();
  EXPECT_EQ(0, Spool_Destroy(spool_));
  spool_ = nullptr;
  EXPECT_FALSE(drive_.Exists(rel));
  EXPECT_EQ(0, Spool_Destroy(second));

  // When no more names can be held, the file is made at once.
  AllNamesHeld all;
  Make(4, 3);
  EXPECT_TRUE(FileExists());
  EXPECT_EQ("", FileBytes());
}

TEST_F(SpoolTest, CreateRejectsBadArgumentsAndLeavesNothingBehind) {
  // An existing directory whose name leaves no room for "\NNNNNN".
  const std::string long_name = "TMP/" + std::string(118, 'D');
  drive_.MakeDir(long_name);
  const std::string long_dir = "C:\\TMP\\" + std::string(118, 'D');
  struct Case {
    const char* label;
    uint16_t size, capacity;
    const char* dir;
    int16_t want;
  };
  const Case cases[] = {
      {"record size 0", 0, 3, kDir, kSpoolZeroRecordSize},
      {"capacity 0", 4, 0, kDir, kSpoolZeroCapacity},
      {"both 0: size checked first", 0, 0, "C:\\NOWHERE", kSpoolZeroRecordSize},
      {"missing directory", 4, 3, "C:\\NOWHERE", kSpoolNoDirectory},
      {"window over 65535 bytes", 855, 77, kDir, kSpoolNoWindowMemory},
      {"missing directory checked before the window", 855, 77, "C:\\NOWHERE", kSpoolNoDirectory},
      {"no room for the overflow name", 4, 3, long_dir.c_str(), kSpoolNoUniqueName},
  };
  drive_.Write("TMP/PLAIN.TXT", "x");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Spool* s = reinterpret_cast<Spool*>(this);  // must be reset to nullptr
    EXPECT_EQ(c.want, Spool_Create(&s, c.size, c.capacity, c.dir, kSpoolForward));
    EXPECT_EQ(nullptr, s);
    DosFindEntry entry;
    DosFind* find = Dos_FindOpen();
    EXPECT_EQ(0, Dos_FindFirst(find, "C:\\TMP\\*.*", kDosAttrHidden | kDosAttrSystem, &entry));
    EXPECT_STREQ("PLAIN.TXT", entry.name);
    EXPECT_NE(0, Dos_FindNext(find, &entry)) << "left behind: " << entry.name;
    Dos_FindClose(find);
  }
}

TEST_F(SpoolTest, CreateFailsCleanlyWhenTheOverflowFileCannotBeCreated) {
  AllNamesHeld all;  // the file must be made at once
  Dos_FailAfter(DosFault::kOpen, 1);
  Spool* s = nullptr;
  EXPECT_EQ(kSpoolOpenFailed, Spool_Create(&s, 4, 3, kDir, kSpoolForward));
  EXPECT_EQ(nullptr, s);
}

TEST_F(SpoolTest, NoArrayIsRefusedByEveryOperation) {
  char buf[4] = {};
  EXPECT_EQ(kSpoolNoArray, Spool_Append(nullptr, buf));
  EXPECT_EQ(kSpoolNoArray, Spool_Get(nullptr, buf, 0, kSpoolForward));
  EXPECT_EQ(kSpoolNoArray, Spool_Put(nullptr, buf, 0));
  EXPECT_EQ(kSpoolNoArray, Spool_Reset(nullptr));
  EXPECT_EQ(kSpoolNoArray, Spool_Destroy(nullptr));
  EXPECT_EQ(0, Spool_Count(nullptr));
}

TEST_F(SpoolTest, FirstRecordBeyondTheWindowWritesTheWholeArrayToTheFile) {
  Make(5, 2);
  Fill(2);
  EXPECT_EQ("", FileBytes()) << "a full window is still memory mode";
  EXPECT_EQ(Get(0) + Get(1), Record(5, 0) + Record(5, 1));

  ASSERT_EQ(0, Spool_Append(spool_, Record(5, 2).data()));
  EXPECT_EQ(3, spool_->count);
  EXPECT_EQ(Record(5, 0) + Record(5, 1) + Record(5, 2), FileBytes());
  EXPECT_EQ(0, spool_->start);
  EXPECT_EQ(Record(5, 0) + Record(5, 1), WindowBytes()) << "the window keeps records 0 and 1";

  ASSERT_EQ(0, Spool_Append(spool_, Record(5, 3).data()));
  EXPECT_EQ(Record(5, 0) + Record(5, 1) + Record(5, 2) + Record(5, 3), FileBytes());
}

// Each case on a drive of its own.
TEST(SpoolCases, WindowPoliciesPlaceTheReReadWindow) {
  struct Case {
    const char* label;
    uint16_t capacity, count, index;
    uint8_t policy;
    uint16_t want_start;
  };
  const Case cases[] = {
      {"forward near the end", 3, 10, 8, kSpoolForward, 7},
      {"forward in the middle", 3, 10, 6, kSpoolForward, 6},
      {"centred", 3, 10, 8, kSpoolCentred, 7},
      {"centred at the last record", 3, 10, 9, kSpoolCentred, 7},
      {"centred near the start", 3, 10, 1, kSpoolCentred, 0},
      {"backward", 3, 10, 7, kSpoolBackward, 5},
      {"backward near the start", 3, 10, 1, kSpoolBackward, 0},
      {"unknown code acts as forward", 3, 10, 6, 77, 6},
      {"code 0 takes the default (forward)", 3, 10, 0, kSpoolDefaultPolicy, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDrive drive;
    drive.MakeDir("TMP");
    Spool* s = nullptr;
    ASSERT_EQ(0, Spool_Create(&s, 3, c.capacity, kDir, kSpoolForward));
    for (uint32_t i = 0; i < c.count; ++i) ASSERT_EQ(0, Spool_Append(s, Record(3, i).data()));
    std::string got(3, '\0');
    // Put the window at 3.. first, away from every requested record.
    ASSERT_EQ(0, Spool_Get(s, got.data(), 3, kSpoolForward));
    ASSERT_EQ(3, s->start);
    EXPECT_EQ(0, Spool_Get(s, got.data(), c.index, c.policy));
    EXPECT_EQ(c.want_start, s->start);
    EXPECT_EQ(Record(3, c.index), got);
    std::string window;
    for (uint16_t i = 0; i < c.capacity; ++i) window += Record(3, c.want_start + i);
    EXPECT_EQ(window, std::string(reinterpret_cast<char*>(s->window), 3u * c.capacity));
    EXPECT_EQ(0, Spool_Destroy(s));
  }
}

// A wide centred window near the end of a short array would start before
// record 0. It can only be asked for when the window must be read again
// although it held the record, after a failed re-read.
TEST_F(SpoolTest, CentredWindowNearBothEndsStaysWithinTheArray) {
  Make(3000, 6);  // records so large that the cache holds no more than the window
  Fill(7);
  (void)Get(6);
  ASSERT_EQ(1, spool_->start);
  char buf[3000];
  Dos_FailAfter(DosFault::kRead, 1);
  ASSERT_EQ(kSpoolReadFailed, Spool_Get(spool_, buf, 0, kSpoolForward));
  Dos_FailAfter(DosFault::kRead, 0);
  EXPECT_EQ(Record(3000, 4), Get(4, kSpoolCentred));  // 4 + 3 >= 7: 4 + 1 - 6 < 0
  EXPECT_EQ(0, spool_->start);
}

TEST_F(SpoolTest, GetInsideTheWindowReadsNothingFromTheFile) {
  Make(3, 3);
  Fill(10);
  (void)Get(3);
  ASSERT_EQ(3, spool_->start);
  Dos_FailAfter(DosFault::kOpen, 1);  // any open of the file would now fail
  EXPECT_EQ(Record(3, 4), Get(4, kSpoolCentred));
  EXPECT_EQ(3, spool_->start);
  Dos_FailAfter(DosFault::kOpen, 0);
}

// Each case on a drive of its own.
TEST(SpoolCases, IndexOfCountIsRefusedWithoutTouchingTheFile) {
  for (uint32_t n : {0u, 2u, 7u}) {
    SCOPED_TRACE("count " + std::to_string(n));
    TempDrive drive;
    drive.MakeDir("TMP");
    Spool* s = nullptr;
    ASSERT_EQ(0, Spool_Create(&s, 3, 3, kDir, kSpoolForward));
    for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(0, Spool_Append(s, Record(3, i).data()));
    Dos_FailAfter(DosFault::kOpen, 1);
    char buf[3] = {'a', 'b', 'c'};
    EXPECT_EQ(kSpoolBadIndex, Spool_Get(s, buf, static_cast<uint16_t>(n), kSpoolForward));
    EXPECT_EQ(kSpoolBadIndex, Spool_Put(s, buf, static_cast<uint16_t>(n)));
    EXPECT_EQ(kSpoolBadIndex, Spool_Get(s, buf, 40000, kSpoolForward));
    EXPECT_EQ(0, std::memcmp(buf, "abc", 3)) << "the buffer was written";
    Dos_FailAfter(DosFault::kOpen, 0);
    EXPECT_EQ(n, s->count);
    EXPECT_EQ(0, Spool_Destroy(s));
  }
}

TEST_F(SpoolTest, PutInFileModeChangesWindowAndFile) {
  Make(4, 3);
  Fill(8);
  (void)Get(5);
  (void)Get(2);  // window 2..4
  ASSERT_EQ(2, spool_->start);
  const std::string in_window = Record(4, 100, 'A');
  const std::string outside = Record(4, 200, 'a');
  ASSERT_EQ(0, Spool_Put(spool_, in_window.data(), 3));
  ASSERT_EQ(0, Spool_Put(spool_, outside.data(), 7));
  EXPECT_EQ(2, spool_->start) << "a put never moves the window";
  EXPECT_EQ(in_window, FileBytes().substr(3 * 4, 4));
  EXPECT_EQ(outside, FileBytes().substr(7 * 4, 4));
  EXPECT_EQ(in_window, Get(3)) << "window copy";
  EXPECT_EQ(outside, Get(7));
  ASSERT_NE(2, spool_->start);
  EXPECT_EQ(in_window, Get(3)) << "after a re-read";
  EXPECT_EQ(32u, FileBytes().size());
}

TEST_F(SpoolTest, PutInMemoryModeLeavesTheFileEmpty) {
  Make(4, 3);
  Fill(3);
  const std::string r = Record(4, 9, 'Z');
  ASSERT_EQ(0, Spool_Put(spool_, r.data(), 2));
  EXPECT_EQ(r, Get(2));
  EXPECT_EQ("", FileBytes());
  ASSERT_EQ(0, Spool_Append(spool_, Record(4, 3).data()));
  EXPECT_EQ(Record(4, 0) + Record(4, 1) + r + Record(4, 3), FileBytes());
}

TEST_F(SpoolTest, ResetEmptiesTheArrayAndTheFileForReuse) {
  Make(4, 2);
  Fill(6);
  const std::string name = spool_->path;
  ASSERT_EQ(24u, FileBytes().size());
  ASSERT_EQ(0, Spool_Reset(spool_));
  EXPECT_EQ(0, spool_->count);
  EXPECT_EQ(0, spool_->start);
  EXPECT_EQ(0, spool_->filled);
  EXPECT_STREQ(name.c_str(), spool_->path);
  EXPECT_TRUE(FileExists());
  EXPECT_EQ("", FileBytes());
  char buf[4];
  EXPECT_EQ(kSpoolBadIndex, Spool_Get(spool_, buf, 0, kSpoolForward));

  ASSERT_EQ(0, Spool_Append(spool_, Record(4, 50).data()));
  ASSERT_EQ(0, Spool_Append(spool_, Record(4, 51).data()));
  EXPECT_EQ("", FileBytes()) << "appends fill the window first";
  ASSERT_EQ(0, Spool_Append(spool_, Record(4, 52).data()));
  EXPECT_EQ(Record(4, 50) + Record(4, 51) + Record(4, 52), FileBytes());
  EXPECT_EQ(Record(4, 52), Get(2));
  EXPECT_EQ(Record(4, 50), Get(0));
}

TEST_F(SpoolTest, ResetOfAnArrayThatNeverOverflowedMakesNoFile) {
  Make(4, 2);
  Fill(2);
  EXPECT_EQ(0, Spool_Reset(spool_));
  EXPECT_EQ(0, spool_->count);
  EXPECT_FALSE(FileExists());
  Fill(3);
  EXPECT_EQ(Record(4, 0) + Record(4, 1) + Record(4, 2), FileBytes());
}

TEST_F(SpoolTest, AppendStopsAt32767Records) {
  Make(2, 32767);  // 65,534 bytes of window: every record in memory
  Fill(32767);
  EXPECT_EQ(kSpoolFull, Spool_Append(spool_, "zz"));
  EXPECT_EQ(32767, spool_->count);
  EXPECT_EQ(Record(2, 32766), Get(32766));
}

TEST_F(SpoolTest, AppendStopsAt32767RecordsInFileMode) {
  Make(1, 1000);
  Fill(32767);
  EXPECT_EQ(kSpoolFull, Spool_Append(spool_, "z"));
  EXPECT_EQ(32767, spool_->count);
  EXPECT_EQ(32767u, FileBytes().size());
}

// Failures of the overflow file: the array stays consistent and the next
// operation works again.
// Each case on a drive of its own.
TEST(SpoolCases, FailedAppendChangesNeitherCountNorFile) {
  struct Case {
    const char* label;
    DosFault fault;
    uint16_t size;
    uint32_t before;  // records appended before the failing one
    int16_t want;
  };
  const Case cases[] = {
      {"open fails moving to file mode", DosFault::kOpen, 4, 2, kSpoolOpenFailed},
      {"write fails moving to file mode", DosFault::kWrite, 4, 2, kSpoolWriteFailed},
      // Records of 4,000 bytes: the window's 2 in the file, the cache's 4 full.
      {"writing the full cache back fails", DosFault::kWrite, 4000, 6, kSpoolWriteFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDrive drive;
    drive.MakeDir("TMP");
    Spool* s = nullptr;
    ASSERT_EQ(0, Spool_Create(&s, c.size, 2, kDir, kSpoolForward));
    for (uint32_t i = 0; i < c.before; ++i) ASSERT_EQ(0, Spool_Append(s, Record(c.size, i).data()));
    std::string rel = std::string(s->path).substr(3);
    rel[3] = '/';
    const std::string file_before = drive.Read(rel);

    Dos_FailAfter(c.fault, 1);
    EXPECT_EQ(c.want, Spool_Append(s, Record(c.size, c.before).data()));
    Dos_FailAfter(c.fault, 0);
    EXPECT_EQ(c.before, s->count);
    EXPECT_EQ(file_before, drive.Read(rel));

    // The same record again, then one more: every record where it belongs.
    ASSERT_EQ(0, Spool_Append(s, Record(c.size, c.before).data()));
    ASSERT_EQ(0, Spool_Append(s, Record(c.size, c.before + 1).data()));
    std::string all;
    for (uint32_t i = 0; i < c.before + 2; ++i) all += Record(c.size, i);
    ASSERT_EQ(0, Spool_Flush(s));
    EXPECT_EQ(all, drive.Read(rel));
    for (uint16_t i = 0; i < c.before + 2; ++i) {
      std::string got(c.size, '\0');
      ASSERT_EQ(0, Spool_Get(s, got.data(), i, kSpoolBackward));
      EXPECT_EQ(Record(c.size, i), got) << i;
    }
    EXPECT_EQ(0, Spool_Destroy(s));
  }
}

TEST_F(SpoolTest, FailedReReadKeepsStartAndIsNotServedFromTheStaleWindow) {
  Make(4000, 3);
  ASSERT_EQ(4, kSpoolCacheBytes / 4000);
  Fill(9);
  (void)Get(3);  // window 3..5, cache 3..6
  ASSERT_EQ(3, spool_->start);
  const std::string changed = Record(4000, 4, 'P');
  ASSERT_EQ(0, Spool_Put(spool_, changed.data(), 4));  // in the cache only, until written back
  std::vector<char> buf(4000);
  struct Case {
    DosFault fault;
    int16_t want;
  } cases[] = {{DosFault::kWrite, kSpoolWriteFailed}, {DosFault::kRead, kSpoolReadFailed}};
  for (const Case& c : cases) {
    Dos_FailAfter(c.fault, 1);
    EXPECT_EQ(c.want, Spool_Get(spool_, buf.data(), 8, kSpoolForward));
    Dos_FailAfter(c.fault, 0);
    EXPECT_EQ(3, spool_->start);
  }
  // Record 4 lay in the old window; its contents are now undefined, so
  // the next get of it reads the file again and returns the right bytes:
  // the changed record went back to the file before the failed read.
  EXPECT_EQ(changed, Get(4));
  EXPECT_EQ(changed, FileBytes().substr(4 * 4000, 4000));
  EXPECT_EQ(Record(4000, 8), Get(8));
}

// A put into a record the cache does not hold goes to the file at once.
TEST_F(SpoolTest, FailedPutInFileModeLeavesTheRecord) {
  Make(4000, 2);  // a cache of 4 records
  Fill(6);
  (void)Get(1);                                                // window 1..2, cache 1..4
  ASSERT_EQ(0, Spool_Append(spool_, Record(4000, 6).data()));  // the cache moves to 6..
  const std::string r = Record(4000, 1, 'X');
  Dos_FailAfter(DosFault::kWrite, 1);
  EXPECT_EQ(kSpoolWriteFailed, Spool_Put(spool_, r.data(), 1));
  Dos_FailAfter(DosFault::kWrite, 0);
  EXPECT_EQ(Record(4000, 1), Get(1)) << "the window copy is unchanged";
  EXPECT_EQ(Record(4000, 1), FileBytes().substr(4000, 4000));
  ASSERT_EQ(0, Spool_Put(spool_, r.data(), 1));
  EXPECT_EQ(r, Get(1));
  EXPECT_EQ(r, FileBytes().substr(4000, 4000));
}

// Random appends, puts and gets under every policy against a plain vector;
// records of 1,500 bytes keep only 10 in the cache, so that the cache is
// written back and read anew again and again. Once flushed, the file holds
// every record.
// Each case on a drive of its own.
TEST(SpoolCases, BehavesLikeAnArrayUnderMixedOperations) {
  std::mt19937 rng(12345);
  struct Case {
    uint16_t size, capacity;
  } cases[] = {{6, 1}, {6, 2}, {6, 3}, {6, 5}, {6, 6}, {1500, 1}, {1500, 3}, {1500, 10}, {5000, 4}};
  const uint8_t policies[] = {kSpoolDefaultPolicy, kSpoolForward, kSpoolCentred, kSpoolBackward, 9};
  for (const Case& c : cases) {
    SCOPED_TRACE("record size " + std::to_string(c.size) + ", capacity " + std::to_string(c.capacity));
    TempDrive drive;
    drive.MakeDir("TMP");
    Spool* s = nullptr;
    ASSERT_EQ(0, Spool_Create(&s, c.size, c.capacity, kDir, kSpoolCentred));
    std::vector<std::string> model;
    for (int step = 0; step < 600; ++step) {
      const int op = static_cast<int>(rng() % 10);
      if (op < 3 || model.empty()) {
        const std::string r = Record(c.size, static_cast<uint32_t>(rng()), 'a');
        ASSERT_EQ(0, Spool_Append(s, r.data()));
        model.push_back(r);
      } else if (op < 5) {
        const uint16_t i = static_cast<uint16_t>(rng() % model.size());
        const std::string r = Record(c.size, static_cast<uint32_t>(rng()), 'K');
        ASSERT_EQ(0, Spool_Put(s, r.data(), i));
        model[i] = r;
      } else if (op == 9 && step % 97 == 0) {
        ASSERT_EQ(0, Spool_Reset(s));
        model.clear();
      } else {
        const uint16_t i = static_cast<uint16_t>(rng() % model.size());
        std::string got(c.size, '\0');
        ASSERT_EQ(0, Spool_Get(s, got.data(), i, policies[rng() % 5]));
        ASSERT_EQ(model[i], got) << "step " << step << " index " << i;
        ASSERT_LE(s->start + (model.size() > c.capacity ? c.capacity : model.size()), model.size());
      }
      ASSERT_EQ(model.size(), s->count);
    }
    ASSERT_GT(model.size(), c.capacity) << "the case ends in file mode";
    ASSERT_EQ(0, Spool_Flush(s));
    std::string rel = std::string(s->path).substr(3);
    rel[3] = '/';
    std::string all;
    for (const std::string& r : model) all += r;
    EXPECT_TRUE(all == drive.Read(rel)) << "the file does not hold every record";
    EXPECT_EQ(0, Spool_Destroy(s));
  }
}

}  // namespace
