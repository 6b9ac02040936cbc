// admin/adm_deadcmd.cpp: `kestrel dead` (see adm_deadcmd.h).
#include "admin/adm_deadcmd.h"

#include <getopt.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "admin/adm_dead.h"
#include "admin/adm_journal.h"
#include "admin/adm_qscan.h"
#include "platform/dos.h"
#include "processor/log/act.h"
#include "processor/log/log.h"
#include "processor/mmff/mmff.h"
#include "processor/mmff/mmff_file.h"
#include "processor/mmff/mmff_read.h"
#include "processor/routing/journal.h"
#include "processor/routing/recover.h"
#include "processor/routing/route.h"
#include "processor/routing/split.h"

namespace {

// Printed to standard output for --help and to standard error when no command is given. The text
// is kept in step by hand: the default of 30 seconds repeats DeadArgs::wait_seconds, and the exit
// statuses are a promise to scripts that call the program.
constexpr char kUsage[] =
    "Usage: kestrel dead COMMAND [OPTION ...]\n"
    "The dead letters: what the polls set aside in KSPMMFF.BAD of the common area,\n"
    "a message cut short by the end of the fetched mail (768) with the messages\n"
    "fetched after it, or a message without recipients (770). They are numbered\n"
    "1, 2, ... in the file's order, as 'dead list' shows.\n"
    "\n"
    "Commands:\n"
    "  list [--json]      every dead letter: when and why it was set aside, its size,\n"
    "                     sender, subject, recipients, and the whole messages in it\n"
    "  show N             one dead letter in full, with each whole message in it\n"
    "  export N FILE      write its bytes, as they are, to the new MMFF file FILE\n"
    "  salvage N          queue each whole message in it for its gateways, as a poll\n"
    "                     stores fetched mail; what cannot be read stays\n"
    "  purge N            take it out of the file for good\n"
    "\n"
    "Options:\n"
    "  --wait SECONDS   salvage, purge: wait at most this long for a running poll\n"
    "                   to end (30)\n"
    "  --help           this text\n"
    "FILE is a host path or a DOS path. list, show and export take no lock; salvage\n"
    "and purge work under the processor's lock KSTRL.LCK.\n"
    "Exit status: 0 done; 1 failed or done only in part (no such dead letter); 2\n"
    "wrong command line; 3 installation unreadable; 4 the lock stayed held.\n";

// Dead-letter strings are code page 437 as written in the file, so they pass through here before
// being printed. The conversion takes a C string: whatever follows a NUL byte inside the text is
// not shown.
std::string Text(const std::string& text) { return Journal_Utf8(text.c_str()); }

// Returns the usage status so that a caller can report and leave in one statement.
int Usage(const std::string& problem) {
  std::fprintf(stderr, "kestrel: dead: %s\nTry 'kestrel dead --help'.\n", problem.c_str());
  return kAdmExitUsage;
}

// number stays 0 for list, which is distinct from any dead letter because numbering begins at 1.
// file points into argv and is not owned.
struct DeadArgs {
  std::string command;
  int wait_seconds = 30;
  bool json = false;
  uint32_t number = 0;
  const char* file = nullptr;
};

// Returns kAdmExitOk to go on, -1 when the help was printed and the program should end with
// success, or the usage status after a reported mistake. The caller must have checked that argv[1]
// exists.
int ParseArgs(int argc, char** argv, DeadArgs* args) {
  args->command = argv[1];
  static const option kLong[] = {{"wait", required_argument, nullptr, 'w'},
                                 {"json", no_argument, nullptr, 'j'},
                                 {"help", no_argument, nullptr, 'h'},
                                 {nullptr, 0, nullptr, 0}};
  // With glibc, 0 rather than 1 makes getopt start afresh, dropping state left from an earlier
  // scan of another argument vector. opterr is cleared because Usage prints the messages itself.
  optind = 0;
  opterr = 0;
  int c;
  const int n = argc - 1;
  // Shifted by one so that the command stands where getopt expects the program name and skips it.
  // From here on optind counts in v, not in argv.
  char** v = argv + 1;
  // getopt_long moves operands behind the options, so "purge 3 --wait 5" works as well as "purge
  // --wait 5 3"; after the loop the operands are v[optind] up to v[n - 1].
  while ((c = getopt_long(n, v, "", kLong, nullptr)) != -1) {
    switch (c) {
      case 'w': {
        uint32_t seconds = 0;
        // The limit of one day also keeps the later conversion to int in range.
        if (!Adm_ParseNumber(optarg, &seconds) || seconds > 86400) return Usage("--wait takes seconds (0 to 86400)");
        args->wait_seconds = static_cast<int>(seconds);
        break;
      }
      case 'j':
        args->json = true;
        break;
      case 'h':
        std::fputs(kUsage, stdout);
        return -1;
      default:
        return Usage(std::string("unknown option ") + v[optind - 1] + " for dead " + args->command);
    }
  }
  const std::string& cmd = args->command;
  if (args->json && cmd != "list") return Usage("--json is for list");
  std::vector<const char*> rest(v + optind, v + n);
  // Operands required: none for list, a number and a file for export, one number for show, salvage
  // and purge.
  const size_t wanted = cmd == "list" ? 0 : cmd == "export" ? 2 : 1;
  if (rest.size() != wanted) {
    if (cmd == "list") return Usage("dead list takes no arguments");
    return Usage("dead " + cmd +
                 (cmd == "export" ? " takes a dead letter's number and a file" : " takes one dead letter's number"));
  }
  // rest[0] exists here because the operand count was checked above. 0 is refused along with text
  // that is not a number, since Find counts from 1.
  if (wanted >= 1 && (!Adm_ParseNumber(rest[0], &args->number) || args->number == 0)) {
    return Usage(std::string("not a dead letter's number: ") + rest[0]);
  }
  if (wanted == 2) args->file = rest[1];
  return kAdmExitOk;
}

const char* ReasonText(int16_t reason) {
  if (reason == kAdmDeadCutShort) return "cut short";
  if (reason == kAdmDeadNoRecipients) return "no recipients";
  return "whole messages";
}

// has_recipients is false for a message already taken, so this counts only what a salvage would
// still try to queue: of three whole messages, one taken and one without recipients, the answer is
// 1.
int WholeToQueue(const AdmDeadLetter& letter) {
  int n = 0;
  for (const AdmDeadMessage& m : letter.messages) n += m.has_recipients ? 1 : 0;
  return n;
}

// Offsets are positions in the dead-letter file, not within the dead letter. An unlogged time or
// gateway becomes null rather than an empty string, and whole_messages counts the taken messages
// too.
nlohmann::json Json(const AdmDeadLetter& d, const char* path) {
  nlohmann::json recipients = nlohmann::json::array();
  for (const std::string& r : d.recipients) recipients.push_back(Text(r));
  nlohmann::json messages = nlohmann::json::array();
  for (const AdmDeadMessage& m : d.messages) {
    messages.push_back({{"subject", Text(m.subject)},
                        {"offset", m.begin},
                        {"size", m.end - m.begin},
                        {"has_recipients", m.has_recipients}});
  }
  return {{"number", d.number},
          {"reason", d.reason},
          {"reason_text", ReasonText(d.reason)},
          {"set_aside", d.set_aside.empty() ? nlohmann::json() : nlohmann::json(d.set_aside)},
          {"gateway", d.gateway.empty() ? nlohmann::json() : nlohmann::json(d.gateway)},
          {"size", d.end - d.begin},
          {"offset", d.begin},
          {"sender", Text(d.sender)},
          {"subject", Text(d.subject)},
          {"date", Text(d.date)},
          {"recipients", recipients},
          {"whole_messages", d.messages.size()},
          {"messages", messages},
          {"dead_letter_file", path}};
}

int List(const AdmInstall& inst, const DeadArgs& args) {
  char path[kFilePathSize];
  std::vector<AdmDeadLetter> letters;
  // A missing dead-letter file is no failure here: the scan gives 0 with an empty vector, and the
  // list ends with totals of zero.
  const int16_t rc = Adm_DeadLetterPath(inst, path) ? Adm_DeadLetters(inst, &letters) : kFileOpenFailed;
  if (rc != 0) {
    std::fprintf(stderr, "kestrel: dead list: %s cannot be read (failure %d)\n", path, rc);
    return kAdmExitFailed;
  }
  int64_t bytes = 0;
  for (const AdmDeadLetter& d : letters) bytes += d.end - d.begin;
  if (args.json) {
    nlohmann::json out;
    out["dead_letters"] = nlohmann::json::array();
    for (const AdmDeadLetter& d : letters) out["dead_letters"].push_back(Json(d, path));
    out["totals"] = {{"dead_letters", letters.size()}, {"bytes", bytes}};
    // By default dump throws on a string that is not valid UTF-8. The path, gateway and time go in
    // without passing through Text, so bad bytes are replaced instead of losing the whole output.
    std::printf("%s\n", out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    return kAdmExitOk;
  }
  std::printf("%-4s %-19s %-4s %-14s %8s %5s  %s\n", "N", "SET ASIDE", "GW", "WHY", "SIZE", "WHOLE",
              "SENDER / SUBJECT / RECIPIENTS");
  for (const AdmDeadLetter& d : letters) {
    char why[32];
    std::snprintf(why, sizeof why, "%d %s", d.reason, ReasonText(d.reason));
    // Time and gateway come only from the activity log, hence the question marks without it; the
    // reason can still be told from the framing of the messages.
    std::printf("%-4d %-19s %-4s %-14s %8ld %5zu  %s\n", d.number, d.logged ? d.set_aside.c_str() : "?",
                d.logged ? d.gateway.c_str() : "?", d.reason == 0 ? "-" : why, static_cast<long>(d.end - d.begin),
                d.messages.size(), Text(d.sender).c_str());
    std::printf("%62s\"%s\"\n", "", Text(d.subject).c_str());
    for (const std::string& r : d.recipients) std::printf("%62sto %s\n", "", Text(r).c_str());
  }
  std::printf("-- %zu dead letter%s, %lld bytes, in %s\n", letters.size(), letters.size() == 1 ? "" : "s",
              static_cast<long long>(bytes), path);
  return kAdmExitOk;
}

// The dead letter numbered n, or nullptr (said on standard error).
const AdmDeadLetter* Find(const std::vector<AdmDeadLetter>& letters, uint32_t n, const std::string& cmd) {
  // The result points into the caller's vector, which must stay alive and unchanged while it is
  // used. With three dead letters, 3 gives letters[2], while 4 is reported as missing.
  if (n >= 1 && n <= letters.size()) return &letters[n - 1];
  std::fprintf(stderr, "kestrel: dead %s: there is no dead letter %u (%zu wait%s)\n", cmd.c_str(), n, letters.size(),
               letters.size() == 1 ? "s" : "");
  return nullptr;
}

// The whole file is scanned even for one dead letter, because numbers are not stored anywhere:
// they are the order in which the scan finds them.
int Show(const AdmInstall& inst, const DeadArgs& args) {
  char path[kFilePathSize];
  std::vector<AdmDeadLetter> letters;
  const int16_t rc = Adm_DeadLetterPath(inst, path) ? Adm_DeadLetters(inst, &letters) : kFileOpenFailed;
  if (rc != 0) {
    std::fprintf(stderr, "kestrel: dead show: %s cannot be read (failure %d)\n", path, rc);
    return kAdmExitFailed;
  }
  const AdmDeadLetter* d = Find(letters, args.number, "show");
  if (d == nullptr) return kAdmExitFailed;
  std::printf("%-12s %d\n", "Number:", d->number);
  std::printf("%-12s %s, bytes %ld to %ld (%ld bytes)\n", "File:", path, static_cast<long>(d->begin),
              static_cast<long>(d->end), static_cast<long>(d->end - d->begin));
  if (d->logged) {
    std::printf("%-12s %s by a run of the %s gateway: %d %s\n", "Set aside:", d->set_aside.c_str(), d->gateway.c_str(),
                d->reason, ReasonText(d->reason));
  } else {
    std::printf("%-12s the activity log does not tell; %s\n", "Set aside:",
                d->reason == kAdmDeadCutShort       ? "its first message is cut short (768)"
                : d->reason == kAdmDeadNoRecipients ? "its message has no recipients (770)"
                                                    : "it holds whole messages alone");
  }
  std::printf("%-12s %s\n", "Date:", Text(d->date).c_str());
  std::printf("%-12s %s\n", "Subject:", Text(d->subject).c_str());
  std::printf("%-12s %s\n", "From:", Text(d->sender).c_str());
  for (const std::string& r : d->recipients) std::printf("%-12s %s\n", "Recipient:", Text(r).c_str());
  std::printf("%-12s %zu, %d to queue\n", "Whole:", d->messages.size(), WholeToQueue(*d));
  for (const AdmDeadMessage& m : d->messages) {
    std::printf("  at %-9ld %7ld bytes  %s\"%s\"\n", static_cast<long>(m.begin), static_cast<long>(m.end - m.begin),
                m.has_recipients ? "" : "(no recipients) ", Text(m.subject).c_str());
  }
  return kAdmExitOk;
}

// Copies [from, to) of source into destination where it stands.
int16_t CopyBytes(DosFile* destination, DosFile* source, int32_t from, int32_t to) {
  // Neighbouring drop ranges, or one at the start of the file, leave an empty gap to copy; that
  // counts as success without a call to File_CopyRange.
  return to > from ? File_CopyRange(destination, source, from, to - from) : 0;
}

// The scan and the copy use one open stream, without the lock. Should a salvage or purge rename a
// new file into place meanwhile, the offsets found still belong to the bytes being copied.
int Export(const AdmInstall& inst, const DeadArgs& args) {
  char target[kFilePathSize];
  if (Adm_ToDosFile(args.file, target) != 0) {
    std::fprintf(stderr, "kestrel: dead export: %s cannot be written: its directory does not exist\n", args.file);
    return kAdmExitFailed;
  }
  char path[kFilePathSize];
  if (!Adm_DeadLetterPath(inst, path)) return kAdmExitFailed;
  DosFile* in = nullptr;
  // Unlike list, a missing file is a failure here, since the numbered dead letter asked for cannot
  // exist.
  if (File_Exists(path, 0) != 1 || File_Open(&in, path, "rb") != 0) {
    std::fprintf(stderr, "kestrel: dead export: there is no dead letter %u (no %s)\n", args.number, path);
    return kAdmExitFailed;
  }
  std::vector<AdmDeadLetter> letters;
  int16_t rc = Adm_ScanDeadLetters(inst, in, &letters);
  const AdmDeadLetter* d = rc == 0 ? Find(letters, args.number, "export") : nullptr;
  // Either the scan failed, which is reported below, or Find has already said that the number does
  // not exist.
  if (d == nullptr) {
    (void)File_Close(in);
    if (rc != 0) std::fprintf(stderr, "kestrel: dead export: %s cannot be read (failure %d)\n", path, rc);
    return kAdmExitFailed;
  }
  // Must come before the open, because "wb" would empty an existing file. The attribute mask makes
  // directories, hidden and system files count as existing too.
  if (File_Exists(target, kDosAttrDirectory | kDosAttrHidden | kDosAttrSystem) != 0) {
    (void)File_Close(in);
    std::fprintf(stderr, "kestrel: dead export: %s exists; nothing written: name a new file\n", target);
    return kAdmExitFailed;
  }
  DosFile* out = nullptr;
  rc = File_Open(&out, target, "wb");
  if (rc == 0) {
    // An MMFF file begins with its version line; the first dead letter has
    // the fetched file's own, the others get one.
    char head[8] = {};
    uint16_t got = 0;
    // head holds exactly the 8 characters of "VERSION:" without a terminating NUL, so it is
    // compared with memcmp. A read of fewer than 8 bytes counts as having no version line.
    if (File_Seek(in, d->begin, 0) != 0 || File_Read(in, head, sizeof head, &got) != 0) rc = kFileReadError;
    if (rc == 0 && !(got == sizeof head && std::memcmp(head, "VERSION:", sizeof head) == 0)) {
      static constexpr char kVersion[] = "VERSION:3.00\r\n";
      // sizeof includes the terminating NUL, which must not reach the file: 14 bytes are written.
      rc = File_Write(out, kVersion, sizeof kVersion - 1);
    }
    // The range begins at d->begin again, so the 8 bytes looked at above are copied with the rest.
    if (rc == 0) rc = CopyBytes(out, in, d->begin, d->end);
    // Closed whatever happened before. A failure to close counts as a failed export, since
    // buffered bytes may be written only then, but an earlier failure code is kept.
    const int16_t closed = File_Close(out);
    if (rc == 0) rc = closed;
  }
  (void)File_Close(in);
  if (rc != 0) {
    std::fprintf(stderr, "kestrel: dead export: %s could not be written (failure %d)\n", target, rc);
    return kAdmExitFailed;
  }
  // The size is that of the dead letter itself; a version line put before it is not counted.
  std::printf("dead letter %u (%ld bytes) exported to %s\n", args.number, static_cast<long>(d->end - d->begin), target);
  return kAdmExitOk;
}

// Whether the bytes of the file outside the ranges hold anything but
// VERSION and empty lines: a file with nothing else is deleted, not kept.
bool KeepsContent(DosFile* in, int32_t size, const std::vector<std::pair<int32_t, int32_t>>& drop) {
  int32_t at = 0;
  // Runs once more than there are ranges, to cover the tail. For a size of 1000 and the ranges
  // [100,400) and [400,900), the stretches looked at are [0,100), the empty [400,400), and
  // [900,1000).
  for (size_t i = 0; i <= drop.size(); ++i) {
    const int32_t to = i < drop.size() ? drop[i].first : size;
    // When the stretch cannot be reached, the answer is that content remains, so that the file is
    // rewritten rather than deleted.
    if (File_Seek(in, at, 0) != 0) return true;
    char line[2050];
    int32_t position = at;
    while (position < to) {
      const size_t got = Dos_Gets(in, line, sizeof line);
      if (got == 0) break;
      // Position advances by the bytes returned, line ends included, to be comparable with the
      // file offsets in the ranges.
      position += static_cast<int32_t>(got);
      const std::string text(line, got);
      if (text.find_first_not_of(" \t\r\n") == std::string::npos) continue;
      if (text.rfind("VERSION:", 0) == 0) continue;
      return true;
    }
    if (i < drop.size()) at = drop[i].second;
  }
  return false;
}

// Rewrites the dead-letter file without the byte ranges given (sorted, not
// overlapping): a copy under a drawn name beside it, synced, renamed over
// it. *left is false when the file held nothing more and was deleted.
int16_t RewriteWithout(const char* common, const char* path, const std::vector<std::pair<int32_t, int32_t>>& drop,
                       bool* left) {
  *left = true;
  DosFile* in = nullptr;
  if (File_Open(&in, path, "rb") != 0) return kFileOpenFailed;
  const int64_t size64 = Dos_FileSize(in);
  const int32_t size = size64 < 0 ? 0 : static_cast<int32_t>(size64);
  // Decided before a copy is made, since a file left with nothing but version and empty lines
  // holds no dead letter worth keeping.
  if (!KeepsContent(in, size, drop)) {
    (void)File_Close(in);
    *left = false;
    // Removing a name changes the directory, not the file, so it is the directory that is synced
    // to make the deletion last.
    const int16_t deleted = File_Delete(path);
    return deleted != 0 ? deleted : File_SyncDirectoryOf(path);
  }
  char copy[kFilePathSize];
  DosFile* out = nullptr;
  // The copy is made in the common area, where the dead-letter file itself stands, because a
  // rename replaces a file in one step only within one file system.
  int16_t rc = File_CreateUnique(&out, copy, common, "BAD", "wb", kFileScratch);
  if (rc != 0) {
    (void)File_Close(in);
    return rc;
  }
  int32_t at = 0;
  // Copies the gaps between the ranges, which is why they must be sorted and not overlap. Dropping
  // [300,700) from 1000 bytes copies [0,300) here and [700,1000) after the loop. Once a copy
  // fails, the remaining gaps are skipped.
  for (const auto& range : drop) {
    if (rc == 0) rc = CopyBytes(out, in, at, range.first);
    at = range.second;
  }
  if (rc == 0) rc = CopyBytes(out, in, at, size);
  // The copy that takes over is durable before the old file goes.
  if (rc == 0) rc = File_Sync(out);
  const int16_t closed = File_Close(out);
  if (rc == 0) rc = closed;
  (void)File_Close(in);
  // Reached with success only when the copy is fully written, synced and closed. On any earlier
  // failure the dead-letter file keeps its old bytes and only the copy is deleted.
  if (rc == 0) rc = File_Replace(copy, path);
  if (rc != 0) {
    (void)File_Delete(copy);
    return rc;
  }
  return File_SyncDirectoryOf(path);
}

// The lock, the activity log and the open dead-letter file of a change.
class Change {
 public:
  explicit Change(AdmInstall& inst) : inst_(inst) {}
  // The early returns of Purge and Salvage rely on this to give up what Open obtained. The log is
  // closed before the lock is released, so this process is done with it when the next holder
  // starts.
  ~Change() {
    if (logging_) (void)ACT_Close();
    if (locked_) CFG_ReleaseLock();
  }
  Change(const Change&) = delete;
  Change& operator=(const Change&) = delete;

  // Takes the lock, opens the activity log and reads the dead letters.
  // kAdmExitOk, or the exit status of a failure (reported).
  int Open(const DeadArgs& args) {
    // Comes before the scan: the byte offsets found below must stay true until the rewrite, and a
    // poll that ended during the wait may have appended to the file. The lock is held until the
    // Change is destroyed.
    const int status = Adm_TakeLock(inst_, args.wait_seconds);
    if (status != kAdmExitOk) return status;
    // Set only once the lock is ours; the destructor must not release a lock held by another
    // process.
    locked_ = true;
    char log[kFilePathSize];
    const int n = std::snprintf(log, sizeof log, "%s\\KSTRL.LOG", inst_.config.KSTRLPath);
    // Without the log the change still goes ahead, but later listings suffer. With three
    // set-asides logged and one purged unrecorded, three set-asides stand against two dead
    // letters, the counts differ, and no dead letter gets a time or gateway.
    logging_ = n > 0 && n < kFilePathSize && ACT_Open(log, inst_.config.CallingGateway, 0) == 0;
    if (!logging_)
      std::fprintf(stderr, "kestrel: dead: the activity log %s does not open; the change goes unrecorded\n", log);
    if (!Adm_DeadLetterPath(inst_, path_)) return kAdmExitFailed;
    if (File_Exists(path_, 0) != 1) return NotThere(args);
    DosFile* in = nullptr;
    int16_t rc = File_Open(&in, path_, "rb");
    if (rc == 0) {
      // The dead letters hold offsets and strings of their own, so the stream can be closed at
      // once and is not in the way when the file is replaced.
      rc = Adm_ScanDeadLetters(inst_, in, &letters_);
      (void)File_Close(in);
    }
    if (rc != 0) {
      std::fprintf(stderr, "kestrel: dead %s: %s cannot be read (failure %d)\n", args.command.c_str(), path_, rc);
      return kAdmExitFailed;
    }
    // Points into letters_, which must therefore not change after this. The number is looked up in
    // the scan made under the lock, not in an earlier listing.
    letter_ = Find(letters_, args.number, args.command);
    return letter_ == nullptr ? kAdmExitFailed : kAdmExitOk;
  }

  AdmInstall& inst() { return inst_; }
  const char* path() const { return path_; }
  // Valid only after Open has returned kAdmExitOk; until then letter_ is null.
  const AdmDeadLetter& letter() const { return *letter_; }
  // The number of dead letters before the change, which Salvage compares with a later scan.
  size_t letters() const { return letters_.size(); }
  // Does nothing when the log did not open; Open has already warned about that.
  void Record(const std::string& text) const {
    if (logging_) ACT_Log(0, kActText, text.c_str());
  }

 private:
  int NotThere(const DeadArgs& args) {
    std::fprintf(stderr, "kestrel: dead %s: there is no dead letter %u (no %s)\n", args.command.c_str(), args.number,
                 path_);
    return kAdmExitFailed;
  }

  AdmInstall& inst_;
  bool locked_ = false;
  bool logging_ = false;
  char path_[kFilePathSize] = "";
  std::vector<AdmDeadLetter> letters_;
  const AdmDeadLetter* letter_ = nullptr;
};

// Takes out the full range of the dead letter, including the whole messages fetched after a cut
// one. The dead letters behind it move up: after purging 2 of 4, the former 3 and 4 are 2 and 3.
int Purge(AdmInstall& inst, const DeadArgs& args) {
  Change change(inst);
  if (const int status = change.Open(args); status != kAdmExitOk) return status;
  const AdmDeadLetter& d = change.letter();
  bool left = true;
  const int16_t rc = RewriteWithout(inst.config.KSTRLPath, change.path(), {{d.begin, d.end}}, &left);
  if (rc != 0) {
    std::fprintf(stderr, "kestrel: dead purge: %s could not be rewritten (failure %d); nothing changed\n",
                 change.path(), rc);
    return kAdmExitFailed;
  }
  char text[120];
  // The reader of the log recognises removals by the opening words "kestrel dead purge N:", so
  // they must not change. It is recorded only after the rewrite succeeded, because each such
  // record cancels one set-aside. The subject is cut to 40 bytes to fit the buffer.
  std::snprintf(text, sizeof text, "kestrel dead purge %d: %ld bytes, %d %.40s", d.number,
                static_cast<long>(d.end - d.begin), d.reason, d.subject.c_str());
  change.Record(text);
  std::printf("dead letter %d purged (%ld bytes, %zu whole message%s)%s\n", d.number,
              static_cast<long>(d.end - d.begin), d.messages.size(), d.messages.size() == 1 ? "" : "s",
              left ? "" : "; no dead letter is left");
  return kAdmExitOk;
}

// A message stored, and where its first TO stands to be marked taken.
struct Stored {
  // All three are offsets in the dead-letter file. A to_offset outside [begin, end) means that
  // there is no TO line to mark.
  int32_t begin, end, to_offset;
  std::string subject;
};

// Stores one message read from the dead letter as the split stores a
// fetched one: classified, a copy for each gateway. When a copy fails after
// another was stored, that one is withdrawn again (marked delivered), since
// the message stays in the dead letter.
//   0; 770 no recipient for either gateway; the classification's or the
//   store's failure.
int16_t Store(ProcConfig* config, MmffMessage* message, MmffMessage* copy, DropFile* const drops[2], uint16_t position,
              uint8_t* written) {
  // Must run before the recipient counts are looked at, since they are read as the classification
  // leaves them in the message.
  const int16_t classified = Route_ClassifyMessage(message, config);
  if (classified != 0) return classified;
  if (message->smtp_count == 0 && message->voxa_count == 0) return kSplitNoRecipient;
  // Zeroed so that stored.first stays null when no copy was stored and there is nothing to
  // withdraw.
  SplitStored stored{};
  const int16_t rc = Split_StoreRoutes(message, copy, drops[0], drops[1], ROUTE_SMTP | ROUTE_VOXA, position, &stored);
  *written = static_cast<uint8_t>(*written | stored.written);
  // The bits in *written are set even on this path, so StoreWhole also syncs the drop file that
  // now carries the withdrawal.
  if (rc != 0 && stored.first != nullptr) (void)DropFile_Mark(stored.first, stored.first_number, 0);
  return rc;
}

// Reads each whole message of the dead letter and stores it; the messages
// stored go into *stored, the others are said on standard error.
int16_t StoreWhole(Change* change, std::vector<Stored>* stored, int* kept) {
  ProcConfig* config = &change->inst().config;
  const AdmDeadLetter& d = change->letter();
  MmffFile* file = nullptr;
  int16_t rc = Mmff_OpenFile(&file, change->path(), kMmffLineEndCrLf, 0);
  if (rc != 0) return rc;
  MmffMessage* message = nullptr;
  MmffMessage* copy = nullptr;
  rc = Mmff_NewMessage(&message, config->TemporaryArea);
  if (rc == 0) rc = Mmff_NewMessage(&copy, config->TemporaryArea);
  DropFile* drops[2] = {};
  bool made[2] = {};
  uint8_t written = 0;
  const char* gateways[2] = {"SMTP", "VOXA"};
  // Both drop files are opened before any message is read, since one message may need both; if
  // either fails, nothing is queued.
  for (int g = 0; g < 2 && rc == 0; ++g) {
    const char* drop_path = Split_DropFileOf(*config, gateways[g]);
    // Asked before the open, which may create the file; afterwards a new drop file could not be
    // told from an old one.
    made[g] = File_Exists(drop_path, kDosAttrHidden | kDosAttrSystem) == 0;
    drops[g] = Recover_OpenDropFile(drop_path, gateways[g], config->TemporaryArea, &rc);
    // What a killed poll left is settled before the salvage adds to the file.
    if (drops[g] != nullptr) rc = Journal_Settle(config->KSTRLPath, g == 0 ? ROUTE_SMTP : ROUTE_VOXA, drops[g]);
    if (drops[g] == nullptr || rc != 0)
      std::fprintf(stderr, "kestrel: dead salvage: %s does not open (failure %d)\n", drop_path, rc);
  }
  if (rc == 0) message->text_in_place = 1;
  uint16_t position = 0;
  for (const AdmDeadMessage& m : d.messages) {
    // rc holds only failures of the setup. What happens to a single message goes into result, so
    // one that cannot be stored does not keep the next ones from being tried.
    if (rc != 0) break;
    // Counted before the skips below, so position is the message's place among all whole messages,
    // beginning at 1: if the first is taken, the second is still 2.
    ++position;
    if (m.taken) continue;  // queued by an earlier salvage; the rewrite takes it out
    if (!m.has_recipients) {
      ++*kept;
      continue;
    }
    int16_t read = File_Seek(file->stream, m.begin, 0) == 0 ? Mmff_ReadMessage(message, file) : kFileSeekFailed;
    int32_t after = 0;
    // The reader must stop exactly where the scan saw the message end. Otherwise the two disagree
    // about its framing, and cutting out [begin, end) later would remove bytes other than those
    // queued.
    if (read == 0 && (File_Tell(file->stream, &after) != 0 || after != m.end)) read = kMmffBadRecord;
    int16_t result = read;
    // -1 is a marker used only in this loop, not a failure code: the message counts as kept,
    // without a complaint on standard error.
    if (read == 0 && message->taken) result = -1;  // salvaged before
    if (result == 0) result = Store(config, message, copy, drops, position, &written);
    (void)Mmff_RemovePartFiles(message);
    if (result == 0) {
      // Only a message whose copies were all stored gets here; the caller marks and cuts out
      // exactly what is in this list.
      stored->push_back({m.begin, m.end, message->to_offset, m.subject});
      std::printf("  queued \"%s\"\n", Text(m.subject).c_str());
      continue;
    }
    ++*kept;
    if (result == -1) continue;
    std::fprintf(stderr, "kestrel: dead salvage: \"%s\" at %ld stays: %s (failure %d)\n", Text(m.subject).c_str(),
                 static_cast<long>(m.begin),
                 result == kSplitNoRecipient ? "no recipient for either gateway"
                 : read != 0                 ? "it does not read as a whole message"
                                             : "it could not be stored",
                 result);
  }
  // Same order as drops and gateways above: index 0 is SMTP, index 1 VOXA.
  const uint8_t bits[2] = {ROUTE_SMTP, ROUTE_VOXA};
  for (int g = 0; g < 2; ++g) {
    // The loop also runs after a failed setup, when one or both drop files were never opened.
    if (drops[g] == nullptr) continue;
    // What was stored is durable, with the name of a drop file made for it,
    // before the dead letter lets it go.
    int16_t synced = (written & bits[g]) != 0 ? File_Sync(drops[g]->stream) : 0;
    if (synced == 0 && made[g]) synced = File_SyncDirectoryOf(drops[g]->path);
    // Closed even when the sync failed; the sync failure is then the one reported, unless rc
    // already holds an earlier one.
    const int16_t closed = Journal_CloseDropFile(config->KSTRLPath, bits[g], drops[g], config->DropThreshold);
    if (rc == 0) rc = synced != 0 ? synced : closed;
  }
  (void)Mmff_FreeMessage(copy);
  (void)Mmff_FreeMessage(message);
  (void)Mmff_CloseFile(file, 0);
  return rc;
}

// Marks the stored messages taken in the dead-letter file, in place, so
// that no later salvage stores them again, and makes that durable.
int16_t MarkTaken(const char* path, const std::vector<Stored>& stored) {
  DosFile* f = nullptr;
  // "r+b" changes bytes in place without emptying the file.
  if (File_Open(&f, path, "r+b") != 0) return kFileOpenFailed;
  int16_t rc = 0;
  for (const Stored& s : stored) {
    if (s.to_offset < s.begin || s.to_offset >= s.end) continue;  // no TO line: the rewrite alone takes it out
    // "XO" is as long as the "TO" it overwrites, so no offset in the file moves and the remaining
    // entries stay right. After a failure the loop goes on, to mark as many messages as it can.
    if (File_Seek(f, s.to_offset, 0) != 0 || File_Write(f, "XO", 2) != 0) rc = kFileWriteFailed;
  }
  if (const int16_t synced = File_Sync(f); synced != 0 && rc == 0) rc = synced;
  const int16_t closed = File_Close(f);
  return rc != 0 ? rc : closed;
}

// The order guards against losing mail or sending it twice: the copies are stored and synced
// first, then the originals are marked taken, and only then cut out of the file.
int Salvage(AdmInstall& inst, const DeadArgs& args) {
  Change change(inst);
  if (const int status = change.Open(args); status != kAdmExitOk) return status;
  const AdmDeadLetter& d = change.letter();
  std::vector<Stored> stored;
  int kept = 0;
  const int16_t rc = StoreWhole(&change, &stored, &kept);
  // With nothing stored, the dead-letter file needs no change. If some messages were stored before
  // a failure, the work must go on so that those are marked and taken out.
  if (rc != 0 && stored.empty()) {
    std::fprintf(stderr, "kestrel: dead salvage: nothing queued (failure %d)\n", rc);
    return kAdmExitFailed;
  }
  // Done before the rewrite, so that if the rewrite fails or is interrupted, the marks that were
  // written tell a later salvage to skip these messages.
  const int16_t marked = MarkTaken(change.path(), stored);
  // Whatever the dead letter held besides stored messages and taken ones
  // stays; the taken ones (stored by an earlier salvage) leave with them.
  std::vector<std::pair<int32_t, int32_t>> drop;
  for (const Stored& s : stored) drop.emplace_back(s.begin, s.end);
  for (const AdmDeadMessage& m : d.messages) {
    if (m.taken) drop.emplace_back(m.begin, m.end);
  }
  // RewriteWithout needs the ranges in file order, and the taken ones were added behind the stored
  // ones. They cannot overlap, because StoreWhole skips taken messages.
  std::sort(drop.begin(), drop.end());
  bool left = true;
  const int16_t rewritten = drop.empty() ? 0 : RewriteWithout(inst.config.KSTRLPath, change.path(), drop, &left);
  // Whether the dead letter is gone: the file holds one fewer.
  bool nothing_left = !left;
  // Whether the dead letter is gone is found by scanning again. If three become two, 2 + 1 equals
  // 3 and it is gone; if a cut message remains, there are still three and it is not. A scan that
  // fails leaves the answer at no.
  if (left && !drop.empty() && rewritten == 0) {
    std::vector<AdmDeadLetter> after;
    DosFile* in = nullptr;
    if (File_Open(&in, change.path(), "rb") == 0) {
      if (Adm_ScanDeadLetters(inst, in, &after) == 0) nothing_left = after.size() + 1 == change.letters();
      (void)File_Close(in);
    }
  }
  char text[120];
  // The words "nothing left" are what makes this record count as a removal when set-asides are
  // matched with dead letters, so they must appear only when the dead letter is gone.
  std::snprintf(text, sizeof text, "kestrel dead salvage %d: %zu queued, %d stay%s", d.number, stored.size(), kept,
                nothing_left ? ", nothing left" : "");
  change.Record(text);
  std::printf("dead letter %d: %zu message%s queued, %d whole message%s stay%s\n", d.number, stored.size(),
              stored.size() == 1 ? "" : "s", kept, kept == 1 ? "" : "s",
              d.reason == kAdmDeadCutShort ? ", with the message cut short" : "");
  if (marked != 0 || rewritten != 0) {
    std::fprintf(stderr,
                 "kestrel: dead salvage: %s could not be %s (failure %d); the queued messages are marked taken "
                 "there and are never queued again\n",
                 change.path(), rewritten != 0 ? "rewritten" : "marked", rewritten != 0 ? rewritten : marked);
  }
  // A failed marking alone does not spoil the status: once the rewrite has succeeded, the messages
  // are out of the file and the marks no longer matter.
  return rc == 0 && rewritten == 0 ? kAdmExitOk : kAdmExitFailed;
}

}  // namespace

int Adm_DeadMain(int argc, char** argv, const AdmOptions& options, AdmInstall* install) noexcept {
  // The function is noexcept, so an exception leaving it would end the program. Unwinding to the
  // handler below destroys a Change, which releases the lock.
  try {
    if (argc < 2) {
      std::fputs(kUsage, stderr);
      return kAdmExitUsage;
    }
    if (std::strcmp(argv[1], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return kAdmExitOk;
    }
    const std::string cmd = argv[1];
    if (cmd != "list" && cmd != "show" && cmd != "export" && cmd != "salvage" && cmd != "purge") {
      return Usage("unknown dead command '" + cmd + "'");
    }
    DeadArgs args;
    const int parsed = ParseArgs(argc, argv, &args);
    if (parsed == -1) return kAdmExitOk;
    if (parsed != kAdmExitOk) return parsed;
    // The installation is looked up only after the command line has proved right, so --help and
    // usage errors work without one.
    if (const int found = Adm_FindInstall(options, install); found != kAdmExitOk) return found;
    if (cmd == "list") return List(*install, args);
    if (cmd == "show") return Show(*install, args);
    if (cmd == "export") return Export(*install, args);
    if (cmd == "purge") return Purge(*install, args);
    // Salvage is what remains of the commands accepted above. A new command needs its name in that
    // check, its operand count in ParseArgs and a branch here, or it would run a salvage.
    return Salvage(*install, args);
  } catch (...) {
    std::fprintf(stderr, "kestrel: dead: out of memory\n");
    return kAdmExitFailed;
  }
}
