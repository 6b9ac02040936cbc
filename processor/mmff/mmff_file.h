// processor/mmff/mmff_file.h: whole MMFF files: open, create, version line,
// close and compaction.
//
// An MMFF file is the line "VERSION:3.00" followed by messages back to back
// (see mmff.h); it has no index and no trailer. A message that has been
// taken (its first TO turned into XO, see Mmff_MarkTaken) keeps its place
// until the file is compacted, which rewrites it without the taken messages.
// An empty file (0 bytes) is never left behind: opening and closing delete it.
//
// Line-end types: 0 (and any type but 1 and 2) CR, 1 LF, 2 CR LF. Every
// line the writer puts into the file ends with the file's line-end text.
//
// Ownership: the caller owns the MmffFile from Mmff_OpenFile and gives it
// back with Mmff_CloseFile. The stream stands at the file's start after
// opening; readers read forward from where it stands, writers append.
// Nothing here reports.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/file.h"

inline constexpr uint8_t kMmffLineEndCr = 0;
inline constexpr uint8_t kMmffLineEndLf = 1;
inline constexpr uint8_t kMmffLineEndCrLf = 2;

// Results.
inline constexpr int16_t kMmffFileAbsent = 1;       // open: absent and create not asked
inline constexpr int16_t kMmffNotOpen = 732;        // the file is not open
inline constexpr int16_t kMmffCloseFailed = 738;    // closing the stream failed
inline constexpr int16_t kMmffOpenFailed = 741;     // opening or creating the file failed
inline constexpr int16_t kMmffNoFileMemory = 742;   // no memory for the MmffFile
inline constexpr int16_t kMmffNoScratchName = 743;  // compact: no unique scratch name
inline constexpr int16_t kMmffNoDirectory = 744;    // compact: the file's directory not found

struct MmffFile {
  uint8_t open;  // 1 while open
  char path[kFilePathSize + 1];
  char line_end[3];  // "\r", "\n" or "\r\n"
  uint8_t line_end_type;
  uint16_t copied;  // messages copied by the last compaction
  DosFile* stream;
};

// Mmff_OpenFile: opens path ("r+b"), or with create 1 creates it when absent
// (exclusively, never through a link) and writes the version line. A plain
// file of 0 bytes is deleted first and counts as absent.
//   0    *out is the open file, its stream at the file's start.
//   1    absent and create 0; *out nullptr.
//   741  the open or create failed.   742 no memory.
// REQUIRES: out and path not nullptr.
[[nodiscard]] int16_t Mmff_OpenFile(MmffFile** out, const char* path, uint8_t line_end_type, uint8_t create) noexcept;
// Mmff_CreateScratchFile: a new MMFF file holding only its version line,
// created exclusively under a unique name with the extension MMM in
// directory (File_CreateUnique, a scratch file); the name goes into path
// (kFilePathSize bytes). For copies that replace an MMFF file.
//   0; 743 no unique name; 741 not created; 742 no memory.
[[nodiscard]] int16_t Mmff_CreateScratchFile(MmffFile** out, char* path, const char* directory,
                                             uint8_t line_end_type) noexcept;

// Mmff_WriteVersion: writes "VERSION:" version (nullptr or "" means "3.00")
// and the line end where the stream stands. 0; 732 not open (or nullptr);
// 606 the write failed.
[[nodiscard]] int16_t Mmff_WriteVersion(MmffFile* file, const char* version) noexcept;

// Mmff_CloseFile: with compact 1 compacts first (its outcome does not stop
// the close), closes the stream, deletes the file if it is empty (or its
// status cannot be read; a file beyond 32 bits is kept) and frees the
// MmffFile.
//   0; 732 not open (or nullptr; nothing is freed); 738 closing the stream
//   failed. The stream is gone after a close, failed or not, so the
//   MmffFile is freed with either result and must not be used again.
[[nodiscard]] int16_t Mmff_CloseFile(MmffFile* file, uint8_t compact) noexcept;

// Mmff_Compact: rewrites the file without its taken messages and without
// messages that have no recipient, keeping their order. The new copy is
// built in a scratch file "<directory>\NNNNNN.MMM" (starting with the
// version line, every message in extended form) and then renamed over the
// old file in one step, so that a crash leaves either the old file or the
// whole new one; the copy is synced before the rename and the directory
// after it. When no message survives the file is emptied (and the
// close then deletes it). file->copied counts the messages copied.
//   0; 732 not open; 743 no scratch name; 744 directory not found; 738 the
//   directory could not be synced after the rename (the new copy is in
//   place and open);
//   the results of Mmff_OpenFile, Mmff_NewMessage, Mmff_ReadMessage and
//   Mmff_WriteMessage. On failure the old file is unchanged and open, and
//   the scratch file is left in the directory.
// Part files of the messages read go to the file's directory and are removed
// after each message.
[[nodiscard]] int16_t Mmff_Compact(MmffFile* file) noexcept;

// Mmff_CompactWithout: Mmff_Compact that also leaves out the messages that
// begin at one of the count offsets given (start offsets as the reader
// records them). Results and state on failure as Mmff_Compact.
// REQUIRES: offsets holds count values (may be nullptr when count is 0).
[[nodiscard]] int16_t Mmff_CompactWithout(MmffFile* file, const int32_t* offsets, size_t count) noexcept;
