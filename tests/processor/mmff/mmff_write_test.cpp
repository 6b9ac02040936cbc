// Tests of the MMFF writer: the exact lines and groups, line ends, the
// encapsulated form, hand-over files, failures, and a round trip of many
// generated messages through the writer and the reader.
#include "processor/mmff/mmff_write.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/processor/mmff/mmff_fixture.h"

namespace {

using mmff_test::AddAttachment;
using mmff_test::AddRecipient;
using mmff_test::Address;
using mmff_test::kMail;
using mmff_test::MmffFixture;
using mmff_test::Part;

class WriterTest : public MmffFixture {
 protected:
  ~WriterTest() override {
    if (file_ != nullptr) {
      (void)Mmff_CloseFile(file_, 0);
    }
  }
  void Create(uint8_t line_end_type = kMmffLineEndCrLf) {
    ASSERT_EQ(0, Mmff_OpenFile(&file_, "C:\\MAIL\\OUT.MMF", line_end_type, 1));
  }
  std::string Output() const { return drive_.Read("MAIL/OUT.MMF"); }

  // The message of the golden tests: two recipients, a sender, a date,
  // three attachments (one with a name that is no DOS name, one empty) and
  // a text with mixed line ends.
  MmffMessage* Sample() {
    MmffMessage* m = NewMessage();
    AddRecipient(m, Address("SMTP", "ann@x.org"));
    AddRecipient(m, Address("CSI", "PO1/caf\xE9"));
    m->sender = Address("SMTP", "me@x");
    m->date = MmffDate{1993, 7, 4, 9, 5, 0};
    snprintf(m->subject, sizeof m->subject, "Hi");
    AddAttachment(m, Part("bad name.doc", PartFile("ATT0", "xy"), 2));
    AddAttachment(m, Part("A.TXT", PartFile("ATT1", "abc"), 3));
    AddAttachment(m, Part("Z.BIN", "", 0));
    snprintf(m->text.path, sizeof m->text.path, "%s", PartFile("TEXT", "line1\nline2\r").c_str());
    m->text.size = 12;
    return m;
  }

  MmffFile* file_ = nullptr;
};

TEST_F(WriterTest, PlainMessageGoldenBytes) {
  Create();
  MmffMessage* m = Sample();
  ASSERT_EQ(0, Mmff_WriteMessage(m, file_, 0, 0, nullptr, 0));
  EXPECT_EQ(
      "VERSION:3.00\r\n"
      "TO:SMTP:ann@x.org\r\n"
      "TO:CSI:PO1/caf^E9\r\n"
      "FROM:SMTP:me@x\r\n"
      "DATE:1993-07-04\r\n"
      "TIME:09:05\r\n"
      "SUBJECT:Hi\r\n"
      "PRIORITY:\r\n"
      "ATTACHMENT:0 2\r\n"
      "ATTACHMENT:A.TXT 3\r\n"
      "ATTACHMENT:Z.BIN 0\r\n"
      "TEXT:14\r\n"
      "line1\r\nline2\r\n"
      "xyabc",
      Output());
  EXPECT_EQ(14, m->text.size) << "the text's size is that of its rewritten file";
  EXPECT_EQ("line1\r\nline2\r\n", drive_.Read("WORK/TEXT"));
  EXPECT_EQ(3u, Names("WORK").size()) << "no scratch file left: the 3 part files";
}

TEST_F(WriterTest, LineEndsFollowTheFileType) {
  struct Case {
    uint8_t type;
    const char* le;
  };
  for (const Case& c :
       {Case{kMmffLineEndCr, "\r"}, Case{kMmffLineEndLf, "\n"}, Case{kMmffLineEndCrLf, "\r\n"}, Case{9, "\r"}}) {
    SCOPED_TRACE(static_cast<int>(c.type));
    drive_.Write("MAIL/OUT.MMF", "");
    Create(c.type);
    MmffMessage* m = NewMessage();
    AddRecipient(m, Address("SMTP", "a@b"));
    m->date = MmffDate{2004, 1, 2, 3, 4, 0};
    m->priority = '1';
    snprintf(m->text.path, sizeof m->text.path, "%s", PartFile("T", "x\r\ny\rz\n").c_str());
    m->text.size = 7;
    ASSERT_EQ(0, Mmff_WriteMessage(m, file_, 0, 0, nullptr, 0));
    const std::string le = c.le;
    const std::string text = "x" + le + "y" + le + "z" + le;
    EXPECT_EQ("VERSION:3.00" + le + "TO:SMTP:a@b" + le + "FROM::" + le + "DATE:2004-01-02" + le + "TIME:03:04" + le +
                  "SUBJECT:" + le + "PRIORITY:1" + le + "TEXT:" + std::to_string(text.size()) + le + text,
              Output());
    ASSERT_EQ(0, Mmff_CloseFile(file_, 0));
    file_ = nullptr;
  }
}

TEST_F(WriterTest, MessageWithoutDateGetsToday) {
  Create();
  MmffMessage* m = NewMessage();
  AddRecipient(m, Address("SMTP", "a@b"));
  ASSERT_EQ(0, Mmff_WriteMessage(m, file_, 0, 0, nullptr, 0));
  DosTime now;
  Dos_Now(&now);
  char want[32];
  snprintf(want, sizeof want, "DATE:%04d-%02d-%02d\r\n", now.year, now.month, now.day);
  const std::string out = Output();
  EXPECT_NE(std::string::npos, out.find(want)) << out;
  const size_t at = out.find("DATE:");
  ASSERT_NE(std::string::npos, at);
  const int month = std::stoi(out.substr(at + 10, 2));
  EXPECT_GE(month, 1);
  EXPECT_LE(month, 12);
}

TEST_F(WriterTest, P2SendGroupOfTheFourthOfJuly1993) {
  const MmffDate d{1993, 7, 4, 9, 5, 33};
  char buffer[kMmffGroupBuffer];
  uint16_t length = 0;
  ASSERT_EQ(0, Mmff_BuildGroup(buffer, "DATE", "P2SEND", &d, "\r\n", &length));
  const std::string want =
      "G:70:P2SEND:DATE\r\n"
      "I:6:YEAR\r\n1993\r\n"
      "I:3:MONTH\r\n7\r\n"
      "I:3:DAY\r\n4\r\n"
      "I:3:HOUR\r\n9\r\n"
      "I:3:MINUTE\r\n5\r\n";
  EXPECT_EQ(want, std::string(buffer));
  EXPECT_EQ(want.size(), length);

  Create();
  MmffMessage* m = NewMessage();
  AddRecipient(m, Address("SMTP", "a@b"));
  m->date = d;
  ASSERT_EQ(0, Mmff_WriteMessage(m, file_, 1, 0, nullptr, 0));
  EXPECT_NE(std::string::npos, Output().find("PRIORITY:\r\nEXT:" + want + "EXT:G:")) << Output();
}

TEST_F(WriterTest, AddressGroupGoldenText) {
  MmffAddress a = Address("SMTP", "a@b");
  a.list_mark = kMmffListTo;
  char buffer[kMmffGroupBuffer];
  uint16_t length = 0;
  ASSERT_EQ(0, Mmff_BuildGroup(buffer, "ADDR", "P1RECIP", &a, "\r\n", &length));
  EXPECT_EQ(
      "G:124:P1RECIP:ADDR\r\n"
      "I:4:TYPE\r\n20\r\n"
      "A:6:TYPE\r\nSMTP\r\n"
      "A:5:NAME\r\na@b\r\n"
      "G:14:FNAME:ALIAS\r\nI:3:FLAGS\r\n0\r\n"
      "G:14:GRPTAGS:TAGS\r\nI:3:COUNT\r\n0\r\n"
      "A:4:LIST\r\nTO\r\n",
      std::string(buffer, length));

  // Friendly name, tags, a CC mark; no LIST outside P1RECIP.
  a = Address("X400", "c=us", "Ann");
  a.flags = 2;
  a.tag_count = 2;
  a.tags[0] = 17;
  a.tags[1] = 255;
  a.list_mark = kMmffListCc;
  ASSERT_EQ(0, Mmff_BuildGroup(buffer, "ADDR", "P1RECIP", &a, "\n", &length));
  const std::string text(buffer, length);
  EXPECT_NE(std::string::npos, text.find("G:33:FNAME:ALIAS\nI:2:FLAGS\n2\nA:4:FRIENDLYNAME\nAnn\n")) << text;
  EXPECT_NE(std::string::npos, text.find("G:39:GRPTAGS:TAGS\nI:2:COUNT\n2\nI:3:INDEX\n17\nI:4:INDEX\n255\n")) << text;
  EXPECT_EQ(text.size() - 8, text.find("LIST\nCC\n"));
  ASSERT_EQ(0, Mmff_BuildGroup(buffer, "ADDR", "P2CC", &a, "\n", &length));
  EXPECT_EQ(std::string::npos, std::string(buffer, length).find("LIST"));
}

TEST_F(WriterTest, FileGroupGoldenText) {
  MmffPart p = Part("R.TXT", "", 1234567);
  p.type = 1;
  p.created = MmffDate{2001, 2, 3, 4, 5, 6};
  char buffer[kMmffGroupBuffer];
  uint16_t length = 0;
  ASSERT_EQ(0, Mmff_BuildGroup(buffer, "FILE", "P2ATT", &p, "\r\n", &length));
  EXPECT_EQ(
      "G:137:P2ATT:FILE\r\n"
      "I:3:TYPE\r\n1\r\n"
      "I:9:SIZE\r\n1234567\r\n"
      "A:7:NAME\r\nR.TXT\r\n"
      "G:70:CREATE:DATE\r\nI:6:YEAR\r\n2001\r\nI:3:MONTH\r\n2\r\nI:3:DAY\r\n3\r\nI:3:HOUR\r\n4\r\n"
      "I:3:MINUTE\r\n5\r\n",
      std::string(buffer, length));
}

// The reader takes the records back in any order, so only the bytes show
// where each one stands: after PRIORITY, P2SEND, the P1RECIP, P2TO, P2CC and
// P1GROUP entries, P1FROM, the P2ATT groups and HEADLEN; then ATTACHMENT and
// TEXT.
TEST_F(WriterTest, ExtendedRecordsStandInTheirOrderBeforeTheAttachmentLines) {
  Create();
  MmffMessage* m = Sample();
  ASSERT_EQ(0, Mmff_AppendAddress(m->p2to_list, Address("SMTP", "to@x")));
  ++m->p2to_count;
  ASSERT_EQ(0, Mmff_AppendAddress(m->p2cc_list, Address("SMTP", "cc@x")));
  ++m->p2cc_count;
  ASSERT_EQ(0, Mmff_AppendAddress(m->p1group_list, Address("CSI", "NET/PO/GROUP")));
  ++m->p1group_count;
  m->header_length = 77;
  ASSERT_EQ(0, Mmff_WriteMessage(m, file_, 1, 0, nullptr, 0));
  const std::string out = Output();
  std::vector<std::string> records;  // "KEYWORD:KIND" of every EXT line
  for (size_t at = out.find("\r\nEXT:"); at != std::string::npos; at = out.find("\r\nEXT:", at + 1)) {
    const size_t end = out.find("\r\n", at + 2);
    const std::string header = out.substr(at + 6, end - at - 6);
    const size_t length_end = header.find(':', 2);
    records.push_back(header.substr(0, 2) + header.substr(length_end + 1));
  }
  EXPECT_EQ((std::vector<std::string>{"G:P2SEND:DATE", "G:P1RECIP:ADDR", "G:P1RECIP:ADDR", "G:P2TO:ADDR", "G:P2CC:ADDR",
                                      "G:P1GROUP:ADDR", "G:P1FROM:ADDR", "G:P2ATT:FILE", "G:P2ATT:FILE", "G:P2ATT:FILE",
                                      "I:HEADLEN"}),
            records);
  EXPECT_NE(std::string::npos, out.find("PRIORITY:\r\nEXT:G:70:P2SEND:DATE\r\n")) << out;
  EXPECT_NE(std::string::npos, out.find("\r\nEXT:I:4:HEADLEN\r\n77\r\nATTACHMENT:0 2\r\n")) << out;
  EXPECT_NE(std::string::npos, out.find("NAME\r\nNET/PO/GROUP\r\n")) << out;
}

TEST_F(WriterTest, EncapsulatedFormHasNoToOrFromAndOnlyCsiGroups) {
  Create();
  MmffMessage* m = Sample();
  DosFile* dest = nullptr;
  drive_.Write("WORK/ENC", "OLD CONTENT THAT IS LONGER THAN NOTHING");
  ASSERT_EQ(0, File_Open(&dest, "C:\\WORK\\ENC", "r+b"));
  ASSERT_EQ(0, File_Seek(dest, 0, 2));
  ASSERT_EQ(0, Mmff_WriteMessage(m, file_, 0, 1, dest, kMmffOptXText | kMmffOptXAttach));
  ASSERT_EQ(0, File_Close(dest));
  const std::string out = drive_.Read("WORK/ENC");
  EXPECT_EQ(0u, out.find("DATE:1993-07-04\r\n")) << "from the stream's start";
  EXPECT_EQ(std::string::npos, out.find("\nTO:"));
  EXPECT_EQ(std::string::npos, out.find("\nFROM:"));
  EXPECT_EQ(std::string::npos, out.find("XTEXT")) << "options are off in this form";
  EXPECT_NE(std::string::npos, out.find("EXT:G:70:P2SEND:DATE"));
  size_t groups = 0;
  for (size_t at = out.find(":P1RECIP:ADDR"); at != std::string::npos; at = out.find(":P1RECIP:ADDR", at + 1)) {
    ++groups;
  }
  EXPECT_EQ(1u, groups);
  EXPECT_NE(std::string::npos, out.find("A:10:NAME\r\nPO1/caf\xE9\r\n")) << "the CSI one, unescaped";
  EXPECT_NE(std::string::npos, out.find("TEXT:14\r\nline1\r\nline2\r\nxyabc"));
  EXPECT_EQ("VERSION:3.00\r\n", Output()) << "the MMFF file itself receives nothing";
}

TEST_F(WriterTest, HandOverOptionsPutTextAndAttachmentsBesideTheFile) {
  Create(kMmffLineEndCrLf);
  MmffMessage* m = Sample();
  ASSERT_EQ(0, Mmff_WriteMessage(m, file_, 0, 0, nullptr, kMmffOptXText | kMmffOptXAttach));
  const std::string out = Output();
  EXPECT_EQ(std::string::npos, out.find("\nTEXT:")) << out;
  EXPECT_EQ(std::string::npos, out.find("line1")) << "the text's bytes are not in the file";
  EXPECT_EQ(std::string::npos, out.find("xyabc"));
  // XATTACH:<path> <name>, XTEXT:<path>; the files beside OUT.MMF.
  std::vector<std::string> paths;
  for (size_t at = out.find("XATTACH:"); at != std::string::npos; at = out.find("XATTACH:", at + 1)) {
    paths.push_back(out.substr(at + 8, out.find(' ', at) - at - 8));
  }
  const size_t xtext = out.find("XTEXT:");
  ASSERT_NE(std::string::npos, xtext) << out;
  paths.push_back(out.substr(xtext + 6, out.find('\r', xtext) - xtext - 6));
  ASSERT_EQ(3u, paths.size()) << out;
  EXPECT_NE(std::string::npos, out.find("XATTACH:" + paths[0] + " bad name.doc\r\n"));
  EXPECT_NE(std::string::npos, out.find("XATTACH:" + paths[1] + " A.TXT\r\n"));
  EXPECT_NE(std::string::npos, out.find("XATTACH:" + paths[1] + " A.TXT\r\nATTACHMENT:Z.BIN 0\r\n"))
      << "an empty attachment has no file to hand over and stays declared";
  EXPECT_EQ(0u, paths[0].rfind("C:\\MAIL\\", 0));
  EXPECT_EQ("xy", ReadDos(paths[0]));
  EXPECT_EQ("abc", ReadDos(paths[1]));
  EXPECT_EQ("line1\r\nline2\r\n", ReadDos(paths[2])) << "with the file's line ends";
  EXPECT_TRUE(out.size() > 4 && out.compare(out.size() - 2, 2, "\r\n") == 0) << "no content bytes at the end";
}

// A text and an attachment left in the file they were read from are
// written exactly as the same parts from their part files: the same lines,
// bytes and line ends, the same hand-over files with the same drawn names,
// and the source's position kept.
TEST_F(WriterTest, PartsLeftInTheirSourceAreWrittenAsFromTheirPartFiles) {
  const std::string texts[] = {"one\r\ntwo\r\n", "one\ntwo\n", "a\rb\r\nc\n\rd\r", std::string(20000, 'x') + "\r"};
  const std::string attachment = "AT\r\x01";
  for (const std::string& text : texts) {
    drive_.Write("WORK/SRC", "before" + text + attachment + "after");
    DosFile* source = nullptr;
    ASSERT_EQ(0, File_Open(&source, "C:\\WORK\\SRC", "rb"));
    for (uint8_t type : {kMmffLineEndCr, kMmffLineEndLf, kMmffLineEndCrLf}) {
      for (uint8_t options : {uint8_t{0}, static_cast<uint8_t>(kMmffOptXText | kMmffOptXAttach)}) {
        SCOPED_TRACE(std::to_string(text.size()) + " bytes, type " + std::to_string(type) + ", options " +
                     std::to_string(options));
        std::string written[2];
        std::string handed[2];
        for (int in_place = 0; in_place < 2; ++in_place) {
          Create(type);
          MmffMessage* m = NewMessage();
          AddRecipient(m, Address("SMTP", "a@b"));
          m->date = MmffDate{2000, 1, 1, 0, 0, 0};
          m->text.size = static_cast<int32_t>(text.size());
          if (in_place == 0) {
            snprintf(m->text.path, sizeof m->text.path, "%s", PartFile("TEXT", text).c_str());
            AddAttachment(m, Part("A.BIN", PartFile("ATT", attachment), 4));
          } else {
            snprintf(m->text.path, sizeof m->text.path, "C:\\WORK\\TEXT");
            (void)File_Delete(m->text.path);
            (void)File_Delete("C:\\WORK\\ATT");
            AddAttachment(m, Part("A.BIN", "C:\\WORK\\ATT", 4));
            m->text_source = source;
            m->text_offset = 6;
            m->text_stored = static_cast<int32_t>(text.size());
            m->attachment_source = source;
            m->attachments_in_place = 1;
            m->attachment_offsets[0] = static_cast<int64_t>(6 + text.size());
            ASSERT_EQ(0, Dos_Seek(source, 2, 0));
          }
          Dos_SRand(3);
          ASSERT_EQ(0, Mmff_WriteMessage(m, file_, 1, 0, nullptr, options));
          if (in_place == 1) {
            EXPECT_EQ(2, Dos_Tell(source));
          }
          written[in_place] = Output();
          for (const std::string keyword : {"XTEXT:", "XATTACH:"}) {
            const size_t at = written[in_place].find(keyword);
            EXPECT_EQ(options != 0, at != std::string::npos) << keyword;
            if (at == std::string::npos) continue;
            const size_t end = written[in_place].find_first_of(" \r\n", at);
            const std::string path = written[in_place].substr(at + keyword.size(), end - at - keyword.size());
            handed[in_place] += ReadDos(path) + "|";
            ASSERT_EQ(0, File_Delete(path.c_str()));
          }
          ASSERT_EQ(0, Mmff_CloseFile(file_, 0));
          file_ = nullptr;
          ASSERT_EQ(0, File_Delete("C:\\MAIL\\OUT.MMF"));
        }
        EXPECT_EQ(written[0], written[1]);
        EXPECT_EQ(handed[0], handed[1]);
      }
    }
    ASSERT_EQ(0, File_Close(source));
  }
}

TEST_F(WriterTest, FailedHandOverCarriesTheAttachmentInline) {
  Create();
  MmffMessage* m = NewMessage();
  AddRecipient(m, Address("SMTP", "a@b"));
  m->date = MmffDate{2000, 1, 1, 0, 0, 0};
  AddAttachment(m, Part("A.TXT", PartFile("ATT", "abc"), 3));
  // Opens: the attachment's file, then the copy beside OUT.MMF: that one
  // fails.
  Dos_FailAfter(DosFault::kOpen, 2);
  ASSERT_EQ(0, Mmff_WriteMessage(m, file_, 0, 0, nullptr, kMmffOptXAttach));
  Dos_FailAfter(DosFault::kOpen, 0);
  const std::string out = Output();
  EXPECT_EQ(std::string::npos, out.find("XATTACH")) << out;
  EXPECT_NE(std::string::npos, out.find("ATTACHMENT:A.TXT 3\r\nTEXT:0\r\nabc")) << out;
  EXPECT_EQ((std::vector<std::string>{"OUT.MMF"}), Names("MAIL"));
}

TEST_F(WriterTest, FailedWriteTakesItsHandOverFilesBack) {
  Create();
  MmffMessage* m = Sample();
  const std::string text = m->text.path;
  snprintf(m->text.path, sizeof m->text.path, "C:\\WORK\\GONE");  // fails after the attachments' copies
  EXPECT_NE(0, Mmff_WriteMessage(m, file_, 0, 0, nullptr, kMmffOptXAttach));
  EXPECT_EQ("VERSION:3.00\r\n", Output());
  EXPECT_EQ((std::vector<std::string>{"OUT.MMF"}), Names("MAIL")) << "no copy that nothing names";
  EXPECT_EQ(3u, Names("WORK").size()) << "the 3 part files";

  snprintf(m->text.path, sizeof m->text.path, "%s", text.c_str());
  ASSERT_EQ(0, Mmff_WriteMessage(m, file_, 0, 0, nullptr, kMmffOptXAttach));
  EXPECT_EQ(3u, Names("MAIL").size()) << "the two copies stay with the written message";
  EXPECT_EQ(3u, Names("WORK").size());
}

TEST_F(WriterTest, FailureWhileAssemblingLeavesTheFileUntouched) {
  Create();
  MmffMessage* m = Sample();
  struct Case {
    const char* label;
    DosFault fault;
    int n;
  };
  for (const Case& c : {Case{"the text cannot be opened for its line ends", DosFault::kOpen, 1},
                        Case{"the first line cannot be written", DosFault::kWrite, 1},
                        Case{"a part file cannot be opened", DosFault::kOpen, 3}}) {
    SCOPED_TRACE(c.label);
    Dos_FailAfter(c.fault, c.n);
    EXPECT_NE(0, Mmff_WriteMessage(m, file_, 1, 0, nullptr, 0));
    Dos_FailAfter(c.fault, 0);
    EXPECT_EQ("VERSION:3.00\r\n", Output());
    EXPECT_EQ(3u, Names("WORK").size()) << "the scratch file is gone";
  }
  EXPECT_EQ(0, Mmff_WriteMessage(m, file_, 1, 0, nullptr, 0));
  MmffFile closed{};
  EXPECT_EQ(kMmffNotOpen, Mmff_WriteMessage(m, &closed, 0, 0, nullptr, 0));
}

// The header is held in memory while it is small and goes through a scratch
// file in the working directory once it is large: the bytes are the same
// either way, only a large header makes a file (the scratch journal lists
// every file made), none is left, and a working directory that has gone
// fails the write with 781 and leaves the destination as it was.
TEST_F(WriterTest, HeaderGoesThroughAScratchFileOnlyWhenLarge) {
  struct Case {
    const char* label;
    int recipients;
    size_t address_length;
    uint8_t extended;
    bool large;
  };
  // A TO line of a 290-character address is 300 bytes: 13 of them and the
  // other lines stay below 4 KB, 14 do not.
  const Case cases[] = {
      {"one short recipient", 1, 8, 0, false},           {"just under the memory", 13, 290, 0, false},
      {"just over the memory", 14, 290, 0, true},        {"many long recipients", 40, 490, 0, true},
      {"extended, one short recipient", 1, 8, 1, false}, {"extended, groups beyond the memory", 13, 290, 1, true}};
  drive_.MakeDir("KS");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Create();
    MmffMessage* m = NewMessage();
    std::string to_lines;
    for (int i = 0; i < c.recipients; ++i) {
      std::string address = std::to_string(i) + "@";
      address += std::string(c.address_length - address.size(), static_cast<char>('a' + i % 26));
      AddRecipient(m, Address("SMTP", address.c_str()));
      to_lines += "TO:SMTP:" + address + "\r\n";
    }
    m->sender = Address("SMTP", "me@x");
    m->date = MmffDate{2000, 1, 2, 3, 4, 0};
    const size_t work_files = Names("WORK").size();

    const std::string directory = m->directory;
    snprintf(m->directory, sizeof m->directory, "C:\\GONE");
    EXPECT_EQ(kMmffScratchFailed, Mmff_WriteMessage(m, file_, c.extended, 0, nullptr, 0));
    snprintf(m->directory, sizeof m->directory, "%s", directory.c_str());
    EXPECT_EQ("VERSION:3.00\r\n", Output());

    ASSERT_EQ(0, File_BeginScratchJournal("C:\\KS\\KSTRL.TMP"));
    ASSERT_EQ(0, Mmff_WriteMessage(m, file_, c.extended, 0, nullptr, 0));
    const std::string journal = drive_.Read("KS/KSTRL.TMP");
    File_EndScratchJournal();
    EXPECT_EQ(c.large, journal.find("+C:\\WORK\\") != std::string::npos) << journal;
    EXPECT_EQ(work_files, Names("WORK").size()) << "no scratch file left";

    const std::string out = Output();
    const std::string head = "VERSION:3.00\r\n" + to_lines + "FROM:SMTP:me@x\r\nDATE:2000-01-02\r\nTIME:03:04\r\n";
    const std::string tail = "SUBJECT:\r\nPRIORITY:\r\n";
    EXPECT_EQ(0u, out.find(head));
    EXPECT_EQ(c.large, out.size() - std::string("VERSION:3.00\r\n").size() > 4096);
    if (c.extended != 0) {
      EXPECT_EQ(out.size() - 8, out.find("TEXT:0\r\n"));
      size_t groups = 0;
      for (size_t at = out.find("EXT:G:"); at != std::string::npos; at = out.find("EXT:G:", at + 1)) ++groups;
      EXPECT_EQ(static_cast<size_t>(c.recipients) + 2, groups) << "P2SEND, one P1RECIP each, P1FROM";
    } else {
      EXPECT_EQ(head + tail + "TEXT:0\r\n", out);
    }
    ASSERT_EQ(0, Mmff_CloseFile(file_, 0));
    file_ = nullptr;
    ASSERT_EQ(0, File_Delete("C:\\MAIL\\OUT.MMF"));
  }
}

// The text and the attachments go from their part files straight to the
// destination: a read or write that fails while they are copied cuts the
// destination back to what it held, and a later write is whole.
TEST_F(WriterTest, FailureWhileCopyingTheContentCutsTheDestinationBack) {
  Create();
  MmffMessage* m = NewMessage();
  AddRecipient(m, Address("SMTP", "a@b"));
  m->date = MmffDate{2000, 1, 1, 0, 0, 0};
  std::string text;
  while (text.size() < 300000) text += "a line of the text\r\n";
  snprintf(m->text.path, sizeof m->text.path, "%s", PartFile("TEXT", text).c_str());
  m->text.size = static_cast<int32_t>(text.size());
  AddAttachment(m, Part("A.BIN", PartFile("ATT", std::string(200000, '\x01')), 200000));
  ASSERT_EQ(0, Mmff_WriteMessage(m, file_, 0, 0, nullptr, 0));
  const std::string one = Output();
  const size_t work_files = Names("WORK").size();
  struct Case {
    const char* label;
    DosFault fault;
    int n;
  };
  // Copies move 128 bytes a call: the 1000th falls in the text, the 3000th
  // in the attachment.
  const Case cases[] = {{"a read of the text", DosFault::kRead, 1000},
                        {"a read of the attachment", DosFault::kRead, 3000},
                        {"a write of the text", DosFault::kWrite, 1000},
                        {"a write of the attachment", DosFault::kWrite, 3000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Dos_FailAfter(c.fault, c.n);
    EXPECT_NE(0, Mmff_WriteMessage(m, file_, 0, 0, nullptr, 0));
    Dos_FailAfter(c.fault, 0);
    EXPECT_EQ(one, Output());
    EXPECT_EQ(work_files, Names("WORK").size()) << "the scratch file is gone";
  }
  ASSERT_EQ(0, Mmff_WriteMessage(m, file_, 0, 0, nullptr, 0));
  EXPECT_EQ(one + one.substr(std::string("VERSION:3.00\r\n").size()), Output());

  // The encapsulated form is written from its stream's start, over what
  // the stream holds: a failure while its content is read leaves it as it
  // was.
  drive_.Write("WORK/ENC", "OLD CONTENT");
  DosFile* dest = nullptr;
  ASSERT_EQ(0, File_Open(&dest, "C:\\WORK\\ENC", "r+b"));
  Dos_FailAfter(DosFault::kRead, 1000);
  EXPECT_NE(0, Mmff_WriteMessage(m, file_, 0, 1, dest, 0));
  Dos_FailAfter(DosFault::kRead, 0);
  ASSERT_EQ(0, File_Close(dest));
  EXPECT_EQ("OLD CONTENT", drive_.Read("WORK/ENC"));
}

// An empty encapsulation file (the fresh one each wrapped message gets)
// takes the message straight, without a scratch file when its header is
// small, and is left empty again by a failure while the content is copied;
// what it receives is what a file that held something receives.
TEST_F(WriterTest, EncapsulationIntoAnEmptyFileTakesTheContentStraight) {
  Create();
  MmffMessage* m = Sample();
  AddAttachment(m, Part("BIG.BIN", PartFile("BIG", std::string(200000, '\x02')), 200000));
  drive_.MakeDir("KS");
  drive_.Write("WORK/FULL", "X");
  DosFile* full = nullptr;
  ASSERT_EQ(0, File_Open(&full, "C:\\WORK\\FULL", "r+b"));
  ASSERT_EQ(0, Mmff_WriteMessage(m, file_, 0, 1, full, 0));
  ASSERT_EQ(0, File_Close(full));

  drive_.Write("WORK/ENC", "");
  DosFile* empty = nullptr;
  ASSERT_EQ(0, File_Open(&empty, "C:\\WORK\\ENC", "r+b"));
  // Copies move 128 bytes a read: the 1000th falls in the big attachment,
  // after the header and the text have gone in.
  Dos_FailAfter(DosFault::kRead, 1000);
  EXPECT_NE(0, Mmff_WriteMessage(m, file_, 0, 1, empty, 0));
  Dos_FailAfter(DosFault::kRead, 0);
  EXPECT_EQ(0, Dos_FileSize(empty)) << "cut back to empty";
  ASSERT_EQ(0, File_BeginScratchJournal("C:\\KS\\KSTRL.TMP"));
  ASSERT_EQ(0, Mmff_WriteMessage(m, file_, 0, 1, empty, 0));
  const std::string journal = drive_.Read("KS/KSTRL.TMP");
  File_EndScratchJournal();
  ASSERT_EQ(0, File_Close(empty));
  EXPECT_EQ(std::string::npos, journal.find("+C:\\WORK\\")) << journal;
  EXPECT_EQ(drive_.Read("WORK/FULL"), drive_.Read("WORK/ENC"));
}

TEST_F(WriterTest, AttachmentDeclaredWithTheBytesItsFileHolds) {
  // A message read from a file that ended early has a shorter part file
  // than its declared size: the header must match the bytes that follow.
  Create();
  MmffMessage* m = NewMessage();
  AddRecipient(m, Address("SMTP", "a@b"));
  m->date = MmffDate{2000, 1, 1, 0, 0, 0};
  AddAttachment(m, Part("A.TXT", PartFile("ATT", "ab"), 500));
  AddAttachment(m, Part("B.TXT", PartFile("ATTB", ""), 7));
  ASSERT_EQ(0, Mmff_WriteMessage(m, file_, 1, 0, nullptr, 0));
  const std::string out = Output();
  EXPECT_NE(std::string::npos, out.find("I:3:SIZE\r\n2\r\nA:7:NAME\r\nA.TXT\r\n")) << out;
  EXPECT_NE(std::string::npos, out.find("I:3:SIZE\r\n0\r\nA:7:NAME\r\nB.TXT\r\n")) << out;
  EXPECT_NE(std::string::npos, out.find("ATTACHMENT:A.TXT 2\r\nATTACHMENT:B.TXT 0\r\nTEXT:0\r\nab")) << out;
  EXPECT_TRUE(out.size() > 2 && out.compare(out.size() - 4, 4, "\r\nab") == 0) << out;
  // Even the emptied one is still the message's file, removed with it.
  ASSERT_EQ(0, Mmff_RemovePartFiles(m));
  EXPECT_TRUE(Names("WORK").empty()) << "no file is left";
}

// ---------------------------------------------------------------------------
// Round trip

struct Generator {
  std::mt19937 rng;
  uint32_t Below(uint32_t n) { return n == 0 ? 0 : rng() % n; }
  // Text of length up to max without CR, LF or NUL; no white space at the
  // ends (values are trimmed when read); optionally with bytes above 0x7F.
  std::string Text(size_t max, bool high, const char* avoid = "") {
    const size_t n = Below(static_cast<uint32_t>(max + 1));
    std::string s;
    while (s.size() < n) {
      char c = static_cast<char>(high && Below(4) == 0 ? 0x80 + Below(128) : 0x20 + Below(95));
      if (strchr(avoid, c) != nullptr && c != 0) continue;
      s += c;
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    while (!s.empty() && s.front() == ' ') s.erase(0, 1);
    return s;
  }
  MmffAddress Addr(const std::string& unique, bool line_safe) {
    MmffAddress a;
    Mmff_ClearAddress(&a);
    std::string type = Text(6, false, ": ");
    snprintf(a.type_text, sizeof a.type_text, "%s", type.c_str());
    a.type_code = static_cast<uint8_t>(Below(256));
    // Recipients also travel in TO lines (escaped, values of at most 256
    // characters, carets read as escapes); other entries only in groups.
    const std::string address = unique + (line_safe ? Text(60, true, "^") : Text(480, true));
    snprintf(a.address, sizeof a.address, "%s", address.c_str());
    a.address_length = static_cast<uint16_t>(strlen(a.address));
    const std::string friendly = Text(75, true);
    snprintf(a.friendly, sizeof a.friendly, "%s", friendly.c_str());
    a.friendly_length = static_cast<uint16_t>(strlen(a.friendly));
    a.flags = static_cast<uint8_t>(Below(256));
    a.tag_count = static_cast<uint8_t>(Below(4) == 0 ? Below(256) : Below(3));
    for (int i = 0; i < a.tag_count; ++i) a.tags[i] = static_cast<uint8_t>(Below(256));
    a.tags_read = a.tag_count;
    const uint8_t marks[] = {0, kMmffListTo, kMmffListCc};
    a.list_mark = marks[Below(3)];
    return a;
  }
  MmffDate Date() {
    return MmffDate{static_cast<int16_t>(1980 + Below(120)), static_cast<uint8_t>(1 + Below(12)),
                    static_cast<uint8_t>(1 + Below(31)),     static_cast<uint8_t>(Below(24)),
                    static_cast<uint8_t>(Below(60)),         0};
  }
  std::string Bytes(size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
  }
  // A text with CR LF line ends only, so it passes the rewrite unchanged.
  std::string MessageText(size_t max_lines) {
    std::string s;
    const size_t lines = Below(static_cast<uint32_t>(max_lines + 1));
    for (size_t i = 0; i < lines; ++i) s += Text(Below(8) == 0 ? 2000 : 70, true) + "\r\n";
    return s;
  }
};

void ExpectSameAddress(const MmffAddress& want, const MmffAddress& got, bool with_list) {
  EXPECT_STREQ(want.address, got.address);
  EXPECT_EQ(want.address_length, got.address_length);
  EXPECT_STREQ(want.type_text, got.type_text);
  EXPECT_EQ(want.type_code, got.type_code);
  EXPECT_STREQ(want.friendly, got.friendly);
  EXPECT_EQ(want.friendly_length, got.friendly_length);
  EXPECT_EQ(want.flags, got.flags);
  EXPECT_EQ(want.tag_count, got.tag_count);
  EXPECT_EQ(want.tag_count, got.tags_read);
  EXPECT_EQ(0, memcmp(want.tags, got.tags, want.tag_count));
  if (with_list) {
    EXPECT_EQ(want.list_mark, got.list_mark);
  }
}

void ExpectSameDate(const MmffDate& want, const MmffDate& got) {
  EXPECT_EQ(want.year, got.year);
  EXPECT_EQ(want.month, got.month);
  EXPECT_EQ(want.day, got.day);
  EXPECT_EQ(want.hour, got.hour);
  EXPECT_EQ(want.minute, got.minute);
  EXPECT_EQ(0, got.second) << "SECOND is never written";
}

struct Model {
  std::string subject;
  MmffDate date;
  uint8_t priority;
  uint16_t header_length;
  MmffAddress sender;
  std::vector<MmffAddress> lists[4];  // P1RECIP, P2TO, P2CC, P1GROUP
  std::vector<MmffPart> parts;
  std::vector<std::string> part_bytes;
  std::string text;
};

// The address lists of a generated message: a few entries each, now and
// then many; at least one recipient, since compaction drops messages
// without any.
void GenerateLists(Generator* gen, MmffMessage* m, Model* model) {
  Spool* lists[4] = {m->recips, m->p2to_list, m->p2cc_list, m->p1group_list};
  uint16_t* counts[4] = {&m->recip_count, &m->p2to_count, &m->p2cc_count, &m->p1group_count};
  for (int l = 0; l < 4; ++l) {
    const uint32_t count = gen->Below(5) == 0 ? gen->Below(40) : gen->Below(4);
    for (uint32_t i = 0; i < count; ++i) {
      const MmffAddress a = gen->Addr("L" + std::to_string(l) + "-" + std::to_string(i) + "-", /*line_safe=*/l == 0);
      ASSERT_EQ(0, Mmff_AppendAddress(lists[l], a));
      ++*counts[l];
      model->lists[l].push_back(a);
    }
  }
  if (model->lists[0].empty()) {
    const MmffAddress a = gen->Addr("only-", true);
    ASSERT_EQ(0, Mmff_AppendAddress(m->recips, a));
    ++m->recip_count;
    model->lists[0].push_back(a);
  }
}

// A generated message: header fields, lists, attachments of every size
// (empty, small, past a piece) and a text in the file's line ends.
// part_file(name, bytes) makes a part file and gives its DOS path.
template <typename PartFileFn>
void GenerateMessage(Generator* gen, uint8_t type, PartFileFn part_file, MmffMessage* m, Model* model) {
  model->subject = gen->Text(40, true);
  snprintf(m->subject, sizeof m->subject, "%s", model->subject.c_str());
  model->date = m->date = gen->Date();
  model->priority = m->priority = gen->Below(3) == 0 ? 0 : static_cast<uint8_t>('!' + gen->Below(94));
  model->header_length = m->header_length = gen->Below(2) == 0 ? 0 : static_cast<uint16_t>(1 + gen->Below(65535));
  model->sender = m->sender = gen->Addr("s", true);
  ASSERT_NO_FATAL_FAILURE(GenerateLists(gen, m, model));
  const uint32_t attachments = gen->Below(4) == 0 ? gen->Below(12) : gen->Below(3);
  for (uint32_t i = 0; i < attachments; ++i) {
    const size_t size = gen->Below(5) == 0 ? 0 : gen->Below(8) == 0 ? 40000 + gen->Below(40000) : gen->Below(600);
    const std::string bytes = gen->Bytes(size);
    MmffPart p = Part(gen->Text(32, true).c_str(), size == 0 ? "" : part_file("P", bytes), static_cast<int32_t>(size));
    p.type = static_cast<uint8_t>(gen->Below(256));
    p.created = gen->Date();
    AddAttachment(m, p);
    model->parts.push_back(p);
    model->part_bytes.push_back(bytes);
  }
  std::string text = gen->MessageText(gen->Below(6) == 0 ? 300 : 5);
  if (type == kMmffLineEndLf) {
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
  }
  model->text = text;
  if (!text.empty()) {
    snprintf(m->text.path, sizeof m->text.path, "%s", part_file("T", text).c_str());
    m->text.size = static_cast<int32_t>(text.size());
  }
}

// The message read back (r) holds what the model says; read_dos(path) gives
// a part file's bytes.
template <typename ReadDosFn>
void ExpectReadBack(const Model& want, MmffMessage* r, ReadDosFn read_dos) {
  EXPECT_EQ(want.subject, r->subject);
  ExpectSameDate(want.date, r->date);
  EXPECT_EQ(want.priority, r->priority);
  EXPECT_EQ(want.header_length, r->header_length);
  ExpectSameAddress(want.sender, r->sender, false);
  Spool* lists[4] = {r->recips, r->p2to_list, r->p2cc_list, r->p1group_list};
  const uint16_t counts[4] = {r->recip_count, r->p2to_count, r->p2cc_count, r->p1group_count};
  for (int l = 0; l < 4; ++l) {
    ASSERT_EQ(want.lists[l].size(), counts[l]) << "list " << l;
    for (uint16_t i = 0; i < counts[l]; ++i) {
      SCOPED_TRACE("list " + std::to_string(l) + " entry " + std::to_string(i));
      MmffAddress got;
      ASSERT_EQ(0, Mmff_GetAddress(lists[l], i, &got));
      ExpectSameAddress(want.lists[l][i], got, l == 0);
    }
  }
  ASSERT_EQ(want.parts.size(), r->attachment_count);
  for (uint16_t i = 0; i < r->attachment_count; ++i) {
    SCOPED_TRACE("attachment " + std::to_string(i));
    MmffPart got;
    ASSERT_EQ(0, Mmff_GetPart(r->attachments, i, &got));
    EXPECT_STREQ(want.parts[i].name, got.name);
    EXPECT_EQ(want.parts[i].type, got.type);
    EXPECT_EQ(want.parts[i].size, got.size);
    ExpectSameDate(want.parts[i].created, got.created);
    EXPECT_EQ(want.part_bytes[i], got.size > 0 ? read_dos(got.path) : std::string());
  }
  EXPECT_EQ(want.text, r->text.size > 0 ? read_dos(r->text.path) : std::string());
}

TEST_F(WriterTest, ManyGeneratedMessagesReadBackWithTheSameFields) {
  for (uint8_t type : {kMmffLineEndCrLf, kMmffLineEndLf}) {
    SCOPED_TRACE("line-end type " + std::to_string(type));
    drive_.Write("MAIL/OUT.MMF", "");
    Create(type);
    Generator gen{std::mt19937(type * 1000u + 17u)};
    int file_counter = 0;
    // Each part file gets a name of its own: its prefix and a running number.
    auto part_file = [&](const char* prefix, const std::string& bytes) {
      return PartFile(prefix + std::to_string(file_counter++), bytes);
    };
    std::vector<Model> models;
    for (int n = 0; n < 40; ++n) {
      MmffMessage* m = NewMessage();
      Model model{};
      ASSERT_NO_FATAL_FAILURE(GenerateMessage(&gen, type, part_file, m, &model));
      ASSERT_EQ(0, Mmff_WriteMessage(m, file_, 1, 0, nullptr, 0)) << "message " << n;
      ASSERT_EQ(0, Mmff_RemovePartFiles(m));
      models.push_back(model);
    }

    ASSERT_EQ(0, File_Rewind(file_->stream));
    MmffMessage* r = NewMessage();
    auto read_dos = [&](const std::string& path) { return ReadDos(path); };
    for (size_t n = 0; n < models.size(); ++n) {
      SCOPED_TRACE("message " + std::to_string(n));
      ASSERT_EQ(0, Mmff_ReadMessage(r, file_));
      ASSERT_NO_FATAL_FAILURE(ExpectReadBack(models[n], r, read_dos));
      ASSERT_EQ(0, Mmff_RemovePartFiles(r));
    }
    EXPECT_EQ(kMmffNoMoreMessages, Mmff_ReadMessage(r, file_));
    ASSERT_EQ(0, Mmff_CloseFile(file_, 0));
    file_ = nullptr;
  }
}

}  // namespace
