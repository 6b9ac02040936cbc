// processor/log/log.h: numbered error reports and the run log.
//
// The run log is the log the gateway asked its fetch program to write with
// -BF, so the gateway finds the processor's lines where it expects the fetch
// program's. There is always a run log stream: standard output from process
// start, a file from LOG_Open until LOG_Close.
//
// A run-log line is "%u-%u-%u %s%s": three unsigned 16-bit numbers (the
// message number and two further numbers, 0 unless the reporter passes a
// message position), a blank, the text and "\n". The file is written in text
// mode, so each line ends in CR LF on disk; standard output keeps LF. Every
// line is flushed at once, so that the lines of a child program that shares
// standard output follow in order.
//
// ERR_Report is the processor's one call for a numbered error: it formats the
// message (at most kErrMessageMax characters; a longer one is cut there),
// writes a type-10 activity record (only while the activity log is open) and
// the run-log line, and returns the number. Module operations never report;
// the step that called them reports once. Failed writes go unnoticed.
// Single-threaded.
#pragma once

#include <cstdint>

inline constexpr int kErrMessageMax = 257;

inline constexpr int16_t kLogOpenFailed = 300;   // the -BF file did not open
inline constexpr int16_t kLogAppendOpen = 303;   // LOG_AppendFile: the file did not open
inline constexpr int16_t kLogAppendWrite = 305;  // LOG_AppendFile: a write to the run log failed

// ERR_Report: formats format with the values (as printf; nullptr gives
// "Undefined Error Message - Parameter 0 = %s" with the first value, which
// must then be a text), writes activity record type 10 and the run-log line
// number-second-third message. Returns number.
int16_t ERR_Report(int16_t number, uint16_t second, uint16_t third, const char* format, ...) noexcept
    __attribute__((format(printf, 4, 5)));

// ERR_ReportKept: ERR_Report for a failure that the activity log must hold
// although it is found while the log is not yet open (the fetch program
// missing, 362; the VOXA gateway's INI missing, 361): the record is kept
// and written by ERR_WriteKept once the log is open. Up to four are kept.
int16_t ERR_ReportKept(int16_t number, uint16_t second, uint16_t third, const char* format, ...) noexcept
    __attribute__((format(printf, 4, 5)));

// ERR_WriteKept: while the activity log is open, writes the kept records as
// type-10 records, in the order reported, and forgets them. Whether any wait.
void ERR_WriteKept() noexcept;
[[nodiscard]] bool ERR_HasKept() noexcept;

// LOG_Open: makes path the run log: opened "wt" denying all other openers,
// emptied only once that lock is held. nullptr changes nothing.
//   0; 300 it did not open: the run log is standard output and the line
//   300-0-0 "Could Not Open Specified Log File" is written to it.
// A file already open as the run log is closed first.
[[nodiscard]] int16_t LOG_Open(const char* path) noexcept;

// LOG_Line: writes one run-log line.
void LOG_Line(uint16_t number, uint16_t second, uint16_t third, const char* text) noexcept;

// LOG_ToStandardError: while no run-log file is open, the run log is the
// standard error stream in place of standard output. For a program whose
// standard output carries its own results (the administration command) and
// which reads the configuration with the processor's steps.
void LOG_ToStandardError() noexcept;

// LOG_Close: closes a run-log file; standard output becomes the run log.
//   0 (also when the run log was standard output); 600 the close failed.
int16_t LOG_Close() noexcept;

// LOG_AppendFile: copies a text file (a child's log) into the run log, piece
// by piece of up to 127 characters, line ends included. A missing or empty
// file copies nothing. The read that meets the end of the file ends the copy
// without writing what it brought, so a last line without a line end is not
// copied. The file is left in place.
//   0; 303 the file did not open; 305 a write to the run log failed.
int16_t LOG_AppendFile(const char* path) noexcept;

// LOG_Version: the version block, four lines: "Module: KSTRL.EXE",
// "Version: <version>", and the two lines of the program's description.
void LOG_Version(const char* version) noexcept;
