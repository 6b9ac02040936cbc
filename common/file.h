// common/file.h: the file layer both programs do all their file work through.
//
// Streams are DosFile streams of the platform layer (buffered, with error and
// end-of-file indicators). An operation that opens a stream sets the out
// stream to nullptr on failure; the caller owns the stream and gives it back
// with File_Close. Paths are DOS paths of at most 127 characters; out paths
// are buffers of kFilePathSize (128) bytes. The layer reports nothing itself.
//
// Results (KSTRL numbers; KSTRLINS gives -(9001 + n), see numbering.h):
//   0 success; 1 end of file reached (reads)
//   600 close failed        602 no stream          603 read error
//   604 not found           605 seek failed        606 write failed
//   609 delete failed       610 position failed    611 invalid extension
//   612 invalid file name   615 open failed
// A path longer than 127 characters gives the operation's failure (615 for
// opens and copies, 604 for look-ups, 609 for deletes, 0 from File_Exists)
// and touches nothing.
#pragma once

#include <cstdint>

#include "platform/dos.h"

inline constexpr int kFilePathSize = 128;

inline constexpr int16_t kFileEof = 1;
inline constexpr int16_t kFileCloseFailed = 600;
inline constexpr int16_t kFileNoStream = 602;
inline constexpr int16_t kFileReadError = 603;
inline constexpr int16_t kFileNotFound = 604;
inline constexpr int16_t kFileSeekFailed = 605;
inline constexpr int16_t kFileWriteFailed = 606;
inline constexpr int16_t kFileDeleteFailed = 609;
inline constexpr int16_t kFilePositionFailed = 610;
inline constexpr int16_t kFileInvalidExtension = 611;
inline constexpr int16_t kFileInvalidName = 612;
inline constexpr int16_t kFileOpenFailed = 615;

// File_Result: a KSTRL file-layer number in the running program's numbering
// (600 stays 600 in KSTRL, becomes -9601 in KSTRLINS; 0 and 1 stay as they
// are).
[[nodiscard]] int16_t File_Result(int16_t kstrl_number) noexcept;

// File_Open: opens path with a C mode ("rb", "wb", "r+b", "w+b", "a+b", "ab",
// "rt", "wt"; "w+bx" creates exclusively). A writing open never goes through
// a link under the name (it fails); files made by a writing open are never
// readable or writable by others (see Dos_Open).
//   0; 615 open failed (*out nullptr).
[[nodiscard]] int16_t File_Open(DosFile** out, const char* path, const char* mode) noexcept;
// File_OpenShared: as File_Open with a DOS sharing mode (0 none, 16 deny
// all, 32 deny write); a file locked elsewhere is not changed. When
// dos_error is given, it receives the platform's DOS error code (0 on
// success; kDosErrPathNotFound for a path too long).
[[nodiscard]] int16_t File_OpenShared(DosFile** out, const char* path, const char* mode, int share,
                                      int16_t* dos_error = nullptr) noexcept;
// File_Close: 0; 602 no stream; 600 close failed.
[[nodiscard]] int16_t File_Close(DosFile* stream) noexcept;
// File_Rewind: 0 or 602. Clears the error indicator.
[[nodiscard]] int16_t File_Rewind(DosFile* stream) noexcept;
// File_ReadLine: one line (at most size - 1 bytes, up to and including LF).
// Option bit 0 trims trailing white space (never a byte of 0x80 or above).
//   0; 1 end-of-file indicator set after the read (a non-empty buffer is a
//   last line without LF); 602 no stream; 603 read error.
[[nodiscard]] int16_t File_ReadLine(DosFile* stream, char* buffer, uint16_t size, uint8_t options) noexcept;
// File_Read: up to wanted bytes; *got receives the count read.
//   0; 1 end-of-file indicator set; 603 read error (also for a nullptr
//   stream, which is not reported as 602). REQUIRES: stream open.
[[nodiscard]] int16_t File_Read(DosFile* stream, void* buffer, uint16_t wanted, uint16_t* got) noexcept;
// File_Write: one block; length 0 succeeds. 0; 606 no stream or not whole.
[[nodiscard]] int16_t File_Write(DosFile* stream, const void* data, uint16_t length) noexcept;
// File_Seek: origin 0 start, 1 current, 2 end. 0; 605 (also no stream).
[[nodiscard]] int16_t File_Seek(DosFile* stream, int32_t offset, int origin) noexcept;
// File_Tell: 0; 610 (also no stream, or a position beyond 32 bits).
[[nodiscard]] int16_t File_Tell(DosFile* stream, int32_t* position) noexcept;
// File_Exists: 1 when a DOS search for path with mask finds an entry, else 0.
// Mask 0 finds plain files; 16 adds directories; 2 and 4 add hidden and
// system entries. A path that names a directory by itself (a drive root
// C: or C:\, ".", "..", or a name ending in a backslash) is found with mask 16
// when it resolves to a directory, since no search would find it as an entry.
[[nodiscard]] int16_t File_Exists(const char* path, uint8_t mask) noexcept;
// File_Delete: 0; 609.
[[nodiscard]] int16_t File_Delete(const char* path) noexcept;
// File_Size: *size set to 0 first. 0; 604 the file's status could not be
// read; 610 its size is beyond 32 bits (*size stays 0).
[[nodiscard]] int16_t File_Size(int32_t* size, const char* path) noexcept;
// File_MakeUniqueName: directory (or nullptr/"" for the current directory)
// taken unchanged, a backslash, six digits from the generator (Dos_Rand), a
// dot and the extension (none: no dot in KSTRL, an empty extension after a
// dot in KSTRLINS), drawn until no entry has the name: no file or directory
// of any attributes and no link, even one that points nowhere. The file is
// not created (File_CreateUnique creates one).
//   0; 604 directory not found, the name would not fit in 127 characters,
//   or 65,536 draws found no free name; 611 extension. out is "" on failure.
[[nodiscard]] int16_t File_MakeUniqueName(char* out, const char* directory, const char* extension) noexcept;
// What File_CreateUnique makes: a scratch file, which lives no longer than
// the run that made it (a list, a part, a copy about to replace a file), or a
// file kept after the run (one handed over beside an output file).
inline constexpr uint8_t kFileKept = 0;
inline constexpr uint8_t kFileScratch = 1;

// File_CreateUnique: the one way the programs create a file under a fresh
// name. A kept file is noted for File_SyncKept. Draws a name as File_MakeUniqueName does (into path, 128 bytes) and
// creates the file exclusively under it with mode "wb" or "w+b": never
// through a link, owner-only permissions; a name taken between the draw and
// the create is drawn again. A scratch file is listed in the scratch journal
// when one is kept (File_BeginScratchJournal).
//   0 and *out open; File_MakeUniqueName's 604 or 611 (path ""); 615 the
//   create failed (path holds the name it failed on, which is not this
//   call's file), the journal kept could not take the name's line (the
//   file is then not made), or the mode is no "w" mode. On failure *out is
//   nullptr.
[[nodiscard]] int16_t File_CreateUnique(DosFile** out, char* path, const char* directory, const char* extension,
                                        const char* mode, uint8_t kind) noexcept;
// File_CreateScratch: creates path anew, exclusively and never through a
// link, as a scratch file again ("wb" or "w+b"), as File_CreateUnique made
// it before under that name (a list's overflow file emptied by deleting and
// making it again). Listed in the scratch journal when one is kept.
//   0; 615 the name is taken, the journal kept could not list it, or the
//   create failed (*out nullptr).
[[nodiscard]] int16_t File_CreateScratch(DosFile** out, const char* path, const char* mode) noexcept;
// File_CreateDrawn: File_CreateScratch for a name drawn (or held) earlier
// for this file: when another program has made a file of that name since,
// the name is let go and a fresh one is drawn into path and created as
// File_CreateUnique does, so a name taken meanwhile never fails the create.
//   0 (path holds the file's name); File_CreateUnique's results.
[[nodiscard]] int16_t File_CreateDrawn(DosFile** out, char* path, const char* mode) noexcept;
// File_HoldUniqueName: draws a name as File_MakeUniqueName does (into path,
// 128 bytes) for a scratch file that may never be needed, and holds it
// (*held true): until File_ReleaseName, later draws count it as taken, as
// they would count a file of that name. So every name drawn meanwhile is the
// one it would be had the file been made at once; File_CreateScratch makes
// the file under the name when it is needed. When as many names are held as
// can be (kFileHeldNames), the name is drawn but not held (*held false): the
// caller then makes its file at once.
//   0; File_MakeUniqueName's failures (path "", *held false).
inline constexpr int kFileHeldNames = 64;
[[nodiscard]] int16_t File_HoldUniqueName(char* path, const char* directory, const char* extension,
                                          bool* held) noexcept;
// File_ReleaseName: path is held no longer; nothing for a name not held.
void File_ReleaseName(const char* path) noexcept;
// File_Replace: puts the closed file copy in the place of path by one rename,
// so that a crash leaves the old file or the new one. The copy first takes
// the permissions and, where the host allows, the owner and group of the
// file it replaces (a new path keeps the copy's own). For a power cut the
// copy must have been synced before (File_Sync before its close), and the
// rename is durable once path's directory is synced (File_SyncDirectoryOf
// or a sync set), which the caller does before it relies on the new file.
//   0; 606 the permissions could not be given or the rename failed (path is
//   then unchanged and the copy still there).
[[nodiscard]] int16_t File_Replace(const char* copy, const char* path) noexcept;
// File_BeginScratchJournal: starts the scratch journal at path (a file of its
// own, in a directory that the caller's lock keeps to one run at a time).
// First deletes the scratch files that a journal left there lists, those of
// a run that did not end (only names of the unique-name form, six digits and
// an optional extension, are ever deleted), then creates the journal afresh
// and exclusively. Until File_EndScratchJournal, every scratch file of
// File_CreateUnique is listed in it as soon as it is created.
//   0; 615 the journal could not be created (no journal is then kept; the
//   old one's files are still swept).
[[nodiscard]] int16_t File_BeginScratchJournal(const char* path) noexcept;
// File_EndScratchJournal: deletes the scratch files of this run that are
// still there and the journal. Nothing when no journal is kept.
void File_EndScratchJournal() noexcept;
// File_CheckName: DOS 8.3 name check. 0; 612.
[[nodiscard]] int16_t File_CheckName(const char* name) noexcept;
// File_CheckExtension: 0 to 3 characters. 0; 611.
[[nodiscard]] int16_t File_CheckExtension(const char* extension) noexcept;
// File_CopyStream: the whole source, from its start, into destination in
// blocks of 128 bytes: mode 0 at its start, 1 at its end, other where it
// stands. The source's error indicator is cleared before the copy.
//   0; 602; 605; 606 (also for a read error part-way; what was written
//   stays).
[[nodiscard]] int16_t File_CopyStream(DosFile* destination, DosFile* source, uint8_t mode) noexcept;
// File_Copy: destination ("wb") opened before the source ("rb"), then
// 128-byte blocks. 0; 615 (a missing source leaves an empty destination);
// 606 write, read or destination close failed (the partial copy stays).
[[nodiscard]] int16_t File_Copy(const char* destination, const char* source) noexcept;
// File_GetDirectory: the directory a path's file lies in (out: 128 bytes;
// left as the caller prepared it when path is itself a directory). The last
// backslash or colon splits: "X:\D\F" gives "X:\D" (which must exist),
// "X:F" gives "X:.", "F" and "\F" give the current directory.
//   0; 604 the path is too long, its last component has 14 characters or
//   more, or its directory does not exist (out is then "").
[[nodiscard]] int16_t File_GetDirectory(char* out, const char* path) noexcept;
// File_CopyRange: the size bytes of source from offset, as they are, written
// where destination stands. The source's position is put back where it
// stood; its error indicator is cleared first.
//   0; 602 no stream; 605 the source could not be sought; 606 a read
//   error, the source ending before size bytes or a failed write (what was
//   written stays).
[[nodiscard]] int16_t File_CopyRange(DosFile* destination, DosFile* source, int64_t offset, int32_t size) noexcept;
// File_ConvertRange: the size bytes of source from offset, every CR LF,
// lone CR and lone LF among them made line_end as File_ConvertLineEnds
// makes them, written where destination stands; without a destination
// nothing is written. *converted (if given) receives the size they convert
// to. The source's position is put back where it stood; its error
// indicator is cleared first.
//   0; 605 the source could not be sought; 606 a read error, the source
//   ending before size bytes, a failed write, or a converted size beyond
//   32 bits (*converted 0; what was written stays).
[[nodiscard]] int16_t File_ConvertRange(DosFile* destination, DosFile* source, int64_t offset, int32_t size,
                                        const char* line_end, int32_t* converted) noexcept;
// File_ConvertLineEnds: every CR LF, lone CR and lone LF becomes line_end
// (LF CR becomes two). The new copy's name is drawn in the file's directory
// (File_MakeUniqueName) in any case. A file already in the wanted form is
// only read: it stays as it is and no copy is made. Otherwise the copy is a
// scratch file made under that name (File_CreateScratch), synced and
// closed, then replaces the file with File_Replace (so it keeps the file's
// permissions and owner).
// *size (if given) receives the new size (0 on failure).
//   0; 615 the file (or line_end nullptr) could not be opened; 604 no
//   directory or unique name, or the new size could not be had; 610 the new
//   size is beyond 32 bits; 606 a read, write, close or the rename failed
//   (on every failure the file is unchanged and the new copy removed).
[[nodiscard]] int16_t File_ConvertLineEnds(const char* path, const char* line_end, int32_t* size) noexcept;

// ---------------------------------------------------------------------------
// Durability: what a power cut leaves (see Durability in platform/dos.h).
//
// The rule: before a run destroys or marks away the copy of mail it holds
// (deletes, truncates or compacts a file, marks entries delivered, renames a
// file over another, ends with a status that hands a file over), every file
// that took the copy over is synced: its bytes when it was written, and its
// directory when its name was created, renamed into place or removed. A file
// replaced through a copy has the copy synced before the rename and the
// directory after it. This is done once per file per step of a run, never
// per message: a step notes each file it changed in a FileSyncSet and syncs
// the set once before its destroying move. A failed sync is a write failure
// (606) of the step, which then marks nothing and destroys nothing.

// File_Sync: flushes the stream and makes its file's bytes durable.
//   0; 602 no stream; 606 the flush or the sync failed.
[[nodiscard]] int16_t File_Sync(DosFile* stream) noexcept;
// File_SyncPath: makes the bytes of a closed file durable.
//   0; 606 the file could not be opened or synced (a path too long too).
[[nodiscard]] int16_t File_SyncPath(const char* path) noexcept;
// File_SyncDirectoryOf: makes the entries of the directory that holds path's
// last component durable (the name need not exist any longer).
//   0; 606 the directory could not be found or synced.
[[nodiscard]] int16_t File_SyncDirectoryOf(const char* path) noexcept;

// What a step did to a file, for File_SyncNote (bits; both may be given).
inline constexpr uint8_t kFileSyncData = 1;   // its bytes were written
inline constexpr uint8_t kFileSyncEntry = 2;  // its name was created, renamed into place or removed
inline constexpr int kFileSyncSetSize = 8;

// The files one step changed, synced together: each file's bytes once,
// then each of their directories once. Zero-initialise it (FileSyncSet set{}).
struct FileSyncSet {
  char paths[kFileSyncSetSize][kFilePathSize];
  uint8_t how[kFileSyncSetSize];
  uint8_t count;
  int16_t failure;  // the first failure of a sync the set made early (606), else 0
};

// File_SyncNote: notes what the step did to path (a path noted again adds
// the new bits). A full set is synced first, to make room; a failure of that
// sync is kept for File_SyncAll. A path too long is kept as a failure too.
void File_SyncNote(FileSyncSet* set, const char* path, uint8_t how) noexcept;
// File_SyncAll: syncs the bytes of every file noted with kFileSyncData, in
// the order noted, then every distinct directory of the files noted with
// kFileSyncEntry (a file written into a directory is durable only with its
// name). The set is empty afterwards.
//   0; 606 a sync failed (also one made early by File_SyncNote); the rest
//   of the set is still synced.
[[nodiscard]] int16_t File_SyncAll(FileSyncSet* set) noexcept;
// File_SyncKept: syncs, as File_SyncAll does, every file that
// File_CreateUnique made as kFileKept since the last call (a file handed
// over beside an output file), with its directory; each must be closed.
// Eight are kept in mind at most: the ninth syncs the eight before it.
//   0; 606 a sync failed (also an early one).
[[nodiscard]] int16_t File_SyncKept() noexcept;
