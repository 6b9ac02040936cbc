// admin/adm_qscan.h: the queues as the administration command sees them:
// the four drop files of an installation, their pending messages, and the
// numbers by which an administrator names them.
//
// Queues. Each gateway has its live drop file, from which its polls deliver
// (SMTPDropFile and VOXADropFile of the configuration, by default
// KSTRLPath\DROPSMTP.BIN and KSTRLPath\DROPVXA.BIN), and a hold queue that no
// poll ever opens: KSTRLPath\HOLDSMTP.BIN and KSTRLPath\HOLDVXA.BIN, drop
// files of the same layout carrying their gateway's name, made by the first
// hold. A message is held by copying it into its gateway's hold queue and
// then marking it delivered in the live file; it is released the other way
// round.
//
// Numbers. Drop files number their messages afresh at every compaction, and
// a poll may compact between two commands, so those numbers cannot name a
// message from one command to the next. A message is named instead by a
// nine-digit number made from what it is: its gateway, date, subject,
// priority, sender, sizes, attachment names and envelope recipients (and,
// for copies alike in all of these, their place among them, so that when
// one of such twins leaves, the next takes its number). The number
// stays the same while the message waits, whatever the polls do to the file
// around it, and also when it is held and released. A change of recipients
// (requeue) gives the new copies new numbers. Two different messages can
// share a number only by chance: of 900 million numbers, a queue of a
// thousand messages holds such a pair about once in 1,800 queues. A command
// given a number that several queued messages carry refuses it.
//
// The commands that change the queues work under the processor's lock
// (Adm_TakeLock), which the caller holds from the scan until the queues are
// closed, so the offsets found by the scan stay valid: nothing else opens
// the files meanwhile and only closing them may compact. The commands that
// only look take no lock, so that a poll is never turned away: they read
// snapshots (AdmQueues::snapshot), a copy of each drop file in the temporary
// area that is known whole and unchanged (Adm_Snapshot), deleted at the
// close. A snapshot shows the queue as a kill at that moment would have left
// it; the work a killed run left for the next one to settle (a split's
// journal) is not settled in it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "admin/adm_inst.h"
#include "processor/routing/dropfile.h"

inline constexpr int kAdmQueueCount = 4;
inline constexpr int kAdmQueueSmtp = 0, kAdmQueueVoxa = 1, kAdmHoldSmtp = 2, kAdmHoldVoxa = 3;

struct AdmAddress {
  std::string text;  // "TYPE:address"
  uint8_t type_code;
  uint8_t route;  // the route byte stored with the copy
};

// One pending message of one queue.
struct AdmEntry {
  uint32_t number;       // the administrator's number
  uint64_t fingerprint;  // what the number is made of, without the place among copies alike
  int queue;             // kAdmQueue* / kAdmHold*
  uint32_t drop_number;
  int32_t offset;  // of its record in the drop file
  DropRecord record;
  std::string sender;
  std::vector<AdmAddress> recipients;  // P1RECIP, the envelope
  std::vector<std::pair<std::string, int32_t>> attachments;
  int64_t text_bytes;
  int64_t attachment_bytes;
};

// The queues of one installation, open while the command works on them.
struct AdmQueues {
  AdmInstall* inst = nullptr;
  char paths[kAdmQueueCount][kFilePathSize] = {};
  DropFile* files[kAdmQueueCount] = {};
  std::vector<AdmEntry> entries;  // queue by queue, each in chain order
  bool changed = false;           // closing compacts as a poll would
  // Read without the lock: each queue is opened in a snapshot (copies[q],
  // made by Adm_OpenQueues, deleted by Adm_CloseQueues); wait_seconds bounds
  // the retries while polls keep changing a file.
  bool snapshot = false;
  int wait_seconds = 30;
  char copies[kAdmQueueCount][kFilePathSize] = {};
};

// Adm_Snapshot: copies the file live into a new scratch file in directory
// (its name into copy, kFilePathSize bytes) and makes sure the copy is the
// file's whole content at one moment: the file's stamp (Dos_FileStamp: the
// same file, size and change times) is the same before, during and after
// the copy. A file that a poll writes or a compaction replaces meanwhile is
// copied again, for up to wait_seconds.
//   0 and copy holds the snapshot; 1 live does not exist (copy ""); 615 it
//   does not open or the copy cannot be made; 606 the copy failed; 610 the
//   file kept changing for the whole wait. On failure no copy is left.
[[nodiscard]] int16_t Adm_Snapshot(const char* live, const char* directory, char* copy, int wait_seconds) noexcept;

// Adm_QueueGateway: "SMTP" or "VOXA", the gateway of a queue.
[[nodiscard]] const char* Adm_QueueGateway(int queue) noexcept;
// Adm_QueueIsHold: true for the hold queues.
[[nodiscard]] bool Adm_QueueIsHold(int queue) noexcept;

// Adm_QueuePaths: the paths of the four queues into queues->paths (a hold
// queue whose path would be too long gets "", and is never opened).
void Adm_QueuePaths(const AdmInstall& inst, AdmQueues* queues) noexcept;

// Adm_OpenQueues: opens each queue that exists (none is created), or with
// queues->snapshot a snapshot of it, and reads every pending message's
// summary into queues->entries, numbered.
//   0; the drop-file failure of the first queue that could not be opened or
//   walked to its end (DropFile_Open's, 834 for a broken chain,
//   DropFile_ReadMessage's); each such queue is named on standard error, and
//   every other queue is still read and listed.
// REQUIRES: the lock held; inst read (status 0).
[[nodiscard]] int16_t Adm_OpenQueues(AdmInstall* inst, AdmQueues* queues) noexcept;

// Adm_OpenQueue: the DropFile of a queue, opened (and created) if needed.
//   non-null; nullptr with *result DropFile_Open's failure.
[[nodiscard]] DropFile* Adm_OpenQueue(AdmQueues* queues, int queue, int16_t* result) noexcept;

// Adm_CloseQueues: closes every open queue, with the configuration's
// clean-up threshold when queues->changed, else without compaction; deletes
// the snapshots.
//   0 or the first close's failure (reported on standard error).
int16_t Adm_CloseQueues(AdmQueues* queues) noexcept;

// Adm_FindNumber: the entries that carry number (more than one only by
// chance; see above).
[[nodiscard]] std::vector<const AdmEntry*> Adm_FindNumber(const AdmQueues& queues, uint32_t number) noexcept;

// Adm_ReadEntry: reads the whole message of entry into a new message in the
// temporary area, its text and attachments in part files there.
//   0 and *out; Mmff_NewMessage's or DropFile_ReadMessage's failure (*out
//   nullptr, the part files removed). Give it back with Adm_FreeMessage.
[[nodiscard]] int16_t Adm_ReadEntry(AdmQueues* queues, const AdmEntry& entry, MmffMessage** out) noexcept;
// Adm_FreeMessage: removes the part files and frees the message.
void Adm_FreeMessage(MmffMessage* message) noexcept;

// Adm_ParseNumber: a number as queue commands take it (decimal digits
// only). false for anything else.
[[nodiscard]] bool Adm_ParseNumber(const char* text, uint32_t* number) noexcept;

// Adm_MessageAge: seconds from the message's stored date (local time) to
// now; -1 when the date is not a date.
[[nodiscard]] int64_t Adm_MessageAge(const MmffDate& date) noexcept;

// The age columns of queue shape and the status page, in minutes, each
// twice the one before: a column counts the messages younger than its age
// and not younger than the column before; one more column counts the rest.
inline constexpr int kAdmAgeColumns[] = {5, 10, 20, 40, 80, 160, 320, 640, 1280};
inline constexpr int kAdmAgeColumnCount = sizeof kAdmAgeColumns / sizeof kAdmAgeColumns[0];

struct AdmAgeRow {
  int total = 0;
  int counts[kAdmAgeColumnCount + 1] = {};
  // Counts one message of age_seconds (Adm_MessageAge); one without a
  // readable date (-1) counts as the oldest.
  void Add(int64_t age_seconds) noexcept {
    ++total;
    int b = 0;
    while (b < kAdmAgeColumnCount && (age_seconds < 0 || age_seconds / 60 >= kAdmAgeColumns[b])) ++b;
    ++counts[b];
  }
};

// Adm_Destination: where a recipient goes: "network/postoffice" for a mail
// address of the post office network (CSI), the mail domain for an Internet
// address ("fax!" and the like for a gateway prefix), the type otherwise.
[[nodiscard]] std::string Adm_Destination(const AdmAddress& address);

// Adm_AddressText: "TYPE:address" of an address record.
[[nodiscard]] std::string Adm_AddressText(const MmffAddress& address);

// A message that a drop file holds but no longer gives whole: an entry that
// a survey found unreadable (its sizes run past the file or into the next
// record, or its marks byte is unknown). Runs never deliver it; what can
// still be read of it names it for the administrator.
struct AdmDamaged {
  uint32_t number;   // nine digits, from what can be read (gateway, date, subject, priority, sender)
  int queue;         // the queue the file is, or belongs to
  std::string path;  // the drop file (a queue, or a set-aside file beside one)
  int32_t offset;    // of its record
  int32_t end;       // where its bytes end at the latest
  DropRecord record;
  std::string sender;  // "TYPE:address"; "" when it cannot be read
  int16_t fault;
  std::string what;
};

// Adm_SetAsideFiles: the damaged files that runs set aside beside the queue
// at queue_path: its name with the extension B00 to B99.
[[nodiscard]] std::vector<std::string> Adm_SetAsideFiles(const std::string& queue_path);

// Adm_FindDamaged: appends the unreadable entries of the drop file at path,
// which is queue or belongs to it, to *out (numbered on from those already
// there). 0, or DropFile_Verify's failure. Changes nothing.
[[nodiscard]] int16_t Adm_FindDamaged(const std::string& path, int queue, std::vector<AdmDamaged>* out) noexcept;

// Adm_DamagedText: the message as far as it reads, for people, controls
// escaped: "\"Weekly report\" from CSI:HQNET/PARIS/OPS, dated 2024-05-09
// 09:24:00, number 123456789".
[[nodiscard]] std::string Adm_DamagedText(const AdmDamaged& damaged);

// Adm_Record: one activity record of type 1 (a text) in KSTRLPath\KSTRL.LOG
// under the gateway of queue, for a change the command made. A log that does
// not open is said on standard error; the change stands.
void Adm_Record(const AdmInstall& inst, int queue, const std::string& text) noexcept;
