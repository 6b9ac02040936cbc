// installer/ins_paths.h: the installer's four path questions and the checks
// behind them.
//
// The questions ask, in this order, for the post office, the processor's
// common area, the SMTP gateway directory and the VOXA gateway directory.
// Each answer is checked as soon as it is entered; a rejected answer shows
// its reason in the message window and the same question is asked again
// with the typed text still in its field. Accepting an answer registers its
// path tag for the copy list. After the four answers the user confirms, or
// goes through the questions again with the previous answers in the fields.
//
// Results of the checks:
//   0     accepted
//   -405  Escape (or N at a yes/no question)
//   -412  the free space of the common area's drive cannot be read
//   -413  less than 500000 bytes free on the common area's drive
//   -417  the post office structure is missing
//   -418  path syntax or drive invalid
//   -423  SMTPGET.EXE missing from a gateway directory
#pragma once

#include <cstdint>

#include "installer/ins_state.h"
#include "platform/dos.h"

inline constexpr int16_t kInsNoFreeSpace = -412;
inline constexpr int16_t kInsLowFreeSpace = -413;
inline constexpr int16_t kInsNoPostOffice = -417;
inline constexpr int16_t kInsBadPath = -418;
inline constexpr int16_t kInsNoFetchProgram = -423;

// The common area needs at least this many free bytes on its drive.
inline constexpr uint64_t kInsMinFreeBytes = 500000;
// An answer of this length or more is refused (before the trailing
// backslash is removed).
inline constexpr int kInsMaxAnswerLength = 126;

// Ins_AskPaths: asks the four questions until the user confirms the answers.
//   0     confirmed; all four answers were accepted in the last pass.
//   -405  Escape at a question.
// The answers stay in state's buffers; tags registered in state->tags.
// REQUIRES: Ins_OpenScreen succeeded; state from Ins_Init.
[[nodiscard]] int16_t Ins_AskPaths(InstallState* state) noexcept;

// Ins_TrimRight: removes trailing blanks in place.
void Ins_TrimRight(char* text) noexcept;

// Ins_CheckPathSyntax: a drive letter A-Z (upper case), a colon, then
// components of at most 8 name characters with an optional extension of at
// most 3, separated by single backslashes. The drive must be in the drive
// table. A bare drive ("C:") and a drive-relative path ("C:ABC") are valid.
//   0 or -418.
[[nodiscard]] int16_t Ins_CheckPathSyntax(const char* path) noexcept;

// Ins_IsNameChar: non-zero for a character allowed in a name here: letters,
// digits, @ and ! # $ % & ' ( ) - ^ _ ` { } ~.
[[nodiscard]] int Ins_IsNameChar(char c) noexcept;

// Ins_CheckPostOffice: path\FOLDERS, GLB, TPL and USR must each be found
// (as a directory or a plain file). 0 or -417.
[[nodiscard]] int16_t Ins_CheckPostOffice(const char* path) noexcept;

// Ins_CheckGatewayDir: path\SMTPGET.EXE must be found as a plain file
// (hidden and system files are not found). 0 or -423.
[[nodiscard]] int16_t Ins_CheckGatewayDir(const char* path) noexcept;

// Ins_AddTag: appends (tag, path) to the path-tag table. When the table is
// full the entry is not registered (the table holds kInsTagCapacity entries;
// the buffers a tag can name are already named by the earlier entries).
// Returns 1 when registered, 0 when the table was full.
int Ins_AddTag(InstallState* state, const char* tag, const char* path) noexcept;

// The free-space query of the common area's drive. The default is
// Dos_FreeSpace; tests put a stand-in here to give a drive any free space
// or a failing query. nullptr restores the default.
using InsFreeSpaceQuery = int16_t (*)(char drive, DosDiskFree* out);
void Ins_SetFreeSpaceQuery(InsFreeSpaceQuery query) noexcept;
