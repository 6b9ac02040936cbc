// inilib/ini_writer.h: in-place changes to an existing INI file.
//
// Both operations copy the INI file line by line into a new copy beside it
// (same directory, unique six-digit name, created exclusively), change or
// add what is needed on the way, flush and sync the copy, close it with the
// close checked, and only then put it in place by one rename over the INI
// file. On any failure the INI file is left byte for byte as it was and the
// copy is deleted. No state is kept between calls.
//
// Lines are read untrimmed, in pieces of at most 255 characters, so each
// keeps its own line end; a line longer than that is copied unchanged and
// never taken for a header, comment or entry. Lines written are
// "[%s]\r\n" for a header and "%s = %s\r\n" for an entry. Section names
// are matched with INI_CheckSection (case of a-z ignored); keys and values
// are compared without regard to the case of letters. When the line after
// which something is appended at the end of the file has no line end, a
// CR LF is written first, so that the last line keeps its content.
//
// Results (both operations):
//   0   done; the INI file has been replaced by the new copy.
//   20  no section name (nullptr or empty); nothing touched.
//   21  no key (nullptr or empty); nothing touched.
//   22  the INI file does not open for reading and writing ("r+b": it must
//       exist), or reading it failed part-way; the file is unchanged.
//   23  the new copy cannot be made, created, written, synced, closed or
//       renamed into place; the INI file is unchanged, no copy is left.
// The caller's section name is not changed.
#pragma once

#include <cstdint>

// Ini_SetKey: in the section, the first entry whose key equals `key` is
// replaced by "key = value" (the key as the caller spells it), or removed
// when value is nullptr; later entries with the same key stay. When the
// section has no such key, the entry goes at the end of the section (before
// the next header, or at the end of the file). A missing section is
// appended at the end of the file with the entry: its header in upper case
// when the file held at least one section header, else as passed. With no
// value nothing is added.
[[nodiscard]] int16_t Ini_SetKey(const char* section, const char* key, const char* value, const char* path) noexcept;

// Ini_AddValue: adds the entry "key = value" at the end of the section
// unless the section already holds this pair (key and value compared
// without regard to case). The section's entries up to that pair (or all
// of them) are written back in the "%s = %s\r\n" form. A missing section is
// appended as by Ini_SetKey. With no value nothing is added.
[[nodiscard]] int16_t Ini_AddValue(const char* section, const char* key, const char* value, const char* path) noexcept;
