// processor/cmd.cpp: reading the gateway's command line.
#include "processor/cmd.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/tok.h"
#include "platform/dos.h"
#include "processor/log/log.h"

namespace {

// The value after the option when argument begins with option (compared
// without regard to case), else nullptr.
const char* OptionValue(const char* argument, const char* option) noexcept {
  size_t i = 0;
  for (; option[i] != '\0'; ++i) {
    if (Tok_Upper(argument[i]) != option[i]) return nullptr;  // also stops at the argument's end
  }
  return argument + i;
}

// A decimal number as the gateway's fetch program reads it (leading blanks,
// an optional sign, digits; no digits is 0), kept in 8 bits. Digits are
// accumulated modulo 256, which gives the low 8 bits of any length of number.
uint8_t Number8(const char* text) noexcept {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  unsigned value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) value = (value * 10 + static_cast<unsigned>(*text - '0')) & 0xFFu;
  if (negative) value = (0u - value) & 0xFFu;
  return static_cast<uint8_t>(value);
}

// Whether the decimal number Number8 reads from text is one of 0 to 255
// itself, not only in its low 8 bits.
bool Fits8(const char* text) noexcept {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  unsigned value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) value = std::min(value * 10 + static_cast<unsigned>(*text - '0'), 1000u);
  return value <= 255 && (!negative || value == 0);
}

// The note of a -N value that did not fit, "" when none.
char g_limit_note[96] = "";

// Says on standard error, and keeps for the activity log, what a -N value
// that does not fit the 8-bit limit was taken as.
void NoteLimit(const char* argument, const char* value, uint8_t taken) noexcept {
  g_limit_note[0] = '\0';
  if (Fits8(value)) return;
  std::snprintf(g_limit_note, sizeof g_limit_note, "KSTRL %.24s taken as %u: the message limit holds 0 to 255",
                argument, static_cast<unsigned>(taken));
}

// The note of the -N that counts, on standard error ("KSTRL: ...", as the
// program's other notes there).
void TellLimit() noexcept {
  if (g_limit_note[0] == '\0') return;
  char line[sizeof g_limit_note + 2];
  const int n = std::snprintf(line, sizeof line, "KSTRL:%s\n", g_limit_note + 5);
  DosFile* err = Dos_Stderr();
  if (n > 0 && err != nullptr) {
    (void)Dos_Write(err, line, static_cast<size_t>(n));
    (void)Dos_Flush(err);
  }
}

bool IsLetter(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// One character of a -Y tail: 1 for y, 0 for n (or the argument's end),
// -1 for anything else.
int YesNo(char c) noexcept {
  if (c == 'y' || c == 'Y') return 1;
  if (c == 'n' || c == 'N' || c == '\0') return 0;
  return -1;
}

void CopyText(char* field, const char* text) noexcept {
  std::strncpy(field, text, kCmdTextMax);
  field[kCmdTextMax] = '\0';
}

// Applies one argument; false when it is rejected.
bool ApplyArgument(CommandLine* cl, const char* argument) noexcept {
  const char* value = nullptr;
  if (OptionValue(argument, "-H") != nullptr) {
    cl->OptionH = 1;
  } else if (OptionValue(argument, "-J") != nullptr) {
    cl->OptionJ = 1;
  } else if ((value = OptionValue(argument, "-F")) != nullptr) {
    cl->OutputFormat = Number8(value);
    if (cl->OutputFormat > 2) {
      LOG_Line(kCmdBadFormat, 0, 0, "Bad -f Parameter");
      return false;
    }
  } else if ((value = OptionValue(argument, "-D")) != nullptr) {
    cl->MailDrive = value[0];
  } else if ((value = OptionValue(argument, "-BF")) != nullptr) {
    CopyText(cl->LogFile, value);
    if (LOG_Open(cl->LogFile) != 0) return false;  // LOG_Open wrote line 300
  } else if (OptionValue(argument, "-K") != nullptr) {
    cl->OptionK = 1;
  } else if (OptionValue(argument, "-MS") != nullptr) {
    cl->OptionMS = 1;
  } else if ((value = OptionValue(argument, "-N")) != nullptr) {
    cl->MessageLimit = Number8(value);
    NoteLimit(argument, value, cl->MessageLimit);
  } else if ((value = OptionValue(argument, "-P")) != nullptr) {
    if (!((value[0] >= '1' && value[0] <= '5') || IsLetter(value[0]))) {
      LOG_Line(kCmdBadPriority, 0, 0, "-P value incorrect");
      return false;
    }
    cl->Priority = value[0];
  } else if ((value = OptionValue(argument, "-Y")) != nullptr) {
    const int first = YesNo(value[0]);
    const int second = value[0] == '\0' ? 0 : YesNo(value[1]);
    if (first < 0 || second < 0) {
      LOG_Line(kCmdBadYTail, 0, 0, "Bad Tail on -yXX parameter");
      return false;
    }
    cl->OptionY1 = static_cast<uint8_t>(first);
    cl->OptionY2 = static_cast<uint8_t>(second);
  } else if (OptionValue(argument, "-VER") != nullptr) {
    LOG_Version(kCmdVersionText);
    cl->ShowVersion = 1;
  } else if (argument[0] != '-') {
    CopyText(cl->OutputFile, argument);
  }
  return true;
}

}  // namespace

void CMD_SetDefaults(CommandLine* command_line) noexcept {
  *command_line = CommandLine{};
  command_line->MailDrive = 'M';
  command_line->MessageLimit = 50;
  command_line->Priority = '1';
}

const char* CMD_LimitNote() noexcept { return g_limit_note[0] != '\0' ? g_limit_note : nullptr; }

int16_t CMD_Parse(CommandLine* command_line, int argc, const char* const* argv) noexcept {
  CMD_SetDefaults(command_line);
  g_limit_note[0] = '\0';
  bool accepted = true;
  int i = 1;
  for (; i < argc && accepted; ++i) {
    if (argv[i] != nullptr) accepted = ApplyArgument(command_line, argv[i]);
  }
  // The arguments after a rejected option are not applied, but an output
  // file among them was given all the same: saying it was not would send the
  // reader of the run log after the wrong fault.
  bool output_named = command_line->OutputFile[0] != '\0';
  for (; i < argc && !output_named; ++i) output_named = argv[i] != nullptr && argv[i][0] != '-';
  if (!output_named) {
    LOG_Line(kCmdNoOutputFile, 0, 0, "No output file specified in command line");
    accepted = false;
  }
  if (accepted) TellLimit();
  return accepted ? 0 : -1;
}
