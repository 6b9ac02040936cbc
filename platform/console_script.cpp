// platform/console_script.cpp: the key script back end: keys from a list,
// the screen written to a dump file as frames (formats in console.h).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/console_backend.h"
#include "platform/console_cp437.h"
#include "platform/console_keys.h"

namespace {

// Turns key script text into a list of DOS keys and plays that list back as a console back end,
// optionally recording the screen in a dump file. ConScript_Parse builds the list, and
// ConScript_Open moves it into a ScriptBackend, which hands out one key per ReadKey. Each read
// first writes the screen as a frame, so the dump shows what the key was pressed on. Frames are
// laid out by ConScript_Frame, and Close adds the last one. Once the list is used up,
// exit_when_done decides between ending the process and returning Escape.
struct NamedKey {
  const char* name;
  int key;
};
constexpr NamedKey kNames[] = {
    {"ENTER", 13},
    {"ESC", 27},
    {"TAB", 9},
    {"BKSP", 8},
    {"SPACE", 32},
    {"SHIFTTAB", kConExtendedKey | kScanShiftTab},
    {"HOME", kConExtendedKey | kScanHome},
    {"END", kConExtendedKey | kScanEnd},
    {"LEFT", kConExtendedKey | kScanLeft},
    {"RIGHT", kConExtendedKey | kScanRight},
    {"UP", kConExtendedKey | kScanUp},
    {"DOWN", kConExtendedKey | kScanDown},
    {"INS", kConExtendedKey | kScanInsert},
    {"DEL", kConExtendedKey | kScanDelete},
    {"PGUP", kConExtendedKey | kScanPageUp},
    {"PGDN", kConExtendedKey | kScanPageDown},
    {"F1", kConExtendedKey | (kScanF1 + 0)},
    {"F2", kConExtendedKey | (kScanF1 + 1)},
    {"F3", kConExtendedKey | (kScanF1 + 2)},
    {"F4", kConExtendedKey | (kScanF1 + 3)},
    {"F5", kConExtendedKey | (kScanF1 + 4)},
    {"F6", kConExtendedKey | (kScanF1 + 5)},
    {"F7", kConExtendedKey | (kScanF1 + 6)},
    {"F8", kConExtendedKey | (kScanF1 + 7)},
    {"F9", kConExtendedKey | (kScanF1 + 8)},
    {"F10", kConExtendedKey | (kScanF1 + 9)},
    {"F11", kConExtendedKey | kScanF11},
    {"F12", kConExtendedKey | kScanF12},
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// A decimal number of up to 3 digits in [low, 255].
bool Number(const std::string& digits, int low, int* value) {
  // The three-digit limit also keeps v at 999 or less, so the sum below cannot overflow. Leading
  // zeros pass: "007" gives 7.
  if (digits.empty() || digits.size() > 3) return false;
  int v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  // The caller picks the lower bound: CHAR passes 1 because a plain key is never 0, SCAN passes 0.
  if (v < low || v > 255) return false;
  *value = v;
  return true;
}

class ScriptBackend final : public ConBackend {
 public:
  ScriptBackend(std::vector<ConScriptKey> keys, const std::string& dump_path, bool exit_when_done)
      : keys_(std::move(keys)), exit_when_done_(exit_when_done) {
    if (!dump_path.empty()) {
      dump_ = std::fopen(dump_path.c_str(), "wb");
      // A dump that cannot be opened is reported but not fatal: dump_ stays null, Write does
      // nothing and the keys still play.
      if (dump_ == nullptr) std::fprintf(stderr, "console: cannot write the screen dump %s\n", dump_path.c_str());
    }
  }
  ~ScriptBackend() override {
    if (dump_ != nullptr) std::fclose(dump_);
  }

  // Nothing is drawn, but the session counts as open again, so the next Close writes another final
  // frame.
  void Show(const ConScreen&) noexcept override { closed_ = false; }

  int ReadKey(const ConScreen& screen) noexcept override {
    closed_ = false;
    if (next_ < keys_.size()) {
      const ConScriptKey& k = keys_[next_++];
      // next_ has already moved on, so the first key is headed "== key 1".
      Write(screen, "== key " + std::to_string(next_) + " " + k.token);
      return k.key;
    }
    // Only the first read past the end writes this frame; the Escapes returned after it add
    // nothing to the dump.
    if (escapes_after_end_ == 0) Write(screen, "== no more keys");
    if (exit_when_done_) {
      std::fprintf(stderr,
                   "console: the key script has no more keys while the program waits for one (exit status %d); "
                   "add the keys it lacks to the script (KESTREL_CONSOLE_DUMP shows the screen it stopped at)\n",
                   kConExitNoMoreKeys);
      std::exit(kConExitNoMoreKeys);
    }
    // Reads 1 to 1000 past the end return Escape; read 1001 aborts.
    if (++escapes_after_end_ > 1000) {
      std::fprintf(stderr, "console: the key script ran out of keys long ago; stopping\n");
      std::abort();
    }
    return 27;
  }

  void Close(const ConScreen& screen) noexcept override {
    // A second Close without a Show or ReadKey in between must not write a second "== end" frame.
    if (closed_) return;
    closed_ = true;
    Write(screen, "== end");
  }

  int KeysLeft() const noexcept override { return static_cast<int>(keys_.size() - next_); }

 private:
  void Write(const ConScreen& screen, const std::string& heading) noexcept {
    if (dump_ == nullptr) return;
    try {
      const std::string frame = ConScript_Frame(screen, heading);
      std::fwrite(frame.data(), 1, frame.size(), dump_);
      // Flushed after each frame, so the dump is already complete up to here if the process aborts
      // or a signal ends it.
      std::fflush(dump_);
    } catch (...) {
      // Out of memory for a frame: the dump misses it; the run goes on.
    }
  }

  std::vector<ConScriptKey> keys_;
  size_t next_ = 0;
  FILE* dump_ = nullptr;
  bool exit_when_done_;
  int escapes_after_end_ = 0;
  bool closed_ = false;
};

}  // namespace

namespace {

// Where a token stands, for a message: its line and column, from 1, and
// its place among the tokens.
std::string Position(const char* text, const char* token, int number) {
  int line = 1;
  const char* line_start = text;
  for (const char* c = text; c < token; ++c) {
    if (*c == '\n') {
      ++line;
      line_start = c + 1;
    }
  }
  return " at line " + std::to_string(line) + ", column " + std::to_string(token - line_start + 1) + " (token " +
         std::to_string(number) + ")";
}

}  // namespace

// Scans once from left to right and stops at the first bad token, leaving the keys before it in
// *keys; callers must go by the result, not by the list.
bool ConScript_Parse(const char* text, std::vector<ConScriptKey>* keys, std::string* error) {
  keys->clear();
  const char* p = text;
  int number = 0;  // tokens read so far
  while (*p != '\0') {
    if (IsSpace(*p)) {
      ++p;
      continue;
    }
    if (*p == '#') {
      while (*p != '\0' && *p != '\n') ++p;
      continue;
    }
    // A quoted text counts as one token here, however many keys it yields.
    ++number;
    if (*p == '"') {
      const char* end = std::strchr(p + 1, '"');
      if (end == nullptr) {
        *error = "text without its closing quote: " + std::string(p);
        return false;
      }
      // The cast keeps bytes from 128 up as keys 128 to 255 where char is signed. Empty quotes add
      // no key.
      for (const char* c = p + 1; c < end; ++c)
        keys->push_back({static_cast<uint8_t>(*c), std::string("\"") + *c + "\""});
      p = end + 1;
      continue;
    }
    // A word ends only at white space, so ENTER#x is a single unknown token, not ENTER and a
    // comment.
    const char* start = p;
    while (*p != '\0' && !IsSpace(*p)) ++p;
    const std::string token(start, p);
    bool named = false;
    for (const NamedKey& n : kNames) {
      if (token == n.name) {
        keys->push_back({n.key, token});
        named = true;
        break;
      }
    }
    if (named) continue;
    int value;
    if (token.rfind("CHAR:", 0) == 0) {
      if (!Number(token.substr(5), 1, &value)) {
        *error = "bad character code: " + token + Position(text, start, number);
        return false;
      }
      keys->push_back({value, token});
    } else if (token.rfind("SCAN:", 0) == 0) {
      if (!Number(token.substr(5), 0, &value)) {
        *error = "bad scan code: " + token + Position(text, start, number);
        return false;
      }
      // The flag keeps scan codes apart from characters: SCAN:59 becomes 0x13B, the same key as
      // F1, while CHAR:59 is a semicolon.
      keys->push_back({kConExtendedKey | value, token});
    } else {
      // A word that names no key is a mistake (ENTRE for ENTER): typed as
      // text it would shift every answer after it.
      *error = "unknown token " + token + Position(text, start, number) +
               ": a key is named as in ENTER, ESC, F1 (upper case), text to type stands in double quotes";
      return false;
    }
  }
  return true;
}

std::string ConScript_Frame(const ConScreen& screen, const std::string& heading) {
  std::string out = heading + "\n";
  out += "cursor " + std::to_string(screen.cursor_column) + " " + std::to_string(screen.cursor_row) + " " +
         std::to_string(screen.cursor_shape) + "\n";
  for (const auto& row : screen.cells) {
    for (const ConCell& c : row) Con_AppendUtf8(&out, Con_Cp437ToUnicode(c.character));
    out += "\n";
  }
  static const char kHex[] = "0123456789abcdef";
  for (const auto& row : screen.cells) {
    for (const ConCell& c : row) {
      // High digit first: attribute 0x1F is written as "1f".
      out.push_back(kHex[c.attribute >> 4]);
      out.push_back(kHex[c.attribute & 15]);
    }
    out += "\n";
  }
  return out;
}

std::unique_ptr<ConBackend> ConScript_Open(std::vector<ConScriptKey> keys, const std::string& dump_path,
                                           bool exit_when_done) noexcept {
  if (exit_when_done) ConSignals_ForScript();  // a program's script, not a test's
  return std::make_unique<ScriptBackend>(std::move(keys), dump_path, exit_when_done);
}
