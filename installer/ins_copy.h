// installer/ins_copy.h: the copy list of the install INI.
//
// Every entry with the key "COPY" (exactly so written) in the install
// section names a source and a destination, separated by blanks, with path
// tags ("<Source>", "<Kstrl>", "<SMTP>", "<VOXA>") that stand for the
// answers. The entries are run in file order; each is shown as "Copying %s"
// in the work window and copied over whatever stood at its destination,
// which keeps its old read-only, hidden, system and archive flags. The copy
// keeps the source's date and time. The first failing entry ends the list;
// files copied before it stay.
//
// Running the installation again must not lose what the first run kept. An
// entry that keeps a file the list is about to replace (its source is the
// destination of a later entry) is shown but not copied when the later
// entry's source already holds exactly the same bytes: the file it would
// keep is then already the replacement (on a second run the gateway's fetch
// program is the router, and the kept fetch program must stay as it is).
// A different file at that place (a new fetch program put in before the
// second run) is kept as on the first run.
//
// An administrator's INI file is never lost to the kit's: before an entry
// replaces an INI file (a destination named *.INI) with different bytes,
// the file is copied beside itself under the first free name of NAME.BAK,
// NAME.B01 .. NAME.B99, unless one of those already holds the same bytes;
// the work window says "Keeping the replaced file as ...". An entry left
// out as above is shown as "Skipping ..." rather than "Copying ...".
// A backup that ends with the same bytes as the file it backs up, once the
// installer has written its keys again (the same answers on a second run),
// keeps nothing: Ins_DropAlikeBackups removes it, and says so.
//
// Limits: an expanded entry holds up to kInsEntryMax characters and each of
// its two paths up to kInsCopyPathMax, the longest DOS path the file layer
// takes; longer ones are refused as a failed copy, never cut or written
// past a buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "installer/ins_state.h"
#include "platform/dos.h"

inline constexpr int kInsEntryMax = 256;
inline constexpr int kInsCopyPathMax = kDosPathMax;
inline constexpr int kInsCopyBlock = 4096;

// Ins_CopyFiles: finds the install section again and runs its COPY entries.
//   0     every entry copied (also when there is none).
//   -410  the section was not found again, or an entry failed; the reason
//         was shown and a key was waited for.
//   other a code of the INI entry reader, passed on unchanged (no message),
//         after the entries before the unreadable one were copied.
// The section is read to its end before the first copy, so that an entry
// can be weighed against the ones after it (Ins_IsReplacedAlike).
// REQUIRES: state->ini open (Ins_Init); Ins_OpenScreen succeeded.
[[nodiscard]] int16_t Ins_CopyFiles(InstallState* state) noexcept;

// Ins_DropAlikeBackups: removes each backup this run made (state->backups)
// that holds exactly the bytes of the file it backs up, showing "Removing
// NAME again: it equals the updated file" for each. One that
// cannot be compared or removed stays. Run after the INI files are written.
void Ins_DropAlikeBackups(InstallState* state) noexcept;

// Ins_KeepBackup: for one expanded entry, keeps a backup of the INI file
// it is about to replace (rules above); backup (size bytes) receives the
// backup's name, or "".
//   1     a backup was made.
//   0     none needed: not an INI file, no file there, the same bytes as the
//         source, or a backup with its bytes exists already.
//   -409  a backup was needed but could not be made (every name taken, or
//         the copy failed); the entry must not be copied.
[[nodiscard]] int16_t Ins_KeepBackup(const char* entry, char* backup, size_t size) noexcept;

// Ins_IsReplacedAlike: whether entry `index` of `entries` (count expanded
// entries, in list order) keeps a file that the list itself replaces with
// the same bytes, so that copying it would keep nothing new. That holds when
// the first later entry whose destination is this entry's source has
// another source path, no entry between the two writes that source, and
// the two source files have exactly the same bytes (compared in blocks).
// Paths are compared as DOS names: letters a-z match A-Z. An entry that
// does not split into two paths of at most kInsCopyPathMax characters
// writes nothing: as entry `index` it gives 0, later it is passed over.
//   1  the copy can be left out;  0  it must be made.
[[nodiscard]] int16_t Ins_IsReplacedAlike(const char* const* entries, int count, int index) noexcept;

// Ins_ExpandTags: writes entry into result (size bytes) with path tags
// replaced: for each table entry in table order, the first occurrence of its
// tag still in the text is replaced by the current text of its buffer (so a
// tag standing twice is replaced twice only by two table entries).
//   0     result holds the expanded entry.
//   -409  the expansion would not fit in size - 1 characters; result is "".
[[nodiscard]] int16_t Ins_ExpandTags(char* result, size_t size, const char* entry, const InsTag* tags,
                                     int16_t tag_count) noexcept;

// Ins_CopyFile: copies one expanded entry "source destination".
//   0     copied.
//   -409  a path is longer than kInsCopyPathMax, the source does not open,
//         the destination cannot be created, or reading or writing failed.
//         When the source does not open, the destination is untouched.
[[nodiscard]] int16_t Ins_CopyFile(const char* entry) noexcept;
