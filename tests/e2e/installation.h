// tests/e2e/installation.h: a sample installation on temporary DOS drives,
// with both gateways, the common area and a post office, for tests that run
// the built programs as the gateways would.
//
// Drives: C: is <root>/c, M: (the mail drive) is <root>/post.
//   C:\KS         common area: KSCOMMON.INI, SMTPGET.BIN (the fetch stand-in
//                 pofetch), drop files, KSTRL.LOG, KSPMMFF.GET, TEMP
//   C:\SMTPGW     SMTP gateway: SMTPGET.INI, SMTPGET.EXE (a link to KSTRL)
//   C:\VOXAGW     VOXA gateway: SMTPGET.INI, SMTPGET.EXE, VXAGW.INI
//   M:\SMTP\ADDR_MAP.CFG  the SMTP gateway's address map (NET1/PO1, NET1/PO2)
//   M:\OUTBOX     the post office's outbox, read by the fetch stand-in
// Routing of the sample: CSI NET1/PO1 and NET1/PO2 go to SMTP (address map),
// CSI FAR/* and NET2/PO5 to VOXA (indirect post offices), SMTP addresses with
// the prefixes vxamail!, fax! or telex! to VOXA, plain mailboxes to SMTP,
// everything else to VOXA (RouteUnknownAddr not set).
// Test code: it uses the host directly where it stands in for the gateways.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/file.h"
#include "processor/mmff/mmff_scan.h"
#include "tests/support/temp_drive.h"

extern "C" char** environ;

namespace e2e {

using kestrel_test::BuiltProgram;
using kestrel_test::RunResult;
using kestrel_test::TempDrive;

// Long tests run their full counts in the default build; sanitizer builds,
// several times slower, run a quarter of them. KESTREL_E2E_SCALE (a
// percentage) overrides both.
inline int Scaled(int full) {
  int percent = 100;
#if defined(__SANITIZE_ADDRESS__)
  percent = 25;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  percent = 25;
#endif
#endif
  if (const char* s = std::getenv("KESTREL_E2E_SCALE")) percent = std::atoi(s);
  const int n = full * percent / 100;
  return n < 1 ? 1 : n;
}

// ---------------------------------------------------------------------------
// Outgoing messages as the post office writes them (CR LF line ends).

struct Attachment {
  std::string name;
  std::string bytes;
};

struct Outgoing {
  std::vector<std::string> to;  // "TYPE:address"
  std::string from = "CSI:NET1/PO1/ADMIN";
  std::string subject;
  std::string priority;  // "" for no PRIORITY line
  std::string text = "Hello.\r\n";
  std::vector<Attachment> attachments;
  std::vector<std::string> ext;  // whole EXT lines with their content (ExtAddress)
  std::string to_keyword = "TO";
};

// An extended address group as the writer lays it out: TYPE (I), TYPE (A), NAME.
inline std::string ExtAddress(const std::string& keyword, int type_code, const std::string& type_text,
                              const std::string& name) {
  auto field = [](const char* letter, const char* key, const std::string& value) {
    return std::string(letter) + ":" + std::to_string(value.size() + 2) + ":" + key + "\r\n" + value + "\r\n";
  };
  std::string content =
      field("I", "TYPE", std::to_string(type_code)) + field("A", "TYPE", type_text) + field("A", "NAME", name);
  return "EXT:G:" + std::to_string(content.size()) + ":" + keyword + ":ADDR\r\n" + content;
}

inline std::string Mmff(const Outgoing& m) {
  std::string s;
  for (const std::string& to : m.to) s += m.to_keyword + ":" + to + "\r\n";
  s += "FROM:" + m.from + "\r\nDATE:2024-03-05\r\nTIME:10:30\r\nSUBJECT:" + m.subject + "\r\n";
  if (!m.priority.empty()) s += "PRIORITY:" + m.priority + "\r\n";
  for (const std::string& e : m.ext) s += e;
  for (const Attachment& a : m.attachments) s += "ATTACHMENT:" + a.name + " " + std::to_string(a.bytes.size()) + "\r\n";
  s += "TEXT:" + std::to_string(m.text.size()) + "\r\n" + m.text;
  for (const Attachment& a : m.attachments) s += a.bytes;
  return s;
}

// ---------------------------------------------------------------------------
// Messages as a gateway reads them from its output file.

struct Received {
  std::vector<std::pair<std::string, std::string>> lines;  // header lines, keyword and value
  std::vector<std::string> to;
  std::string subject;
  std::string priority;
  std::string text;
  std::vector<Attachment> attachments;
  std::string raw;

  bool Has(const std::string& keyword) const {
    for (const auto& l : lines) {
      if (l.first == keyword) return true;
    }
    return false;
  }
  std::string Value(const std::string& keyword) const {
    for (const auto& l : lines) {
      if (l.first == keyword) return l.second;
    }
    return "";
  }
};

// Splits the MMFF bytes of an output file into whole messages; *rest gets
// what follows the last whole message.
inline std::vector<Received> ParseOutput(const std::string& bytes, uint8_t line_end_type, std::string* rest) {
  std::vector<Received> messages;
  const std::string scratch = "C:\\E2EPARSE.TMP";
  {
    DosFile* f = nullptr;
    if (File_Open(&f, scratch.c_str(), "wb") != 0) return messages;
    (void)Dos_Write(f, bytes.data(), bytes.size());
    (void)File_Close(f);
  }
  DosFile* f = nullptr;
  if (File_Open(&f, scratch.c_str(), "rb") != 0) return messages;
  int32_t position = 0;
  for (;;) {
    Received r;
    MmffScan scan{};
    auto hook = [](void* context, const char* keyword, const char* value) {
      static_cast<Received*>(context)->lines.emplace_back(keyword, value);
    };
    const int16_t rc = Mmff_ScanMessage(f, position, line_end_type, &scan, hook, &r);
    if (rc != kMmffScanWhole) {
      if (rest != nullptr) *rest = bytes.substr(static_cast<size_t>(scan.begin));
      break;
    }
    r.raw = bytes.substr(static_cast<size_t>(scan.begin), static_cast<size_t>(scan.end - scan.begin));
    size_t content = static_cast<size_t>(scan.end - scan.text_bytes - scan.attachment_bytes);
    r.text = bytes.substr(content, static_cast<size_t>(scan.text_bytes));
    content += static_cast<size_t>(scan.text_bytes);
    for (const auto& l : r.lines) {
      if (l.first == "TO") r.to.push_back(l.second);
      if (l.first == "SUBJECT") r.subject = l.second;
      if (l.first == "PRIORITY") r.priority = l.second;
      if (l.first == "ATTACHMENT") {
        const size_t space = l.second.find(' ');
        Attachment a;
        a.name = l.second.substr(0, space);
        const size_t size = std::strtoul(l.second.c_str() + space + 1, nullptr, 10);
        a.bytes = bytes.substr(content, size);
        content += size;
        r.attachments.push_back(a);
      }
    }
    messages.push_back(r);
    position = scan.end;
  }
  (void)File_Close(f);
  (void)File_Delete(scratch.c_str());
  return messages;
}

// One activity record: type, gateway of the header, body.
struct Activity {
  int type;
  std::string gateway;
  std::string body;
};

// ---------------------------------------------------------------------------
// Starting programs in a process group of their own, so that a test can kill
// a run together with the fetch program it started, as a crash of the
// machine would.

struct Child {
  pid_t pid = -1;
};

inline Child StartGroup(const std::string& executable, const std::vector<std::string>& args,
                        const std::string& working_dir, const std::string& drives, long file_size_limit = 0,
                        const std::string& stdout_path = "/dev/null") {
  // Everything the child needs is made before the fork: tests start runs
  // from several threads at once.
  std::vector<std::string> argv_s = {executable};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "KESTREL_DRIVES=", 15) != 0) env_s.emplace_back(*e);
  }
  env_s.push_back("KESTREL_DRIVES=" + drives);
  std::vector<char*> envp;
  for (std::string& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  Child child;
  child.pid = ::fork();
  if (child.pid == 0) {
    ::setpgid(0, 0);
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(in, 0);
    ::dup2(out, 1);
    if (file_size_limit > 0) {
      // A full disk: writes beyond the limit fail instead of killing the run.
      ::signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit = {static_cast<rlim_t>(file_size_limit), static_cast<rlim_t>(file_size_limit)};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (::chdir(working_dir.c_str()) != 0) ::_exit(126);
    ::execve(executable.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  if (child.pid > 0) ::setpgid(child.pid, child.pid);
  return child;
}

// Waits for the child; returns its exit status, or 128 + signal.
inline int WaitRaw(Child child) {
  int status = 0;
  while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// True while a process of group pgid is alive (a zombie holds no files).
inline bool GroupHasLiveProcess(pid_t pgid) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    FILE* f = std::fopen((entry.path() / "stat").c_str(), "r");
    if (f == nullptr) continue;
    char buf[512] = {};
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    const char* close_paren = std::strrchr(buf, ')');
    if (n == 0 || close_paren == nullptr) continue;
    char state = 0;
    int ppid = 0, pgrp = 0;
    if (std::sscanf(close_paren + 1, " %c %d %d", &state, &ppid, &pgrp) != 3) continue;
    if (pgrp == pgid && state != 'Z' && state != 'X') return true;
  }
  return false;
}

// Kills the whole group and waits until none of it lives on: a process
// caught between fork and exec still shares the run's open files (the lock
// among them) until it dies, and the next run would find the lock held.
inline void KillGroup(pid_t pgid) {
  ::kill(-pgid, SIGKILL);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (GroupHasLiveProcess(pgid) && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Lets the child run for delay, then kills its whole group unless it has
// ended. Returns its exit status (128 + 9 when it was killed).
inline int KillAfter(Child child, std::chrono::microseconds delay) {
  const auto deadline = std::chrono::steady_clock::now() + delay;
  int status = 0;
  for (;;) {
    pid_t w = ::waitpid(child.pid, &status, WNOHANG);
    if (w == child.pid) {
      KillGroup(child.pid);  // a fetch program it left running, if any
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ::kill(-child.pid, SIGKILL);
  const int status_of_killed = WaitRaw(child);
  KillGroup(child.pid);
  return status_of_killed;
}

// Waits for the child, but kills it after two minutes: a run that hangs
// shows as status 137.
inline int Wait(Child child) { return KillAfter(child, std::chrono::minutes(2)); }

// ---------------------------------------------------------------------------

class Installation {
 public:
  // extra_common: lines added to the section "KESTREL Common".
  explicit Installation(const std::string& extra_common = "") : drive_({{'C', "c"}, {'M', "post"}}) {
    namespace fs = std::filesystem;
    drive_.Write("c/SMTPGW/SMTPGET.INI", "[KESTREL Local]\r\nCallingGateway=SMTP\r\nKSTRLPath=C:\\KS\r\n");
    drive_.Write("c/VOXAGW/SMTPGET.INI", "[KESTREL Local]\r\nCallingGateway=VOXA\r\nKSTRLPath=C:\\KS\r\n");
    drive_.Write("c/VOXAGW/VXAGW.INI", "[VXAGateway]\r\nIndirect_PO=FAR,FARGATE\r\nIndirect_PO=NET2/PO5,GATE5\r\n");
    drive_.Write("c/KS/KSCOMMON.INI", "[KESTREL Common]\r\nVOXAGatewayINI=C:\\VOXAGW\\VXAGW.INI\r\n" + extra_common +
                                          "[VXA TYPES]\r\nVXAaddr=vxamail!\r\nVXAaddr=fax!\r\nVXAaddr=telex!\r\n");
    drive_.Write("post/SMTP/ADDR_MAP.CFG", "NET1/PO1 po1.example.com\r\nNET1/PO2 po2.example.com\r\n");
    drive_.MakeDir("post/OUTBOX");
    drive_.MakeDir("c/KS/TEMP");
    fs::create_symlink(BuiltProgram("pofetch"), drive_.host("c/KS/SMTPGET.BIN"));
    fs::create_symlink(BuiltProgram("KSTRL"), drive_.host("c/SMTPGW/SMTPGET.EXE"));
    fs::create_symlink(BuiltProgram("KSTRL"), drive_.host("c/VOXAGW/SMTPGET.EXE"));
  }

  TempDrive& drive() { return drive_; }

  // Puts a message file into the outbox as the post office would: written
  // under another name, then renamed.
  void Post(const std::string& name, const std::string& bytes) {
    drive_.Write("post/OUTBOX/" + name + ".TMP", bytes);
    std::filesystem::rename(drive_.host("post/OUTBOX/" + name + ".TMP"), drive_.host("post/OUTBOX/" + name + ".MMF"));
  }
  void Post(const std::string& name, const Outgoing& m) { Post(name, Mmff(m)); }
  size_t OutboxCount() const {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(drive_.host("post/OUTBOX"))) {
      if (e.path().extension() == ".MMF") ++n;
    }
    return n;
  }
  void FetchControl(const std::string& text) { drive_.Write("post/OUTBOX/FETCH.CTL", text); }

  static std::string Dir(const std::string& gateway) { return gateway == "SMTP" ? "SMTPGW" : "VOXAGW"; }

  // The gateway's usual command line, then extra options.
  std::vector<std::string> Args(const std::string& gateway, const std::vector<std::string>& extra) const {
    std::vector<std::string> args = {"-BFC:\\" + Dir(gateway) + "\\RUN.LOG", "C:\\" + Dir(gateway) + "\\OUT.MMF", "-DM",
                                     "-F2"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  // One run of KSTRL for a gateway, waited for.
  RunResult Run(const std::string& gateway, const std::vector<std::string>& extra = {}) {
    return kestrel_test::RunProgram(drive_.host("c/" + Dir(gateway) + "/SMTPGET.EXE"), Args(gateway, extra),
                                    drive_.host("c/" + Dir(gateway)), drive_.drives_spec());
  }
  // The same in a process group of its own, optionally with a file size
  // limit (a disk that fills up).
  Child Start(const std::string& gateway, const std::vector<std::string>& extra = {}, long file_size_limit = 0) {
    return StartGroup(drive_.host("c/" + Dir(gateway) + "/SMTPGET.EXE"), Args(gateway, extra),
                      drive_.host("c/" + Dir(gateway)), drive_.drives_spec(), file_size_limit);
  }

  std::string RunLog(const std::string& gateway) const { return drive_.Read("c/" + Dir(gateway) + "/RUN.LOG"); }
  std::string Output(const std::string& gateway) const { return drive_.Read("c/" + Dir(gateway) + "/OUT.MMF"); }
  bool HasOutput(const std::string& gateway) const { return drive_.Exists("c/" + Dir(gateway) + "/OUT.MMF"); }

  // What the gateway takes after a run: the whole messages of its output
  // file, which is then removed.
  std::vector<Received> Take(const std::string& gateway, uint8_t line_end_type = 2) {
    std::vector<Received> messages = ParseOutput(Output(gateway), line_end_type, nullptr);
    std::filesystem::remove(drive_.host("c/" + Dir(gateway) + "/OUT.MMF"));
    return messages;
  }

  std::vector<Activity> ActivityLog() const {
    std::vector<Activity> records;
    const std::string log = drive_.Read("c/KS/KSTRL.LOG");
    for (size_t at = 0; at + 130 <= log.size(); at += 130) {
      records.push_back({std::atoi(log.substr(at, 3).c_str()), log.substr(at + 17, 4), log.substr(at + 21, 107)});
    }
    return records;
  }

  // Run-log lines of the fetch stand-in that show a fetch was made.
  static int Fetches(const std::string& run_log) {
    int n = 0;
    for (size_t at = run_log.find("Fetch: "); at != std::string::npos; at = run_log.find("Fetch: ", at + 1)) ++n;
    return n;
  }

 private:
  TempDrive drive_;
};

// Subjects of a list of received messages.
inline std::vector<std::string> Subjects(const std::vector<Received>& messages) {
  std::vector<std::string> s;
  for (const Received& m : messages) s.push_back(m.subject);
  return s;
}

// ---------------------------------------------------------------------------
// Helpers of the tests that poll the gateways.

inline Outgoing Simple(const std::string& subject, const std::vector<std::string>& to,
                       const std::string& priority = "") {
  Outgoing m;
  m.subject = subject;
  m.to = to;
  m.priority = priority;
  return m;
}

inline int CountType(const std::vector<Activity>& log, int type) {
  return static_cast<int>(std::count_if(log.begin(), log.end(), [&](const Activity& a) { return a.type == type; }));
}

inline std::vector<int> Types(const std::vector<Activity>& log) {
  std::vector<int> types;
  for (const Activity& a : log) types.push_back(a.type);
  return types;
}

// The numbered lines of a run log ("n-n-n text" and CR LF), in order.
inline std::string NumberedLines(const std::string& run_log) {
  std::string lines;
  size_t at = 0;
  while (at < run_log.size()) {
    size_t end = run_log.find('\n', at);
    end = end == std::string::npos ? run_log.size() : end + 1;
    const std::string line = run_log.substr(at, end - at);
    size_t i = 0;
    int groups = 0;
    while (groups < 3) {
      const size_t digits = i;
      while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
      if (i == digits) break;
      ++groups;
      if (groups < 3 && i < line.size() && line[i] == '-') ++i;
    }
    if (groups == 3 && i < line.size() && line[i] == ' ') lines += line;
    at = end;
  }
  return lines;
}

// Puts n SMTP-only messages into the SMTP queue without delivering any: a run
// with the lowest class T fetches and splits, but no message of class T waits.
inline void QueueSmtp(Installation& site, int n, const std::string& prefix) {
  for (int i = 0; i < n; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "Q%04d", i);
    site.Post(name, Simple(prefix + std::to_string(i), {"SMTP:user" + std::to_string(i) + "@example.com"}, "3"));
  }
  ASSERT_EQ(0, site.Run("SMTP", {"-PT", "-N100"}).status) << site.RunLog("SMTP");
  ASSERT_FALSE(site.HasOutput("SMTP"));
}

}  // namespace e2e
