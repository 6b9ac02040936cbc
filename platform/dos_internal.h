// platform/dos_internal.h: shared between the platform's own sources only.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace dos_internal {

// errno after a failed host call, as a DOS error code. host_path is the path
// the call was about (to tell "file not found" from "path not found").
int16_t ErrnoToDos(int err, const std::string& host_path);

// What a resolution learnt of the path on its way, for the call that acts
// on the path next, so that it need not ask the host again.
struct ResolveInfo {
  bool exists = false;  // the path exists exactly as resolved; st is its lstat
  struct stat st {};
  bool missing = false;         // the host has just said it holds no entry of the path as resolved
  bool parent_indexed = false;  // the index of its directory was found current
};

// What the call that resolves a path will do with it next.
enum class ResolveFor {
  kAnyUse,
  // An exclusive create (O_EXCL), which tests the exact name itself: the
  // resolution does not ask the host for it first, and never reports it as
  // existing or missing.
  kExclusiveCreate,
};

// Resolves a DOS path to a host path. On failure returns the DOS error.
int16_t Resolve(const char* dos_path, std::string* host, ResolveInfo* info = nullptr,
                ResolveFor use = ResolveFor::kAnyUse);

// The host path a DOS path names if every component exists as spelled,
// made without asking the host; the errors are Resolve's. A call that opens
// an existing file tries this first: an exact spelling wins, so when the
// open finds the file the resolution would have given the same path.
int16_t SpellExact(const char* dos_path, std::string* host);

// Opens the host file of a DOS path with open(2) flags (create_mode for a
// file that O_CREAT makes) and gives its descriptor, host_path the host path
// it opened; -1 with *error the DOS error on failure (the resolution's, an
// injected open fault, or the open's: ELOOP under O_NOFOLLOW is the link a
// writer refuses, kDosErrAccessDenied). Each open asks the host as little as
// its kind allows: one that creates nothing tries the spelling as given
// first (an exact spelling wins, so a file found that way is the one the
// resolution would give), an exclusive create lets O_EXCL test the exact
// name, and one that may create keeps the directory's index current.
int OpenByDosPath(const char* dos_path, int flags, mode_t create_mode, std::string* host_path, int16_t* error);

// Finds name in the host directory dir ("" the host root): an exact match
// wins, otherwise the first case-insensitive match in byte order; "" when
// none. Answered from the directory's index (dir_index.cpp). dir_stat, when
// given, is a stat of dir that the caller has just made.
// *indexed (when given) tells whether dir's index was current afterwards.
// exact_missing: the caller has just found no entry of exactly name in dir,
// so the host is not asked for it again.
// *unreadable (if given) is set when the directory could not be read whole
// (the result is then "": no other spelling was found, which a caller that
// can say so treats as a failure rather than as no entry).
std::string LookupComponent(const std::string& dir, const std::string& name, const struct stat* dir_stat = nullptr,
                            bool* indexed = nullptr, bool exact_missing = false, bool* unreadable = nullptr);

// DirChange keeps the index of a directory current across one change the
// program makes in it: made before the change with the host path of the
// entry, told Added() or Removed() once the change has succeeded. A change
// that fails needs no word: the next look-up sees the directory's stamps.
// applies false makes a guard that does nothing (a call that cannot change
// the directory). The directory's stamps before the change are asked of
// the host when the guard is made, never taken from what a bracket or a
// resolution learnt earlier, so that another process's change in between is
// not taken for part of the program's own.
class DirChange {
 public:
  explicit DirChange(const std::string& host_path, bool applies = true);
  void Added() { Done(1); }
  void Removed() { Done(-1); }
  void Replaced() { Done(0); }  // an entry of the name was there before and is again

 private:
  void Done(int delta);
  std::string dir_;
  std::string name_;
  dev_t before_dev_ = 0;
  ino_t before_ino_ = 0;
  struct timespec before_mtime_ {};
  struct timespec before_ctime_ {};
  bool applies_ = false;  // the call may change the directory
  bool armed_ = false;    // and its index was current before it
};

// Tells the attribute look-up (dos_dir.cpp) that host, whose fstat is st,
// has just been created exclusively by this run: it has no user.DOSATTRIB
// until the run sets one.
void CreatedWithoutAttributes(const std::string& host, const struct stat& st);

// Directory attributes kept with the directory's index (dir_index.cpp):
// whether host, a directory whose stat is st, is known to have no
// user.DOSATTRIB; that the host has just said so (kept only while its index
// is current at st's stamps); and that the program is changing its
// attributes.
bool DirectoryWithoutAttributes(const std::string& host, const struct stat& st);
void NoteDirectoryWithoutAttributes(const std::string& host, const struct stat& st);
void ForgetDirectoryAttributes(const std::string& host);

// stat(2) of a directory, host spelled as for stat ("/" the root); inside a
// Dos_BeginOperation bracket answered from what the bracket has learnt of
// it. NoteDirectoryStat gives the bracket an lstat the caller has made that
// shows a directory (not a link). ForgetDirectoryStats drops what the bracket
// learnt (the program changed a file's times, mode or attributes).
int StatDirectory(const std::string& host, struct stat* st);
void NoteDirectoryStat(const std::string& host, const struct stat& st);
// An lstat of host that the open bracket can answer (a directory it has
// lstat'ed, no link): true and *st set, else false and the host is to be
// asked.
bool LstatDirectory(const std::string& host, struct stat* st);
void ForgetDirectoryStats();

// Drops every directory index (a new drive table).
void ForgetDirectoryIndexes();

// DOS names fold a-z to A-Z and nothing else, whatever the host's locale.
inline char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Case-insensitive comparison of a-z only.
bool EqualsIgnoreCase(const std::string& a, const std::string& b);

// Fault injection: true when the armed fault of this kind fires now.
enum FaultKind {
  kFaultOpen,
  kFaultWrite,
  kFaultRead,
  kFaultRename,
  kFaultClose,
  kFaultSync,
  kFaultAttribute,
  kFaultDirectoryRead,
  kFaultCount
};
bool FaultFires(FaultKind kind);

// Reads the entries of an open directory to its end, calling take with
// each name but "." and "..". False when the read ended on an error rather
// than at the end, so that a directory read part-way is never taken for the
// whole of it.
template <typename Take>
bool ReadEntries(DIR* d, Take take) {
  for (;;) {
    errno = 0;
    struct dirent* e = nullptr;
    if (FaultFires(kFaultDirectoryRead)) {
      errno = EIO;
    } else {
      e = ::readdir(d);
    }
    if (e == nullptr) return errno == 0;
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    take(e->d_name);
  }
}

// The one place a host sync is made (every Dos_*Sync* call comes here):
// fdatasync of a file's descriptor, fsync of a directory's. False when it
// failed or an injected sync fault fired.
enum class SyncKind { kFileData, kDirectory };
bool HostSync(int fd, SyncKind kind);

}  // namespace dos_internal
