// The screen demo program run as a user would: on a real terminal (tmux,
// 80 x 25) and with a key script in place of the terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_drive.h"

namespace {

using kestrel_test::BuiltProgram;
using kestrel_test::RunProgram;
using kestrel_test::TempDrive;

// One screen row as the terminal shows it: per column a code point and the
// SGR foreground and background in force.
struct Cell {
  // 39 and 49 are the SGR codes for the default colours, so a default Cell is a blank in no
  // particular colour, which is what ParseRow pads with.
  char32_t ch = ' ';
  int fg = 39, bg = 49;
};
using Line = std::vector<Cell>;

// Reads a row of `tmux capture-pane -e` output: UTF-8 text with SGR colour
// sequences, trailing blanks left off.
Line ParseRow(const std::string& s) {
  Line line;
  int fg = 39, bg = 49;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // A colour sequence yields no cell: it changes fg and bg, which then hold for the characters
    // after it. Sequences ending in a letter other than m are skipped, and one with no final
    // letter ends the row.
    if (c == 0x1b && i + 1 < s.size() && s[i + 1] == '[') {
      size_t end = s.find_first_of("ABCDEFGHJKSTfmnsu", i + 2);
      if (end == std::string::npos) break;
      if (s[end] == 'm') {
        std::string params = s.substr(i + 2, end - i - 2);
        // ESC[m without numbers means the same as ESC[0m, a reset.
        if (params.empty()) params = "0";
        size_t at = 0;
        // Takes the numbers between semicolons in turn: "97;40" sets fg to 97, then bg to 40. An
        // empty last number, as in "97;", is still visited because of the <=, and reads as 0, a
        // reset. Values outside the ranges below, such as 1 for bold, leave the colours alone.
        while (at <= params.size()) {
          const size_t semi = params.find(';', at);
          const int v = std::atoi(params.substr(at, semi - at).c_str());
          if (v == 0) {
            fg = 39;
            bg = 49;
          } else if ((v >= 30 && v <= 39) || (v >= 90 && v <= 97)) {
            fg = v;
          } else if ((v >= 40 && v <= 49) || (v >= 100 && v <= 107)) {
            bg = v;
          }
          if (semi == std::string::npos) break;
          at = semi + 1;
        }
      }
      i = end + 1;
      continue;
    }
    // UTF-8 decoding: the lead byte gives the length and the top bits, each following byte six
    // more. E2 94 80 starts as 2, becomes 0x94 and then 0x2500, the horizontal line. A sequence
    // cut off by the end of the row stops there.
    char32_t cp = c;
    size_t len = 1;
    if (c >= 0xF0) {
      cp = c & 0x07;
      len = 4;
    } else if (c >= 0xE0) {
      cp = c & 0x0F;
      len = 3;
    } else if (c >= 0xC0) {
      cp = c & 0x1F;
      len = 2;
    }
    for (size_t k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    Cell cell;
    cell.ch = cp;
    cell.fg = fg;
    cell.bg = bg;
    line.push_back(cell);
  }
  while (line.size() < 80) line.push_back(Cell{});
  // The row has at least 80 cells now, even when s was empty, so the tests can index any screen
  // column directly.
  return line;
}

// Text of columns [from, to] (1-based) of a row, as UTF-8.
std::string Text(const Line& line, int from, int to) {
  // Columns past the end of the row are left out; from must be 1 or more, as c - 1 is the index.
  // The result is measured in bytes, not columns: one box-drawing character takes three.
  std::string out;
  for (int c = from; c <= to && c <= static_cast<int>(line.size()); ++c) {
    const char32_t cp = line[static_cast<size_t>(c - 1)].ch;
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

const std::string kHorizontal = "\xe2\x94\x80";  // ─
const std::string kVertical = "\xe2\x94\x82";    // │

// A tmux server of our own, its socket in the test's directory, killed at
// the end.
class Tmux {
 public:
  explicit Tmux(std::string socket) : socket_(std::move(socket)) {}
  ~Tmux() { (void)Run("kill-server"); }

  std::string Run(const std::string& args) const {
    // The empty configuration keeps the user's own tmux settings out. Since args passes through
    // the shell, callers must quote whatever the shell would change. Error messages come back in
    // the result along with the output, so a command that normally prints nothing has succeeded
    // when the result is "".
    const std::string command = "tmux -S " + socket_ + " -f /dev/null " + args + " 2>&1";
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
      char buffer[4096];
      size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
      ::pclose(p);
    }
    return out;
  }

  std::vector<Line> Screen() const {
    std::vector<Line> rows;
    const std::string text = Run("capture-pane -e -p -t demo");
    size_t at = 0;
    // Callers may rely on exactly 25 rows: extra lines are ignored here and absent ones are added
    // as blank rows below.
    while (at < text.size() && rows.size() < 25) {
      size_t nl = text.find('\n', at);
      if (nl == std::string::npos) nl = text.size();
      rows.push_back(ParseRow(text.substr(at, nl - at)));
      at = nl + 1;
    }
    while (rows.size() < 25) rows.push_back(ParseRow(""));
    return rows;
  }

  std::string Format(const std::string& format) const {
    // The single quotes stop the shell from interpreting the #{...} of a tmux format.
    std::string out = Run("display-message -p -t demo '" + format + "'");
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // Polls the screen until `ready` holds (30 s at most).
  bool WaitFor(const std::function<bool(const std::vector<Line>&)>& ready) const {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < limit) {
      // The screen is captured anew each time, so ready may see a half-drawn one. It should test
      // something that stays on the screen, since a state shorter than the pause can be missed.
      if (ready(Screen())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  std::string socket_;
};

// Quotes a string for sh.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      // A quote cannot be escaped inside single quotes, so the string is closed, an escaped quote
      // added and the string reopened: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

// Runs scrdemo in a tmux pane of 80 x 25 and waits for its first screen.
// After the demo the pane's shell reports whether the terminal modes are as
// before and the demo's exit status, then waits, so the pane stays as the
// demo left it.
class DemoInTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp before tmux_ is set, and gtest then does not run the test body,
    // which would use it.
    if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    dir_.Write("run.sh",
               "unset KESTREL_CONSOLE_SCRIPT KESTREL_CONSOLE_DUMP\n"
               "trap 'echo INTERRUPTED' INT\n"  // the shell outlives a Ctrl-C; the demo gets the default action
               "S=$(stty -g)\n"
               "\"$1\"\n"
               "R=$?\n"
               "if [ \"$(stty -g)\" = \"$S\" ]; then echo TTY-SAME; else echo TTY-CHANGED; fi\n"
               "echo EXIT=$R\n"
               "exec sleep 600\n");
    tmux_ = std::make_unique<Tmux>(dir_.host("tmux.sock"));
    // The program's path becomes $1 in run.sh. Quote then makes the whole command a single
    // argument of new-session.
    const std::string command = "sh " + dir_.host("run.sh") + " " + BuiltProgram("scrdemo");
    ASSERT_EQ("", tmux_->Run("new-session -d -x 80 -y 25 -s demo " + Quote(command)));
    ASSERT_TRUE(tmux_->WaitFor([](const std::vector<Line>& s) {
      return Text(s[20], 1, 27) == "Type a path and press Enter";
    })) << "the demo screen did not come up";
  }

  // Waits for the shell's report after the demo; the whole pane as text.
  std::string AfterDemo() const {
    // Filled by the lambda on every poll, so that after a timeout the last screen seen is still
    // returned for the failure message. The script prints its TTY line before EXIT=, so once EXIT=
    // shows, both can be checked.
    std::string all;
    const bool ended = tmux_->WaitFor([&](const std::vector<Line>& v) {
      all.clear();
      for (const Line& l : v) all += Text(l, 1, 80) + "\n";
      return all.find("EXIT=") != std::string::npos;
    });
    EXPECT_TRUE(ended) << "the demo did not end";
    return all;
  }

  // Must be declared before tmux_: members are destroyed in reverse order, so the server is killed
  // before the directory with its socket is removed.
  TempDrive dir_;
  std::unique_ptr<Tmux> tmux_;
};

TEST_F(DemoInTmux, DrawsWhereTheModelSaysAndLeavesTheTerminalClean) {
  const Tmux& tmux = *tmux_;
  // Rows and cells are indexed from 0 but Text counts columns from 1: s[7] is row 8, and s[0][0]
  // is the cell at row 1, column 1.
  std::vector<Line> s = tmux.Screen();
  EXPECT_EQ("Kestrel screen demonstration", Text(s[0], 1, 28));
  EXPECT_EQ(97, s[0][0].fg);  // bright white on black
  EXPECT_EQ(40, s[0][0].bg);
  EXPECT_EQ(Repeat(kHorizontal, 80), Text(s[2], 1, 80));
  EXPECT_EQ("Enter a path:", Text(s[4], 1, 13));
  // The boxed window, rows 8-12, columns 40-78.
  EXPECT_EQ("\xe2\x94\x8c" + Repeat(kHorizontal, 37) + "\xe2\x94\x90", Text(s[7], 40, 78));
  // Columns 40 to 78 make 39: the two sides and the 37 line characters between the corners.
  EXPECT_EQ(kVertical + "Boxed window", Text(s[8], 40, 52));
  EXPECT_EQ(kVertical, Text(s[8], 78, 78));
  EXPECT_EQ("\xe2\x94\x94" + Repeat(kHorizontal, 37) + "\xe2\x94\x98", Text(s[11], 40, 78));
  // The empty field: 20 reverse cells at row 6, column 2, cursor at its start.
  for (int c = 2; c <= 21; ++c) {
    EXPECT_EQ(30, s[5][static_cast<size_t>(c - 1)].fg) << c;
    EXPECT_EQ(47, s[5][static_cast<size_t>(c - 1)].bg) << c;
  }
  EXPECT_NE(47, s[5][21].bg);  // and no further
  // tmux counts from 0, so 1 and 5 are column 2, row 6. The two flags say that the cursor is
  // visible and the alternate screen in use.
  EXPECT_EQ("1 5 1 1", tmux.Format("#{cursor_x} #{cursor_y} #{cursor_flag} #{alternate_on}"));

  (void)tmux.Run("send-keys -t demo -l 'c:\\x'");
  EXPECT_TRUE(tmux.WaitFor([](const std::vector<Line>& v) { return Text(v[5], 2, 5) == "C:\\X"; }));
  (void)tmux.Run("send-keys -t demo Left Left IC y");
  // The field starts at column 2. Two steps left from the end of C:\X put the cursor on the
  // backslash, and y goes in before it; the cursor then stands after the Y, at column 5, which
  // tmux reports as 4.
  EXPECT_TRUE(tmux.WaitFor([](const std::vector<Line>& v) { return Text(v[5], 2, 6) == "C:Y\\X"; }));
  EXPECT_EQ("4 5", tmux.Format("#{cursor_x} #{cursor_y}"));
  (void)tmux.Run("send-keys -t demo Enter");
  EXPECT_TRUE(tmux.WaitFor([](const std::vector<Line>& v) { return Text(v[20], 1, 16) == "You typed: C:Y\\X"; }));

  // Keys as the terminal sends them.
  struct KeyCase {
    const char* key;
    const char* shown;
  };
  // The names are tmux's: NPage is Page Down, BTab is Shift-Tab, DC is Delete. The q is reported
  // as 81, the code of capital Q.
  const KeyCase keys[] = {{"F1", "Key code: -16"},  {"F10", "Key code: -25"},    {"NPage", "Key code: -15"},
                          {"Home", "Key code: -1"}, {"BTab", "Key code: -9"},    {"DC", "Key code: -12"},
                          {"Up", "Key code: -5"},   {"BSpace", "Key code: -13"}, {"Tab", "Key code: -8"},
                          {"q", "Key code: 81"}};
  for (const KeyCase& k : keys) {
    SCOPED_TRACE(k.key);
    (void)tmux.Run(std::string("send-keys -t demo ") + k.key);
    // The blanks make the match exact. Home follows NPage, and "Key code: -1" is also the start of
    // "Key code: -15", so without them the wait would succeed on the previous key's line.
    const std::string want = std::string(k.shown) + "   ";
    EXPECT_TRUE(tmux.WaitFor(
        [&](const std::vector<Line>& v) { return Text(v[20], 1, static_cast<int>(want.size())) == want; }));
  }

  (void)tmux.Run("send-keys -t demo Escape");
  const std::string all = AfterDemo();
  EXPECT_NE(std::string::npos, all.find("TTY-SAME")) << all;
  EXPECT_NE(std::string::npos, all.find("EXIT=0")) << all;
  // Neither the frame lines nor the title may remain in the pane once the demo has ended.
  EXPECT_EQ(std::string::npos, all.find(kHorizontal)) << all;
  EXPECT_EQ(std::string::npos, all.find("Kestrel")) << all;
  EXPECT_EQ("0 1", tmux.Format("#{alternate_on} #{cursor_flag}"));
}

TEST_F(DemoInTmux, CtrlCGivesTheTerminalBack) {
  (void)tmux_->Run("send-keys -t demo -l abc");
  // Waiting for the echo makes sure that the demo has taken the keys before it is interrupted.
  ASSERT_TRUE(tmux_->WaitFor([](const std::vector<Line>& v) { return Text(v[5], 2, 4) == "ABC"; }));
  (void)tmux_->Run("send-keys -t demo C-c");
  const std::string all = AfterDemo();
  EXPECT_NE(std::string::npos, all.find("TTY-SAME")) << all;
  EXPECT_NE(std::string::npos, all.find("EXIT=130")) << all;  // 128 + SIGINT
  EXPECT_EQ(std::string::npos, all.find(kHorizontal)) << all;
  EXPECT_EQ("0 1", tmux_->Format("#{alternate_on} #{cursor_flag}"));
}

// Reads the frames of a dump: heading line -> the 25 rows.
std::vector<std::pair<std::string, std::vector<std::string>>> Frames(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::vector<std::pair<std::string, std::vector<std::string>>> frames;
  // A frame takes 52 lines: the heading, one line that is skipped, the 25 rows at offsets 2 to 26,
  // and 25 more lines that are not used. An incomplete frame at the end is dropped, and a file
  // that cannot be opened gives no frames.
  for (size_t at = 0; at + 52 <= lines.size(); at += 52) {
    frames.emplace_back(lines[at], std::vector<std::string>(lines.begin() + static_cast<long>(at) + 2,
                                                            lines.begin() + static_cast<long>(at) + 27));
  }
  return frames;
}

TEST(ScrDemo, RunsFromAKeyScriptWithoutATerminal) {
  TempDrive dir;
  dir.Write("keys.txt", "# path, then two keys\n\"c:\\x\" LEFT LEFT INS \"y\" ENTER F1 ESC\n");
  const kestrel_test::RunResult run =
      RunProgram(BuiltProgram("scrdemo"), {}, dir.root(), "", 60,
                 {"KESTREL_CONSOLE_SCRIPT=" + dir.host("keys.txt"), "KESTREL_CONSOLE_DUMP=" + dir.host("dump.txt")});
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_EQ("", run.out);  // nothing drawn on the terminal
  const auto frames = Frames(dir.host("dump.txt"));
  // Eleven keys, four of them from "c:\x", and the end frame. Each key's frame shows the screen
  // before that key takes effect: the result of ENTER is in the frame of F1, and the code of F1 in
  // that of ESC.
  ASSERT_EQ(12u, frames.size());
  EXPECT_EQ("== key 1 \"c\"", frames[0].first);
  EXPECT_EQ("Type a path and press Enter", frames[0].second[20].substr(0, 27));
  EXPECT_EQ("== key 10 F1", frames[9].first);
  // The leading blank is column 1, as the field starts at column 2.
  EXPECT_EQ(" C:Y\\X ", frames[9].second[5].substr(0, 7));
  EXPECT_EQ("You typed: C:Y\\X", frames[9].second[20].substr(0, 16));
  EXPECT_EQ("== key 11 ESC", frames[10].first);
  EXPECT_EQ("Key code: -16", frames[10].second[20].substr(0, 13));
  EXPECT_EQ("== end", frames.back().first);
  for (const std::string& row : frames.back().second) EXPECT_EQ(std::string(80, ' '), row);
}

TEST(ScrDemo, StopsWhenTheKeyScriptRunsOutOrCannotBeRead) {
  TempDrive dir;
  dir.Write("short.txt", "\"a\" \"b\"");
  dir.Write("bad.txt", "\"unclosed");
  struct Case {
    const char* label;
    std::string script;
    const char* message;
    std::vector<std::string> headings;  // of the dump's frames
  };
  // A script that runs out still leaves a frame for each key it had, then one for the shortage and
  // the end frame. A script that cannot be read or parsed leaves none.
  const Case cases[] = {
      {"runs out",
       dir.host("short.txt"),
       "no more keys",
       {"== key 1 \"a\"", "== key 2 \"b\"", "== no more keys", "== end"}},
      {"unreadable", dir.host("missing.txt"), "cannot read", {}},
      {"malformed", dir.host("bad.txt"), "closing quote", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Named after the case, so that no case can read the frames of an earlier one.
    const std::string dump = dir.host(std::string(c.label) + ".dump");
    const kestrel_test::RunResult run =
        RunProgram(BuiltProgram("scrdemo"), {}, dir.root(), "", 60,
                   {"KESTREL_CONSOLE_SCRIPT=" + c.script, "KESTREL_CONSOLE_DUMP=" + dump});
    EXPECT_EQ(125, run.status);
    EXPECT_NE(std::string::npos, run.err.find(c.message)) << run.err;
    EXPECT_EQ("", run.out);
    std::vector<std::string> headings;
    for (const auto& f : Frames(dump)) headings.push_back(f.first);
    EXPECT_EQ(c.headings, headings);
  }
}

}  // namespace
