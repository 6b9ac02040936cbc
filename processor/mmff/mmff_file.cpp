// processor/mmff/mmff_file.cpp: opening, closing and compacting MMFF files
// (see mmff_file.h).
#include "processor/mmff/mmff_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/mem.h"
#include "processor/mmff/mmff.h"
#include "processor/mmff/mmff_read.h"
#include "processor/mmff/mmff_write.h"

namespace {

const char* LineEndText(uint8_t type) {
  if (type == kMmffLineEndLf) return "\n";
  if (type == kMmffLineEndCrLf) return "\r\n";
  return "\r";
}

bool IsOpen(const MmffFile* file) { return file != nullptr && file->open == 1; }

// Makes the MmffFile for an open stream; a new file gets its version line.
// On failure the stream is closed and a new file deleted.
int16_t Adopt(MmffFile** out, const char* path, DosFile* stream, uint8_t line_end_type, bool fresh) {
  void* block = nullptr;
  if (Mem_Allocate(&block, static_cast<uint16_t>(sizeof(MmffFile))) != 0) {
    (void)File_Close(stream);
    if (fresh) (void)File_Delete(path);
    return kMmffNoFileMemory;
  }
  MmffFile* file = new (block) MmffFile{};
  std::strcpy(file->path, path);
  std::strcpy(file->line_end, LineEndText(line_end_type));
  file->line_end_type = line_end_type;
  file->copied = 0;
  file->stream = stream;
  file->open = 1;
  if (fresh) {
    if (Mmff_WriteVersion(file, nullptr) != 0 || Dos_Flush(file->stream) != 0) {
      (void)File_Close(file->stream);
      (void)File_Delete(path);
      Mem_Release(block);
      return kMmffOpenFailed;
    }
    (void)File_Rewind(file->stream);
  }
  *out = file;
  return 0;
}

}  // namespace

int16_t Mmff_OpenFile(MmffFile** out, const char* path, uint8_t line_end_type, uint8_t create) noexcept {
  *out = nullptr;
  if (std::strlen(path) > static_cast<size_t>(kDosPathMax)) return kMmffOpenFailed;
  // A file of 0 bytes holds nothing, not even the version line: it counts as
  // absent and is not left behind.
  // A file is found whatever its attributes: a hidden or system one is the
  // file, not a name free for a new one.
  constexpr uint8_t kAnyFile = kDosAttrHidden | kDosAttrSystem;
  if (File_Exists(path, kAnyFile) != 0) {
    int32_t size = 0;
    if (File_Size(&size, path) == 0 && size == 0) (void)File_Delete(path);
  }
  const bool absent = File_Exists(path, kAnyFile) == 0;
  if (absent && create == 0) return kMmffFileAbsent;
  // A new file is created exclusively: whatever took the name meanwhile, a
  // link included, is neither followed nor emptied.
  DosFile* stream = nullptr;
  if (File_Open(&stream, path, absent ? "w+bx" : "r+b") != 0) return kMmffOpenFailed;
  return Adopt(out, path, stream, line_end_type, absent);
}

int16_t Mmff_CreateScratchFile(MmffFile** out, char* path, const char* directory, uint8_t line_end_type) noexcept {
  *out = nullptr;
  DosFile* stream = nullptr;
  const int16_t created = File_CreateUnique(&stream, path, directory, "MMM", "w+b", kFileScratch);
  if (created == kFileOpenFailed) return kMmffOpenFailed;
  if (created != 0) return kMmffNoScratchName;
  return Adopt(out, path, stream, line_end_type, true);
}

int16_t Mmff_WriteVersion(MmffFile* file, const char* version) noexcept {
  if (!IsOpen(file)) return kMmffNotOpen;
  if (version == nullptr || version[0] == '\0') version = "3.00";
  char line[kFilePathSize + 16];
  const int n = std::snprintf(line, sizeof line, "%s%c%.100s%s", "VERSION", ':', version, file->line_end);
  return File_Write(file->stream, line, static_cast<uint16_t>(n));
}

int16_t Mmff_CloseFile(MmffFile* file, uint8_t compact) noexcept {
  if (!IsOpen(file)) return kMmffNotOpen;
  if (compact == 1) (void)Mmff_Compact(file);
  int16_t result = 0;
  if (file->stream != nullptr && File_Close(file->stream) != 0) result = kMmffCloseFailed;
  file->stream = nullptr;
  file->open = 0;
  // An empty file goes, and so does one whose status cannot be read; one
  // whose size is beyond 32 bits is mail, not an empty file, and stays.
  int32_t size = 0;
  const int16_t sized = File_Size(&size, file->path);
  if ((sized == 0 && size == 0) || sized == kFileNotFound) (void)File_Delete(file->path);
  file->~MmffFile();
  Mem_Release(file);
  return result;
}

int16_t Mmff_Compact(MmffFile* file) noexcept { return Mmff_CompactWithout(file, nullptr, 0); }

int16_t Mmff_CompactWithout(MmffFile* file, const int32_t* offsets, size_t count) noexcept {
  if (!IsOpen(file) || file->stream == nullptr) return kMmffNotOpen;
  file->copied = 0;
  char directory[kFilePathSize] = "";
  if (File_GetDirectory(directory, file->path) != 0) return kMmffNoDirectory;
  char scratch_path[kFilePathSize] = "";
  MmffFile* scratch = nullptr;
  int16_t result = Mmff_CreateScratchFile(&scratch, scratch_path, directory, file->line_end_type);
  if (result != 0) return result;
  MmffMessage* message = nullptr;
  result = Mmff_NewMessage(&message, directory);
  if (result != 0) {
    (void)Mmff_CloseFile(scratch, 0);
    return result;
  }

  uint16_t copied = 0;
  result = File_Rewind(file->stream) == 0 ? 0 : kMmffReadError;
  while (result == 0) {
    const int16_t rc = Mmff_ReadMessage(message, file);
    if (rc == kMmffNoMoreMessages) break;
    if (rc == 0 && message->taken == 0 && message->recip_count > 0 &&
        std::find(offsets, offsets + count, message->start_offset) == offsets + count) {
      const int16_t written = Mmff_WriteMessage(message, scratch, 1, 0, nullptr, 0);
      if (written != 0) {
        result = written;
      } else {
        ++copied;
      }
    } else if (rc != 0) {
      result = rc;
    }
    (void)Mmff_RemovePartFiles(message);
  }
  (void)Mmff_FreeMessage(message);
  // The new copy must be whole on disk before it may take the old one's
  // place.
  if (result == 0 && Dos_Sync(scratch->stream) != 0) result = kMmffCloseFailed;
  const int16_t closed = Mmff_CloseFile(scratch, 0);
  if (result == 0) result = closed;
  if (result != 0) {
    // The old file is open and unchanged; the scratch file stays behind.
    (void)File_Rewind(file->stream);
    return result;
  }

  (void)File_Close(file->stream);
  file->stream = nullptr;
  if (copied > 0) {
    // One rename over the old name: at every moment either the old file or
    // the whole new one is there.
    // The rename is made durable too, so that whatever is written to the
    // file from now on lands in the file the name keeps after a power cut.
    if (File_Replace(scratch_path, file->path) != 0) {
      result = kMmffOpenFailed;
    } else if (File_SyncDirectoryOf(file->path) != 0) {
      result = kMmffCloseFailed;
    }
    if (File_Open(&file->stream, file->path, "r+b") != 0) {
      file->stream = nullptr;
      result = kMmffOpenFailed;
    }
  } else {
    // Nothing survives: the file is emptied, and the close deletes it.
    (void)File_Delete(scratch_path);
    if (File_Open(&file->stream, file->path, "w+b") != 0) {
      file->stream = nullptr;
      result = kMmffOpenFailed;
    }
  }
  file->copied = copied;
  return result;
}
