// processor/cmd.h: the gateway's command line, read into a CommandLine.
//
// KSTRL stands where the gateway expects its fetch program, so it is started
// with the fetch program's options and the name of the MMFF output file. The
// parser matches each argument by its beginning against the option texts, in
// a fixed order and without regard to case; the text after the option letters
// is the value; an option given twice keeps its last value. Numbers are read
// as decimal (leading blanks, an optional sign, digits; no digits is 0) and
// kept in 8 bits, as the gateway's fetch program keeps them.
//
//   order option  effect
//   1     -H      OptionH = 1
//   2     -J      OptionJ = 1
//   3     -F      OutputFormat = value (8 bits); above 2: line 230, rejected
//   4     -D      MailDrive = first character of the value (0 when none)
//   5     -BF     LogFile = value; the run log is opened on it at once;
//                 when it does not open: line 300 on standard output, rejected
//   6     -K      OptionK = 1
//   7     -MS     OptionMS = 1
//   8     -N      MessageLimit = value (8 bits), not checked
//   9     -P      Priority = '1'..'5' or a letter; else line 13, rejected
//   10    -Y      two characters of yYnN (a missing one counts as n):
//                 OptionY1 / OptionY2 for y; anything else: line 130, rejected
//   11    -VER    the version block goes to the run log at once; ShowVersion = 1
//
// An argument that matches none and does not begin with '-' is the output
// file (the last one wins); other unknown options are ignored. Parsing stops
// at the first rejection, but a missing output file is still reported with
// line 10, so a bad option without an output file gives two lines. An output
// file after the rejected option is not taken, yet it counts as given: no
// line 10 then (the -BF file that does not open is the one fault). The lines
// go to the run log directly (LOG_Line), never as error reports: the
// activity log is not open while the command line is read.
//
// Texts longer than their fields (128 characters) keep their first 128
// characters; such a name is longer than any DOS path, so the file it names
// never opens and the run reports that where the file is used.
#pragma once

#include <cstdint>

#include "common/kestrel_version.h"

inline constexpr int kCmdTextMax = 128;

struct CommandLine {
  char OutputFile[kCmdTextMax + 1];  // the MMFF file delivery writes into; "" by default
  char MailDrive;                    // drive of the address map; 'M'
  char LogFile[kCmdTextMax + 1];     // the run log named by -BF; ""
  uint8_t OutputFormat;              // 0 to 2; 0
  uint8_t OptionH;                   // 0
  uint8_t OptionJ;                   // 0
  uint8_t OptionK;                   // 0
  uint8_t OptionMS;                  // 0
  uint8_t MessageLimit;              // 50
  char Priority;                     // lowest priority class delivered; '1'
  uint8_t OptionY1;                  // 0
  uint8_t OptionY2;                  // 0
  uint8_t ShowVersion;               // 0
};

// The version text that -VER writes.
inline constexpr const char* kCmdVersionText = KESTREL_VERSION_DOS " RELEASE";

// Run-log line numbers of the parser.
inline constexpr uint16_t kCmdNoOutputFile = 10;  // "No output file specified in command line"
inline constexpr uint16_t kCmdBadPriority = 13;   // "-P value incorrect"
inline constexpr uint16_t kCmdBadYTail = 130;     // "Bad Tail on -yXX parameter"
inline constexpr uint16_t kCmdBadFormat = 230;    // "Bad -f Parameter"

// The message limit is an 8-bit field: a -N value outside 0 to 255 is
// taken in its low 8 bits, as the gateway's fetch program takes it (-N300
// is 44, -N256 is 0). So that such a typo does not stop mail without a
// word, CMD_Parse then says on standard error what value was taken:
//   KSTRL: -N300 taken as 44: the message limit holds 0 to 255
// and CMD_LimitNote gives the same text for the activity log (a type-1
// record the run writes once the log is open, which kestrel check reads).
// The run log stays as the gateway expects it.

// CMD_LimitNote: "KSTRL -N300 taken as 44: the message limit holds 0 to
// 255" when the last -N of the last CMD_Parse did not fit, else nullptr.
[[nodiscard]] const char* CMD_LimitNote() noexcept;

// CMD_SetDefaults: every field to its default (see the struct).
void CMD_SetDefaults(CommandLine* command_line) noexcept;

// CMD_Parse: sets the defaults, then reads argv[1] .. argv[argc - 1].
//   0   accepted.
//   -1  rejected; the numbered lines are in the run log (or on standard
//       output when the -BF file did not open).
// A -BF that opened stays the run log even when a later argument is
// rejected. REQUIRES: argv holds argc entries (argv[0] is not read).
[[nodiscard]] int16_t CMD_Parse(CommandLine* command_line, int argc, const char* const* argv) noexcept;
