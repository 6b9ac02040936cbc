// installer/ins_copy.cpp: running the copy list of the install INI.
#include "installer/ins_copy.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/file.h"
#include "inilib/inihndl.h"
#include "installer/ins_ui.h"
#include "platform/dos.h"

namespace {

// The flags a replaced destination gives back to its successor.
constexpr uint8_t kKeptFlags = kDosAttrReadOnly | kDosAttrHidden | kDosAttrSystem | kDosAttrArchive;

// Takes the next blank-separated word from *p into out (room for max
// characters); false when it is longer.
bool NextWord(const char** p, char* out, size_t max) {
  const char* s = *p;
  while (*s == ' ') ++s;
  const char* start = s;
  while (*s != '\0' && *s != ' ') ++s;
  const size_t n = static_cast<size_t>(s - start);
  *p = s;
  if (n > max) {
    out[0] = '\0';
    return false;
  }
  std::memcpy(out, start, n);
  out[n] = '\0';
  return true;
}

// The byte copy proper; false on a read or write failure.
bool CopyBlocks(DosFile* destination, DosFile* source) {
  char block[kInsCopyBlock];
  for (;;) {
    uint16_t got = 0;
    const int16_t read = File_Read(source, block, kInsCopyBlock, &got);
    if (read != 0 && read != kFileEof) return false;
    if (got > 0 && File_Write(destination, block, got) != 0) return false;
    if (read == kFileEof || got == 0) return true;
  }
}

// One entry split into its two paths; false when it does not split into
// two paths that fit.
struct CopyPaths {
  char source[kInsCopyPathMax + 1];
  char destination[kInsCopyPathMax + 1];
};

bool SplitEntry(const char* entry, CopyPaths* paths) {
  const char* p = entry;
  return NextWord(&p, paths->source, kInsCopyPathMax) && NextWord(&p, paths->destination, kInsCopyPathMax) &&
         paths->source[0] != '\0' && paths->destination[0] != '\0';
}

// DOS names: a-z and A-Z are the same letters, nothing else is folded.
char FoldDos(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameDosPath(const char* a, const char* b) {
  for (; *a != '\0' && FoldDos(*a) == FoldDos(*b); ++a, ++b) {
  }
  return FoldDos(*a) == FoldDos(*b);
}

// Reads up to a whole block; false on a read error.
bool ReadBlock(DosFile* stream, char* block, uint16_t* got) {
  const int16_t read = File_Read(stream, block, kInsCopyBlock, got);
  return read == 0 || read == kFileEof;
}

// True only when both files open and hold exactly the same bytes.
bool SameBytes(const char* a_path, const char* b_path) {
  DosFile* a = nullptr;
  if (File_Open(&a, a_path, "rb") != 0) return false;
  DosFile* b = nullptr;
  if (File_Open(&b, b_path, "rb") != 0) {
    (void)File_Close(a);
    return false;
  }
  char a_block[kInsCopyBlock];
  char b_block[kInsCopyBlock];
  bool same = true;
  for (;;) {
    uint16_t a_got = 0;
    uint16_t b_got = 0;
    if (!ReadBlock(a, a_block, &a_got) || !ReadBlock(b, b_block, &b_got) || a_got != b_got ||
        std::memcmp(a_block, b_block, a_got) != 0) {
      same = false;
      break;
    }
    if (a_got == 0) break;
  }
  (void)File_Close(b);
  (void)File_Close(a);
  return same;
}

}  // namespace

int16_t Ins_IsReplacedAlike(const char* const* entries, int count, int index) noexcept {
  if (index < 0 || index >= count) return 0;
  CopyPaths self;
  if (!SplitEntry(entries[index], &self)) return 0;
  // The first later entry that writes this source is the one that replaces
  // it; the entries before that one must leave the replacement's source be.
  for (int k = index + 1; k < count; ++k) {
    CopyPaths later;
    if (!SplitEntry(entries[k], &later) || !SameDosPath(later.destination, self.source)) continue;
    if (SameDosPath(later.source, self.source)) return 0;  // copied onto itself: nothing replaced
    for (int j = index + 1; j < k; ++j) {
      CopyPaths between;
      if (SplitEntry(entries[j], &between) && SameDosPath(between.destination, later.source)) return 0;
    }
    return SameBytes(self.source, later.source) ? 1 : 0;
  }
  return 0;
}

int16_t Ins_ExpandTags(char* result, size_t size, const char* entry, const InsTag* tags, int16_t tag_count) noexcept {
  std::string text(entry);
  for (int16_t i = 0; i < tag_count; ++i) {
    const size_t at = text.find(tags[i].tag);
    if (at == std::string::npos) continue;
    text.replace(at, std::strlen(tags[i].tag), tags[i].path);
  }
  if (size == 0) return kInsCopyFailed;
  if (text.size() > size - 1) {
    result[0] = '\0';
    return kInsCopyFailed;
  }
  std::memcpy(result, text.c_str(), text.size() + 1);
  return 0;
}

int16_t Ins_CopyFile(const char* entry) noexcept {
  char source_path[kInsCopyPathMax + 1];
  char destination_path[kInsCopyPathMax + 1];
  const char* p = entry;
  if (!NextWord(&p, source_path, kInsCopyPathMax)) return kInsCopyFailed;
  if (!NextWord(&p, destination_path, kInsCopyPathMax)) return kInsCopyFailed;

  DosFile* source = nullptr;
  if (File_Open(&source, source_path, "rb") != 0) return kInsCopyFailed;

  // A file already at the destination gives way, whatever its flags, and
  // hands them on to the new copy.
  bool replaced = false;
  uint8_t old_flags = 0;
  if (destination_path[0] != '\0' &&
      File_Exists(destination_path, kDosAttrReadOnly | kDosAttrHidden | kDosAttrSystem) != 0 &&
      Dos_GetAttributes(destination_path, &old_flags) == kDosOk) {
    replaced = true;
    old_flags &= kKeptFlags;
    (void)Dos_SetAttributes(destination_path, 0);
    (void)File_Delete(destination_path);
  }

  DosFile* destination = nullptr;
  if (destination_path[0] == '\0' || File_Open(&destination, destination_path, "wb") != 0) {
    (void)File_Close(source);
    return kInsCopyFailed;
  }
  bool ok = CopyBlocks(destination, source);
  ok = Dos_Flush(destination) == 0 && ok;
  ok = File_Close(destination) == 0 && ok;

  // A copied program must stay startable, so the copy takes the source's
  // host permissions; its DOS flags are then those of the file it replaced,
  // or those of a new file. The stamp goes on after the last write, so
  // closing cannot move it.
  uint8_t new_flags = kDosAttrArchive;
  if (!replaced && Dos_GetAttributes(destination_path, &new_flags) != kDosOk) ok = false;
  if (ok && Dos_CopyHostMode(source_path, destination_path) != kDosOk) ok = false;
  if (ok) (void)Dos_SetAttributes(destination_path, replaced ? old_flags : new_flags);
  int64_t stamp = 0;
  if (Dos_GetFileTime(source_path, &stamp) == kDosOk) (void)Dos_SetFileTime(destination_path, stamp);
  (void)File_Close(source);
  return ok ? 0 : kInsCopyFailed;
}

int16_t Ins_CopyFiles(InstallState* state) noexcept {
  if (INIHndlFindSection(kInsInstallSection, state->ini) != 0) {
    Ins_ShowWork("Error: Could Not Find Install Section in INI file");
    (void)Ins_Pause(nullptr);
    return kInsFinishFailed;
  }
  // The whole list first, so that each entry can be weighed against the
  // ones after it. The reader's last result ends the run once the entries
  // read before it are copied, as if they had been read one by one.
  std::vector<std::string> values;
  int16_t end = 0;
  for (;;) {
    const char* key = nullptr;
    const char* value = nullptr;
    const int16_t read = INIHndlGetNextEntry(&key, &value, state->ini);
    if (read != 0) {
      end = read == kIniEndOfFile || read == kIniNextSection ? 0 : read;
      break;
    }
    if (std::strcmp(key, "COPY") == 0) values.emplace_back(value);
  }

  // The tags stand for answers that no longer change, so every entry can be
  // expanded now; one that does not fit is "" here and fails in its turn.
  const int count = static_cast<int>(values.size());
  std::vector<std::string> expanded(values.size());
  std::vector<bool> expanded_fits(values.size());
  std::vector<const char*> entries(values.size());
  for (int i = 0; i < count; ++i) {
    char text[kInsEntryMax + 1];
    expanded_fits[i] = Ins_ExpandTags(text, sizeof text, values[i].c_str(), state->tags, state->tag_count) == 0;
    if (expanded_fits[i]) expanded[i] = text;
    entries[i] = expanded[i].c_str();
  }

  for (int i = 0; i < count; ++i) {
    const bool fits = expanded_fits[i];
    char line[kInsEntryMax + 16];
    std::snprintf(line, sizeof line, "Copying %s", fits ? entries[i] : values[i].c_str());
    Ins_ShowWork(line);
    if (fits && Ins_IsReplacedAlike(entries.data(), count, i) == 1) continue;
    if (!fits || Ins_CopyFile(entries[i]) != 0) {
      (void)Ins_Pause("Error: Unable to Copy Files Specified");
      return kInsFinishFailed;
    }
  }
  return end;
}
