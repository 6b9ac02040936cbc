// common/spool.cpp: the spooled record array (see spool.h).
#include "common/spool.h"

#include <cstring>
#include <new>

#include "common/mem.h"

namespace {

int32_t Offset(const Spool* spool, uint32_t index) { return static_cast<int32_t>(index * spool->record_size); }

uint16_t WindowBytes(const Spool* spool) { return static_cast<uint16_t>(spool->capacity * spool->record_size); }

uint8_t* CacheRecord(const Spool* spool, uint16_t index) {
  return spool->cache + static_cast<uint32_t>(index - spool->cache_start) * spool->record_size;
}

bool InCache(const Spool* spool, uint16_t index) {
  return index >= spool->cache_start &&
         static_cast<uint32_t>(index) < static_cast<uint32_t>(spool->cache_start) + spool->cache_filled;
}

// Makes the overflow file, empty, under the name drawn for it; a name held
// until now is held no longer, the file takes it. It is a scratch file: a run
// that dies leaves it to the next run to delete.
int16_t MakeOverflowFile(Spool* spool) {
  DosFile* f = nullptr;
  if (File_CreateDrawn(&f, spool->path, "w+b") != 0) return kSpoolOpenFailed;
  if (File_Close(f) != 0) {
    (void)File_Delete(spool->path);
    return kSpoolOpenFailed;
  }
  spool->file_made = true;
  if (spool->name_held) {
    File_ReleaseName(spool->path);
    spool->name_held = false;
  }
  return 0;
}

// Draws a unique name in directory for the overflow file and holds it, so
// that the names drawn after it are those they would be had the file been
// made; the file itself waits for the first record that does not fit. When
// no more names can be held the file is made at once.
int16_t DrawOverflowName(Spool* spool, const char* directory) {
  bool held = false;
  if (File_HoldUniqueName(spool->path, directory, nullptr, &held) != 0) return kSpoolNoUniqueName;
  spool->name_held = held;
  if (held) return 0;
  const int16_t rc = MakeOverflowFile(spool);
  if (rc != 0) spool->path[0] = '\0';
  return rc;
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

// Opens the overflow file for file mode, unless it is open already.
int16_t OpenFile(Spool* spool) {
  if (spool->file != nullptr) return 0;
  if (!spool->file_made) {
    const int16_t made = MakeOverflowFile(spool);
    if (made != 0) return made;
  }
  return Dos_BlockOpen(&spool->file, spool->path) == kDosOk ? 0 : kSpoolOpenFailed;
}

void CloseFile(Spool* spool) {
  if (spool->file == nullptr) return;
  (void)Dos_BlockClose(spool->file);
  spool->file = nullptr;
}

void FreeCache(Spool* spool) {
  Mem_Release(spool->cache);
  spool->cache = nullptr;
  spool->cache_capacity = 0;
  spool->cache_start = 0;
  spool->cache_filled = 0;
  spool->stored = 0;
  spool->dirty = false;
}

// Writes records first .. first + n - 1 from data at their place in the
// file. Writing at or past the file's end, a failed write is cut back off so
// that no partial record stays behind to shift the records written later.
int16_t WriteRecords(Spool* spool, uint16_t first, const uint8_t* data, uint16_t n) {
  const int16_t opened = OpenFile(spool);
  if (opened != 0) return opened;
  spool->file_touched = true;
  const bool at_end = first >= spool->stored;
  const int16_t rc =
      Dos_BlockWrite(spool->file, Offset(spool, first), data, static_cast<size_t>(n) * spool->record_size, at_end);
  if (rc != kDosOk) return kSpoolWriteFailed;
  if (first + n > spool->stored) spool->stored = static_cast<uint16_t>(first + n);
  return 0;
}

// Writes the cache's changed records back: those the file holds already in
// place, then those past its end. On failure they stay changed in the cache.
int16_t WriteBack(Spool* spool) {
  if (!spool->dirty) return 0;
  const uint16_t low = spool->dirty_low;
  const uint16_t high = spool->dirty_high;
  const uint16_t split = spool->stored < low ? low : (spool->stored > high ? high : spool->stored);
  if (split > low) {
    const int16_t rc = WriteRecords(spool, low, CacheRecord(spool, low), static_cast<uint16_t>(split - low));
    if (rc != 0) return rc;
    spool->dirty_low = split;
  }
  if (high > split) {
    const int16_t rc = WriteRecords(spool, split, CacheRecord(spool, split), static_cast<uint16_t>(high - split));
    if (rc != 0) return rc;
  }
  spool->dirty = false;
  return 0;
}

void MarkDirty(Spool* spool, uint16_t index) {
  if (!spool->dirty) {
    spool->dirty = true;
    spool->dirty_low = index;
    spool->dirty_high = static_cast<uint16_t>(index + 1);
    return;
  }
  if (index < spool->dirty_low) spool->dirty_low = index;
  if (index >= spool->dirty_high) spool->dirty_high = static_cast<uint16_t>(index + 1);
}

// Reads n records into the cache anew from the file, from record first on,
// after writing its changed records back.
int16_t LoadCache(Spool* spool, uint16_t first, uint16_t n) {
  const int16_t written = WriteBack(spool);
  if (written != 0) return written;
  const int16_t opened = OpenFile(spool);
  if (opened != 0) return opened;
  spool->cache_filled = 0;
  spool->cache_start = first;
  const size_t wanted = static_cast<size_t>(n) * spool->record_size;
  size_t got = 0;
  const int16_t read = Dos_BlockRead(spool->file, Offset(spool, first), spool->cache, wanted, &got);
  if (read != kDosOk || got != wanted) return kSpoolReadFailed;
  spool->cache_filled = n;
  return 0;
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

// Where the cache starts when it is read for a window at window_start: the
// window lies within it, placed as the policy moves through the records,
// and the cache is kept full where the records allow.
uint16_t CacheStartFor(const Spool* spool, uint16_t window_start, uint8_t policy) {
  const int32_t capacity = spool->capacity;
  const int32_t cached = spool->cache_capacity;
  int32_t first = window_start;
  if (policy == kSpoolBackward) {
    first = window_start + capacity - cached;
  } else if (policy == kSpoolCentred) {
    first = window_start + capacity / 2 - cached / 2;
  }
  const int32_t last_full = static_cast<int32_t>(spool->count) - cached;
  if (first > last_full) first = last_full;
  if (first < 0) first = 0;
  return static_cast<uint16_t>(first);
}

int16_t Spool_LoadWindow(Spool* spool, uint16_t index, uint8_t policy) {
  const uint16_t new_start = WindowStartFor(spool, index, policy);
  spool->window_valid = false;
  const uint16_t last = static_cast<uint16_t>(new_start + spool->capacity - 1);
  if (!InCache(spool, new_start) || !InCache(spool, last)) {
    // A window that goes on from the cache (it meets or overlaps the cached
    // records) reads a whole cache, as a pass through the records does; one
    // elsewhere, as a look-up far from the last, reads the window alone, so
    // that scattered look-ups move no more than they use.
    const uint32_t cache_end = static_cast<uint32_t>(spool->cache_start) + spool->cache_filled;
    const bool goes_on = spool->cache_filled > 0 &&
                         static_cast<uint32_t>(new_start) + spool->capacity >= spool->cache_start &&
                         new_start <= cache_end;
    uint16_t first = new_start;
    uint16_t n = spool->capacity;
    if (goes_on) {
      first = CacheStartFor(spool, new_start, policy);
      const uint32_t left = static_cast<uint32_t>(spool->count) - first;
      n = static_cast<uint16_t>(left < spool->cache_capacity ? left : spool->cache_capacity);
    }
    const int16_t rc = LoadCache(spool, first, n);
    if (rc != 0) return rc;
  }
  std::memcpy(spool->window, CacheRecord(spool, new_start), WindowBytes(spool));
  spool->start = new_start;
  spool->window_valid = true;
  return 0;
}

bool InWindow(const Spool* spool, uint16_t index) {
  return index >= spool->start && static_cast<uint32_t>(index) < static_cast<uint32_t>(spool->start) + spool->capacity;
}

}  // namespace

namespace {

// A failure of the create: 659 when the directory is missing, which the
// checks would have found first, else the failure itself. The directory is
// looked up only then: on the way to success the draw of the overflow name
// makes the same check (File_Exists with mask 16).
int16_t CreateFailure(const char* directory, int16_t failure) {
  return File_Exists(directory, kDosAttrDirectory) == 0 ? kSpoolNoDirectory : failure;
}

}  // namespace

int16_t Spool_Create(Spool** out, uint16_t record_size, uint16_t capacity, const char* directory,
                     uint8_t default_policy) noexcept {
  *out = nullptr;
  if (record_size == 0) return kSpoolZeroRecordSize;
  if (capacity == 0) return kSpoolZeroCapacity;
  if (directory == nullptr || directory[0] == '\0') return kSpoolNoDirectory;
  void* block = nullptr;
  if (Mem_Allocate(&block, static_cast<uint16_t>(sizeof(Spool))) != 0) return CreateFailure(directory, kSpoolNoMemory);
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
    return CreateFailure(directory, kSpoolNoWindowMemory);
  }
  spool->window = static_cast<uint8_t*>(window);
  const int16_t rc = DrawOverflowName(spool, directory);
  if (rc != 0) {
    Mem_Release(window);
    Mem_Release(block);
    return CreateFailure(directory, rc);
  }
  *out = spool;
  return 0;
}

namespace {

// The first record that does not fit: the window's records go to the file
// and the array keeps the file open and a cache behind the window.
int16_t EnterFileMode(Spool* spool) {
  const uint16_t by_bytes = static_cast<uint16_t>(kSpoolCacheBytes / spool->record_size);
  const uint16_t records = by_bytes > spool->capacity ? by_bytes : spool->capacity;
  void* cache = nullptr;
  if (Mem_Allocate(&cache, static_cast<uint16_t>(records * spool->record_size)) != 0) return kSpoolNoWindowMemory;
  spool->cache = static_cast<uint8_t*>(cache);
  spool->cache_capacity = records;
  spool->cache_start = 0;
  spool->cache_filled = 0;
  spool->stored = 0;
  spool->dirty = false;
  const int16_t rc = WriteRecords(spool, 0, spool->window, spool->capacity);
  if (rc != 0) {
    // Until the array is in file mode it holds neither handle nor cache.
    CloseFile(spool);
    FreeCache(spool);
    return rc;
  }
  // The cache starts past the window's records, empty.
  spool->cache_start = spool->capacity;
  return 0;
}

}  // namespace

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
    const int16_t rc = EnterFileMode(spool);
    if (rc != 0) return rc;
  }
  // The record goes to the cache's end when the cache ends with the last
  // record and has room; otherwise the cache is written back and starts
  // again at the new record.
  const bool at_tail =
      spool->cache_filled == 0 || static_cast<uint32_t>(spool->cache_start) + spool->cache_filled == spool->count;
  if (!at_tail || spool->cache_filled == spool->cache_capacity) {
    const int16_t rc = WriteBack(spool);
    if (rc != 0) return rc;
    spool->cache_filled = 0;
  }
  if (spool->cache_filled == 0) spool->cache_start = spool->count;
  std::memcpy(spool->cache + static_cast<uint32_t>(spool->cache_filled) * spool->record_size, record,
              spool->record_size);
  ++spool->cache_filled;
  MarkDirty(spool, spool->count);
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
    if (InCache(spool, index)) {
      std::memcpy(CacheRecord(spool, index), record, spool->record_size);
      MarkDirty(spool, index);
    } else {
      // Every record past the file's end is in the cache: this one is in
      // the file. The file first, so that a failed write changes nothing.
      const int16_t rc = WriteRecords(spool, index, static_cast<const uint8_t*>(record), 1);
      if (rc != 0) return rc;
    }
  }
  if (InWindow(spool, index) && spool->window_valid) {
    std::memcpy(spool->window + static_cast<uint32_t>(index - spool->start) * spool->record_size, record,
                spool->record_size);
  }
  return 0;
}

int16_t Spool_Flush(Spool* spool) noexcept {
  if (spool == nullptr) return kSpoolNoArray;
  return WriteBack(spool);
}

int16_t Spool_Reset(Spool* spool) noexcept {
  if (spool == nullptr) return kSpoolNoArray;
  int16_t rc = 0;
  if (spool->file_touched) {
    // The handle file mode keeps can empty the file in place; without one
    // (or when that fails) it is deleted and made again.
    const bool emptied = spool->file != nullptr && Dos_BlockTruncate(spool->file, 0) == kDosOk;
    CloseFile(spool);
    if (!emptied) {
      (void)File_Delete(spool->path);
      rc = RecreateOverflowFile(spool);
      // A file that is gone is made again when it is needed.
      if (rc != 0) spool->file_made = Dos_NameTaken(spool->path) != 0;
    }
    // Until it is made empty again, the next reset tries once more.
    spool->file_touched = rc != 0;
  }
  CloseFile(spool);
  FreeCache(spool);
  spool->count = 0;
  spool->start = 0;
  spool->filled = 0;
  spool->window_valid = true;
  return rc;
}

int16_t Spool_Destroy(Spool* spool) noexcept {
  if (spool == nullptr) return kSpoolNoArray;
  CloseFile(spool);
  if (spool->file_made) (void)File_Delete(spool->path);
  if (spool->name_held) File_ReleaseName(spool->path);
  FreeCache(spool);
  Mem_Release(spool->window);
  spool->~Spool();
  Mem_Release(spool);
  return 0;
}

uint16_t Spool_Count(const Spool* spool) noexcept { return spool == nullptr ? 0 : spool->count; }
