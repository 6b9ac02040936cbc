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
// Limits: an expanded entry holds up to kInsEntryMax characters and each of
// its two paths up to kInsCopyPathMax, the longest DOS path the file layer
// takes; longer ones are refused as a failed copy, never cut or written
// past a buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "installer/ins.h"
#include "platform/dos.h"

inline constexpr int kInsEntryMax = 256;
inline constexpr int kInsCopyPathMax = kDosPathMax;
inline constexpr int kInsCopyBlock = 4096;

// Ins_CopyFiles: finds the install section again and runs its COPY entries.
//   0     every entry copied (also when there is none).
//   -410  the section was not found again, or an entry failed; the reason
//         was shown and a key was waited for.
//   other a code of the INI entry reader, passed on unchanged (no message).
// REQUIRES: state->ini open (Ins_Init); Ins_OpenScreen succeeded.
[[nodiscard]] int16_t Ins_CopyFiles(InstallState* state) noexcept;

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
