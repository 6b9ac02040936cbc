// links: processor
// tools/fuzz/proc_ini_fuzz.cpp: the processor's INI reader on any file.
// Build: tools/fuzz/build.sh; run: build/fuzz/fuzz/proc_ini_fuzz CORPUS -max_total_time=300
//
// Input: byte 0 and 1 pick the key and value widths (small ones, so that
// the cuts are reached), then a section name up to the first LF, then the
// INI file. The harness searches the named section and a fixed one, reads
// every entry to the end and checks that keys and values keep to the widths.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "processor/ini.h"
#include "tools/fuzz/fuzz_drive.h"

namespace {

int16_t Width(uint8_t selector) {
  // 0 stands for the default; negative widths are refused but still work.
  if (selector >= 250) return static_cast<int16_t>(-(selector - 249));
  return static_cast<int16_t>(selector % 70);
}

void ReadAll(size_t budget, size_t key_width, size_t value_width) {
  const char* key = nullptr;
  const char* value = nullptr;
  for (size_t calls = 0;; ++calls) {
    // Every call that does not end the file consumes at least one line.
    CHECK(calls <= budget);
    const int16_t got = INI_GetNextEntry(&key, &value);
    if (got == kIniEndOfFile || got == kIniReadError) return;
    CHECK(got == 0 || got == kIniNextSection);
    if (got == 0) {
      CHECK(std::strlen(key) <= key_width);
      CHECK(std::strlen(value) <= value_width);
      CHECK(std::strchr(value, ';') == nullptr);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FuzzDrive& drive = fuzz::FuzzDrive::Get();
  if (size < 2) return 0;
  const int16_t key_width = Width(data[0]);
  const int16_t value_width = Width(data[1]);
  data += 2;
  size -= 2;
  const uint8_t* lf = static_cast<const uint8_t*>(std::memchr(data, '\n', size));
  const size_t name_length = lf == nullptr ? size : static_cast<size_t>(lf - data);
  const std::string section(reinterpret_cast<const char*>(data), name_length);
  const size_t skip = lf == nullptr ? size : name_length + 1;
  drive.Write("TEST.INI", data + skip, size - skip);

  (void)INI_InitFacility(key_width, value_width);
  const size_t kw = key_width <= 0 ? kIniDefaultKeyWidth : static_cast<size_t>(key_width);
  const size_t vw = value_width <= 0 ? kIniDefaultValueWidth : static_cast<size_t>(value_width);
  CHECK(INI_OpenFile("C:\\TEST.INI", 0) == 0);
  const size_t budget = size - skip + 2;
  for (const char* name : {section.c_str(), "KESTREL Common"}) {
    const int16_t found = INI_FindSection(name);
    CHECK(found == 0 || found == kIniNoSection || found == kIniReadError);
    if (found == 0) ReadAll(budget, kw, vw);
  }
  // Reading on from the end of the file only ever gives the end.
  ReadAll(2, kw, vw);
  CHECK(INI_CloseFile() == 0);
  drive.Clear();
  return 0;
}
