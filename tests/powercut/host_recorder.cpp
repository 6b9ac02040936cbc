// tests/powercut/host_recorder.cpp: the recording binding of the platform
// layer's host calls, for the power-cut test.
//
// The recording copies of the programs (bin/recording/, see
// tests/CMakeLists.txt) are the programs' own objects and libraries linked
// with --wrap for every host call of the platform that changes a file or a
// directory; the wrappers here make the real call and, when the
// environment variable KESTREL_HOST_RECORD names a log file, append one line
// per change that took effect. The production programs are linked without
// this file and make their calls straight to the host.
//
// Log lines (fields separated by one space, paths last and absolute):
//   O dev:ino excl path          an open with O_CREAT (excl 1 for O_EXCL)
//   W dev:ino offset size at     bytes written; they are the side file's
//                                [at, at + size) (KESTREL_HOST_RECORD.data)
//   T dev:ino size               a truncate
//   S dev:ino                    a sync of a file (fsync or fdatasync)
//   SD path                      a sync of a directory
//   SA                           a sync of everything (sync, syncfs)
//   R dev:ino from to            a rename; dev:ino is the entry moved
//   U path                       an unlink
//   M path                       a mkdir
//   D path                       an rmdir
// Only changes of regular files and directories are logged (not the
// standard streams, pipes or devices). Every line goes out in one write to
// a file opened for appending, so the runs of a poll (the gateway, KSTRL,
// the fetch program it starts), which follow each other, share one log in
// the order of their changes.
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {
int __real_open(const char* path, int flags, ...);
int __real_open64(const char* path, int flags, ...);
int __real_openat(int dirfd, const char* path, int flags, ...);
ssize_t __real_write(int fd, const void* buf, size_t n);
ssize_t __real_pwrite(int fd, const void* buf, size_t n, off_t offset);
ssize_t __real_pwrite64(int fd, const void* buf, size_t n, off_t offset);
int __real_ftruncate(int fd, off_t size);
int __real_ftruncate64(int fd, off_t size);
int __real_fsync(int fd);
int __real_fdatasync(int fd);
int __real_syncfs(int fd);
void __real_sync(void);
int __real_rename(const char* from, const char* to);
int __real_renameat(int from_dir, const char* from, int to_dir, const char* to);
int __real_renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags);
int __real_unlinkat(int dir, const char* path, int flags);
int __real_mkdirat(int dir, const char* path, mode_t mode);
int __real_linkat(int from_dir, const char* from, int to_dir, const char* to, int flags);
int __real_link(const char* from, const char* to);
int __real_symlink(const char* target, const char* path);
int __real_truncate(const char* path, off_t size);
ssize_t __real_writev(int fd, const struct iovec* iov, int count);
ssize_t __real_pwritev(int fd, const struct iovec* iov, int count, off_t offset);
ssize_t __real_sendfile(int out, int in, off_t* offset, size_t n);
int __real_fallocate(int fd, int mode, off_t offset, off_t len);
int __real_unlink(const char* path);
int __real_mkdir(const char* path, mode_t mode);
int __real_rmdir(const char* path);
ssize_t __real_copy_file_range(int in, off_t* in_off, int out, off_t* out_off, size_t n, unsigned flags);
}

namespace {

// The log and its side file, opened on the first change when the
// environment asks for a record.
struct Recorder {
  bool checked = false;
  int log = -1;
  int data = -1;
};

Recorder& Rec() {
  static Recorder r;
  if (!r.checked) {
    r.checked = true;
    if (const char* path = std::getenv("KESTREL_HOST_RECORD"); path != nullptr && *path != '\0') {
      r.log = __real_open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      const std::string data_path = std::string(path) + ".data";
      r.data = __real_open(data_path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    }
  }
  return r;
}

bool Recording() { return Rec().log >= 0; }

void Emit(const std::string& line) {
  const std::string l = line + "\n";
  size_t done = 0;
  while (done < l.size()) {
    const ssize_t w = __real_write(Rec().log, l.data() + done, l.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) std::abort();  // a record with a hole would mislead the test
    done += static_cast<size_t>(w);
  }
}

// The side file's offset of bytes appended to it.
off_t Keep(const void* buf, size_t n) {
  const off_t at = ::lseek(Rec().data, 0, SEEK_END);
  size_t done = 0;
  while (done < n) {
    const ssize_t w = __real_write(Rec().data, static_cast<const char*>(buf) + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) std::abort();
    done += static_cast<size_t>(w);
  }
  return at;
}

std::string Id(const struct stat& st) {
  return std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
         std::to_string(static_cast<unsigned long long>(st.st_ino));
}

// The identity of a regular file's descriptor; "" for anything else.
std::string FileId(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return "";
  return Id(st);
}

std::string Absolute(const char* path) {
  if (path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return path;
  return std::string(cwd) + "/" + path;
}

std::string PathOfFd(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  if (n <= 0) return "";
  return std::string(target, static_cast<size_t>(n));
}

void RecordOpen(int fd, int flags, const char* path) {
  if (fd < 0 || (flags & O_CREAT) == 0 || !Recording()) return;
  const std::string id = FileId(fd);
  if (id.empty()) return;
  Emit("O " + id + ((flags & O_EXCL) != 0 ? " 1 " : " 0 ") + Absolute(path));
}

void RecordWrite(int fd, off_t offset, const void* buf, size_t n) {
  if (n == 0 || !Recording()) return;
  const std::string id = FileId(fd);
  if (id.empty()) return;
  const off_t at = Keep(buf, n);
  Emit("W " + id + " " + std::to_string(offset) + " " + std::to_string(n) + " " + std::to_string(at));
}

void RecordSync(int fd) {
  if (!Recording()) return;
  struct stat st;
  if (::fstat(fd, &st) != 0) return;
  if (S_ISREG(st.st_mode)) Emit("S " + Id(st));
  if (S_ISDIR(st.st_mode)) Emit("SD " + PathOfFd(fd));
}

void RecordRename(const std::string& from, const std::string& to) {
  if (!Recording()) return;
  struct stat st;
  if (::lstat(to.c_str(), &st) != 0) return;
  Emit("R " + Id(st) + " " + from + " " + to);
}

// The mode argument of an open, present when the flags may create.
mode_t ModeOf(int flags, va_list args) {
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) return static_cast<mode_t>(va_arg(args, int));
  return 0;
}

}  // namespace

extern "C" {

int __wrap_open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  const int fd = __real_open(path, flags, mode);
  const int saved = errno;
  RecordOpen(fd, flags, path);
  errno = saved;
  return fd;
}

int __wrap_open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  const int fd = __real_open64(path, flags, mode);
  const int saved = errno;
  RecordOpen(fd, flags, path);
  errno = saved;
  return fd;
}

ssize_t __wrap_write(int fd, const void* buf, size_t n) {
  const ssize_t w = __real_write(fd, buf, n);
  const int saved = errno;
  // Where the bytes went: before the descriptor's offset as it is now (an
  // appending descriptor wrote at the end).
  if (w > 0 && Recording() && !FileId(fd).empty()) {
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    if (end >= w) RecordWrite(fd, end - w, buf, static_cast<size_t>(w));
  }
  errno = saved;
  return w;
}

ssize_t __wrap_pwrite(int fd, const void* buf, size_t n, off_t offset) {
  const ssize_t w = __real_pwrite(fd, buf, n, offset);
  const int saved = errno;
  if (w > 0) RecordWrite(fd, offset, buf, static_cast<size_t>(w));
  errno = saved;
  return w;
}

ssize_t __wrap_pwrite64(int fd, const void* buf, size_t n, off_t offset) {
  const ssize_t w = __real_pwrite64(fd, buf, n, offset);
  const int saved = errno;
  if (w > 0) RecordWrite(fd, offset, buf, static_cast<size_t>(w));
  errno = saved;
  return w;
}

ssize_t __wrap_copy_file_range(int in, off_t* in_off, int out, off_t* out_off, size_t n, unsigned flags) {
  const off_t in_at = in_off != nullptr ? *in_off : ::lseek(in, 0, SEEK_CUR);
  const off_t out_at = out_off != nullptr ? *out_off : ::lseek(out, 0, SEEK_CUR);
  const ssize_t w = __real_copy_file_range(in, in_off, out, out_off, n, flags);
  const int saved = errno;
  if (w > 0 && Recording()) {
    // The bytes copied, read back from the source.
    std::string bytes(static_cast<size_t>(w), '\0');
    size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t r = ::pread(in, bytes.data() + got, bytes.size() - got, in_at + static_cast<off_t>(got));
      if (r <= 0) std::abort();
      got += static_cast<size_t>(r);
    }
    RecordWrite(out, out_at, bytes.data(), bytes.size());
  }
  errno = saved;
  return w;
}

int __wrap_ftruncate(int fd, off_t size) {
  const int rc = __real_ftruncate(fd, size);
  const int saved = errno;
  if (rc == 0 && Recording()) {
    const std::string id = FileId(fd);
    if (!id.empty()) Emit("T " + id + " " + std::to_string(size));
  }
  errno = saved;
  return rc;
}

int __wrap_ftruncate64(int fd, off_t size) { return __wrap_ftruncate(fd, size); }

int __wrap_fsync(int fd) {
  const int rc = __real_fsync(fd);
  const int saved = errno;
  if (rc == 0) RecordSync(fd);
  errno = saved;
  return rc;
}

int __wrap_fdatasync(int fd) {
  const int rc = __real_fdatasync(fd);
  const int saved = errno;
  if (rc == 0) RecordSync(fd);
  errno = saved;
  return rc;
}

int __wrap_syncfs(int fd) {
  const int rc = __real_syncfs(fd);
  const int saved = errno;
  if (rc == 0 && Recording()) Emit("SA");
  errno = saved;
  return rc;
}

void __wrap_sync(void) {
  __real_sync();
  if (Recording()) Emit("SA");
}

int __wrap_rename(const char* from, const char* to) {
  const int rc = __real_rename(from, to);
  const int saved = errno;
  if (rc == 0) RecordRename(Absolute(from), Absolute(to));
  errno = saved;
  return rc;
}

int __wrap_unlink(const char* path) {
  const int rc = __real_unlink(path);
  const int saved = errno;
  if (rc == 0 && Recording()) Emit("U " + Absolute(path));
  errno = saved;
  return rc;
}

int __wrap_mkdir(const char* path, mode_t mode) {
  const int rc = __real_mkdir(path, mode);
  const int saved = errno;
  if (rc == 0 && Recording()) Emit("M " + Absolute(path));
  errno = saved;
  return rc;
}

int __wrap_openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  const int fd = __real_openat(dir, path, flags, mode);
  const int saved = errno;
  if (fd >= 0 && (flags & O_CREAT) != 0 && Recording()) {
    const std::string full = path[0] == '/' || dir == AT_FDCWD ? Absolute(path) : PathOfFd(dir) + "/" + path;
    RecordOpen(fd, flags, full.c_str());
  }
  errno = saved;
  return fd;
}

int __wrap_rmdir(const char* path) {
  const int rc = __real_rmdir(path);
  const int saved = errno;
  if (rc == 0 && Recording()) Emit("D " + Absolute(path));
  errno = saved;
  return rc;
}

// Host calls that change files in ways the record does not yet say: a
// program that makes one while recording stops, so that the test is never
// fooled by a change it did not see. Teach the recorder the call instead.
#define KESTREL_UNRECORDED(ret, name, params, args)                                           \
  ret __wrap_##name params {                                                                  \
    if (Recording()) {                                                                        \
      std::fprintf(stderr, "host_recorder: %s is not recorded; teach the recorder\n", #name); \
      std::abort();                                                                           \
    }                                                                                         \
    return __real_##name args;                                                                \
  }
KESTREL_UNRECORDED(int, renameat, (int a, const char* b, int c, const char* d), (a, b, c, d))
KESTREL_UNRECORDED(int, renameat2, (int a, const char* b, int c, const char* d, unsigned e), (a, b, c, d, e))
KESTREL_UNRECORDED(int, unlinkat, (int a, const char* b, int c), (a, b, c))
KESTREL_UNRECORDED(int, mkdirat, (int a, const char* b, mode_t c), (a, b, c))
KESTREL_UNRECORDED(int, linkat, (int a, const char* b, int c, const char* d, int e), (a, b, c, d, e))
KESTREL_UNRECORDED(int, link, (const char* a, const char* b), (a, b))
KESTREL_UNRECORDED(int, symlink, (const char* a, const char* b), (a, b))
KESTREL_UNRECORDED(int, truncate, (const char* a, off_t b), (a, b))
KESTREL_UNRECORDED(ssize_t, writev, (int a, const struct iovec* b, int c), (a, b, c))
KESTREL_UNRECORDED(ssize_t, pwritev, (int a, const struct iovec* b, int c, off_t d), (a, b, c, d))
KESTREL_UNRECORDED(ssize_t, sendfile, (int a, int b, off_t* c, size_t d), (a, b, c, d))
KESTREL_UNRECORDED(int, fallocate, (int a, int b, off_t c, off_t d), (a, b, c, d))
#undef KESTREL_UNRECORDED

}  // extern "C"
