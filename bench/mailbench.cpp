// bench/mailbench.cpp: the corpora, the polls and the check of `make bench`
// (bench/mail.sh runs it; see there for the figures it prints).
//
//   mailbench gen DIR KIND COUNT [SIZE]
//       Writes COUNT outgoing messages of one kind into the host directory
//       DIR, one MMFF file each (CR LF line ends), as the post office leaves
//       them in its outbox. Subjects are "M" and six digits, unique per
//       corpus. Kinds:
//         smtp    a text of about SIZE bytes (default 2,048) to one Internet
//                 recipient
//         mix     texts of 1 to 8 KB, every tenth with a 4 KB attachment;
//                 half of the messages for both gateways, a quarter for each
//                 gateway alone (COUNT messages, 1.5 x COUNT deliveries)
//         text    a text of SIZE bytes
//         attach  a short text and an attachment of SIZE bytes
//         rcpt    one message to SIZE Internet recipients
//   mailbench drain ROOT GATEWAY[:OPTION,...] ...
//       Polls the gateways of the installation under the host directory ROOT
//       in turn (SMTP or VOXA, each with its options), until a round of
//       polls delivers nothing. Each poll is one run of KSTRL as the gateway
//       starts it; its output file goes to ROOT/taken/GATEWAY/NNNNN.MMF.
//       Prints "seconds polls peak-kilobytes" (the highest high-water mark
//       of a run's own memory, sampled every millisecond while it runs). With MAILBENCH_WRAP set (a
//       command such as "strace -c -o FILE-%" before KSTRL, % replaced by the
//       poll's number), every run is started under that command.
//   mailbench check ROOT GATEWAY
//       Reads what the gateway took and prints "messages distinct-subjects
//       recipients content-bytes"; exit status 1 when a file holds anything
//       but whole messages.
// Bench code: it uses the host directly where it stands in for the post
// office and the gateways.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/file.h"
#include "platform/dos.h"
#include "processor/mmff/mmff_scan.h"

extern "C" char** environ;

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Corpora

// A deterministic filler: lines of words of 70 to 76 characters, CR LF.
std::string Text(size_t bytes, unsigned seed) {
  static const char* const kWords[] = {"mail",   "gateway", "route", "queue",   "message", "post",
                                       "office", "drop",    "poll",  "deliver", "text",    "line"};
  std::string s;
  s.reserve(bytes + 80);
  unsigned state = seed * 2654435761u + 1;
  size_t line = 0;
  while (s.size() + 2 < bytes) {
    state = state * 1103515245u + 12345u;
    const char* w = kWords[(state >> 16) % 12];
    s += w;
    line += std::strlen(w);
    if (line > 70) {
      s += "\r\n";
      line = 0;
    } else {
      s += ' ';
      ++line;
    }
  }
  while (s.size() + 2 < bytes) s += 'x';
  s += "\r\n";
  s.resize(std::max<size_t>(bytes, 2));
  if (s.size() >= 2) {
    s[s.size() - 2] = '\r';
    s[s.size() - 1] = '\n';
  }
  return s;
}

std::string Binary(size_t bytes, unsigned seed) {
  std::string s(bytes, '\0');
  unsigned state = seed + 7;
  for (size_t i = 0; i < bytes; ++i) {
    state = state * 1103515245u + 12345u;
    s[i] = static_cast<char>(state >> 23);
  }
  return s;
}

struct Message {
  std::vector<std::string> to;
  std::string subject;
  std::string text;
  std::vector<std::pair<std::string, std::string>> attachments;
};

void Write(const fs::path& file, const Message& m) {
  std::ofstream out(file, std::ios::binary);
  for (const std::string& to : m.to) out << "TO:" << to << "\r\n";
  out << "FROM:CSI:NET1/PO1/ADMIN\r\nDATE:2024-03-05\r\nTIME:10:30\r\nSUBJECT:" << m.subject << "\r\nPRIORITY:3\r\n";
  for (const auto& a : m.attachments) out << "ATTACHMENT:" << a.first << " " << a.second.size() << "\r\n";
  out << "TEXT:" << m.text.size() << "\r\n" << m.text;
  for (const auto& a : m.attachments) out << a.second;
}

std::string Subject(int i) {
  char s[16];
  std::snprintf(s, sizeof s, "M%06d", i);
  return s;
}

int Generate(const fs::path& dir, const std::string& kind, int count, long size) {
  fs::create_directories(dir);
  for (int i = 0; i < count; ++i) {
    Message m;
    m.subject = Subject(i);
    const std::string smtp = "SMTP:user" + std::to_string(i % 997) + "@example.com";
    const std::string voxa = "CSI:FAR/PO" + std::to_string(i % 7) + "/USER" + std::to_string(i % 89);
    if (kind == "smtp") {
      m.to = {smtp};
      m.text = Text(static_cast<size_t>(size > 0 ? size : 2048), static_cast<unsigned>(i));
    } else if (kind == "mix") {
      if (i % 2 == 0) {
        m.to = {smtp, voxa};
      } else if (i % 4 == 1) {
        m.to = {smtp};
      } else {
        m.to = {voxa};
      }
      m.text = Text(1024 + static_cast<size_t>(i % 8) * 1024, static_cast<unsigned>(i));
      if (i % 10 == 0) m.attachments.emplace_back("DATA.BIN", Binary(4096, static_cast<unsigned>(i)));
    } else if (kind == "text") {
      m.to = {smtp};
      m.text = Text(static_cast<size_t>(size), static_cast<unsigned>(i));
    } else if (kind == "attach") {
      m.to = {smtp};
      m.text = Text(512, static_cast<unsigned>(i));
      m.attachments.emplace_back("REPORT.BIN", Binary(static_cast<size_t>(size), static_cast<unsigned>(i)));
    } else if (kind == "rcpt") {
      for (long r = 0; r < size; ++r) m.to.push_back("SMTP:member" + std::to_string(r) + "@example.com");
      m.text = Text(2048, static_cast<unsigned>(i));
    } else {
      std::fprintf(stderr, "mailbench: unknown kind %s\n", kind.c_str());
      return 2;
    }
    char name[16];
    std::snprintf(name, sizeof name, "B%07d.MMF", i);
    Write(dir / name, m);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Polls

struct Gateway {
  std::string name;  // SMTP or VOXA
  std::vector<std::string> options;
};

std::string GatewayDir(const std::string& name) { return name == "SMTP" ? "SMTPGW" : "VOXAGW"; }

std::vector<std::string> Words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// One run of KSTRL for a gateway; false when it could not be started or
// ended with a status other than 0.
bool Poll(const std::string& root, const Gateway& gw, int number, long* peak_kb) {
  const std::string dir = GatewayDir(gw.name);
  const std::string host_dir = root + "/c/" + dir;
  std::vector<std::string> args;
  if (const char* wrap = std::getenv("MAILBENCH_WRAP")) {
    for (std::string w : Words(wrap)) {
      const size_t at = w.find('%');
      if (at != std::string::npos) w.replace(at, 1, gw.name + std::to_string(number));
      args.push_back(w);
    }
  }
  args.push_back(host_dir + "/SMTPGET.EXE");
  args.push_back("-BFC:\\" + dir + "\\RUN.LOG");
  args.push_back("C:\\" + dir + "\\OUT.MMF");
  args.push_back("-DM");
  args.push_back("-F2");
  args.insert(args.end(), gw.options.begin(), gw.options.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(host_dir.c_str()) != 0) ::_exit(126);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  if (pid < 0) return false;
  // The run's own peak: its high-water mark, read while it runs (the
  // resource usage a wait gives would include the fetch program it starts).
  std::atomic<bool> done{false};
  long peak = 0;
  std::thread sampler([pid, &done, &peak] {
    const std::string status_path = "/proc/" + std::to_string(pid) + "/status";
    while (!done.load()) {
      if (std::FILE* f = std::fopen(status_path.c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f) != nullptr) {
          if (std::strncmp(line, "VmHWM:", 6) == 0) peak = std::max(peak, std::atol(line + 6));
        }
        std::fclose(f);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  done = true;
  sampler.join();
  *peak_kb = std::max(*peak_kb, peak);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "mailbench: poll %d of %s ended with status %d\n", number, gw.name.c_str(),
                 WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    return false;
  }
  return true;
}

int Drain(const std::string& root, const std::vector<Gateway>& gateways) {
  for (const Gateway& gw : gateways) fs::create_directories(root + "/taken/" + gw.name);
  const auto begin = std::chrono::steady_clock::now();
  long peak_kb = 0;
  int polls = 0;
  for (bool delivered = true; delivered;) {
    delivered = false;
    for (const Gateway& gw : gateways) {
      if (!Poll(root, gw, polls, &peak_kb)) return 1;
      ++polls;
      const std::string out = root + "/c/" + GatewayDir(gw.name) + "/OUT.MMF";
      std::error_code ec;
      if (fs::exists(out, ec)) {
        char name[16];
        std::snprintf(name, sizeof name, "%05d.MMF", polls);
        fs::rename(out, root + "/taken/" + gw.name + "/" + name);
        delivered = true;
      }
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  std::printf("%.4f %d %ld\n", seconds, polls, peak_kb);
  return 0;
}

// ---------------------------------------------------------------------------
// Check

struct Tally {
  std::set<std::string> subjects;
  long messages = 0;
  long recipients = 0;
  long long content = 0;
};

void CountLine(void* context, const char* keyword, const char* value) {
  auto* t = static_cast<Tally*>(context);
  if (std::strcmp(keyword, "TO") == 0) ++t->recipients;
  if (std::strcmp(keyword, "SUBJECT") == 0) t->subjects.insert(value);
}

int Check(const std::string& root, const std::string& gateway) {
  const std::string drives = "C=" + root + "/taken/" + gateway;
  if (Dos_SetDrives(drives.c_str()) != 0) return 2;
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(root + "/taken/" + gateway)) files.push_back(e.path().filename());
  std::sort(files.begin(), files.end());
  Tally tally;
  for (const std::string& f : files) {
    DosFile* stream = nullptr;
    if (File_Open(&stream, ("C:\\" + f).c_str(), "rb") != 0) return 1;
    int32_t position = 0;
    int16_t rc;
    for (;;) {
      MmffScan scan{};
      rc = Mmff_ScanMessage(stream, position, 2, &scan, CountLine, &tally);
      if (rc != kMmffScanWhole) break;
      ++tally.messages;
      tally.content += scan.text_bytes + scan.attachment_bytes;
      position = scan.end;
    }
    (void)File_Close(stream);
    if (rc != kMmffScanNone) {
      std::fprintf(stderr, "mailbench: %s/%s holds a cut or unreadable message (%d)\n", gateway.c_str(), f.c_str(), rc);
      return 1;
    }
  }
  std::printf("%ld %zu %ld %lld\n", tally.messages, tally.subjects.size(), tally.recipients, tally.content);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "gen" && argc >= 5) {
    return Generate(argv[2], argv[3], std::atoi(argv[4]), argc > 5 ? std::atol(argv[5]) : 0);
  }
  if (command == "drain" && argc >= 4) {
    std::vector<Gateway> gateways;
    for (int i = 3; i < argc; ++i) {
      std::string gateway_arg = argv[i];
      Gateway gw;
      const size_t colon = gateway_arg.find(':');
      gw.name = gateway_arg.substr(0, colon);
      if (colon != std::string::npos) {
        std::string rest = gateway_arg.substr(colon + 1);
        std::replace(rest.begin(), rest.end(), ',', ' ');
        gw.options = Words(rest);
      }
      gateways.push_back(gw);
    }
    return Drain(argv[2], gateways);
  }
  if (command == "check" && argc == 4) return Check(argv[2], argv[3]);
  std::fprintf(stderr,
               "usage: mailbench gen DIR KIND COUNT [SIZE] | drain ROOT GATEWAY[:OPT,...]... | check ROOT GATEWAY\n");
  return 2;
}
