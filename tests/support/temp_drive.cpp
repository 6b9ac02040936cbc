// tests/support/temp_drive.cpp: temporary DOS drives and program runs.
// Test support may use the host directly: it stands outside the system.
#include "tests/support/temp_drive.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/dos.h"

// Gives tests a temporary host directory that serves as DOS drives, and runs built programs
// against it. A TempDrive installs its drive table through Dos_SetDrives and clears it on
// destruction, so two of them should not be alive at once in a process. Its file helpers take host
// paths relative to the root, not DOS paths. A child process gets its drives through
// KESTREL_DRIVES instead, and its output and exit status come back in a RunResult.
extern char** environ;

namespace kestrel_test {
namespace fs = std::filesystem;

namespace {

// An empty TMPDIR counts as unset. mkdtemp replaces the X characters in place, hence the writable,
// terminated copy of the pattern.
std::string MakeTempRoot() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kestrel-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return buf.data();
}

}  // namespace

TempDrive::TempDrive() : TempDrive(std::map<char, std::string>{{'C', ""}}) {}

// An empty subdirectory maps the letter to the root itself: C with "" and D with "d" give
// "C=<root>;D=<root>/d".
TempDrive::TempDrive(const std::map<char, std::string>& letters) : root_(MakeTempRoot()) {
  for (const auto& [letter, sub] : letters) {
    std::string dir = sub.empty() ? root_ : root_ + "/" + sub;
    fs::create_directories(dir);
    if (!spec_.empty()) spec_ += ";";
    spec_ += std::string(1, letter) + "=" + dir;
  }
  if (Dos_SetDrives(spec_.c_str()) != 0) throw std::runtime_error("bad drive table " + spec_);
}

TempDrive::~TempDrive() {
  (void)Dos_SetDrives(nullptr);
  // The error_code overloads keep file system failures from throwing out of a destructor.
  std::error_code ec;
  // Read-only files and directories must not keep the tree behind.
  for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Done before the iterator advances, since advancing is what opens the directory just visited.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(root_, ec);
}

std::string TempDrive::host(const std::string& relative) const {
  return relative.empty() ? root_ : root_ + "/" + relative;
}

void TempDrive::Write(const std::string& relative, const std::string& bytes) const {
  fs::path p = host(relative);
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

// A missing file reads as an empty string; use Exists to tell the two apart.
std::string TempDrive::Read(const std::string& relative) const {
  std::ifstream in(host(relative), std::ios::binary);
  if (!in) return "";
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool TempDrive::Exists(const std::string& relative) const {
  std::error_code ec;
  return fs::exists(host(relative), ec);
}

void TempDrive::MakeDir(const std::string& relative) const { fs::create_directories(host(relative)); }

std::string BuiltProgram(const std::string& name) {
#ifdef KESTREL_BIN_DIR
  return std::string(KESTREL_BIN_DIR) + "/" + name;
#else
  // execve does not search PATH, so RunProgram takes a bare name relative to the child's working
  // directory.
  return name;
#endif
}

// Runs the program to its end and collects both output streams. If a pipe or the fork fails, the
// result is returned as initialised.
RunResult RunProgram(const std::string& executable, const std::vector<std::string>& args,
                     const std::string& working_dir, const std::string& drives, int timeout_seconds,
                     const std::vector<std::string>& extra_env) {
  RunResult result;
  int out_pipe[2], err_pipe[2];
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) return result;

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    // Inherited settings are dropped so that the child sees only the drives and configuration
    // chosen by the test.
    if (std::strncmp(*e, "KESTREL_DRIVES=", 15) == 0 || std::strncmp(*e, "KESTREL_CONFIG=", 15) == 0) continue;
    env.emplace_back(*e);
  }
  if (!drives.empty()) env.push_back("KESTREL_DRIVES=" + drives);
  // The administration command's configuration file of the machine, if
  // any, stays out of the tests unless one names its own.
  bool config_given = false;
  for (const std::string& e : extra_env) config_given = config_given || e.rfind("KESTREL_CONFIG=", 0) == 0;
  if (!config_given) env.emplace_back("KESTREL_CONFIG=");
  for (const std::string& e : extra_env) env.push_back(e);
  // These pointers refer into the strings of env, which must not grow from here on.
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_s;
  argv_s.push_back(executable);
  for (const std::string& a : args) argv_s.push_back(a);
  std::vector<char*> argv;
  for (std::string& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid < 0) return result;
  if (pid == 0) {
    // Standard input is empty, so a program that reads it meets end of file instead of waiting.
    int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    // _exit leaves alone the stdio buffers copied from the parent, which exit would write a second
    // time. Status 126 means the directory change failed, 127 that the program could not be
    // started.
    if (!working_dir.empty() && ::chdir(working_dir.c_str()) != 0) ::_exit(126);
    ::execve(executable.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  bool out_open = true, err_open = true, killed = false;
  char buf[8192];
  // Both pipes are read in one loop because a child blocked on a full error pipe would never
  // finish its standard output.
  while (out_open || err_open) {
    struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    // Past the deadline the child is killed once, and reading goes on to collect what it had
    // already written.
    if (left <= 0) {
      if (!killed) ::kill(pid, SIGKILL);
      killed = true;
      left = 1000;
    }
    int n = ::poll(fds, 2, left);
    if (n < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got <= 0) {
        (i == 0 ? out_open : err_open) = false;
        continue;
      }
      (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(got));
    }
    // Another process may still hold the write ends after the kill, so one silent second ends the
    // wait.
    if (killed && n == 0) break;
  }
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Death by signal is reported as the shell does, 128 plus the signal: a run killed at the
  // deadline gives 128 + 9 = 137.
  if (WIFEXITED(status))
    result.status = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result.status = 128 + WTERMSIG(status);
  return result;
}

}  // namespace kestrel_test
