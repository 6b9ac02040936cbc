// platform/dos_host.cpp: files of a Linux command's own outside every drive,
// named by host paths (platform/dos.h, "Host files").
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/dos.h"
#include "platform/dos_internal.h"

namespace {

std::string Parent(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Creates dir and every missing directory above it (mode 0755).
int16_t MakeDirectories(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? kDosOk : kDosErrPathNotFound;
  if (errno != ENOENT) return dos_internal::ErrnoToDos(errno, dir);
  if (dir != "/" && dir != ".") {
    if (const int16_t above = MakeDirectories(Parent(dir)); above != kDosOk) return above;
  }
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return dos_internal::ErrnoToDos(errno, dir);
  return kDosOk;
}

// Writes all of text to fd, through EINTR and short writes.
bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

int16_t Dos_ReadHostFile(const char* host_path, std::string* text) noexcept {
  try {
    text->clear();
    int fd;
    do {
      fd = ::open(host_path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno == ENOENT ? kDosErrFileNotFound : dos_internal::ErrnoToDos(errno, host_path);
    char buf[4096];
    int16_t result = kDosOk;
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) result = kDosErrReadFault;  // EISDIR among them
      if (n <= 0) break;
      text->append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    if (result != kDosOk) text->clear();
    return result;
  } catch (...) {
    text->clear();
    return kDosErrNoMemory;
  }
}

int16_t Dos_ReplaceHostFile(const char* host_path, const std::string& text) noexcept {
  try {
    const std::string path = host_path;
    const std::string dir = Parent(path);
    if (const int16_t made = MakeDirectories(dir); made != kDosOk) return made;
    // A fresh name in the same directory, taken exclusively, so that the
    // rename stays on one file system and never meets another writer's file.
    std::string copy;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
      copy = path + ".new" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
      fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
      if (fd < 0 && (errno != EEXIST || attempt >= 100)) return dos_internal::ErrnoToDos(errno, copy);
    }
    bool ok = WriteAll(fd, text);
    const int16_t write_error =
        ok ? kDosOk : (errno == ENOSPC || errno == EDQUOT ? kDosErrDiskFull : kDosErrWriteFault);
    ok = ok && dos_internal::HostSync(fd, dos_internal::SyncKind::kFileData);
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(copy.c_str(), path.c_str()) != 0) {
      const int16_t result = write_error != kDosOk ? write_error
                             : ok                  ? dos_internal::ErrnoToDos(errno, path)
                                                   : kDosErrWriteFault;
      ::unlink(copy.c_str());
      return result;
    }
    // The rename itself reaches the disk with the directory.
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      (void)dos_internal::HostSync(dfd, dos_internal::SyncKind::kDirectory);
      ::close(dfd);
    }
    return kDosOk;
  } catch (...) {
    return kDosErrNoMemory;
  }
}
