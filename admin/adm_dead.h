// admin/adm_dead.h: the dead letters of an installation, read from the
// dead-letter file KSTRLPath\KSPMMFF.BAD, as data.
//
// The processor appends to that file, unchanged, the bytes of a fetched
// message it cannot store: one cut short by the end of the fetched file,
// with whatever followed it there (activity record 768), or one without a
// recipient for either gateway (770). The file keeps no boundaries of its
// own, so they are found again from the messages' framing:
// - a whole message is one whose header parses up to TEXT (Mmff_ScanMessage)
//   and whose declared sizes end exactly at the end of the file or where the
//   next whole message begins (VERSION and empty lines may stand between);
// - every stretch of bytes that is not a whole message (a message cut short,
//   or one whose declared sizes run past its bytes) begins a dead letter
//   (768), which runs over the whole messages after it up to the next dead
//   letter: they are the messages fetched after the cut one;
// - a whole message without a recipient line begins a dead letter of its
//   own (770), since no run would set aside a message with recipients
//   inside one;
// - whole messages at the start of the file, before either, are each a dead
//   letter of their own (reason 0).
// A message without recipients set aside after a cut one cannot be told
// from one fetched after it by the bytes alone: it stays in the cut one's
// dead letter, unless the activity log tells of exactly as many more
// set-asides as there are such messages ending a dead letter; each of them
// is then a dead letter of its own.
// Dead letters are numbered 1, 2, ... in file order; only `kestrel dead`
// itself renumbers them, by taking bytes out of the file.
//
// When and why: the activity log's type 10 records 768 and 770 are the
// set-asides in order; each `kestrel dead purge` and each salvage that
// leaves nothing of a dead letter takes one out again (its type 1 record
// "kestrel dead purge N: ..." or "kestrel dead salvage N: ... nothing left").
// When the set-asides that remain are as many as the dead letters found,
// the k-th gives the k-th dead letter its time, gateway and reason;
// otherwise (a log rotated, a set-aside that failed half-way) none do.
//
// Reading takes no lock: the processor only ever appends, and a rewrite by
// `kestrel dead` replaces the file by one rename, so the bytes up to the
// size the file had when it was opened are a consistent snapshot.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "admin/adm_inst.h"

inline constexpr int16_t kAdmDeadCutShort = 768;      // a message cut short, with what followed it
inline constexpr int16_t kAdmDeadNoRecipients = 770;  // a message without recipients

// One whole message inside a dead letter.
struct AdmDeadMessage {
  int32_t begin;  // its first header line
  int32_t end;    // after its last content byte
  std::string subject;
  std::string sender, date;
  bool has_recipients;  // a recipient line, and not taken
  bool taken;           // marked taken (XO): queued by an earlier salvage
};

struct AdmDeadLetter {
  int number;             // 1, 2, ... in file order
  int32_t begin;          // the bytes of the file it covers: [begin, end)
  int32_t end;            // (dead letters cover the file without gaps)
  int16_t reason;         // 768, 770, or 0 (whole messages alone)
  bool logged;            // the activity log gave the time, gateway and reason
  std::string set_aside;  // "YYYY-MM-DD hh:mm:ss" from the log, "" when not logged
  std::string gateway;    // whose run set it aside, "" when not logged
  // What the header of its first message reads, as far as it reads (code
  // page 437, as written): sender, subject, date and time, recipients.
  std::string sender, subject, date;
  std::vector<std::string> recipients;
  std::vector<AdmDeadMessage> messages;  // the whole messages inside it
};

// Adm_DeadLetterPath: KSTRLPath\KSPMMFF.BAD into out (kFilePathSize bytes);
// false when it would be too long.
[[nodiscard]] bool Adm_DeadLetterPath(const AdmInstall& inst, char* out) noexcept;

// Adm_DeadLetters: every dead letter of the installation, in file order.
//   0 (also when there is no dead-letter file: *out empty); 615 the file
//   does not open; 603, 605, 610 it could not be read.
// REQUIRES: inst read (status 0).
[[nodiscard]] int16_t Adm_DeadLetters(const AdmInstall& inst, std::vector<AdmDeadLetter>* out);

// Adm_ScanDeadLetters: the same for the open stream of the installation's
// dead-letter file, for the commands that change it under the lock.
[[nodiscard]] int16_t Adm_ScanDeadLetters(const AdmInstall& inst, DosFile* stream, std::vector<AdmDeadLetter>* out);
