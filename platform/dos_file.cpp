// platform/dos_file.cpp: DOS streams over host file descriptors.
//
// A stream is opened with open(2) so that a sharing lock can be taken before
// the file changes, and buffers through a buffer of its own. The stream keeps
// its position itself and moves bytes with positioned host calls (pread,
// pwrite), so that a seek costs no host call; an append stream's writes go
// through write(2), which puts them at the end of the file, and the standard
// streams write straight through to their descriptors.
//
// The buffer is a window on the file: bytes read from it, and bytes the
// program has written into it that are still to go out (one dirty range).
// It is made on first use and grows only as far as the stream's use needs:
// a read outside the window takes one small block from the host, each read
// that carries on where the last one ended takes twice as much (up to
// kMaxBlock), and a read at least as large as the next block goes straight
// into the caller's buffer. Seeks keep the window, so that a program going
// back and forth between a few records reads each once; the program's own
// writes land in it, so that it never shows bytes older than the stream's
// own. Text mode is done here, because the host knows no CR LF.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "platform/dos.h"
#include "platform/dos_internal.h"

namespace {

// The first read outside the window, and the smallest buffer: one page, so
// that a record read at a random place costs one page of the file.
constexpr size_t kFirstBlock = 4096;
// The largest read and the largest buffer: a large file moves through the
// host in calls of this size.
constexpr size_t kMaxBlock = 65536;

}  // namespace

struct DosFile {
  int fd = -1;
  bool text = false;
  bool owned = true;  // false for the standard streams
  bool readable = false;
  bool writable = false;
  bool appending = false;      // writes go where the host puts them (append mode, the standard streams)
  bool write_through = false;  // nothing is held back (the standard streams)
  bool regular = false;        // a regular file: a short read is its end
  bool eof = false;
  bool error = false;
  bool fault_error = false;  // an injected failure set the error indicator
  // The position; after a write the host placed, the descriptor's offset is
  // the position instead (position_lost).
  int64_t pos = 0;
  bool position_lost = false;
  // The window: the file's bytes [window, window + held) are buffer[0, held);
  // of them [dirty_from, dirty_to) are still to be written.
  char* buffer = nullptr;
  size_t capacity = 0;
  int64_t window = 0;
  size_t held = 0;
  size_t dirty_from = 0;
  size_t dirty_to = 0;
  size_t appended = 0;  // an appending stream's bytes held for the end of the file
  // The end of the file, as a short read found it (-1 when not known): a
  // read there needs no host call. Forgotten at a seek or a clear, so that
  // the program sees the file grow where the C library would.
  int64_t known_end = -1;
  // Where the last read from the host ended and how much it asked for: a
  // read that starts there carries on and asks for more.
  int64_t read_end = -1;
  size_t last_block = 0;
};

namespace {

// Permissions of a created file, before the umask. Scratch and part files
// ('x') belong to the run that made them; every other file the programs
// create (drop files, the lock, logs, output files) may be shared by the two
// gateways' accounts through their group, and is never open to others.
constexpr mode_t kPrivateMode = 0600;
constexpr mode_t kSharedMode = 0660;

int faults[dos_internal::kFaultCount] = {};
uint32_t sync_count = 0;

struct ModeFlags {
  int flags = 0;
  bool truncate = false;
  bool exclusive = false;
  bool shared = false;  // 'g' with 'x': a file made exclusively that the group shares
  bool text = false;
};

bool ParseMode(const char* mode, ModeFlags* m) {
  if (mode == nullptr || *mode == '\0') return false;
  bool plus = std::strchr(mode, '+') != nullptr;
  m->text = std::strchr(mode, 't') != nullptr;
  m->exclusive = std::strchr(mode, 'x') != nullptr;
  m->shared = std::strchr(mode, 'g') != nullptr;
  switch (mode[0]) {
    case 'r':
      m->flags = plus ? O_RDWR : O_RDONLY;
      break;
    case 'w':
      m->flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT;
      m->truncate = true;
      break;
    case 'a':
      m->flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
      break;
    default:
      return false;
  }
  if (m->shared && !m->exclusive) return false;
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

// A read of the host at an offset, EINTR looped over: the bytes read, fewer
// than n only at the end of the file (a regular file's first short read is
// taken as its end; anything else, a device or a pipe, is read where it
// stands until it gives nothing), -1 when the host failed.
ssize_t HostRead(const DosFile* f, int64_t at, char* to, size_t n) {
  size_t done = 0;
  while (done < n) {
    const ssize_t r = f->regular
                          ? ::pread(f->fd, to + done, n - done, static_cast<off_t>(at + static_cast<int64_t>(done)))
                          : ::read(f->fd, to + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    done += static_cast<size_t>(r);
    if (f->regular) break;
  }
  return static_cast<ssize_t>(done);
}

// A write of the host, EINTR and short counts looped over: at an offset, or
// where the host puts it for an appending stream, a device or a pipe. The
// bytes written: fewer than n when the host failed (the error indicator is
// then set).
size_t HostWrite(DosFile* f, int64_t at, const char* from, size_t n) {
  size_t done = 0;
  while (done < n) {
    const ssize_t w = f->appending || !f->regular
                          ? ::write(f->fd, from + done, n - done)
                          : ::pwrite(f->fd, from + done, n - done, static_cast<off_t>(at + static_cast<int64_t>(done)));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  if (f->appending) f->position_lost = true;
  if (done < n) f->error = true;
  return done;
}

// Makes the buffer hold at least size bytes, in whole pages, keeping its
// first `keep`. false when there is no memory for it (the buffer is then
// unchanged).
bool Reserve(DosFile* f, size_t size, size_t keep) {
  if (f->capacity >= size) return true;
  size = (size + kFirstBlock - 1) / kFirstBlock * kFirstBlock;
  char* grown = new (std::nothrow) char[size];
  if (grown == nullptr) return false;
  if (keep > 0) std::memcpy(grown, f->buffer, keep);
  delete[] f->buffer;
  f->buffer = grown;
  f->capacity = size;
  return true;
}

// Sends what the stream holds to the host: the window's dirty range, or an
// appending stream's bytes. The window stays as it is. false when the host
// took not all of it: the error indicator is set and the window, which no
// longer matches the file, is given up.
bool FlushWrites(DosFile* f) {
  if (f->appended > 0) {
    const size_t n = f->appended;
    f->appended = 0;
    return HostWrite(f, 0, f->buffer, n) == n;
  }
  if (f->dirty_to == f->dirty_from) return true;
  const size_t n = f->dirty_to - f->dirty_from;
  const bool ok = HostWrite(f, f->window + static_cast<int64_t>(f->dirty_from), f->buffer + f->dirty_from, n) == n;
  f->dirty_from = f->dirty_to = 0;
  if (!ok) f->held = 0;
  return ok;
}

// The position; -1 when the host cannot say where it put the last write.
int64_t Position(DosFile* f) {
  if (f->position_lost) {
    const off_t at = ::lseek(f->fd, 0, SEEK_CUR);
    if (at < 0) return -1;
    f->pos = static_cast<int64_t>(at);
    f->position_lost = false;
  }
  return f->pos;
}

bool InWindow(const DosFile* f) { return f->pos >= f->window && f->pos < f->window + static_cast<int64_t>(f->held); }

// How much a read from the host at `at` asks for.
size_t NextBlock(const DosFile* f, int64_t at) {
  if (at != f->read_end) return kFirstBlock;
  return std::clamp(f->last_block * 2, kFirstBlock, kMaxBlock);
}

// Readies a stream to read: false (and nothing to be read) for a stream not
// open for reading (error set), when held writes fail, at a position the
// host cannot give, or at the end of the file, which stays until a seek or a
// clear.
bool BeginRead(DosFile* f) {
  if (!f->readable) {
    f->error = true;
    errno = EBADF;
    return false;
  }
  if (f->appended > 0 && !FlushWrites(f)) return false;
  if (Position(f) < 0) {
    f->error = true;
    return false;
  }
  return !f->eof;
}

// True at the end of the file as the last short read found it; sets the
// end-of-file indicator.
bool AtKnownEnd(DosFile* f) {
  if (f->known_end < 0 || f->pos < f->known_end) return false;
  f->eof = true;
  return true;
}

// Notes what a read of n bytes at `at` that gave got bytes says of the file.
void NoteRead(DosFile* f, int64_t at, size_t n, ssize_t got) {
  f->read_end = at + got;
  f->last_block = std::min(n, kMaxBlock);
  if (static_cast<size_t>(got) < n) {
    if (f->regular) f->known_end = at + got;
    if (got == 0) f->eof = true;
  }
}

// Makes the window the next block at the position. false at the end of the
// file (end-of-file indicator set) or when the host failed (error set).
bool Refill(DosFile* f) {
  if (AtKnownEnd(f)) return false;
  if (!FlushWrites(f)) return false;
  const size_t block = NextBlock(f, f->pos);
  // A window that the read carries on from keeps its last page (within the
  // block, so that buffers stay of a few sizes), so that a program that
  // steps back a little (to the start of the record it has just read past)
  // finds it still there.
  size_t keep = 0;
  if (f->held > 0 && f->pos == f->window + static_cast<int64_t>(f->held) && block > kFirstBlock) {
    keep = std::min(f->held, kFirstBlock);
    std::memmove(f->buffer, f->buffer + (f->held - keep), keep);
  }
  f->held = 0;
  if (!Reserve(f, block, keep)) {
    f->error = true;
    return false;
  }
  const ssize_t got = HostRead(f, f->pos, f->buffer + keep, block - keep);
  if (got < 0) {
    f->error = true;
    return false;
  }
  NoteRead(f, f->pos, block - keep, got);
  f->last_block = block;
  f->window = f->pos - static_cast<int64_t>(keep);
  f->held = keep + static_cast<size_t>(got);
  return got > 0;
}

// The next byte of the file, as getc: -1 at the end or on failure.
inline int ReadByte(DosFile* f) {
  if (!InWindow(f) && (!BeginRead(f) || (!InWindow(f) && !Refill(f)))) return -1;
  return static_cast<unsigned char>(f->buffer[f->pos++ - f->window]);
}

// The byte ReadByte would give next, left to be read.
inline int PeekByte(DosFile* f) {
  if (!InWindow(f) && (!BeginRead(f) || (!InWindow(f) && !Refill(f)))) return -1;
  return static_cast<unsigned char>(f->buffer[f->pos - f->window]);
}

// The next character: in text mode CR LF is one LF; a CR before anything
// else stays as it is.
inline int ReadChar(DosFile* f) {
  const int c = ReadByte(f);
  if (c == '\r' && f->text && PeekByte(f) == '\n') {
    ++f->pos;
    return '\n';
  }
  return c;
}

// Binary reading: from the window, then from the host, straight into the
// caller's buffer when it asks for at least a block.
size_t ReadBytes(DosFile* f, char* to, size_t n) {
  if (!BeginRead(f)) return 0;
  size_t got = 0;
  while (got < n) {
    if (InWindow(f)) {
      const size_t take = std::min(n - got, static_cast<size_t>(f->window + static_cast<int64_t>(f->held) - f->pos));
      std::memcpy(to + got, f->buffer + (f->pos - f->window), take);
      f->pos += static_cast<int64_t>(take);
      got += take;
      continue;
    }
    const size_t want = n - got;
    if (want < NextBlock(f, f->pos)) {
      if (!Refill(f)) break;
      continue;
    }
    if (AtKnownEnd(f) || !FlushWrites(f)) break;
    const ssize_t r = HostRead(f, f->pos, to + got, want);
    if (r < 0) {
      f->error = true;
      break;
    }
    NoteRead(f, f->pos, want, r);
    f->pos += r;
    got += static_cast<size_t>(r);
    if (static_cast<size_t>(r) < want) f->eof = true;
    break;
  }
  return got;
}

// An appending stream's write: held for the end of the file, up to a
// buffer of kMaxBlock.
size_t AppendBytes(DosFile* f, const char* from, size_t n) {
  f->held = 0;  // what was read may lie where the bytes go
  f->known_end = -1;
  if (!f->write_through) {
    if (n <= f->capacity - f->appended ||
        (f->appended + n <= kMaxBlock &&
         Reserve(f, std::min(kMaxBlock, std::max({kFirstBlock, f->capacity * 2, f->appended + n})), f->appended))) {
      std::memcpy(f->buffer + f->appended, from, n);
      f->appended += n;
      return n;
    }
    if (!FlushWrites(f)) return 0;
    if (n < kMaxBlock && Reserve(f, std::max(kFirstBlock, n), 0)) {
      std::memcpy(f->buffer, from, n);
      f->appended = n;
      return n;
    }
  }
  return HostWrite(f, 0, from, n);
}

// The bytes the window may span: the buffer, less the part of a page that
// lies before the window's start. A window that fills up ends on a page
// boundary, so that the host writes whole pages from then on: a write that
// starts or ends inside a page costs the host far more than one of whole
// pages.
size_t Room(const DosFile* f) { return f->capacity - static_cast<size_t>(f->window % kFirstBlock); }

// How many of `left` bytes to be written at the position the window can take
// (growing the buffer while it is smaller than the largest): 0 when the
// position lies outside it or it is full.
size_t WindowTake(DosFile* f, size_t left) {
  if (f->pos < f->window || f->pos > f->window + static_cast<int64_t>(f->held)) return 0;
  const size_t at = static_cast<size_t>(f->pos - f->window);
  size_t room = f->capacity > 0 ? Room(f) : 0;
  if (at + left > room && f->capacity < kMaxBlock) {
    const size_t need = at + left + static_cast<size_t>(f->window % kFirstBlock);
    if (Reserve(f, std::min(kMaxBlock, std::max({kFirstBlock, f->capacity * 2, need})), f->held)) room = Room(f);
  }
  return at < room ? std::min(left, room - at) : 0;
}

// Binary writing: into the window, which moves on when full; a write of at
// least the largest buffer from a page boundary goes straight to the host in
// whole pages. The count taken: fewer than n only when the host failed.
size_t WriteBytes(DosFile* f, const char* from, size_t n) {
  if (!f->writable) {
    f->error = true;
    errno = EBADF;
    return 0;
  }
  if (f->appending) return AppendBytes(f, from, n);
  size_t done = 0;
  while (done < n) {
    const size_t left = n - done;
    size_t take = WindowTake(f, left);
    if (take == 0) {
      // A new window at the position.
      if (!FlushWrites(f)) return done;
      f->held = 0;
      f->window = f->pos;
      if (f->pos % static_cast<int64_t>(kFirstBlock) == 0 && left >= kMaxBlock) {
        const size_t pages = left - left % kFirstBlock;
        const size_t wrote = HostWrite(f, f->pos, from + done, pages);
        f->pos += static_cast<int64_t>(wrote);
        done += wrote;
        if (wrote < pages) return done;
        continue;
      }
      take = WindowTake(f, left);
      if (take == 0) {  // no memory for a buffer: the bytes go as they are
        const size_t wrote = HostWrite(f, f->pos, from + done, left);
        f->pos += static_cast<int64_t>(wrote);
        return done + wrote;
      }
    }
    const size_t at = static_cast<size_t>(f->pos - f->window);
    // The dirty range stays one range: bytes apart from it send it first.
    if (f->dirty_to > f->dirty_from && (at > f->dirty_to || at + take < f->dirty_from) && !FlushWrites(f)) {
      return done;
    }
    std::memcpy(f->buffer + at, from + done, take);
    if (f->dirty_to == f->dirty_from) {
      f->dirty_from = at;
      f->dirty_to = at + take;
    } else {
      f->dirty_from = std::min(f->dirty_from, at);
      f->dirty_to = std::max(f->dirty_to, at + take);
    }
    f->held = std::max(f->held, at + take);
    f->pos += static_cast<int64_t>(take);
    done += take;
    if (f->capacity >= kMaxBlock && at + take == Room(f) && !FlushWrites(f)) return done;
  }
  return n;
}

// Puts the stream at a position, as a seek does: the end of the file is
// learnt again and its indicator cleared.
void MoveTo(DosFile* f, int64_t at) {
  f->pos = at;
  f->position_lost = false;
  f->known_end = -1;
  f->eof = false;
}

// Closes the host descriptor; false when the close failed.
bool CloseHost(int fd) { return ::close(fd) == 0; }

DosFile StandardStream(int fd) {
  DosFile f;
  f.fd = fd;
  f.owned = false;
  f.writable = true;
  f.appending = true;
  f.write_through = true;
  f.position_lost = true;
  return f;
}

}  // namespace

namespace dos_internal {

bool FaultFires(FaultKind kind) {
  if (faults[kind] <= 0) return false;
  return --faults[kind] == 0;
}

bool HostSync(int fd, SyncKind kind) {
  ++sync_count;
  if (FaultFires(kFaultSync)) return false;
  int rc;
  do {
    // A file's data and the size that reads it back are what its readers
    // need; its times can go. A directory's entries are only had by fsync.
    rc = kind == SyncKind::kFileData ? ::fdatasync(fd) : ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

}  // namespace dos_internal

uint32_t Dos_SyncCount() noexcept { return sync_count; }

void Dos_FailAfter(DosFault op, int n) noexcept { faults[static_cast<int>(op)] = n < 0 ? 0 : n; }

int16_t Dos_Open(DosFile** out, const char* dos_path, const char* mode, int share) noexcept {
  *out = nullptr;
  try {
    ModeFlags m;
    if (!ParseMode(mode, &m)) return kDosErrInvalidFunction;
    std::string host;
    int16_t rc = kDosOk;
    const int fd = dos_internal::OpenByDosPath(dos_path, m.flags, m.exclusive && !m.shared ? kPrivateMode : kSharedMode,
                                               &host, &rc);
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
    DosFile* f = new (std::nothrow) DosFile;
    if (f == nullptr) {
      ::close(fd);
      return kDosErrNoMemory;
    }
    f->fd = fd;
    f->text = m.text;
    const int access = m.flags & O_ACCMODE;
    f->readable = access == O_RDONLY || access == O_RDWR;
    f->writable = access == O_WRONLY || access == O_RDWR;
    f->appending = (m.flags & O_APPEND) != 0;
    f->regular = S_ISREG(st.st_mode);
    *out = f;
    return kDosOk;
  } catch (...) {
    return kDosErrNoMemory;
  }
}

int16_t Dos_Close(DosFile* f) noexcept {
  if (f == nullptr) return kDosErrInvalidHandle;
  if (!f->owned) return FlushWrites(f) ? kDosOk : kDosErrWriteFault;
  bool fail = dos_internal::FaultFires(dos_internal::kFaultClose);
  if (!FlushWrites(f)) fail = true;
  if (!CloseHost(f->fd)) fail = true;
  delete[] f->buffer;
  delete f;
  return fail ? kDosErrWriteFault : kDosOk;
}

int Dos_Getc(DosFile* f) noexcept {
  if (dos_internal::FaultFires(dos_internal::kFaultRead)) {
    f->fault_error = true;
    return -1;
  }
  return ReadChar(f);
}

size_t Dos_Read(DosFile* f, void* buf, size_t n) noexcept {
  if (n == 0) return 0;
  if (!f->text) {
    if (dos_internal::FaultFires(dos_internal::kFaultRead)) {
      f->fault_error = true;
      return 0;
    }
    return ReadBytes(f, static_cast<char*>(buf), n);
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
  const char* p = static_cast<const char*>(buf);
  if (!f->text) return WriteBytes(f, p, n);
  size_t done = 0;
  while (done < n) {
    const void* lf = std::memchr(p + done, '\n', n - done);
    size_t chunk = lf == nullptr ? n - done : static_cast<size_t>(static_cast<const char*>(lf) - (p + done));
    if (chunk > 0 && WriteBytes(f, p + done, chunk) != chunk) return done;
    done += chunk;
    if (lf != nullptr) {
      if (WriteBytes(f, "\r\n", 2) != 2) return done;
      ++done;
    }
  }
  return done;
}

int Dos_Putc(DosFile* f, int c) noexcept {
  unsigned char b = static_cast<unsigned char>(c);
  return Dos_Write(f, &b, 1) == 1 ? b : -1;
}

int Dos_Flush(DosFile* f) noexcept { return FlushWrites(f) ? 0 : -1; }

int Dos_Sync(DosFile* f) noexcept {
  if (!FlushWrites(f)) return -1;
  return dos_internal::HostSync(f->fd, dos_internal::SyncKind::kFileData) ? 0 : -1;
}

int Dos_Seek(DosFile* f, int64_t offset, int origin) noexcept {
  if (origin < 0 || origin > 2) return -1;
  if (!FlushWrites(f)) return -1;
  int64_t from = 0;
  if (origin == 1) {
    from = Position(f);
    if (from < 0) return -1;
  } else if (origin == 2) {
    struct stat st;
    if (::fstat(f->fd, &st) != 0) return -1;
    from = static_cast<int64_t>(st.st_size);
  }
  int64_t target;
  if (__builtin_add_overflow(from, offset, &target) || target < 0) {
    errno = EINVAL;
    return -1;
  }
  // A standard stream's position is its descriptor's.
  if (!f->owned && ::lseek(f->fd, static_cast<off_t>(target), SEEK_SET) < 0) return -1;
  MoveTo(f, target);
  return 0;
}

int64_t Dos_Tell(DosFile* f) noexcept {
  if (f->appended > 0) {
    // What an appending stream holds goes to the end of the file.
    struct stat st;
    if (::fstat(f->fd, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size) + static_cast<int64_t>(f->appended);
  }
  return Position(f);
}

void Dos_Rewind(DosFile* f) noexcept {
  (void)Dos_Seek(f, 0, 0);
  Dos_ClearErr(f);
}

int Dos_Error(DosFile* f) noexcept { return (f->error || f->fault_error) ? 1 : 0; }

int Dos_Eof(DosFile* f) noexcept { return f->eof ? 1 : 0; }

void Dos_ClearErr(DosFile* f) noexcept {
  f->error = false;
  f->eof = false;
  f->fault_error = false;
  f->known_end = -1;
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
// included). With cut_on_failure a failed write takes back what it may have
// added past the file's old end, and only that: the file is cut to its old
// size, or to offset when the write began beyond it, so that a record
// rewritten in the middle of a file keeps what follows it. When the old
// size cannot be had, or the cut itself fails, the write has failed all the
// same and the file may keep a part of the bytes.
bool WriteBlock(int fd, int64_t offset, const void* buf, size_t n, bool cut_on_failure) {
  int64_t old_size = -1;
  if (struct stat st; cut_on_failure && ::fstat(fd, &st) == 0) old_size = static_cast<int64_t>(st.st_size);
  bool ok = !dos_internal::FaultFires(dos_internal::kFaultWrite);
  size_t done = 0;
  while (ok && done < n) {
    const ssize_t w = ::pwrite(fd, static_cast<const char*>(buf) + done, n - done, static_cast<off_t>(offset + done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) ok = false;
    if (w > 0) done += static_cast<size_t>(w);
  }
  if (!ok && old_size >= 0) {
    const int64_t keep = std::max(old_size, offset);
    struct stat now;
    if (::fstat(fd, &now) == 0 && now.st_size > keep) {
      int cut;
      do {
        cut = ::ftruncate(fd, static_cast<off_t>(keep));
      } while (cut != 0 && errno == EINTR);
    }
  }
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

int16_t Dos_BlockSync(DosBlockFile* f) noexcept {
  return dos_internal::HostSync(f->fd, dos_internal::SyncKind::kFileData) ? kDosOk : kDosErrWriteFault;
}

int16_t Dos_SyncFile(const char* dos_path) noexcept {
  try {
    int16_t error = kDosOk;
    const int fd = OpenForTransfer(dos_path, false, &error);
    if (fd < 0) return error;
    const bool synced = dos_internal::HostSync(fd, dos_internal::SyncKind::kFileData);
    ::close(fd);
    return synced ? kDosOk : kDosErrWriteFault;
  } catch (...) {
    return kDosErrNoMemory;
  }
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
  if (!FlushWrites(f)) return -1;
  if (::ftruncate(f->fd, static_cast<off_t>(size)) != 0) return -1;
  // The window keeps only what lies before the new end.
  if (f->window >= size) {
    f->held = 0;
  } else {
    f->held = std::min(f->held, static_cast<size_t>(size - f->window));
  }
  MoveTo(f, size);
  return 0;
}

namespace {

DosFileStamp StampOf(const struct stat& st) {
  DosFileStamp stamp;
  stamp.device = static_cast<uint64_t>(st.st_dev);
  stamp.inode = static_cast<uint64_t>(st.st_ino);
  stamp.size = static_cast<int64_t>(st.st_size);
  stamp.modified_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  stamp.changed_ns = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return stamp;
}

}  // namespace

int16_t Dos_FileStamp(const char* dos_path, DosFileStamp* out) noexcept {
  try {
    std::string host;
    const int16_t rc = dos_internal::Resolve(dos_path, &host);
    if (rc != kDosOk) return rc;
    struct stat st;
    if (::stat(host.c_str(), &st) != 0) return dos_internal::ErrnoToDos(errno, host);
    *out = StampOf(st);
    return kDosOk;
  } catch (...) {
    return kDosErrNoMemory;
  }
}

int16_t Dos_StreamStamp(DosFile* f, DosFileStamp* out) noexcept {
  if (!FlushWrites(f)) return kDosErrReadFault;
  struct stat st;
  if (::fstat(f->fd, &st) != 0) return kDosErrReadFault;
  *out = StampOf(st);
  return kDosOk;
}

int64_t Dos_FileSize(DosFile* f) noexcept {
  if (!FlushWrites(f)) return -1;
  struct stat st;
  if (::fstat(f->fd, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

DosFile* Dos_Stdout() noexcept {
  static DosFile f = StandardStream(STDOUT_FILENO);
  return &f;
}

DosFile* Dos_Stderr() noexcept {
  static DosFile f = StandardStream(STDERR_FILENO);
  return &f;
}
