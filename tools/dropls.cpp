// tools/dropls.cpp: lists what a drop file still holds for its gateway, for
// the demo and for looking into an installation.
//
//   dropls DROP-FILE [-a]
//
// DROP-FILE is a DOS path. Prints the gateway name and the header's counts,
// then one line per pending message in queue order: its number, priority,
// marks, subject and envelope recipients. With -a delivered messages are
// listed too. The file is only read. The chain is followed for at most as
// many steps as the file could hold records, so a damaged file ends the
// listing instead of looping.
//
// Exit status 0; 2 for a bad command line; 3 when the file cannot be read as
// a drop file.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/file.h"
#include "platform/dos.h"

namespace {

// Drop file layout: banner up to 0x1A, then the header, then the entries.
constexpr int kHeaderSize = 132;
constexpr int kHeaderName = 0;
constexpr int kHeaderPending = 14;
constexpr int kHeaderDelivered = 16;
constexpr int kHeaderTotal = 18;
constexpr int kHeaderHead = 48;
constexpr int kRecordSize = 130;
constexpr int kRecordNumber = 0;
constexpr int kRecordP1Recip = 4;
constexpr int kRecordSubject = 19;
constexpr int kRecordPriority = 60;
constexpr int kRecordMarks = 69;
constexpr int kRecordNext = 75;
constexpr int kAddressSize = 855;
constexpr int kAddressText = 2;
constexpr int kAddressTextSize = 504;
constexpr int kAddressType = 584;
constexpr int kAddressTypeSize = 7;

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
std::string Text(const uint8_t* p, size_t size) {
  size_t n = 0;
  while (n < size && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

bool ReadAt(DosFile* f, int64_t offset, void* buffer, size_t size) {
  if (Dos_Seek(f, offset, 0) != 0) return false;
  return Dos_Read(f, buffer, size) == size;
}

}  // namespace

int main(int argc, char** argv) {
  if (Dos_Init(argc > 0 ? argv[0] : nullptr) != 0) return 2;
  if (argc < 2) {
    std::fprintf(stderr, "usage: dropls DROP-FILE [-a]\n");
    return 2;
  }
  const bool all = argc > 2 && std::strcmp(argv[2], "-a") == 0;
  DosFile* f = nullptr;
  if (File_Exists(argv[1], 0) != 1 || File_Open(&f, argv[1], "rb") != 0) {
    std::printf("%s: no drop file\n", argv[1]);
    return 3;
  }
  const int64_t size = Dos_FileSize(f);
  int64_t header_at = -1;
  for (int64_t i = 0; i < size && i < 4096; ++i) {
    const int c = Dos_Getc(f);
    if (c < 0) break;
    if (c == 0x1A) {
      header_at = i + 1;
      break;
    }
  }
  uint8_t header[kHeaderSize];
  if (header_at < 0 || !ReadAt(f, header_at, header, sizeof header)) {
    std::printf("%s: not a drop file\n", argv[1]);
    (void)File_Close(f);
    return 3;
  }
  std::printf("%s: gateway %s, %u pending, %u delivered, %u stored\n", argv[1], Text(header + kHeaderName, 5).c_str(),
              U16(header + kHeaderPending), U16(header + kHeaderDelivered), U16(header + kHeaderTotal));
  int64_t offset = static_cast<int32_t>(U32(header + kHeaderHead));
  for (int64_t steps = size / kRecordSize + 1; offset >= 0 && steps > 0; --steps) {
    uint8_t record[kRecordSize];
    if (!ReadAt(f, offset, record, sizeof record)) {
      std::printf("  (the chain ends in a record that cannot be read)\n");
      break;
    }
    const uint8_t marks = record[kRecordMarks];
    if (all || (marks & 0x80) == 0) {
      std::string line = "  #" + std::to_string(U32(record + kRecordNumber));
      const char priority = static_cast<char>(record[kRecordPriority]);
      line += std::string("  P") + (priority != 0 ? std::string(1, priority) : std::string("-"));
      if (marks & 0x80) line += "  delivered";
      if (marks & 0x40) line += "  wrapped copy delivered";
      line += "  \"" + Text(record + kRecordSubject, 41) + "\"  to ";
      const uint16_t recipients = U16(record + kRecordP1Recip);
      for (uint16_t r = 0; r < recipients; ++r) {
        uint8_t address[kAddressSize];
        const int64_t at = offset + kRecordSize + static_cast<int64_t>(r + 1) * kAddressSize;
        if (!ReadAt(f, at, address, sizeof address)) break;
        line += (r > 0 ? ", " : "") + Text(address + kAddressType, kAddressTypeSize) + ":" +
                Text(address + kAddressText, kAddressTextSize);
      }
      std::printf("%s\n", line.c_str());
    }
    offset = static_cast<int32_t>(U32(record + kRecordNext));
  }
  (void)File_Close(f);
  return 0;
}
