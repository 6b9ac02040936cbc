// admin/adm_journal.cpp: the activity log's records named and counted.
#include "admin/adm_journal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/tok.h"
#include "platform/console_cp437.h"

namespace {

// Turns the records of the activity log into named events, selects them and adds them up. Records
// come from Journal_NextRecord, pass through JournalClassifier::Feed, which can hold one back
// until its successor shows what it was, and then suit JournalFilter::Matches and Journal_Count.
// Finish must follow the last record, or a held event is lost. Times and periods are integers of
// decimal fields, year first, so plain comparison puts them in order. The text helpers make log
// text fit to show on a UTF-8 terminal.
struct KindName {
  JournalKind kind;
  const char* name;
};
// Serves the lookup in both directions. A kind without a row here is shown as "unknown" and cannot
// be chosen by name.
constexpr KindName kKindNames[] = {
    {JournalKind::kRun, "run"},
    {JournalKind::kReopen, "reopen"},
    {JournalKind::kRefill, "refill"},
    {JournalKind::kStored, "stored"},
    {JournalKind::kOutput, "output"},
    {JournalKind::kTaken, "taken"},
    {JournalKind::kWrapping, "wrapping"},
    {JournalKind::kWrapped, "wrapped"},
    {JournalKind::kWritten, "written"},
    {JournalKind::kEncapsulated, "encapsulated"},
    {JournalKind::kDelivered, "delivered"},
    {JournalKind::kError, "error"},
    {JournalKind::kNote, "note"},
    {JournalKind::kMessage, "message"},
    {JournalKind::kEmpty, "empty"},
    {JournalKind::kUnknown, "unknown"},
};

// Gateway names as the summary keys them: CallingGateway may be written in
// either case.
std::string GatewayKey(const char* name) {
  // "smtp" and "SMTP" give one key; a record without a name is counted under "(none)".
  std::string key(name);
  for (char& c : key) c = Tok_Upper(c);
  return key.empty() ? "(none)" : key;
}

// 2024 and 2000 are leap years, 1900 is not.
bool IsLeap(int year) noexcept { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// REQUIRES: month from 1 to 12, as it indexes the table; both callers check that first.
int DaysInMonth(int year, int month) noexcept {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : days[month - 1];
}

// The records that a split writes between the refill and the reopen.
bool IsSplitRecord(int type) noexcept { return type == kActStored || type == kActError; }

}  // namespace

const char* Journal_KindName(JournalKind kind) noexcept {
  for (const KindName& k : kKindNames) {
    if (k.kind == kind) return k.name;
  }
  return "unknown";
}

// The match is exact, case included; *kind is left alone when nothing matches.
bool Journal_KindFromName(const std::string& name, JournalKind* kind) noexcept {
  for (const KindName& k : kKindNames) {
    if (name == k.name) {
      *kind = k.kind;
      return true;
    }
  }
  return false;
}

std::string Journal_Utf8(const char* text) {
  std::string out;
  for (const char* c = text; *c != '\0'; ++c) {
    // Where char is signed, a byte such as 0x81 would be negative and pass the ASCII test below
    // without this cast.
    const auto byte = static_cast<uint8_t>(*c);
    if (byte < 0x80) {
      out += *c;
    } else {
      Con_AppendUtf8(&out, Con_Cp437ToUnicode(byte));
    }
  }
  return out;
}

std::string Journal_EscapeControls(const std::string& utf8) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(utf8.size());
  auto escape = [&out](unsigned value) {
    out += "\\x";
    out += kHex[value >> 4];
    out += kHex[value & 0xF];
  };
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<uint8_t>(utf8[i]);
    // Line feed and tab are escaped as well, so a text stays on one line: byte 0x0A becomes
    // "\x0A".
    if (byte < 0x20 || byte == 0x7F) {
      escape(byte);
    } else if (byte == 0xC2 && i + 1 < utf8.size() && static_cast<uint8_t>(utf8[i + 1]) >= 0x80 &&
               static_cast<uint8_t>(utf8[i + 1]) <= 0x9F) {
      // The controls U+0080 to U+009F take two bytes in UTF-8, the first being 0xC2. The increment
      // consumes the second: C2 9B becomes "\x9B".
      escape(static_cast<uint8_t>(utf8[++i]));
    } else {
      out += utf8[i];
    }
  }
  return out;
}

// The order matters: on raw CP437 text, the escaping could take two ordinary characters for a
// two-byte control.
std::string Journal_Shown(const char* text) { return Journal_EscapeControls(Journal_Utf8(text)); }

JournalTime Journal_TimeOf(const ActRecord& r) noexcept {
  // 2024-03-05 14:07:09 becomes 20240305140709. The cast comes first because fourteen digits
  // overflow 32 bits.
  return ((((static_cast<int64_t>(r.year) * 100 + r.month) * 100 + r.day) * 100 + r.hour) * 100 + r.minute) * 100 +
         r.second;
}

// Takes a date, optionally followed by a blank or T and HH:MM, then optionally :SS. Missing parts
// are filled to the start of the span, or to its last second if end is set: "2024-03-05 14:07"
// becomes 14:07:59. *out is written only on success.
bool Journal_ParseTime(const std::string& text, bool end, JournalTime* out) noexcept {
  // -1 marks a part that was not given, as 0 is a valid hour, minute and second.
  int year = 0, month = 0, day = 0, hour = -1, minute = -1, second = -1;
  const char* s = text.c_str();
  auto digits = [&](size_t at, size_t n) {
    if (text.size() < at + n) return false;
    for (size_t i = 0; i < n; ++i) {
      if (s[at + i] < '0' || s[at + i] > '9') return false;
    }
    return true;
  };
  if (!digits(0, 4) || text.size() < 10 || s[4] != '-' || !digits(5, 2) || s[7] != '-' || !digits(8, 2)) return false;
  // Checks nothing itself; digits must have accepted the same positions before.
  auto number = [&](size_t at, size_t n) {
    int value = 0;
    for (size_t i = 0; i < n; ++i) value = value * 10 + (s[at + i] - '0');
    return value;
  };
  year = number(0, 4);
  month = number(5, 2);
  day = number(8, 2);
  if (text.size() > 10) {
    if ((s[10] != ' ' && s[10] != 'T') || !digits(11, 2) || text.size() < 16 || s[13] != ':' || !digits(14, 2)) {
      return false;
    }
    hour = number(11, 2);
    minute = number(14, 2);
    if (text.size() > 16) {
      // Exactly 19 characters, so a half-written second or anything trailing is refused.
      if (text.size() != 19 || s[16] != ':' || !digits(17, 2)) return false;
      second = number(17, 2);
    }
  }
  // The month is tested before DaysInMonth uses it as an index.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
  if (hour > 23 || minute > 59 || second > 59) return false;
  if (hour < 0) {
    hour = end ? 23 : 0;
    minute = end ? 59 : 0;
  }
  if (second < 0) second = end ? 59 : 0;
  *out = ((((static_cast<int64_t>(year) * 100 + month) * 100 + day) * 100 + hour) * 100 + minute) * 100 + second;
  return true;
}

std::string Journal_FormatTime(JournalTime t) {
  char text[32];
  // Undoes the packing: dividing by 10000000000 drops the ten digits after the year, and each
  // later field is cut out with a division and % 100.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", static_cast<int>(t / 10000000000),
                static_cast<int>(t / 100000000 % 100), static_cast<int>(t / 1000000 % 100),
                static_cast<int>(t / 10000 % 100), static_cast<int>(t / 100 % 100), static_cast<int>(t % 100));
  return text;
}

bool JournalFilter::Matches(const JournalEvent& event) const noexcept {
  // Both bounds belong to the span, which is why an end time is filled up to its last second.
  if (event.time < since || event.time > until) return false;
  // Compares the record's own gateway, whereas Journal_Count books a stored message under
  // body_gateway.
  if (!gateway.empty() && GatewayKey(event.record.gateway) != GatewayKey(gateway.c_str())) return false;
  if (!kinds.empty() && std::find(kinds.begin(), kinds.end(), event.kind) == kinds.end()) return false;
  return true;
}

// Judges one record by itself, so each opening of a drop file is a run here; Feed and Finish turn
// it into a reopen where its neighbours say so.
JournalEvent JournalClassifier::Classify(const ActRecord& r) noexcept {
  JournalEvent e;
  e.record = r;
  e.time = Journal_TimeOf(r);
  switch (r.type) {
    case kActOutputFile:
      e.kind = JournalKind::kOutput;
      break;
    case kActText:
      e.kind = JournalKind::kNote;
      break;
    case kActMessage:
    case kActMessage4:
      e.kind = JournalKind::kMessage;
      break;
    case kActWritten:
      // The encapsulation writes the message into its wrapper with number 0
      // and no gateway name.
      e.kind = r.number == 0 && r.body_gateway[0] == '\0' ? JournalKind::kWrapped : JournalKind::kWritten;
      break;
    case kActDropOpened:
      e.kind = JournalKind::kRun;
      break;
    case kActDropClosed:
      e.kind = JournalKind::kRefill;
      break;
    case kActTaken:
      e.kind = JournalKind::kTaken;
      break;
    case kActStored:
      e.kind = JournalKind::kStored;
      break;
    case kActMarked:
      e.kind =
          r.mark == static_cast<int>(ActMark::kEncapsulated) ? JournalKind::kEncapsulated : JournalKind::kDelivered;
      break;
    case kActError:
      e.kind = JournalKind::kError;
      break;
    case kActEmpty:
      e.kind = JournalKind::kEmpty;
      break;
    case kActEncapsulating:
      e.kind = JournalKind::kWrapping;
      break;
    default:
      e.kind = JournalKind::kUnknown;
      break;
  }
  return e;
}

// Returns how many events lie in ready_, 0 to 2, which the next call overwrites. A refill of SMTP
// gives 1, the opening after it 0 because it is held, and an output record then gives 2: the
// reopen and the output.
int JournalClassifier::Feed(const ActRecord& record) noexcept {
  int n = 0;
  if (holding_) {
    // A reopen is followed by the output file (or the error of its open),
    // never by a second refill: a refill of the same gateway means the held
    // record began a run of its own.
    const bool refill_again = record.type == kActDropClosed && std::strcmp(record.gateway, held_.record.gateway) == 0;
    held_.kind = refill_again ? JournalKind::kRun : JournalKind::kReopen;
    ready_[n++] = held_;
    holding_ = false;
  }
  JournalEvent e = Classify(record);
  // An opening is in doubt only after a refill of the same gateway; any other passes on at once as
  // a run.
  if (record.type == kActDropOpened && !refilling_.empty() && refilling_ == record.gateway) {
    refilling_.clear();
    held_ = e;
    holding_ = true;
    return n;
  }
  if (record.type == kActDropClosed) {
    refilling_ = record.gateway;
  } else if (!IsSplitRecord(record.type)) {
    // Stored and error records may stand between refill and reopen, so they leave the gateway
    // remembered; any other type ends the wait.
    refilling_.clear();
  }
  ready_[n++] = e;
  return n;
}

// With no successor to say otherwise, a held opening counts as the reopen of its refill.
int JournalClassifier::Finish() noexcept {
  if (!holding_) return 0;
  held_.kind = JournalKind::kReopen;
  ready_[0] = held_;
  holding_ = false;
  return 1;
}

int16_t Journal_OpenLog(const char* path, DosFile** out) noexcept {
  // No sharing mode: a running poll holds the log deny-write and still lets
  // others read it.
  return File_Open(out, path, "rb");
}

int16_t Journal_NextRecord(DosFile* stream, ActRecord* record, long* unreadable) noexcept {
  for (;;) {
    const int16_t result = ACT_ReadRecord(stream, record);
    if (result != kActBadRecord) return result;
    // Adds to the caller's counter without clearing it, so the caller sets it to 0 before the
    // first record.
    if (unreadable != nullptr) ++*unreadable;
  }
}

void Journal_CloseLog(DosFile* stream) noexcept { (void)File_Close(stream); }

long JournalPeriodFigures::Total(const std::map<std::string, long>& counts) const noexcept {
  long total = 0;
  for (const auto& [gateway, count] : counts) total += count;
  return total;
}

void Journal_Count(JournalSummary* s, const JournalEvent& e, JournalPeriod by) {
  if (s->gateways.empty()) {
    // Merely naming the key makes an entry of zeros, so both gateways appear even if the log does
    // not mention them.
    s->gateways["SMTP"];
    s->gateways["VOXA"];
  }
  ++s->records;
  if (s->first == 0 || e.time < s->first) s->first = e.time;
  if (e.time > s->last) s->last = e.time;
  // 20240305140709 gives day 20240305 or hour 2024030514. One summary must be filled with the same
  // by throughout, or the two sorts of key mix.
  const int64_t period = by == JournalPeriod::kDay ? e.time / 1000000 : e.time / 10000;
  const ActRecord& r = e.record;
  const std::string gateway = GatewayKey(r.gateway);
  JournalGatewayFigures& g = s->gateways[gateway];
  switch (e.kind) {
    case JournalKind::kRun:
      ++g.runs;
      break;
    case JournalKind::kRefill:
      ++g.refills;
      break;
    case JournalKind::kStored: {
      // Credited to the queue that received the message, not to the gateway whose run stored it.
      const std::string queue = GatewayKey(r.body_gateway);
      JournalGatewayFigures& q = s->gateways[queue];
      ++q.stored;
      q.stored_bytes += r.text_bytes;
      ++s->periods[period].stored[queue];
      break;
    }
    case JournalKind::kDelivered:
      ++g.delivered;
      g.delivered_bytes += r.text_bytes;
      ++s->periods[period].delivered[gateway];
      break;
    case JournalKind::kEncapsulated:
      ++g.encapsulated;
      break;
    case JournalKind::kError:
      ++g.failures;
      ++g.failures_by_number[r.error];
      ++s->periods[period].failures[gateway];
      // emplace keeps the first text seen for an error number; later ones are dropped.
      s->failure_texts.emplace(r.error, r.text);
      break;
    default:
      break;
  }
}

std::vector<int64_t> Journal_Busiest(const JournalSummary& s, size_t n) {
  std::vector<std::pair<long, int64_t>> ranked;
  for (const auto& [period, figures] : s.periods) {
    const long delivered = figures.Total(figures.delivered);
    // The negated count makes an ascending sort put the busiest first and, among equals, the
    // earlier period. Periods without deliveries are left out, so fewer than n may come back.
    if (delivered > 0) ranked.emplace_back(-delivered, period);
  }
  std::sort(ranked.begin(), ranked.end());
  std::vector<int64_t> busiest;
  for (size_t i = 0; i < ranked.size() && i < n; ++i) busiest.push_back(ranked[i].second);
  return busiest;
}

std::string Journal_FormatPeriod(int64_t period, JournalPeriod by) {
  char text[32];
  const int64_t day = by == JournalPeriod::kDay ? period : period / 100;
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", static_cast<int>(day / 10000), static_cast<int>(day / 100 % 100),
                static_cast<int>(day % 100));
  std::string out = text;
  if (by == JournalPeriod::kHour) {
    std::snprintf(text, sizeof text, " %02d:00", static_cast<int>(period % 100));
    out += text;
  }
  return out;
}

int64_t Journal_NextPeriod(int64_t period, JournalPeriod by) noexcept {
  if (by == JournalPeriod::kHour) {
    if (period % 100 < 23) return period + 1;
    // The last hour moves on to hour 0 of the next day: 2024022823 gives 20240229 and so
    // 2024022900.
    return Journal_NextPeriod(period / 100, JournalPeriod::kDay) * 100;
  }
  int year = static_cast<int>(period / 10000), month = static_cast<int>(period / 100 % 100);
  int day = static_cast<int>(period % 100);
  if (month < 1 || month > 12) return period + 1;  // not a date: keep going forward
  // Carries day into month and month into year: 20241231 gives 20250101.
  if (++day > DaysInMonth(year, month)) {
    day = 1;
    if (++month > 12) {
      month = 1;
      ++year;
    }
  }
  return (static_cast<int64_t>(year) * 100 + month) * 100 + day;
}
