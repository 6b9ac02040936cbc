// platform/dos_process.cpp: starting a child, the environment, local time
// and the pseudo-random generator.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/dos_internal.h"

// Runs a child program to its end, breaks times into local calendar fields and yields
// pseudo-random numbers. A program name holding a separator or colon goes through the drive table,
// while a bare one is left to the PATH search. Dos_Rand and Dos_SRand share one process-wide
// state.
extern char** environ;

namespace {

bool NamesPath(const char* s) {
  for (const char* p = s; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/' || *p == ':') return true;
  }
  return false;
}

unsigned long& RandState() {
  static unsigned long next = 1;
  return next;
}

}  // namespace

namespace {

// Why an exec failed, as DOS names it.
int16_t SpawnFailure(int error) {
  switch (error) {
    case ENOENT:
      return kDosErrFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kDosErrPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
      return kDosErrAccessDenied;
    case ENOEXEC:
    case ELIBBAD:
      return kDosErrBadFormat;
    case ENOMEM:
    case E2BIG:
    case EAGAIN:
      return kDosErrNoMemory;
    default:
      return kDosErrInvalidFunction;
  }
}

}  // namespace

int Dos_Spawn(const char* const* argv, int16_t* why) noexcept {
  int16_t unused = 0;
  if (why == nullptr) why = &unused;
  *why = kDosErrInvalidFunction;
  try {
    if (argv == nullptr || argv[0] == nullptr) return -1;
    std::vector<char*> args;
    for (const char* const* a = argv; *a != nullptr; ++a) args.push_back(const_cast<char*>(*a));
    args.push_back(nullptr);
    pid_t pid;
    int rc;
    if (NamesPath(argv[0])) {
      std::string host;
      if (dos_internal::Resolve(argv[0], &host) != kDosOk) {
        *why = kDosErrPathNotFound;
        return -1;
      }
      rc = ::posix_spawn(&pid, host.c_str(), nullptr, nullptr, args.data(), environ);
    } else {
      rc = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, args.data(), environ);
    }
    if (rc != 0) {
      *why = SpawnFailure(rc);
      return -1;
    }
    *why = 0;
    int status = 0;
    pid_t w;
    do {
      w = ::waitpid(pid, &status, 0);
    } while (w < 0 && errno == EINTR);
    if (w < 0) return -1;
    if (WIFEXITED(status)) {
      // posix_spawn reports a failed exec as exit status 127.
      return WEXITSTATUS(status) & 0xFF;
    }
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
  } catch (...) {
    return -1;
  }
}

const char* Dos_GetEnv(const char* name) noexcept { return std::getenv(name); }

void Dos_LocalTime(int64_t seconds, DosTime* out) noexcept {
  time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  ::localtime_r(&t, &tm);
  out->year = tm.tm_year + 1900;
  out->month = tm.tm_mon + 1;
  out->day = tm.tm_mday;
  out->hour = tm.tm_hour;
  out->minute = tm.tm_min;
  // A leap second may arrive as 60 and is held at 59.
  out->second = tm.tm_sec > 59 ? 59 : tm.tm_sec;
  out->weekday = tm.tm_wday;
}

int64_t Dos_TimeNow() noexcept { return static_cast<int64_t>(std::time(nullptr)); }

void Dos_Now(DosTime* out) noexcept { Dos_LocalTime(Dos_TimeNow(), out); }

int Dos_Rand() noexcept {
  unsigned long& next = RandState();
  // The mask keeps 32 bits where unsigned long is wider. From state 1 this gives 1103527590, whose
  // upper half makes the result 16838.
  next = (next * 1103515245ul + 12345ul) & 0xFFFFFFFFul;
  return static_cast<int>((next / 65536ul) % 32768ul);
}

void Dos_SRand(unsigned seed) noexcept { RandState() = seed; }
