// platform/console_terminal.cpp: the console drawn on a terminal with
// escape sequences of our own (no terminal library), keys read raw.
//
// The session: on first use the terminal goes into raw mode (no echo, no
// line editing, keys byte by byte; Ctrl-C still raises SIGINT) and onto its
// alternate screen with auto-wrap off. Closing writes the reverse and puts
// back the saved terminal modes; so does every way out of the program: exit
// (console.cpp closes at exit), the terminating signals (the handler gives
// the terminal back, then the signal takes its normal course), and a stop by
// Ctrl-Z (given back while stopped, taken again and redrawn on return).
//
// Drawing: the back end keeps a copy of what the terminal shows and writes
// only the cells that changed, each as an SGR colour and the cell's
// character in UTF-8.
//
// A terminal smaller than 80 x 25 cannot show the screen whole (a message
// row cut off leaves the user waiting on an answer that was refused), so
// while it is too small the back end shows only a notice that says so and
// waits for the terminal to grow: keys typed meanwhile are dropped, and the
// resize redraws the whole screen.
//
// Standard output that is not a terminal gets no escape sequence at all:
// the program ends at once with one line on the standard error stream and
// status kConExitNoMoreKeys, as when keyboard input ends.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/console_backend.h"
#include "platform/console_cp437.h"
#include "platform/console_keys.h"

namespace {

constexpr int kIn = 0;
constexpr int kOut = 1;
// How long the terminal must be quiet after an ESC before it counts as the
// Escape key rather than the start of a sequence.
constexpr int kEscapeDelayMs = 80;

constexpr char kEnterSequence[] = "\x1b[?1049h\x1b[?7l\x1b[?25l\x1b[0m\x1b[2J\x1b[H";
constexpr char kLeaveSequence[] = "\x1b[0m\x1b[2J\x1b[H\x1b[0 q\x1b[?25h\x1b[?7h\x1b[?1049l";

// Shared with the signal handlers, so plain data only.
volatile sig_atomic_t g_active = 0;  // the terminal is ours (raw, alternate screen)
volatile sig_atomic_t g_redraw = 0;  // draw everything again (resize, return from stop)
bool g_have_modes = false;
struct termios g_saved_modes;
struct termios g_raw_modes;

constexpr int kFatalSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};
struct sigaction g_old_actions[64];
bool g_installed[64] = {};

void WriteAll(const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(kOut, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the terminal is gone; nothing more to be done
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void EnterTerminal() {
  if (g_have_modes) {
    while (::tcsetattr(kIn, TCSANOW, &g_raw_modes) != 0 && errno == EINTR) {
    }
  }
  WriteAll(kEnterSequence, sizeof kEnterSequence - 1);
  g_active = 1;
  g_redraw = 1;
}

// Async-signal-safe: write and tcsetattr only.
void LeaveTerminal() {
  if (!g_active) return;
  g_active = 0;
  WriteAll(kLeaveSequence, sizeof kLeaveSequence - 1);
  if (g_have_modes) {
    while (::tcsetattr(kIn, TCSANOW, &g_saved_modes) != 0 && errno == EINTR) {
    }
  }
}

// The signal note (Con_SetSignalNote): two buffers, the one in use named
// by g_note, so that a new note is written whole before it is used.
char g_notes[2][512];
volatile sig_atomic_t g_note = 0;

const char* SignalName(int sig) {
  switch (sig) {
    case SIGINT:
      return "Ctrl-C (SIGINT)";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP (the terminal was closed)";
    case SIGQUIT:
      return "Ctrl-\\ (SIGQUIT)";
    case SIGPIPE:
      return "SIGPIPE";
    case SIGABRT:
      return "SIGABRT";
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    default:
      return "a signal";
  }
}

// Async-signal-safe: write only.
void WriteNote(int sig) {
  const char* note = g_notes[g_note];
  if (note[0] == '\0') return;
  const char* mark = std::strstr(note, "%s");
  auto put = [](const char* text, size_t size) {
    while (size > 0) {
      const ssize_t n = ::write(STDERR_FILENO, text, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      text += n;
      size -= static_cast<size_t>(n);
    }
  };
  if (mark == nullptr) {
    put(note, std::strlen(note));
  } else {
    put(note, static_cast<size_t>(mark - note));
    put(SignalName(sig), std::strlen(SignalName(sig)));
    put(mark + 2, std::strlen(mark + 2));
  }
  put("\n", 1);
}

void OnFatalSignal(int sig) {
  const int saved_errno = errno;
  LeaveTerminal();
  WriteNote(sig);
  ::sigaction(sig, &g_old_actions[sig], nullptr);
  g_installed[sig] = false;
  errno = saved_errno;
  ::raise(sig);  // delivered with its old (default) action once the handler returns
}

void OnStop(int) {
  const int saved_errno = errno;
  const bool was_active = g_active;
  LeaveTerminal();
  struct sigaction ours, dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGTSTP, &dfl, &ours);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  ::raise(SIGTSTP);  // stops here; returns when continued
  ::sigaction(SIGTSTP, &ours, nullptr);
  if (was_active) EnterTerminal();
  errno = saved_errno;
}

void OnResize(int) { g_redraw = 1; }

void Install(int sig, void (*handler)(int)) {
  if (sig >= 64 || g_installed[sig]) return;
  struct sigaction old;
  if (::sigaction(sig, nullptr, &old) != 0) return;
  // A signal the program's starter ignores or the program handles itself is
  // left alone.
  if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) return;
  struct sigaction act;
  std::memset(&act, 0, sizeof act);
  act.sa_handler = handler;
  sigemptyset(&act.sa_mask);
  act.sa_flags = 0;  // no SA_RESTART: a resize interrupts the wait for a key
  if (::sigaction(sig, &act, &g_old_actions[sig]) == 0) g_installed[sig] = true;
}

void UninstallAll() {
  for (int sig = 1; sig < 64; ++sig) {
    if (g_installed[sig]) {
      ::sigaction(sig, &g_old_actions[sig], nullptr);
      g_installed[sig] = false;
    }
  }
}

// DOS colour numbers to the terminal's (ANSI order: black red green yellow
// blue magenta cyan white).
constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void AppendSgr(std::string* out, uint8_t attribute) {
  const int fg = attribute & 15;
  const int bg = (attribute >> 4) & 7;
  *out += "\x1b[0;";
  *out += std::to_string(fg < 8 ? 30 + kAnsi[fg] : 90 + kAnsi[fg - 8]);
  *out += ";";
  *out += std::to_string(40 + kAnsi[bg]);
  if (attribute & 0x80) *out += ";5";
  *out += "m";
}

void AppendMove(std::string* out, int row, int column) {
  *out += "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

// The terminal's size; 80 x 25 when it cannot be asked.
void TerminalSize(int* rows, int* columns) {
  *rows = kConRows;
  *columns = kConColumns;
  struct winsize ws;
  if (::ioctl(kOut, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    *rows = ws.ws_row;
    *columns = ws.ws_col;
  }
}

bool TooSmall(int rows, int columns) { return rows < kConRows || columns < kConColumns; }

// The notice of a terminal too small, cut into lines of at most `columns`
// characters at blanks.
std::vector<std::string> SmallNotice(int rows, int columns) {
  const std::string text = "This screen needs a terminal of " + std::to_string(kConColumns) + " x " +
                           std::to_string(kConRows) + "; this one is " + std::to_string(columns) + " x " +
                           std::to_string(rows) + ". Enlarge the terminal to go on.";
  std::vector<std::string> lines;
  std::string line;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(at, end - at);
    at = end + 1;
    const bool fits = line.empty() || static_cast<int>(line.size() + 1 + word.size()) <= columns;
    if (!fits || static_cast<int>(word.size()) > columns) {
      if (!line.empty()) lines.push_back(line);
      line.clear();
    }
    while (static_cast<int>(word.size()) > columns) {  // a word wider than the terminal is cut
      lines.push_back(word.substr(0, static_cast<size_t>(columns)));
      word.erase(0, static_cast<size_t>(columns));
    }
    if (!line.empty()) line += ' ';
    line += word;
  }
  if (!line.empty()) lines.push_back(line);
  if (static_cast<int>(lines.size()) > rows) lines.resize(static_cast<size_t>(rows));
  return lines;
}

class TerminalBackend final : public ConBackend {
 public:
  void Show(const ConScreen& screen) noexcept override {
    try {
      Open();
      Draw(screen);
    } catch (...) {
      // Out of memory for the output: this frame is skipped, the next redraws.
      valid_ = false;
    }
  }

  int ReadKey(const ConScreen& screen) noexcept override {
    for (;;) {
      int rows, columns;
      TerminalSize(&rows, &columns);
      if (TooSmall(rows, columns)) {
        WaitWhileTooSmall(screen);
        continue;
      }
      int key;
      if (decoder_.Next(false, &key)) return key;
      Show(screen);
      struct pollfd p = {kIn, POLLIN, 0};
      const int ready = ::poll(&p, 1, decoder_.Pending() ? kEscapeDelayMs : -1);
      if (ready < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        EndOfInput();
      }
      if (ready == 0) {
        if (decoder_.Next(true, &key)) return key;
        continue;
      }
      uint8_t bytes[64];
      const ssize_t n = ::read(kIn, bytes, sizeof bytes);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        EndOfInput();
      }
      if (n == 0) {
        if (decoder_.Next(true, &key)) return key;
        EndOfInput();
      }
      decoder_.Feed(bytes, static_cast<size_t>(n));
    }
  }

  void Close(const ConScreen&) noexcept override {
    if (!open_) return;
    open_ = false;
    LeaveTerminal();
    UninstallAll();
  }

 private:
  // Shows the notice (Show draws it while the terminal is too small) and
  // waits for a resize or input; input is dropped.
  void WaitWhileTooSmall(const ConScreen& screen) {
    Show(screen);
    struct pollfd p = {kIn, POLLIN, 0};
    const int ready = ::poll(&p, 1, -1);  // a resize interrupts it (SIGWINCH, no SA_RESTART)
    if (ready < 0) {
      if (errno == EINTR || errno == EAGAIN) return;
      EndOfInput();
    }
    uint8_t bytes[64];
    const ssize_t n = ::read(kIn, bytes, sizeof bytes);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) EndOfInput();
    decoder_ = ConKeyDecoder();  // half a sequence typed meanwhile is dropped too
  }

  void Open() {
    if (open_) return;
    if (::isatty(kOut) != 1) {
      std::fprintf(stderr,
                   "console: standard output is not a terminal, so the screen cannot be shown (exit status %d); run "
                   "the program on a terminal, or give its keys in KESTREL_CONSOLE_SCRIPT\n",
                   kConExitNoMoreKeys);
      std::exit(kConExitNoMoreKeys);
    }
    open_ = true;
    if (!g_have_modes && ::tcgetattr(kIn, &g_saved_modes) == 0) {
      g_have_modes = true;
      g_raw_modes = g_saved_modes;
      g_raw_modes.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
      g_raw_modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
      g_raw_modes.c_cc[VMIN] = 1;
      g_raw_modes.c_cc[VTIME] = 0;
    }
    for (int sig : kFatalSignals) Install(sig, OnFatalSignal);
    Install(SIGTSTP, OnStop);
    Install(SIGWINCH, OnResize);
    EnterTerminal();
  }

  [[noreturn]] void EndOfInput() {
    Close(ConScreen{});
    std::fprintf(stderr,
                 "console: keyboard input ended while the program waits for a key (exit status %d); run it on a "
                 "terminal, or give its keys in KESTREL_CONSOLE_SCRIPT\n",
                 kConExitNoMoreKeys);
    std::exit(kConExitNoMoreKeys);
  }

  // The notice in place of the screen; drawn again only when the size changed.
  void DrawSmallNotice(int rows, int columns) {
    if (notice_rows_ == rows && notice_columns_ == columns && !g_redraw) return;
    g_redraw = 0;
    valid_ = false;  // the whole screen is drawn again once the terminal is large enough
    notice_rows_ = rows;
    notice_columns_ = columns;
    std::string out = "\x1b[0m\x1b[?25l\x1b[2J";
    sgr_ = -1;
    cursor_shown_ = false;
    shape_ = -1;
    int row = 1;
    for (const std::string& line : SmallNotice(rows, columns)) {
      AppendMove(&out, row++, 1);
      out += line;
    }
    WriteAll(out.data(), out.size());
  }

  void Draw(const ConScreen& screen) {
    int rows, columns;
    TerminalSize(&rows, &columns);
    if (TooSmall(rows, columns)) {
      DrawSmallNotice(rows, columns);
      return;
    }
    if (notice_rows_ >= 0) g_redraw = 1;  // the notice goes; the screen comes back whole
    notice_rows_ = notice_columns_ = -1;
    rows = kConRows;
    columns = kConColumns;
    std::string out;
    if (g_redraw) {
      g_redraw = 0;
      valid_ = false;
      out += "\x1b[0m\x1b[2J";
      sgr_ = -1;
      cursor_shown_ = false;
      shape_ = -1;
      out += "\x1b[?25l";
    }
    int at_row = -1, at_column = -1;
    bool hid = false;
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < columns; ++c) {
        const ConCell cell = screen.cells[r][c];
        if (valid_ && cell.character == shown_[r][c].character && cell.attribute == shown_[r][c].attribute) continue;
        if (cursor_shown_ && !hid) {
          out += "\x1b[?25l";
          hid = true;
        }
        if (at_row != r || at_column != c) AppendMove(&out, r + 1, c + 1);
        if (sgr_ != cell.attribute) {
          AppendSgr(&out, cell.attribute);
          sgr_ = cell.attribute;
        }
        Con_AppendUtf8(&out, Con_Cp437ToUnicode(cell.character));
        shown_[r][c] = cell;
        at_row = r;
        at_column = c + 1 < columns ? c + 1 : -1;  // no wrap: the last column holds the cursor
      }
    }
    if (!valid_) {
      for (int r = rows; r < kConRows; ++r) {
        for (int c = 0; c < kConColumns; ++c) shown_[r][c] = ConCell{0, 0};
      }
      for (int r = 0; r < rows; ++r) {
        for (int c = columns; c < kConColumns; ++c) shown_[r][c] = ConCell{0, 0};
      }
    }
    valid_ = true;
    const bool visible = screen.cursor_shape != kConCursorHidden;
    const bool moved = screen.cursor_row != cursor_row_ || screen.cursor_column != cursor_column_;
    if (visible) {
      if (hid || moved || !cursor_shown_ || at_row >= 0) AppendMove(&out, screen.cursor_row, screen.cursor_column);
      if (shape_ != screen.cursor_shape) {
        out += screen.cursor_shape == kConCursorBlock ? "\x1b[1 q" : "\x1b[3 q";
        shape_ = screen.cursor_shape;
      }
      if (hid || !cursor_shown_) out += "\x1b[?25h";
      cursor_shown_ = true;
    } else if (cursor_shown_) {
      out += "\x1b[?25l";
      cursor_shown_ = false;
    }
    cursor_row_ = screen.cursor_row;
    cursor_column_ = screen.cursor_column;
    if (!out.empty()) WriteAll(out.data(), out.size());
  }

  bool open_ = false;
  bool valid_ = false;  // shown_ matches the terminal
  ConCell shown_[kConRows][kConColumns] = {};
  int sgr_ = -1;
  bool cursor_shown_ = false;
  int shape_ = -1;
  int cursor_row_ = -1, cursor_column_ = -1;
  int notice_rows_ = -1, notice_columns_ = -1;  // size the notice was drawn for
  ConKeyDecoder decoder_;
};

}  // namespace

std::unique_ptr<ConBackend> ConTerminal_Open() noexcept { return std::make_unique<TerminalBackend>(); }

void Con_SetSignalNote(const char* text) noexcept {
  const sig_atomic_t next = g_note == 0 ? 1 : 0;
  std::snprintf(g_notes[next], sizeof g_notes[next], "%s", text != nullptr ? text : "");
  g_note = next;
}

void ConSignals_ForScript() noexcept {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) Install(sig, OnFatalSignal);
}
