// common/spool.h: the spooled record array, the processor's one
// container for lists of open-ended length (address tables, and the
// recipient, group and attachment lists of every message in memory).
//
// A Spool is an array of fixed-size records addressed by a zero-based index.
// Records are appended or overwritten in place, never removed one by one;
// Spool_Reset empties the whole array. Only a small window of consecutive
// records is kept in memory:
//
// - Memory mode (filled < capacity, or count == capacity): every record is in
//   the window, start is 0 and the overflow file, if made, is empty.
// - File mode (count > capacity): the overflow file holds every record,
//   record i at byte offset i * record_size, raw bytes, back to back, with no
//   header; the window is a copy of records start .. start + capacity - 1 and
//   0 <= start <= count - capacity. The first append that finds the window
//   full moves the array to file mode; only Spool_Reset brings it back.
//   (In file mode the records the cache holds may be newer than the file's
//   copy until they are written back; see below.)
//
// The overflow file lives in the directory given at creation, under a unique
// name made of a backslash and six digits (no extension). The name is drawn
// at creation and held (File_HoldUniqueName), so that every name drawn later
// in the run is the one it would be had the file been made then; the file
// is made, exclusively and empty, only when the array first goes to file
// mode, and keeps the name from then on. When no more names can be held the
// file is made at creation. An array in memory mode holds no handle and, if
// it never overflowed, has no file.
//
// In file mode the array keeps the overflow file open (one handle, until
// Spool_Reset or Spool_Destroy) and a cache of consecutive records behind
// the window: kSpoolCacheBytes worth of records, never fewer than the
// window's capacity, allocated when the array moves to file mode and freed
// by Spool_Reset. A window that must be re-read is copied from the cache
// when the cache holds it; otherwise the cache is read from the file in one
// transfer: a whole cache around the window when the window goes on from
// the cached records (a pass through the list), the window's records alone
// when it lies elsewhere (a look-up far from the last). Appends and puts
// into records the cache holds change the cache alone, and the cache's
// changed records go back to the file in one transfer when the cache must
// hold other records, or at Spool_Flush.
// So the file holds every record once the array is flushed (record i at
// i * record_size); until then the records appended since the last write
// back are in the cache only. Nothing but the array reads its overflow
// file: it is a scratch file, and a run that dies leaves it to the next run
// to delete.
//
// Window policies, where a re-read window starts for a requested index i:
//   1  forward   at i; at count - capacity when i + capacity >= count
//   25 centred   at i - capacity/2 (0 when that is negative) when
//                i + capacity/2 < count; otherwise at i + 1 - capacity
//                (0 when that is negative)
//   50 backward  at 0 when i < capacity; otherwise at i + 1 - capacity
// Any other non-zero code acts as 1; code 0 given to Spool_Get means the
// array's default policy.
//
// Ownership: the caller owns the Spool that Spool_Create hands out and gives
// it back with Spool_Destroy; the Spool owns its window and its overflow file.
// The fields below may be read; they change only through the operations.
// Nothing here reports; callers report with their own message.
// Single-threaded.
#pragma once

#include <cstdint>

#include "common/file.h"

// Results.
inline constexpr int16_t kSpoolFull = 655;            // the array already holds 32,767 records
inline constexpr int16_t kSpoolBadIndex = 656;        // index not less than count
inline constexpr int16_t kSpoolZeroRecordSize = 657;  // create: record size 0
inline constexpr int16_t kSpoolZeroCapacity = 658;    // create: capacity 0
inline constexpr int16_t kSpoolNoDirectory = 659;     // create: the directory does not exist
inline constexpr int16_t kSpoolNoArray = 660;         // the handle is none
inline constexpr int16_t kSpoolNoMemory = 661;        // create: no memory for the Spool
inline constexpr int16_t kSpoolNoWindowMemory = 662;  // create: no memory for the window (or
                                                      // capacity * record size above 65,535);
                                                      // append: no memory for the cache
inline constexpr int16_t kSpoolNoUniqueName = 663;    // create: no unique overflow file name
inline constexpr int16_t kSpoolOpenFailed = 664;      // the overflow file could not be opened or created
inline constexpr int16_t kSpoolSeekFailed = 665;      // seek in the overflow file failed
inline constexpr int16_t kSpoolReadFailed = 666;      // reading the window failed or met the end of file
inline constexpr int16_t kSpoolWriteFailed = 667;     // writing to the overflow file failed

inline constexpr uint16_t kSpoolMaxCount = 32767;

// The cache of an array in file mode, in bytes (rounded down to whole
// records, but never fewer records than the window holds).
inline constexpr uint16_t kSpoolCacheBytes = 16384;

// Window policies.
inline constexpr uint8_t kSpoolDefaultPolicy = 0;  // Spool_Get: use the array's default
inline constexpr uint8_t kSpoolForward = 1;
inline constexpr uint8_t kSpoolCentred = 25;
inline constexpr uint8_t kSpoolBackward = 50;

struct Spool {
  uint16_t count;            // records appended so far
  uint16_t capacity;         // records the window holds; never 0
  uint16_t start;            // index of the first record in the window
  uint16_t filled;           // records held in the window (0 .. capacity)
  uint16_t record_size;      // bytes per record; never 0
  char path[kFilePathSize];  // full DOS name of the overflow file
  DosBlockFile* file;        // the overflow file, open in file mode
  uint8_t default_policy;    // policy of a get that names none
  bool window_valid;         // false after a failed re-read, until the next good one
  bool file_touched;         // the overflow file may differ from the empty file made for it
  uint8_t* window;           // capacity * record_size bytes
  // File mode only (cache is nullptr in memory mode).
  uint8_t* cache;           // cache_capacity * record_size bytes
  uint16_t cache_capacity;  // records the cache holds at most
  uint16_t cache_start;     // index of the first record in the cache
  uint16_t cache_filled;    // records held in the cache (0: none)
  uint16_t stored;          // records the overflow file holds (0 .. stored - 1)
  bool dirty;               // records dirty_low .. dirty_high - 1 differ from the file
  uint16_t dirty_low;
  uint16_t dirty_high;
  bool file_made;  // the overflow file exists under path
  bool name_held;  // path is held for a file not made yet
};

// Spool_Create: a new empty array in memory mode, the name of its overflow
// file drawn in directory (see above). Checks in this order: record size,
// capacity, directory.
//   0    *out is the new array.
//   657  record_size is 0.          658  capacity is 0.
//   659  the directory is not found (File_Exists with mask 16).
//   661  no memory for the Spool.
//   662  no memory for the window, or capacity * record_size exceeds 65,535.
//   663  no unique name could be made in the directory.
//   664  the overflow file, to be made at once, could not be created.
// On failure *out is nullptr and nothing is left behind (no memory, no file,
// no held name).
// REQUIRES: out not nullptr; directory a DOS path (at most 120 characters,
// so that the overflow name fits).
[[nodiscard]] int16_t Spool_Create(Spool** out, uint16_t record_size, uint16_t capacity, const char* directory,
                                   uint8_t default_policy) noexcept;

// Spool_Append: copies record_size bytes from record to the end of the array.
// The first record that does not fit writes the window's records to the
// overflow file; in file mode the record goes into the cache, and a cache
// that is full (or holds other records) is written back first.
//   0    appended.
//   655  the array holds 32,767 records; nothing changed.
//   660  no array.
//   662  no memory for the cache of file mode; nothing changed.
//   664  the overflow file could not be made or opened.
//   667  writing the overflow file failed.
// On failure count is unchanged, no record is lost, and the file holds no
// part of a record past those it held (a failed write is cut back off).
// REQUIRES: record holds record_size bytes.
[[nodiscard]] int16_t Spool_Append(Spool* spool, const void* record) noexcept;

// Spool_Get: copies record index into record (record_size bytes), re-reading
// the window from the overflow file with policy (0: the default policy) when
// the index lies outside it.
//   0    copied; the window may have moved.
//   656  index is not below count; nothing read.
//   660  no array.
//   664, 665, 666  the overflow file could not be opened, sought or read;
//        start is unchanged and the window is re-read by the next get.
//   667  the cache's changed records could not be written back before it
//        was read anew; start is unchanged, nothing is lost.
// REQUIRES: record holds record_size bytes.
[[nodiscard]] int16_t Spool_Get(Spool* spool, void* record, uint16_t index, uint8_t policy) noexcept;

// Spool_Put: overwrites record index with record_size bytes from record, in
// the window if it holds the index and, in file mode, in the cache if it
// holds the index, else in the overflow file. Never moves the window.
//   0    written.
//   656  index is not below count; nothing written.
//   660  no array.
//   664, 665, 667  the overflow file could not be opened, sought or written;
//        the window copy is left as it was.
// REQUIRES: record holds record_size bytes.
[[nodiscard]] int16_t Spool_Put(Spool* spool, const void* record, uint16_t index) noexcept;

// Spool_Reset: empties the array (count, start and filled 0, memory mode);
// the cache is dropped and freed, and an overflow file that was made is
// emptied: cut to nothing through the handle that file mode keeps, else
// deleted and created again empty. The window block and the file name are kept for reuse. An array whose file nothing
// has written since it was made empty leaves it alone: it is empty already, so the many message lists that never
// overflow cost no file work here.
//   0    emptied.
//   660  no array.
//   664  the empty overflow file could not be made again (the array is
//        still emptied; a later append into file mode then fails with 664).
[[nodiscard]] int16_t Spool_Reset(Spool* spool) noexcept;

// Spool_Flush: writes the cache's changed records back, so that the
// overflow file holds every record.
//   0    the file holds every record (also in memory mode: it is empty).
//   660  no array.
//   664, 667  the overflow file could not be opened or written; the records
//        stay in the cache and the next write back tries again.
[[nodiscard]] int16_t Spool_Flush(Spool* spool) noexcept;

// Spool_Destroy: closes and deletes the overflow file (or gives up the held
// name of one never made), frees the window, the cache and the Spool.
//   0; 660 no array.
int16_t Spool_Destroy(Spool* spool) noexcept;

// Spool_Count: count of records, 0 for no array.
[[nodiscard]] uint16_t Spool_Count(const Spool* spool) noexcept;
