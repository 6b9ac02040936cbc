// admin/adm_journal.h: the activity log KSTRL.LOG read as a journal of
// events, for `kestrel log`, its summary and its chart.
//
// Records are decoded by the activity-log module (processor/log/act.h); this
// module names what each one means and counts them. A record's meaning can
// depend on its neighbours: the processor writes no record of its own for the
// start of a run, but every run that gets past its start-up opens its
// gateway's drop file (type 5) first. After a refill (type 6) the same run
// opens the drop file again; that second type 5 is a reopen, not a run. The
// two are told apart by what follows: a refill happens at most once a run, so
// a type 5 that is followed by another refill of the same gateway started a
// new run (the previous run's split failed and it ended there). One case
// stays ambiguous: a run whose split failed, followed by a run of the same
// gateway that needs no refill, is read as one run.
//
// Times are the records' own local date and time, as the comparable number
// YYYYMMDDhhmmss (JournalTime). Reading holds one record at a time, so a log
// of any length is walked in constant memory.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/file.h"
#include "processor/log/act.h"

// What a record means.
enum class JournalKind {
  kRun,           // 5: a run began: its gateway's drop file opened
  kReopen,        // 5: the drop file opened again after the refill
  kRefill,        // 6: the drop file closed so that the split fetches new mail
  kStored,        // 8: a copy of a fetched message stored in a gateway's queue
  kOutput,        // 0: the gateway's output file opened
  kTaken,         // 7: a message taken from the queue
  kWrapping,      // 13: an encapsulated copy being made
  kWrapped,       // 3 with number 0: the message written into its wrapper
  kWritten,       // 3: a message written into the output file
  kEncapsulated,  // 9 kind 1: the encapsulated copy delivered (marked)
  kDelivered,     // 9 kind 0: a message delivered (marked)
  kError,         // 10: a numbered error
  kNote,          // 1: a text
  kMessage,       // 2, 4: a message's fields alone
  kEmpty,         // 11: no body
  kUnknown,       // 12 and above 13
};

// Journal_KindName: the kind's name as the command shows and accepts it
// ("run", "reopen", "refill", "stored", "output", "taken", "wrapping",
// "wrapped", "written", "encapsulated", "delivered", "error", "note",
// "message", "empty", "unknown").
[[nodiscard]] const char* Journal_KindName(JournalKind kind) noexcept;
// Journal_KindFromName: the kind of a name above (exact, lower case); false
// for any other text.
[[nodiscard]] bool Journal_KindFromName(const std::string& name, JournalKind* kind) noexcept;

// Journal_Utf8: a text of the log (code page 437, as the mail PC wrote it)
// in UTF-8, for the terminal, JSON and SVG. Bytes below 0x80 stay as they are.
[[nodiscard]] std::string Journal_Utf8(const char* text);

// Journal_EscapeControls: utf8 with every control character written as
// \xHH, so that bytes a sender chose cannot steer the terminal: C0 (0x00 to
// 0x1F, a tab among them, so columns hold), DEL (0x7F) and C1 (U+0080 to
// U+009F, the UTF-8 pairs C2 80 to C2 9F). Every other byte stays as it is.
[[nodiscard]] std::string Journal_EscapeControls(const std::string& utf8);

// Journal_Shown: a text of the log or of a queue for the command's text
// output: Journal_Utf8, then Journal_EscapeControls. (JSON takes
// Journal_Utf8 and escapes controls its own way.)
[[nodiscard]] std::string Journal_Shown(const char* text);

// YYYYMMDDhhmmss.
using JournalTime = int64_t;
[[nodiscard]] JournalTime Journal_TimeOf(const ActRecord& record) noexcept;
// Journal_ParseTime: "YYYY-MM-DD", "YYYY-MM-DD HH:MM" or "YYYY-MM-DD HH:MM:SS"
// ('T' in place of the blank too). A missing time is the start of the day,
// or with end set its last second (so that --until 2026-12-24 includes the
// whole day); missing seconds likewise. false for any other text or an
// impossible date.
[[nodiscard]] bool Journal_ParseTime(const std::string& text, bool end, JournalTime* out) noexcept;
// Journal_FormatTime: "YYYY-MM-DD hh:mm:ss".
[[nodiscard]] std::string Journal_FormatTime(JournalTime time);

struct JournalEvent {
  ActRecord record;
  JournalKind kind;
  JournalTime time;
};

// Which events to show. Empty fields select everything.
struct JournalFilter {
  JournalTime since = 0;
  JournalTime until = 99999999999999;
  std::string gateway;             // the calling gateway, ignoring case of a-z
  std::vector<JournalKind> kinds;  // any of these
  [[nodiscard]] bool Matches(const JournalEvent& event) const noexcept;
};

// Journal_Walk: reads the log at the DOS path from its start and calls visit
// for every record, in order, with its meaning. Lines that are not records
// are counted in *unreadable and skipped.
//   0; 615 the file did not open; 603 a read error ended the walk (what was
//   visited stays visited).
template <typename Visit>
[[nodiscard]] int16_t Journal_Walk(const char* path, long* unreadable, Visit visit);

// Figures of one gateway. Runs, refills, deliveries and failures count for
// the gateway whose run wrote them; stored counts the copies put into that
// gateway's queue, whichever gateway's run fetched them.
struct JournalGatewayFigures {
  long runs = 0;
  long refills = 0;
  long stored = 0;
  uint64_t stored_bytes = 0;  // text bytes of the stored copies
  long delivered = 0;
  uint64_t delivered_bytes = 0;  // text bytes of the delivered messages
  long encapsulated = 0;
  long failures = 0;
  std::map<int, long> failures_by_number;
};

// Figures of one period (a day or an hour).
struct JournalPeriodFigures {
  std::map<std::string, long> delivered;  // by gateway
  std::map<std::string, long> stored;     // by the queue's gateway
  std::map<std::string, long> failures;   // by gateway
  [[nodiscard]] long Total(const std::map<std::string, long>& counts) const noexcept;
};

enum class JournalPeriod { kDay, kHour };

struct JournalSummary {
  long records = 0;  // readable records that passed the filter
  long unreadable = 0;
  JournalTime first = 0, last = 0;                        // 0 when no record
  std::map<std::string, JournalGatewayFigures> gateways;  // always SMTP and VOXA, and any other seen
  std::map<int64_t, JournalPeriodFigures> periods;        // YYYYMMDD or YYYYMMDDhh
  std::map<int, std::string> failure_texts;               // the first message seen for each number
};

// Journal_Count: counts one event.
void Journal_Count(JournalSummary* summary, const JournalEvent& event, JournalPeriod by);
// Journal_Busiest: up to n periods with the most deliveries, the
// most first (the earlier of equals first); periods without deliveries are
// left out.
[[nodiscard]] std::vector<int64_t> Journal_Busiest(const JournalSummary& summary, size_t n);
// Journal_FormatPeriod: "YYYY-MM-DD" or "YYYY-MM-DD hh:00".
[[nodiscard]] std::string Journal_FormatPeriod(int64_t period, JournalPeriod by);
// Journal_NextPeriod: the period after, across months and years.
[[nodiscard]] int64_t Journal_NextPeriod(int64_t period, JournalPeriod by) noexcept;

// ---------------------------------------------------------------------------
// Implementation of the walk: a reader and a classifier that holds back one
// type 5 record until the next record tells whether it began a run.

class JournalClassifier {
 public:
  // Feeds one record; returns how many events are ready (0, 1 or 2) in
  // ready()[0 .. n).
  int Feed(const ActRecord& record) noexcept;
  // At the end of the log: the held-back record, if any (0 or 1 ready).
  int Finish() noexcept;
  [[nodiscard]] const JournalEvent* ready() const noexcept { return ready_; }

 private:
  JournalEvent Classify(const ActRecord& record) noexcept;
  JournalEvent ready_[2];
  JournalEvent held_;
  bool holding_ = false;
  std::string refilling_;  // gateway whose refill is running, "" when none
};

int16_t Journal_OpenLog(const char* path, DosFile** out) noexcept;
int16_t Journal_NextRecord(DosFile* stream, ActRecord* record, long* unreadable) noexcept;
void Journal_CloseLog(DosFile* stream) noexcept;

template <typename Visit>
int16_t Journal_Walk(const char* path, long* unreadable, Visit visit) {
  DosFile* stream = nullptr;
  const int16_t opened = Journal_OpenLog(path, &stream);
  if (opened != 0) return opened;
  JournalClassifier classifier;
  ActRecord record;
  int16_t result = 0;
  for (;;) {
    result = Journal_NextRecord(stream, &record, unreadable);
    if (result != 0) break;
    const int n = classifier.Feed(record);
    for (int i = 0; i < n; ++i) visit(classifier.ready()[i]);
  }
  const int n = classifier.Finish();
  for (int i = 0; i < n; ++i) visit(classifier.ready()[i]);
  Journal_CloseLog(stream);
  return result == kFileEof ? 0 : result;
}
