// platform/dos.h: the MS-DOS services both programs are written against,
// given on a Linux host. This is the only layer that calls the host; every
// module above it speaks DOS paths, DOS attributes, DOS sharing modes and DOS
// error codes, and includes no host header.
//
// Conventions
// - A DOS path is [X:][\]name\name... with '\' or '/' between components and
//   at most kDosPathMax characters (buffers of kDosPathMax + 1 bytes). A longer
//   path is refused with kDosErrPathNotFound and touches nothing.
// - The drive table maps letters to host directories. It is read once by
//   Dos_Init from KESTREL_DRIVES ("X=host-dir;Y=host-dir"; default "C=/").
//   A letter not in the table is a drive that does not exist.
// - Resolution, DOS to host: "X:\a\b" is X's host directory then a/b;
//   "X:a\b" is X's current directory then a/b; "\a\b" is the current drive's
//   host directory then a/b; "a\b" is the working directory then a/b. Each
//   existing component is looked up without regard to the case of a-z: an
//   exact match wins, otherwise the first match in byte order of the names.
//   A component that does not exist keeps the spelling given. "." and ".."
//   work as in DOS and never climb above the drive's host directory.
// - The current drive is the drive whose host directory is the longest
//   prefix of the working directory; its current directory is the rest of
//   the working directory. Every other drive's current directory is its root.
// - Results are DOS error codes (kDosErr*), 0 for success.
// - Single-threaded. Nothing here keeps a handle between calls except the
//   DosFile a caller holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr int kDosPathMax = 127;

// DOS error codes, as INT 21h returns them.
inline constexpr int16_t kDosOk = 0;
inline constexpr int16_t kDosErrInvalidFunction = 1;
inline constexpr int16_t kDosErrFileNotFound = 2;
inline constexpr int16_t kDosErrPathNotFound = 3;
inline constexpr int16_t kDosErrTooManyOpenFiles = 4;
inline constexpr int16_t kDosErrAccessDenied = 5;
inline constexpr int16_t kDosErrInvalidHandle = 6;
inline constexpr int16_t kDosErrNoMemory = 8;
inline constexpr int16_t kDosErrBadFormat = 11;  // a file that is no program the system can start
inline constexpr int16_t kDosErrInvalidDrive = 15;
inline constexpr int16_t kDosErrNoMoreFiles = 18;
inline constexpr int16_t kDosErrWriteFault = 29;
inline constexpr int16_t kDosErrReadFault = 30;
inline constexpr int16_t kDosErrSharingViolation = 32;
inline constexpr int16_t kDosErrLockViolation = 33;
inline constexpr int16_t kDosErrDiskFull = 39;
inline constexpr int16_t kDosErrFileExists = 80;

// DOS file attributes.
inline constexpr uint8_t kDosAttrReadOnly = 0x01;
inline constexpr uint8_t kDosAttrHidden = 0x02;
inline constexpr uint8_t kDosAttrSystem = 0x04;
inline constexpr uint8_t kDosAttrDirectory = 0x10;
inline constexpr uint8_t kDosAttrArchive = 0x20;

// DOS sharing modes for Dos_Open.
inline constexpr int kDosShareNone = 0;        // no lock taken
inline constexpr int kDosShareDenyAll = 16;    // others may neither read nor write
inline constexpr int kDosShareDenyWrite = 32;  // others may not write

// ---------------------------------------------------------------------------
// Start-up

// Dos_Init: reads the drive table from KESTREL_DRIVES and records the
// program's own path from argv0 (made absolute against the working directory
// or found along PATH, in DOS form, symbolic links not followed). An argv0
// already in DOS form (a drive and colon, or backslashes), as Dos_Spawn
// passes it to a child, is taken as a DOS path.
//   0   ready.
//   kDosErrInvalidDrive  the variable is malformed; one line naming the bad
//       item has been written to the standard error stream. The caller exits.
// Items: a letter A-Z (either case), '=', an absolute host directory; empty
// items (";;") are ignored; a letter given twice is malformed (its line names
// both items).
[[nodiscard]] int16_t Dos_Init(const char* argv0) noexcept;

// Dos_SetDrives: replaces the drive table (the same syntax as KESTREL_DRIVES;
// nullptr gives the default "C=/"). For tests, which map temporary drives,
// and for the administration command, whose configuration file may name the
// table.
//   0 or kDosErrInvalidDrive (the table is left unchanged; nothing written).
[[nodiscard]] int16_t Dos_SetDrives(const char* value) noexcept;

// Dos_ProgramPath: the program's own path as Dos_Init recorded it, in DOS
// form ("" when argv0 lay on no mapped drive).
[[nodiscard]] const char* Dos_ProgramPath() noexcept;

// Dos_ProgramHostPath: the program's own host path as Dos_Init found it,
// also when it lies on no mapped drive ("" when it was not found at all).
[[nodiscard]] const char* Dos_ProgramHostPath() noexcept;

// Dos_DriveTableText: the drive table as KESTREL_DRIVES writes it
// ("C=/srv/c;M=/srv/mail"), followed by " (KESTREL_DRIVES is not set)" for
// the default table. For messages to the user. May throw std::bad_alloc.
[[nodiscard]] std::string Dos_DriveTableText();

// Dos_TellUnmappedDrives: writes one line to the standard error stream for
// each drive letter that a path has named since the last call (or since the
// table was set) while it was not in the drive table: such a path is "path
// not found" to the program, and this says why. Programs call it where the
// standard error stream is theirs (not while a full screen is shown).
void Dos_TellUnmappedDrives() noexcept;

// Dos_DriveExists: 1 when letter (either case) is in the drive table.
[[nodiscard]] int Dos_DriveExists(char letter) noexcept;

// Dos_CurrentDrive: the current drive's letter (upper case), or 0 when the
// working directory lies on no mapped drive.
[[nodiscard]] char Dos_CurrentDrive() noexcept;

// Dos_GetCwd: the current directory in DOS form "X:\REST" (host spelling of
// names kept) into out (size bytes).
//   0; kDosErrPathNotFound when the working directory lies on no drive;
//   kDosErrInvalidFunction when it does not fit (out is then "").
[[nodiscard]] int16_t Dos_GetCwd(char* out, size_t size) noexcept;

// Dos_ResolvePath: the host path of a DOS path into out (size bytes).
//   0; kDosErrPathNotFound for a path too long, a drive letter not in the
//   table, a relative path while the working directory lies on no drive, or
//   a host path that does not fit.
[[nodiscard]] int16_t Dos_ResolvePath(const char* dos_path, char* out, size_t size) noexcept;

// Dos_HostToDos: the DOS form of a host path ("/srv/mail/OUTBOX" gives
// "M:\\OUTBOX" under M=/srv/mail), on the drive whose host directory is the
// longest prefix of it; a relative host path is taken against the working
// directory first. "." and ".." are resolved by their text. For programs
// that take host paths from their user (the administration command).
//   0; kDosErrPathNotFound when no drive holds the path (out is "");
//   kDosErrInvalidFunction when it does not fit in size bytes.
[[nodiscard]] int16_t Dos_HostToDos(const char* host_path, char* out, size_t size) noexcept;

// Dos_HostToDosAnywhere: Dos_HostToDos, and for a host path that lies on no
// drive, the directory that holds it (which must exist) is mapped first to
// a letter the drive table does not use (Z down to D), as SUBST would: for
// the administration command, whose user names output files anywhere he may
// write. The mapping lasts for the process.
//   0; kDosErrPathNotFound the directory does not exist, holds a ';' or '=',
//   or no letter is free; kDosErrInvalidFunction the DOS path is too long.
[[nodiscard]] int16_t Dos_HostToDosAnywhere(const char* host_path, char* out, size_t size) noexcept;

// ---------------------------------------------------------------------------
// Streams
//
// A DosFile is a buffered stream with the C standard's error and end-of-file
// indicators. Each stream buffers on its own, up to 64 KB, so that large
// files move in few host calls, while a stream that reads a record here and
// there reads little more than the records; what a stream has written
// reaches the file at the latest when it is flushed, synced, sought or
// closed. A stream may give bytes it has read again from its buffer, so a
// change another stream or process makes to them is not always seen. The end of the file stays
// (reads give nothing) until a seek, a rewind or a clear of the indicators.
// Text mode ('t') writes LF as CR LF and reads CR LF as LF; binary mode passes
// bytes unchanged. Positions are byte offsets in the file.

struct DosFile;

// Dos_Open: opens a DOS path with a C mode ("rb", "wb", "r+b", "w+b", "a+b",
// "ab", "rt", "wt", ...; 'x' after 'w' creates exclusively: any entry under
// the name, a dangling link included, gives kDosErrFileExists). A writing
// open (w, a, r+) never goes through a symbolic link: a link under the name
// gives kDosErrAccessDenied and nothing is created or changed; reading opens
// follow links. A created file has the host permissions 0600 with 'x'
// (scratch and part files, owner only) and 0660 otherwise (files the two
// gateways' accounts may share through their group), both under the umask;
// 'g' with 'x' ("w+bxg") creates exclusively a file the group shares, 0660
// (a drop file: made only where none is, written by both gateways' runs);
// never anything for others. With a sharing mode of 16
// or 32 an exclusive advisory lock is taken before anything changes: "w"
// empties the file only once the lock is held.
//   0 and *out set; otherwise *out is nullptr and the result is
//   kDosErrFileNotFound, kDosErrPathNotFound, kDosErrTooManyOpenFiles,
//   kDosErrAccessDenied (also a directory, and a writing open of a read-only
//   file, whoever runs the program), kDosErrSharingViolation (lock held elsewhere; the
//   file is unchanged) or kDosErrFileExists (for 'x').
[[nodiscard]] int16_t Dos_Open(DosFile** out, const char* dos_path, const char* mode,
                               int share = kDosShareNone) noexcept;

// Dos_Close: flushes and closes. 0, or kDosErrWriteFault when the flush or
// the close failed. f may not be nullptr.
[[nodiscard]] int16_t Dos_Close(DosFile* f) noexcept;

// Reading and writing, as fread, fwrite, fgetc, fputc, fgets, fflush.
[[nodiscard]] size_t Dos_Read(DosFile* f, void* buf, size_t n) noexcept;
[[nodiscard]] size_t Dos_Write(DosFile* f, const void* buf, size_t n) noexcept;
[[nodiscard]] int Dos_Getc(DosFile* f) noexcept;         // byte value or -1
[[nodiscard]] int Dos_Putc(DosFile* f, int c) noexcept;  // c or -1
// Dos_Gets: at most size - 1 bytes up to and including the first LF, NUL
// terminated (a NUL byte read stays in the buffer). Returns the count of bytes
// stored; 0 at end of file or error (buf is then "").
size_t Dos_Gets(DosFile* f, char* buf, size_t size) noexcept;
[[nodiscard]] int Dos_Flush(DosFile* f) noexcept;  // 0 or -1
// Dos_Sync: flush, then make the file's bytes durable (fdatasync: its data
// and the size that reads them back; a directory entry is another matter,
// see Durability below). 0 or -1.
[[nodiscard]] int Dos_Sync(DosFile* f) noexcept;

// Positioning, as fseek, ftell, rewind. Origins 0 start, 1 current, 2 end.
[[nodiscard]] int Dos_Seek(DosFile* f, int64_t offset, int origin) noexcept;  // 0 or -1
[[nodiscard]] int64_t Dos_Tell(DosFile* f) noexcept;                          // position or -1
void Dos_Rewind(DosFile* f) noexcept;

// Indicators, as ferror, feof, clearerr.
[[nodiscard]] int Dos_Error(DosFile* f) noexcept;
[[nodiscard]] int Dos_Eof(DosFile* f) noexcept;
void Dos_ClearErr(DosFile* f) noexcept;

// Dos_Truncate: flushes and cuts (or extends) the open file to size bytes;
// the position is left at the new end. 0 or -1.
[[nodiscard]] int Dos_Truncate(DosFile* f, int64_t size) noexcept;

// Dos_ReadAt / Dos_WriteAt: one transfer at a byte offset of an existing
// file, which is opened for this call alone (as "rb" or "r+b" would open it)
// and closed again before the call returns; no stream is made. For records
// kept in a file between the operations of a program, each opening the file
// anew.
// Dos_ReadAt reads up to n bytes at offset into buf; *got receives how many
// (fewer at the end of the file).
//   0; the errors of Dos_Open; kDosErrReadFault when the read failed.
// Dos_WriteAt writes the n bytes at offset.
//   0; the errors of Dos_Open (kDosErrAccessDenied for a read-only file);
//   kDosErrWriteFault when the write or the close failed. With
//   cut_on_failure, a failed write cuts the file back to offset, so that no
//   part of the bytes stays behind.
// Fault injection counts each call as one open, one read or write and one
// close, in that order.
[[nodiscard]] int16_t Dos_ReadAt(const char* dos_path, int64_t offset, void* buf, size_t n, size_t* got) noexcept;
[[nodiscard]] int16_t Dos_WriteAt(const char* dos_path, int64_t offset, const void* buf, size_t n,
                                  bool cut_on_failure) noexcept;

// Block files: an existing file kept open for positioned transfers over many
// calls, without a stream or a buffer (the caller keeps its own). Opened as
// "r+b" would open it.
// Dos_BlockOpen: 0 and *out set; otherwise *out is nullptr and the result
//   is one of Dos_Open's (kDosErrAccessDenied for a read-only file).
// Dos_BlockRead: up to n bytes at offset; *got receives how many (fewer at
//   the end of the file). 0; kDosErrReadFault.
// Dos_BlockWrite: the n bytes at offset. 0; kDosErrWriteFault (with
//   cut_on_failure the file is cut back to offset, so that no part of the
//   bytes stays behind).
// Dos_BlockTruncate: cuts (or extends) the file to size bytes. 0;
//   kDosErrWriteFault.
// Dos_BlockClose: closes and frees f. 0; kDosErrWriteFault when the close
//   failed (f is freed all the same).
// Fault injection counts an open, a read, a write and a close as Dos_ReadAt
// and Dos_WriteAt do.
struct DosBlockFile;
[[nodiscard]] int16_t Dos_BlockOpen(DosBlockFile** out, const char* dos_path) noexcept;
[[nodiscard]] int16_t Dos_BlockRead(DosBlockFile* f, int64_t offset, void* buf, size_t n, size_t* got) noexcept;
[[nodiscard]] int16_t Dos_BlockWrite(DosBlockFile* f, int64_t offset, const void* buf, size_t n,
                                     bool cut_on_failure) noexcept;
[[nodiscard]] int16_t Dos_BlockTruncate(DosBlockFile* f, int64_t size) noexcept;
int16_t Dos_BlockClose(DosBlockFile* f) noexcept;

// Dos_BlockSync: makes the bytes written through f durable, as Dos_Sync
// does for a stream. 0; kDosErrWriteFault.
[[nodiscard]] int16_t Dos_BlockSync(DosBlockFile* f) noexcept;

// What changes whenever a file is written in place or replaced by a rename:
// its identity on the host (device and inode), its size and the times of
// its last change, to the nanosecond. For a reader that takes no lock and
// needs a copy of a file that others write: the copy is consistent when the
// stamp of the path is the same before and after it.
struct DosFileStamp {
  uint64_t device = 0, inode = 0;
  int64_t size = 0;
  int64_t modified_ns = 0, changed_ns = 0;
  [[nodiscard]] bool operator==(const DosFileStamp&) const = default;
};
// Dos_FileStamp: the stamp of the file a DOS path names now (asked of the
// host each time, never remembered). 0; the errors of Dos_Stat.
[[nodiscard]] int16_t Dos_FileStamp(const char* dos_path, DosFileStamp* out) noexcept;
// Dos_StreamStamp: the stamp of an open stream's file (pending writes
// flushed first). 0; kDosErrReadFault.
[[nodiscard]] int16_t Dos_StreamStamp(DosFile* f, DosFileStamp* out) noexcept;

// Dos_FileSize: size of the open file. -1 on failure.
[[nodiscard]] int64_t Dos_FileSize(DosFile* f) noexcept;

// Standard streams, as DosFiles in binary mode (the host's LF line ends).
[[nodiscard]] DosFile* Dos_Stdout() noexcept;
[[nodiscard]] DosFile* Dos_Stderr() noexcept;

// ---------------------------------------------------------------------------
// Directory services

struct DosFindEntry {
  char name[256];      // the host name of the entry
  uint8_t attributes;  // kDosAttr*
  int64_t size;
  int64_t mtime;  // seconds since 1970, host modification time
};

// Dos_FindFirst: the first entry that matches the last component of a DOS
// path (DOS wildcards '*' and '?', matched as in 8.3 searches without regard
// to case) in the directory that the rest names, under a DOS attribute
// mask: mask 0 finds normal, read-only and archive files; the directory bit
// adds directories; the hidden and system bits add hidden and system entries.
// "." and ".." are never found.
//   0 and entry set; kDosErrFileNotFound / kDosErrNoMoreFiles when nothing
//   matches; kDosErrPathNotFound when the directory does not exist.
// Dos_FindNext continues the search begun by the last Dos_FindFirst on the
// same DosFind object.
struct DosFind;
[[nodiscard]] DosFind* Dos_FindOpen() noexcept;
void Dos_FindClose(DosFind* find) noexcept;
[[nodiscard]] int16_t Dos_FindFirst(DosFind* find, const char* dos_pattern, uint8_t mask, DosFindEntry* entry) noexcept;
[[nodiscard]] int16_t Dos_FindNext(DosFind* find, DosFindEntry* entry) noexcept;

// Dos_Exists: 1 when Dos_FindFirst with this pattern and mask finds an entry.
[[nodiscard]] int Dos_Exists(const char* dos_pattern, uint8_t mask) noexcept;

// Dos_NameTaken: 1 when any directory entry holds the name a DOS path ends
// in (looked up as Dos_Open would: without regard to case): a file or a
// directory of any attributes, or a symbolic link, even one that points
// nowhere. 0 when none does or the path does not resolve.
[[nodiscard]] int Dos_NameTaken(const char* dos_path) noexcept;

// Dos_BeginOperation / Dos_EndOperation: bracket the calls of one operation
// of the caller that looks at the same directories several times in a row
// (a check of a directory, a draw of a free name in it and the exclusive
// create under that name). Inside the bracket a directory the host has
// described once is not asked again. The program's own changes in it are
// followed, each against the directory's stamps asked of the host just
// before it: so a change another process makes during the bracket is not
// taken for part of the program's own and stays seen after the bracket;
// within the bracket a look-up may still answer from before it, and a
// change within the clock tick of the program's own can go unseen until
// the directory changes again (platform/dir_index.cpp): that only delays
// the finding of a name that differs in case, since exact names are always
// asked of the host. What was learnt is forgotten when the outermost
// bracket ends. Brackets nest; every Begin needs its End.
void Dos_BeginOperation() noexcept;
void Dos_EndOperation() noexcept;

// Durability. A write, a close, a create, a rename or a delete is seen at
// once by every program, but reaches the disk only when the host gets to
// it: after a power cut a file can lack bytes written before its close, a
// name created, renamed or deleted can be as it was, and the order in which
// files were changed is not kept across files. Only a sync fixes it:
// Dos_Sync / Dos_BlockSync / Dos_SyncFile make a file's bytes durable,
// Dos_SyncDirectoryOf the names in one directory (a file created, renamed
// into it or out of it, deleted). Every host sync goes through one function
// of the platform (dos_internal::HostSync), so that a binding that records
// the host's operations sees each.
//
// Dos_SyncFile: makes the bytes of the file a DOS path names durable, as
// Dos_Sync would for a stream of it; the file is opened for reading for
// this call alone (a symbolic link is followed, as reading opens follow).
//   0; the errors of Dos_Open (kDosErrAccessDenied for a directory);
//   kDosErrWriteFault when the sync failed.
[[nodiscard]] int16_t Dos_SyncFile(const char* dos_path) noexcept;
// Dos_SyncDirectoryOf: makes durable the entries of the directory that holds
// the last component of a DOS path: the name need not exist (a file just
// deleted or renamed away). "X:\D\F" syncs X:\D, "F" the current directory.
//   0; kDosErrPathNotFound when the directory does not resolve or does not
//   exist; kDosErrWriteFault when the sync failed.
[[nodiscard]] int16_t Dos_SyncDirectoryOf(const char* dos_path) noexcept;
// Dos_SyncCount: the host syncs this process has asked for so far, files
// and directories (failed ones included), for tests.
[[nodiscard]] uint32_t Dos_SyncCount() noexcept;

// Dos_Stat: attributes, size and time of a path (no wildcards).
//   0 or kDosErrFileNotFound / kDosErrPathNotFound.
[[nodiscard]] int16_t Dos_Stat(const char* dos_path, DosFindEntry* entry) noexcept;

// Dos_Delete: files only; a read-only file or a directory gives
// kDosErrAccessDenied.
[[nodiscard]] int16_t Dos_Delete(const char* dos_path) noexcept;
// Dos_Rename: renames; replaces an existing file of the new name in one step.
[[nodiscard]] int16_t Dos_Rename(const char* from, const char* to) noexcept;
[[nodiscard]] int16_t Dos_MkDir(const char* dos_path) noexcept;
[[nodiscard]] int16_t Dos_RmDir(const char* dos_path) noexcept;

// Attributes: read-only is the absence of the owner's write permission;
// hidden, system and archive live in the extended attribute user.DOSATTRIB
// ("0x22"); a file without it has the archive bit. Where the file system
// refuses extended attributes, hidden and system are never set; any other
// refusal to store them is Dos_SetAttributes' failure (and the permissions
// stay as they were). The setters here (attributes, host mode, ownership,
// time) act on the entry under the name itself: a link there is refused
// with kDosErrAccessDenied, never followed.
[[nodiscard]] int16_t Dos_GetAttributes(const char* dos_path, uint8_t* attributes) noexcept;
[[nodiscard]] int16_t Dos_SetAttributes(const char* dos_path, uint8_t attributes) noexcept;

// Dos_CopyHostMode: gives the file `to` the host permissions of `from`, so
// that a copied program can still be started (DOS knows no execute
// permission; the host does). 0 or a DOS error.
[[nodiscard]] int16_t Dos_CopyHostMode(const char* from, const char* to) noexcept;

// Dos_KeepHostOwnership: gives the file `copy`, which is about to replace
// the file `replaced`, the host permissions of `replaced` and, where the host
// allows it, its owner and group, so that a file rewritten through a scratch
// copy stays readable by whoever could read it before. The owner (only root
// may give a file away) and the group (only one the program's user belongs
// to) are each kept when allowed and otherwise left as created.
//   0; the DOS error of `replaced`'s look-up or of the permission change.
[[nodiscard]] int16_t Dos_KeepHostOwnership(const char* replaced, const char* copy) noexcept;

// File time stamps, seconds since 1970 (shown in local time by callers).
[[nodiscard]] int16_t Dos_GetFileTime(const char* dos_path, int64_t* mtime) noexcept;
[[nodiscard]] int16_t Dos_SetFileTime(const char* dos_path, int64_t mtime) noexcept;

// Dos_FreeSpace: free space of a drive (letter, either case; 0 the current
// drive) as DOS reports it: 512 bytes per sector, f_frsize/512 sectors per
// cluster, f_bavail clusters available, f_blocks clusters in all.
struct DosDiskFree {
  uint32_t bytes_per_sector;
  uint32_t sectors_per_cluster;
  uint32_t available_clusters;
  uint32_t total_clusters;
};
[[nodiscard]] int16_t Dos_FreeSpace(char drive, DosDiskFree* out) noexcept;

// Probes for an administrator's check; none of them opens, locks or changes
// the file.
// Dos_CanExecute: 1 when the path names a regular file the host would start
// as a program for this user (DOS knows no execute permission), else 0.
[[nodiscard]] int Dos_CanExecute(const char* dos_path) noexcept;
// Dos_GetHostMode: the host's permission bits of a path (as 0644: owner,
// group, others), so that a check can see who may read a file holding mail.
//   0; kDosErrFileNotFound / kDosErrPathNotFound. *mode is 0 on failure.
[[nodiscard]] int16_t Dos_GetHostMode(const char* dos_path, uint16_t* mode) noexcept;
// Dos_LockHolder: whether a process holds a sharing-mode lock (16 or 32) on
// the file, found in the host's table of locks, and which: *pid (0 when the
// host does not say) and the program it runs in program (size bytes, "" when
// unknown).
//   0 no lock; 1 held; kDosErrFileNotFound / kDosErrPathNotFound; and
//   kDosErrInvalidFunction when the host has no table of locks to read.
[[nodiscard]] int16_t Dos_LockHolder(const char* dos_path, int32_t* pid, char* program, size_t size) noexcept;

// ---------------------------------------------------------------------------
// Processes

// Dos_Spawn: starts a child with the argument vector (nullptr-terminated)
// and waits for it. argv[0] is resolved as a DOS path when it holds a drive
// or a separator, else searched along PATH; the other arguments pass
// unchanged. The child inherits the environment, working directory and
// standard streams.
// The child receives argv[0] as given (a DOS path stays a DOS path).
// Returns the exit status (low 8 bits of the exit code; 128 + the signal
// number for a child killed by a signal), or -1 when it could not be started;
// then *why (when not nullptr) says why: kDosErrFileNotFound (no such file,
// nor along PATH), kDosErrPathNotFound (a directory of the path is missing,
// or its drive is not mapped), kDosErrAccessDenied (the file may not be
// run: no execute permission, a directory), kDosErrBadFormat (the file is no
// program the system can start), kDosErrNoMemory, or kDosErrInvalidFunction
// for any other cause. *why is 0 when the child was started.
[[nodiscard]] int Dos_Spawn(const char* const* argv, int16_t* why = nullptr) noexcept;

// Dos_GetEnv: a variable of the environment, or nullptr. Only the start of a
// child's PATH search and Dos_Init read the environment.
[[nodiscard]] const char* Dos_GetEnv(const char* name) noexcept;

// ---------------------------------------------------------------------------
// Host files
//
// Files of a Linux command's own that lie outside every drive, named by host
// paths (the administration command's configuration file). Neither the
// processor nor the installer opens one.

// Dos_ReadHostFile: the whole of the host file host_path into *text.
//   0; kDosErrFileNotFound (nothing there); kDosErrAccessDenied;
//   kDosErrReadFault (a directory, or a read failed); kDosErrNoMemory.
//   *text is "" on failure.
[[nodiscard]] int16_t Dos_ReadHostFile(const char* host_path, std::string* text) noexcept;

// Dos_ReplaceHostFile: makes the host file host_path hold text. Its
// directory is created when missing (mode 0755, with those above it); the new bytes
// go into a file of a fresh name beside it (mode 0644 before the umask),
// synced and closed, then renamed over host_path, so a crash leaves the old
// file or the new one, never half of one.
//   0; kDosErrPathNotFound (a file stands where a directory must be);
//   kDosErrAccessDenied; kDosErrWriteFault; kDosErrDiskFull.
[[nodiscard]] int16_t Dos_ReplaceHostFile(const char* host_path, const std::string& text) noexcept;

// ---------------------------------------------------------------------------
// Time and the pseudo-random generator

struct DosTime {
  int year;     // e.g. 2004
  int month;    // 1-12
  int day;      // 1-31
  int hour;     // 0-23
  int minute;   // 0-59
  int second;   // 0-59
  int weekday;  // 0 Sunday - 6 Saturday
};
// Dos_Now: the local time now.
void Dos_Now(DosTime* out) noexcept;
// Dos_LocalTime: seconds since 1970 as local time.
void Dos_LocalTime(int64_t seconds, DosTime* out) noexcept;
// Dos_TimeNow: seconds since 1970.
[[nodiscard]] int64_t Dos_TimeNow() noexcept;

// Dos_Rand: the C standard's example generator, next = next * 1103515245 +
// 12345, returning (next / 65536) % 32768; next starts at 1 in every process
// and is never seeded, so every run draws the same sequence.
[[nodiscard]] int Dos_Rand() noexcept;
// Dos_SRand: for tests only.
void Dos_SRand(unsigned seed) noexcept;

// ---------------------------------------------------------------------------
// Fault injection, for tests of error paths. Dos_FailAfter(op, n) makes the
// n-th following call of that kind fail (n = 1 the next call); 0 disarms.
// A failed open gives kDosErrAccessDenied; a failed write stores nothing of
// its block and sets the error indicator; a failed read returns 0 bytes with
// the error indicator set; a failed rename gives kDosErrAccessDenied and
// changes nothing; a failed close still releases the stream; a failed sync
// (of a stream, a block file, a file or a directory) makes nothing durable
// and is counted whatever the call; a failed store of the extended
// attribute that keeps hidden, system and archive fails as the host's I/O
// error would; a failed read of a directory's entries (a search, a case-
// insensitive look-up, the index of names) ends that read with the host's
// I/O error.
enum class DosFault { kOpen, kWrite, kRead, kRename, kClose, kSync, kAttribute, kDirectoryRead };
void Dos_FailAfter(DosFault op, int n) noexcept;
