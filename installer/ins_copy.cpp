// installer/ins_copy.cpp: running the copy list of the install INI.
#include "installer/ins_copy.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/file.h"
#include "common/tok.h"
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

// Whether a DOS path names an INI file (its name ends in ".INI").
bool IsIniFile(const char* path) {
  const size_t n = std::strlen(path);
  return n >= 4 && Tok_SameName(path + n - 4, ".INI");
}

// The backup names of an INI file, in the order they are taken: the name
// with the extension BAK, then B01 to B99.
bool BackupName(const char* path, int number, char (&out)[kInsCopyPathMax + 1]) {
  const size_t stem = std::strlen(path) - 4;
  char extension[8];
  if (number == 0) {
    std::snprintf(extension, sizeof extension, ".BAK");
  } else {
    std::snprintf(extension, sizeof extension, ".B%02d", number);
  }
  const int n = std::snprintf(out, sizeof out, "%.*s%s", static_cast<int>(stem), path, extension);
  return n > 0 && n < static_cast<int>(sizeof out);
}

constexpr int kBackupNames = 100;  // BAK and B01 to B99

}  // namespace

int16_t Ins_KeepBackup(const char* entry, char* backup, size_t size) noexcept {
  if (size > 0) backup[0] = '\0';
  CopyPaths paths;
  if (!SplitEntry(entry, &paths) || !IsIniFile(paths.destination)) return 0;
  if (File_Exists(paths.destination, kDosAttrReadOnly | kDosAttrHidden | kDosAttrSystem) == 0) return 0;
  // Nothing of the administrator's is lost when the copy brings the same
  // bytes, or when an earlier backup already holds them.
  if (SameBytes(paths.source, paths.destination)) return 0;
  char name[kInsCopyPathMax + 1];
  int free_number = -1;
  for (int number = 0; number < kBackupNames; ++number) {
    if (!BackupName(paths.destination, number, name)) return kInsCopyFailed;
    if (File_Exists(name, kDosAttrReadOnly | kDosAttrHidden | kDosAttrSystem) == 0) {
      if (free_number < 0) free_number = number;
    } else if (SameBytes(name, paths.destination)) {
      return 0;
    }
  }
  if (free_number < 0 || !BackupName(paths.destination, free_number, name)) return kInsCopyFailed;
  char backup_entry[2 * (kInsCopyPathMax + 1)];
  std::snprintf(backup_entry, sizeof backup_entry, "%s %s", paths.destination, name);
  if (Ins_CopyFile(backup_entry) != 0) return kInsCopyFailed;
  if (std::strlen(name) < size) std::memcpy(backup, name, std::strlen(name) + 1);
  return 1;
}

void Ins_DropAlikeBackups(InstallState* state) noexcept {
  for (int16_t i = 0; i < state->backup_count; ++i) {
    const InsBackup& b = state->backups[i];
    if (!SameBytes(b.backup, b.file) || File_Delete(b.backup) != 0) continue;
    char line[kInsPathSize + 64];
    std::snprintf(line, sizeof line, "Removing %s again: it equals the updated file", b.backup);
    Ins_ShowWork(line);
  }
  state->backup_count = 0;
}

int16_t Ins_IsReplacedAlike(const char* const* entries, int count, int index) noexcept {
  if (index < 0 || index >= count) return 0;
  CopyPaths self;
  if (!SplitEntry(entries[index], &self)) return 0;
  // The first later entry that writes this source is the one that replaces
  // it; the entries before that one must leave the replacement's source be.
  for (int k = index + 1; k < count; ++k) {
    CopyPaths later;
    if (!SplitEntry(entries[k], &later) || !Tok_SameName(later.destination, self.source)) continue;
    if (Tok_SameName(later.source, self.source)) return 0;  // copied onto itself: nothing replaced
    for (int j = index + 1; j < k; ++j) {
      CopyPaths between;
      if (SplitEntry(entries[j], &between) && Tok_SameName(between.destination, later.source)) return 0;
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
  // The copy is written beside the destination under a fresh name, created
  // exclusively, and then renamed over it: whatever holds the destination's
  // name (a file of any flags, or a link, even one pointing nowhere) is
  // replaced, never written through, and a failed copy leaves it as it was.
  char directory[kFilePathSize] = "";
  char copy_path[kFilePathSize] = "";
  DosFile* copy = nullptr;
  if (destination_path[0] == '\0' || File_GetDirectory(directory, destination_path) != 0 ||
      File_CreateUnique(&copy, copy_path, directory, nullptr, "wb", kFileScratch) != 0) {
    (void)File_Close(source);
    return kInsCopyFailed;
  }
  bool ok = CopyBlocks(copy, source);
  ok = Dos_Sync(copy) == 0 && ok;  // whole on disk before it takes the old file's place
  ok = File_Close(copy) == 0 && ok;

  // A file already at the destination hands its DOS flags on to the new
  // copy; a new file gets the archive flag.
  uint8_t flags = kDosAttrArchive;
  if (File_Exists(destination_path, kDosAttrReadOnly | kDosAttrHidden | kDosAttrSystem) != 0 &&
      Dos_GetAttributes(destination_path, &flags) == kDosOk) {
    flags &= kKeptFlags;
  }
  ok = ok && File_Replace(copy_path, destination_path) == 0;
  ok = ok && File_SyncDirectoryOf(destination_path) == 0;
  if (!ok) {
    (void)File_Delete(copy_path);
    (void)File_Close(source);
    return kInsCopyFailed;
  }
  // A copied program must stay startable, so the copy takes the source's
  // host permissions; its DOS flags are then those of the file it replaced,
  // or those of a new file. The stamp goes on after the last write, so
  // closing cannot move it.
  if (Dos_CopyHostMode(source_path, destination_path) != kDosOk) ok = false;
  if (ok) (void)Dos_SetAttributes(destination_path, flags);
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
    char line[kInsEntryMax + 96];
    if (fits && Ins_IsReplacedAlike(entries.data(), count, i) == 1) {
      std::snprintf(line, sizeof line, "Skipping %s (its source already holds the file that replaces it)", entries[i]);
      Ins_ShowWork(line);
      continue;
    }
    std::snprintf(line, sizeof line, "Copying %s", fits ? entries[i] : values[i].c_str());
    Ins_ShowWork(line);
    char backup[kInsCopyPathMax + 1];
    const int16_t kept = fits ? Ins_KeepBackup(entries[i], backup, sizeof backup) : 0;
    if (kept == 1) {
      std::snprintf(line, sizeof line, "Keeping the replaced file as %s", backup);
      Ins_ShowWork(line);
      CopyPaths paths;
      if (state->backup_count < kInsBackupCapacity && SplitEntry(entries[i], &paths)) {
        InsBackup& b = state->backups[state->backup_count++];
        std::snprintf(b.backup, sizeof b.backup, "%s", backup);
        std::snprintf(b.file, sizeof b.file, "%s", paths.destination);
      }
    }
    if (!fits || kept < 0 || Ins_CopyFile(entries[i]) != 0) {
      (void)Ins_Pause("Error: Unable to Copy Files Specified");
      return kInsFinishFailed;
    }
  }
  return end;
}
