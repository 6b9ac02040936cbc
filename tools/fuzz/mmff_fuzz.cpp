// links: processor
// tools/fuzz/mmff_fuzz.cpp: the MMFF reader on a file of any content, and
// compaction's copy read back.
// Build: tools/fuzz/build.sh; run: tools/fuzz/run.sh mmff 300 4 65536
//
// Input: byte 0 holds flags (bits 0-1: the line-end type; bit 2: mark the
// first message taken; bit 3: compact; bits 4-7: a platform fault during
// the compaction), then the MMFF file. The harness first frames the file
// with the scan (every whole message lies inside the file and holds the
// bytes it declares), then
// reads every message, checking that each read moves forward; with
// compaction into LF or CR LF lines, the new file must read back as exactly
// the messages kept.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "common/file.h"
#include "platform/dos.h"
#include "processor/mmff/mmff.h"
#include "processor/mmff/mmff_file.h"
#include "processor/mmff/mmff_read.h"
#include "processor/mmff/mmff_scan.h"
#include "tools/fuzz/fuzz_drive.h"

namespace {

constexpr const char* kPath = "C:\\W\\IN.MMF";

// Reads to the end. *kept counts the messages a compaction keeps; false
// when a read failed.
bool ReadAll(MmffFile* file, MmffMessage* m, size_t budget, bool mark_first, uint16_t* kept) {
  *kept = 0;
  int32_t last = -1;
  for (size_t calls = 0;; ++calls) {
    CHECK(calls <= budget);  // every message read consumes at least one line
    int32_t before = 0;
    CHECK(File_Tell(file->stream, &before) == 0);
    const int16_t r = Mmff_ReadMessage(m, file);
    if (std::getenv("FUZZ_VERBOSE") != nullptr) {
      std::fprintf(stderr, "read %d at %d: %u recipients, taken %u\n", r, static_cast<int>(m->start_offset),
                   m->recip_count, m->taken);
    }
    (void)Mmff_RemovePartFiles(m);
    if (r == kMmffNoMoreMessages) return true;
    if (r != 0) return false;
    int32_t after = 0;
    CHECK(File_Tell(file->stream, &after) == 0);
    CHECK(after > before);
    CHECK(m->start_offset > last);
    last = m->start_offset;
    CHECK(std::memchr(m->subject, '\0', sizeof m->subject) != nullptr);
    if (mark_first && calls == 0) {
      const int16_t marked = Mmff_MarkTaken(m, file);
      CHECK(marked == 0 || marked == kMmffBadRecord || marked == kMmffReadError);
      if (marked == 0) continue;  // taken, or nothing to mark: not counted
    }
    if (m->taken == 0 && m->recip_count > 0) ++*kept;
  }
}

// Frames the file message by message: each whole message starts where the
// last ended or later, ends inside the file and is long enough for the
// text and attachment bytes it declares.
void ScanAll(uint8_t line_end_type, size_t file_size) {
  DosFile* stream = nullptr;
  CHECK(File_Open(&stream, kPath, "rb") == 0);
  int32_t position = 0;
  for (size_t scans = 0;; ++scans) {
    CHECK(scans <= file_size + 1);
    MmffScan scan{};
    const int16_t rc = Mmff_ScanMessage(stream, position, line_end_type, &scan, nullptr, nullptr);
    if (rc != kMmffScanWhole) {
      CHECK(rc == kMmffScanNone || rc == kMmffScanCut);
      CHECK(scan.end == static_cast<int32_t>(file_size));
      break;
    }
    CHECK(scan.begin >= position && scan.end > scan.begin);
    CHECK(scan.end <= static_cast<int32_t>(file_size));
    CHECK(scan.text_bytes >= 0 && scan.attachment_bytes >= 0);
    CHECK(int64_t{scan.end} - scan.begin >= int64_t{scan.text_bytes} + scan.attachment_bytes);
    position = scan.end;
  }
  CHECK(File_Close(stream) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FuzzDrive& drive = fuzz::FuzzDrive::Get();
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  drive.Write("W/IN.MMF", data + 1, size - 1);
  drive.MakeDir("T");
  ScanAll(flags & 3, size - 1);

  MmffMessage* m = nullptr;
  CHECK(Mmff_NewMessage(&m, "C:\\T") == 0);
  MmffFile* file = nullptr;
  const int16_t opened = Mmff_OpenFile(&file, kPath, flags & 3, 0);
  if (opened == 0) {
    uint16_t kept = 0;
    const bool clean = ReadAll(file, m, size + 2, (flags & 4) != 0, &kept);
    if ((flags & 8) != 0) {
      // Bits 4-7: a platform fault during the compaction, the n-th open,
      // write, read, rename or close failing. A failed compaction leaves the
      // old file as it was.
      const int fault = flags >> 4;
      if (fault != 0) Dos_FailAfter(static_cast<DosFault>(fault % 5), 1 + fault / 5);
      const int16_t compacted = Mmff_Compact(file);
      for (int f = 0; f < 5; ++f) Dos_FailAfter(static_cast<DosFault>(f), 0);
      if (compacted != 0 && (flags & 4) == 0 && file->stream != nullptr) {
        std::ifstream in(drive.c() / "W" / "IN.MMF", std::ios::binary);
        const std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        CHECK(now == std::string(reinterpret_cast<const char*>(data + 1), size - 1));
      }
      // The reader takes LF and CR LF line ends (the files this system
      // reads are CR LF); a copy with CR line ends is not read back.
      const bool readable = (flags & 3) == kMmffLineEndLf || (flags & 3) == kMmffLineEndCrLf;
      if (compacted == 0 && clean && (flags & 4) == 0 && readable) {
        CHECK(file->copied == kept);
        CHECK(File_Rewind(file->stream) == 0);
        uint16_t again = 0;
        CHECK(ReadAll(file, m, size * 4 + 64, false, &again));
        if (again != kept && std::getenv("FUZZ_VERBOSE") != nullptr) {
          std::fprintf(stderr, "kept %u, read back %u; the copy is %s\n", kept, again,
                       (drive.c() / "W" / "IN.MMF").c_str());
          std::getchar();
        }
        CHECK(again == kept);
      }
    }
    CHECK(Mmff_CloseFile(file, 0) == 0);
  } else {
    CHECK(opened == kMmffFileAbsent && size == 1);
  }
  (void)Mmff_FreeMessage(m);
  drive.Clear();
  return 0;
}
