// platform/dos_dir.cpp: directory search with attribute masks and DOS
// wildcards, file attributes and times, delete, rename, directories, free
// space.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/dos_internal.h"

namespace {

constexpr const char* kAttrName = "user.DOSATTRIB";

using dos_internal::Upper;

// What the host has already said about user.DOSATTRIB, so that it is not
// asked again where its answer cannot have changed: devices whose file system
// refuses extended attributes altogether, and files this run created
// exclusively (scratch and part files, private to it), which have none until
// the run sets some. Such a file is known by its host path together with its
// device and inode: a look-up that finds the name on another inode, or the
// inode under another name, forgets it, and so do the run's own delete and
// attribute change; its own rename moves the name. What is not seen is
// another program deleting such a file and a new file of the same name
// taking the same inode, with attributes, before the run looks again.
// Bounded: the oldest files drop out first and are asked again.
class AttributeKnowledge {
 public:
  bool NoneFor(const std::string& host, const struct stat& st) {
    for (dev_t dev : refusing_devices_) {
      if (dev == st.st_dev) return true;
    }
    for (size_t i = 0; i < created_.size(); ++i) {
      const bool same_file = created_[i].dev == st.st_dev && created_[i].ino == st.st_ino;
      const bool same_name = created_[i].host == host;
      if (same_file && same_name) return true;
      if (same_file || same_name) {
        created_.erase(created_.begin() + static_cast<long>(i));
        return false;
      }
    }
    return false;
  }
  void DeviceRefuses(dev_t dev) {
    if (refusing_devices_.size() < kDevices) refusing_devices_.push_back(dev);
  }
  void Created(const std::string& host, const struct stat& st) {
    Forget(host);
    if (created_.size() >= kFiles) created_.erase(created_.begin());
    created_.push_back(FileId{host, st.st_dev, st.st_ino});
  }
  void Forget(const std::string& host) {
    for (size_t i = 0; i < created_.size(); ++i) {
      if (created_[i].host == host) {
        created_.erase(created_.begin() + static_cast<long>(i));
        return;
      }
    }
  }
  void Renamed(const std::string& from, const std::string& to) {
    Forget(to);
    for (FileId& id : created_) {
      if (id.host == from) id.host = to;
    }
  }

 private:
  static constexpr size_t kDevices = 8;
  static constexpr size_t kFiles = 32;
  struct FileId {
    std::string host;
    dev_t dev;
    ino_t ino;
  };
  std::vector<dev_t> refusing_devices_;
  std::vector<FileId> created_;
};

AttributeKnowledge& Known() {
  static AttributeKnowledge known;
  return known;
}

// The DOS attributes of a host file.
uint8_t HostAttributes(const std::string& host, const struct stat& st) {
  uint8_t attr = 0;
  if (S_ISDIR(st.st_mode)) attr |= kDosAttrDirectory;
  if ((st.st_mode & S_IWUSR) == 0) attr |= kDosAttrReadOnly;
  char value[64];
  ssize_t n = 0;
  const bool directory = S_ISDIR(st.st_mode);
  if (!Known().NoneFor(host, st) && !(directory && dos_internal::DirectoryWithoutAttributes(host, st))) {
    n = ::getxattr(host.c_str(), kAttrName, value, sizeof value - 1);
    if (n < 0 && errno == ENOTSUP) Known().DeviceRefuses(st.st_dev);
    if (n < 0 && errno == ENODATA && directory) dos_internal::NoteDirectoryWithoutAttributes(host, st);
  }
  if (n > 0) {
    value[n] = '\0';
    unsigned long bits = std::strtoul(value, nullptr, 16);
    attr |= static_cast<uint8_t>(bits & (kDosAttrHidden | kDosAttrSystem | kDosAttrArchive));
  } else if (!S_ISDIR(st.st_mode)) {
    attr |= kDosAttrArchive;
  }
  return attr;
}

// DOS wildcard match of one field (base name or extension).
bool MatchField(const std::string& pat, const std::string& name) {
  size_t p = 0, n = 0;
  size_t star_p = std::string::npos, star_n = 0;
  while (n < name.size()) {
    if (p < pat.size() && (pat[p] == '?' || Upper(pat[p]) == Upper(name[n]))) {
      ++p;
      ++n;
    } else if (p < pat.size() && pat[p] == '*') {
      star_p = p++;
      star_n = n;
    } else if (star_p != std::string::npos) {
      p = star_p + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  // Trailing '*' and '?' match nothing, as in DOS.
  while (p < pat.size() && (pat[p] == '*' || pat[p] == '?')) ++p;
  return p == pat.size();
}

void SplitName(const std::string& s, std::string* base, std::string* ext, bool* has_dot) {
  size_t dot = s.rfind('.');
  *has_dot = dot != std::string::npos;
  *base = *has_dot ? s.substr(0, dot) : s;
  *ext = *has_dot ? s.substr(dot + 1) : "";
}

bool MatchDos(const std::string& pattern, const std::string& name) {
  if (pattern == "*" || pattern == "*.*") return true;
  std::string pb, pe, nb, ne;
  bool pdot, ndot;
  SplitName(pattern, &pb, &pe, &pdot);
  SplitName(name, &nb, &ne, &ndot);
  if (!pdot) return ne.empty() && !ndot ? MatchField(pb, nb) : MatchField(pattern, name);
  return MatchField(pb, nb) && MatchField(pe, ne);
}

bool HasWildcards(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

bool Admitted(uint8_t attr, uint8_t mask) {
  if ((attr & kDosAttrDirectory) && !(mask & kDosAttrDirectory)) return false;
  if ((attr & kDosAttrHidden) && !(mask & kDosAttrHidden)) return false;
  if ((attr & kDosAttrSystem) && !(mask & kDosAttrSystem)) return false;
  return true;
}

// Splits a DOS pattern into its directory part and last component.
void SplitPattern(const char* dos, std::string* dir, std::string* last) {
  std::string s = dos;
  size_t cut = s.find_last_of("\\/");
  if (cut == std::string::npos && s.size() >= 2 && s[1] == ':') cut = 1;
  if (cut == std::string::npos) {
    *dir = "";
    *last = s;
  } else {
    *dir = s.substr(0, cut + 1);
    *last = s.substr(cut + 1);
  }
}

// Runs op on the host path of a DOS path: the resolution's DOS error, or
// op's result. Nothing escapes as an exception.
template <typename Op>
int16_t OnHostPath(const char* dos_path, Op op) noexcept {
  try {
    std::string host;
    const int16_t rc = dos_internal::Resolve(dos_path, &host);
    return rc != kDosOk ? rc : op(host);
  } catch (...) {
    return kDosErrNoMemory;
  }
}

// Made by a call that changes a file's times, mode or attributes: the
// stats an open Dos_BeginOperation bracket holds may show the old ones, and
// are dropped once the call is done.
struct StampsChange {
  StampsChange() = default;
  StampsChange(const StampsChange&) = delete;
  StampsChange& operator=(const StampsChange&) = delete;
  ~StampsChange() { dos_internal::ForgetDirectoryStats(); }
};

// A failed host call on host, as a DOS error.
int16_t HostFailure(const std::string& host) { return dos_internal::ErrnoToDos(errno, host); }

// A descriptor of the entry under a host path itself, never of what a link
// under that name points to: the setters of attributes, permissions, owner
// and times act on it, so that an entry swapped for a link after it was
// looked up (a scratch copy in a directory other accounts of the group can
// write) cannot have them applied to the link's target. A link is refused
// (kDosErrAccessDenied). An entry that cannot be opened for reading (no read
// permission) is held by an O_PATH descriptor instead, and reached through
// its /proc/self/fd name, which names the same entry, never a link.
class Leaf {
 public:
  explicit Leaf(const std::string& host) {
    fd_ = ::open(host.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0 && errno == EACCES) {
      fd_ = ::open(host.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
      path_only_ = true;
    }
    if (fd_ < 0) {
      error_ = errno == ELOOP ? kDosErrAccessDenied : HostFailure(host);
      return;
    }
    if (::fstat(fd_, &st_) != 0) {
      error_ = HostFailure(host);
    } else if (S_ISLNK(st_.st_mode)) {
      error_ = kDosErrAccessDenied;
    }
    std::snprintf(proc_, sizeof proc_, "/proc/self/fd/%d", fd_);
  }
  ~Leaf() {
    if (fd_ >= 0) ::close(fd_);
  }
  Leaf(const Leaf&) = delete;
  Leaf& operator=(const Leaf&) = delete;

  // kDosOk when the entry is held, else why not.
  int16_t error() const { return error_; }
  const struct stat& st() const { return st_; }
  int Chmod(mode_t mode) const { return path_only_ ? ::chmod(proc_, mode) : ::fchmod(fd_, mode); }
  int Chown(uid_t uid, gid_t gid) const { return ::fchownat(fd_, "", uid, gid, AT_EMPTY_PATH); }
  int SetAttribute(const char* name, const char* value) const {
    if (dos_internal::FaultFires(dos_internal::kFaultAttribute)) {
      errno = EIO;
      return -1;
    }
    const size_t length = std::strlen(value);
    return path_only_ ? ::setxattr(proc_, name, value, length, 0) : ::fsetxattr(fd_, name, value, length, 0);
  }
  int SetTimes(const struct timespec times[2]) const {
    return path_only_ ? ::utimensat(AT_FDCWD, proc_, times, 0) : ::futimens(fd_, times);
  }

 private:
  int fd_ = -1;
  bool path_only_ = false;
  int16_t error_ = kDosOk;
  struct stat st_ {};
  char proc_[32] = "";
};

}  // namespace

namespace dos_internal {

void CreatedWithoutAttributes(const std::string& host, const struct stat& st) { Known().Created(host, st); }

}  // namespace dos_internal

struct DosFind {
  std::vector<DosFindEntry> entries;
  size_t next = 0;
};

namespace {

// The entry of a host path whose lstat is at hand (a link is followed).
bool EntryOf(const std::string& host, const struct stat& lst, DosFindEntry* e) {
  struct stat st = lst;
  if (S_ISLNK(lst.st_mode) && ::stat(host.c_str(), &st) != 0) return false;
  *e = DosFindEntry{};
  std::snprintf(e->name, sizeof e->name, "%s", host.substr(host.rfind('/') + 1).c_str());
  e->attributes = HostAttributes(host, st);
  e->size = static_cast<int64_t>(st.st_size);
  e->mtime = static_cast<int64_t>(st.st_mtime);
  return true;
}

// What a search of a plain name learnt from the name's own resolution.
enum class Exact { kFound, kMissing, kLongWay };

// A plain name that exists exactly as spelled is the search's one answer
// (an exact match wins), found with one question to the host; one that the
// resolution found in no spelling is no answer at all. kLongWay when the
// search must go the long way: wildcards, "." or "..", a name that another
// spelling may hold, or an entry the mask does not admit.
Exact FindExact(DosFind* find, const char* dos_pattern, const std::string& last, uint8_t mask, DosFindEntry* entry) {
  if (last.empty() || HasWildcards(last) || last == "." || last == ".." || last.back() == '.') return Exact::kLongWay;
  std::string host;
  dos_internal::ResolveInfo info;
  if (dos_internal::Resolve(dos_pattern, &host, &info) != kDosOk) return Exact::kLongWay;
  // Missing: its directory exists and holds the name in no spelling.
  if (info.missing) return Exact::kMissing;
  if (!info.exists) return Exact::kLongWay;
  DosFindEntry e;
  if (!EntryOf(host, info.st, &e) || !Admitted(e.attributes, mask)) return Exact::kLongWay;
  find->entries.push_back(e);
  *entry = e;
  find->next = 1;
  return Exact::kFound;
}

}  // namespace

DosFind* Dos_FindOpen() noexcept {
  try {
    return new DosFind;
  } catch (...) {
    return nullptr;
  }
}

void Dos_FindClose(DosFind* find) noexcept { delete find; }

int16_t Dos_FindFirst(DosFind* find, const char* dos_pattern, uint8_t mask, DosFindEntry* entry) noexcept {
  try {
    find->entries.clear();
    find->next = 0;
    if (dos_pattern == nullptr || std::strlen(dos_pattern) > static_cast<size_t>(kDosPathMax)) {
      return kDosErrPathNotFound;
    }
    std::string dir, last;
    SplitPattern(dos_pattern, &dir, &last);
    const Exact exact = FindExact(find, dos_pattern, last, mask, entry);
    if (exact == Exact::kFound) return kDosOk;
    if (exact == Exact::kMissing) return kDosErrFileNotFound;
    std::string host_dir;
    int16_t rc = dos_internal::Resolve(dir.empty() ? "." : dir.c_str(), &host_dir);
    if (rc != kDosOk) return rc;
    struct stat st;
    if (dos_internal::StatDirectory(host_dir, &st) != 0 || !S_ISDIR(st.st_mode)) return kDosErrPathNotFound;
    if (last.empty()) return kDosErrFileNotFound;
    std::vector<std::string> names;
    if (HasWildcards(last)) {
      DIR* d = ::opendir(host_dir.c_str());
      if (d == nullptr) return kDosErrPathNotFound;
      const bool whole = dos_internal::ReadEntries(d, [&](const char* n) {
        if (MatchDos(last, n)) names.push_back(n);
      });
      ::closedir(d);
      // A search that could not read the directory whole fails: a part of
      // the entries must not pass for all of them.
      if (!whole) return kDosErrReadFault;
      std::sort(names.begin(), names.end());
    } else {
      if (last == "." || last == "..") return kDosErrFileNotFound;
      // DOS drops the dots that end a name.
      while (last.size() > 1 && last.back() == '.') last.pop_back();
      bool unreadable = false;
      std::string found =
          dos_internal::LookupComponent(host_dir == "/" ? "" : host_dir, last, &st, nullptr, false, &unreadable);
      if (unreadable) return kDosErrReadFault;
      if (found.empty()) return kDosErrFileNotFound;
      names.push_back(found);
    }
    for (const std::string& n : names) {
      std::string host = (host_dir == "/" ? "" : host_dir) + "/" + n;
      struct stat est;
      if (::stat(host.c_str(), &est) != 0) continue;
      uint8_t attr = HostAttributes(host, est);
      if (!Admitted(attr, mask)) continue;
      DosFindEntry e{};
      std::snprintf(e.name, sizeof e.name, "%s", n.c_str());
      e.attributes = attr;
      e.size = static_cast<int64_t>(est.st_size);
      e.mtime = static_cast<int64_t>(est.st_mtime);
      find->entries.push_back(e);
    }
    if (find->entries.empty()) return kDosErrFileNotFound;
    *entry = find->entries[0];
    find->next = 1;
    return kDosOk;
  } catch (...) {
    return kDosErrNoMemory;
  }
}

int16_t Dos_FindNext(DosFind* find, DosFindEntry* entry) noexcept {
  if (find->next >= find->entries.size()) return kDosErrNoMoreFiles;
  *entry = find->entries[find->next++];
  return kDosOk;
}

int Dos_Exists(const char* dos_pattern, uint8_t mask) noexcept {
  DosFind* find = Dos_FindOpen();
  if (find == nullptr) return 0;
  DosFindEntry e;
  int16_t rc = Dos_FindFirst(find, dos_pattern, mask, &e);
  Dos_FindClose(find);
  return rc == kDosOk ? 1 : 0;
}

int Dos_NameTaken(const char* dos_path) noexcept {
  try {
    std::string host;
    dos_internal::ResolveInfo info;
    if (dos_internal::Resolve(dos_path, &host, &info) != kDosOk) return 0;
    // The resolution's own lstat answers when it made one: a link is an
    // entry, wherever it points.
    if (info.exists || info.missing) return info.exists ? 1 : 0;
    struct stat st;
    return ::lstat(host.c_str(), &st) == 0 ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

int16_t Dos_Stat(const char* dos_path, DosFindEntry* entry) noexcept {
  try {
    std::string host;
    dos_internal::ResolveInfo info;
    int16_t rc = dos_internal::Resolve(dos_path, &host, &info);
    if (rc != kDosOk) return rc;
    // Missing: the directory exists, the name is not in it.
    if (info.missing) return kDosErrFileNotFound;
    struct stat st = info.st;
    if (!info.exists && ::lstat(host.c_str(), &st) != 0) return dos_internal::ErrnoToDos(errno, host);
    DosFindEntry e;
    if (!EntryOf(host, st, &e)) return dos_internal::ErrnoToDos(errno, host);
    *entry = e;
    return kDosOk;
  } catch (...) {
    return kDosErrNoMemory;
  }
}

int16_t Dos_Delete(const char* dos_path) noexcept {
  try {
    std::string host;
    dos_internal::ResolveInfo info;
    const int16_t rc = dos_internal::Resolve(dos_path, &host, &info);
    if (rc != kDosOk) return rc;
    struct stat st = info.st;
    if ((info.exists || (!info.missing && ::lstat(host.c_str(), &st) == 0)) &&
        (S_ISDIR(st.st_mode) || (st.st_mode & S_IWUSR) == 0)) {
      return kDosErrAccessDenied;  // directories and read-only files are not deleted
    }
    dos_internal::DirChange change(host);
    if (::unlink(host.c_str()) != 0) return HostFailure(host);
    change.Removed();
    // Its inode may soon be another file's.
    Known().Forget(host);
    return kDosOk;
  } catch (...) {
    return kDosErrNoMemory;
  }
}

int16_t Dos_SyncDirectoryOf(const char* dos_path) noexcept {
  try {
    std::string host;
    const int16_t rc = dos_internal::Resolve(dos_path, &host);
    if (rc != kDosOk) return rc;
    // The entry's directory is the host path less its last component; a
    // path of one component lies in the working directory.
    const size_t slash = host.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : host.substr(0, slash);
    if (dir.empty()) dir = "/";
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return kDosErrPathNotFound;
    const bool synced = dos_internal::HostSync(fd, dos_internal::SyncKind::kDirectory);
    ::close(fd);
    return synced ? kDosOk : kDosErrWriteFault;
  } catch (...) {
    return kDosErrNoMemory;
  }
}

int16_t Dos_Rename(const char* from, const char* to) noexcept {
  try {
    std::string hf, ht;
    int16_t rc = dos_internal::Resolve(from, &hf);
    if (rc != kDosOk) return rc;
    rc = dos_internal::Resolve(to, &ht);
    if (rc != kDosOk) return rc;
    if (dos_internal::FaultFires(dos_internal::kFaultRename)) return kDosErrAccessDenied;
    struct stat st;
    const bool replaces = ::lstat(ht.c_str(), &st) == 0;
    dos_internal::DirChange leaving(hf);
    dos_internal::DirChange arriving(ht);
    if (::rename(hf.c_str(), ht.c_str()) != 0) return dos_internal::ErrnoToDos(errno, hf);
    leaving.Removed();
    Known().Renamed(hf, ht);
    if (replaces) {
      arriving.Replaced();
    } else {
      arriving.Added();
    }
    return kDosOk;
  } catch (...) {
    return kDosErrNoMemory;
  }
}

int16_t Dos_MkDir(const char* dos_path) noexcept {
  return OnHostPath(dos_path, [](const std::string& host) -> int16_t {
    dos_internal::DirChange change(host);
    if (::mkdir(host.c_str(), 0777) == 0) {
      change.Added();
      return kDosOk;
    }
    return errno == EEXIST ? kDosErrAccessDenied : HostFailure(host);
  });
}

int16_t Dos_RmDir(const char* dos_path) noexcept {
  return OnHostPath(dos_path, [](const std::string& host) -> int16_t {
    dos_internal::DirChange change(host);
    if (::rmdir(host.c_str()) != 0) return HostFailure(host);
    change.Removed();
    return kDosOk;
  });
}

int16_t Dos_GetAttributes(const char* dos_path, uint8_t* attributes) noexcept {
  DosFindEntry e;
  int16_t rc = Dos_Stat(dos_path, &e);
  if (rc == kDosOk) *attributes = e.attributes;
  return rc;
}

int16_t Dos_SetAttributes(const char* dos_path, uint8_t attributes) noexcept {
  const StampsChange change;
  return OnHostPath(dos_path, [attributes](const std::string& host) -> int16_t {
    const Leaf leaf(host);
    if (leaf.error() != kDosOk) return leaf.error();
    const mode_t old_mode = leaf.st().st_mode & 07777;
    const mode_t mode =
        (attributes & kDosAttrReadOnly) ? (old_mode & ~static_cast<mode_t>(S_IWUSR)) : (old_mode | S_IWUSR);
    char value[16];
    std::snprintf(value, sizeof value, "0x%x",
                  static_cast<unsigned>(attributes & (kDosAttrHidden | kDosAttrSystem | kDosAttrArchive)));
    // The extended attribute is stored while the owner may still write the
    // file (the host asks for that), then the read-only bit is set. Only a
    // file system without extended attributes is no failure: it keeps no
    // hidden or system bit. Any other refusal (no permission, no space, a
    // quota) is, and the file's permissions stay as they were.
    Known().Forget(host);
    dos_internal::ForgetDirectoryAttributes(host);
    if ((old_mode & S_IWUSR) == 0 && leaf.Chmod(old_mode | S_IWUSR) != 0) return HostFailure(host);
    if (leaf.SetAttribute(kAttrName, value) != 0 && errno != ENOTSUP && errno != EOPNOTSUPP) {
      const int16_t failure = HostFailure(host);
      (void)leaf.Chmod(old_mode);
      return failure;
    }
    if (leaf.Chmod(mode) != 0) return HostFailure(host);
    return kDosOk;
  });
}

int16_t Dos_CopyHostMode(const char* from, const char* to) noexcept {
  const StampsChange change;
  return OnHostPath(from, [to](const std::string& hf) -> int16_t {
    struct stat st;
    if (::stat(hf.c_str(), &st) != 0) return HostFailure(hf);
    return OnHostPath(to, [&st](const std::string& ht) -> int16_t {
      const Leaf leaf(ht);
      if (leaf.error() != kDosOk) return leaf.error();
      return leaf.Chmod(st.st_mode & 0777) == 0 ? kDosOk : HostFailure(ht);
    });
  });
}

int16_t Dos_KeepHostOwnership(const char* replaced, const char* copy) noexcept {
  const StampsChange change;
  return OnHostPath(replaced, [copy](const std::string& hr) -> int16_t {
    struct stat st;
    if (::stat(hr.c_str(), &st) != 0) return HostFailure(hr);
    return OnHostPath(copy, [&st](const std::string& hc) -> int16_t {
      const Leaf leaf(hc);
      if (leaf.error() != kDosOk) return leaf.error();
      // Owner and group first: a change of owner may clear set-id bits,
      // which the permissions then put back as they were. Each is only
      // tried; a refusal leaves the copy's own.
      if (leaf.Chown(st.st_uid, st.st_gid) != 0 && leaf.Chown(static_cast<uid_t>(-1), st.st_gid) != 0) {
        // Neither is allowed: the copy keeps its own owner and group.
      }
      return leaf.Chmod(st.st_mode & 07777) == 0 ? kDosOk : HostFailure(hc);
    });
  });
}

int16_t Dos_GetFileTime(const char* dos_path, int64_t* mtime) noexcept {
  DosFindEntry e;
  int16_t rc = Dos_Stat(dos_path, &e);
  if (rc == kDosOk) *mtime = e.mtime;
  return rc;
}

int16_t Dos_SetFileTime(const char* dos_path, int64_t mtime) noexcept {
  const StampsChange change;
  return OnHostPath(dos_path, [mtime](const std::string& host) -> int16_t {
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(mtime);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    const Leaf leaf(host);
    if (leaf.error() != kDosOk) return leaf.error();
    return leaf.SetTimes(times) == 0 ? kDosOk : HostFailure(host);
  });
}

int16_t Dos_FreeSpace(char drive, DosDiskFree* out) noexcept {
  try {
    char letter = drive == '\0' ? Dos_CurrentDrive() : Upper(drive);
    if (letter == '\0' || !Dos_DriveExists(letter)) return kDosErrInvalidDrive;
    char root[4] = {letter, ':', '\\', '\0'};
    std::string host;
    int16_t rc = dos_internal::Resolve(root, &host);
    if (rc != kDosOk) return rc;
    struct statvfs vs;
    if (::statvfs(host.c_str(), &vs) != 0) return kDosErrInvalidDrive;
    out->bytes_per_sector = 512;
    unsigned long spc = vs.f_frsize / 512;
    out->sectors_per_cluster = static_cast<uint32_t>(spc == 0 ? 1 : spc);
    out->available_clusters = vs.f_bavail > 0xFFFFFFFFul ? 0xFFFFFFFFu : static_cast<uint32_t>(vs.f_bavail);
    out->total_clusters = vs.f_blocks > 0xFFFFFFFFul ? 0xFFFFFFFFu : static_cast<uint32_t>(vs.f_blocks);
    return kDosOk;
  } catch (...) {
    return kDosErrNoMemory;
  }
}
