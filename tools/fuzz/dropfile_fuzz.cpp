// links: processor
// tools/fuzz/dropfile_fuzz.cpp: a drop file of any content, used as a run
// would use it.
// Build: tools/fuzz/build.sh; run: tools/fuzz/run.sh dropfile 300 4 65536
// Seeds: FUZZ_MAKE_SEEDS=DIR build/fuzz/fuzz/dropfile_fuzz writes drop
// files made by this system into DIR and exits.
//
// Input: byte 0 holds flags (bit 0: the VOXA gateway; bit 1: deliver only
// class '3' and above; bit 2: mark encapsulated before delivering; bits 3-7:
// a platform fault during the close), byte 1 the clean-up threshold, then
// the drop file's bytes. The harness surveys the file (which must change
// nothing), opens it as a run does (a damaged file is set aside and its
// readable messages recovered into a new one), counts, takes every pending
// message in turn and marks it delivered, adds one message and closes
// (compacting when the threshold says so). When the pass met no failure but
// the injected one, the file must open again and hold exactly the one
// message added, and a salvage of a set-aside copy must find nothing left
// to copy.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/dos.h"
#include "processor/mmff/mmff.h"
#include "processor/routing/dropfile.h"
#include "processor/routing/recover.h"
#include "tools/fuzz/fuzz_drive.h"

namespace {

constexpr const char* kPath = "C:\\DROP.BIN";
constexpr const char* kSubject = "added by the harness";

// Fills message with one recipient, a short text and one attachment.
bool FillMessage(MmffMessage* m, uint8_t priority, const char* subject) {
  fuzz::FuzzDrive& drive = fuzz::FuzzDrive::Get();
  if (Mmff_ClearMessage(m) != 0) return false;
  std::snprintf(m->subject, sizeof m->subject, "%s", subject);
  m->priority = priority;
  m->date = MmffDate{1994, 3, 1, 12, 0, 0};
  Mmff_ClearAddress(&m->sender);
  std::strcpy(m->sender.address, "from@example.org");
  m->sender.address_length = 16;
  std::strcpy(m->sender.type_text, "SMTP");
  m->sender.type_code = kMmffTypeSmtp;
  MmffAddress to = m->sender;
  std::strcpy(to.address, "NET/PO/MAILBOX");
  to.address_length = 14;
  std::strcpy(to.type_text, "CSI");
  to.type_code = kMmffTypeCsi;
  to.list_mark = kMmffListTo;
  if (Mmff_AppendAddress(m->recips, to) != 0) return false;
  m->recip_count = 1;
  if (Mmff_AppendAddress(m->p2to_list, to) != 0) return false;
  m->p2to_count = 1;
  static const uint8_t kText[] = "The text of the message.\r\n";
  drive.Write("TEMP/TEXT.SRC", kText, sizeof kText - 1);
  std::strcpy(m->text.path, "C:\\TEMP\\TEXT.SRC");
  m->text.size = sizeof kText - 1;
  m->text_bytes = sizeof kText - 1;
  static const uint8_t kAttachment[] = {0, 1, 2, 0x1A, 0xFF};
  drive.Write("TEMP/ATT.SRC", kAttachment, sizeof kAttachment);
  MmffPart part;
  Mmff_ClearPart(&part);
  std::strcpy(part.name, "ATT.DAT");
  std::strcpy(part.path, "C:\\TEMP\\ATT.SRC");
  part.size = sizeof kAttachment;
  part.type = 3;
  if (Mmff_AppendPart(m->attachments, part) != 0) return false;
  m->attachment_count = 1;
  return true;
}

// Takes every pending message of the class, marking each. false when a step
// failed. *taken counts the messages taken.
bool Deliver(DropFile** drop, const char* gateway, MmffMessage* m, int16_t lowest, bool encapsulate_first, int* taken) {
  *taken = 0;
  for (long guard = 0;; ++guard) {
    // No file holds more than 65,535 messages, and a marked message is
    // never given again.
    CHECK(guard <= 65536);
    uint32_t number = kDropNoNumber;
    uint8_t marks = 0;
    const int16_t next = Recover_NextPending(m, drop, kPath, gateway, "C:\\TEMP", lowest, &number, &marks);
    (void)Mmff_RemovePartFiles(m);
    if (next == kDropNoneFound) return true;
    if (next != 0) {
      if (std::getenv("FUZZ_VERBOSE") != nullptr) std::fprintf(stderr, "next pending: %d\n", next);
      return false;
    }
    CHECK((marks & kDropDelivered) == 0);
    CHECK(std::memchr(m->subject, '\0', sizeof m->subject) != nullptr);
    ++*taken;
    if (encapsulate_first && DropFile_Mark(*drop, number, kDropMarkEncapsulated) != 0) return false;
    const int16_t marked = DropFile_Mark(*drop, number, 0);
    if (marked != 0) {
      if (std::getenv("FUZZ_VERBOSE") != nullptr) std::fprintf(stderr, "mark %u: %d\n", number, marked);
      return false;
    }
    CHECK(DropFile_CountPending(*drop, 0) >= 0);
  }
}

// The bytes of a file on the drive ("" when missing).
std::string Bytes(const char* name) {
  std::ifstream in(fuzz::FuzzDrive::Get().c() / name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void MakeSeeds(const char* dir) {
  fuzz::FuzzDrive& drive = fuzz::FuzzDrive::Get();
  struct Seed {
    const char* gateway;
    int messages;
    int delivered;
    bool close;  // false: the bytes of a run that died with the file open
  };
  const Seed seeds[] = {
      {"SMTP", 0, 0, true}, {"SMTP", 1, 0, true}, {"SMTP", 3, 1, true}, {"VOXA", 2, 0, true}, {"SMTP", 3, 2, false}};
  int n = 0;
  for (const Seed& s : seeds) {
    drive.MakeDir("TEMP");
    MmffMessage* m = nullptr;
    CHECK(Mmff_NewMessage(&m, "C:\\TEMP") == 0);
    int16_t result = 0;
    DropFile* drop = DropFile_Open(kPath, s.gateway, &result);
    CHECK(drop != nullptr);
    for (int i = 0; i < s.messages; ++i) {
      CHECK(FillMessage(m, static_cast<uint8_t>("1R3"[i % 3]), "seed message"));
      uint32_t number = 0;
      CHECK(DropFile_AddMessage(drop, m, &number) == 0);
      if (i < s.delivered) CHECK(DropFile_Mark(drop, number, 0) == 0);
    }
    const std::string host = (drive.c() / "DROP.BIN").string();
    if (s.close) CHECK(DropFile_Close(drop, 99) == 0);
    std::ifstream in(host, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!s.close) CHECK(DropFile_Close(drop, 99) == 0);
    const std::string head(1, static_cast<char>(s.gateway[0] == 'V' ? 1 : 0));
    std::ofstream out(std::filesystem::path(dir) / ("seed" + std::to_string(n++)), std::ios::binary);
    out << head << static_cast<char>(n * 20) << bytes;
    (void)Mmff_FreeMessage(m);
    drive.Clear();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* dir = std::getenv("FUZZ_MAKE_SEEDS")) {
    MakeSeeds(dir);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FuzzDrive& drive = fuzz::FuzzDrive::Get();
  if (size < 2) return 0;
  const uint8_t flags = data[0];
  const uint8_t threshold = data[1];
  const char* gateway = (flags & 1) != 0 ? "VOXA" : "SMTP";
  const int16_t lowest = (flags & 2) != 0 ? '3' : -1;
  const bool encapsulate = (flags & 4) != 0;
  drive.MakeDir("TEMP");
  if (size > 2) drive.Write("DROP.BIN", data + 2, size - 2);

  // A survey of any bytes ends and changes nothing.
  const std::string given = Bytes("DROP.BIN");
  DropSurvey survey{};
  (void)DropFile_Verify(kPath, gateway, nullptr, nullptr, &survey);
  CHECK(Bytes("DROP.BIN") == given);

  MmffMessage* m = nullptr;
  CHECK(Mmff_NewMessage(&m, "C:\\TEMP") == 0);
  int16_t result = -7;
  DropFile* drop = Recover_OpenDropFile(kPath, gateway, "C:\\TEMP", &result);
  CHECK((drop != nullptr) == (result == 0));
  int taken = 0;
  bool clean = drop != nullptr && Deliver(&drop, gateway, m, lowest, encapsulate, &taken);
  if (drop != nullptr) {
    for (int c : {0, 32, 49, 51, 67, 255}) CHECK(DropFile_CountPending(drop, static_cast<uint8_t>(c)) >= 0);
    // Marking a number the file may not hold.
    const int16_t stray = DropFile_Mark(drop, 12345, 0);
    CHECK(stray == 0 || stray == kDropNoSuchNumber || stray == kDropRecordRead || stray == kDropRecordSeek);
    uint32_t number = 0;
    CHECK(FillMessage(m, '5', kSubject));
    clean = DropFile_AddMessage(drop, m, &number) == 0 && clean;
    // Bits 3-7 of the flags: a fault in the close (and its compaction), the
    // n-th open, write, read, rename or close failing.
    const int fault = flags >> 3;
    if (fault != 0) Dos_FailAfter(static_cast<DosFault>(fault % 5), 1 + fault / 5);
    const bool closed = DropFile_Close(drop, threshold) == 0;
    for (int f = 0; f < 5; ++f) Dos_FailAfter(static_cast<DosFault>(f), 0);
    clean = clean && (closed || fault != 0);
    if (clean && lowest == -1) {
      // Everything stored was delivered and one message added; a failed
      // close loses none of it.
      drop = DropFile_Open(kPath, gateway, &result);
      if (drop == nullptr) std::fprintf(stderr, "reopen: %d\n", result);
      CHECK(drop != nullptr);
      CHECK(DropFile_CountPending(drop, 0) == 1);
      CHECK(Deliver(&drop, gateway, m, -1, false, &taken));
      CHECK(taken == 1);
      CHECK(DropFile_Close(drop, 99) == 0);
      // Every message of a set-aside copy that could be read was taken.
      if (!Bytes("DROP.B00").empty()) {
        CHECK(DropFile_Salvage("C:\\DROP.B00", "C:\\LIVE.BIN", gateway, "C:\\TEMP", nullptr, nullptr, &survey) == 0);
        CHECK(survey.recovered == 0);
      }
    }
  }
  (void)Mmff_FreeMessage(m);
  drive.Clear();
  return 0;
}
