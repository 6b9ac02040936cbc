// What the administrator's terminal shows of bytes a sender chose: the
// command's text output run in a real terminal (tmux), with a subject and a
// sender full of escape sequences. Nothing of them may reach the terminal as
// a control: no window title, no cleared screen, no colour, no tab.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "tests/e2e/installation.h"

namespace {

using e2e::Installation;
using kestrel_test::BuiltProgram;
using kestrel_test::RunResult;

// Quotes a string for sh.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A tmux server of our own, its socket in the test's directory.
class Tmux {
 public:
  explicit Tmux(std::string socket) : socket_(std::move(socket)) {}
  ~Tmux() { (void)Run("kill-server"); }
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  std::string Run(const std::string& args) const {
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
  // The pane and its history; with escapes, the SGR sequences of its cells.
  std::string Capture(bool escapes) const {
    return Run(std::string("capture-pane -p -S - -t adm") + (escapes ? " -e" : ""));
  }
  std::string Format(const std::string& format) const {
    std::string out = Run("display-message -p -t adm '" + format + "'");
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  bool WaitForText(const std::string& text) const {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < limit) {
      if (Capture(false).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  std::string socket_;
};

TEST(KestrelOnATerminal, SenderBytesAreShownEscapedAndSteerNothing) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  Installation site;
  site.Post("M0", e2e::Outgoing{{"SMTP:first@example.com"}, "CSI:NET1/PO1/ADMIN", "FIRST"});
  site.Post("M1", e2e::Outgoing{
                      {"SMTP:ann@example.com"}, "CSI:NET1/PO1/\x1b[1mA\tB", "\x1b]0;pwned\x07 \x1b[2J\x1b[31m RED"});
  ASSERT_EQ(0, site.Run("SMTP", {"-N1"}).status) << site.RunLog("SMTP");
  const RunResult json = kestrel_test::RunProgram(BuiltProgram("kestrel"), {"queue", "list", "--json"},
                                                  site.drive().host("c/SMTPGW"), site.drive().drives_spec());
  ASSERT_EQ(0, json.status) << json.err;
  const nlohmann::json j = nlohmann::json::parse(json.out);
  ASSERT_EQ(1u, j["messages"].size());
  EXPECT_EQ("\x1b]0;pwned\x07 \x1b[2J\x1b[31m RED", j["messages"][0]["subject"]) << "JSON keeps the text, escaped";
  const std::string number = std::to_string(j["messages"][0]["number"].get<uint32_t>());

  const std::string kestrel = Quote(BuiltProgram("kestrel"));
  site.drive().Write("run.sh", "cd " + Quote(site.drive().host("c/SMTPGW")) +
                                   "\nexport KESTREL_DRIVES=" + Quote(site.drive().drives_spec()) +
                                   "\necho BEFORE-MARK\n" + kestrel + " queue list\n" + kestrel + " queue show " +
                                   number + "\n" + kestrel + " log --type stored\n" + kestrel + " queue hold " +
                                   number + "\necho END-MARK\nexec sleep 600\n");
  Tmux tmux(site.drive().host("tmux.sock"));
  ASSERT_EQ("", tmux.Run("new-session -d -x 160 -y 50 -s adm " + Quote("sh " + site.drive().host("run.sh"))));
  ASSERT_TRUE(tmux.WaitForText("END-MARK")) << tmux.Capture(false);

  const std::string screen = tmux.Capture(false);
  EXPECT_NE("pwned", tmux.Format("#{pane_title}")) << "the subject set the window title";
  const std::string visible = tmux.Run("capture-pane -p -t adm");
  EXPECT_NE(std::string::npos, visible.find("BEFORE-MARK")) << "the subject cleared the screen:\n" << visible;
  const std::string coloured = tmux.Capture(true);
  EXPECT_EQ(std::string::npos, coloured.find("\x1b[31m")) << "the subject turned the text red";
  EXPECT_EQ(std::string::npos, coloured.find("\x1b[1m")) << "the sender turned the text bold";
  // Each of the four commands shows the subject, with its controls as \xHH,
  // and the sender's tab as \x09.
  const std::string subject = "\\x1B]0;pwned\\x07 \\x1B[2J\\x1B[31m RED";
  int shown = 0;
  for (size_t at = screen.find(subject); at != std::string::npos; at = screen.find(subject, at + 1)) ++shown;
  EXPECT_EQ(4, shown) << screen;
  EXPECT_NE(std::string::npos, screen.find("CSI:NET1/PO1/\\x1B[1mA\\x09B\n")) << screen;  // queue list, its own line
  EXPECT_NE(std::string::npos, screen.find("From:        CSI:NET1/PO1/\\x1B[1mA\\x09B\n")) << screen;
  EXPECT_NE(std::string::npos, screen.find("from NET1/PO1/\\x1B[1mA\\x09B, recipients 1")) << screen;  // kestrel log
}

}  // namespace
