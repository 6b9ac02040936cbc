// audit/aud.h: the installer's diagnostics: numbered error reports and
// level-filtered trace messages on the audit stream.
//
// Every line written goes to the audit stream as one write of
//   "[MM-DD-YY HH:MM:SS] " text "\r\n"
// where YY is the year counted from 1900 (1993 shows 93, 2004 shows 104).
// A message is written when its level is at most the threshold. The
// installer keeps the threshold at 0 for the whole run, so only error
// reports (level 0) appear; events and memory traces (level 8) and the
// function-entry traces of the INI library (level 9) are filtered out.
// The audit stream is the standard error stream unless an audit file has
// been set. Writing never fails visibly: write errors are ignored.
//
// Texts are looked up by number (audit/msg.h); no message file is loaded,
// so the built-in texts are used:
//   error prefix  "Err: %d Function: %s "  (settled on the first report)
//   error text    "An Undefined Error Has Occured"
//   event text    "An Undefined Audit Has Occured/ ID:%lu"
// Arguments are typed (MsgArg, at most kMsgMaxArgs) and formatted by
// Msg_Format; a composed error line is written as text, so a percent sign in
// a function name or an argument comes out unchanged.
//
// The facility keeps one state per program and needs no start for writing;
// Aud_Init only routes the memory helpers' traces through it.
// Single-threaded.
#pragma once

#include <cstddef>
#include <cstdint>

#include "audit/msg.h"
#include "platform/dos.h"

// Levels in use.
inline constexpr int16_t kAudLevelError = 0;  // error reports
inline constexpr int16_t kAudLevelEvent = 8;  // events, memory traces
inline constexpr int16_t kAudLevelEnter = 9;  // "Enter Function: %s"

inline constexpr int16_t kAudDefaultThreshold = 0;

// One composed line (without time stamp and line end) holds at most this
// many bytes including the NUL; longer text is cut.
inline constexpr size_t kAudMessageSize = 2048;

// Results of Aud_Error, which the library functions hand on as their own.
inline constexpr int16_t kAudErrorResult = 65;     // any other code
inline constexpr int16_t kAudErrorResult300 = 75;  // code -300
inline constexpr int16_t kAudErrorResult302 = 76;  // codes -309 to -302

// Message numbers the facility asks for.
inline constexpr int32_t kAudMsgErrorPrefix = 50500;
inline constexpr int32_t kAudMsgErrorBase = 50000;  // + |code|; itself the generic text
inline constexpr int32_t kAudMsgGenericEvent = 69300;

// Aud_Init: routes the memory helpers' allocation and release traces
// (messages 69501, 69502, 69503) through Aud_Event at level 8. The installer
// calls it once at start-up; calling it again changes nothing.
void Aud_Init() noexcept;

// Aud_ErrorArgs / Aud_Error: one error report of `code` from `function`.
// Composes the prefix (code as signed decimal, then the function name), the
// error text for code (50000 + |code|, else 50000, else the built-in text)
// filled with the arguments, and writes the line at level 0.
//   76  code from -309 to -302;  75  code -300;  65  any other code.
// REQUIRES: count <= kMsgMaxArgs. function may be nullptr (shown "(null)").
[[nodiscard]] int16_t Aud_ErrorArgs(int16_t code, const char* function, const MsgArg* args, int count) noexcept;

// Aud_PrintArgs / Aud_Print: format with the arguments, then write the line
// with its time stamp.
//   1  level above the threshold: nothing formatted or written.
//   0  written (or a write error ignored).
int16_t Aud_PrintArgs(int16_t level, const char* format, const MsgArg* args, int count) noexcept;

// Aud_EventArgs / Aud_Event: audit event `number` at `level`. The text is
// message `number` with the arguments; failing that, message 69300 with the
// number put before the arguments; failing that, the built-in event text
// with the number.
//   1  level above the threshold;  0  written.
int16_t Aud_EventArgs(int16_t level, int32_t number, const MsgArg* args, int count) noexcept;

template <typename... Args>
requires(sizeof...(Args) <= kMsgMaxArgs) [[nodiscard]] int16_t
    Aud_Error(int16_t code, const char* function, const Args&... args) noexcept {
  const MsgArg list[] = {MsgArg(args)..., MsgArg(0)};
  return Aud_ErrorArgs(code, function, list, static_cast<int>(sizeof...(Args)));
}

template <typename... Args>
requires(sizeof...(Args) <= kMsgMaxArgs) int16_t Aud_Print(int16_t level, const char* format, const Args&... args)
noexcept {
  const MsgArg list[] = {MsgArg(args)..., MsgArg(0)};
  return Aud_PrintArgs(level, format, list, static_cast<int>(sizeof...(Args)));
}

template <typename... Args>
requires(sizeof...(Args) <= kMsgMaxArgs) int16_t Aud_Event(int16_t level, int32_t number, const Args&... args)
noexcept {
  const MsgArg list[] = {MsgArg(args)..., MsgArg(0)};
  return Aud_EventArgs(level, number, list, static_cast<int>(sizeof...(Args)));
}

// Aud_SetStream: makes `stream` the audit file (nullptr: the standard error
// stream again). The caller keeps ownership and must set another stream (or
// nullptr) before closing it. The installer never sets one.
void Aud_SetStream(DosFile* stream) noexcept;

// Aud_SetThreshold: sets the level threshold and returns the old one. The
// installer never calls it; diagnostics and tests raise it to see traces.
int16_t Aud_SetThreshold(int16_t threshold) noexcept;

// Aud_FormatTimeStamp: the time stamp "[%02d-%02d-%02d %02d:%02d:%02d] " of
// `time` (month, day, year - 1900, hours, minutes, seconds) into out (size
// bytes, cut to fit). Returns its length.
size_t Aud_FormatTimeStamp(const DosTime& time, char* out, size_t size) noexcept;
