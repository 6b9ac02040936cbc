// tests/support/temp_drive.h: a temporary host directory mapped as DOS drives,
// for hermetic tests, and a way to run a built program as a user would.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace kestrel_test {

// TempDrive: makes a fresh host directory under the system's temporary
// area and maps drive letters onto it (or onto sub-directories of it) in this
// process's drive table. The destructor removes the directory and gives the
// table back its default ("C=/").
//   TempDrive drive;                      // C: is the root of the temporary directory
//   TempDrive drive({{'C', ""}, {'M', "mail"}});  // M: is <root>/mail (created)
class TempDrive {
 public:
  TempDrive();
  explicit TempDrive(const std::map<char, std::string>& letters);
  ~TempDrive();
  TempDrive(const TempDrive&) = delete;
  TempDrive& operator=(const TempDrive&) = delete;

  // The host root directory (no trailing slash).
  const std::string& root() const { return root_; }
  // The KESTREL_DRIVES value for this drive table, for child programs.
  const std::string& drives_spec() const { return spec_; }
  // Host path of a path relative to the root ("GW/SMTPGET.INI").
  std::string host(const std::string& relative) const;
  // Writes bytes to a file relative to the root, creating directories.
  void Write(const std::string& relative, const std::string& bytes) const;
  // Reads a whole file relative to the root ("" when missing).
  std::string Read(const std::string& relative) const;
  bool Exists(const std::string& relative) const;
  void MakeDir(const std::string& relative) const;

 private:
  std::string root_;
  std::string spec_;
};

// What a program run left behind.
struct RunResult {
  int status = -1;  // exit status (128 + signal when killed), -1 when not started
  std::string out;  // standard output
  std::string err;  // standard error
};

// RunProgram: runs a host executable with arguments in a working directory,
// with KESTREL_DRIVES set to drives (unset when empty), KESTREL_CONFIG empty
// (no configuration file for kestrel) unless extra_env sets it, and the
// standard input empty; waits for it (killed after timeout_seconds).
RunResult RunProgram(const std::string& executable, const std::vector<std::string>& args,
                     const std::string& working_dir, const std::string& drives, int timeout_seconds = 120,
                     const std::vector<std::string>& extra_env = {});

// Path of a built program in the build's bin directory.
std::string BuiltProgram(const std::string& name);

}  // namespace kestrel_test
