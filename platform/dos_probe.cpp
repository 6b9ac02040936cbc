// platform/dos_probe.cpp: what an administrator's check asks of the host
// about files the programs use: can a program file be started, who may read
// a file, and who holds a lock, all without changing anything.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/dos.h"
#include "platform/dos_internal.h"

int Dos_CanExecute(const char* dos_path) noexcept {
  try {
    std::string host;
    if (dos_internal::Resolve(dos_path, &host) != kDosOk) return 0;
    struct stat st;
    if (::stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return ::access(host.c_str(), X_OK) == 0 ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

int16_t Dos_GetHostMode(const char* dos_path, uint16_t* mode) noexcept {
  try {
    *mode = 0;
    std::string host;
    const int16_t rc = dos_internal::Resolve(dos_path, &host);
    if (rc != kDosOk) return rc;
    struct stat st;
    if (::stat(host.c_str(), &st) != 0) return dos_internal::ErrnoToDos(errno, host);
    *mode = static_cast<uint16_t>(st.st_mode & 07777);
    return kDosOk;
  } catch (...) {
    return kDosErrNoMemory;
  }
}

namespace {

// The program a process runs, from its command line's first argument.
void ProgramOf(long pid, char* program, size_t size) {
  if (program == nullptr || size == 0) return;
  program[0] = '\0';
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string argv0;
  if (in && std::getline(in, argv0, '\0')) std::snprintf(program, size, "%s", argv0.c_str());
}

}  // namespace

// The kernel lists every lock in /proc/locks, one a line:
//   "1: FLOCK  ADVISORY  WRITE 4242 08:01:1234567 0 EOF"
// (a blocked request has "->" after the number; POSIX and OFD record locks
// are listed too). The file is matched by its device and inode; nothing is
// opened or locked, so a poll that starts meanwhile is not disturbed.
int16_t Dos_LockHolder(const char* dos_path, int32_t* pid, char* program, size_t size) noexcept {
  try {
    *pid = 0;
    if (program != nullptr && size > 0) program[0] = '\0';
    std::string host;
    const int16_t rc = dos_internal::Resolve(dos_path, &host);
    if (rc != kDosOk) return rc;
    struct stat st;
    if (::stat(host.c_str(), &st) != 0) return dos_internal::ErrnoToDos(errno, host);
    std::ifstream locks("/proc/locks");
    if (!locks) return kDosErrInvalidFunction;
    const unsigned long major_id = ::major(st.st_dev), minor_id = ::minor(st.st_dev);
    const unsigned long long inode = static_cast<unsigned long long>(st.st_ino);
    std::string line;
    while (std::getline(locks, line)) {
      std::istringstream fields(line);
      std::string ordinal, kind, mode, access, owner, where;
      fields >> ordinal >> kind;
      if (kind == "->") continue;  // a waiter, not the holder
      // The sharing locks of Dos_Open are FLOCK locks; a POSIX or OFD record
      // lock on the same file keeps no opener out, so it holds nothing here.
      if (kind != "FLOCK") continue;
      fields >> mode >> access >> owner >> where;
      unsigned long maj = 0, min = 0;
      unsigned long long ino = 0;
      if (std::sscanf(where.c_str(), "%lx:%lx:%llu", &maj, &min, &ino) != 3) continue;
      if (maj != major_id || min != minor_id || ino != inode) continue;
      const long holder = std::strtol(owner.c_str(), nullptr, 10);
      *pid = static_cast<int32_t>(holder);
      ProgramOf(holder, program, size);
      return 1;
    }
    return 0;
  } catch (...) {
    return kDosErrNoMemory;
  }
}
