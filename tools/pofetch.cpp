// tools/pofetch.cpp: a stand-in for the post office's fetch program, for
// tests and the demo. It is installed as SMTPGET.BIN in the common area and
// started by KSTRL with the fetch program's command line:
//
//   SMTPGET.BIN -BF<log> <fetched file> -D<mail drive> -H -F2 [-VER] [-MS] [-K]
//
// The post office's outgoing mail waits in its outbox: the folder OUTBOX at
// the root of the mail drive (for -DM, M:\OUTBOX). Each file *.MMF there is
// one or more MMFF messages with CR LF line ends, with or without a leading
// VERSION line. A fetch moves those files, in the order of their names, to
// the end of the fetched-messages file (created with the version line
// "VERSION:3.00" when it does not exist) and removes them from the outbox.
// Files of any other name are left alone, so a writer fills the outbox by
// writing NAME.TMP and renaming it to NAME.MMF once it is whole.
//
// Control file OUTBOX\FETCH.CTL (optional), lines KEY=value:
//   STATUS=n  end with exit status n at once, moving nothing
//   BATCH=n   move at most n message files in one fetch (0: all)
//
// The log named by -BF is written anew each time (text mode): one line
// saying how many message files were fetched, and the version block for
// -VER. Exit status 0, or the STATUS asked for; 2 for a command line
// without the fetched file, 3 when the fetched file cannot be written.
//
// A fetch costs about what a copy of the message files costs, whatever the
// number waiting: the outbox is read once, and each file is moved, read and
// removed by one host call each (a stand-in may use the host directly; the
// fetched file itself is written through the platform's streams).
// Hidden and system attributes are not looked at: every regular file whose
// name ends in .MMF, in any case, is a message file.
//
// A fetch that is killed at any moment neither loses nor doubles a message.
// The files are first claimed by renaming them into OUTBOX\CLAIMED; the new
// fetched file is written beside the old one as .NEW and synced; the marker
// CLAIMED\COMMIT.OK then says that the .NEW file holds every claimed
// message; the .NEW file is renamed over the fetched file and only then are
// the claimed files and the marker removed. The next fetch first finishes or
// undoes what a killed one left: with the marker it completes the commit,
// without it it drops the .NEW file and takes the claimed files again.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/file.h"
#include "common/tok.h"
#include "platform/dos.h"

namespace {

constexpr const char* kVersionLine = "VERSION:3.00\r\n";

struct Options {
  std::string log;
  std::string fetched;
  char drive = 'M';
  bool version = false;
};

struct Control {
  int status = 0;
  bool has_status = false;
  size_t batch = 0;
};

bool StartsWithNoCase(const char* text, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return strnlen(text, n) == n && Tok_SameName(std::string_view(text, n), prefix);
}

bool Exists(const std::string& path, uint8_t mask = 0) { return File_Exists(path.c_str(), mask) == 1; }

// The host path of a DOS directory; "" when it lies on no drive.
std::string HostPath(const std::string& dos_path) {
  char host[4096];
  return Dos_ResolvePath(dos_path.c_str(), host, sizeof host) == kDosOk ? std::string(host) : std::string();
}

// A message file's name: it ends in .MMF, in any case.
bool IsMessageName(const char* name) {
  const char* dot = std::strrchr(name, '.');
  return dot != nullptr && dot != name && Tok_SameName(dot + 1, "MMF");
}

// The message files of a host directory, sorted: one read of the
// directory, a stat only where the entry's type is not given.
std::vector<std::string> ListHost(const std::string& directory) {
  std::vector<std::string> names;
  DIR* d = ::opendir(directory.c_str());
  if (d == nullptr) return names;
  while (const struct dirent* e = ::readdir(d)) {
    if (!IsMessageName(e->d_name)) continue;
    bool regular = e->d_type == DT_REG;
    if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
      struct stat st;
      regular = ::stat((directory + "/" + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }
    if (regular) names.emplace_back(e->d_name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

Control ReadControl(const std::string& outbox) {
  Control control;
  DosFile* f = nullptr;
  std::string path = outbox + "\\FETCH.CTL";
  if (!Exists(path) || File_Open(&f, path.c_str(), "rt") != 0) return control;
  char line[256];
  for (;;) {
    int16_t rc = File_ReadLine(f, line, sizeof line, 1);
    if (line[0] != '\0') {
      if (StartsWithNoCase(line, "STATUS=")) {
        control.status = std::atoi(line + 7);
        control.has_status = true;
      } else if (StartsWithNoCase(line, "BATCH=")) {
        int n = std::atoi(line + 6);
        control.batch = n > 0 ? static_cast<size_t>(n) : 0;
      }
    }
    if (rc != 0) break;
  }
  (void)File_Close(f);
  return control;
}

// Appends the whole of source to destination; with skip_version a first
// line that reads VERSION:... is left out (the fetched file has its own).
bool AppendFile(DosFile* destination, const std::string& source, bool skip_version) {
  DosFile* in = nullptr;
  if (File_Open(&in, source.c_str(), "rb") != 0) return false;
  std::vector<char> buffer(8192);
  bool first = skip_version;
  bool ok = true;
  for (;;) {
    uint16_t got = 0;
    int16_t rc = File_Read(in, buffer.data(), static_cast<uint16_t>(buffer.size()), &got);
    if (rc != 0 && rc != kFileEof) {
      ok = false;
      break;
    }
    size_t from = 0;
    if (first && got > 0) {
      first = false;
      if (got >= 8 && StartsWithNoCase(buffer.data(), "VERSION:")) {
        const char* lf = static_cast<const char*>(std::memchr(buffer.data(), '\n', got));
        if (lf != nullptr) from = static_cast<size_t>(lf - buffer.data()) + 1;
      }
    }
    if (got > from && File_Write(destination, buffer.data() + from, static_cast<uint16_t>(got - from)) != 0) {
      ok = false;
      break;
    }
    if (rc == kFileEof || got == 0) break;
  }
  (void)File_Close(in);
  return ok;
}

// Appends the host file path to destination, leaving out a first line that
// reads VERSION:... (the fetched file has its own).
bool AppendHostFile(DosFile* destination, const std::string& path, std::vector<char>* buffer) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = true;
  bool first = true;
  for (;;) {
    const ssize_t got = ::read(fd, buffer->data(), buffer->size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ok = false;
      break;
    }
    if (got == 0) break;
    const char* from = buffer->data();
    size_t length = static_cast<size_t>(got);
    if (first) {
      first = false;
      if (length >= 8 && StartsWithNoCase(from, "VERSION:")) {
        const char* lf = static_cast<const char*>(std::memchr(from, '\n', length));
        if (lf != nullptr) {
          length -= static_cast<size_t>(lf + 1 - from);
          from = lf + 1;
        }
      }
    }
    if (length > 0 && Dos_Write(destination, from, length) != length) {
      ok = false;
      break;
    }
  }
  ::close(fd);
  return ok;
}

std::string NewFileName(const std::string& fetched) {
  size_t slash = fetched.find_last_of("\\/:");
  size_t dot = fetched.find_last_of('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) return fetched.substr(0, dot) + ".NEW";
  return fetched + ".NEW";
}

// Writes the new fetched file: the old one (or the version line) and every
// claimed file. True when it is whole and synced.
bool WriteNewFile(const std::string& fetched, const std::string& fresh, const std::string& claimed_host,
                  const std::vector<std::string>& names) {
  (void)File_Delete(fresh.c_str());
  DosFile* out = nullptr;
  if (File_Open(&out, fresh.c_str(), "wb") != 0) return false;
  bool ok = true;
  int32_t size = 0;
  if (Exists(fetched) && File_Size(&size, fetched.c_str()) == 0 && size > 0) {
    ok = AppendFile(out, fetched, false);
  } else {
    ok = File_Write(out, kVersionLine, static_cast<uint16_t>(std::strlen(kVersionLine))) == 0;
  }
  std::vector<char> buffer(65536);
  for (const std::string& name : names) {
    if (!ok) break;
    ok = AppendHostFile(out, claimed_host + "/" + name, &buffer);
  }
  if (ok && Dos_Sync(out) != 0) ok = false;
  if (File_Close(out) != 0) ok = false;
  if (!ok) (void)File_Delete(fresh.c_str());
  return ok;
}

// Removes the claimed files and the commit marker once the fetched file
// holds them.
void FinishCommit(const std::string& claimed, const std::vector<std::string>& names) {
  const std::string host = HostPath(claimed);
  for (const std::string& name : names) (void)::unlink((host + "/" + name).c_str());
  (void)File_Delete((claimed + "\\COMMIT.OK").c_str());
}

// Finishes what a killed fetch left: the marker means the .NEW file holds
// the claimed messages (or has already replaced the fetched file).
void Recover(const std::string& fetched, const std::string& fresh, const std::string& claimed) {
  if (Exists(claimed + "\\COMMIT.OK")) {
    if (Exists(fresh)) (void)Dos_Rename(fresh.c_str(), fetched.c_str());
    if (File_SyncDirectoryOf(fetched.c_str()) != 0) return;  // the claimed files stay until it is on disk
    FinishCommit(claimed, ListHost(HostPath(claimed)));
  } else if (Exists(fresh)) {
    (void)File_Delete(fresh.c_str());
  }
}

int Fetch(const Options& options, DosFile* log) {
  std::string outbox = std::string(1, options.drive) + ":\\OUTBOX";
  Control control = ReadControl(outbox);
  if (control.has_status) {
    if (log != nullptr) {
      std::string line = "Fetch: ended with status " + std::to_string(control.status) + " as asked\n";
      (void)File_Write(log, line.data(), static_cast<uint16_t>(line.size()));
    }
    return control.status;
  }
  const std::string fresh = NewFileName(options.fetched);
  const std::string claimed = outbox + "\\CLAIMED";
  if (Exists(outbox, kDosAttrDirectory)) {
    if (!Exists(claimed, kDosAttrDirectory)) (void)Dos_MkDir(claimed.c_str());
    Recover(options.fetched, fresh, claimed);
    // Claim the waiting files, up to the batch size.
    const std::string outbox_host = HostPath(outbox);
    const std::string claimed_host = HostPath(claimed);
    std::vector<std::string> taken = ListHost(claimed_host);
    for (const std::string& name : ListHost(outbox_host)) {
      if (control.batch != 0 && taken.size() >= control.batch) break;
      if (::rename((outbox_host + "/" + name).c_str(), (claimed_host + "/" + name).c_str()) == 0) {
        taken.push_back(name);
      }
    }
    std::sort(taken.begin(), taken.end());
    if (!taken.empty()) {
      if (!WriteNewFile(options.fetched, fresh, claimed_host, taken)) {
        if (log != nullptr) {
          std::string line = "Fetch: cannot write " + options.fetched + "\n";
          (void)File_Write(log, line.data(), static_cast<uint16_t>(line.size()));
        }
        return 3;
      }
      // The marker says the .NEW file holds the claimed messages: so the
      // .NEW file's name is on disk before it, and the marker, with the
      // claims into CLAIMED, before the .NEW file takes the fetched file's
      // place; the claims' leaving the outbox too, so that no claimed file
      // comes back there after its copy is fetched.
      DosFile* marker = nullptr;
      const std::string marker_path = claimed + "\\COMMIT.OK";
      if (File_SyncDirectoryOf(fresh.c_str()) != 0 || File_Open(&marker, marker_path.c_str(), "wb") != 0 ||
          File_Close(marker) != 0 || File_SyncDirectoryOf(marker_path.c_str()) != 0 ||
          File_SyncDirectoryOf((outbox + "\\COMMIT.OK").c_str()) != 0 ||
          Dos_Rename(fresh.c_str(), options.fetched.c_str()) != kDosOk) {
        return 3;
      }
      // The fetched file's data is synced; its new name must be on disk too
      // before the post office's copies go.
      if (File_SyncDirectoryOf(options.fetched.c_str()) != 0) return 3;
      FinishCommit(claimed, taken);
    }
    if (log != nullptr) {
      std::string line = "Fetch: " + std::to_string(taken.size()) + " message file(s) taken from " + outbox + "\n";
      (void)File_Write(log, line.data(), static_cast<uint16_t>(line.size()));
    }
    return 0;
  }
  if (log != nullptr) {
    std::string line = "Fetch: no outbox " + outbox + "\n";
    (void)File_Write(log, line.data(), static_cast<uint16_t>(line.size()));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (Dos_Init(argc > 0 ? argv[0] : nullptr) != 0) return 2;
  Options options;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (StartsWithNoCase(a, "-BF")) {
      options.log = a + 3;
    } else if (StartsWithNoCase(a, "-VER")) {
      options.version = true;
    } else if (StartsWithNoCase(a, "-D")) {
      if (a[2] != '\0') options.drive = a[2];
    } else if (a[0] != '-') {
      options.fetched = a;
    }
  }
  DosFile* log = nullptr;
  if (!options.log.empty() && File_Open(&log, options.log.c_str(), "wt") != 0) log = nullptr;
  if (log != nullptr && options.version) {
    const char* block = "Module: SMTPGET stand-in\nVersion: 1.00\n";
    (void)File_Write(log, block, static_cast<uint16_t>(std::strlen(block)));
  }
  int status = 2;
  if (!options.fetched.empty()) {
    status = Fetch(options, log);
  } else if (log != nullptr) {
    const char* line = "Fetch: no fetched-messages file on the command line\n";
    (void)File_Write(log, line, static_cast<uint16_t>(std::strlen(line)));
  }
  if (log != nullptr) (void)File_Close(log);
  return status;
}
