// Tests of the MMFF reader: header lines, extended records, content copied
// into part files, taken messages and marking, and malformed input.
#include "processor/mmff/mmff_read.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "tests/processor/mmff/mmff_fixture.h"

namespace {

using mmff_test::kMail;
using mmff_test::MmffFixture;

// CR LF lines from a list of lines.
std::string Lines(std::initializer_list<std::string> lines) {
  // Each line gets its CR LF here, so a caller passes bare lines and appends message content as
  // plain strings. Content needs no line end of its own: the header line after it starts at the
  // very next byte.
  std::string s;
  for (const std::string& l : lines) s += l + "\r\n";
  return s;
}

// A group record text with its length counted: header "G:n:KEY:KIND" and
// content lines.
std::string Group(const std::string& keyword, const std::string& kind, const std::string& content) {
  // The declared length covers the content alone, not the header line with its CR LF. A content of
  // Field('I', "COUNT", "2") is 14 bytes, so the header reads "G:14:". Since the result is itself
  // valid content, groups nest by passing one Group as part of another's content, and each outer
  // length then includes the inner headers.
  return "G:" + std::to_string(content.size()) + ":" + keyword + ":" + kind + "\r\n" + content;
}
// Unlike a group, a field counts the line end behind its value, hence the + 2: the value "2" gives
// "I:3:COUNT", CR LF, "2", CR LF. Type 'I' is used here for numbers and 'A' for text, and the
// value is written in characters either way.
std::string Field(char type, const std::string& keyword, const std::string& value) {
  return std::string(1, type) + ":" + std::to_string(value.size() + 2) + ":" + keyword + "\r\n" + value + "\r\n";
}

// Holds one open file and one message for a test. Open has to come before Read, since it supplies
// both; Recip and Attachment then look into the lists of whatever message was read last.
// Successive calls of Read fill the same message, so the tests also see whether values of the
// previous message are gone.
class ReaderTest : public MmffFixture {
 protected:
  // Writes the MMFF file C:\MAIL\IN.MMF and opens it.
  void Open(const std::string& bytes) {
    // A failed ASSERT leaves only this helper, not the test that called it. The message is made
    // after the file is open, so a test that changes a message setting must do it between Open and
    // Read.
    drive_.Write("MAIL/IN.MMF", bytes);
    ASSERT_EQ(0, Mmff_OpenFile(&file_, "C:\\MAIL\\IN.MMF", kMmffLineEndCrLf, 0));
    message_ = NewMessage();
  }
  ~ReaderTest() override {
    // The pointer may be null when a test fails early or has closed the file itself and cleared
    // it.
    if (file_ != nullptr) (void)Mmff_CloseFile(file_, 0);
  }
  int16_t Read() { return Mmff_ReadMessage(message_, file_); }
  // Returns a copy of the list entry, so a test can keep it while it looks up others. A failed
  // lookup is recorded as a test failure, but the test goes on.
  MmffAddress Recip(uint16_t i) {
    MmffAddress a;
    EXPECT_EQ(0, Mmff_GetAddress(message_->recips, i, &a));
    return a;
  }
  MmffPart Attachment(uint16_t i) {
    MmffPart p;
    EXPECT_EQ(0, Mmff_GetPart(message_->attachments, i, &p));
    return p;
  }
  // Part files in C:\WORK (the lists of these messages never overflow, so
  // they make no file).
  size_t PartFiles() const { return Names("WORK").size(); }

  MmffFile* file_ = nullptr;
  MmffMessage* message_ = nullptr;
};

// The second read checks that the end is a lasting state: asking again gives the same answer, not
// an error or an empty message.
TEST_F(ReaderTest, OnlyTheVersionLineMeansNoMessage) {
  Open("VERSION:3.00\r\n");
  EXPECT_EQ(kMmffNoMoreMessages, Read());
  EXPECT_EQ(kMmffNoMoreMessages, Read());
}

TEST_F(ReaderTest, PlainLinesFillTheMessageAndContentGoesToPartFiles) {
  // Content follows the TEXT line in a fixed order: first the text, then the attachments in the
  // order of their lines. "hello", CR LF, "world" makes the 12 bytes of TEXT:12, then come 4 bytes
  // for A.TXT, none for EMPTY.BIN and 3 for B.BIN. The next TO starts directly behind "BBB", so an
  // error of one byte in any size would spoil the second message.
  Open("VERSION:3.00\r\n" +
       Lines({"TO:SMTP:ann@example.org", "  to :  CSI:PO1/ANN ", "FROM:MS:NET/PO/BOB", "DATE:1993-07-04", "TIME:09:05",
              "SUBJECT:Quarterly figures", "PRIORITY:5", "ATTACHMENT:A.TXT 4", "ATTACHMENT:EMPTY.BIN 0",
              "ATTACHMENT:B.BIN 3", "UNKNOWN:whatever", "TEXT:12"}) +
       "hello\r\nworldAAAA" + "BBB" + Lines({"TO:SMTP:next@example.org", "TEXT:0"}));
  ASSERT_EQ(0, Read());
  MmffMessage* m = message_;
  EXPECT_EQ(2, m->recip_count);
  EXPECT_STREQ("ann@example.org", Recip(0).address);
  EXPECT_EQ(kMmffTypeSmtp, Recip(0).type_code);
  EXPECT_STREQ("CSI", Recip(1).type_text) << "white space around keyword and value is dropped";
  EXPECT_STREQ("PO1/ANN", Recip(1).address);
  EXPECT_EQ(kMmffTypeCsi, Recip(1).type_code);
  EXPECT_STREQ("NET/PO/BOB", m->sender.address);
  EXPECT_STREQ("MS", m->sender.type_text);
  EXPECT_EQ(1993, m->date.year);
  EXPECT_EQ(7, m->date.month);
  EXPECT_EQ(4, m->date.day);
  EXPECT_EQ(9, m->date.hour);
  EXPECT_EQ(5, m->date.minute);
  EXPECT_STREQ("Quarterly figures", m->subject);
  // The priority is kept as the character from the line, '5', not as the number 5; a line without
  // a value leaves 0, as ShortAndOddValues shows.
  EXPECT_EQ('5', m->priority);
  EXPECT_EQ(12, m->text.size);
  EXPECT_EQ(12u, m->text_bytes);
  EXPECT_EQ(3, m->attachment_count);
  // 4 + 0 + 3 bytes; the text is counted apart in text_bytes. The empty attachment still counts as
  // one of the three, though it adds no bytes and no file, so three part files remain: the text,
  // A.TXT and B.BIN.
  EXPECT_EQ(7u, m->attachment_bytes);
  EXPECT_EQ(4u, m->largest_attachment);
  EXPECT_EQ("hello\r\nworld", ReadDos(m->text.path));
  EXPECT_EQ("AAAA", ReadDos(Attachment(0).path));
  EXPECT_STREQ("", Attachment(1).path) << "a part of size 0 gets no file";
  EXPECT_EQ("BBB", ReadDos(Attachment(2).path));
  EXPECT_EQ(3u, PartFiles());
  EXPECT_EQ(0, m->start_offset);

  // The part files are removed while the message still names them, because the next Read fills the
  // same message anew. The checks after it show that recipients, attachments and subject start
  // from nothing and do not pile up.
  ASSERT_EQ(0, Mmff_RemovePartFiles(m));
  ASSERT_EQ(0, Read());
  EXPECT_EQ(1, m->recip_count);
  EXPECT_STREQ("next@example.org", Recip(0).address);
  EXPECT_EQ(0, m->attachment_count);
  EXPECT_STREQ("", m->subject);
  EXPECT_EQ(kMmffNoMoreMessages, Read());
}

TEST_F(ReaderTest, LinesThatCannotBeHandledAreLostOneByOne) {
  const std::string long_subject(300, 's');
  // 249 + 2 characters plus the 5 of "SMTP:" make 256, the longest value that is kept. The 252 x's
  // in the list below come to 257 with the same prefix and are lost. The lost lines stand before
  // the good ones, so the two kept recipients also prove that reading picks up again at the next
  // line.
  const std::string longest = std::string(249, 'y') + "@x";  // with "SMTP:" a value of 256 characters
  Open(Lines({"TO:no-colon-here", "TO:SMTP:" + std::string(252, 'x'), "SUBJECT:" + long_subject, "ATTACHMENT:NOSPACE",
              std::string(21, 'K') + ":keyword too long", "no colon at all", "TO:SMTP:kept@x.org", "TO:SMTP:" + longest,
              "TEXT:0"}));
  ASSERT_EQ(0, Read());
  EXPECT_EQ(2, message_->recip_count) << "a value of 257 characters is lost, one of 256 is kept";
  EXPECT_STREQ("kept@x.org", Recip(0).address);
  EXPECT_EQ(longest, Recip(1).address);
  EXPECT_STREQ("", message_->subject) << "a 300-character SUBJECT is lost entirely";
  EXPECT_EQ(0, message_->attachment_count);
}

TEST_F(ReaderTest, ShortAndOddValues) {
  // Two kinds of limit meet here. A subject of 45 characters is within the limit for a value and
  // is cut to the 40 the field holds, whereas the 300 characters of the previous test exceed the
  // value limit and the line is lost whole. The type text is likewise cut to six characters, and a
  // type that is not known gets code 0. Parts missing from a date or time stay 0, and the year 93
  // is taken as it stands, with no century added.
  Open(Lines({"TO:LONGTYPETEXT:a@b", "DATE:93", "TIME:7", "PRIORITY:", "SUBJECT:" + std::string(45, 'q'), "TEXT:-5"}) +
       Lines({"TO:SMTP:second@x", "TEXT:0"}));
  ASSERT_EQ(0, Read());
  EXPECT_STREQ("LONGTY", Recip(0).type_text);
  EXPECT_EQ(0, Recip(0).type_code);
  EXPECT_EQ(93, message_->date.year);
  EXPECT_EQ(0, message_->date.month);
  EXPECT_EQ(7, message_->date.hour);
  EXPECT_EQ(0, message_->priority);
  EXPECT_EQ(std::string(40, 'q'), message_->subject);
  EXPECT_EQ(0, message_->text.size) << "a negative size counts as 0";
  ASSERT_EQ(0, Read());
  EXPECT_STREQ("second@x", Recip(0).address) << "the next message starts right after";
}

TEST_F(ReaderTest, EscapedAddressesAreTurnedBack) {
  Open(Lines({"TO:SMTP:caf^E9@x.org", "FROM:SMTP:a^5Eb", "TEXT:0"}));
  ASSERT_EQ(0, Read());
  EXPECT_STREQ("caf\xE9@x.org", Recip(0).address);
  EXPECT_EQ(10, Recip(0).address_length);
  EXPECT_STREQ("a^b", message_->sender.address);
}

TEST_F(ReaderTest, P1RecipGroupMergesIntoTheToOfTheSameAddress) {
  // The friendly name and the flags sit in a group of their own inside the recipient group, and
  // the tags in another. COUNT declares how many tags there are, while the INDEX fields carry
  // them, which is why tag_count and tags_read are checked separately.
  const std::string alias = Group("FNAME", "ALIAS", Field('I', "FLAGS", "4") + Field('A', "FRIENDLYNAME", "Ann B"));
  const std::string tags =
      Group("GRPTAGS", "TAGS", Field('I', "COUNT", "2") + Field('I', "INDEX", "7") + Field('I', "INDEX", "9"));
  const std::string recip = Group("P1RECIP", "ADDR",
                                  Field('I', "TYPE", "20") + Field('A', "TYPE", "SMTP") +
                                      Field('A', "NAME", "ANN@Example.ORG") + alias + tags + Field('A', "LIST", "cc"));
  const std::string other = Group("P1RECIP", "ADDR", Field('A', "TYPE", "SMTP") + Field('A', "NAME", "new@x"));
  Open(Lines({"TO:SMTP:ann@example.org", "TO:SMTP:zed@example.org"}) + "EXT:" + recip + "EXT:" + other +
       Lines({"TEXT:0"}));
  ASSERT_EQ(0, Read());
  ASSERT_EQ(3, message_->recip_count);
  const MmffAddress a = Recip(0);
  EXPECT_STREQ("ANN@Example.ORG", a.address) << "the group's data replaces the TO entry";
  EXPECT_EQ(20, a.type_code);
  EXPECT_STREQ("Ann B", a.friendly);
  EXPECT_EQ(5, a.friendly_length);
  EXPECT_EQ(4, a.flags);
  EXPECT_EQ(2, a.tag_count);
  EXPECT_EQ(2, a.tags_read);
  EXPECT_EQ(7, a.tags[0]);
  EXPECT_EQ(9, a.tags[1]);
  EXPECT_EQ(kMmffListCc, a.list_mark);
  EXPECT_STREQ("zed@example.org", Recip(1).address);
  EXPECT_STREQ("new@x", Recip(2).address) << "a group without a matching TO is appended";
}

// Thousands of recipients, so that the lists and the reader's index of
// addresses live in their files: every group merges into the first entry
// of its address (whatever the case, duplicates included) or is appended,
// as a plain search from the start would decide.
TEST_F(ReaderTest, P1RecipGroupsMergeIntoTheFirstEntryAmongThousands) {
  // A fixed seed makes every run build the same file, so a failure can be repeated.
  std::mt19937 rng(7);
  std::vector<std::string> model;  // the recipients' addresses, in list order
  std::vector<bool> merged;
  std::string bytes;
  for (int i = 0; i < 5000; ++i) {
    // Every tenth address repeats an earlier one in another case.
    std::string address = "user" + std::to_string(i) + "@example.org";
    // The first i to get here is 9, so the remainder is never taken by zero. Repeated addresses
    // matter because an index that kept the last entry of an address, not the first, would merge a
    // group into the wrong recipient.
    if (i % 10 == 9) address = "USER" + std::to_string(rng() % i) + "@EXAMPLE.org";
    bytes += "TO:SMTP:" + address + "\r\n";
    model.push_back(address);
    merged.push_back(false);
  }
  auto same = [](const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
  };
  for (int g = 0; g < 3000; ++g) {
    // Numbers from 5000 to 5999 match no TO line, so the first group with such an address is
    // appended. A later group with the same number must then merge into that appended entry, which
    // means the reader has to index the entries it appends as well.
    const uint32_t n = rng() % 6000;  // past 5,000: an address no TO line has
    const std::string address = (g % 2 == 0 ? "User" : "uSER") + std::to_string(n) + "@Example.ORG";
    // The group carries type code 20, which the TO lines do not have, and this code later tells
    // merged or appended entries from untouched ones.
    bytes += "EXT:" + Group("P1RECIP", "ADDR", Field('I', "TYPE", "20") + Field('A', "NAME", address));
    size_t at = 0;
    while (at < model.size() && !same(model[at], address)) ++at;
    if (at == model.size()) {
      // An appended entry comes from a group, so it is marked as merged from the start and is
      // expected to have type code 20.
      model.push_back(address);
      merged.push_back(true);
    } else {
      // The merge takes over the group's spelling as well, so the model stores the new case. This
      // does not disturb later searches, as they ignore case.
      model[at] = address;
      merged[at] = true;
    }
  }
  Open(bytes + Lines({"TEXT:0"}));
  ASSERT_EQ(0, Read());
  ASSERT_EQ(model.size(), message_->recip_count);
  // The model has at most 5000 + 3000 entries, which fits the 16-bit index.
  for (uint16_t i = 0; i < model.size(); ++i) {
    const MmffAddress a = Recip(i);
    ASSERT_EQ(model[i], a.address) << i;
    ASSERT_EQ(merged[i] ? 20 : Mmff_TypeCode("SMTP"), a.type_code) << i;
  }
}

TEST_F(ReaderTest, ExtendedListsSenderDateAndHeaderLength) {
  const std::string send = Group("P2SEND", "DATE",
                                 Field('I', "YEAR", "1993") + Field('I', "MONTH", "7") + Field('I', "DAY", "4") +
                                     Field('I', "HOUR", "9") + Field('I', "MINUTE", "5") + Field('I', "SECOND", "42"));
  const std::string from = Group("P1FROM", "ADDR", Field('A', "TYPE", "MS") + Field('A', "NAME", "NET/PO/ME"));
  const std::string to = Group("P2TO", "ADDR", Field('A', "NAME", "to-one"));
  const std::string cc = Group("P2CC", "ADDR", Field('A', "NAME", "cc-one"));
  const std::string grp = Group("P1GROUP", "ADDR", Field('A', "NAME", "group-one"));
  // The FROM and DATE lines come first and the groups later, so the checks show the groups' values
  // winning over values already set. P2TO, P2CC and P1GROUP each fill a list of their own and add
  // nothing to recip_count. The field OTHER is well formed but has no use, and must not stop the
  // records or lines behind it.
  Open(Lines({"FROM:SMTP:line@sender", "DATE:2000-01-01"}) + "EXT:" + send + "EXT:" + from + "EXT:" + to + "EXT:" + cc +
       "EXT:" + grp + "EXT:" + Field('I', "HEADLEN", "1234") + "EXT:" + Field('A', "OTHER", "dropped") +
       Lines({"TEXT:0"}));
  ASSERT_EQ(0, Read());
  EXPECT_EQ(1993, message_->date.year);
  EXPECT_EQ(42, message_->date.second) << "SECOND is read";
  EXPECT_STREQ("NET/PO/ME", message_->sender.address) << "P1FROM replaces the FROM line";
  EXPECT_STREQ("MS", message_->sender.type_text);
  EXPECT_EQ(1234, message_->header_length);
  EXPECT_EQ(1, message_->p2to_count);
  EXPECT_EQ(1, message_->p2cc_count);
  EXPECT_EQ(1, message_->p1group_count);
  MmffAddress a;
  ASSERT_EQ(0, Mmff_GetAddress(message_->p1group_list, 0, &a));
  EXPECT_STREQ("group-one", a.address);
  EXPECT_EQ(0, message_->recip_count);
}

// The header length is a 16-bit field (the drop record keeps two bytes of
// it): a value outside it is held to its nearer end, never cut to its low
// 16 bits, which would turn 70000 into 4464 and -1 into 65535.
TEST_F(ReaderTest, HeaderLengthOutsideSixteenBitsIsHeldToTheNearerEnd) {
  struct Case {
    const char* value;
    uint16_t want;
  };
  for (const Case c : {Case{"321", 321}, Case{"65535", 65535}, Case{"65536", 65535}, Case{"70000", 65535},
                       Case{"99999999999", 65535}, Case{"-1", 0}, Case{"-70000", 0}}) {
    SCOPED_TRACE(c.value);
    if (file_ != nullptr) (void)Mmff_CloseFile(file_, 0);
    // Cleared so that the destructor does not close the old file a second time should the next
    // Open fail.
    file_ = nullptr;
    Open(Lines({"TO:SMTP:a@b"}) + "EXT:" + Field('I', "HEADLEN", c.value) + Lines({"TEXT:0"}));
    ASSERT_EQ(0, Read());
    EXPECT_EQ(c.want, message_->header_length);
  }
}

TEST_F(ReaderTest, P2AttGroupsTakeOverFromAttachmentLines) {
  const std::string create = Group("CREATE", "DATE", Field('I', "YEAR", "2001") + Field('I', "MONTH", "2"));
  const std::string att =
      Group("P2ATT", "FILE",
            Field('I', "TYPE", "3") + Field('I', "SIZE", "4") + Field('A', "NAME", "long name.document") + create);
  // The content shows which sizes count: 1 byte of text, 2 for BEFORE.TXT and 4 for the group's
  // attachment. The 5 bytes declared for AFTER.TXT are not in the file, so if that line still
  // counted, the message would come out cut short.
  Open(Lines({"TO:SMTP:a@b", "ATTACHMENT:BEFORE.TXT 2"}) + "EXT:" + att + Lines({"ATTACHMENT:AFTER.TXT 5", "TEXT:1"}) +
       "T" + "bb" + "cccc");
  ASSERT_EQ(0, Read());
  ASSERT_EQ(2, message_->attachment_count) << "the line before the group counts, the one after not";
  EXPECT_STREQ("BEFORE.TXT", Attachment(0).name);
  const MmffPart p = Attachment(1);
  EXPECT_STREQ("long name.document", p.name);
  EXPECT_EQ(3, p.type);
  EXPECT_EQ(4, p.size);
  EXPECT_EQ(2001, p.created.year);
  EXPECT_EQ(2, p.created.month);
  EXPECT_EQ(1, message_->extended_attachments);
  EXPECT_EQ("bb", ReadDos(Attachment(0).path));
  EXPECT_EQ("cccc", ReadDos(p.path));
}

TEST_F(ReaderTest, UnrecognisedGroupsAreReadAsHeaderLines) {
  // An unknown keyword, and a kind in the wrong case: only the header line
  // is taken as the record; its content lines follow as header lines.
  const std::string unknown = Group("P9XYZ", "ADDR", Field('A', "NAME", "ignored"));
  const std::string lower = Group("P2TO", "addr", Field('A', "NAME", "ignored"));
  // The content of both groups falls apart into lines such as "A:9:NAME", whose keyword "A" means
  // nothing, and "ignored", which has no colon. Both are passed over, and SUBJECT behind them
  // shows that the reader is still in step with the lines.
  Open(Lines({"TO:SMTP:a@b"}) + "EXT:" + unknown + "EXT:" + lower + Lines({"SUBJECT:still here", "TEXT:0"}));
  ASSERT_EQ(0, Read());
  EXPECT_EQ(0, message_->p2to_count);
  EXPECT_EQ(1, message_->recip_count);
  EXPECT_STREQ("still here", message_->subject);
}

TEST_F(ReaderTest, TakenMessageIsSkippedWithoutPartFiles) {
  // XO in place of TO marks the message as taken. Its header is still read in full, but the 4 + 3
  // bytes of content are passed over without being copied. The sizes must be honoured all the
  // same, or the next message would start inside "textAAA".
  Open(Lines({"XO:SMTP:a@b", "TO:SMTP:c@d", "ATTACHMENT:A.TXT 3", "TEXT:4"}) + "textAAA" +
       Lines({"TO:SMTP:next@x", "TEXT:2"}) + "ok");
  ASSERT_EQ(0, Read());
  EXPECT_EQ(1, message_->taken);
  EXPECT_EQ(2, message_->recip_count) << "XO is read as TO";
  EXPECT_EQ(0u, PartFiles());
  ASSERT_EQ(0, Read());
  EXPECT_EQ(0, message_->taken);
  EXPECT_STREQ("next@x", Recip(0).address);
  EXPECT_EQ("ok", ReadDos(message_->text.path));
}

// A message whose owner lets its text stay in the MMFF file gets no part
// files: the message points at the bytes of its text and attachments and
// names the part files they would have had (the same names, held until the
// part files are removed), and a text the file does not hold whole is cut
// short as when it is copied out, leaving nothing behind.
TEST_F(ReaderTest, TextLeftInTheFileIsReadFromThere) {
  struct Case {
    const char* label;
    std::string bytes;
    int16_t result;
  };
  const std::string head = Lines({"TO:SMTP:a@b", "ATTACHMENT:A.TXT 3"});
  // Each case is read twice, first copied out and then left in place, so that the two ways can be
  // compared for result and names.
  const Case cases[] = {
      {"followed by its attachment", head + Lines({"TEXT:7"}) + "hi\r\nyou" + "abc" + Lines({"TO:SMTP:c@d", "TEXT:0"}),
       0},
      {"text beyond the file", head + Lines({"TEXT:2000"}) + "short", kMmffCutShort},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string path[2];
    std::string attachment_path[2];
    for (int in_place = 0; in_place < 2; ++in_place) {
      if (file_ != nullptr) {
        ASSERT_EQ(0, Mmff_CloseFile(file_, 0));
      }
      Open("VERSION:3.00\r\n" + c.bytes);
      const size_t files = Names("WORK").size();
      // Set after Open, which makes a new message, and before Read, which acts on it.
      message_->text_in_place = static_cast<uint8_t>(in_place);
      // The same seed before both reads makes the same sequence of file names, so the names of the
      // two passes can be compared at the end.
      Dos_SRand(9);
      ASSERT_EQ(c.result, Read());
      path[in_place] = message_->text.path;
      if (c.result == 0) attachment_path[in_place] = Attachment(0).path;
      if (in_place == 0) {
        (void)Mmff_RemovePartFiles(message_);
        continue;
      }
      int32_t at = 0;
      ASSERT_EQ(0, File_Tell(file_->stream, &at));
      if (c.result != 0) {
        EXPECT_EQ(nullptr, message_->text_source);
        // 14 is the length of "VERSION:3.00" with its CR LF, which stands ahead of the bytes of
        // each case.
        EXPECT_EQ(static_cast<int32_t>(14 + c.bytes.size()), at) << "the stream stands at the end";
        EXPECT_EQ(files, Names("WORK").size());
        continue;
      }
      ASSERT_EQ(file_->stream, message_->text_source);
      EXPECT_EQ(7, message_->text_stored);
      EXPECT_EQ("hi\r\nyou", drive_.Read("MAIL/IN.MMF").substr(static_cast<size_t>(message_->text_offset), 7));
      EXPECT_EQ(files, Names("WORK").size()) << "no part file";
      ASSERT_EQ(1, message_->attachments_in_place);
      EXPECT_EQ(file_->stream, message_->attachment_source);
      EXPECT_EQ("abc", drive_.Read("MAIL/IN.MMF").substr(static_cast<size_t>(message_->attachment_offsets[0]), 3));
      char drawn[kFilePathSize];
      // With the seed set back, the generator would offer the name of the text first. No file of
      // that name exists on disk, so a different result can only come from the name being held for
      // the message. After Mmff_RemovePartFiles the same steps yield that very name, which shows
      // the hold has ended.
      Dos_SRand(9);
      ASSERT_EQ(0, File_MakeUniqueName(drawn, message_->directory, nullptr));
      EXPECT_NE(path[1], drawn) << "held";
      EXPECT_EQ(0, Mmff_RemovePartFiles(message_));
      EXPECT_EQ(files, Names("WORK").size());
      Dos_SRand(9);
      ASSERT_EQ(0, File_MakeUniqueName(drawn, message_->directory, nullptr));
      EXPECT_EQ(path[1], drawn) << "released";
      ASSERT_EQ(0, Read()) << "the next message follows the content";
      EXPECT_EQ(1, message_->recip_count);
    }
    EXPECT_EQ(path[0], path[1]) << "the name a part file would have";
    EXPECT_EQ(attachment_path[0], attachment_path[1]);
  }
}

// A message that the end of the file cuts short must never pass for a whole
// one: a later fetch appending behind it would be read into its content.
TEST_F(ReaderTest, MessageCutShortByTheEndOfTheFileIsNoMessage) {
  struct Case {
    const char* label;
    std::string bytes;
    int16_t result;
  };
  const std::string head = Lines({"TO:SMTP:a@b", "SUBJECT:s"});
  const Case cases[] = {
      {"text size beyond the file", head + Lines({"TEXT:2000000"}) + "only this", kMmffCutShort},
      {"attachment size beyond the file", head + Lines({"ATTACHMENT:A.TXT 1000", "TEXT:2"}) + "hi" + "7 bytes",
       kMmffCutShort},
      {"one byte short", head + Lines({"ATTACHMENT:A.TXT 3", "TEXT:2"}) + "hi" + "ab", kMmffCutShort},
      {"no TEXT line", head, kMmffCutShort},
      {"TEXT line without its line end", head + "TEXT:0", kMmffCutShort},
      {"taken, text beyond the file", Lines({"XO:SMTP:a@b", "TEXT:2147483647"}) + "x", kMmffCutShort},
      {"exactly whole", head + Lines({"ATTACHMENT:A.TXT 3", "TEXT:2"}) + "hi" + "abc", 0},
      {"taken and exactly whole", Lines({"XO:SMTP:a@b", "TEXT:2"}) + "hi", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (file_ != nullptr) {
      ASSERT_EQ(0, Mmff_CloseFile(file_, 0));
    }
    file_ = nullptr;
    // The cases cover the file ending in the text, in an attachment and in the header itself, and
    // a pair that differs by one byte: "ab" for a declared size of 3 is cut short, "abc" is whole.
    Open("VERSION:3.00\r\n" + c.bytes);
    // Counted after Open and before Read, so that the later comparison shows a part file left by a
    // copy that broke off.
    const size_t files = Names("WORK").size();
    EXPECT_EQ(c.result, Read());
    EXPECT_EQ(0, message_->start_offset) << "the version line belongs to the first message";
    (void)Mmff_RemovePartFiles(message_);
    EXPECT_EQ(files, Names("WORK").size());
    if (c.result == 0) {
      EXPECT_EQ(kMmffNoMoreMessages, Read());
    }
    int32_t at = 0;
    ASSERT_EQ(0, File_Tell(file_->stream, &at));
    EXPECT_EQ(static_cast<int32_t>(14 + c.bytes.size()), at) << "the stream stands at the end";
    // Passing over the content sees the same.
    ASSERT_EQ(0, File_Rewind(file_->stream));
    // Mmff_SkipMessage must agree with Read on each case, although it copies nothing and so has to
    // find the missing bytes from the sizes and the length of the file.
    EXPECT_EQ(c.result, Mmff_SkipMessage(message_, file_));
    EXPECT_EQ(files, Names("WORK").size()) << "no part file";
  }
}

TEST_F(ReaderTest, MalformedRecordsAreLostWithoutStoppingTheMessage) {
  std::string deep = Field('A', "NAME", "deep");
  // Twenty levels inside the P2TO group pass the limit of 16, although each declared length is
  // right. The outer length still tells where the record ends, so the reader can drop it as a
  // unit.
  for (int i = 0; i < 20; ++i) deep = Group("FNAME", "ALIAS", deep);
  const std::string nested = Group("P2TO", "ADDR", deep);
  // The short records lack a usable length or a keyword. The group of 30 bytes is nastier: the
  // next line fills just 17 of them with its CR LF, so its length reaches into the record behind
  // it. The second message must still be found at its proper place.
  Open(Lines({"TO:SMTP:a@b", "EXT:X", "EXT:I:abc:HEADLEN", "EXT:I:5", "EXT:G:30:P2CC:ADDR", "bad header line"}) +
       "EXT:" + nested + Lines({"SUBJECT:after", "TEXT:0"}) + Lines({"TO:SMTP:second@x", "TEXT:0"}));
  ASSERT_EQ(0, Read());
  EXPECT_EQ(0, message_->p2cc_count);
  EXPECT_EQ(0, message_->p2to_count) << "nesting deeper than 16 levels is malformed";
  EXPECT_EQ(1, message_->recip_count);
  ASSERT_EQ(0, Read());
  EXPECT_STREQ("second@x", Recip(0).address);
}

TEST_F(ReaderTest, AGroupLongerThanTheFileEndsAtTheEnd) {
  // The declared length does not even fit 32 bits. The recipient read before the group stays in
  // the message, and the following read reports the end, so a caller that loops does not meet the
  // same damage again.
  Open(Lines({"TO:SMTP:a@b", "EXT:G:99999999999999:P2TO:ADDR", "A:6:NAME", "x@y"}));
  EXPECT_EQ(kMmffCutShort, Read()) << "the file ends before the header does";
  EXPECT_EQ(0, message_->p2to_count) << "a group whose content is cut short is lost";
  EXPECT_EQ(1, message_->recip_count);
  EXPECT_EQ(kMmffNoMoreMessages, Read());
}

// The keyword may have at most 20 characters before the colon, the blanks
// before the colon counted.
TEST_F(ReaderTest, KeywordOfTwentyCharactersBeforeTheColonIsTakenTwentyOneIsNot) {
  // "TO" and 18 blanks make 20 characters, and one more blank makes 21. The third line has 23
  // characters before its colon, but the three in front do not count.
  Open(Lines({"TO" + std::string(18, ' ') + ":SMTP:twenty@x", "TO" + std::string(19, ' ') + ":SMTP:twentyone@x",
              "   TO" + std::string(18, ' ') + ":SMTP:front@x", "TEXT:0"}));
  ASSERT_EQ(0, Read());
  ASSERT_EQ(2, message_->recip_count);
  EXPECT_STREQ("twenty@x", Recip(0).address);
  EXPECT_STREQ("front@x", Recip(1).address) << "blanks before the keyword are not counted";
}

// An ATTACHMENT line whose size can be read frames its bytes, whatever its
// name: the next message starts after them.
TEST_F(ReaderTest, AttachmentWithEmptyOrBlankedNameStillFramesItsBytes) {
  struct Case {
    const char* value;
    const char* name;
  };
  // A blank inside the name belongs to the name, and words after the size are ignored. With no
  // name at all the attachment is still listed, since its 8 bytes stand in the content either way.
  const Case cases[] = {
      {" 8", ""}, {"8", ""}, {"MY FILE.TXT 8", "MY FILE.TXT"}, {"A.TXT 8", "A.TXT"}, {"A.TXT 8 extra", "A.TXT"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    if (file_ != nullptr) {
      ASSERT_EQ(0, Mmff_CloseFile(file_, 0));
    }
    file_ = nullptr;
    Open(Lines({"TO:SMTP:a@b", std::string("ATTACHMENT:") + c.value, "TEXT:2"}) + "hi" + "12345678" +
         Lines({"TO:SMTP:next@x", "TEXT:0"}));
    ASSERT_EQ(0, Read());
    ASSERT_EQ(1, message_->attachment_count);
    EXPECT_STREQ(c.name, Attachment(0).name);
    EXPECT_EQ("12345678", ReadDos(Attachment(0).path));
    (void)Mmff_RemovePartFiles(message_);
    ASSERT_EQ(0, Read());
    EXPECT_STREQ("next@x", Recip(0).address);
  }
}

// Random damage to a valid file: every read returns, moves forward or ends,
// and never runs past a buffer (the sanitizer build checks that).
TEST_F(ReaderTest, DamagedInputNeverCrashesOrHangs) {
  const std::string att = Group("P2ATT", "FILE", Field('I', "SIZE", "3") + Field('A', "NAME", "X"));
  const std::string recip =
      Group("P1RECIP", "ADDR", Field('A', "NAME", "a@b") + Group("FNAME", "ALIAS", Field('A', "FRIENDLYNAME", "A")));
  const std::string good = "VERSION:3.00\r\n" + Lines({"TO:SMTP:a@b", "SUBJECT:x"}) + "EXT:" + recip + "EXT:" + att +
                           Lines({"TEXT:5"}) + "hello" + "abc";
  // One message serves all rounds, so whatever a broken read leaves in it also meets the next one.
  // The file is opened by hand below because Open would make a new message each time.
  message_ = NewMessage();
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    std::string bytes = good + good;
    const int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits; ++e) {
      const size_t at = rng() % bytes.size();
      switch (rng() % 4) {
        case 0:
          bytes[at] = static_cast<char>(rng());
          break;
        case 1:
          bytes.erase(at, 1 + rng() % 20);
          break;
        case 2:
          // The run repeats one character that has a meaning in the format, such as a digit, a
          // colon or half a line end. Up to 3000 of them go well past the limits for keywords and
          // values.
          bytes.insert(at, std::string(1 + rng() % 3000, static_cast<char>("9:G\r\n^"[rng() % 6])));
          break;
        default:
          bytes.insert(at, std::to_string(rng()));
          break;
      }
      // Keeps the next edit from taking a remainder by zero when an erase has emptied the string.
      if (bytes.empty()) bytes = "x";
    }
    SCOPED_TRACE("round " + std::to_string(round));
    if (file_ != nullptr) {
      ASSERT_EQ(0, Mmff_CloseFile(file_, 0));
    }
    file_ = nullptr;
    drive_.Write("MAIL/IN.MMF", bytes);
    ASSERT_EQ(0, Mmff_OpenFile(&file_, "C:\\MAIL\\IN.MMF", kMmffLineEndCrLf, 0));
    int32_t before = -1;
    for (int reads = 0;; ++reads) {
      ASSERT_LT(reads, 200) << "reading does not come to an end";
      // The part files are removed before the result is looked at, so a read that fails halfway is
      // held to the same rule: nothing may remain in the work directory at the end.
      const int16_t rc = Read();
      (void)Mmff_RemovePartFiles(message_);
      if (rc != 0) break;
      // Each message must start behind the one before it. Starting from -1 lets the first message
      // begin at offset 0.
      ASSERT_GT(message_->start_offset, before);
      before = message_->start_offset;
    }
  }
  EXPECT_EQ(0u, PartFiles());
}

TEST_F(ReaderTest, MarkTakenTurnsTheFirstToIntoXo) {
  // The blanks before the first TO check that the mark lands on the keyword and not at the start
  // of the line. "XO" is as long as "TO", so marking overwrites two bytes and no size or offset in
  // the file changes.
  const std::string first = Lines({"FROM:SMTP:me@x", "  TO:SMTP:a@b", "TO:SMTP:c@d", "TEXT:3"}) + "abc";
  const std::string second = Lines({"TO:SMTP:e@f", "TEXT:0"});
  Open("VERSION:3.00\r\n" + first + second);
  ASSERT_EQ(0, Read());
  int32_t at = 0;
  ASSERT_EQ(0, File_Tell(file_->stream, &at));
  ASSERT_EQ(0, Mmff_MarkTaken(message_, file_));
  int32_t after = 0;
  ASSERT_EQ(0, File_Tell(file_->stream, &after));
  EXPECT_EQ(at, after) << "the position is kept";
  std::string want = first;
  want.replace(want.find("TO:SMTP:a@b"), 2, "XO");
  EXPECT_EQ("VERSION:3.00\r\n" + want + second, drive_.Read("MAIL/IN.MMF"));

  ASSERT_EQ(0, Read());
  EXPECT_STREQ("e@f", Recip(0).address) << "reading goes on where it stood";
  ASSERT_EQ(0, Mmff_RemovePartFiles(message_));

  // Reading from the top again shows the mark through the reader itself, not just in the bytes.
  ASSERT_EQ(0, File_Rewind(file_->stream));
  ASSERT_EQ(0, Read());
  EXPECT_EQ(1, message_->taken) << "the marked message now reads as taken";
}

// The mark goes on the line the reader takes as the first TO, however
// long, and that line reads as taken afterwards.
TEST_F(ReaderTest, OverLongFirstToLineCarriesTheMarkTheReaderSees) {
  // The first TO is far too long to become a recipient, yet it is the line that carries the mark.
  // Marking the shorter TO behind it would leave the first line as it was and put the mark where a
  // reader that judges by the first TO does not look.
  Open(Lines({"TO:SMTP:" + std::string(100000, 'x') + "@x", "TO:SMTP:ok@example.com", "TEXT:0"}) +
       Lines({"TO:SMTP:next@x", "TEXT:0"}));
  ASSERT_EQ(0, Read());
  EXPECT_EQ(0, message_->taken);
  ASSERT_EQ(0, Mmff_MarkTaken(message_, file_));
  EXPECT_EQ("XO:SMTP:xxx", drive_.Read("MAIL/IN.MMF").substr(0, 11));
  ASSERT_EQ(0, File_Rewind(file_->stream));
  ASSERT_EQ(0, Read());
  EXPECT_EQ(1, message_->taken);
  ASSERT_EQ(0, Read());
  EXPECT_EQ(0, message_->taken);
  EXPECT_STREQ("next@x", Recip(0).address);
}

TEST_F(ReaderTest, MarkTakenWithoutToChangesNothing) {
  const std::string bytes = Lines({"FROM:SMTP:me@x", "TEXT:0"});
  Open(bytes);
  ASSERT_EQ(0, Read());
  EXPECT_EQ(kMmffBadRecord, Mmff_MarkTaken(message_, file_));
  EXPECT_EQ(bytes, drive_.Read("MAIL/IN.MMF"));
  // A zeroed file structure stands for a file that was never opened, and is refused with a result
  // of its own.
  MmffFile closed{};
  EXPECT_EQ(kMmffNotOpen, Mmff_MarkTaken(message_, &closed));
}

TEST_F(ReaderTest, ReadErrorsAndFailedPartFilesReachTheCaller) {
  Open(Lines({"TO:SMTP:a@b", "TEXT:3"}) + "abc");
  // Makes the first read from the file fail; a count of 0 turns the fault off again, which each
  // step does before going on.
  Dos_FailAfter(DosFault::kRead, 1);
  EXPECT_EQ(kMmffReadError, Read());
  Dos_FailAfter(DosFault::kRead, 0);

  // Clearing the message touches no list file (none of them overflowed);
  // the first open is the text's part file.
  ASSERT_EQ(0, File_Rewind(file_->stream));
  Dos_FailAfter(DosFault::kOpen, 1);
  EXPECT_EQ(kMmffPartCreateFailed, Read());
  Dos_FailAfter(DosFault::kOpen, 0);
  // No file was created, so the message must not name one; otherwise a later removal would go
  // after a file that is not there.
  EXPECT_STREQ("", message_->text.path);
  EXPECT_EQ(0u, PartFiles());

  ASSERT_EQ(0, File_Rewind(file_->stream));
  // Here the part file exists by the time the write fails, so the caller still calls
  // Mmff_RemovePartFiles before the directory is expected to be empty.
  Dos_FailAfter(DosFault::kWrite, 1);
  EXPECT_EQ(kMmffPartWriteFailed, Read());
  Dos_FailAfter(DosFault::kWrite, 0);
  (void)Mmff_RemovePartFiles(message_);
  EXPECT_EQ(0u, PartFiles());
}

}  // namespace
