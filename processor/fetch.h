// processor/fetch.h: starting the gateway's real fetch program.
//
// The real fetch program lies in the common area under another name; the
// split starts it when it needs new mail. Its command line is built here, not
// taken from the gateway:
//   0  the program (SMTPGetName)
//   1  "-BF" and its log: the fetched-messages file's directory, a backslash
//      and KSTRLGT.LOG ("%s%s\\%s"); "-BFKSTRLGT.LOG" when that directory
//      cannot be determined
//   2  the fetched-messages file
//   3  "-D" and the mail drive letter
//   4  "-H"
//   5  "-F2"
//   6  the extra arguments (CFG_BuildFetchArgs), in order
// At most eleven arguments are passed. The lengths of all arguments, the
// program included, may add up to 126 characters at most (the DOS command
// line), else nothing is started.
#pragma once

#include <cstdint>

inline constexpr int16_t kFetchTooLong = 900;     // the command line would be too long
inline constexpr int16_t kFetchNotStarted = 901;  // the program could not be started
inline constexpr int16_t kFetchFailed = 902;      // the program ended with another status than 0
inline constexpr int kFetchMaxArgs = 11;          // entries of the vector before its null
inline constexpr int kFetchMaxLength = 126;       // sum of the argument lengths

// FETCH_Run: starts the program with the vector above and waits for it, then
// copies the child's log into the run log (LOG_AppendFile) whatever its
// status. A program name without a drive or separator is searched along
// PATH. Only a log the child wrote is copied: the log an earlier child left
// is removed before the start (one that cannot be removed is not copied),
// and nothing is copied when no child started.
//   0 the program ended with status 0; its non-zero exit status otherwise;
//   901 it could not be started, *why (when not nullptr) the DOS error that
//   says why (Dos_Spawn); 900 the command line is too long (no child).
//   Nothing is reported.
// REQUIRES: fetched_file and program not nullptr; extra_args holds
// extra_count texts.
[[nodiscard]] int16_t FETCH_Run(const char* fetched_file, char mail_drive, const char* program, uint8_t extra_count,
                                const char* const* extra_args, int16_t* why = nullptr) noexcept;

// FETCH_WhyText: why a program could not be started, in words for the run
// log, from FETCH_Run's *why.
[[nodiscard]] const char* FETCH_WhyText(int16_t why) noexcept;
