// platform/dos_file.cpp: DOS streams over host file descriptors and stdio.
//
// A stream is opened with open(2) so that a sharing lock can be taken before
// the file changes, then wrapped in a stdio FILE for buffering (a buffer of
// its own, larger than the host's default). Text mode is done here, byte by
// byte, because the host library knows no CR LF.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "platform/dos.h"
#include "platform/dos_internal.h"

// Each stream's buffer: a large file moves through the host in calls of this
// size, while a small one touches only the pages it uses.
constexpr size_t kStreamBuffer = 65536;

struct DosFile {
  FILE* fp = nullptr;
  bool text = false;
  bool owned = true;         // false for the standard streams
  bool fault_error = false;  // an injected failure set the error indicator
  // The stream's buffer, given before any transfer so that the host library
  // need not stat the file to size one of its own.
  char buffer[kStreamBuffer];
};

namespace {

// Permissions of a created file, before the umask. Scratch and part files
// ('x') belong to the run that made them; every other file the programs
// create (drop files, the lock, logs, output files) may be shared by the two
// gateways' accounts through their group, and is never open to others.
constexpr mode_t kPrivateMode = 0600;
constexpr mode_t kSharedMode = 0660;

int faults[dos_internal::kFaultCount] = {};

struct ModeFlags {
  int flags = 0;
  bool truncate = false;
  bool exclusive = false;
  bool text = false;
  const char* fdopen_mode = "r";
};

bool ParseMode(const char* mode, ModeFlags* m) {
  if (mode == nullptr || *mode == '\0') return false;
  bool plus = std::strchr(mode, '+') != nullptr;
  m->text = std::strchr(mode, 't') != nullptr;
  m->exclusive = std::strchr(mode, 'x') != nullptr;
  switch (mode[0]) {
    case 'r':
      m->flags = plus ? O_RDWR : O_RDONLY;
      m->fdopen_mode = plus ? "r+" : "r";
      break;
    case 'w':
      m->flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT;
      m->truncate = true;
      m->fdopen_mode = plus ? "w+" : "w";
      break;
    case 'a':
      m->flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
      m->fdopen_mode = plus ? "a+" : "a";
      break;
    default:
      return false;
  }
  if (m->exclusive) {
    if (mode[0] != 'w') return false;
    m->flags |= O_EXCL;
  }
  // A writing open never goes through a symbolic link: a link planted under
  // a name the programs write would otherwise send mail, logs or a created
  // file wherever it points. Readers may follow links.
  if ((m->flags & (O_WRONLY | O_RDWR)) != 0) m->flags |= O_NOFOLLOW;
  m->flags |= O_CLOEXEC;
  return true;
}

// The layer is single-threaded, so its stream calls leave out the host
// library's per-call locking.
int GetcRaw(DosFile* f) { return ::getc_unlocked(f->fp); }

}  // namespace

namespace dos_internal {

bool FaultFires(FaultKind kind) {
  if (faults[kind] <= 0) return false;
  return --faults[kind] == 0;
}

}  // namespace dos_internal

void Dos_FailAfter(DosFault op, int n) noexcept { faults[static_cast<int>(op)] = n < 0 ? 0 : n; }

int16_t Dos_Open(DosFile** out, const char* dos_path, const char* mode, int share) noexcept {
  *out = nullptr;
  try {
    ModeFlags m;
    if (!ParseMode(mode, &m)) return kDosErrInvalidFunction;
    std::string host;
    int16_t rc = kDosOk;
    const int fd = dos_internal::OpenByDosPath(dos_path, m.flags, m.exclusive ? kPrivateMode : kSharedMode, &host, &rc);
    if (fd < 0) return rc;
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
      ::close(fd);
      return kDosErrAccessDenied;
    }
    // A file this open made (O_EXCL) has no attributes yet; its inode says
    // which file that is.
    if (m.exclusive) dos_internal::CreatedWithoutAttributes(host, st);
    // A read-only file refuses writers, whoever runs the program.
    if ((m.flags & (O_WRONLY | O_RDWR)) != 0 && (st.st_mode & S_IWUSR) == 0 && !m.exclusive) {
      ::close(fd);
      return kDosErrAccessDenied;
    }
    if (share == kDosShareDenyAll || share == kDosShareDenyWrite) {
      int lrc;
      do {
        lrc = ::flock(fd, LOCK_EX | LOCK_NB);
      } while (lrc != 0 && errno == EINTR);
      if (lrc != 0) {
        int err = errno;
        ::close(fd);
        return err == EWOULDBLOCK ? kDosErrSharingViolation : dos_internal::ErrnoToDos(err, host);
      }
    }
    // Emptied only now that any lock is held.
    if (m.truncate && !m.exclusive && ::ftruncate(fd, 0) != 0) {
      int err = errno;
      ::close(fd);
      return dos_internal::ErrnoToDos(err, host);
    }
    FILE* fp = ::fdopen(fd, m.fdopen_mode);
    if (fp == nullptr) {
      int err = errno;
      ::close(fd);
      return dos_internal::ErrnoToDos(err, host);
    }
    DosFile* f = new DosFile;
    (void)std::setvbuf(fp, f->buffer, _IOFBF, sizeof f->buffer);
    f->fp = fp;
    f->text = m.text;
    *out = f;
    return kDosOk;
  } catch (...) {
    return kDosErrNoMemory;
  }
}

int16_t Dos_Close(DosFile* f) noexcept {
  if (f == nullptr) return kDosErrInvalidHandle;
  if (!f->owned) return std::fflush(f->fp) == 0 ? kDosOk : kDosErrWriteFault;
  bool fail = dos_internal::FaultFires(dos_internal::kFaultClose);
  if (std::fclose(f->fp) != 0) fail = true;
  delete f;
  return fail ? kDosErrWriteFault : kDosOk;
}

int Dos_Getc(DosFile* f) noexcept {
  if (dos_internal::FaultFires(dos_internal::kFaultRead)) {
    f->fault_error = true;
    return -1;
  }
  int c = GetcRaw(f);
  if (c == '\r' && f->text) {
    int next = GetcRaw(f);
    if (next == '\n') return '\n';
    if (next != EOF) std::ungetc(next, f->fp);
  }
  return c == EOF ? -1 : c;
}

size_t Dos_Read(DosFile* f, void* buf, size_t n) noexcept {
  if (n == 0) return 0;
  if (!f->text) {
    if (dos_internal::FaultFires(dos_internal::kFaultRead)) {
      f->fault_error = true;
      return 0;
    }
    return ::fread_unlocked(buf, 1, n, f->fp);
  }
  unsigned char* p = static_cast<unsigned char*>(buf);
  size_t got = 0;
  while (got < n) {
    int c = Dos_Getc(f);
    if (c < 0) break;
    p[got++] = static_cast<unsigned char>(c);
  }
  return got;
}

size_t Dos_Gets(DosFile* f, char* buf, size_t size) noexcept {
  if (size == 0) return 0;
  size_t got = 0;
  while (got + 1 < size) {
    int c = Dos_Getc(f);
    if (c < 0) break;
    buf[got++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buf[got] = '\0';
  return got;
}

size_t Dos_Write(DosFile* f, const void* buf, size_t n) noexcept {
  if (n == 0) return 0;
  if (dos_internal::FaultFires(dos_internal::kFaultWrite)) {
    f->fault_error = true;
    return 0;
  }
  if (!f->text) return ::fwrite_unlocked(buf, 1, n, f->fp);
  const char* p = static_cast<const char*>(buf);
  size_t done = 0;
  while (done < n) {
    const void* lf = std::memchr(p + done, '\n', n - done);
    size_t chunk = lf == nullptr ? n - done : static_cast<size_t>(static_cast<const char*>(lf) - (p + done));
    if (chunk > 0 && ::fwrite_unlocked(p + done, 1, chunk, f->fp) != chunk) return done;
    done += chunk;
    if (lf != nullptr) {
      if (::fwrite_unlocked("\r\n", 1, 2, f->fp) != 2) return done;
      ++done;
    }
  }
  return done;
}

int Dos_Putc(DosFile* f, int c) noexcept {
  unsigned char b = static_cast<unsigned char>(c);
  return Dos_Write(f, &b, 1) == 1 ? b : -1;
}

int Dos_Flush(DosFile* f) noexcept { return std::fflush(f->fp) == 0 ? 0 : -1; }

int Dos_Sync(DosFile* f) noexcept {
  if (std::fflush(f->fp) != 0) return -1;
  int rc;
  do {
    rc = ::fsync(::fileno(f->fp));
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : -1;
}

int Dos_Seek(DosFile* f, int64_t offset, int origin) noexcept {
  int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
  if (whence < 0) return -1;
  return ::fseeko(f->fp, static_cast<off_t>(offset), whence) == 0 ? 0 : -1;
}

int64_t Dos_Tell(DosFile* f) noexcept { return static_cast<int64_t>(::ftello(f->fp)); }

void Dos_Rewind(DosFile* f) noexcept {
  std::rewind(f->fp);
  f->fault_error = false;
}

int Dos_Error(DosFile* f) noexcept { return (std::ferror(f->fp) != 0 || f->fault_error) ? 1 : 0; }

int Dos_Eof(DosFile* f) noexcept { return std::feof(f->fp) != 0 ? 1 : 0; }

void Dos_ClearErr(DosFile* f) noexcept {
  std::clearerr(f->fp);
  f->fault_error = false;
}

namespace {

// Opens an existing file for one transfer. -1 with *error set on failure.
int OpenForTransfer(const char* dos_path, bool writing, int16_t* error) {
  std::string host;
  const int fd = dos_internal::OpenByDosPath(dos_path, (writing ? O_RDWR : O_RDONLY) | O_CLOEXEC, 0, &host, error);
  if (fd < 0) return -1;
  struct stat st;
  // As Dos_Open: no directory, and a read-only file refuses writers.
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || (writing && (st.st_mode & S_IWUSR) == 0)) {
    ::close(fd);
    *error = kDosErrAccessDenied;
    return -1;
  }
  *error = kDosOk;
  return fd;
}

// Closes a transfer's file; false when the close failed (or a fault says so).
bool CloseTransfer(int fd) {
  const bool fault = dos_internal::FaultFires(dos_internal::kFaultClose);
  return ::close(fd) == 0 && !fault;
}

// A positioned read on an open descriptor; false when it failed (a fault
// included). *got receives the bytes read.
bool ReadBlock(int fd, int64_t offset, void* buf, size_t n, size_t* got) {
  bool ok = !dos_internal::FaultFires(dos_internal::kFaultRead);
  size_t done = 0;
  while (ok && done < n) {
    const ssize_t r = ::pread(fd, static_cast<char*>(buf) + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) ok = false;
    if (r <= 0) break;
    done += static_cast<size_t>(r);
  }
  *got = done;
  return ok;
}

// A positioned write on an open descriptor; false when it failed (a fault
// included). With cut_on_failure a failed write cuts the file back to offset.
bool WriteBlock(int fd, int64_t offset, const void* buf, size_t n, bool cut_on_failure) {
  bool ok = !dos_internal::FaultFires(dos_internal::kFaultWrite);
  size_t done = 0;
  while (ok && done < n) {
    const ssize_t w = ::pwrite(fd, static_cast<const char*>(buf) + done, n - done, static_cast<off_t>(offset + done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) ok = false;
    if (w > 0) done += static_cast<size_t>(w);
  }
  if (!ok && cut_on_failure) (void)::ftruncate(fd, static_cast<off_t>(offset));
  return ok;
}

}  // namespace

int16_t Dos_ReadAt(const char* dos_path, int64_t offset, void* buf, size_t n, size_t* got) noexcept {
  *got = 0;
  try {
    int16_t error = kDosOk;
    const int fd = OpenForTransfer(dos_path, false, &error);
    if (fd < 0) return error;
    const bool ok = ReadBlock(fd, offset, buf, n, got);
    (void)CloseTransfer(fd);
    return ok ? kDosOk : kDosErrReadFault;
  } catch (...) {
    return kDosErrNoMemory;
  }
}

int16_t Dos_WriteAt(const char* dos_path, int64_t offset, const void* buf, size_t n, bool cut_on_failure) noexcept {
  try {
    int16_t error = kDosOk;
    const int fd = OpenForTransfer(dos_path, true, &error);
    if (fd < 0) return error;
    bool ok = WriteBlock(fd, offset, buf, n, cut_on_failure);
    if (!CloseTransfer(fd)) ok = false;
    return ok ? kDosOk : kDosErrWriteFault;
  } catch (...) {
    return kDosErrNoMemory;
  }
}

struct DosBlockFile {
  int fd = -1;
};

int16_t Dos_BlockOpen(DosBlockFile** out, const char* dos_path) noexcept {
  *out = nullptr;
  try {
    int16_t error = kDosOk;
    const int fd = OpenForTransfer(dos_path, true, &error);
    if (fd < 0) return error;
    DosBlockFile* f = new (std::nothrow) DosBlockFile;
    if (f == nullptr) {
      ::close(fd);
      return kDosErrNoMemory;
    }
    f->fd = fd;
    *out = f;
    return kDosOk;
  } catch (...) {
    return kDosErrNoMemory;
  }
}

int16_t Dos_BlockRead(DosBlockFile* f, int64_t offset, void* buf, size_t n, size_t* got) noexcept {
  return ReadBlock(f->fd, offset, buf, n, got) ? kDosOk : kDosErrReadFault;
}

int16_t Dos_BlockWrite(DosBlockFile* f, int64_t offset, const void* buf, size_t n, bool cut_on_failure) noexcept {
  return WriteBlock(f->fd, offset, buf, n, cut_on_failure) ? kDosOk : kDosErrWriteFault;
}

int16_t Dos_BlockTruncate(DosBlockFile* f, int64_t size) noexcept {
  return ::ftruncate(f->fd, static_cast<off_t>(size)) == 0 ? kDosOk : kDosErrWriteFault;
}

int16_t Dos_BlockClose(DosBlockFile* f) noexcept {
  const bool ok = CloseTransfer(f->fd);
  delete f;
  return ok ? kDosOk : kDosErrWriteFault;
}
int Dos_Truncate(DosFile* f, int64_t size) noexcept {
  if (std::fflush(f->fp) != 0) return -1;
  if (::ftruncate(::fileno(f->fp), static_cast<off_t>(size)) != 0) return -1;
  return ::fseeko(f->fp, 0, SEEK_END) == 0 ? 0 : -1;
}

int64_t Dos_FileSize(DosFile* f) noexcept {
  if (std::fflush(f->fp) != 0) return -1;
  struct stat st;
  if (::fstat(::fileno(f->fp), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

DosFile* Dos_Stdout() noexcept {
  static DosFile f{stdout, false, false, false};
  return &f;
}

DosFile* Dos_Stderr() noexcept {
  static DosFile f{stderr, false, false, false};
  return &f;
}
