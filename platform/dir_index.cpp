// platform/dir_index.cpp: case-insensitive look-ups of names in host
// directories, answered from a small index per directory.
//
// Without an index every name that does not exist in exactly the spelling
// asked for costs a read of its whole directory, to find a spelling that
// differs only in case; a temporary area with many files left in it makes
// every new file name cost that much. The index of a directory holds, for
// each folded spelling (a-z taken as A-Z) of the names in it, how many
// names fold to it, as a 32-bit hash in an open-addressing table (a few
// bytes a name). A name whose folded hash is not in the table matches no
// entry; one whose hash is in it is looked up as before: its exact spelling
// first, else a read of the directory for the first match in byte order.
//
// The index knows when its directory has changed: it keeps the directory's
// device, inode, modification and change times as seen when it was read,
// and a look-up whose stat of the directory shows other stamps reads the
// directory again. The program's own creates, deletes and renames keep it
// current (DirChange): the directory is stat'ed before and after the
// change, and the index follows only when it was current before. A change by
// another process within the same clock tick as one of ours can go unseen
// until the directory changes again; exact spellings are always asked of
// the host, so that delays only the finding of a differently cased twin.
//
// The index also keeps whether its directory had no user.DOSATTRIB, so that
// the attributes of a directory the program keeps making files in are not
// asked of the host at every look (every new scratch file name checks its
// directory). Setting an attribute changes the directory's change time, so
// the answer is dropped with the index's stamps; the program's own changes
// of entries keep it, as they keep the names. The same blind spot applies: an
// attribute given by another process within the clock tick of a change the
// index has seen can go unseen until the directory changes again.
//
// Inside a Dos_BeginOperation bracket the stats of directories are kept for
// the calls that follow (a draw of a free name checks the directory, looks
// the name up in it and creates the file there: one stat instead of three).
// A change the program makes through DirChange puts the directory's new stat
// in their place; the bracket ends with the caller's operation. The stat
// before such a change is always the host's own (one stat a change), so a
// change by another process since the bracket's first look is never taken
// for the program's.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/dos_internal.h"

namespace {

// Directories indexed at once; the least recently used one is dropped.
constexpr size_t kIndexedDirectories = 8;

using dos_internal::Upper;

// FNV-1a of the folded name; never 0, which marks a free slot.
uint32_t FoldedHash(const std::string& name) {
  uint32_t h = 2166136261u;
  for (char c : name) {
    h ^= static_cast<unsigned char>(Upper(c));
    h *= 16777619u;
  }
  return h == 0 ? 1 : h;
}

struct Stamps {
  dev_t dev = 0;
  ino_t ino = 0;
  struct timespec mtime {};
  struct timespec ctime {};
};

Stamps StampsOf(const struct stat& st) {
  Stamps s;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.mtime = st.st_mtim;
  s.ctime = st.st_ctim;
  return s;
}

bool Same(const Stamps& a, const Stamps& b) {
  return a.dev == b.dev && a.ino == b.ino && a.mtime.tv_sec == b.mtime.tv_sec && a.mtime.tv_nsec == b.mtime.tv_nsec &&
         a.ctime.tv_sec == b.ctime.tv_sec && a.ctime.tv_nsec == b.ctime.tv_nsec;
}

// A slot: the folded hash in the high half, the count of names in the low
// half. Hash 0 is a free slot; a count of 0 with a hash is a name that was
// removed, which probes pass over.
class HashCounts {
 public:
  bool Contains(uint32_t hash) const {
    if (slots_.empty()) return false;
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const uint64_t s = slots_[i];
      if (s == 0) return false;
      if (static_cast<uint32_t>(s >> 32) == hash) return (s & 0xFFFFFFFFu) != 0;
    }
  }
  void Add(uint32_t hash) {
    if ((used_ + 1) * 10 > slots_.size() * 7) Grow();
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      uint64_t& s = slots_[i];
      if (s == 0) {
        s = (static_cast<uint64_t>(hash) << 32) | 1;
        ++used_;
        return;
      }
      if (static_cast<uint32_t>(s >> 32) == hash) {
        ++s;
        return;
      }
    }
  }
  void Remove(uint32_t hash) {
    if (slots_.empty()) return;
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      uint64_t& s = slots_[i];
      if (s == 0) return;
      if (static_cast<uint32_t>(s >> 32) == hash) {
        if ((s & 0xFFFFFFFFu) != 0) --s;
        return;
      }
    }
  }
  void Clear() {
    slots_.clear();
    slots_.shrink_to_fit();
    used_ = 0;
  }

 private:
  // Doubles the table (at least 16 slots), leaving removed names behind.
  void Grow() {
    std::vector<uint64_t> old;
    old.swap(slots_);
    size_t live = 0;
    for (uint64_t s : old) {
      if (s != 0 && (s & 0xFFFFFFFFu) != 0) ++live;
    }
    // Room for about half as many names again before the next rebuild; a
    // table of 20,000 names takes 256 KB.
    size_t size = 16;
    while ((live + 1) * 20 > size * 13) size *= 2;
    slots_.assign(size, 0);
    used_ = 0;
    const size_t mask = size - 1;
    for (uint64_t s : old) {
      if (s == 0 || (s & 0xFFFFFFFFu) == 0) continue;
      size_t i = static_cast<uint32_t>(s >> 32) & mask;
      while (slots_[i] != 0) i = (i + 1) & mask;
      slots_[i] = s;
      ++used_;
    }
  }

  std::vector<uint64_t> slots_;
  size_t used_ = 0;  // slots with a hash, removed names included
};

struct DirIndex {
  std::string dir;  // host directory, "" for the host root
  Stamps stamps;
  HashCounts names;
  uint64_t last_use = 0;
  // The directory had no user.DOSATTRIB when its stamps were these: setting
  // one changes its change time, so the answer holds while they do.
  bool no_attributes = false;
};

struct Indexes {
  std::vector<DirIndex> dirs;
  uint64_t clock = 0;
};

Indexes& All() {
  static Indexes all;
  return all;
}

std::string HostDir(const std::string& dir) { return dir.empty() ? std::string("/") : dir; }

DirIndex* Find(const std::string& dir) {
  for (DirIndex& d : All().dirs) {
    if (d.dir == dir) {
      d.last_use = ++All().clock;
      return &d;
    }
  }
  return nullptr;
}

void Drop(const std::string& dir) {
  auto& dirs = All().dirs;
  for (size_t i = 0; i < dirs.size(); ++i) {
    if (dirs[i].dir == dir) {
      dirs.erase(dirs.begin() + static_cast<long>(i));
      return;
    }
  }
}

// Reads the directory into a (new or reused) index; nullptr when it cannot
// be read.
DirIndex* Read(const std::string& dir, const Stamps& stamps) {
  DIR* d = ::opendir(HostDir(dir).c_str());
  if (d == nullptr) {
    Drop(dir);
    return nullptr;
  }
  DirIndex* index = Find(dir);
  if (index == nullptr) {
    auto& dirs = All().dirs;
    if (dirs.size() >= kIndexedDirectories) {
      size_t oldest = 0;
      for (size_t i = 1; i < dirs.size(); ++i) {
        if (dirs[i].last_use < dirs[oldest].last_use) oldest = i;
      }
      dirs.erase(dirs.begin() + static_cast<long>(oldest));
    }
    dirs.emplace_back();
    index = &dirs.back();
    index->dir = dir;
    index->last_use = ++All().clock;
  }
  index->names.Clear();
  index->no_attributes = false;
  const bool whole = dos_internal::ReadEntries(d, [index](const char* n) { index->names.Add(FoldedHash(n)); });
  ::closedir(d);
  // A directory read part-way would make an index that says names are
  // absent which are there: none is kept, and look-ups ask the host.
  if (!whole) {
    Drop(dir);
    return nullptr;
  }
  index->stamps = stamps;
  return index;
}

// The first case-insensitive match in byte order, by a read of the
// directory; "" when none, or when the directory could not be read whole
// (*unreadable set).
std::string ScanForMatch(const std::string& dir, const std::string& name, bool* unreadable) {
  DIR* d = ::opendir(HostDir(dir).c_str());
  if (d == nullptr) return "";
  std::string best;
  const bool whole = dos_internal::ReadEntries(d, [&](const char* entry) {
    const std::string n = entry;
    if (dos_internal::EqualsIgnoreCase(n, name) && (best.empty() || n < best)) best = n;
  });
  ::closedir(d);
  if (whole) return best;
  *unreadable = true;
  return "";
}

void SplitHostPath(const std::string& host_path, std::string* dir, std::string* name) {
  const size_t slash = host_path.rfind('/');
  if (slash == std::string::npos) {
    dir->clear();
    *name = host_path;
    return;
  }
  *dir = host_path.substr(0, slash);
  *name = host_path.substr(slash + 1);
}

// The stats of directories that the open Dos_BeginOperation bracket has
// made (depth 0: no bracket), a few at a time: one operation looks at one or
// two directories.
struct BracketStats {
  int depth = 0;
  struct Entry {
    std::string host;
    struct stat st;
    bool not_link;  // st came from an lstat: the path is a directory itself, and lstat would say the same
  };
  std::vector<Entry> entries;
};
constexpr size_t kBracketStats = 4;

BracketStats& Bracket() {
  static BracketStats bracket;
  return bracket;
}

void ForgetBracketStat(const std::string& host) {
  std::erase_if(Bracket().entries, [&host](const BracketStats::Entry& e) { return e.host == host; });
}

void KeepBracketStat(const std::string& host, const struct stat& st, bool not_link) {
  if (Bracket().depth == 0) return;
  ForgetBracketStat(host);
  auto& entries = Bracket().entries;
  if (entries.size() >= kBracketStats) entries.erase(entries.begin());
  entries.push_back(BracketStats::Entry{host, st, not_link});
}

}  // namespace

namespace dos_internal {

int StatDirectory(const std::string& host, struct stat* st) {
  for (const BracketStats::Entry& e : Bracket().entries) {
    if (e.host == host) {
      *st = e.st;
      return 0;
    }
  }
  // Inside a bracket an lstat first, which also answers a later lstat of
  // the directory when it is no link (it seldom is); a link is followed.
  if (Bracket().depth > 0 && ::lstat(host.c_str(), st) == 0 && S_ISDIR(st->st_mode)) {
    KeepBracketStat(host, *st, true);
    return 0;
  }
  if (::stat(host.c_str(), st) != 0) return -1;
  if (S_ISDIR(st->st_mode)) KeepBracketStat(host, *st, false);
  return 0;
}

bool LstatDirectory(const std::string& host, struct stat* st) {
  for (const BracketStats::Entry& e : Bracket().entries) {
    if (e.host == host && e.not_link) {
      *st = e.st;
      return true;
    }
  }
  return false;
}

void NoteDirectoryStat(const std::string& host, const struct stat& st) {
  if (S_ISDIR(st.st_mode)) KeepBracketStat(host, st, true);
}

void ForgetDirectoryStats() { Bracket().entries.clear(); }

std::string LookupComponent(const std::string& dir, const std::string& name, const struct stat* dir_stat, bool* indexed,
                            bool exact_missing, bool* unreadable) {
  bool ignored = false;
  if (unreadable == nullptr) unreadable = &ignored;
  *unreadable = false;
  if (indexed != nullptr) *indexed = false;
  struct stat st;
  if (dir_stat == nullptr) {
    if (StatDirectory(HostDir(dir), &st) != 0 || !S_ISDIR(st.st_mode)) return "";
    dir_stat = &st;
  }
  const Stamps stamps = StampsOf(*dir_stat);
  DirIndex* index = Find(dir);
  if (index == nullptr || !Same(index->stamps, stamps)) index = Read(dir, stamps);
  if (indexed != nullptr) *indexed = index != nullptr;
  if (index != nullptr && !index->names.Contains(FoldedHash(name))) return "";
  struct stat exact;
  if (!exact_missing && ::lstat((dir + "/" + name).c_str(), &exact) == 0) return name;
  return ScanForMatch(dir, name, unreadable);
}

DirChange::DirChange(const std::string& host_path, bool applies) {
  if (!applies) return;
  SplitHostPath(host_path, &dir_, &name_);
  applies_ = true;
  DirIndex* index = Find(dir_);
  if (index == nullptr) return;
  // The stamps before the change are the host's own, asked just now: what
  // an open bracket or the resolution learnt earlier may already be out of
  // date, and taken as "before" it would have the index take another
  // process's change since then for part of the program's own, and miss
  // its names after the operation as well as during it. So the window in
  // which a change can go unseen is that of the host call itself.
  struct stat st;
  if (::stat(HostDir(dir_).c_str(), &st) != 0 || !Same(index->stamps, StampsOf(st))) {
    Drop(dir_);
    return;
  }
  const Stamps before = StampsOf(st);
  before_dev_ = before.dev;
  before_ino_ = before.ino;
  before_mtime_ = before.mtime;
  before_ctime_ = before.ctime;
  armed_ = true;
}

void DirChange::Done(int delta) {
  if (!applies_) return;
  applies_ = false;
  // The change moved the directory's stamps (and the entry, when it is a
  // directory, is another one or none): an open bracket learns them anew.
  ForgetBracketStat(HostDir(dir_));
  ForgetBracketStat(dir_ + "/" + name_);
  if (!armed_) return;
  armed_ = false;
  DirIndex* index = Find(dir_);
  if (index == nullptr) return;
  struct stat st;
  if (::stat(HostDir(dir_).c_str(), &st) != 0) {
    Drop(dir_);
    return;
  }
  KeepBracketStat(HostDir(dir_), st, false);
  Stamps before;
  before.dev = before_dev_;
  before.ino = before_ino_;
  before.mtime = before_mtime_;
  before.ctime = before_ctime_;
  const Stamps after = StampsOf(st);
  // Unchanged stamps: the call changed no entry (an open of a file that
  // existed already).
  if (Same(before, after)) return;
  // The index must still be as it was before the call, or already follow
  // the other half of the same call (a rename within the directory).
  if (!Same(index->stamps, before) && !Same(index->stamps, after)) {
    Drop(dir_);
    return;
  }
  if (delta > 0) index->names.Add(FoldedHash(name_));
  if (delta < 0) index->names.Remove(FoldedHash(name_));
  index->stamps = after;
}

void ForgetDirectoryIndexes() {
  All().dirs.clear();
  ForgetDirectoryStats();
}

namespace {

// The index of the directory host (as a resolution spells it) whose stamps
// are those of st; nullptr when there is none or it is not current.
DirIndex* CurrentIndex(const std::string& host, const struct stat& st) {
  DirIndex* index = Find(host == "/" ? std::string() : host);
  return index != nullptr && Same(index->stamps, StampsOf(st)) ? index : nullptr;
}

}  // namespace

bool DirectoryWithoutAttributes(const std::string& host, const struct stat& st) {
  const DirIndex* index = CurrentIndex(host, st);
  return index != nullptr && index->no_attributes;
}

void NoteDirectoryWithoutAttributes(const std::string& host, const struct stat& st) {
  if (DirIndex* index = CurrentIndex(host, st)) index->no_attributes = true;
}

void ForgetDirectoryAttributes(const std::string& host) {
  if (DirIndex* index = Find(host == "/" ? std::string() : host)) index->no_attributes = false;
}

}  // namespace dos_internal

void Dos_BeginOperation() noexcept { ++Bracket().depth; }

void Dos_EndOperation() noexcept {
  BracketStats& bracket = Bracket();
  if (bracket.depth > 0 && --bracket.depth == 0) bracket.entries.clear();
}
