// tests/processor/mmff/mmff_fixture.h: a temporary drive with a work directory for
// messages (C:\WORK) and a directory for MMFF files (C:\MAIL), and small
// helpers to build and inspect messages.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "processor/mmff/mmff.h"
#include "processor/mmff/mmff_file.h"
#include "processor/mmff/mmff_read.h"
#include "processor/mmff/mmff_write.h"
#include "tests/support/temp_drive.h"

namespace mmff_test {

inline constexpr const char* kWork = "C:\\WORK";
inline constexpr const char* kMail = "C:\\MAIL";

// Owns the drive and the messages a test makes. Tests get messages from NewMessage and must not
// free them; the destructor does so while drive_ still exists, because members are destroyed after
// its body.
class MmffFixture : public ::testing::Test {
 protected:
  MmffFixture() {
    drive_.MakeDir("WORK");
    drive_.MakeDir("MAIL");
  }
  ~MmffFixture() override {
    // The faults outlive a test, and an ASSERT may leave one armed. They are cleared before the
    // messages are freed, so that cleaning up does not run into them either.
    Dos_FailAfter(DosFault::kOpen, 0);
    Dos_FailAfter(DosFault::kWrite, 0);
    Dos_FailAfter(DosFault::kRead, 0);
    Dos_FailAfter(DosFault::kRename, 0);
    Dos_FailAfter(DosFault::kClose, 0);
    for (MmffMessage* m : messages_) (void)Mmff_FreeMessage(m);
  }

  MmffMessage* NewMessage() {
    MmffMessage* m = nullptr;
    // EXPECT and not ASSERT, which needs a function returning void. On failure the caller may get
    // null.
    EXPECT_EQ(0, Mmff_NewMessage(&m, kWork));
    if (m != nullptr) messages_.push_back(m);
    return m;
  }

  // Host-relative name of a DOS path on C: ("C:\MAIL\X" -> "MAIL/X").
  static std::string Rel(const std::string& dos) {
    // Drops "C:\". A path shorter than three characters, such as the empty path of a part of size
    // 0, makes substr throw.
    std::string r = dos.substr(3);
    for (char& c : r) {
      if (c == '\\') c = '/';
    }
    return r;
  }
  std::string ReadDos(const std::string& dos) const { return drive_.Read(Rel(dos)); }

  // Names in a directory of the drive ("WORK"), sorted.
  std::vector<std::string> Names(const std::string& dir) const {
    std::vector<std::string> names;
    DosFind* find = Dos_FindOpen();
    DosFindEntry entry;
    const std::string pattern = "C:\\" + dir + "\\*.*";
    // Hidden and system files are asked for too, so a leftover with those attributes shows up. A
    // failed first search gives an empty list.
    for (int16_t rc = Dos_FindFirst(find, pattern.c_str(), kDosAttrHidden | kDosAttrSystem, &entry); rc == 0;
         rc = Dos_FindNext(find, &entry)) {
      names.push_back(entry.name);
    }
    Dos_FindClose(find);
    std::sort(names.begin(), names.end());
    return names;
  }

  // A part file in C:\WORK holding bytes; its DOS path.
  std::string PartFile(const std::string& name, const std::string& bytes) const {
    drive_.Write("WORK/" + name, bytes);
    return std::string(kWork) + "\\" + name;
  }

  kestrel_test::TempDrive drive_;
  std::vector<MmffMessage*> messages_;
};

inline MmffAddress Address(const char* type, const char* address, const char* friendly = "") {
  MmffAddress a;
  Mmff_ClearAddress(&a);
  snprintf(a.type_text, sizeof a.type_text, "%s", type);
  // The code is looked up from the full argument, while type_text may have been cut to its field.
  // The lengths below are taken from the stored text, so they hold after a cut as well.
  a.type_code = Mmff_TypeCode(type);
  snprintf(a.address, sizeof a.address, "%s", address);
  a.address_length = static_cast<uint16_t>(strlen(a.address));
  snprintf(a.friendly, sizeof a.friendly, "%s", friendly);
  a.friendly_length = static_cast<uint16_t>(strlen(a.friendly));
  return a;
}

inline MmffPart Part(const char* name, const std::string& path, int32_t size) {
  MmffPart p;
  Mmff_ClearPart(&p);
  snprintf(p.name, sizeof p.name, "%s", name);
  snprintf(p.path, sizeof p.path, "%s", path.c_str());
  p.size = size;
  return p;
}

inline void AddRecipient(MmffMessage* m, const MmffAddress& a) {
  // The count is kept apart from the list, so both must grow together. A failed append leaves this
  // helper before the count rises, but the calling test goes on.
  ASSERT_EQ(0, Mmff_AppendAddress(m->recips, a));
  ++m->recip_count;
}

inline void AddAttachment(MmffMessage* m, const MmffPart& p) {
  ASSERT_EQ(0, Mmff_AppendPart(m->attachments, p));
  ++m->attachment_count;
}

}  // namespace mmff_test
