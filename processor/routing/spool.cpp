// processor/routing/spool.cpp: the spooled record array (see spool.h).
#include "processor/routing/spool.h"

#include <cstring>
#include <new>

#include "common/mem.h"

namespace {

int32_t Offset(const Spool* spool, uint32_t index) { return static_cast<int32_t>(index * spool->record_size); }

uint16_t WindowBytes(const Spool* spool) { return static_cast<uint16_t>(spool->capacity * spool->record_size); }

// Closes the stream an operation holds; the result of the close.
int16_t CloseStream(Spool* spool) {
  if (spool->stream == nullptr) return 0;
  const int16_t rc = File_Close(spool->stream);
  spool->stream = nullptr;
  return rc;
}

// Creates the overflow file empty, exclusively, under a fresh unique name in
// directory; the name is left in spool->path. It is a scratch file: a run
// that dies leaves it to the next run to delete.
int16_t CreateOverflowFile(Spool* spool, const char* directory) {
  DosFile* f = nullptr;
  const int16_t created = File_CreateUnique(&f, spool->path, directory, nullptr, "w+b", kFileScratch);
  if (created == kFileNotFound || created == kFileInvalidExtension) return kSpoolNoUniqueName;
  if (created != 0) {
    spool->path[0] = '\0';
    return kSpoolOpenFailed;
  }
  if (File_Close(f) != 0) {
    (void)File_Delete(spool->path);
    spool->path[0] = '\0';
    return kSpoolOpenFailed;
  }
  return 0;
}

// Makes the overflow file exist and be empty again under its own name.
int16_t RecreateOverflowFile(Spool* spool) {
  DosFile* f = nullptr;
  if (File_CreateScratch(&f, spool->path, "w+b") != 0) {
    // The delete before us failed (or the name came back): empty it in
    // place, so that file offsets start again at 0.
    if (File_Open(&f, spool->path, "wb") != 0) return kSpoolOpenFailed;
  }
  return File_Close(f) == 0 ? 0 : kSpoolOpenFailed;
}

// Writes length bytes at offset in the overflow file, in one write; the file
// is opened and closed for this write alone. For an append the offset is
// the file's proper end, and a failed write is cut back off so that no
// partial record stays behind to shift the records appended later. A close
// that fails still counts as a failed write; what it may leave past the end
// is overwritten by the next append, which writes at its own offset.
int16_t WriteAt(Spool* spool, int32_t offset, const void* data, uint16_t length, bool append) {
  spool->file_touched = true;
  const int16_t rc = Dos_WriteAt(spool->path, offset, data, length, append);
  if (rc == kDosOk) return 0;
  return rc == kDosErrWriteFault ? kSpoolWriteFailed : kSpoolOpenFailed;
}

void EmptyOverflowFile(Spool* spool) {
  spool->file_touched = true;
  if (File_Open(&spool->stream, spool->path, "r+b") != 0) {
    spool->stream = nullptr;
    return;
  }
  (void)Dos_Truncate(spool->stream, 0);
  (void)CloseStream(spool);
}

uint16_t WindowStartFor(const Spool* spool, uint16_t index, uint8_t policy) {
  const uint32_t i = index;
  const uint32_t count = spool->count;
  const uint32_t capacity = spool->capacity;
  const uint32_t half = capacity >> 1;
  int32_t start;
  if (policy == kSpoolCentred) {
    if (i + half < count) {
      start = i >= half ? static_cast<int32_t>(i - half) : 0;
    } else {
      start = static_cast<int32_t>(i + 1) - static_cast<int32_t>(capacity);
    }
  } else if (policy == kSpoolBackward) {
    start = i < capacity ? 0 : static_cast<int32_t>(i + 1 - capacity);
  } else {
    start = i + capacity >= count ? static_cast<int32_t>(count - capacity) : static_cast<int32_t>(i);
  }
  // The window must lie within the records and hold index: near the ends a
  // centred window would otherwise start before record 0.
  if (start < 0) start = 0;
  if (start > static_cast<int32_t>(count - capacity)) start = static_cast<int32_t>(count - capacity);
  return static_cast<uint16_t>(start);
}

int16_t Spool_LoadWindow(Spool* spool, uint16_t index, uint8_t policy) {
  const uint16_t new_start = WindowStartFor(spool, index, policy);
  spool->window_valid = false;
  const uint16_t wanted = WindowBytes(spool);
  size_t got = 0;
  const int16_t read = Dos_ReadAt(spool->path, Offset(spool, new_start), spool->window, wanted, &got);
  if (read != kDosOk && read != kDosErrReadFault) return kSpoolOpenFailed;
  if (read != kDosOk || got != wanted) return kSpoolReadFailed;
  spool->start = new_start;
  spool->window_valid = true;
  return 0;
}

bool InWindow(const Spool* spool, uint16_t index) {
  return index >= spool->start && static_cast<uint32_t>(index) < static_cast<uint32_t>(spool->start) + spool->capacity;
}

}  // namespace

int16_t Spool_Create(Spool** out, uint16_t record_size, uint16_t capacity, const char* directory,
                     uint8_t default_policy) noexcept {
  *out = nullptr;
  if (record_size == 0) return kSpoolZeroRecordSize;
  if (capacity == 0) return kSpoolZeroCapacity;
  if (directory == nullptr || directory[0] == '\0' || File_Exists(directory, kDosAttrDirectory) == 0) {
    return kSpoolNoDirectory;
  }
  void* block = nullptr;
  if (Mem_Allocate(&block, static_cast<uint16_t>(sizeof(Spool))) != 0) return kSpoolNoMemory;
  Spool* spool = new (block) Spool{};
  spool->record_size = record_size;
  spool->capacity = capacity;
  spool->default_policy = default_policy;
  spool->window_valid = true;
  // The window is one block whose size must fit in 16 bits.
  const uint32_t window_bytes = static_cast<uint32_t>(capacity) * record_size;
  void* window = nullptr;
  if (window_bytes > 0xFFFF || Mem_Allocate(&window, static_cast<uint16_t>(window_bytes)) != 0) {
    Mem_Release(block);
    return kSpoolNoWindowMemory;
  }
  spool->window = static_cast<uint8_t*>(window);
  const int16_t rc = CreateOverflowFile(spool, directory);
  if (rc != 0) {
    Mem_Release(window);
    Mem_Release(block);
    return rc;
  }
  *out = spool;
  return 0;
}

int16_t Spool_Append(Spool* spool, const void* record) noexcept {
  if (spool == nullptr) return kSpoolNoArray;
  if (spool->count >= kSpoolMaxCount) return kSpoolFull;
  if (spool->filled < spool->capacity) {
    std::memcpy(spool->window + static_cast<uint32_t>(spool->filled) * spool->record_size, record, spool->record_size);
    ++spool->filled;
    ++spool->count;
    return 0;
  }
  if (spool->count == spool->capacity) {
    // The first record that does not fit: the whole array goes to the file.
    const int16_t rc = WriteAt(spool, 0, spool->window, WindowBytes(spool), /*append=*/true);
    if (rc != 0) return rc;
  }
  const int16_t rc = WriteAt(spool, Offset(spool, spool->count), record, spool->record_size, /*append=*/true);
  if (rc != 0) {
    // Until the array is in file mode its overflow file stays empty.
    if (spool->count == spool->capacity) EmptyOverflowFile(spool);
    return rc;
  }
  ++spool->count;
  return 0;
}

int16_t Spool_Get(Spool* spool, void* record, uint16_t index, uint8_t policy) noexcept {
  if (spool == nullptr) return kSpoolNoArray;
  if (index >= spool->count) return kSpoolBadIndex;
  if (spool->filled < spool->capacity || spool->count == spool->capacity) {
    std::memcpy(record, spool->window + static_cast<uint32_t>(index) * spool->record_size, spool->record_size);
    return 0;
  }
  if (!spool->window_valid || !InWindow(spool, index)) {
    const int16_t rc = Spool_LoadWindow(spool, index, policy == kSpoolDefaultPolicy ? spool->default_policy : policy);
    if (rc != 0) return rc;
  }
  std::memcpy(record, spool->window + static_cast<uint32_t>(index - spool->start) * spool->record_size,
              spool->record_size);
  return 0;
}

int16_t Spool_Put(Spool* spool, const void* record, uint16_t index) noexcept {
  if (spool == nullptr) return kSpoolNoArray;
  if (index >= spool->count) return kSpoolBadIndex;
  if (spool->count > spool->capacity) {
    // File mode: the file first, so that a failed write changes nothing.
    const int16_t rc = WriteAt(spool, Offset(spool, index), record, spool->record_size, /*append=*/false);
    if (rc != 0) return rc;
  }
  if (InWindow(spool, index) && spool->window_valid) {
    std::memcpy(spool->window + static_cast<uint32_t>(index - spool->start) * spool->record_size, record,
                spool->record_size);
  }
  return 0;
}

int16_t Spool_Reset(Spool* spool) noexcept {
  if (spool == nullptr) return kSpoolNoArray;
  (void)CloseStream(spool);
  int16_t rc = 0;
  if (spool->file_touched) {
    (void)File_Delete(spool->path);
    rc = RecreateOverflowFile(spool);
    // Until it is made empty again, the next reset tries once more.
    spool->file_touched = rc != 0;
  }
  spool->stream = nullptr;
  spool->count = 0;
  spool->start = 0;
  spool->filled = 0;
  spool->window_valid = true;
  return rc;
}

int16_t Spool_Destroy(Spool* spool) noexcept {
  if (spool == nullptr) return kSpoolNoArray;
  (void)CloseStream(spool);
  if (spool->path[0] != '\0') (void)File_Delete(spool->path);
  Mem_Release(spool->window);
  spool->~Spool();
  Mem_Release(spool);
  return 0;
}

uint16_t Spool_Count(const Spool* spool) noexcept { return spool == nullptr ? 0 : spool->count; }
