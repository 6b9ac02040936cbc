// tools/dropls.cpp: lists what a drop file still holds for its gateway, for
// the demo and for looking into an installation.
//
//   dropls DROP-FILE [-a]
//
// DROP-FILE is a DOS path. Prints the gateway name and the header's counts,
// then one line per pending message in queue order: its number, priority,
// marks, subject and envelope recipients. With -a delivered messages are
// listed too. The file is only read, through the drop-file module's
// decoders. The chain is followed for at most as many steps as the file
// could hold records, so a damaged file ends the listing instead of looping;
// the faults that a survey of the file finds follow, one line each, with the
// numbers the processor gives them.
//
// Exit status 0; 2 for a bad command line; 3 when the file cannot be read as
// a drop file.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/file.h"
#include "platform/dos.h"
#include "processor/mmff/mmff.h"
#include "processor/routing/dropfile.h"

namespace {

bool ReadAt(DosFile* f, int64_t offset, void* buffer, uint16_t size) {
  if (offset < 0 || offset > INT32_MAX || File_Seek(f, static_cast<int32_t>(offset), 0) != 0) return false;
  uint16_t got = 0;
  const int16_t r = File_Read(f, buffer, size, &got);
  return (r == 0 || r == kFileEof) && got == size;
}

// Where the header lies: after the first 0x1A of the banner; -1 for none.
int64_t HeaderPosition(DosFile* f) {
  uint8_t banner[512];
  uint16_t got = 0;
  if (File_Seek(f, 0, 0) != 0) return -1;
  const int16_t r = File_Read(f, banner, sizeof banner, &got);
  if (r != 0 && r != kFileEof) return -1;
  const void* eot = std::memchr(banner, kDropEndOfText, got);
  return eot == nullptr ? -1 : static_cast<const uint8_t*>(eot) - banner + 1;
}

// "  #number  Ppriority  marks  "subject"  to TYPE:address, ..."
std::string Line(DosFile* f, int64_t offset, const DropRecord& record) {
  std::string line = "  #" + std::to_string(record.number);
  line += std::string("  P") + (record.priority != 0 ? std::string(1, static_cast<char>(record.priority)) : "-");
  if ((record.marks & kDropDelivered) != 0) line += "  delivered";
  if ((record.marks & kDropEncapsulated) != 0) line += "  wrapped copy delivered";
  line += "  \"" + std::string(record.subject) + "\"  to ";
  for (uint16_t r = 0; r < record.recip_count; ++r) {
    uint8_t bytes[kMmffAddressSize];
    // The sender comes first, then the P1RECIP entries.
    const int64_t at = offset + kDropRecordSize + static_cast<int64_t>(r + 1) * kMmffAddressSize;
    if (!ReadAt(f, at, bytes, kMmffAddressSize)) break;
    MmffAddress address;
    Mmff_DecodeAddress(bytes, &address);
    line += std::string(r > 0 ? ", " : "") + address.type_text + ":" + address.address;
  }
  return line;
}

void PrintFault(void*, const DropFault& fault) {
  std::printf("  (fault %d at offset %ld: %s)\n", fault.number, static_cast<long>(fault.offset), fault.what);
}

}  // namespace

int main(int argc, char** argv) {
  if (Dos_Init(argc > 0 ? argv[0] : nullptr) != 0) return 2;
  if (argc < 2) {
    std::fprintf(stderr, "usage: dropls DROP-FILE [-a]\n");
    return 2;
  }
  const char* path = argv[1];
  const bool all = argc > 2 && std::strcmp(argv[2], "-a") == 0;
  DosFile* f = nullptr;
  if (File_Exists(path, 0) != 1 || File_Open(&f, path, "rb") != 0) {
    std::printf("%s: no drop file\n", path);
    return 3;
  }
  const int64_t size = Dos_FileSize(f);
  const int64_t header_at = HeaderPosition(f);
  uint8_t bytes[kDropHeaderSize];
  if (header_at < 0 || !ReadAt(f, header_at, bytes, kDropHeaderSize)) {
    std::printf("%s: not a drop file\n", path);
    (void)File_Close(f);
    return 3;
  }
  DropHeader header;
  DropFile_DecodeHeader(bytes, &header);
  std::printf("%s: gateway %s, %u pending, %u delivered, %u stored\n", path, header.gateway, header.pending,
              header.delivered, header.total);
  int64_t offset = header.head;
  for (int64_t steps = size / kDropRecordSize + 1; offset >= 0 && steps > 0; --steps) {
    uint8_t raw[kDropRecordSize];
    if (!ReadAt(f, offset, raw, kDropRecordSize)) {
      std::printf("  (the chain ends in a record that cannot be read)\n");
      break;
    }
    DropRecord record;
    DropFile_DecodeRecord(raw, &record);
    if (all || (record.marks & kDropDelivered) == 0) std::printf("%s\n", Line(f, offset, record).c_str());
    offset = record.next;
  }
  (void)File_Close(f);
  DropSurvey survey{};
  (void)DropFile_Verify(path, nullptr, PrintFault, nullptr, &survey);
  return 0;
}
