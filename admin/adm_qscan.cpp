// admin/adm_qscan.cpp: the queues, their pending messages and their numbers.
#include "admin/adm_qscan.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <thread>

#include "admin/adm_journal.h"
#include "processor/log/act.h"
#include "processor/mmff/mmff.h"
#include "processor/routing/journal.h"
#include "processor/routing/route.h"

namespace {

// Gathers the pending messages of the gateways' live and hold drop files into one list and gives
// them numbers that do not depend on their place in a file. Adm_OpenQueues sets the paths, takes
// snapshots if asked, opens each file, walks it through KeepEntry and numbers the list at the end.
// The open files, copies and entries live in one AdmQueues, which lookups, reads and the close
// share. Entries hold file offsets, so reads must come before Adm_CloseQueues, which may compact.
// Damaged entries take another way: they are found by file path and numbered from the few fields
// that still read.
constexpr const char* kHoldNames[2] = {"HOLDSMTP.BIN", "HOLDVXA.BIN"};

// FNV-1a, 64 bits: the numbers need spread, not secrecy.
struct Fingerprint {
  uint64_t hash = 1469598103934665603ull;
  void Add(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) {
      hash ^= p[i];
      hash *= 1099511628211ull;
    }
    const uint8_t end = 0;  // keeps "ab","c" apart from "a","bc"
    hash ^= end;
    hash *= 1099511628211ull;
  }
  void Add(const std::string& s) { Add(s.data(), s.size()); }
  // Callers widen their numbers to 64 bits first, so a field adds the same count of bytes whatever
  // its own type.
  void Add(int64_t v) { Add(&v, sizeof v); }
};

// The fields go in a fixed order, and a change to the order or the set gives waiting messages new
// numbers, so that a number noted from an earlier listing no longer finds its message.
uint64_t FingerprintOf(const AdmEntry& e) {
  Fingerprint f;
  // The gateway's name goes in, not the queue's index: a message in queue 0 and its held copy in
  // queue 2 both add "SMTP" and so keep one number.
  f.Add(std::string(Adm_QueueGateway(e.queue)));
  uint8_t date[kMmffDateSize];
  // The date is hashed in its encoded form, a fixed run of bytes, so padding inside the struct
  // cannot leak into the number.
  Mmff_EncodeDate(e.record.date, date);
  f.Add(date, sizeof date);
  f.Add(std::string(e.record.subject));
  f.Add(static_cast<int64_t>(e.record.priority));
  f.Add(e.sender);
  f.Add(e.text_bytes);
  for (const auto& a : e.attachments) {
    f.Add(a.first);
    f.Add(static_cast<int64_t>(a.second));
  }
  // Only the address text counts, not the stored route byte; the order of the recipients matters
  // too.
  for (const AdmAddress& r : e.recipients) f.Add(r.text);
  return f.hash;
}

// Nine digits, never starting with 0.
uint32_t NumberOf(uint64_t fingerprint, uint32_t place) {
  Fingerprint f;
  f.Add(static_cast<int64_t>(fingerprint));
  // Place 0 adds nothing, so the first of several copies alike has the number it would have alone;
  // places 1, 2 and so on each hash differently.
  if (place > 0) f.Add(static_cast<int64_t>(place));
  // The remainder runs from 0 to 899999999, so the sum stays within 100000000 to 999999999 and
  // fits 32 bits. A remainder of 382913552 gives 482913552.
  return static_cast<uint32_t>(100000000u + f.hash % 900000000u);
}

// Counts places across the whole list, not per queue: if two copies alike wait in the live queue
// and one in its hold queue, they get places 0, 1 and 2 in list order. It must therefore run once,
// after the last queue is walked.
void NumberEntries(std::vector<AdmEntry>* entries) {
  std::map<uint64_t, uint32_t> seen;
  for (AdmEntry& e : *entries) {
    const uint64_t fp = FingerprintOf(e);
    e.fingerprint = fp;
    e.number = NumberOf(fp, seen[fp]++);
  }
}

// The summary of one message read from a drop file.
int16_t Summarize(const MmffMessage& m, AdmEntry* e) {
  e->sender = Adm_AddressText(m.sender);
  e->text_bytes = m.text.size;
  e->attachment_bytes = 0;
  for (uint16_t i = 0; i < m.recip_count; ++i) {
    MmffAddress a;
    // An unreadable recipient fails the whole message, since an envelope listed in part would also
    // give a wrong number.
    if (const int16_t rc = Mmff_GetAddress(m.recips, i, &a); rc != 0) return rc;
    e->recipients.push_back({Adm_AddressText(a), a.type_code, a.route});
  }
  for (uint16_t i = 0; i < m.attachment_count; ++i) {
    MmffPart p;
    if (Mmff_GetPart(m.attachments, i, &p) != 0) break;  // only attachments of size above 0 are listed
    e->attachments.emplace_back(p.name, p.size);
    // The total takes positive sizes only, so a zero or negative size cannot lower it.
    e->attachment_bytes += p.size > 0 ? p.size : 0;
  }
  return 0;
}

// Appends the pending messages of one open queue, met as the delivery meets
// them (DropFile_ForEachPending), so that what a listing cannot read is what
// a poll would stop at and set aside.
struct QueueWalk {
  AdmQueues* queues;
  int queue;
};

// Called back by the drop-file walk for each pending message. The entry is built in a local and
// appended only when its summary is complete, so a failure leaves no half-filled entry in the
// list. Exceptions are turned into a result code here and do not pass through the walk.
int16_t KeepEntry(void* context, const DropRecord& record, int32_t offset, MmffMessage* message) {
  const auto* walk = static_cast<const QueueWalk*>(context);
  try {
    AdmEntry e{};
    e.queue = walk->queue;
    e.drop_number = record.number;
    e.offset = offset;
    e.record = record;
    if (const int16_t rc = Summarize(*message, &e); rc != 0) return rc;
    walk->queues->entries.push_back(std::move(e));
    return 0;
  } catch (...) {
    return kDropNoMemory;
  }
}

int16_t WalkQueue(AdmQueues* queues, int queue, MmffMessage* message) {
  QueueWalk walk{queues, queue};
  return DropFile_ForEachPending(queues->files[queue], message, KeepEntry, &walk);
}

}  // namespace

// Returns an empty list both when nothing was set aside and when no search can be started.
std::vector<std::string> Adm_SetAsideFiles(const std::string& queue_path) {
  std::vector<std::string> out;
  DosFind* find = Dos_FindOpen();
  if (find == nullptr) return out;
  const size_t dot = queue_path.rfind('.');
  const size_t slash = queue_path.rfind('\\');
  // A dot counts as the extension's only if it comes after the last backslash. In
  // "C:\MAIL.DIR\DROP" the dot belongs to the directory, so the whole path is the stem.
  const std::string stem =
      dot == std::string::npos || (slash != std::string::npos && dot < slash) ? queue_path : queue_path.substr(0, dot);
  const std::string directory = slash == std::string::npos ? "" : queue_path.substr(0, slash + 1);
  DosFindEntry entry;
  for (int16_t rc = Dos_FindFirst(find, (stem + ".B??").c_str(), 0, &entry); rc == 0; rc = Dos_FindNext(find, &entry)) {
    const std::string name = entry.name;
    const size_t d = name.rfind('.');
    if (d == std::string::npos || name.size() != d + 4) continue;
    if (name[d + 2] < '0' || name[d + 2] > '9' || name[d + 3] < '0' || name[d + 3] > '9') continue;
    // The search gives bare names, so the queue's directory is put back to make a path that can be
    // opened.
    out.push_back(directory + name);
  }
  Dos_FindClose(find);
  return out;
}

// Works in two passes: the survey first collects the faults, then each faulty entry is peeked at
// for what still reads. Entries are appended one by one, so after a memory failure *out may
// already hold some of them.
int16_t Adm_FindDamaged(const std::string& path, int queue, std::vector<AdmDamaged>* out) noexcept {
  try {
    struct Found {
      std::vector<DropFault> faults;
      std::vector<std::string> whats;
    } found;
    auto keep = [](void* context, const DropFault& fault) {
      auto* f = static_cast<Found*>(context);
      // Faults that concern no single entry are passed over, because there is no message to name
      // for them.
      if (!fault.entry) return;
      f->faults.push_back(fault);
      f->whats.emplace_back(fault.what != nullptr ? fault.what : "");
    };
    DropSurvey survey{};
    const int16_t rc = DropFile_Verify(path.c_str(), Adm_QueueGateway(queue), keep, &found, &survey);
    if (rc != 0) return rc;
    std::map<uint64_t, uint32_t> seen;
    for (size_t i = 0; i < found.faults.size(); ++i) {
      AdmDamaged d{};
      d.queue = queue;
      d.path = path;
      d.offset = found.faults[i].offset;
      d.fault = found.faults[i].number;
      d.what = found.whats[i];
      MmffAddress sender{};
      bool has_sender = false;
      // An entry whose record cannot be peeked at is left out before it is counted in seen, so it
      // does not shift the places of the others.
      if (DropFile_PeekEntry(path.c_str(), d.offset, &d.record, &sender, &has_sender, &d.end) != 0) continue;
      if (has_sender) d.sender = Adm_AddressText(sender);
      Fingerprint f;
      // This word sets the hash apart from that of a readable message with the same fields. Sizes,
      // attachments and recipients are left out, as a damaged entry may not give them.
      f.Add(std::string("damaged"));
      f.Add(std::string(Adm_QueueGateway(queue)));
      uint8_t date[kMmffDateSize];
      Mmff_EncodeDate(d.record.date, date);
      f.Add(date, sizeof date);
      f.Add(std::string(d.record.subject));
      f.Add(static_cast<int64_t>(d.record.priority));
      f.Add(d.sender);
      d.number = NumberOf(f.hash, seen[f.hash]++);
      out->push_back(std::move(d));
    }
    return 0;
  } catch (...) {
    return kDropNoMemory;
  }
}

std::string Adm_DamagedText(const AdmDamaged& d) {
  char date[48];
  const MmffDate& t = d.record.date;
  std::snprintf(date, sizeof date, "%04d-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour, t.minute, t.second);
  // Subject and sender come from damaged bytes, so both pass through Journal_Shown before they
  // reach a terminal or log.
  return "\"" + Journal_Shown(d.record.subject) + "\" from " +
         (d.sender.empty() ? std::string("(unreadable sender)") : Journal_Shown(d.sender.c_str())) + ", dated " + date +
         ", number " + std::to_string(d.number);
}

// Relies on the order of the queue constants: 0 and 2 are SMTP, 1 and 3 are VOXA. A new queue must
// keep this pairing.
const char* Adm_QueueGateway(int queue) noexcept { return queue % 2 == 0 ? "SMTP" : "VOXA"; }

bool Adm_QueueIsHold(int queue) noexcept { return queue >= kAdmHoldSmtp; }

// Opens a queue at most once: a file already open is returned as it is, with *result 0. A live
// queue is handed out only after its journal is settled; if settling fails, the caller gets
// nullptr and the journal's failure.
DropFile* Adm_OpenQueue(AdmQueues* queues, int queue, int16_t* result) noexcept {
  *result = 0;
  if (queues->files[queue] == nullptr) {
    // With a snapshot the copy must exist already; Adm_OpenQueues makes it just before this call.
    const char* path = queues->snapshot ? queues->copies[queue] : queues->paths[queue];
    queues->files[queue] = DropFile_Open(path, Adm_QueueGateway(queue), result);
    // A drop file of a gateway may have a run's unfinished work to settle
    // (journal.h) before anything here changes it; a snapshot is only read.
    if (queues->files[queue] != nullptr && !Adm_QueueIsHold(queue) && !queues->snapshot) {
      *result = Journal_Settle(queues->inst->config.KSTRLPath, queue == kAdmQueueSmtp ? ROUTE_SMTP : ROUTE_VOXA,
                               queues->files[queue]);
      if (*result != 0) {
        (void)DropFile_Close(queues->files[queue], 100);
        // Cleared so that Adm_CloseQueues does not close the file a second time and a later call
        // can try again.
        queues->files[queue] = nullptr;
      }
    }
  }
  return queues->files[queue];
}

void Adm_QueuePaths(const AdmInstall& inst, AdmQueues* queues) noexcept {
  const ProcConfig& c = inst.config;
  std::snprintf(queues->paths[kAdmQueueSmtp], kFilePathSize, "%s", c.SMTPDropFile);
  std::snprintf(queues->paths[kAdmQueueVoxa], kFilePathSize, "%s", c.VOXADropFile);
  for (int i = 0; i < 2; ++i) {
    // kHoldNames must stand in the same order as the hold constants, since i picks both the name
    // and the slot.
    const int n = std::snprintf(queues->paths[kAdmHoldSmtp + i], kFilePathSize, "%s\\%s", c.KSTRLPath, kHoldNames[i]);
    // A path that was cut short could name another file, so it is emptied, and Adm_OpenQueues
    // passes over an empty path.
    if (n < 0 || n >= kFilePathSize) queues->paths[kAdmHoldSmtp + i][0] = '\0';
  }
}

int16_t Adm_OpenQueues(AdmInstall* inst, AdmQueues* queues) noexcept {
  try {
    queues->inst = inst;
    const ProcConfig& c = inst->config;
    Adm_QueuePaths(*inst, queues);
    MmffMessage* message = nullptr;
    if (const int16_t rc = Mmff_NewMessage(&message, c.TemporaryArea); rc != 0) {
      std::fprintf(stderr, "kestrel: queue: no message can be read in the temporary area %s (failure %d)\n",
                   c.TemporaryArea, rc);
      return rc;
    }
    int16_t result = 0;
    // A queue that cannot be read is said and passed over; the others are
    // still read, so that a listing shows what can be seen.
    for (int q = 0; q < kAdmQueueCount; ++q) {
      // The check for existence comes first because Adm_OpenQueue would create a missing file, and
      // a listing must not do that.
      if (queues->paths[q][0] == '\0' || File_Exists(queues->paths[q], 0) == 0) continue;
      int16_t rc = 0;
      if (queues->snapshot) {
        rc = Adm_Snapshot(queues->paths[q], c.TemporaryArea, queues->copies[q], queues->wait_seconds);
        if (rc == 1) continue;  // gone since: compacted away or never there
        if (rc != 0) {
          std::fprintf(stderr, "kestrel: queue: no snapshot of the drop file %s could be taken in %s (failure %d%s)\n",
                       queues->paths[q], c.TemporaryArea, rc,
                       rc == kFilePositionFailed ? ": polls kept changing it for the whole wait" : "");
          if (result == 0) result = rc;
          continue;
        }
      }
      if (Adm_OpenQueue(queues, q, &rc) == nullptr) {
        std::fprintf(stderr, "kestrel: queue: the drop file %s does not open (failure %d); see kestrel queue verify\n",
                     queues->paths[q], rc);
      } else if ((rc = WalkQueue(queues, q, message)) != 0) {
        // The entries met before the failure stay in the list, and the file stays open until
        // Adm_CloseQueues.
        std::fprintf(stderr,
                     "kestrel: queue: the drop file %s cannot be read to its end (failure %d); "
                     "see kestrel queue verify\n",
                     queues->paths[q], rc);
      }
      // Only the first failure is kept; later queues cannot overwrite it.
      if (result == 0) result = rc;
    }
    (void)Mmff_FreeMessage(message);
    NumberEntries(&queues->entries);
    return result;
  } catch (...) {
    return kDropNoMemory;
  }
}

// Goes on after a failure, so that every open file gets its close and every snapshot its deletion;
// the first failure is what the caller sees.
int16_t Adm_CloseQueues(AdmQueues* queues) noexcept {
  int16_t first = 0;
  for (int q = 0; q < kAdmQueueCount; ++q) {
    if (queues->files[q] == nullptr) continue;
    // Unchanged queues are closed without compaction: looking changes nothing.
    // Nor is any while a split's journal waits to be settled against them.
    const uint8_t threshold = queues->changed && !queues->snapshot ? queues->inst->config.DropThreshold : 100;
    // The marks a command made (a delete, a requeue's original) are on disk
    // before it says it is done.
    const int16_t synced = queues->changed && !queues->snapshot ? File_Sync(queues->files[q]->stream) : 0;
    if (synced != 0) {
      std::fprintf(stderr, "kestrel: queue: syncing the drop file %s failed (failure %d)\n", queues->paths[q], synced);
      if (first == 0) first = synced;
    }
    // Hold queues have no split journal and close directly; live queues close through the journal,
    // which has a say in whether they may be compacted.
    const int16_t rc = Adm_QueueIsHold(q) ? DropFile_Close(queues->files[q], threshold)
                                          : Journal_CloseDropFile(queues->inst->config.KSTRLPath,
                                                                  q == kAdmQueueSmtp ? ROUTE_SMTP : ROUTE_VOXA,
                                                                  queues->files[q], threshold);
    // Cleared even when the close failed: the handle must not be used or closed again.
    queues->files[q] = nullptr;
    if (rc != 0) {
      std::fprintf(stderr, "kestrel: queue: closing the drop file %s failed (failure %d)\n", queues->paths[q], rc);
      if (first == 0) first = rc;
    }
  }
  // Copies are deleted in a second loop, after the files opened on them are closed.
  for (int q = 0; q < kAdmQueueCount; ++q) {
    if (queues->copies[q][0] == '\0') continue;
    (void)File_Delete(queues->copies[q]);
    queues->copies[q][0] = '\0';
  }
  return first;
}

// Takes four stamps. before and after are read by name, opened and copied through the open file.
// Equal before and opened mean the file looked at is the one opened; equal copied and opened mean
// nothing wrote to it during the copy; equal after and opened mean the name still leads to that
// file.
int16_t Adm_Snapshot(const char* live, const char* directory, char* copy, int wait_seconds) noexcept {
  copy[0] = '\0';
  // A negative wait counts as 0, and the deadline is tested only after an attempt, so at least one
  // copy is tried.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait_seconds < 0 ? 0 : wait_seconds);
  for (;;) {
    DosFileStamp before;
    if (Dos_FileStamp(live, &before) != kDosOk) return File_Exists(live, 0) == 0 ? 1 : kFileOpenFailed;
    DosFile* in = nullptr;
    if (File_Open(&in, live, "rb") != 0) return File_Exists(live, 0) == 0 ? 1 : kFileOpenFailed;
    DosFileStamp opened, copied, after;
    int16_t rc = Dos_StreamStamp(in, &opened) == kDosOk ? 0 : kFileReadError;
    // Replaced between the look and the open: look again.
    const bool same = rc == 0 && opened == before && opened.size <= INT32_MAX;
    DosFile* out = nullptr;
    if (same) {
      rc = File_CreateUnique(&out, copy, directory, "SNP", "wb", kFileScratch);
      if (rc == 0) {
        rc = File_CopyRange(out, in, 0, static_cast<int32_t>(opened.size));
        // The close counts as part of the copy, since buffered bytes may fail to reach the disk
        // only then.
        const int16_t closed = File_Close(out);
        if (rc == 0) rc = closed;
      } else {
        rc = kFileOpenFailed;
      }
    }
    const bool unchanged = same && rc == 0 && Dos_StreamStamp(in, &copied) == kDosOk && copied == opened &&
                           Dos_FileStamp(live, &after) == kDosOk && after == opened;
    (void)File_Close(in);
    if (unchanged) return 0;
    if (copy[0] != '\0') (void)File_Delete(copy);
    copy[0] = '\0';
    // A failure of the copy itself ends the work at once; a file that was changed or replaced is
    // worth another round.
    if (same && rc != 0) return rc;
    if (std::chrono::steady_clock::now() >= deadline) return kFilePositionFailed;
    // A poll writes for a moment; look again soon.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The pointers lead into queues.entries and hold only while that list is neither changed nor
// destroyed. An empty result means no match, or no memory to collect one.
std::vector<const AdmEntry*> Adm_FindNumber(const AdmQueues& queues, uint32_t number) noexcept {
  std::vector<const AdmEntry*> found;
  try {
    for (const AdmEntry& e : queues.entries) {
      if (e.number == number) found.push_back(&e);
    }
  } catch (...) {
    found.clear();
  }
  return found;
}

// The entry's queue must still be open, with nothing compacted since the scan, because the message
// is found by its stored offset.
int16_t Adm_ReadEntry(AdmQueues* queues, const AdmEntry& entry, MmffMessage** out) noexcept {
  *out = nullptr;
  MmffMessage* message = nullptr;
  int16_t rc = Mmff_NewMessage(&message, queues->inst->config.TemporaryArea);
  if (rc != 0) return rc;
  rc = DropFile_ReadMessage(queues->files[entry.queue], message, entry.offset);
  if (rc != 0) {
    // A read that fails midway may have written part files already, so they are removed along with
    // the message.
    Adm_FreeMessage(message);
    return rc;
  }
  *out = message;
  return 0;
}

void Adm_FreeMessage(MmffMessage* message) noexcept {
  if (message == nullptr) return;
  (void)Mmff_RemovePartFiles(message);
  (void)Mmff_FreeMessage(message);
}

bool Adm_ParseNumber(const char* text, uint32_t* number) noexcept {
  uint64_t value = 0;
  if (*text == '\0') return false;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + static_cast<uint64_t>(*p - '0');
    // Testing after every digit keeps value small enough that the next step cannot overflow 64
    // bits. "4294967295" passes, "4294967296" is refused at its last digit, and *number is left as
    // it was.
    if (value > 0xFFFFFFFFull) return false;
  }
  *number = static_cast<uint32_t>(value);
  return true;
}

int64_t Adm_MessageAge(const MmffDate& date) noexcept {
  if (date.year < 1970 || date.month < 1 || date.month > 12 || date.day < 1 || date.day > 31) return -1;
  std::tm t{};
  t.tm_year = date.year - 1900;
  t.tm_mon = date.month - 1;
  t.tm_mday = date.day;
  t.tm_hour = date.hour;
  t.tm_min = date.minute;
  t.tm_sec = date.second;
  // Lets mktime work out whether daylight saving time applied on that date.
  t.tm_isdst = -1;
  const std::time_t stored = std::mktime(&t);
  if (stored == static_cast<std::time_t>(-1)) return -1;
  const int64_t age = Dos_TimeNow() - static_cast<int64_t>(stored);
  // A date in the future, as from a sender's fast clock, counts as age 0, which keeps negative
  // results for unreadable dates.
  return age < 0 ? 0 : age;
}

std::string Adm_AddressText(const MmffAddress& address) {
  return std::string(address.type_text) + ":" + address.address;
}

std::string Adm_Destination(const AdmAddress& address) {
  // Splits at the first colon, so later colons stay in the address.
  const size_t colon = address.text.find(':');
  const std::string type = address.text.substr(0, colon);
  const std::string text = colon == std::string::npos ? "" : address.text.substr(colon + 1);
  if (address.type_code == kMmffTypeCsi) {
    // Cuts the last part off: "CSI:HQNET/PARIS/OPS" gives "HQNET/PARIS".
    const size_t slash = text.rfind('/');
    return slash == std::string::npos ? text : text.substr(0, slash);
  }
  if (address.type_code == kMmffTypeSmtp) {
    const size_t at = text.rfind('@');
    if (at != std::string::npos) {
      std::string domain;
      for (size_t i = at + 1; i < text.size() && text[i] != '>' && text[i] != ';' && text[i] != ' '; ++i) {
        const char ch = text[i];
        domain += (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
      }
      return domain;
    }
    const size_t bang = text.find('!');
    // The "!" is kept in the result, so "fax!5550100" gives "fax!" and cannot be mistaken for a
    // domain.
    if (bang != std::string::npos) return text.substr(0, bang + 1);
    return text;
  }
  return type;
}

void Adm_Record(const AdmInstall& inst, int queue, const std::string& text) noexcept {
  // Works on a copy of the configuration, so naming the queue's gateway here does not change the
  // installation's own settings.
  ProcConfig config = inst.config;
  std::snprintf(config.CallingGateway, sizeof config.CallingGateway, "%s", Adm_QueueGateway(queue));
  char path[kFilePathSize];
  const int n = std::snprintf(path, sizeof path, "%s\\%s", config.KSTRLPath, "KSTRL.LOG");
  // The length is tested first, so a path that was cut short is never opened as a log.
  if (n < 0 || n >= kFilePathSize || ACT_Open(path, config.CallingGateway, 0) != 0) {
    std::fprintf(stderr, "kestrel: queue: the activity log %s\\KSTRL.LOG does not open; not recorded: %s\n",
                 config.KSTRLPath, text.c_str());
    return;
  }
  ACT_Log(0, kActText, text.c_str());
  (void)ACT_Close();
}
