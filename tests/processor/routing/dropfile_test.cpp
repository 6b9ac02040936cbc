// Tests of drop files: the bytes of banner, header and entries, the chain,
// marks and counts, compaction (also when it fails part-way), corrupt files
// and the counts after a run that died before closing.
#include "processor/routing/dropfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "processor/mmff/mmff.h"
#include "tests/support/temp_drive.h"

namespace {

using kestrel_test::TempDrive;
using namespace drop_layout;

// The same file under two names: the functions under test take the DOS path, while the fixture
// reads and writes the bytes through the temporary drive by the bare name. The two must stay in
// step, or a test would check a file that the code never touched.
constexpr const char* kDropPath = "C:\\DROPSMTP.BIN";
constexpr const char* kDropName = "DROPSMTP.BIN";
constexpr int32_t kHeaderAt = kDropBannerSize;  // a file this system created
// Where the first entry of a new drop file starts, directly behind banner and header. Many tests
// patch bytes relative to this offset, which holds because their files are created by the code
// under test and the first message is stored there.
constexpr int32_t kFirstRecord = kHeaderAt + kDropHeaderSize;

// Reads a little-endian 16-bit value. Each char goes through uint8_t first, because a signed char
// of 0x80 or above would extend its sign over the other byte. Bytes 41 01 give 0x41 | 0x01 << 8 =
// 321. The caller sees to it that at + 1 lies within the string.
uint16_t U16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | (static_cast<uint8_t>(s[at + 1]) << 8));
}
// Reads a little-endian 32-bit value by starting at the highest byte and shifting it up, so A0 86
// 01 00 gives 0x000186A0 = 100000. Offsets read this way are cast to int32_t by the tests before
// they are used as file positions.
uint32_t U32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
  return v;
}
// The inverse of U16: it overwrites two bytes in place, low byte first, and leaves the string's
// length alone. The damage tests rely on that, since a patched field must not move anything behind
// it.
void SetU16(std::string& s, size_t at, uint16_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>(v >> 8);
}
// Stores v with its low byte first, so 0x7FFFFF00 becomes 00 FF FF 7F. That value is still
// positive as a signed offset but far beyond the end of any test file, which is why the tests use
// it as a broken link.
void SetU32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Builds a cleared address and then sets text, length and type, so that the fields not named here
// have the cleared values when addresses are compared byte for byte. The text is copied without a
// length check and must fit the address field. A type code other than kMmffTypeCsi gets the text
// "SMTP".
MmffAddress Address(const std::string& text, uint8_t type_code = kMmffTypeSmtp) {
  MmffAddress a{};
  Mmff_ClearAddress(&a);
  std::strcpy(a.address, text.c_str());
  a.address_length = static_cast<uint16_t>(text.size());
  std::strcpy(a.type_text, type_code == kMmffTypeCsi ? "CSI" : "SMTP");
  a.type_code = type_code;
  return a;
}

// What a test message holds.
struct Shape {
  std::string subject;
  // 0 stands for a message without PRIORITY. Such a message is counted in the header under class
  // '3', although its record keeps the 0.
  uint8_t priority = 0;
  // One recipient unless a test says otherwise, so an entry of a default shape holds two
  // addresses, the sender's and this one.
  std::vector<std::string> recips = {"ann@example.org"};
  std::vector<std::string> p2to;
  std::vector<std::string> p2cc;
  // Stored behind the recipients, P2TO and P2CC addresses of an entry, in that order; the byte
  // test counts on it when it computes where each address lies.
  std::vector<std::string> groups;
  std::string text;
  std::vector<std::string> attachments;  // their bytes; "" is an attachment of size 0
};

// Holds a temporary drive, one message to store from (message_) and a second one to read into
// (read_). They are separate so that a test can compare what was read back with what was put in.
// Files are made through Add or MakeFile, damaged with SetFile while closed, and opened again to
// see what the drop file functions make of them.
class DropFileTest : public ::testing::Test {
 protected:
  // TEMP must exist before the messages are made, as both are given it as the directory for their
  // part files. Keeping part files out of the root lets a test check the root for leftovers of a
  // compaction separately.
  DropFileTest() {
    drive_.MakeDir("TEMP");
    EXPECT_EQ(0, Mmff_NewMessage(&message_, "C:\\TEMP"));
    EXPECT_EQ(0, Mmff_NewMessage(&read_, "C:\\TEMP"));
  }
  ~DropFileTest() override {
    // Faults are disarmed before anything is closed or freed: a test that leaves early through an
    // ASSERT can still have one armed, and it would then hit the cleanup.
    for (DosFault f : {DosFault::kOpen, DosFault::kWrite, DosFault::kRead, DosFault::kRename, DosFault::kClose}) {
      Dos_FailAfter(f, 0);
    }
    // Not null when a test ended with its drop file open, by intent or through a failed ASSERT.
    // CloseDrop sets the pointer to null, so a file is not closed twice.
    if (drop_ != nullptr) (void)DropFile_Close(drop_, 99);
    (void)Mmff_FreeMessage(message_);
    (void)Mmff_FreeMessage(read_);
  }

  // Opens the test's drop file and checks both halves of the contract: the result code, and a null
  // pointer exactly when the code is not 0. The caller owns the returned file and must close it.
  DropFile* Open(int16_t want = 0, const char* gateway = "SMTP") {
    // A starting value that none of the callers expects, so an open that returned without setting
    // its result would fail the comparison.
    int16_t result = -7;
    DropFile* drop = DropFile_Open(kDropPath, gateway, &result);
    EXPECT_EQ(want, result);
    EXPECT_EQ(want == 0, drop != nullptr);
    return drop;
  }
  void OpenDrop() { drop_ = Open(); }
  // With the default threshold of 99 a file keeps its delivered entries unless all of them are
  // delivered, as 100 percent is past 99. Tests that need even a wholly delivered file to stay as
  // it is pass 100.
  void CloseDrop(uint8_t threshold = 99) {
    ASSERT_NE(nullptr, drop_);
    EXPECT_EQ(0, DropFile_Close(drop_, threshold));
    drop_ = nullptr;
  }

  // Fills message_ from shape; part bytes go into files of their own.
  void Fill(const Shape& shape) {
    // The message is used again for each add, so its lists, counts and parts from the previous
    // shape have to go first. Anything a test needs from the old message must be saved before the
    // next Fill.
    ASSERT_EQ(0, Mmff_ClearMessage(message_));
    MmffMessage* m = message_;
    std::strcpy(m->subject, shape.subject.c_str());
    m->priority = shape.priority;
    m->date = MmffDate{1993, 7, 4, 9, 5, 0};
    // Any recognizable value does; this one needs both bytes of its field (321 = 0x0141), so a
    // swapped or shortened store shows.
    m->header_length = 321;
    m->sender = Address("sender@example.org");
    std::strcpy(m->sender.friendly, "The Sender");
    m->sender.friendly_length = 10;
    const struct {
      const std::vector<std::string>* texts;
      Spool* list;
      uint16_t* count;
    } lists[] = {{&shape.recips, m->recips, &m->recip_count},
                 {&shape.p2to, m->p2to_list, &m->p2to_count},
                 {&shape.p2cc, m->p2cc_list, &m->p2cc_count},
                 {&shape.groups, m->p1group_list, &m->p1group_count}};
    // Fills the four address lists in the same way. A list and its count are separate fields of
    // the message, so each append must be matched by an increment, or the entry would be stored
    // with too few addresses.
    for (const auto& l : lists) {
      for (const std::string& t : *l.texts) {
        MmffAddress a = Address(t);
        // The mark and the tag are there to be found again by the read-back test, which shows that
        // the whole address is stored and not just its text.
        a.list_mark = kMmffListTo;
        a.tags[0] = 7;
        a.tag_count = 1;
        ASSERT_EQ(0, Mmff_AppendAddress(l.list, a));
        ++*l.count;
      }
    }
    // An empty text has size 0 and no path. Its part record is written to the drop file all the
    // same, but there are no bytes behind it and no file to open.
    m->text.size = static_cast<int32_t>(shape.text.size());
    if (!shape.text.empty()) {
      // The counter runs on over all messages of one test, so a later message does not overwrite
      // the part files of an earlier one. A message with text and one attachment uses two names:
      // SRC0 and SRC1 for the first, SRC2 and SRC3 for the second.
      const std::string name = "SRC" + std::to_string(files_++);
      drive_.Write("TEMP/" + name, shape.text);
      std::strcpy(m->text.path, ("C:\\TEMP\\" + name).c_str());
    }
    m->text_bytes = static_cast<uint32_t>(shape.text.size());
    for (const std::string& bytes : shape.attachments) {
      MmffPart p;
      Mmff_ClearPart(&p);
      // Numbered by position before the count goes up, and empty attachments take a number too:
      // with an empty attachment first, the one behind it is ATT1.DAT. The read-back test uses
      // this to tell which one was skipped.
      std::strcpy(p.name, ("ATT" + std::to_string(m->attachment_count) + ".DAT").c_str());
      p.size = static_cast<int32_t>(bytes.size());
      p.type = 3;
      p.created = MmffDate{2001, 2, 3, 4, 5, 6};
      // An attachment of size 0 gets no file and keeps an empty path, which is the case that
      // storing and reading have to pass over.
      if (!bytes.empty()) {
        const std::string name = "SRC" + std::to_string(files_++);
        drive_.Write("TEMP/" + name, bytes);
        std::strcpy(p.path, ("C:\\TEMP\\" + name).c_str());
      }
      ASSERT_EQ(0, Mmff_AppendPart(m->attachments, p));
      ++m->attachment_count;
    }
  }

  // Stores one message and returns the number the drop file gave it. The number starts as
  // kDropNoNumber, so a failed add does not look like a first message, whose number is 0. Without
  // an explicit drop file it goes to drop_, which must be open.
  uint32_t Add(const Shape& shape, DropFile* drop = nullptr) {
    Fill(shape);
    uint32_t number = kDropNoNumber;
    EXPECT_EQ(0, DropFile_AddMessage(drop != nullptr ? drop : drop_, message_, &number));
    return number;
  }

  // A closed file holding messages with these subjects (priority 0).
  void MakeFile(const std::vector<std::string>& subjects) {
    OpenDrop();
    // Each message has one recipient, a text naming its subject and a one-byte attachment. For a
    // subject of two letters such as "m1" the entry is 130 + 2 * 855 + 174 + 10 + 174 + 1 = 2199
    // bytes long; the tests that cut files depend on this layout.
    for (const std::string& s : subjects) Add(Shape{s, 0, {"ann@example.org"}, {}, {}, {}, "text of " + s, {"a"}});
    CloseDrop();
  }

  // Subjects and marks of the pending messages, in the order delivery takes
  // them. Listing marks them, so the file's bytes are put back afterwards.
  std::vector<std::pair<std::string, uint8_t>> Pending() {
    // Taken before the open, because opening writes the open mark into the header and the loop
    // below marks the messages. Writing these bytes back makes the listing free of effects for the
    // caller.
    const std::string bytes = File();
    std::vector<std::pair<std::string, uint8_t>> out;
    DropFile* drop = Open();
    if (drop == nullptr) return out;
    // The bound keeps a broken file, or a mark that does not take, from looping for ever; the
    // tests store far fewer than 100 messages.
    for (int guard = 0; guard < 100; ++guard) {
      uint32_t number = 0;
      uint8_t marks = 0;
      const int16_t r = DropFile_NextPending(read_, drop, -1, &number, &marks);
      if (r == kDropNoneFound) break;
      EXPECT_EQ(0, r);
      if (r != 0) break;
      out.emplace_back(read_->subject, marks);
      EXPECT_EQ(0, Mmff_RemovePartFiles(read_));
      // A search starts from the oldest message again each time, so without the delivered mark the
      // next round would return this same message.
      EXPECT_EQ(0, DropFile_Mark(drop, number, 0));
    }
    EXPECT_EQ(0, DropFile_Close(drop, 99));
    // Must follow the close, which writes the header and, with all the messages marked, may also
    // compact the file.
    SetFile(bytes);
    return out;
  }

  std::string File() const { return drive_.Read(kDropName); }
  void SetFile(const std::string& bytes) const { drive_.Write(kDropName, bytes); }

  // Names in the drive's root and in TEMP, for checks that nothing is left.
  std::set<std::string> Entries(const std::string& dir = "") const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(drive_.host(dir))) {
      names.insert(e.path().filename().string());
    }
    return names;
  }

  // Decodes the header from the bytes on disk, not from an open file's memory. The two differ
  // while a file is open, since marks do not bring the stored counts up to date at once. A file
  // too short to hold a header gives a header of zeros.
  DropHeader Header() const {
    const std::string bytes = File();
    DropHeader h{};
    if (bytes.size() >= static_cast<size_t>(kFirstRecord)) {
      DropFile_DecodeHeader(reinterpret_cast<const uint8_t*>(bytes.data()) + kHeaderAt, &h);
    }
    return h;
  }

  // Compacts the closed file, the generator seeded with seed, and expects
  // the copy to hold exactly what reading each pending message and adding it
  // to a new file stores, part-file names drawn from the same generator
  // included; the file is put back as it was.
  void ExpectCompactionAsReadingAndAdding(unsigned seed, uint16_t pending) {
    const std::string fixture = File();

    // What the copy must hold: every pending message read and added again,
    // through a message and a copy made as a compaction makes them.
    DropFile* drop = Open();
    ASSERT_NE(nullptr, drop);
    // From here on the order of calls matters: each one that draws a name advances the generator.
    // The message is made before the copy's file, and nothing else may draw in between, or the
    // names in the expected file would be shifted.
    Dos_SRand(seed);
    MmffMessage* message = nullptr;
    char directory[kFilePathSize];
    ASSERT_EQ(0, File_GetDirectory(directory, kDropPath));
    ASSERT_EQ(0, Mmff_NewMessage(&message, directory));
    char copy_path[kFilePathSize];
    DosFile* created = nullptr;
    // The unique name is claimed by creating an empty file, which is closed at once. Opening an
    // empty file as a drop file makes it new, with banner and header, so the copy needs no other
    // preparation.
    ASSERT_EQ(0, File_CreateUnique(&created, copy_path, message->directory, nullptr, "wb", kFileScratch));
    ASSERT_EQ(0, File_Close(created));
    int16_t result = -1;
    DropFile* copy = DropFile_Open(copy_path, "SMTP", &result);
    ASSERT_EQ(0, result);
    // Follows the chain from head to tail. An empty drop file has no head, and the loop then does
    // nothing.
    for (int32_t offset = drop->header.head; offset != kDropNone;) {
      DropRecord record;
      // A copy is passed because the search takes the offset by pointer; the loop still needs its
      // own to read the message and to recognize the tail. With kDropNoNumber the record is looked
      // up by this offset alone.
      int32_t at = offset;
      ASSERT_EQ(0, DropFile_FindRecord(drop, &record, &at, kDropNoNumber));
      if ((record.marks & kDropDelivered) == 0) {
        ASSERT_EQ(0, DropFile_ReadMessage(drop, message, offset));
        uint32_t number = 0;
        ASSERT_EQ(0, DropFile_AddMessage(copy, message, &number));
        // Adding stores a message without marks, so the encapsulated mark has to be set again on
        // the copy, under the number the copy gave the message and not the one it had before.
        if ((record.marks & kDropEncapsulated) != 0) {
          EXPECT_EQ(0, DropFile_Mark(copy, number, kDropMarkEncapsulated));
        }
        // Removing the part files releases their names, so that later draws may give them again.
        // It has to happen once per message, as the compaction does the same for each entry it
        // copies.
        EXPECT_EQ(0, Mmff_RemovePartFiles(message));
      }
      // The tail ends the walk, whatever its next offset says. A run that died in the middle of an
      // add can leave a link behind the tail to an entry that does not count.
      offset = offset == drop->header.tail ? kDropNone : record.next;
    }
    // Neither file may be compacted here: the copy is the expected result, and the source still
    // has to be closed without a change of its entries.
    EXPECT_EQ(0, DropFile_Close(copy, 100));
    EXPECT_EQ(0, DropFile_Close(drop, 99));
    EXPECT_EQ(0, Mmff_FreeMessage(message));
    const std::string copy_name = std::string(copy_path).substr(std::string(copy_path).rfind('\\') + 1);
    const std::string want = drive_.Read(copy_name);
    std::filesystem::remove(drive_.host(copy_name));

    SetFile(fixture);
    drop = Open();
    ASSERT_NE(nullptr, drop);
    // Seeded after the open and directly before the close, so that the close makes its first draw
    // from the same state as the first pass did.
    Dos_SRand(seed);
    // A threshold of 0 is passed by any share of delivered messages, so the fixture needs at least
    // one delivered message for this close to compact.
    EXPECT_EQ(0, DropFile_Close(drop, 0));
    const std::string got = File();
    EXPECT_EQ(pending, Header().total);
    // The sizes have to agree before the contents are compared: the mismatch search below walks
    // the second string as far as the first one reaches.
    ASSERT_EQ(want.size(), got.size());
    EXPECT_TRUE(want == got) << "first difference at byte "
                             << std::mismatch(want.begin(), want.end(), got.begin()).first - want.begin();
    EXPECT_EQ((std::set<std::string>{kDropName, "TEMP"}), Entries());
    SetFile(fixture);
  }

  TempDrive drive_;
  // The message that Fill builds and Add stores; a test may change it between the two.
  MmffMessage* message_ = nullptr;
  // The message that searches read into. The part files it gets belong to the test, which removes
  // them before it checks what is left in TEMP.
  MmffMessage* read_ = nullptr;
  DropFile* drop_ = nullptr;
  int files_ = 0;
};

// Fixes the format of an empty drop file down to the byte: 132 bytes of header follow the banner,
// and a clean close leaves no open mark in them.
TEST_F(DropFileTest, NewFileIsBannerThenEmptyHeader) {
  OpenDrop();
  // While a run has it open, the header carries the open mark.
  EXPECT_EQ(kDropOpenMark, static_cast<uint8_t>(File()[kHeaderAt + kHdrOpenMark]));
  CloseDrop();

  const std::string bytes = File();
  const std::string banner =
      "KESTREL Drop File v. 1.00.000 - For Use in Microsoft Mail SMTP Gateway\r\n"
      "and Microsoft Mail - VOXA Mail Gateway.\r\n\x1A";
  ASSERT_EQ(banner.size() + 132, bytes.size());
  EXPECT_EQ(banner, bytes.substr(0, banner.size()));
  // The closing 0x1A ends the banner text, and an open fails when it finds none. An earlier one
  // inside the text would make the end of the banner ambiguous.
  EXPECT_EQ(std::string::npos, bytes.substr(0, banner.size() - 1).find('\x1A'));

  std::string header(132, '\0');
  std::memcpy(&header[0], "SMTP", 4);
  SetU32(header, 5, 100000);
  // Head and tail both hold 0xFFFFFFFF, the "no entry" offset. 0 would not do as a sign of
  // emptiness here, since it is a position in the file.
  SetU32(header, 48, 0xFFFFFFFFu);
  SetU32(header, 52, 0xFFFFFFFFu);
  EXPECT_EQ(header, bytes.substr(banner.size()));
}

TEST_F(DropFileTest, OpenChecksGatewayNameBannerAndHeader) {
  MakeFile({"one"});
  const std::string good = File();
  struct Case {
    const char* label;
    std::string bytes;
    const char* gateway;
    int16_t want;
  };
  std::string no_eot = good;
  // Replaces each 0x1A in the file, not just the one that ends the banner, so that no other byte
  // of that value can be taken for it.
  std::replace(no_eot.begin(), no_eot.end(), '\x1A', '!');
  std::string contradictory = good;
  // The file holds one message, so 7 pending against a total of 1 cannot be true. The open has to
  // notice this from the header alone.
  SetU16(contradictory, kHeaderAt + kHdrPending, 7);
  std::string head_outside = good;
  // Positive as a signed offset and far past the end of the file, so the check has to compare it
  // with the file's size; a test for negative values would let it through.
  SetU32(head_outside, kHeaderAt + kHdrHead, 0x7FFFFF00);
  const Case cases[] = {
      {"same name in lower case", good, "smtp", 0},
      {"another gateway", good, "VOXA", kDropWrongGateway},
      {"no 0x1A anywhere", no_eot, "SMTP", kDropNoEndOfText},
      {"header cut short", good.substr(0, kHeaderAt + 100), "SMTP", kDropBadHeader},
      {"counts contradict each other", contradictory, "SMTP", kDropBadHeader},
      {"head outside the file", head_outside, "SMTP", kDropBadHeader},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case starts from its own bytes, because an open that succeeds writes to the file and
    // would otherwise change the next case.
    SetFile(c.bytes);
    DropFile* drop = Open(c.want, c.gateway);
    if (drop != nullptr) {
      EXPECT_EQ(0, DropFile_Close(drop, 99));
    }
  }
}

// A run can die between creating the file and writing the banner. Such a file of zero bytes is
// treated as new and not as damaged, and numbering starts at 0 as in a fresh file.
TEST_F(DropFileTest, EmptyFileLeftByAnInterruptedCreationIsMadeNew) {
  SetFile("");
  OpenDrop();
  EXPECT_EQ(0u, Add(Shape{"first"}));
  CloseDrop();
  EXPECT_EQ(1, Header().total);
}

// An administrator's attrib +h or a backup tool's attribute bits must not
// make a queue look absent: opened as it is, never made new over it.
TEST_F(DropFileTest, FileWithAnyAttributesIsOpenedAsItIs) {
  struct Case {
    const char* label;
    uint8_t attributes;
  };
  const Case cases[] = {{"hidden", kDosAttrHidden | kDosAttrArchive},
                        {"system", kDosAttrSystem | kDosAttrArchive},
                        {"hidden and system", kDosAttrHidden | kDosAttrSystem}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    MakeFile({"one", "two"});
    const std::string before = File();
    ASSERT_EQ(0, Dos_SetAttributes(kDropPath, c.attributes));
    uint8_t attributes = 0;
    ASSERT_EQ(0, Dos_GetAttributes(kDropPath, &attributes));
    if ((attributes & (kDosAttrHidden | kDosAttrSystem)) == 0) GTEST_SKIP() << "no extended attributes here";
    OpenDrop();
    EXPECT_EQ(2, drop_->header.total);
    CloseDrop();
    EXPECT_TRUE(before == File()) << "the file changed";
    const std::vector<std::pair<std::string, uint8_t>> want = {{"one", 0}, {"two", 0}};
    EXPECT_EQ(want, Pending());
    std::filesystem::remove(drive_.host(kDropName));
  }
}

TEST_F(DropFileTest, AddWritesEntryBytesAndLinksTheChain) {
  OpenDrop();
  Shape first{"First subject",
              '2',
              {"ann@example.org", "bob@example.org"},
              {"to@example.org"},
              {"cc@example.org"},
              {"group@example.org"},
              "hello",
              {"abc"}};
  EXPECT_EQ(0u, Add(first));
  // Encoded now because the second Add clears message_. The bytes are compared with the stored
  // sender further down.
  uint8_t sender[kMmffAddressSize];
  Mmff_EncodeAddress(message_->sender, sender);
  // The smallest entry there is: no recipients, an empty text and no attachments. It still has a
  // sender and a text part.
  EXPECT_EQ(1u, Add(Shape{"Second", 0, {}, {}, {}, {}, "", {}}));
  CloseDrop();

  const std::string f = File();
  // The first entry takes 130 bytes of record, six addresses (sender, two recipients, one P2TO,
  // one P2CC, one group) of 855 each, a text part of 174 with 5 bytes, and an attachment part of
  // 174 with 3 bytes: 5616 in all. The second needs 130 + 855 + 174, as even an empty text has its
  // part.
  const int32_t second = kFirstRecord + 130 + 855 * 6 + 174 + 5 + 174 + 3;
  ASSERT_EQ(static_cast<size_t>(second + 130 + 855 + 174), f.size());

  // Header.
  const size_t h = kHeaderAt;
  EXPECT_EQ(2u, U32(f, h + 9));  // next number
  EXPECT_EQ(2, U16(f, h + 14));  // pending
  EXPECT_EQ(0, U16(f, h + 16));  // delivered
  EXPECT_EQ(2, U16(f, h + 18));  // total
  EXPECT_EQ(1, U16(f, h + 22));  // class '2'
  EXPECT_EQ(1, U16(f, h + 24));  // class '3': no PRIORITY
  EXPECT_EQ(static_cast<uint32_t>(kFirstRecord), U32(f, h + 48));
  EXPECT_EQ(static_cast<uint32_t>(second), U32(f, h + 52));

  // First record.
  const size_t r = kFirstRecord;
  EXPECT_EQ(0u, U32(f, r + 0));
  EXPECT_EQ(2, U16(f, r + 4));
  EXPECT_EQ(1, U16(f, r + 6));
  EXPECT_EQ(1, U16(f, r + 8));
  EXPECT_EQ(1, U16(f, r + 10));
  // The date as stored: the year in two bytes, low one first (1993 = 0x07C9 gives C9 07), then
  // month 7, day 4, hour 9, minute 5 and second 0 in one byte each.
  EXPECT_EQ(std::string("\xC9\x07\x07\x04\x09\x05\x00", 7), f.substr(r + 12, 7));
  // The subject is a fixed field of 41 bytes. What its 13 characters leave free must be zeros and
  // not remains of whatever the buffer held before.
  EXPECT_EQ(std::string("First subject") + std::string(41 - 13, '\0'), f.substr(r + 19, 41));
  EXPECT_EQ('2', f[r + 60]);
  EXPECT_EQ(321, U16(f, r + 61));
  EXPECT_EQ(1, U16(f, r + 67));
  EXPECT_EQ(0, f[r + 69]);
  // The first entry has no previous one, and its next offset was filled in when the second was
  // added. The second entry, checked below, has the two the other way round.
  EXPECT_EQ(0xFFFFFFFFu, U32(f, r + 71));
  EXPECT_EQ(static_cast<uint32_t>(second), U32(f, r + 75));
  EXPECT_EQ(std::string(51, '\0'), f.substr(r + 79, 51));
  EXPECT_EQ(std::string(4, '\0'), f.substr(r + 63, 4));

  // The sender and the first recipient, byte for byte as the message holds them.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(sender), 855), f.substr(r + 130, 855));
  // The text begins two bytes into each stored address. Counting in steps of 855, the sender is at
  // 0, the recipients at 1 and 2, P2TO at 3, P2CC at 4 and the group at 5.
  EXPECT_EQ("ann@example.org", std::string(f.c_str() + r + 130 + 855 + 2));
  EXPECT_EQ("bob@example.org", std::string(f.c_str() + r + 130 + 2 * 855 + 2));
  EXPECT_EQ("group@example.org", std::string(f.c_str() + r + 130 + 5 * 855 + 2));
  // Text part, its bytes, the attachment part and its bytes.
  const size_t text_part = r + 130 + 855 * 6;
  // A part's size lies 163 bytes into its 174-byte record, and its bytes follow the record
  // directly. With 5 bytes of text the next part therefore starts at text_part + 174 + 5 =
  // text_part + 179.
  EXPECT_EQ(5u, U32(f, text_part + 163));
  EXPECT_EQ("hello", f.substr(text_part + 174, 5));
  EXPECT_EQ("ATT0.DAT", std::string(f.c_str() + text_part + 179));
  EXPECT_EQ("abc", f.substr(text_part + 179 + 174, 3));

  // Second record.
  EXPECT_EQ(1u, U32(f, second + 0));
  // The record keeps the priority as it was given, 0 for none. Counting it under class '3' happens
  // in the header and does not change the message.
  EXPECT_EQ(0, f[second + 60]);
  EXPECT_EQ(static_cast<uint32_t>(kFirstRecord), U32(f, second + 71));
  EXPECT_EQ(0xFFFFFFFFu, U32(f, second + 75));
}

TEST_F(DropFileTest, ReadBackGivesTheStoredMessageAndSkipsEmptyAttachments) {
  OpenDrop();
  const Shape shape{"Round trip",
                    'C',
                    {"r1@example.org", "r2@example.org", "r3@example.org", "r4@example.org"},
                    {"t1@example.org", "t2@example.org", "t3@example.org"},
                    {"c1@example.org"},
                    {"g1@example.org"},
                    std::string(1000, 'x') + "end",
                    {"", std::string(300, '\x80') + "tail"}};
  Add(shape);
  // Both start at 9 because the expected answers are 0: values left untouched by the search would
  // otherwise pass for correct ones.
  uint32_t number = 9;
  uint8_t marks = 9;
  ASSERT_EQ(0, DropFile_NextPending(read_, drop_, -1, &number, &marks));
  EXPECT_EQ(0u, number);
  EXPECT_EQ(0, marks);

  EXPECT_STREQ("Round trip", read_->subject);
  EXPECT_EQ('C', read_->priority);
  EXPECT_EQ(321, read_->header_length);
  EXPECT_EQ(1993, read_->date.year);
  EXPECT_EQ(5, read_->date.minute);
  EXPECT_STREQ("The Sender", read_->sender.friendly);
  const struct {
    Spool* list;
    uint16_t count;
    const std::vector<std::string>* want;
  } lists[] = {{read_->recips, read_->recip_count, &shape.recips},
               {read_->p2to_list, read_->p2to_count, &shape.p2to},
               {read_->p2cc_list, read_->p2cc_count, &shape.p2cc},
               {read_->p1group_list, read_->p1group_count, &shape.groups}};
  for (const auto& l : lists) {
    ASSERT_EQ(l.want->size(), l.count);
    for (uint16_t i = 0; i < l.count; ++i) {
      MmffAddress a;
      ASSERT_EQ(0, Mmff_GetAddress(l.list, i, &a));
      EXPECT_EQ((*l.want)[i], a.address);
      EXPECT_EQ(kMmffListTo, a.list_mark);
      EXPECT_EQ(7, a.tags[0]);
    }
  }
  // The text and the one attachment with bytes come back in new part files.
  EXPECT_EQ(1003, read_->text.size);
  EXPECT_EQ(1003u, read_->text_bytes);
  // Reading extracts the text to a file of its own. If both messages named the same file, the
  // comparison below would prove nothing, and removing the part files of one would take those of
  // the other.
  EXPECT_STRNE(message_->text.path, read_->text.path);
  const std::string text_name = std::string(read_->text.path).substr(std::strlen("C:\\TEMP\\"));
  EXPECT_EQ(shape.text, drive_.Read("TEMP/" + text_name));
  // Two attachments were stored, but the one of size 0 is passed over on reading, so the survivor
  // is at index 0 while its name still says ATT1.
  ASSERT_EQ(1, read_->attachment_count);
  MmffPart part;
  ASSERT_EQ(0, Mmff_GetPart(read_->attachments, 0, &part));
  EXPECT_STREQ("ATT1.DAT", part.name);
  EXPECT_EQ(2001, part.created.year);
  EXPECT_EQ(shape.attachments[1], drive_.Read("TEMP/" + std::string(part.path).substr(8)));
  // 300 bytes of 0x80 and the four of "tail". Fill does not set these totals, so they come from
  // the reading itself; with a single attachment the sum and the largest are the same.
  EXPECT_EQ(304u, read_->attachment_bytes);
  EXPECT_EQ(304u, read_->largest_attachment);
  EXPECT_EQ(0, Mmff_RemovePartFiles(read_));
}

// A message whose owner lets its text stay in the drop file gets no part
// files: the message points at the bytes of its text and attachments in the
// drop file and names the part files they would have had, whose names are
// held (a later draw passes them) until the part files are removed. A text
// that the file does not hold whole fails as an extracted one does, handing
// out nothing.
TEST_F(DropFileTest, TextLeftInTheDropFileIsReadFromThere) {
  OpenDrop();
  const Shape shape{"in place", '1', {"a@example.org"}, {}, {}, {}, "line one\r\nline two\r\n", {"att", "", "more"}};
  Add(shape);
  // With one message in the file the tail is also the first entry. The offset is kept for the
  // damage further down, when the drop file is closed.
  const int32_t entry = drop_->header.tail;
  const std::set<std::string> temp_before = Entries("TEMP");
  // The permission has to be given before the search; without it the text and the attachments are
  // extracted to part files.
  read_->text_in_place = 1;
  uint32_t number = 0;
  uint8_t marks = 0;
  // A fixed seed makes the drawn names repeatable. Drawing again from the same seed below shows
  // whether the first name is held or free.
  Dos_SRand(5);
  ASSERT_EQ(0, DropFile_NextPending(read_, drop_, -1, &number, &marks));
  ASSERT_EQ(drop_->stream, read_->text_source);
  EXPECT_EQ(static_cast<int32_t>(shape.text.size()), read_->text_stored);
  EXPECT_EQ(shape.text.size(), read_->text_bytes);
  const std::string file = File();
  EXPECT_EQ(shape.text, file.substr(static_cast<size_t>(read_->text_offset), shape.text.size()));
  EXPECT_EQ(temp_before, Entries("TEMP")) << "no part file";
  // Three attachments were stored and one is empty, so two are left. The offsets are numbered
  // without the empty one: index 0 is "att" and index 1 is "more".
  ASSERT_EQ(2, read_->attachments_in_place);
  EXPECT_EQ(drop_->stream, read_->attachment_source);
  EXPECT_EQ("att", file.substr(static_cast<size_t>(read_->attachment_offsets[0]), 3));
  EXPECT_EQ("more", file.substr(static_cast<size_t>(read_->attachment_offsets[1]), 4));
  // The text's name was the first one drawn after the seed. The message carries it although no
  // file of that name exists, as the next line checks.
  const std::string held = read_->text.path;
  EXPECT_FALSE(drive_.Exists("TEMP/" + held.substr(std::strlen("C:\\TEMP\\"))));
  char drawn[kFilePathSize];
  Dos_SRand(5);
  // The generator starts at the same point and would give the held name first. As no file of that
  // name is there to collide with, a different result shows that held names are looked at too.
  ASSERT_EQ(0, File_MakeUniqueName(drawn, "C:\\TEMP", nullptr));
  EXPECT_NE(held, drawn) << "the held name is taken";
  EXPECT_EQ(0, Mmff_RemovePartFiles(read_));
  Dos_SRand(5);
  ASSERT_EQ(0, File_MakeUniqueName(drawn, "C:\\TEMP", nullptr));
  EXPECT_EQ(held, drawn) << "released with the part files";
  EXPECT_EQ(temp_before, Entries("TEMP"));
  CloseDrop();

  const std::string good = File();
  // The text part follows the record, the sender and the one recipient.
  const int32_t text_part = entry + 130 + 855 * 2;
  std::string too_long = good;
  SetU32(too_long, text_part + 163, 100000);
  const struct {
    const char* label;
    // The first case ends the file after 10 of the 20 text bytes, the second claims 100000 bytes
    // in a file far shorter. In both the entry's record is whole, so the open succeeds and the
    // failure comes when the message is read.
    std::string bytes;
  } cases[] = {{"cut in the text", good.substr(0, text_part + 174 + 10)}, {"text size beyond the file", too_long}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SetFile(c.bytes);
    DropFile* drop = Open();
    ASSERT_NE(nullptr, drop);
    EXPECT_EQ(kDropPartRead, DropFile_NextPending(read_, drop, -1, &number, &marks));
    EXPECT_EQ(nullptr, read_->text_source);
    EXPECT_EQ(temp_before, Entries("TEMP"));
    EXPECT_EQ(0, DropFile_Close(drop, 99));
  }
}

// A text left in the file it was read from is stored from there: the entry
// is byte for byte the one its part file would give, and the part file
// itself is not read.
TEST_F(DropFileTest, AddStoresATextLeftInItsSourceAsFromItsPartFile) {
  const Shape shape{"source", '1', {"a@example.org"}, {}, {}, {}, "the text\r\n", {"att"}};
  OpenDrop();
  Add(shape);
  CloseDrop();
  const std::string from_part_file = File();

  SetFile("");
  (void)File_Delete(kDropPath);
  OpenDrop();
  Fill(shape);
  // The text sits between other bytes, so a copy that started at the wrong offset or ran on too
  // long would bring an x or a y into the entry.
  drive_.Write("TEMP/FETCHED", "xx" + shape.text + "yy");
  DosFile* source = nullptr;
  ASSERT_EQ(0, File_Open(&source, "C:\\TEMP\\FETCHED", "rb"));
  // With the part file gone, an add that opened it would fail. The path stays in the message
  // because it is stored in the part record.
  ASSERT_EQ(0, File_Delete(message_->text.path)) << "its name stays in the message";
  message_->text_source = source;
  message_->text_offset = 2;
  message_->text_stored = static_cast<int32_t>(shape.text.size());
  uint32_t number = 0;
  EXPECT_EQ(0, DropFile_AddMessage(drop_, message_, &number));
  // The source is shared with whoever opened it, so an add may move its position for reading but
  // has to put it back.
  EXPECT_EQ(0, Dos_Tell(source)) << "the source's position is kept";
  CloseDrop();
  // The fixture names the second message's part files SRC2 and SRC3.
  std::string stored = File();
  for (const auto& [second, first] : {std::pair{"SRC2", "SRC0"}, std::pair{"SRC3", "SRC1"}}) {
    // Both names have four characters, so replacing them moves nothing. Each stands in one part
    // record, and the first match is enough.
    const size_t at = stored.find(second);
    ASSERT_NE(std::string::npos, at);
    stored.replace(at, 4, first);
  }
  EXPECT_EQ(from_part_file, stored);

  // A source that holds less than the text fails the add.
  OpenDrop();
  // The source is 2 + 10 + 2 = 14 bytes long. From offset 6 there are 8 left for a text of 10, so
  // the add has to fail rather than store a short text.
  message_->text_offset = 6;
  EXPECT_EQ(kDropRecordRead, DropFile_AddMessage(drop_, message_, &number));
  // Taken out of the message before the file is closed, so that the message does not point to a
  // closed file when the fixture frees it.
  message_->text_source = nullptr;
  ASSERT_EQ(0, File_Close(source));
}

// Two rules for the same priorities: a search compares the character codes, a count adds up the
// header's classes from the asked one on. They disagree for priorities outside the class table,
// and both results are fixed here.
TEST_F(DropFileTest, NextPendingFiltersByClassWhileCountPendingCountsByHeaderClass) {
  OpenDrop();
  const std::pair<const char*, uint8_t> messages[] = {{"p1", '1'}, {"blank", ' '}, {"none", 0}, {"p2", '2'},
                                                      {"p3", '3'}, {"pC", 'C'},    {"pT", 'T'}, {"px", 'x'}};
  for (const auto& [subject, priority] : messages) Add(Shape{subject, priority});

  struct Case {
    int16_t lowest;
    const char* first;  // nullptr: none meets the class
  };
  // A message qualifies when its code is at least the asked one, and the first in chain order
  // wins. 'D' (68) passes over 'C' (67) and finds 'T' (84); 'U' (85) finds 'x' (120); 'y' (121) is
  // above them all. Nothing is marked, so each case searches the same eight messages.
  const Case next_cases[] = {{-1, "p1"},  {0, "p1"},   {'1', "p1"}, {'2', "p2"},   {'3', "p3"},
                             {'4', "pC"}, {'D', "pT"}, {'U', "px"}, {'y', nullptr}};
  for (const Case& c : next_cases) {
    SCOPED_TRACE("next pending from class " + std::to_string(c.lowest));
    uint32_t number = 0;
    uint8_t marks = 0;
    const int16_t r = DropFile_NextPending(read_, drop_, c.lowest, &number, &marks);
    if (c.first == nullptr) {
      EXPECT_EQ(kDropNoneFound, r);
    } else {
      ASSERT_EQ(0, r);
      EXPECT_STREQ(c.first, read_->subject);
    }
  }
  // ' ', none and 'x' are counted under '3'; 'x' and ' ' are taken by
  // NextPending on their own character codes, as the table above shows.
  const std::pair<uint8_t, int16_t> count_cases[] = {{0, 8},   {' ', 8}, {'1', 8}, {'2', 7}, {'3', 6},
                                                     {'4', 2}, {'C', 2}, {'S', 1}, {'U', 0}};
  for (const auto& [lowest, want] : count_cases) {
    SCOPED_TRACE("count from class " + std::to_string(lowest));
    EXPECT_EQ(want, DropFile_CountPending(drop_, lowest));
  }
  // No drop file gives -1, which a caller can tell from a count of 0.
  EXPECT_EQ(-1, DropFile_CountPending(nullptr, 0));
}

// A PRIORITY below '1' ('0', '-', a control character, a byte above 127)
// is counted under '3' and no -P value names it: it is taken as '3' too, so
// that every poll that counts it can take it, and the count of a queue that
// holds only such messages comes down as they are delivered.
TEST_F(DropFileTest, APriorityNoClassNamesIsTakenAsTheCountFilesIt) {
  for (const uint8_t priority : {uint8_t{'0'}, uint8_t{'-'}, uint8_t{0x01}, uint8_t{0xB3}, uint8_t{0xFF}}) {
    SCOPED_TRACE(static_cast<int>(priority));
    OpenDrop();
    Add(Shape{"odd", priority});
    EXPECT_EQ(DropFile_ClassIndex('3'), DropFile_ClassIndex(priority));
    EXPECT_EQ('3', DropFile_TakenClass(priority));
    EXPECT_TRUE(DropFile_IsClassless(priority));
    for (const int16_t lowest : {'1', '2', '3', '4', '5', 'C', 'R', 'T', 'a'}) {
      SCOPED_TRACE(lowest);
      uint32_t number = 0;
      uint8_t marks = 0;
      const int16_t taken = DropFile_NextPending(read_, drop_, lowest, &number, &marks);
      EXPECT_EQ(DropFile_CountPending(drop_, static_cast<uint8_t>(lowest)) == 1 ? 0 : kDropNoneFound, taken);
    }
    uint32_t number = 0;
    uint8_t marks = 0;
    ASSERT_EQ(0, DropFile_NextPending(read_, drop_, '1', &number, &marks));
    EXPECT_EQ(0, DropFile_Mark(drop_, number, 0));
    EXPECT_EQ(0, DropFile_CountPending(drop_, '1'));
    CloseDrop();
    std::filesystem::remove(drive_.host("DROPSMTP.BIN"));
  }
  // What a PRIORITY names stays as it was: ' ' and none are taken as '1'.
  for (const uint8_t priority : {uint8_t{' '}, uint8_t{0}, uint8_t{'1'}, uint8_t{'5'}, uint8_t{'A'}, uint8_t{'z'}}) {
    EXPECT_FALSE(DropFile_IsClassless(priority));
    EXPECT_EQ(priority == ' ' || priority == 0 ? '1' : priority, DropFile_TakenClass(priority));
  }
}

TEST_F(DropFileTest, EncapsulatedMarkKeepsMessagePendingDeliveredMarkCountsOnce) {
  OpenDrop();
  Add(Shape{"a", '2'});
  Add(Shape{"b", '2'});
  uint32_t number = 9;
  uint8_t marks = 9;
  ASSERT_EQ(0, DropFile_NextPending(read_, drop_, -1, &number, &marks));
  // This mark says that the encapsulated copy is written, while the message itself still has to go
  // out. So the counts stay and the next search returns the same message, now with the mark set.
  EXPECT_EQ(0, DropFile_Mark(drop_, number, kDropMarkEncapsulated));
  EXPECT_EQ(2, DropFile_CountPending(drop_, 0));
  ASSERT_EQ(0, DropFile_NextPending(read_, drop_, -1, &number, &marks));
  EXPECT_EQ(0u, number);
  EXPECT_EQ(kDropEncapsulated, marks);

  EXPECT_EQ(0, DropFile_Mark(drop_, 0, 0));
  EXPECT_EQ(0, DropFile_Mark(drop_, 0, 0));  // again: counted once
  // An unknown number is reported as such and must leave the counts alone; the lines below would
  // show a change.
  EXPECT_EQ(kDropNoSuchNumber, DropFile_Mark(drop_, 99, 0));
  EXPECT_EQ(1, DropFile_CountPending(drop_, 0));
  EXPECT_EQ(1, drop_->header.delivered);
  EXPECT_EQ(0, drop_->header.classes[0]);
  // Both messages are in class '2', at index 1. One delivery takes one from it, though the message
  // was marked delivered twice.
  EXPECT_EQ(1, drop_->header.classes[1]);
  ASSERT_EQ(0, DropFile_NextPending(read_, drop_, -1, &number, &marks));
  EXPECT_EQ(1u, number);
  CloseDrop();

  const DropHeader h = Header();
  EXPECT_EQ(1, h.pending);
  EXPECT_EQ(1, h.delivered);
  EXPECT_EQ(2, h.total);
  EXPECT_EQ(0, h.open_mark);
  // The delivered mark is added to the encapsulated one and does not replace it, so the record
  // carries both.
  EXPECT_EQ(kDropDelivered | kDropEncapsulated, static_cast<uint8_t>(File()[kFirstRecord + kRecMarks]));
}

TEST_F(DropFileTest, CloseCompactsOnlyPastTheThreshold) {
  struct Case {
    int delivered;
    bool compacted;
  };
  for (const Case c : {Case{2, false}, Case{3, true}}) {
    SCOPED_TRACE(std::to_string(c.delivered) + " of 5 delivered, threshold 40");
    // Starting without a file makes the numbers begin at 0 in each case, which the loop of marks
    // below relies on.
    std::filesystem::remove(drive_.host(kDropName));
    OpenDrop();
    for (const char* s : {"m0", "m1", "m2", "m3", "m4"}) Add(Shape{s, '1', {"x@example.org"}, {}, {}, {}, s, {"z"}});
    for (uint32_t n = 0; n < 5; ++n) {
      // The oldest messages are delivered, the others get the encapsulated mark. That way the
      // check after the close also shows whether a compaction carries marks over.
      EXPECT_EQ(0, DropFile_Mark(drop_, n, n < static_cast<uint32_t>(c.delivered) ? 0 : kDropMarkEncapsulated));
    }
    // Two of five are 40 percent, which is not past 40, so the file stays; three of five are 60
    // percent and it is compacted.
    CloseDrop(40);

    const DropHeader h = Header();
    const uint16_t pending = static_cast<uint16_t>(5 - c.delivered);
    EXPECT_EQ(pending, h.pending);
    EXPECT_EQ(c.compacted ? pending : 5, h.total);
    EXPECT_EQ(c.compacted ? 0 : c.delivered, h.delivered);
    EXPECT_EQ(c.compacted ? pending : 5u, h.next_number);
    EXPECT_EQ(pending, h.classes[0]);

    drop_ = Open();
    std::vector<std::string> subjects;
    // Without compaction the first pending message keeps its number: 2, 3, 4 with two delivered.
    // After compaction the two that are left are 0 and 1.
    for (uint32_t want = c.compacted ? 0 : c.delivered; want < (c.compacted ? pending : 5u); ++want) {
      uint32_t number = 99;
      uint8_t marks = 0;
      ASSERT_EQ(0, DropFile_NextPending(read_, drop_, -1, &number, &marks));
      EXPECT_EQ(want, number);  // numbered again from 0 after compaction
      EXPECT_EQ(kDropEncapsulated, marks);
      subjects.push_back(read_->subject);
      // Skips the 8 characters of "C:\TEMP\" to get the name on the host. The text was stored
      // equal to the subject, so the right bytes must have moved with the right entry.
      std::string text_name = std::string(read_->text.path).substr(8);
      EXPECT_EQ(read_->subject, drive_.Read("TEMP/" + text_name));
      EXPECT_EQ(0, Mmff_RemovePartFiles(read_));
      EXPECT_EQ(0, DropFile_Mark(drop_, number, 0));
    }
    const std::vector<std::string> want =
        c.compacted ? std::vector<std::string>{"m3", "m4"} : std::vector<std::string>{"m2", "m3", "m4"};
    EXPECT_EQ(want, subjects);
    EXPECT_EQ(0, DropFile_Close(drop_, 99));
    drop_ = nullptr;
    // Nothing of the compaction is left beside the drop file.
    EXPECT_EQ((std::set<std::string>{kDropName, "TEMP"}), Entries());
  }
}

// The platform faults that the sweeps inject, one kind at a time.
constexpr struct {
  DosFault kind;
  const char* label;
} kFaultKinds[] = {{DosFault::kOpen, "open"},
                   {DosFault::kWrite, "write"},
                   {DosFault::kRead, "read"},
                   {DosFault::kRename, "rename"},
                   {DosFault::kClose, "close"}};

// True when the armed fault of `kind` is still waiting, that is it did not
// fire: probes of that kind are made until one fails, at most n of them.
bool FaultStillArmed(TempDrive& drive, DosFault kind, int n) {
  drive.Write("PROBE", "p");
  bool fired_in_probe = false;
  for (int i = 0; i < n && !fired_in_probe; ++i) {
    DosFile* f = nullptr;
    switch (kind) {
      case DosFault::kOpen:
        if (Dos_Open(&f, "C:\\PROBE", "rb") != 0) {
          fired_in_probe = true;
        } else {
          (void)Dos_Close(f);
        }
        break;
      case DosFault::kClose:
        if (Dos_Open(&f, "C:\\PROBE", "rb") == 0 && Dos_Close(f) != 0) fired_in_probe = true;
        break;
      case DosFault::kWrite:
        if (Dos_Open(&f, "C:\\PROBE", "wb") == 0) {
          if (Dos_Write(f, "p", 1) != 1) fired_in_probe = true;
          (void)Dos_Close(f);
        }
        break;
      case DosFault::kRead:
        if (Dos_Open(&f, "C:\\PROBE", "rb") == 0) {
          char c;
          if (Dos_Read(f, &c, 1) != 1) fired_in_probe = true;
          (void)Dos_Close(f);
        }
        break;
      case DosFault::kRename:
        if (Dos_Rename("C:\\PROBE", "C:\\PROBE2") != 0) {
          fired_in_probe = true;
        } else {
          (void)Dos_Rename("C:\\PROBE2", "C:\\PROBE");
        }
        break;
      case DosFault::kSync:
        if (Dos_SyncFile("C:\\PROBE") != kDosOk) fired_in_probe = true;
        break;
      case DosFault::kAttribute:
      case DosFault::kDirectoryRead:
        break;  // not swept here
    }
  }
  Dos_FailAfter(kind, 0);
  std::filesystem::remove(drive.host("PROBE"));
  std::filesystem::remove(drive.host("PROBE2"));
  return fired_in_probe;
}

TEST_F(DropFileTest, CompactionFailingAtAnyStepLosesNoPendingMessage) {
  // The fixture: m0..m4, m0..m2 delivered, m3 and m4 pending with text and an
  // attachment, m4 with the encapsulated mark.
  OpenDrop();
  // The text is a run of 300 copies of the subject's digit, and the second attachment is empty, so
  // a compaction meets text, a part with bytes and a part without.
  for (const char* s : {"m0", "m1", "m2", "m3", "m4"}) {
    Add(Shape{
        s, '1', {"x@example.org", "y@example.org"}, {"t@example.org"}, {}, {}, std::string(300, s[1]), {"q", ""}});
  }
  for (uint32_t n = 0; n < 3; ++n) EXPECT_EQ(0, DropFile_Mark(drop_, n, 0));
  EXPECT_EQ(0, DropFile_Mark(drop_, 4, kDropMarkEncapsulated));
  CloseDrop();  // threshold 99: not compacted yet
  const std::string fixture = File();

  for (const auto& k : kFaultKinds) {
    int failures = 0;
    // Lets the first, second, third and so on call of one kind fail, until a close gets through
    // with the fault unused. By then each call of that kind in the close has failed once. The
    // bound of 2000 is a stop for the case that this never comes.
    for (int n = 1; n < 2000; ++n) {
      SCOPED_TRACE(std::string(k.label) + " number " + std::to_string(n) + " fails");
      SetFile(fixture);
      DropFile* drop = Open();
      ASSERT_NE(nullptr, drop);
      // Armed after the open, so that the calls counted are those of the close and its compaction.
      Dos_FailAfter(k.kind, n);
      // Three of five delivered are 60 percent, past 40, so this close tries to compact.
      const int16_t result = DropFile_Close(drop, 40);
      // Asked before anything is checked, as it also disarms the fault; the checks read and open
      // the file themselves.
      const bool fault_waiting = FaultStillArmed(drive_, k.kind, n);
      if (result != 0) ++failures;

      // Whatever happened, the path names a drop file with m3 and m4 pending
      // and m4 still carrying its encapsulated mark; nothing else is left.
      const std::vector<std::pair<std::string, uint8_t>> want = {{"m3", 0}, {"m4", kDropEncapsulated}};
      const DropHeader h = Header();
      // Either the compacted file with 2 messages or the old one with all 5. Any other total would
      // mean a file that was put in place half written.
      EXPECT_TRUE(h.total == 2 || h.total == 5) << h.total;
      EXPECT_EQ(2, h.pending);
      EXPECT_EQ(want, Pending());
      EXPECT_EQ((std::set<std::string>{kDropName, "TEMP"}), Entries());
      if (fault_waiting) {
        // The whole close ran without meeting the fault: compacted.
        EXPECT_EQ(0, result);
        EXPECT_EQ(2, h.total);
        break;
      }
    }
    // Without this a sweep would also pass if the close made no call of this kind, or ignored all
    // its failures.
    EXPECT_GT(failures, 0) << k.label << ": no injected failure reached the compaction";
  }
}

// Compaction copies entries without reading the messages out of them; the
// copy must hold exactly what reading each pending message and adding it to
// a new file stores, part-file names drawn from the same generator included.
TEST_F(DropFileTest, CompactionStoresWhatReadingAndAddingEachMessageStores) {
  OpenDrop();
  // The entries differ in what a copy by bytes could get wrong: no text, empty parts before and
  // after one with bytes, a text of 70000 bytes, which a 16-bit count could not hold, several
  // recipients and a mark. A delivered message comes first and another lies in the middle, so
  // entries have to be both dropped and joined up.
  const std::vector<Shape> shapes = {
      Shape{"gone", '1', {"a@example.org"}, {}, {}, {}, "delivered", {"x"}},
      Shape{"plain", 0, {"b@example.org"}, {}, {}, {}, "text", {}},
      Shape{"no text", 'T', {"c@example.org", "d@example.org"}, {"e@example.org"}, {"f@example.org"}, {}, "", {}},
      Shape{"empty parts", '5', {"g@example.org"}, {}, {}, {"group"}, "t", {"", "bytes", ""}},
      Shape{"wrapped",
            'R',
            {"h@example.org", "i@example.org", "j@example.org", "k@example.org"},
            {},
            {},
            {},
            std::string(70000, 'w'),
            {std::string(40000, 'a'), "b"}},
      Shape{"also gone", 'C'},
      Shape{"last", '2', {"l@example.org"}, {}, {}, {}, "the end", {"z"}},
  };
  for (const Shape& shape : shapes) Add(shape);
  EXPECT_EQ(0, DropFile_Mark(drop_, 0, 0));
  EXPECT_EQ(0, DropFile_Mark(drop_, 5, 0));
  EXPECT_EQ(0, DropFile_Mark(drop_, 4, kDropMarkEncapsulated));
  CloseDrop();
  // Seven messages less the two delivered ones leave five.
  ExpectCompactionAsReadingAndAdding(4242, 5);
}

// Names drawn for one entry's parts stay taken until the entry is copied,
// as the part files of the message read out would: the generator gives a
// name again within a few dozen draws often enough that among these seeds
// some draw one twice for a message of 70 attachments (more than can be
// held at once).
TEST_F(DropFileTest, CompactionDrawsNamesForAnEntryOfManyPartsAsItsReadWould) {
  OpenDrop();
  Add(Shape{"gone", 0, {"a@example.org"}, {}, {}, {}, "delivered", {"x"}});
  std::vector<std::string> attachments;
  // The lengths run from 4 to 10 bytes, so neighbouring parts differ in size and a copy that went
  // wrong by one part would show.
  for (int i = 0; i < 70; ++i) attachments.push_back(std::string(static_cast<size_t>(i % 7), 'p') + "part");
  Add(Shape{"many parts", 0, {"b@example.org"}, {}, {}, {}, "text", attachments});
  Add(Shape{"after", 0, {"c@example.org"}, {}, {}, {}, "the end", {"z", "y"}});
  EXPECT_EQ(0, DropFile_Mark(drop_, 0, 0));
  CloseDrop();
  // Repeated draws depend on the seed, so a single seed could pass without meeting one. Each round
  // puts the fixture back, which lets all of them start from the same file.
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    ExpectCompactionAsReadingAndAdding(seed, 2);
  }
}

TEST_F(DropFileTest, CorruptFilesGiveNumberedFailures) {
  OpenDrop();
  Add(Shape{"one", '1'});
  Add(Shape{"two", '1'});
  // The third message has a class of its own, so that a search from 'T' passes over the first two
  // and has to follow the whole chain to reach it.
  Add(Shape{"three", 'T', {"a@example.org"}, {}, {}, {}, std::string(500, 't'), {"att"}});
  const int32_t third = drop_->header.tail;
  CloseDrop();
  const std::string good = File();
  const int32_t second = static_cast<int32_t>(U32(good, kFirstRecord + kRecNext));
  ASSERT_GT(third, second);
  const int32_t text_part = third + 130 + 855 * 2;

  struct Case {
    const char* label;
    std::string bytes;
    int16_t open;    // result of the open
    int16_t search;  // result of a search that walks to the third message
  };
  // Makes a damaged copy of the sound file by changing a few fields, so each case differs from it
  // in one respect.
  auto with = [&](auto change) {
    std::string b = good;
    change(b);
    return b;
  };
  const Case cases[] = {
      {"sound file", good, 0, 0},
      {"entry cut in its text bytes", good.substr(0, text_part + 174 + 100), 0, kDropPartRead},
      {"entry cut in its sender", good.substr(0, third + 130 + 100), 0, kDropRecordRead},
      {"tail record cut", good.substr(0, third + 60), kDropBadHeader, 0},
      {"next offset points back (a loop)", with([&](std::string& b) { SetU32(b, second + kRecNext, kFirstRecord); }), 0,
       kDropRecordRead},
      {"next offset outside the file", with([&](std::string& b) { SetU32(b, kFirstRecord + kRecNext, 0x7FFFFF00); }), 0,
       kDropRecordRead},
      {"chain ends before the tail", with([&](std::string& b) { SetU32(b, second + kRecNext, 0xFFFFFFFFu); }), 0,
       kDropRecordRead},
      {"chain longer than the total", with([&](std::string& b) {
         // Total, pending and the count of class 'T' (index 6, thus 12 bytes on) are lowered
         // together. The header then agrees with itself and the open accepts it; the contradiction
         // comes out when the walk meets a third entry.
         SetU16(b, kHeaderAt + kHdrTotal, 2);
         SetU16(b, kHeaderAt + kHdrPending, 2);
         SetU16(b, kHeaderAt + kHdrClasses + 12, 0);
       }),
       0, kDropRecordRead},
      {"part size beyond the file", with([&](std::string& b) { SetU32(b, text_part + 163, 100000000); }), 0,
       kDropPartRead},
      {"negative part size", with([&](std::string& b) { SetU32(b, text_part + 163, 0xFFFFFFF0u); }), 0, kDropPartRead},
      {"recipient count beyond the file", with([&](std::string& b) { SetU16(b, third + kRecRecipCount, 65535); }), 0,
       kDropRecordRead},
      {"not closed cleanly, chain broken", with([&](std::string& b) {
         // The open mark makes the open rebuild the counts by walking the chain. It meets the
         // broken link there, so the same kind of damage that otherwise fails a search now fails
         // the open.
         b[kHeaderAt + kHdrOpenMark] = 1;
         SetU32(b, kFirstRecord + kRecNext, 12);
       }),
       kDropRecordRead, 0},
  };
  const std::set<std::string> temp_before = Entries("TEMP");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SetFile(c.bytes);
    DropFile* drop = Open(c.open);
    // A refused file has nothing to search, so the search result given in its case is not looked
    // at.
    if (drop == nullptr) continue;
    uint32_t number = 0;
    uint8_t marks = 0;
    const int16_t r = DropFile_NextPending(read_, drop, 'T', &number, &marks);
    EXPECT_EQ(c.search, r);
    if (r == 0) {
      EXPECT_STREQ("three", read_->subject);
      EXPECT_EQ(0, Mmff_RemovePartFiles(read_));
    }
    // A failed read hands out no part files.
    EXPECT_EQ(temp_before, Entries("TEMP"));
    EXPECT_EQ(0, DropFile_Close(drop, 99));
  }
}

TEST_F(DropFileTest, CountsAreRebuiltWhenTheFileWasNotClosedCleanly) {
  OpenDrop();
  const std::pair<const char*, uint8_t> messages[] = {{"a", '1'}, {"b", '2'}, {"c", '3'}, {"d", 0}, {"e", 'C'}};
  for (const auto& [s, p] : messages) Add(Shape{s, p});
  CloseDrop();

  // A run marks two messages delivered and dies before the header is
  // written: what it leaves is the file as it stands at that moment.
  OpenDrop();
  EXPECT_EQ(0, DropFile_Mark(drop_, 0, 0));
  EXPECT_EQ(0, DropFile_Mark(drop_, 2, 0));
  // Taken while the file is open: the marks are already in the records, but the header still has
  // the counts from before and the open mark. The close that follows is for cleanup, and its
  // result is overwritten.
  const std::string crashed = File();
  CloseDrop();
  SetFile(crashed);
  const DropHeader stale = Header();
  ASSERT_EQ(kDropOpenMark, stale.open_mark);
  ASSERT_EQ(5, stale.pending);  // the header on disk is above the truth

  OpenDrop();
  EXPECT_EQ(3, DropFile_CountPending(drop_, 0));
  EXPECT_EQ(3, drop_->header.pending);
  EXPECT_EQ(2, drop_->header.delivered);
  EXPECT_EQ(5, drop_->header.total);
  EXPECT_EQ(5u, drop_->header.next_number);
  // The messages in '1' and '3' that were delivered, a and c, no longer count. The 1 under '3' is
  // d, which has no priority.
  const uint16_t classes[kDropClassCount] = {0, 1, 1, 0, 0, 0, 0, 1};  // '1' '2' '3' '4' '5' 'R' 'T' 'C'
  EXPECT_TRUE(std::equal(std::begin(classes), std::end(classes), drop_->header.classes));
  EXPECT_EQ(5u, Add(Shape{"f"}));  // numbers go on after the highest stored
  CloseDrop();
  EXPECT_EQ(4, Header().pending);
  EXPECT_EQ(0, Header().open_mark);
}

// A run that dies after linking a new entry to the tail but before writing
// the header leaves a message that was never counted as stored: it is still
// in the fetched file and will be stored again, so it must not be taken.
TEST_F(DropFileTest, RebuiltCountsEndAtTheHeadersTailNotAtALinkPastIt) {
  MakeFile({"a", "b", "c"});
  std::string bytes = File();
  const int32_t b = static_cast<int32_t>(U32(bytes, kFirstRecord + kRecNext));
  // Puts the header back to how it was before the third add, with tail, total, pending, class '3'
  // and next number all set for two messages, while b's record still links to c. With the open
  // mark set, the counts are rebuilt and the rebuild has to stop at b.
  SetU32(bytes, kHeaderAt + kHdrTail, static_cast<uint32_t>(b));
  SetU16(bytes, kHeaderAt + kHdrTotal, 2);
  SetU16(bytes, kHeaderAt + kHdrPending, 2);
  SetU16(bytes, kHeaderAt + kHdrClasses + 4, 2);
  SetU32(bytes, kHeaderAt + kHdrNextNumber, 2);
  bytes[kHeaderAt + kHdrOpenMark] = static_cast<char>(kDropOpenMark);
  SetFile(bytes);
  OpenDrop();
  EXPECT_EQ(2, DropFile_CountPending(drop_, 0));
  // The new message gets number 2 and takes the place of c behind b. The old entry is no longer
  // linked, so it cannot be delivered as a second copy.
  EXPECT_EQ(2u, Add(Shape{"c again"}));
  CloseDrop();
  const std::vector<std::pair<std::string, uint8_t>> want = {{"a", 0}, {"b", 0}, {"c again", 0}};
  EXPECT_EQ(want, Pending());
}

TEST_F(DropFileTest, HeaderCountsThatDisagreeWithTheRecordsComeRightThroughDelivery) {
  MakeFile({"one", "two"});  // both pending, class '3'
  const std::string good = File();
  struct Case {
    const char* label;
    uint16_t pending, delivered;
    uint16_t class3, class_r;
    bool first_delivered;  // the first record carries the delivered mark
  };
  // Each header agrees with itself: pending and delivered make 2, and the classes add up to
  // pending. So the open accepts it, and the disagreement with the records is met during delivery,
  // when a mark lowers a count that may already be 0.
  const Case cases[] = {{"counted in another class", 2, 0, 1, 1, false},
                        {"pending counted as delivered", 1, 1, 1, 0, false},
                        {"delivered counted as pending", 2, 0, 2, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string bytes = good;
    SetU16(bytes, kHeaderAt + kHdrPending, c.pending);
    SetU16(bytes, kHeaderAt + kHdrDelivered, c.delivered);
    SetU16(bytes, kHeaderAt + kHdrClasses + 4, c.class3);
    SetU16(bytes, kHeaderAt + kHdrClasses + 10, c.class_r);
    if (c.first_delivered) bytes[kFirstRecord + kRecMarks] = static_cast<char>(kDropDelivered);
    SetFile(bytes);
    DropFile* drop = Open();
    ASSERT_NE(nullptr, drop);
    int taken = 0;
    // One round more than there are messages, so the loop ends by kDropNoneFound and a message
    // handed out twice would show in the number taken.
    for (; taken < 3; ++taken) {
      uint32_t number = 0;
      uint8_t marks = 0;
      const int16_t r = DropFile_NextPending(read_, drop, -1, &number, &marks);
      if (r == kDropNoneFound) break;
      ASSERT_EQ(0, r);
      EXPECT_EQ(0, Mmff_RemovePartFiles(read_));
      EXPECT_EQ(0, DropFile_Mark(drop, number, 0));
    }
    EXPECT_EQ(c.first_delivered ? 1 : 2, taken);
    EXPECT_EQ(0, DropFile_CountPending(drop, 0));
    EXPECT_EQ(0, DropFile_Close(drop, 100));  // no compaction: the header is written as counted
    // The file this run wrote must open again, with nothing pending.
    drop = Open();
    ASSERT_NE(nullptr, drop);
    EXPECT_EQ(0, DropFile_CountPending(drop, 0));
    EXPECT_EQ(0, DropFile_Close(drop, 100));
  }
}

TEST_F(DropFileTest, AddAfterATailEntryCutShortStaysReachable) {
  MakeFile({"one"});
  OpenDrop();
  EXPECT_EQ(0, DropFile_Mark(drop_, 0, 0));
  // With 99 the file's one message, being delivered, would be compacted away, and there would be
  // no tail entry to cut.
  CloseDrop(100);
  // The delivered tail's record is whole, its entry cut inside the sender.
  SetFile(File().substr(0, kFirstRecord + kDropRecordSize + 100));
  OpenDrop();
  Add(Shape{"two"});
  CloseDrop(100);
  EXPECT_EQ((std::vector<std::pair<std::string, uint8_t>>{{"two", 0}}), Pending());
}

TEST_F(DropFileTest, AddLinksThroughTheTailWithoutWalkingTheChain) {
  MakeFile({"one", "two", "three"});
  std::string bytes = File();
  const int32_t tail = static_cast<int32_t>(U32(bytes, kHeaderAt + kHdrTail));
  // The head record's next offset is broken: any walk from the head fails.
  SetU32(bytes, kFirstRecord + kRecNext, 0x7FFFFF00);
  SetFile(bytes);

  OpenDrop();
  // The number comes from the header and the link goes through the header's tail offset, so an add
  // costs the same however long the chain is, and damage further up does not stop new messages
  // from being stored.
  EXPECT_EQ(3u, Add(Shape{"four"}));
  CloseDrop();
  bytes = File();
  const int32_t added = static_cast<int32_t>(U32(bytes, kHeaderAt + kHdrTail));
  EXPECT_GT(added, tail);
  EXPECT_EQ(static_cast<uint32_t>(added), U32(bytes, tail + kRecNext));
  EXPECT_EQ(static_cast<uint32_t>(tail), U32(bytes, added + kRecPrevious));
  EXPECT_EQ(4, U16(bytes, kHeaderAt + kHdrTotal));
}

TEST_F(DropFileTest, FullFileRefusesAnAddAndChangesNothing) {
  MakeFile({"one"});
  std::string bytes = File();
  // 65535 is the most that the 16-bit total can hold; one more would wrap to 0. Pending and class
  // '3' are raised with it, as the open refuses counts that contradict each other.
  SetU16(bytes, kHeaderAt + kHdrTotal, 65535);
  SetU16(bytes, kHeaderAt + kHdrPending, 65535);
  SetU16(bytes, kHeaderAt + kHdrClasses + 4, 65535);
  SetFile(bytes);
  OpenDrop();
  Fill(Shape{"one too many"});
  uint32_t number = 0;
  EXPECT_EQ(kDropRecordWrite, DropFile_AddMessage(drop_, message_, &number));
  CloseDrop();
  // Compares the whole file after the close, so a refused add may leave no entry behind, and the
  // open mark has to be cleared again.
  EXPECT_EQ(bytes, File());
}

TEST_F(DropFileTest, FailedAddLeavesChainAndHeaderAsTheyWere) {
  MakeFile({"one"});
  OpenDrop();
  uint8_t before[kDropHeaderSize];
  DropFile_EncodeHeader(drop_->header, before);
  Fill(Shape{"two", 0, {"a@example.org"}, {}, {}, {}, "text", {"att"}});
  struct Case {
    const char* label;
    DosFault kind;
    int n;
    int16_t want;
  };
  const Case cases[] = {{"record write", DosFault::kWrite, 1, kDropRecordWrite},
                        {"sender write", DosFault::kWrite, 2, 606},
                        {"text file open", DosFault::kOpen, 1, kDropTextOpen},
                        {"attachment file open", DosFault::kOpen, 2, kDropAttachOpen},
                        {"header write", DosFault::kWrite, 9, kDropHeaderWrite}};
  const int32_t length = static_cast<int32_t>(File().size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Dos_FailAfter(c.kind, c.n);
    uint32_t number = 0;
    EXPECT_EQ(c.want, DropFile_AddMessage(drop_, message_, &number));
    Dos_FailAfter(c.kind, 0);
    uint8_t now[kDropHeaderSize];
    DropFile_EncodeHeader(drop_->header, now);
    EXPECT_EQ(0, std::memcmp(before, now, sizeof now));
    // An entry not written whole is cut off again, so that an add retried
    // at every poll does not grow the file for ever. Past the header write
    // the entry is linked from the tail and stays.
    if (c.want != kDropHeaderWrite) {
      ASSERT_EQ(0, Dos_Flush(drop_->stream));
      EXPECT_EQ(length, static_cast<int32_t>(File().size()));
    }
  }
  // Unreachable bytes aside, the file still holds the one message, and the
  // next add works.
  EXPECT_EQ(1u, Add(Shape{"three"}));
  CloseDrop();
  drop_ = Open();
  uint32_t number = 0;
  uint8_t marks = 0;
  ASSERT_EQ(0, DropFile_NextPending(read_, drop_, -1, &number, &marks));
  EXPECT_STREQ("one", read_->subject);
  EXPECT_EQ(0, DropFile_Mark(drop_, number, 0));
  ASSERT_EQ(0, DropFile_NextPending(read_, drop_, -1, &number, &marks));
  EXPECT_STREQ("three", read_->subject);
  EXPECT_EQ(2, drop_->header.total);
}

TEST_F(DropFileTest, OperationsPutTheFilePositionBack) {
  MakeFile({"one", "two"});
  OpenDrop();
  const int32_t where = 77;
  // Puts the position back to the agreed place after each check, so one operation that moves it
  // does not make the later ones fail too.
  auto check = [&](const char* what) {
    int32_t now = -1;
    EXPECT_EQ(0, File_Tell(drop_->stream, &now));
    EXPECT_EQ(where, now) << what;
    ASSERT_EQ(0, File_Seek(drop_->stream, where, 0));
  };
  ASSERT_EQ(0, File_Seek(drop_->stream, where, 0));
  Add(Shape{"three"});
  check("add");
  uint32_t number = 0;
  uint8_t marks = 0;
  EXPECT_EQ(0, DropFile_NextPending(read_, drop_, -1, &number, &marks));
  check("next pending");
  EXPECT_EQ(0, DropFile_Mark(drop_, 1, 0));
  check("mark");
  EXPECT_EQ(0, DropFile_WriteHeader(drop_));
  check("write header");
  DropRecord record;
  int32_t offset = kDropNone;
  // Without an offset to start from, the record is looked up by its number. Number 2 is the
  // message added above.
  EXPECT_EQ(0, DropFile_FindRecord(drop_, &record, &offset, 2));
  EXPECT_STREQ("three", record.subject);
  check("find by number");
  offset = kDropNone;
  // With neither an offset nor a number there is nothing to look for, and with number 7 no such
  // message exists. The two calls give different codes.
  EXPECT_EQ(kDropTextOpen, DropFile_FindRecord(drop_, &record, &offset, kDropNoNumber));
  EXPECT_EQ(kDropNoSuchNumber, DropFile_FindRecord(drop_, &record, &offset, 7));
  EXPECT_EQ(0, Mmff_RemovePartFiles(read_));
}

// ---------------------------------------------------------------------------
// Damaged files

// Faults that a survey reports, collected.
void Collect(void* context, const DropFault& fault) {
  static_cast<std::vector<int16_t>*>(context)->push_back(fault.number);
}

TEST_F(DropFileTest, VerifyReportsEachFaultWithItsNumberAndChangesNothing) {
  MakeFile({});
  const std::string empty = File();  // as every new drop file begins
  std::remove(drive_.host(kDropName).c_str());
  // m0 delivered, m1 and m2 pending.
  MakeFile({"m0", "m1", "m2"});
  OpenDrop();
  EXPECT_EQ(0, DropFile_Mark(drop_, 0, 0));
  CloseDrop();
  const std::string good = File();
  const int32_t second = static_cast<int32_t>(U32(good, kFirstRecord + kRecNext));
  const int32_t third = static_cast<int32_t>(U32(good, second + kRecNext));
  auto with = [&](auto change) {
    std::string b = good;
    change(b);
    return b;
  };
  struct Case {
    const char* label;
    std::string bytes;
    int16_t result;
    std::vector<int16_t> faults;
    uint16_t pending, delivered, unreadable;
  };
  const Case cases[] = {
      {"sound", good, 0, {}, 2, 1, 0},
      {"new and empty", empty, 0, {}, 0, 0, 0},
      {"0 bytes, as a creation cut short leaves it", "", 0, {}, 0, 0, 0},
      {"no 0x1A", with([](std::string& b) { b[kHeaderAt - 1] = '!'; }), 0, {kDropNoEndOfText}, 2, 1, 0},
      {"header names no gateway", with([](std::string& b) { b[kHeaderAt] = 'X'; }), 0, {kDropWrongGateway}, 2, 1, 0},
      {"another gateway's file",
       with([](std::string& b) { std::memcpy(&b[kHeaderAt], "VOXA", 4); }),
       kDropWrongGateway,
       {},
       0,
       0,
       0},
      {"counts contradict",
       with([](std::string& b) { SetU16(b, kHeaderAt + kHdrPending, 9); }),
       0,
       {kDropBadHeader},
       2,
       1,
       0},
      {"a link leaves the file",
       with([&](std::string& b) { SetU32(b, second + kRecNext, 0x7FFFFF00); }),
       0,
       {kDropRecordRead},
       2,
       1,
       0},
      {"a record that does not link back",
       with([&](std::string& b) { SetU32(b, third + kRecPrevious, 12); }),
       0,
       {kDropRecordRead},
       2,
       1,
       0},
      {"cut inside the last entry", good.substr(0, static_cast<size_t>(third) + 400), 0, {kDropPartRead}, 1, 1, 1},
      {"cut inside the last record",
       good.substr(0, static_cast<size_t>(third) + 100),
       0,
       {kDropBadHeader, kDropRecordRead},
       1,
       1,
       0},
      {"marks unknown", with([&](std::string& b) { b[second + kRecMarks] = 0x11; }), 0, {kDropRecordRead}, 1, 1, 1},
      {"a count runs into the next entry",
       with([&](std::string& b) { SetU16(b, second + kRecRecipCount, 3); }),
       0,
       {kDropRecordRead},
       1,
       1,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SetFile(c.bytes);
    std::vector<int16_t> faults;
    DropSurvey survey{};
    EXPECT_EQ(c.result, DropFile_Verify(kDropPath, "SMTP", Collect, &faults, &survey));
    EXPECT_EQ(c.faults, faults);
    EXPECT_EQ(c.faults.empty() ? 0 : c.faults[0], survey.fault);
    EXPECT_EQ(c.pending, survey.pending);
    EXPECT_EQ(c.delivered, survey.delivered);
    EXPECT_EQ(c.unreadable, survey.unreadable);
    EXPECT_EQ(0, survey.io_error);
    EXPECT_EQ(c.bytes, File());
  }
}

TEST_F(DropFileTest, VerifyTellsAReadErrorFromDamage) {
  MakeFile({"m0", "m1"});
  // The third read fails, at a point where the file is sound. The error must be reported as such:
  // a caller that took it for damage could set aside a good file.
  Dos_FailAfter(DosFault::kRead, 3);
  DropSurvey survey{};
  const int16_t r = DropFile_Verify(kDropPath, "SMTP", nullptr, nullptr, &survey);
  Dos_FailAfter(DosFault::kRead, 0);
  EXPECT_NE(0, r);
  EXPECT_EQ(r, survey.io_error);
  EXPECT_EQ(0, survey.fault);
  EXPECT_EQ(kDropOpenFailed, DropFile_Verify("C:\\NONE.BIN", "SMTP", nullptr, nullptr, &survey));
}

TEST_F(DropFileTest, SalvageCopiesEachReadablePendingMessageOnceThenMarksItInTheDamagedFile) {
  // The damaged file: m0 delivered, m1 with its encapsulated copy delivered,
  // m2 pending, m3 cut short.
  MakeFile({"m0", "m1", "m2", "m3"});
  OpenDrop();
  EXPECT_EQ(0, DropFile_Mark(drop_, 0, 0));
  EXPECT_EQ(0, DropFile_Mark(drop_, 1, kDropMarkEncapsulated));
  CloseDrop();
  const int32_t tail = static_cast<int32_t>(U32(File(), kHeaderAt + kHdrTail));
  // The copy ends 300 bytes into the last entry, behind its 130-byte record but inside the sender.
  // The record can be read and the message cannot, so it counts as unreadable.
  drive_.Write("DAMAGED.BIN", File().substr(0, static_cast<size_t>(tail) + 300));
  // The live file already holds a message of its own.
  std::filesystem::remove(drive_.host(kDropName));
  MakeFile({"live"});
  const std::set<std::string> temp_before = Entries("TEMP");

  DropSurvey survey{};
  ASSERT_EQ(0, DropFile_Salvage("C:\\DAMAGED.BIN", kDropPath, "SMTP", "C:\\TEMP", nullptr, nullptr, &survey));
  EXPECT_EQ(2, survey.recovered);
  EXPECT_EQ(1, survey.unreadable);
  // Recovered messages go behind the one already waiting and keep their own order. m1 keeps its
  // mark, so its encapsulated copy is not sent a second time.
  const std::vector<std::pair<std::string, uint8_t>> want = {{"live", 0}, {"m1", kDropEncapsulated}, {"m2", 0}};
  EXPECT_EQ(want, Pending());
  EXPECT_EQ(0, Header().open_mark);
  EXPECT_EQ(temp_before, Entries("TEMP"));

  // The damaged file has them marked now: a second salvage copies nothing.
  const std::string damaged = drive_.Read("DAMAGED.BIN");
  const int32_t m1 = static_cast<int32_t>(U32(damaged, kFirstRecord + kRecNext));
  const int32_t m2 = static_cast<int32_t>(U32(damaged, m1 + kRecNext));
  // Each message is marked in the damaged file once it is stored in the live one. These marks are
  // what lets a salvage be repeated after an interruption without giving duplicates.
  EXPECT_EQ(kDropDelivered | kDropEncapsulated, static_cast<uint8_t>(damaged[m1 + kRecMarks]));
  EXPECT_EQ(kDropDelivered, static_cast<uint8_t>(damaged[m2 + kRecMarks]));
  ASSERT_EQ(0, DropFile_Salvage("C:\\DAMAGED.BIN", kDropPath, "SMTP", "C:\\TEMP", nullptr, nullptr, &survey));
  EXPECT_EQ(0, survey.recovered);
  EXPECT_EQ(want, Pending());

  // Another gateway's file is not taken.
  EXPECT_EQ(kDropWrongGateway,
            DropFile_Salvage("C:\\DAMAGED.BIN", kDropPath, "VOXA", "C:\\TEMP", nullptr, nullptr, &survey));
}

TEST_F(DropFileTest, RecoverFailingAtAnyStepLeavesTheDamagedFileInPlace) {
  MakeFile({"m0", "m1"});
  std::string damaged = File();
  SetU32(damaged, kFirstRecord + kRecNext, 0x7FFFFF00);
  for (const auto& k : kFaultKinds) {
    int failures = 0;
    for (int n = 1; n < 2000; ++n) {
      SCOPED_TRACE(std::string(k.label) + " number " + std::to_string(n) + " fails");
      SetFile(damaged);
      char aside[kFilePathSize] = "x";
      DropSurvey survey{};
      Dos_FailAfter(k.kind, n);
      const int16_t result = DropFile_Recover(kDropPath, "SMTP", "C:\\TEMP", aside, nullptr, nullptr, &survey);
      const bool fault_waiting = FaultStillArmed(drive_, k.kind, n);
      if (result != 0) {
        ++failures;
        EXPECT_STREQ("", aside);
        EXPECT_EQ(damaged, File());
        EXPECT_EQ((std::set<std::string>{kDropName, "TEMP"}), Entries());
        continue;
      }
      EXPECT_STREQ("C:\\DROPSMTP.B00", aside);
      EXPECT_EQ(2, survey.recovered);
      EXPECT_EQ((std::set<std::string>{kDropName, "DROPSMTP.B00", "TEMP"}), Entries());
      const std::vector<std::pair<std::string, uint8_t>> want = {{"m0", 0}, {"m1", 0}};
      EXPECT_EQ(want, Pending());
      std::filesystem::remove(drive_.host("DROPSMTP.B00"));
      if (fault_waiting) break;  // the whole recovery ran without meeting the fault
    }
    EXPECT_GT(failures, 0) << k.label << ": no injected failure reached the recovery";
  }
  // A file damaged again is kept under the next free name; a hidden one
  // holds its name as any other.
  char aside[kFilePathSize];
  DropSurvey survey{};
  drive_.Write("DROPSMTP.B01", "kept");
  const bool hidden = Dos_SetAttributes("C:\\DROPSMTP.B01", kDosAttrHidden) == 0;
  for (const char* want : {"C:\\DROPSMTP.B00", "C:\\DROPSMTP.B02"}) {
    SetFile(damaged);
    ASSERT_EQ(0, DropFile_Recover(kDropPath, "SMTP", "C:\\TEMP", aside, nullptr, nullptr, &survey));
    EXPECT_STREQ(want, aside);
  }
  EXPECT_TRUE(hidden);
  EXPECT_EQ("kept", drive_.Read("DROPSMTP.B01"));
}

// A listing meets the pending messages as the delivery takes them: in chain
// order, the delivered ones passed over, each read whole; it stops where a
// poll would stop (a pending entry that runs into the next record), after
// the messages before it. Damage inside a delivered entry, which no
// operation reads again, stops nothing and is no damage to a survey either.
TEST_F(DropFileTest, ForEachPendingMeetsWhatTheDeliveryMeetsAndSurveysAgree) {
  MakeFile({"a", "b", "c", "d"});
  OpenDrop();
  uint32_t number = 0;
  uint8_t marks = 0;
  ASSERT_EQ(0, DropFile_NextPending(read_, drop_, -1, &number, &marks));  // "a"
  ASSERT_EQ(0, Mmff_RemovePartFiles(read_));
  ASSERT_EQ(0, DropFile_Mark(drop_, number, 0));
  CloseDrop();
  const std::string whole = File();
  // Grows the text size of the index-th entry by 255 bytes: it runs into the
  // next record.
  auto grow = [&](size_t index) {
    std::string bytes = whole;
    const auto* raw = reinterpret_cast<const uint8_t*>(bytes.data());
    DropHeader h;
    DropFile_DecodeHeader(raw + kHeaderAt, &h);
    int32_t at = h.head;
    DropRecord r{};
    for (size_t i = 0; i <= index; ++i) {
      if (i > 0) at = r.next;
      DropFile_DecodeRecord(raw + at, &r);
    }
    const size_t addresses = 1u + r.recip_count + r.p2to_count + r.p2cc_count + r.p1group_count;
    bytes[static_cast<size_t>(at) + kDropRecordSize + addresses * kMmffAddressSize + 163] = static_cast<char>(0xFF);
    SetFile(bytes);
  };
  struct Visited {
    std::vector<std::string> subjects;
    size_t stop_after = 99;
  };
  auto visit = [](void* context, const DropRecord& record, int32_t, MmffMessage* message) -> int16_t {
    auto* v = static_cast<Visited*>(context);
    EXPECT_STREQ(record.subject, message->subject);
    EXPECT_EQ(1, message->attachment_count) << "read whole";
    v->subjects.emplace_back(message->subject);
    return v->subjects.size() >= v->stop_after ? 7 : 0;
  };
  struct Case {
    const char* label;
    int grown;  // -1 none
    size_t stop_after;
    int16_t result;
    std::vector<std::string> subjects;
    bool damaged;  // as a survey judges it
  } cases[] = {
      {"sound", -1, 99, 0, {"b", "c", "d"}, false},
      {"the visit stops", -1, 2, 7, {"b", "c"}, false},
      {"a delivered entry grown", 0, 99, 0, {"b", "c", "d"}, false},
      {"a pending entry grown", 2, 99, kDropPartRead, {"b"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SetFile(whole);
    if (c.grown >= 0) grow(static_cast<size_t>(c.grown));
    DropFile* drop = Open();
    ASSERT_NE(nullptr, drop);
    Visited v;
    v.stop_after = c.stop_after;
    EXPECT_EQ(c.result, DropFile_ForEachPending(drop, read_, visit, &v));
    EXPECT_EQ(c.subjects, v.subjects);
    EXPECT_EQ(0, DropFile_Close(drop, 100));
    DropSurvey survey{};
    ASSERT_EQ(0, DropFile_Verify(kDropPath, "SMTP", nullptr, nullptr, &survey));
    EXPECT_EQ(c.damaged, survey.fault != 0);
    EXPECT_EQ(c.damaged ? 1 : 0, survey.unreadable);
    EXPECT_EQ(1, survey.delivered);
  }
  for (const std::string& name : Entries("TEMP")) EXPECT_EQ(0u, name.rfind("SRC", 0)) << name << ": a part file left";
}

// Closing without a drop file is an error with a number of its own and not a silent success.
TEST(DropFile_Close, NoDropFileGives812) { EXPECT_EQ(kDropNoDropFile, DropFile_Close(nullptr, 40)); }

}  // namespace

namespace {

// A delivery holds its marks back until its copies are on disk: held marks
// count and are seen by the next search at once, but reach the file only
// when written; forgotten, they leave the file and the counts as they were.
TEST_F(DropFileTest, HeldMarksAreSeenAtOnceAndReachTheFileOnlyWhenWritten) {
  OpenDrop();
  for (const char* s : {"m0", "m1", "m2"}) Add(Shape{s});
  ASSERT_EQ(0, Dos_Flush(drop_->stream));
  const std::string before = File();
  uint32_t number = 0;
  uint8_t marks = 0;

  DropFile_HoldMarks(drop_);
  ASSERT_EQ(0, DropFile_NextPending(read_, drop_, -1, &number, &marks));
  ASSERT_EQ(0u, number);
  ASSERT_EQ(0, DropFile_Mark(drop_, 0, 0));
  ASSERT_EQ(0, DropFile_Mark(drop_, 1, kDropMarkEncapsulated));
  ASSERT_EQ(0, DropFile_NextPending(read_, drop_, -1, &number, &marks));
  EXPECT_EQ(1u, number);
  EXPECT_EQ(kDropEncapsulated, marks);
  EXPECT_EQ(2, DropFile_CountPending(drop_, 0));
  EXPECT_EQ(before, File()) << "nothing held is in the file";

  DropFile_ForgetHeldMarks(drop_);
  EXPECT_EQ(3, DropFile_CountPending(drop_, 0));
  ASSERT_EQ(0, DropFile_NextPending(read_, drop_, -1, &number, &marks));
  EXPECT_EQ(0u, number);
  EXPECT_EQ(0, marks);

  DropFile_HoldMarks(drop_);
  ASSERT_EQ(0, DropFile_Mark(drop_, 0, 0));
  ASSERT_EQ(0, DropFile_Mark(drop_, 0, 0));  // counted once
  EXPECT_EQ(2, DropFile_CountPending(drop_, 0));
  ASSERT_EQ(0, DropFile_WriteHeldMarks(drop_));
  EXPECT_NE(before, File());
  CloseDrop(100);
  OpenDrop();
  EXPECT_EQ(2, DropFile_CountPending(drop_, 0));
  ASSERT_EQ(0, DropFile_NextPending(read_, drop_, -1, &number, &marks));
  EXPECT_EQ(1u, number);
  EXPECT_EQ(0, marks) << "the forgotten encapsulated mark stays forgotten";
}

}  // namespace
