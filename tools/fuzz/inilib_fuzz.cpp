// links: inilib
// tools/fuzz/inilib_fuzz.cpp: the installer's INI library on any file:
// INI handles reading it, and the writer changing it.
// Build: tools/fuzz/build.sh; run: tools/fuzz/run.sh inilib 300 4 16384
//
// Input: byte 0 and 1 the handle's key and value widths (small ones reach
// the cuts), byte 2 flags (bit 0: traces on, so that every line read is
// formatted into the audit file; bit 1: remove the key instead of setting
// it; bits 2-7: which section, key and value), byte 3 a platform fault for
// the writer (0: none), then the INI file. The
// harness reads a section with a handle, sets or removes a key and adds a
// value with the writer, and reads back what the writer wrote.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "audit/aud.h"
#include "common/file.h"
#include "inilib/ini_writer.h"
#include "inilib/inihndl.h"
#include "platform/dos.h"
#include "tools/fuzz/fuzz_drive.h"

namespace {

constexpr const char* kPath = "C:\\TEST.INI";

bool SameNoCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    if (up(*a) != up(*b)) return false;
  }
  return *a == *b;
}

// Reads section with a new handle; the value of the first entry whose key
// is key (nullptr: none, or the section is missing) into *found.
void ReadSection(int16_t key_width, int16_t value_width, const char* section, const char* key, bool* has,
                 std::string* found, size_t budget) {
  IniHandle* handle = nullptr;
  const int16_t made = INIHndlInitFacility(&handle, key_width, value_width);
  if (key_width < 0 || value_width < 0) {
    CHECK(made == kIniBadWidth && handle == nullptr);
    return;
  }
  CHECK(made == 0);
  CHECK(INIHndlOpenFile(handle, kPath, 0) == 0);
  *has = false;
  if (INIHndlFindSection(section, handle) == 0) {
    const size_t kw = static_cast<size_t>(handle->key_width);
    const size_t vw = static_cast<size_t>(handle->value_width);
    for (size_t calls = 0;; ++calls) {
      CHECK(calls <= budget);  // every entry handed out consumes a line
      const char* k = nullptr;
      const char* v = nullptr;
      const int16_t got = INIHndlGetNextEntry(&k, &v, handle);
      if (got != 0) {
        CHECK(got == kIniEndOfFile || got == kIniNextSection);
        break;
      }
      CHECK(std::strlen(k) <= kw && std::strlen(v) <= vw);
      if (key != nullptr && !*has && SameNoCase(k, key)) {
        *has = true;
        *found = v;
      }
    }
  }
  CHECK(INIHndlCloseFile(handle) == 0);
  CHECK(INIHndlRelease(handle) == 0);
}

std::string ReadHost(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

size_t Names(const std::filesystem::path& dir) {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    (void)entry;
    ++n;
  }
  return n;
}

int16_t Width(uint8_t selector) {
  if (selector >= 250) return static_cast<int16_t>(-(selector - 249));
  return static_cast<int16_t>(selector % 70);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FuzzDrive& drive = fuzz::FuzzDrive::Get();
  if (size < 4) return 0;
  const int16_t key_width = Width(data[0]);
  const int16_t value_width = Width(data[1]);
  const uint8_t flags = data[2];
  const uint8_t faults = data[3];
  data += 4;
  size -= 4;
  drive.Write("TEST.INI", data, size);

  DosFile* audit = nullptr;
  if ((flags & 1) != 0) {
    CHECK(File_Open(&audit, "C:\\AUDIT.LOG", "wb") == 0);
    Aud_SetStream(audit);
    (void)Aud_SetThreshold(kAudLevelEnter);
  }
  static const char* const kSections[] = {"Setup", "KESTREL Common", "", "[x]", "a b"};
  static const char* const kKeys[] = {"Path", "KSTRLPath", "=", " k "};
  static const char* const kValues[] = {"C:\\KS", "", "v;w", "x = y"};
  const char* section = kSections[((flags >> 2) & 7) % 5];
  const char* key = kKeys[(flags >> 5) & 3];
  const char* value = kValues[(flags >> 7) & 1];

  bool has = false;
  std::string found;
  ReadSection(key_width, value_width, section, key, &has, &found, size + 2);

  // Writer: set (or remove) the key, then add a value. A plain file, no
  // longer than the writer's pieces, must read back as written.
  bool plain = std::memchr(data, '\0', size) == nullptr;
  size_t line = 0;
  for (size_t i = 0; i < size && plain; ++i) {
    line = (data[i] == '\n' || data[i] == '\r') ? 0 : line + 1;
    if (line > 200) plain = false;
  }
  const bool remove = (flags & 2) != 0;
  // Byte 3: a platform fault in the writer, the n-th open, write, read,
  // rename or close failing. A failed change leaves the file as it was.
  const int fault = faults;
  if (fault != 0) Dos_FailAfter(static_cast<DosFault>(fault % 5), 1 + fault / 5);
  const int16_t set = Ini_SetKey(section, key, remove ? nullptr : value, kPath);
  for (int f = 0; f < 5; ++f) Dos_FailAfter(static_cast<DosFault>(f), 0);
  CHECK(set == 0 || set == kIniNoSectionName || set == kIniCannotOpen || set == kIniCannotCreateCopy);
  if (set != 0) {
    CHECK(ReadHost(drive.c() / "TEST.INI") == std::string(reinterpret_cast<const char*>(data), size));
    CHECK(Names(drive.c()) == (audit != nullptr ? 2u : 1u));  // no copy left behind
  }
  if (set != 0 && fault != 0) {
    if (audit != nullptr) {
      (void)Aud_SetThreshold(kAudDefaultThreshold);
      Aud_SetStream(nullptr);
      (void)File_Close(audit);
    }
    drive.Clear();
    return 0;
  }
  CHECK((set == kIniNoSectionName) == (section[0] == '\0'));
  if (set == 0 && plain && !remove && std::strcmp(key, "=") != 0 && std::strcmp(key, " k ") != 0 &&
      std::strchr(section, ']') == nullptr) {
    ReadSection(0, 0, section, key, &has, &found, size + 64);
    CHECK(has);
    // The value as the reader gives it: blanks around it taken off.
    CHECK(found == value);
  }
  const int16_t added = Ini_AddValue(section, "Indirect_PO", "NET/PO,ALIAS", kPath);
  CHECK(added == 0 || added == kIniNoSectionName || added == kIniCannotOpen || added == kIniCannotCreateCopy);

  if (audit != nullptr) {
    (void)Aud_SetThreshold(kAudDefaultThreshold);
    Aud_SetStream(nullptr);
    (void)File_Close(audit);
  }
  drive.Clear();
  return 0;
}
