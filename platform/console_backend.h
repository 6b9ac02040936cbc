// platform/console_backend.h: what the console model asks of a back end.
// Internal to the console (console.cpp, console_terminal.cpp,
// console_script.cpp); programs use console.h.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/console.h"

// ConScreen: what a back end shows: the cells, the cursor in screen
// coordinates and its shape.
struct ConScreen {
  ConCell cells[kConRows][kConColumns];
  int cursor_column;
  int cursor_row;
  int cursor_shape;
};

class ConBackend {
 public:
  virtual ~ConBackend() = default;
  // Show: the model may have changed; bring the display up to date.
  virtual void Show(const ConScreen& screen) noexcept = 0;
  // ReadKey: the next DOS key (console_keys.h), after Show. Never returns
  // without one: a back end with no key left ends the program or, for a
  // script inside a test, returns Escape as console.h says.
  virtual int ReadKey(const ConScreen& screen) noexcept = 0;
  // Close: end of the session (terminal given back, final dump frame).
  virtual void Close(const ConScreen& screen) noexcept = 0;
  virtual int KeysLeft() const noexcept { return 0; }
};

// The terminal on standard input and output. Never fails: on a stream that
// is not a terminal it writes the sequences and reads bytes all the same.
std::unique_ptr<ConBackend> ConTerminal_Open() noexcept;

// ConSignals_ForScript: a script-driven program writes the signal note
// (Con_SetSignalNote) when SIGINT, SIGTERM, SIGHUP or SIGQUIT ends it; the
// signals its starter ignores or the program handles are left alone.
void ConSignals_ForScript() noexcept;

// One key of a script, with the token it came from (for dump frames).
struct ConScriptKey {
  int key;            // DOS key: 1-255, or kConExtendedKey | scan
  std::string token;  // "ENTER", "\"c:\\x\"", ...
};

// ConScript_Parse: reads a key script (format in console.h). False, with a
// message in *error naming the token, when a token cannot be read.
bool ConScript_Parse(const char* text, std::vector<ConScriptKey>* keys, std::string* error);

// ConScript_Open: the key script back end. dump_path: host file for frames,
// or empty. exit_when_done: a read after the last key ends the program with
// kConExitNoMoreKeys (programs) rather than returning Escape (tests).
std::unique_ptr<ConBackend> ConScript_Open(std::vector<ConScriptKey> keys, const std::string& dump_path,
                                           bool exit_when_done) noexcept;

// ConScript_Frame: one dump frame of a screen, headed by the given line.
std::string ConScript_Frame(const ConScreen& screen, const std::string& heading);
