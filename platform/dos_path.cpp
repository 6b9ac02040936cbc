// platform/dos_path.cpp: the drive table, DOS path resolution, the current
// directory and the program's own path.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/dos_internal.h"

namespace {

// Host directory per drive letter, absolute, without a trailing slash ("" is
// the host root). Unmapped letters have mapped == false.
struct Drive {
  bool mapped = false;
  std::string host;
  std::string item;  // as KESTREL_DRIVES gave it, for messages
};

std::array<Drive, 26>& Drives() {
  static std::array<Drive, 26> drives = [] {
    std::array<Drive, 26> d{};
    d[2].mapped = true;  // C=/ until told otherwise
    return d;
  }();
  return drives;
}

std::string& ProgramPath() {
  static std::string path;
  return path;
}

// The program's host path as Dos_Init found it, also when it lies on no drive.
std::string& ProgramHostPath() {
  static std::string path;
  return path;
}

// Whether the table came from KESTREL_DRIVES (or a test) rather than the default.
bool g_table_given = false;

// Letters that a path named while they were not in the table, and those
// already told about on the standard error stream (bit n: letter 'A' + n).
uint32_t g_unmapped_named = 0;
uint32_t g_unmapped_told = 0;

using dos_internal::Upper;

bool IsSep(char c) { return c == '\\' || c == '/'; }

// Splits a host path into its components, resolving "." and ".." lexically.
std::vector<std::string> HostComponents(const std::string& path) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string c = path.substr(i, j - i);
    if (c == "..") {
      if (!out.empty()) out.pop_back();
    } else if (!c.empty() && c != ".") {
      out.push_back(c);
    }
    i = j + 1;
  }
  return out;
}

std::string JoinHost(const std::vector<std::string>& comps) {
  std::string s;
  for (const std::string& c : comps) s += "/" + c;
  return s;
}

// Parses a KESTREL_DRIVES value. On failure, bad receives the offending item.
// *bad receives the first item that is not one; *twice, when that item
// names a letter an earlier item gave, the earlier item.
bool ParseDrives(const char* value, std::array<Drive, 26>* out, std::string* bad, std::string* twice = nullptr) {
  std::array<Drive, 26> table{};
  std::string text = value;
  size_t i = 0;
  while (i <= text.size()) {
    size_t j = text.find(';', i);
    if (j == std::string::npos) j = text.size();
    std::string item = text.substr(i, j - i);
    i = j + 1;
    if (item.empty()) continue;
    char letter = Upper(item[0]);
    if (item.size() < 3 || letter < 'A' || letter > 'Z' || item[1] != '=' || item[2] != '/') {
      *bad = item;
      return false;
    }
    Drive& d = table[static_cast<size_t>(letter - 'A')];
    if (d.mapped) {
      *bad = item;
      if (twice != nullptr) *twice = d.item;
      return false;
    }
    d.mapped = true;
    d.host = JoinHost(HostComponents(item.substr(2)));
    d.item = item;
  }
  *out = table;
  return true;
}

// The drive whose host directory is the longest prefix of a host path given
// as components; -1 when none holds it. *depth receives the length of that
// prefix in components.
int DriveHolding(const std::vector<std::string>& comps, size_t* depth) {
  int best = -1;
  size_t best_len = 0;
  const auto& drives = Drives();
  for (int i = 0; i < 26; ++i) {
    if (!drives[static_cast<size_t>(i)].mapped) continue;
    std::vector<std::string> root = HostComponents(drives[static_cast<size_t>(i)].host);
    if (root.size() > comps.size()) continue;
    if (!std::equal(root.begin(), root.end(), comps.begin())) continue;
    if (best < 0 || root.size() > best_len) {
      best = i;
      best_len = root.size();
    }
  }
  *depth = best_len;
  return best;
}

// The current drive: the drive that holds the working directory. rest
// receives the components below the drive's host directory.
int CurrentDriveIndex(std::vector<std::string>* rest) {
  char buf[4096];
  if (::getcwd(buf, sizeof buf) == nullptr) return -1;
  std::vector<std::string> cwd = HostComponents(buf);
  size_t depth = 0;
  int best = DriveHolding(cwd, &depth);
  if (best >= 0 && rest != nullptr) rest->assign(cwd.begin() + static_cast<long>(depth), cwd.end());
  return best;
}

// Converts a host path (absolute) to DOS form on the drive that holds it.
std::string HostToDos(const std::string& host) {
  std::vector<std::string> comps = HostComponents(host);
  size_t best_len = 0;
  int best = DriveHolding(comps, &best_len);
  if (best < 0) return "";
  std::string dos;
  dos += static_cast<char>('A' + best);
  dos += ":";
  for (size_t k = best_len; k < comps.size(); ++k) dos += "\\" + comps[k];
  if (best_len == comps.size()) dos += "\\";
  return dos;
}

bool LooksLikeDosPath(const char* p) {
  if (std::strchr(p, '\\') != nullptr) return true;
  return ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':';
}

// Names match without regard to the case of the letters a-z alone
// (dos_internal::Upper), so a name without one has a single spelling.
bool HasLetter(const std::string& name) {
  for (char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  }
  return false;
}

}  // namespace

namespace dos_internal {

bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

int16_t ErrnoToDos(int err, const std::string& host_path) {
  switch (err) {
    case ENOENT: {
      // A missing parent directory is "path not found" under DOS.
      size_t slash = host_path.rfind('/');
      std::string parent = slash == std::string::npos || slash == 0 ? "/" : host_path.substr(0, slash);
      struct stat st;
      if (::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return kDosErrFileNotFound;
      return kDosErrPathNotFound;
    }
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kDosErrPathNotFound;
    case EMFILE:
    case ENFILE:
      return kDosErrTooManyOpenFiles;
    case EEXIST:
      return kDosErrFileExists;
    case ENOSPC:
    case EDQUOT:
      return kDosErrDiskFull;
    case ENOMEM:
      return kDosErrNoMemory;
    case EWOULDBLOCK:
      return kDosErrSharingViolation;
    case EIO:
      return kDosErrWriteFault;
    default:
      return kDosErrAccessDenied;
  }
}

namespace {

// Where a DOS path starts: its drive (-1 when the host's working directory
// lies on no drive), the text after the drive letter, and the directory the
// text is relative to (components of the drive's current directory).
struct PathStart {
  int drive = -1;
  const char* rest = nullptr;
  std::vector<std::string> base;
  bool relative_to_host_cwd = false;
};

int16_t FindPathStart(const char* dos_path, PathStart* start) {
  const size_t len = std::strlen(dos_path);
  if (len > static_cast<size_t>(kDosPathMax)) return kDosErrPathNotFound;
  start->rest = dos_path;
  if (len >= 2 && dos_path[1] == ':') {
    char letter = Upper(dos_path[0]);
    if (letter < 'A' || letter > 'Z') return kDosErrPathNotFound;
    if (!Drives()[static_cast<size_t>(letter - 'A')].mapped) {
      g_unmapped_named |= 1u << (letter - 'A');
      return kDosErrPathNotFound;
    }
    start->drive = letter - 'A';
    start->rest = dos_path + 2;
    if (!IsSep(*start->rest)) {
      std::vector<std::string> cur;
      if (CurrentDriveIndex(&cur) == start->drive) start->base = cur;
    }
  } else if (IsSep(*start->rest)) {
    start->drive = CurrentDriveIndex(nullptr);
    if (start->drive < 0) return kDosErrPathNotFound;
  } else {
    start->drive = CurrentDriveIndex(&start->base);
    if (start->drive < 0) start->relative_to_host_cwd = true;
  }
  return kDosOk;
}

// The components of text added to comps: "." is passed over, ".." takes the
// last one away.
void AddComponents(const char* text, std::vector<std::string>* comps) {
  const char* p = text;
  while (*p != '\0') {
    while (IsSep(*p)) ++p;
    const char* start = p;
    while (*p != '\0' && !IsSep(*p)) ++p;
    std::string c(start, static_cast<size_t>(p - start));
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      if (!comps->empty()) comps->pop_back();
      continue;
    }
    // DOS drops the dots that end a name: "012345." is the file 012345.
    while (c.size() > 1 && c.back() == '.') c.pop_back();
    comps->push_back(c);
  }
}

// The host directory a path's components hang from.
int16_t HostBase(const PathStart& start, std::string* dir) {
  if (start.relative_to_host_cwd) {
    char buf[4096];
    if (::getcwd(buf, sizeof buf) == nullptr) return kDosErrPathNotFound;
    *dir = JoinHost(HostComponents(buf));
  } else {
    *dir = Drives()[static_cast<size_t>(start.drive)].host;
  }
  return kDosOk;
}

// The host path of comps under dir, each component spelled as the host
// holds it where it exists (exact is dir and comps as spelled).
void LookUpOnHost(std::string dir, const std::vector<std::string>& comps, const std::string& exact, std::string* host,
                  ResolveInfo* info, ResolveFor use) {
  // An exact spelling wins at every component, so a path that exists as it
  // is spelled resolves to itself: one question to the host. An exclusive
  // create asks that question itself.
  struct stat st;
  bool exact_missing = false;
  if (use != ResolveFor::kExclusiveCreate) {
    if (dos_internal::LstatDirectory(exact, &st) || ::lstat(exact.c_str(), &st) == 0) {
      *host = exact;
      info->exists = true;
      info->st = st;
      dos_internal::NoteDirectoryStat(exact, st);
      return;
    }
    exact_missing = errno == ENOENT;
  }
  // Mostly only the last name is missing (a file about to be made): its
  // directory, when it exists as spelled, is looked at once and the name
  // looked up in that directory's index.
  const std::string parent = exact.substr(0, exact.size() - comps.back().size() - 1);
  if (dos_internal::StatDirectory(parent.empty() ? "/" : parent, &st) == 0 && S_ISDIR(st.st_mode)) {
    // A name without letters (the six digits of a scratch file) has no
    // other spelling: what the host said of it, or what the exclusive create
    // will find, is the whole answer, and the directory need not be read.
    const std::string found =
        HasLetter(comps.back())
            ? dos_internal::LookupComponent(parent, comps.back(), &st, &info->parent_indexed, exact_missing)
            : std::string();
    *host = parent + "/" + (found.empty() ? comps.back() : found);
    // No other spelling either: the name resolves to the exact one, which
    // the host has just said is not there.
    info->missing = exact_missing && found.empty();
    return;
  }
  bool exists = true;
  for (const std::string& c : comps) {
    std::string found = exists ? dos_internal::LookupComponent(dir, c) : "";
    if (found.empty()) {
      exists = false;
      found = c;
    }
    dir += "/" + found;
  }
  *host = dir.empty() ? "/" : dir;
}

// The resolution; with spell_only, the host path as spelled, asking the host
// nothing about its components.
int16_t ResolveOrSpell(const char* dos_path, std::string* host, ResolveInfo* info, bool spell_only, ResolveFor use) {
  host->clear();
  ResolveInfo ignored;
  if (info == nullptr) info = &ignored;
  *info = ResolveInfo{};
  if (dos_path == nullptr) return kDosErrPathNotFound;
  PathStart start;
  int16_t rc = FindPathStart(dos_path, &start);
  if (rc != kDosOk) return rc;
  std::vector<std::string> comps = start.base;
  AddComponents(start.rest, &comps);
  std::string dir;
  rc = HostBase(start, &dir);
  if (rc != kDosOk) return rc;
  if (comps.empty()) {
    *host = dir.empty() ? "/" : dir;
    return kDosOk;
  }
  std::string exact = dir;
  for (const std::string& c : comps) exact += "/" + c;
  if (spell_only) {
    *host = exact;
    return kDosOk;
  }
  LookUpOnHost(dir, comps, exact, host, info, use);
  return kDosOk;
}

// An open of host, retried while a signal interrupts it.
int OpenRetrying(const std::string& host, int flags, mode_t create_mode) {
  int fd;
  do {
    fd = ::open(host.c_str(), flags, create_mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

int16_t Resolve(const char* dos_path, std::string* host, ResolveInfo* info, ResolveFor use) {
  return ResolveOrSpell(dos_path, host, info, false, use);
}

int16_t SpellExact(const char* dos_path, std::string* host) {
  return ResolveOrSpell(dos_path, host, nullptr, true, ResolveFor::kAnyUse);
}

int OpenByDosPath(const char* dos_path, int flags, mode_t create_mode, std::string* host_path, int16_t* error) {
  std::string& host = *host_path;
  const bool creates = (flags & O_CREAT) != 0;
  const bool exclusive = creates && (flags & O_EXCL) != 0;
  ResolveInfo found;
  *error = creates ? Resolve(dos_path, &host, &found, exclusive ? ResolveFor::kExclusiveCreate : ResolveFor::kAnyUse)
                   : SpellExact(dos_path, &host);
  if (*error != kDosOk) return -1;
  if (FaultFires(kFaultOpen)) {
    *error = kDosErrAccessDenied;
    return -1;
  }
  int fd;
  if (creates) {
    // Only an open that may make the file changes its directory.
    DirChange change(host, !found.exists);
    fd = OpenRetrying(host, flags, create_mode);
    if (fd >= 0) change.Added();
  } else {
    fd = OpenRetrying(host, flags, create_mode);
    if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
      // Not there as spelled: the name as the host holds it, when that is
      // another spelling.
      const int first_error = errno;
      std::string resolved;
      *error = Resolve(dos_path, &resolved);
      if (*error != kDosOk) return -1;
      if (resolved != host) {
        host = resolved;
        fd = OpenRetrying(host, flags, create_mode);
      } else {
        errno = first_error;
      }
    }
  }
  if (fd < 0) {
    *error = errno == ELOOP && (flags & O_NOFOLLOW) != 0 ? kDosErrAccessDenied : ErrnoToDos(errno, host);
    return -1;
  }
  *error = kDosOk;
  return fd;
}

}  // namespace dos_internal

int16_t Dos_SetDrives(const char* value) noexcept {
  try {
    std::array<Drive, 26> table{};
    std::string bad;
    if (value == nullptr) value = "C=/";
    if (!ParseDrives(value, &table, &bad)) return kDosErrInvalidDrive;
    Drives() = table;
    g_table_given = true;
    g_unmapped_named = g_unmapped_told = 0;
    dos_internal::ForgetDirectoryIndexes();
    return kDosOk;
  } catch (...) {
    return kDosErrNoMemory;
  }
}

int16_t Dos_Init(const char* argv0) noexcept {
  try {
    const char* value = std::getenv("KESTREL_DRIVES");
    std::array<Drive, 26> table{};
    std::string bad, twice;
    if (value != nullptr && !ParseDrives(value, &table, &bad, &twice)) {
      if (!twice.empty()) {
        std::fprintf(stderr, "KESTREL_DRIVES: drive %c: is given twice (\"%s\" and \"%s\"); give each letter once\n",
                     Upper(bad[0]), twice.c_str(), bad.c_str());
      } else {
        std::fprintf(stderr,
                     "KESTREL_DRIVES: bad item \"%s\" (expected a drive letter, '=' and an absolute directory)\n",
                     bad.c_str());
      }
      return kDosErrInvalidDrive;
    }
    if (value != nullptr) Drives() = table;
    g_table_given = value != nullptr;
    ProgramPath().clear();
    ProgramHostPath().clear();
    if (argv0 == nullptr || *argv0 == '\0') return kDosOk;
    if (LooksLikeDosPath(argv0)) {
      // Already a DOS path (a child started by Dos_Spawn): made absolute in
      // DOS terms against the drive's current directory.
      std::string host;
      if (dos_internal::Resolve(argv0, &host) == kDosOk) {
        ProgramHostPath() = host;
        std::string dos = HostToDos(host);
        ProgramPath() = dos.size() <= static_cast<size_t>(kDosPathMax) ? dos : "";
      }
      return kDosOk;
    }
    std::string host;
    if (std::strchr(argv0, '/') != nullptr) {
      if (argv0[0] == '/') {
        host = argv0;
      } else {
        char buf[4096];
        if (::getcwd(buf, sizeof buf) != nullptr) host = std::string(buf) + "/" + argv0;
      }
    } else if (const char* path = std::getenv("PATH")) {
      std::string p = path;
      size_t i = 0;
      while (i <= p.size()) {
        size_t j = p.find(':', i);
        if (j == std::string::npos) j = p.size();
        std::string candidate = j > i ? p.substr(i, j - i) : std::string(".");
        candidate.append("/").append(argv0);
        if (::access(candidate.c_str(), X_OK) == 0) {
          if (candidate[0] != '/') {
            char buf[4096];
            if (::getcwd(buf, sizeof buf) != nullptr) candidate = std::string(buf) + "/" + candidate;
          }
          host = candidate;
          break;
        }
        i = j + 1;
      }
    }
    if (!host.empty()) {
      ProgramHostPath() = JoinHost(HostComponents(host));
      std::string dos = HostToDos(host);
      ProgramPath() = dos.size() <= static_cast<size_t>(kDosPathMax) ? dos : "";
    }
    return kDosOk;
  } catch (...) {
    return kDosErrNoMemory;
  }
}

const char* Dos_ProgramPath() noexcept { return ProgramPath().c_str(); }

const char* Dos_ProgramHostPath() noexcept { return ProgramHostPath().c_str(); }

std::string Dos_DriveTableText() {
  std::string text;
  const auto& drives = Drives();
  for (int i = 0; i < 26; ++i) {
    const Drive& d = drives[static_cast<size_t>(i)];
    if (!d.mapped) continue;
    if (!text.empty()) text += ';';
    text += static_cast<char>('A' + i);
    text += '=';
    text += d.host.empty() ? "/" : d.host;
  }
  if (text.empty()) text = "(no drive)";
  if (!g_table_given) text += " (KESTREL_DRIVES is not set)";
  return text;
}

void Dos_TellUnmappedDrives() noexcept {
  const uint32_t fresh = g_unmapped_named & ~g_unmapped_told;
  if (fresh == 0) return;
  g_unmapped_told |= fresh;
  try {
    const std::string table = Dos_DriveTableText();
    for (int i = 0; i < 26; ++i) {
      if ((fresh & (1u << i)) == 0) continue;
      std::fprintf(stderr, "KESTREL_DRIVES: a path named drive %c:, which is not in the drive table %s\n", 'A' + i,
                   table.c_str());
    }
    std::fflush(stderr);
  } catch (...) {
    // Out of memory for the note: the run's own result still stands.
  }
}

int Dos_DriveExists(char letter) noexcept {
  char u = Upper(letter);
  if (u < 'A' || u > 'Z') return 0;
  return Drives()[static_cast<size_t>(u - 'A')].mapped ? 1 : 0;
}

char Dos_CurrentDrive() noexcept {
  try {
    int d = CurrentDriveIndex(nullptr);
    return d < 0 ? '\0' : static_cast<char>('A' + d);
  } catch (...) {
    return '\0';
  }
}

int16_t Dos_GetCwd(char* out, size_t size) noexcept {
  try {
    if (size > 0) out[0] = '\0';
    std::vector<std::string> rest;
    int d = CurrentDriveIndex(&rest);
    if (d < 0) return kDosErrPathNotFound;
    std::string dos;
    dos += static_cast<char>('A' + d);
    dos += ":\\";
    for (size_t i = 0; i < rest.size(); ++i) {
      if (i > 0) dos += "\\";
      dos += rest[i];
    }
    if (dos.size() + 1 > size) return kDosErrInvalidFunction;
    std::memcpy(out, dos.c_str(), dos.size() + 1);
    return kDosOk;
  } catch (...) {
    return kDosErrNoMemory;
  }
}

int16_t Dos_ResolvePath(const char* dos_path, char* out, size_t size) noexcept {
  try {
    if (size > 0) out[0] = '\0';
    std::string host;
    int16_t rc = dos_internal::Resolve(dos_path, &host);
    if (rc != kDosOk) return rc;
    if (host.size() + 1 > size) return kDosErrPathNotFound;
    std::memcpy(out, host.c_str(), host.size() + 1);
    return kDosOk;
  } catch (...) {
    return kDosErrNoMemory;
  }
}

int16_t Dos_HostToDos(const char* host_path, char* out, size_t size) noexcept {
  try {
    if (size > 0) out[0] = '\0';
    std::string host = host_path;
    if (host.empty() || host[0] != '/') {
      char cwd[4096];
      if (::getcwd(cwd, sizeof cwd) == nullptr) return kDosErrPathNotFound;
      host = std::string(cwd) + "/" + host;
    }
    const std::string dos = HostToDos(host);
    if (dos.empty()) return kDosErrPathNotFound;
    if (dos.size() + 1 > size) return kDosErrInvalidFunction;
    std::memcpy(out, dos.c_str(), dos.size() + 1);
    return kDosOk;
  } catch (...) {
    return kDosErrNoMemory;
  }
}

int16_t Dos_HostToDosAnywhere(const char* host_path, char* out, size_t size) noexcept {
  const int16_t direct = Dos_HostToDos(host_path, out, size);
  if (direct != kDosErrPathNotFound) return direct;
  try {
    std::string host = host_path;
    if (host.empty() || host.back() == '/') return kDosErrPathNotFound;
    const size_t slash = host.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : host.substr(0, slash);
    const std::string name = slash == std::string::npos ? host : host.substr(slash + 1);
    char* real = ::realpath(directory.c_str(), nullptr);
    if (real == nullptr) return kDosErrPathNotFound;
    const std::string resolved = real;
    std::free(real);
    struct stat st;
    if (::stat(resolved.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kDosErrPathNotFound;
    if (resolved.find_first_of(";=") != std::string::npos || name == "." || name == "..") return kDosErrPathNotFound;
    for (char letter = 'Z'; letter >= 'D'; --letter) {
      if (Dos_DriveExists(letter) != 0) continue;
      std::string table = Dos_DriveTableText();
      if (const size_t note = table.find(" ("); note != std::string::npos) table.erase(note);
      const std::string mapped = table + (table.empty() ? "" : ";") + letter + "=" + resolved;
      if (Dos_SetDrives(mapped.c_str()) != kDosOk) return kDosErrPathNotFound;
      const std::string dos = std::string(1, letter) + ":\\" + name;
      if (dos.size() + 1 > size) return kDosErrInvalidFunction;
      std::memcpy(out, dos.c_str(), dos.size() + 1);
      return kDosOk;
    }
    return kDosErrPathNotFound;
  } catch (...) {
    return kDosErrNoMemory;
  }
}
