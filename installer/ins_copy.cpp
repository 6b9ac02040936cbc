// installer/ins_copy.cpp: running the copy list of the install INI.
#include "installer/ins_copy.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/file.h"
#include "inilib/inihndl.h"
#include "installer/ins.h"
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

}  // namespace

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
  for (;;) {
    const char* key = nullptr;
    const char* value = nullptr;
    const int16_t read = INIHndlGetNextEntry(&key, &value, state->ini);
    if (read == kIniEndOfFile || read == kIniNextSection) return 0;
    if (read != 0) return read;
    if (std::strcmp(key, "COPY") != 0) continue;
    char expanded[kInsEntryMax + 1];
    const int16_t fits = Ins_ExpandTags(expanded, sizeof expanded, value, state->tags, state->tag_count);
    char line[kInsEntryMax + 16];
    std::snprintf(line, sizeof line, "Copying %s", fits == 0 ? expanded : value);
    Ins_ShowWork(line);
    if (fits != 0 || Ins_CopyFile(expanded) != 0) {
      (void)Ins_Pause("Error: Unable to Copy Files Specified");
      return kInsFinishFailed;
    }
  }
}
