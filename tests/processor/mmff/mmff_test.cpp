// Tests of the MMFF message record: the fixed byte layouts, escaping, type
// codes and the message's lifecycle.
#include "processor/mmff/mmff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/file.h"
#include "common/mem.h"
#include "tests/processor/mmff/mmff_fixture.h"

namespace {

using mmff_test::Address;
using mmff_test::kWork;
using mmff_test::MmffFixture;
using mmff_test::Part;

// Pins down the record layouts byte by byte, then the life of a message and its lists. The layout
// tests encode a filled-in struct, compare the bytes as hexadecimal text or as strings at fixed
// offsets, and decode them again; buffers filled with a junk byte first show what a call failed to
// set. The fixture tests create messages in a work directory and look at both the in-memory counts
// and the files left there. An injected memory fault is switched off with a count of 0 before the
// checks that follow it.
std::string Hex(const uint8_t* p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    snprintf(b, sizeof b, "%02X", p[i]);
    s += b;
  }
  return s;
}

// The year is stored low byte first: 1993 is 0x07C9, hence C9 07. The other five fields take one
// byte each, ending with 30 as 1E, which makes seven bytes.
TEST(Mmff_EncodeDate, GoldenBytes) {
  const MmffDate d{1993, 7, 4, 9, 5, 30};
  uint8_t bytes[kMmffDateSize];
  Mmff_EncodeDate(d, bytes);
  EXPECT_EQ(
      "C90707040905"
      "1E",
      Hex(bytes, sizeof bytes));
  MmffDate back{};
  Mmff_DecodeDate(bytes, &back);
  EXPECT_EQ(1993, back.year);
  EXPECT_EQ(30, back.second);
  // FF FF must come back as -1, so the year is read as a signed 16-bit value.
  const uint8_t negative[kMmffDateSize] = {0xFF, 0xFF, 1, 2, 3, 4, 5};
  Mmff_DecodeDate(negative, &back);
  EXPECT_EQ(-1, back.year);
}

TEST(Mmff_EncodeAddress, GoldenBytesAtEveryOffset) {
  MmffAddress a = Address("SMTP", "bob@x.org", "Bob");
  a.route = 64;
  a.list_mark = kMmffListCc;
  a.flags = 3;
  a.reserved = 0x1234;
  a.reserved_byte = 7;
  a.tags[0] = 9;
  // The last tag lies far beyond the tag_count of 2 set below: all 255 tag bytes are encoded,
  // whatever the count says.
  a.tags[254] = 0xAB;
  a.tag_count = 2;
  a.tags_read = 1;
  uint8_t b[kMmffAddressSize];
  // The filler makes a byte that the encoder skips show up as EE instead of passing for a zero.
  memset(b, 0xEE, sizeof b);
  Mmff_EncodeAddress(a, b);
  EXPECT_EQ("0900", Hex(b + 0, 2));
  EXPECT_EQ(std::string("bob@x.org"), std::string(reinterpret_cast<char*>(b + 2)));
  // The address field is 504 bytes wide from offset 2, so 505 is its last byte and the friendly
  // name's length follows at 506.
  EXPECT_EQ(0, b[505]) << "the text is NUL-padded to its width";
  EXPECT_EQ("0300", Hex(b + 506, 2));
  EXPECT_EQ(std::string("Bob"), std::string(reinterpret_cast<char*>(b + 508)));
  EXPECT_EQ(std::string("SMTP"), std::string(reinterpret_cast<char*>(b + 584)));
  // From offset 591: type code 20 as 14, route 64 as 40, the CC mark, the flags, the reserved word
  // low byte first, the reserved byte and the first tag at 598.
  EXPECT_EQ(
      "1440"
      "40"
      "03"
      "3412"
      "07"
      "09",
      Hex(b + 591, 8));
  // 598 + 254 = 852 is the last tag; the count and the number read close the record at offset 854.
  EXPECT_EQ(
      "AB"
      "02"
      "01",
      Hex(b + 852, 3));

  MmffAddress back;
  Mmff_DecodeAddress(b, &back);
  EXPECT_STREQ("bob@x.org", back.address);
  EXPECT_EQ(9, back.address_length);
  EXPECT_STREQ("Bob", back.friendly);
  EXPECT_EQ(0x1234, back.reserved);
  EXPECT_EQ(0xAB, back.tags[254]);
  EXPECT_EQ(2, back.tag_count);
  EXPECT_EQ(1, back.tags_read);
}

TEST(Mmff_DecodeAddress, CorruptBytesGiveTerminatedTextsAndSaneLengths) {
  uint8_t b[kMmffAddressSize];
  memset(b, 'x', sizeof b);  // no NUL anywhere, lengths 0x7878
  MmffAddress a;
  Mmff_DecodeAddress(b, &a);
  // Each limit is one less than the field's width (504, 76 and 7 bytes), because the decoder has
  // to keep room for the NUL. The stored lengths of 0x7878 may not exceed the same limits.
  EXPECT_EQ(503u, strlen(a.address));
  EXPECT_EQ(75u, strlen(a.friendly));
  EXPECT_EQ(6u, strlen(a.type_text));
  EXPECT_LE(a.address_length, 503);
  EXPECT_LE(a.friendly_length, 75);
}

TEST(Mmff_EncodePart, GoldenBytes) {
  MmffPart p = Part("REPORT.TXT", "C:\\WORK\\000041", 0x01020304);
  p.type = 5;
  p.created = MmffDate{2004, 12, 31, 23, 59, 1};
  uint8_t b[kMmffPartSize];
  Mmff_EncodePart(p, b);
  EXPECT_EQ(std::string("REPORT.TXT"), std::string(reinterpret_cast<char*>(b)));
  EXPECT_EQ(std::string("C:\\WORK\\000041"), std::string(reinterpret_cast<char*>(b + 33)));
  // The name takes 33 bytes and the path 129, which puts the type at 162. The size follows low
  // byte first, then the seven date bytes, with 2004 as D4 07.
  EXPECT_EQ(
      "05"
      "04030201"
      "D4070C1F173B01",
      Hex(b + 162, 12));
  MmffPart back;
  Mmff_DecodePart(b, &back);
  EXPECT_STREQ("REPORT.TXT", back.name);
  EXPECT_EQ(0x01020304, back.size);
  EXPECT_EQ(2004, back.created.year);

  // Without any NUL in the record, name and path must be cut to 32 and 128 characters.
  memset(b, 'y', sizeof b);
  Mmff_DecodePart(b, &back);
  EXPECT_EQ(32u, strlen(back.name));
  EXPECT_EQ(128u, strlen(back.path));
}

TEST(Mmff_ClearAddress, SetsTheClearedState) {
  MmffAddress a;
  memset(&a, 0x5A, sizeof a);
  Mmff_ClearAddress(&a);
  EXPECT_EQ(0, a.address_length);
  EXPECT_STREQ("", a.address);
  EXPECT_STREQ("", a.friendly);
  EXPECT_STREQ("", a.type_text);
  // Added together, so a single field still holding the 0x5A filler spoils the sum.
  EXPECT_EQ(0, a.type_code + a.route + a.list_mark + a.flags + a.reserved_byte + a.tags[0] + a.tag_count + a.tags_read);
  // The cleared value here is -1, so zeroing the whole struct would not be enough.
  EXPECT_EQ(-1, a.reserved);
}

TEST(Mmff_TypeCode, KnownTextsInAnyCase) {
  struct Case {
    const char* text;
    uint8_t code;
  };
  // The whole text has to match: a longer word or a trailing blank gives 0, as an unknown type
  // does.
  const Case cases[] = {{"CSI", 2},  {"csi", 2}, {"X400", 16}, {"SNADS", 19}, {"SmTp", 20}, {"FAX", 21},
                        {"MHS", 22}, {"MS", 0},  {"", 0},      {"SMTPX", 0},  {"CSI ", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.code, Mmff_TypeCode(c.text));
  }
}

TEST(Mmff_Escape, HighBytesBecomeCaretAndHex) {
  struct Case {
    const char* label;
    std::string in;
    uint16_t max;
    std::string want;
  };
  // Plain characters may fill all 8 places, but an escape must end below the maximum: after
  // "abcde" it would reach 5 + 3 = 8 and is dropped, after "abcd" it ends at 7 and stays.
  const Case cases[] = {
      {"one high byte", "caf\xE9", 503, "caf^E9"},
      {"caret kept as it is", "a^41b", 503, "a^41b"},
      {"several", "\x80\xFF", 503, "^80^FF"},
      {"plain text fills the output", std::string(10, 'a'), 8, std::string(8, 'a')},
      {"an escape reaching the maximum ends the output", "abcde\xE9", 8, "abcde"},
      {"an escape just below the maximum fits", "abcd\xE9", 8, "abcd^E9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    char out[600];
    // The filler exposes a missing NUL, since the compared string would then run on into the Z
    // characters.
    memset(out, 'Z', sizeof out);
    EXPECT_EQ(0, Mmff_Escape(out, c.in.c_str(), c.max));
    EXPECT_EQ(c.want, std::string(out));
    EXPECT_LE(strlen(out), c.max);
  }
}

TEST(Mmff_Unescape, CaretAndTwoHexDigitsBecomeOneByte) {
  struct Case {
    const char* label;
    const char* in;
    std::string want;
  };
  // A caret without two hexadecimal digits after it stays as text and is no error. Since escaping
  // leaves carets alone, an address that itself holds "^41" comes back with an A in its place.
  const Case cases[] = {
      {"upper-case hex", "caf^E9", "caf\xE9"},
      {"lower-case hex", "caf^e9", "caf\xE9"},
      {"a caret of the address itself", "a^41b", "aAb"},
      {"caret last", "ab^", "ab^"},
      {"caret second to last", "ab^4", "ab^4"},
      {"not hexadecimal", "a^zzb", "a^zzb"},
      {"back to back", "^41^42", "AB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    char text[64];
    snprintf(text, sizeof text, "%s", c.in);
    // The text is rewritten in its own buffer, which works because three characters shrink to one.
    EXPECT_EQ(0, Mmff_Unescape(text));
    EXPECT_EQ(c.want, std::string(text));
  }
}

TEST_F(MmffFixture, NewMessageMakesFiveListsInTheWorkDirectoryAndFreeRemovesThem) {
  MmffMessage* m = nullptr;
  ASSERT_EQ(0, Mmff_NewMessage(&m, kWork));
  EXPECT_STREQ(kWork, m->directory);
  EXPECT_TRUE(Names("WORK").empty()) << "a list makes its file when it first overflows";
  EXPECT_EQ(kMmffAddressSize, m->recips->record_size);
  EXPECT_EQ(3, m->recips->capacity);
  EXPECT_EQ(2, m->p2to_list->capacity);
  EXPECT_EQ(2, m->p2cc_list->capacity);
  EXPECT_EQ(2, m->p1group_list->capacity);
  EXPECT_EQ(5, m->attachments->capacity);
  EXPECT_EQ(kMmffPartSize, m->attachments->record_size);
  EXPECT_EQ(-1, m->sender.reserved);
  EXPECT_EQ(0, Mmff_FreeMessage(m));
  EXPECT_TRUE(Names("WORK").empty());
}

TEST_F(MmffFixture, NewMessageRefusesAMissingOrEmptyDirectory) {
  // Starts as a non-null pointer that is never followed, so the null checks prove that a failed
  // call resets it.
  MmffMessage* m = reinterpret_cast<MmffMessage*>(this);
  EXPECT_EQ(kMmffNoWorkDirectory, Mmff_NewMessage(&m, "C:\\NOWHERE"));
  EXPECT_EQ(nullptr, m);
  // An empty directory is reported with the recipient list's code, not with the one for a missing
  // directory.
  EXPECT_EQ(kMmffRecipListFailed, Mmff_NewMessage(&m, ""));
  EXPECT_EQ(nullptr, m);
}

TEST_F(MmffFixture, NewMessageUndoesWhatItMadeWhenALaterListFails) {
  // No memory for the fourth list: the message's block, then each list's
  // Spool and window.
  Mem_FailAfter(1 + 2 * 3 + 1);
  MmffMessage* m = nullptr;
  EXPECT_EQ(kMmffGroupListFailed, Mmff_NewMessage(&m, kWork));
  Mem_FailAfter(0);
  EXPECT_EQ(nullptr, m);
  EXPECT_TRUE(Names("WORK").empty());
  // The three lists made gave their held names back: all can be held.
  std::vector<std::string> held_names;
  // A name still held by one of the undone lists would use up a place, and the last rounds would
  // get held as false.
  for (int i = 0; i < kFileHeldNames; ++i) {
    char name[kFilePathSize];
    bool held = false;
    ASSERT_EQ(0, File_HoldUniqueName(name, kWork, nullptr, &held));
    EXPECT_TRUE(held) << i;
    held_names.push_back(name);
  }
  for (const std::string& n : held_names) File_ReleaseName(n.c_str());
}

TEST_F(MmffFixture, ClearMessageEmptiesEverythingButTheDirectory) {
  MmffMessage* m = NewMessage();
  // Seven recipients exceed the list's capacity of 3 and force it into a file, while the single
  // attachment stays within 5 and makes none.
  for (int i = 0; i < 7; ++i) mmff_test::AddRecipient(m, Address("SMTP", ("a" + std::to_string(i)).c_str()));
  mmff_test::AddAttachment(m, Part("A", "", 0));
  // Set without adding an entry to the list: the message keeps its own counts beside those of the
  // spools, and both must be reset.
  m->p2to_count = 1;
  m->taken = 1;
  m->smtp_count = 4;
  snprintf(m->subject, sizeof m->subject, "hello");
  m->text_bytes = 10;
  ASSERT_EQ(0, Mmff_ClearMessage(m));
  EXPECT_STREQ(kWork, m->directory);
  EXPECT_EQ(0, m->recip_count + m->p2to_count + m->p2cc_count + m->p1group_count + m->attachment_count);
  EXPECT_EQ(0, Spool_Count(m->recips));
  EXPECT_EQ(0, Spool_Count(m->attachments));
  EXPECT_EQ(0, m->taken + m->smtp_count);
  EXPECT_EQ(0u, m->text_bytes);
  EXPECT_STREQ("", m->subject);
  EXPECT_EQ(1u, Names("WORK").size()) << "the overflowed recipient list's file is kept, empty";
  EXPECT_EQ("", ReadDos(m->recips->path));
}

TEST_F(MmffFixture, RemovePartFilesDeletesTextAndNonEmptyAttachmentsOnly) {
  MmffMessage* m = NewMessage();
  snprintf(m->text.path, sizeof m->text.path, "%s", PartFile("TEXT", "hello").c_str());
  m->text.size = 5;
  // The file exists, but the recorded size of 0 is what decides that it is left alone.
  mmff_test::AddAttachment(m, Part("A", PartFile("ZERO", ""), 0));
  mmff_test::AddAttachment(m, Part("B", PartFile("FULL", "xyz"), 3));
  EXPECT_EQ(0, Mmff_RemovePartFiles(m));
  EXPECT_FALSE(drive_.Exists("WORK/TEXT"));
  EXPECT_FALSE(drive_.Exists("WORK/FULL"));
  EXPECT_TRUE(drive_.Exists("WORK/ZERO")) << "a part of size 0 has no file of its own";

  // The text's file is gone now: 730, and the attachment is still tried.
  drive_.Write("WORK/FULL", "xyz");
  EXPECT_EQ(kMmffTextDeleteFailed, Mmff_RemovePartFiles(m));
  EXPECT_FALSE(drive_.Exists("WORK/FULL"));
  // An empty path means there is no text to delete, so the result now comes from the attachment,
  // whose file the previous call removed.
  m->text.path[0] = '\0';
  EXPECT_EQ(kMmffAttachDeleteFailed, Mmff_RemovePartFiles(m));
}

}  // namespace
