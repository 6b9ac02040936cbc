// admin/adm_log.cpp: `kestrel log`, `log summary` and `log chart`.
#include "admin/adm_log.h"

#include <getopt.h>

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "admin/adm_chart.h"
#include "admin/adm_journal.h"
#include "common/tok.h"

namespace {

// Turns one command line into a walk over the activity log and shows what it found as text lines,
// JSON or an SVG chart. Adm_LogMain parses the options into a LogOptions, settles the log's path
// and then calls either ListRecords, which prints while the log is being read, or Summarize, which
// fills a JournalSummary first and prints or draws it afterwards. Both apply the filter inside the
// visitor of Journal_Walk, after a record has been classified, since whether a type 5 record is a
// run or a reopen depends on neighbours the filter may drop.
constexpr char kUsage[] =
    "Usage: kestrel log [OPTION ...]           the records, one a line\n"
    "       kestrel log summary [OPTION ...]   figures per gateway, busiest periods\n"
    "       kestrel log chart --svg FILE [OPTION ...]\n"
    "                                          deliveries per period and gateway as SVG\n"
    "Reads the activity log KSTRL.LOG of the common area.\n"
    "\n"
    "Options:\n"
    "  --since DATE     records from DATE on (YYYY-MM-DD[ HH:MM[:SS]])\n"
    "  --until DATE     records up to DATE (a day alone: to its end)\n"
    "  --gateway G      records of runs of gateway G (SMTP or VOXA)\n"
    "  --type T[,T...]  records of these kinds: run reopen refill stored output\n"
    "                   taken wrapping wrapped written encapsulated delivered error\n"
    "                   note message empty unknown\n"
    "  --by day|hour    summary and chart: the period (default day)\n"
    "  --svg FILE       chart: the SVG file to write (host or DOS path; - for\n"
    "                   standard output)\n"
    "  --json           log and summary: JSON on standard output\n"
    "  --help           this text\n"
    "\n"
    "Exit status: 0 done; 1 the log could not be read (missing, or a read\n"
    "error), or the chart not written; 2 wrong command line; 3 no common area.\n";

constexpr char kPrefix[] = "kestrel: log: ";

// Filled by ParseOptions and read-only afterwards. The defaults stand for a plain listing of the
// whole log, so an option that is not given needs no handling.
struct LogOptions {
  std::string command;  // "", "summary" or "chart"
  JournalFilter filter;
  JournalPeriod by = JournalPeriod::kDay;
  std::string svg;
  bool json = false;
};

// Reports the problem and hands back the status, so that a caller can report and leave in one
// return statement.
int Usage(const std::string& problem) {
  std::fprintf(stderr, "%s%s\nTry 'kestrel log --help'.\n", kPrefix, problem.c_str());
  return kAdmExitUsage;
}

// The order matters: ParseOptions takes a code from kSince to kJson as an option for TakeOption
// and a code outside that range as unknown, so a new option with a value belongs before kJson. The
// values stay far below ':' (58) and '?' (63), which getopt_long returns for its own errors.
enum LogOption { kSince = 1, kUntil, kGateway, kType, kBy, kSvg, kJson, kHelp };

// The --type list (kinds separated by commas) into the filter; kAdmExitOk,
// or kAdmExitUsage (reported) for an unknown kind.
int ParseKinds(const std::string& value, JournalFilter* filter) {
  // For "run,error" the first pass takes "run" and sets at to 4, the second finds no comma, takes
  // "error" and ends. The loop also runs with at equal to the size, so an empty value or a
  // trailing comma yields the empty name, which is refused as an unknown kind.
  size_t at = 0;
  while (at <= value.size()) {
    const size_t comma = value.find(',', at);
    const std::string name = value.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    JournalKind kind;
    if (!Journal_KindFromName(name, &kind)) return Usage("unknown record kind '" + name + "'");
    // Kinds are appended, so a second --type widens the selection and does not replace the first.
    filter->kinds.push_back(kind);
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return kAdmExitOk;
}

// One option of kSince to kJson with its value; kAdmExitOk, or
// kAdmExitUsage (reported) for a value it does not take.
int TakeOption(int c, const std::string& value, LogOptions* o) {
  switch (c) {
    case kSince:
    case kUntil:
      // The end flag is set for --until alone: 2026-12-24 becomes 20261224000000 as --since but
      // 20261224235959 as --until, so giving the same day to both selects that whole day.
      if (!Journal_ParseTime(value, c == kUntil, c == kSince ? &o->filter.since : &o->filter.until)) {
        return Usage("'" + value + "' is not a date (YYYY-MM-DD[ HH:MM[:SS]])");
      }
      return kAdmExitOk;
    case kGateway:
      if (!Tok_SameName(value, "SMTP") && !Tok_SameName(value, "VOXA")) {
        return Usage("'" + value + "' is not a gateway name (SMTP or VOXA)");
      }
      // The name is kept as it was typed; the filter compares gateways without regard to the case
      // of a-z.
      o->filter.gateway = value;
      return kAdmExitOk;
    case kType:
      return ParseKinds(value, &o->filter);
    case kBy:
      if (value == "day") {
        o->by = JournalPeriod::kDay;
      } else if (value == "hour") {
        o->by = JournalPeriod::kHour;
      } else {
        return Usage("--by takes day or hour");
      }
      return kAdmExitOk;
    case kSvg:
      o->svg = value;
      return kAdmExitOk;
    default:  // kJson
      o->json = true;
      return kAdmExitOk;
  }
}

// The options that belong to one command only, and the time range.
int CheckCombination(const LogOptions& o) {
  // These checks wait until all options are parsed, because the options may come in any order and
  // a single one cannot tell whether it fits the command.
  if (o.command == "chart" && o.svg.empty()) return Usage("chart needs --svg FILE");
  if (o.command != "chart" && !o.svg.empty()) return Usage("--svg belongs to log chart");
  if (o.command == "chart" && o.json) return Usage("--json belongs to log and log summary");
  // Equal bounds are allowed and select a single second.
  if (o.filter.since > o.filter.until) return Usage("--since is after --until");
  return kAdmExitOk;
}

// Returns kAdmExitOk, or kAdmExitUsage (reported); *help set for --help.
int ParseOptions(int argc, char** argv, LogOptions* o, bool* help) {
  static const option kLong[] = {{"since", required_argument, nullptr, kSince},
                                 {"until", required_argument, nullptr, kUntil},
                                 {"gateway", required_argument, nullptr, kGateway},
                                 {"type", required_argument, nullptr, kType},
                                 {"by", required_argument, nullptr, kBy},
                                 {"svg", required_argument, nullptr, kSvg},
                                 {"json", no_argument, nullptr, kJson},
                                 {"help", no_argument, nullptr, kHelp},
                                 {nullptr, 0, nullptr, 0}};
  // A command is recognised only as the first argument after "log". A "summary" that follows an
  // option is left to getopt_long and ends as an unexpected argument.
  int first = 1;
  if (argc > 1 && (std::strcmp(argv[1], "summary") == 0 || std::strcmp(argv[1], "chart") == 0)) {
    o->command = argv[1];
    first = 2;
  }
  // getopt_long permutes argv; hand it a copy that starts before the options.
  std::vector<char*> args(argv + first - 1, argv + argc);
  // The first element of the copy takes the place of the program name, which getopt_long skips.
  // For "log summary --by hour" argc is 4 and first is 2, so the copy is "summary", "--by", "hour"
  // and the closing null, and n is 3 without the null.
  args.push_back(nullptr);
  const int n = argc - first + 1;
  // Zero makes the GNU getopt_long start afresh and forget its state from an earlier parse; 1
  // would not reset all of it.
  optind = 0;
  // Keeps getopt_long from printing its own messages, which would lack the "kestrel: log: "
  // prefix.
  opterr = 0;
  int c;
  // The option string holds no short options. Its leading colon makes a missing value come back as
  // ':' and not as '?', so the two mistakes get different messages.
  while ((c = getopt_long(n, args.data(), ":", kLong, nullptr)) != -1) {
    // Help wins over whatever follows it and skips CheckCombination, so "log chart --help" works
    // without --svg. A wrong option in front of it is still reported first.
    if (c == kHelp) {
      *help = true;
      return kAdmExitOk;
    }
    if (c == ':') return Usage(std::string("option ") + args[static_cast<size_t>(optind - 1)] + " needs a value");
    if (c < kSince || c > kJson) return Usage(std::string("unknown option ") + args[static_cast<size_t>(optind - 1)]);
    const int rc = TakeOption(c, optarg != nullptr ? optarg : "", o);
    if (rc != kAdmExitOk) return rc;
  }
  // getopt_long has moved the arguments that are not options to the end of the copy, so optind now
  // points at the first of them, wherever it stood on the command line.
  if (optind < n) return Usage(std::string("unexpected argument '") + args[static_cast<size_t>(optind)] + "'");
  return CheckCombination(*o);
}

// The subject and the sender are joined as strings because their length varies. The buffer holds
// just the counts: about 50 characters of fixed text and at most 60 digits, which fit in 128
// bytes.
std::string MessageText(const ActRecord& r) {
  char counts[128];
  std::snprintf(counts, sizeof counts, ", recipients %u, to %u, cc %u, attachments %u, text %lu bytes", r.p1recip,
                r.p2to, r.p2cc, r.attachments, static_cast<unsigned long>(r.text_bytes));
  return "\"" + Journal_Shown(r.subject) + "\" from " + (r.sender[0] != '\0' ? Journal_Shown(r.sender) : "(none)") +
         counts;
}

// What a record says, for the line of `kestrel log`: every text as
// Journal_Shown gives it, since a sender chose the subject and more.
std::string Details(const JournalEvent& e) {
  const ActRecord& r = e.record;
  const std::string number = "#" + std::to_string(r.number);
  // The kind decides and not the record's type, since one type can carry several meanings. Notes,
  // wrapping records and unknown ones fall to the default and show their bare text.
  switch (e.kind) {
    case JournalKind::kRun:
    case JournalKind::kReopen:
    case JournalKind::kRefill:
      return "drop file " + Journal_Shown(r.text);
    case JournalKind::kOutput:
      return "output file " + Journal_Shown(r.text);
    case JournalKind::kStored:
      return number + " for " + Journal_Shown(r.body_gateway) + " " + MessageText(r);
    case JournalKind::kTaken:
    case JournalKind::kWritten:
    case JournalKind::kDelivered:
    case JournalKind::kEncapsulated:
      return number + " " + MessageText(r);
    case JournalKind::kWrapped:
    case JournalKind::kMessage:
      return MessageText(r);
    case JournalKind::kError:
      return std::to_string(r.error) + " " + Journal_Shown(r.text);
    case JournalKind::kEmpty:
      return "";
    default:
      return Journal_Shown(r.text);
  }
}

nlohmann::json EventJson(const JournalEvent& e) {
  // Texts go through Journal_Utf8 and not Journal_Shown, because the JSON writer escapes control
  // characters itself and a second escaping would change the data.
  const ActRecord& r = e.record;
  nlohmann::json j = {{"time", Journal_FormatTime(e.time)},
                      {"gateway", r.gateway},
                      {"type", r.type},
                      {"event", Journal_KindName(e.kind)}};
  switch (e.kind) {
    case JournalKind::kRun:
    case JournalKind::kReopen:
    case JournalKind::kRefill:
      j["drop_file"] = Journal_Utf8(r.text);
      break;
    case JournalKind::kOutput:
      j["output_file"] = Journal_Utf8(r.text);
      break;
    case JournalKind::kError:
      j["error"] = r.error;
      j["message"] = Journal_Utf8(r.text);
      break;
    case JournalKind::kNote:
    case JournalKind::kWrapping:
    case JournalKind::kUnknown:
      j["text"] = Journal_Utf8(r.text);
      break;
    default:
      break;
  }
  // The type is tested here and not the kind, so that the meanings sharing a type are treated
  // alike: a wrapped record is a written one with number 0 and gets "number": 0, and an
  // encapsulated one carries its mark as a delivered one does.
  if (r.type == kActWritten || r.type == kActTaken || r.type == kActStored || r.type == kActMarked) {
    j["number"] = r.number;
  }
  if (e.kind == JournalKind::kStored) j["queue"] = r.body_gateway;
  if (r.type == kActMarked) j["mark"] = r.mark;
  // Without a message the fields are left out altogether, so a reader can tell a missing message
  // from one with an empty subject or zero recipients.
  if (r.has_message) {
    j["subject"] = Journal_Utf8(r.subject);
    j["sender"] = Journal_Utf8(r.sender);
    j["recipients"] = r.p1recip;
    j["to"] = r.p2to;
    j["cc"] = r.p2cc;
    j["attachments"] = r.attachments;
    j["text_bytes"] = r.text_bytes;
  }
  return j;
}

// Texts of the log may hold bytes that are not UTF-8 (code page 437).
std::string Dump(const nlohmann::json& j, int indent = -1) {
  // With replace, a byte that is not valid UTF-8 becomes the replacement character. The library's
  // default would throw instead and cut a listing off in the middle of its JSON. An indent of -1
  // gives one compact line.
  return j.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Serves both ways a walk can fail. After a read error the records before it have been visited, so
// the caller prints what it has, calls this, and still ends with the failure status.
int WalkFailed(const std::string& path, int16_t result) {
  if (result == kFileOpenFailed) {
    std::fprintf(stderr, "%s%s cannot be opened (no run has written it yet, or it is not readable)\n", kPrefix,
                 path.c_str());
  } else {
    std::fprintf(stderr, "%s%s: read error %d; what was read is shown\n", kPrefix, path.c_str(), result);
  }
  return kAdmExitFailed;
}

int ListRecords(const std::string& path, const LogOptions& o) {
  long unreadable = 0;
  bool first = true;
  // The outer object is written by hand, piece by piece, so that a long log need not be held in
  // memory as one JSON value. Dump quotes the path and escapes its backslashes.
  if (o.json) std::printf("{\"log\": %s, \"records\": [", Dump(path).c_str());
  const int16_t result = Journal_Walk(path.c_str(), &unreadable, [&](const JournalEvent& e) {
    // The classifier has seen this record already, so dropping it here does not change the meaning
    // given to the next one.
    if (!o.filter.Matches(e)) return;
    if (o.json) {
      std::printf("%s\n  %s", first ? "" : ",", Dump(EventJson(e)).c_str());
    } else {
      std::printf("%s %-4s %-12s %s\n", Journal_FormatTime(e.time).c_str(), Journal_Shown(e.record.gateway).c_str(),
                  Journal_KindName(e.kind), Details(e).c_str());
    }
    // Set only after a record was printed. Records that the filter drops must not count, or the
    // list would begin with a comma.
    first = false;
  });
  // Printed whatever the result was, so the JSON is closed properly even when the log did not
  // open; it then holds an empty list.
  if (o.json) std::printf("\n], \"unreadable\": %ld}\n", unreadable);
  if (unreadable > 0)
    std::fprintf(stderr, "%s%s of %s %s; skipped\n", kPrefix, Adm_Plural(unreadable, "line").c_str(), path.c_str(),
                 unreadable == 1 ? "is not a record" : "are not records");
  return result == 0 ? kAdmExitOk : WalkFailed(path, result);
}

nlohmann::json SummaryJson(const std::string& path, const JournalSummary& s, JournalPeriod by) {
  nlohmann::json j = {{"log", Journal_Utf8(path.c_str())}, {"records", s.records}, {"unreadable", s.unreadable}};
  // Without a record both times are 0, which is no date, so the text is left empty.
  j["first"] = s.records > 0 ? Journal_FormatTime(s.first) : "";
  j["last"] = s.records > 0 ? Journal_FormatTime(s.last) : "";
  j["by"] = by == JournalPeriod::kDay ? "day" : "hour";
  nlohmann::json gateways = nlohmann::json::object();
  for (const auto& [name, g] : s.gateways) {
    nlohmann::json failures = nlohmann::json::object();
    // JSON keys must be strings, hence to_string. The library's default object sorts them as text,
    // so 1000 comes before 615.
    for (const auto& [number, count] : g.failures_by_number) failures[std::to_string(number)] = count;
    gateways[name] = {{"runs", g.runs},
                      {"refills", g.refills},
                      {"stored", g.stored},
                      {"stored_bytes", g.stored_bytes},
                      {"delivered", g.delivered},
                      {"delivered_bytes", g.delivered_bytes},
                      {"encapsulated", g.encapsulated},
                      {"failures", g.failures},
                      {"failures_by_number", failures}};
  }
  j["gateways"] = gateways;
  nlohmann::json periods = nlohmann::json::array();
  // The map is ordered by the period's number, which makes the array chronological. Periods in
  // which nothing was counted have no entry.
  for (const auto& [period, p] : s.periods) {
    periods.push_back({{"period", Journal_FormatPeriod(period, by)},
                       {"delivered", p.delivered},
                       {"stored", p.stored},
                       {"failures", p.failures}});
  }
  j["periods"] = periods;
  nlohmann::json busiest = nlohmann::json::array();
  for (const int64_t period : Journal_Busiest(s, 3)) busiest.push_back(Journal_FormatPeriod(period, by));
  j["busiest"] = busiest;
  nlohmann::json texts = nlohmann::json::object();
  for (const auto& [number, text] : s.failure_texts) texts[std::to_string(number)] = Journal_Utf8(text.c_str());
  j["failure_messages"] = texts;
  return j;
}

void PrintSummary(const std::string& path, const JournalSummary& s, JournalPeriod by) {
  std::printf("Activity log %s: %s", path.c_str(), Adm_Plural(s.records, "record").c_str());
  if (s.records > 0)
    std::printf(" from %s to %s", Journal_FormatTime(s.first).c_str(), Journal_FormatTime(s.last).c_str());
  std::printf(", %ld unreadable\n\n", s.unreadable);
  std::printf("%-8s %6s %8s %8s %10s %13s %9s %13s %16s\n", "gateway", "runs", "refills", "stored", "delivered",
              "encapsulated", "failures", "stored bytes", "delivered bytes");
  for (const auto& [name, g] : s.gateways) {
    std::printf("%-8s %6ld %8ld %8ld %10ld %13ld %9ld %13llu %16llu\n", name.c_str(), g.runs, g.refills, g.stored,
                g.delivered, g.encapsulated, g.failures, static_cast<unsigned long long>(g.stored_bytes),
                static_cast<unsigned long long>(g.delivered_bytes));
  }
  bool any_failure = false;
  for (const auto& [name, g] : s.gateways) {
    // The figures are kept per gateway, but the message text is looked up by number alone, so two
    // gateways failing with the same number show the same text.
    for (const auto& [number, count] : g.failures_by_number) {
      // The heading waits for the first failure, so a log without any prints no empty section.
      if (!any_failure) std::printf("\nFailures by number:\n");
      any_failure = true;
      const auto text = s.failure_texts.find(number);
      std::printf("  %-4s %6d  %5ld x  %s\n", name.c_str(), number, count,
                  text != s.failure_texts.end() ? Journal_Shown(text->second.c_str()).c_str() : "");
    }
  }
  const char* what = by == JournalPeriod::kDay ? "days" : "hours";
  const std::vector<int64_t> busiest = Journal_Busiest(s, 3);
  std::printf("\nBusiest %s (messages delivered):\n", what);
  if (busiest.empty()) std::printf("  none: no message was delivered\n");
  for (const int64_t period : busiest) {
    // Busiest periods are taken from this same summary, so at() finds them.
    const JournalPeriodFigures& p = s.periods.at(period);
    // Sixteen columns are just what the longer form takes, such as "2026-12-24 09:00"; a day alone
    // is padded to match.
    std::printf("  %-16s %6ld delivered %6ld stored %6ld failures\n", Journal_FormatPeriod(period, by).c_str(),
                p.Total(p.delivered), p.Total(p.stored), p.Total(p.failures));
  }
}

// The chart's file: "-" for standard output (*path ""), else a host or DOS
// path, written through the file layer. Returns false (reported) when it lies
// on no drive.
bool ChartTarget(const std::string& target, char (&path)[kFilePathSize]) {
  // An empty path is the sign for standard output that WriteChart tests.
  path[0] = '\0';
  if (target == "-") return true;
  if (Adm_ToDosFile(target.c_str(), path) == 0) return true;
  std::fprintf(stderr,
               "%s%s cannot be written: its directory does not exist (or is on no drive of the drive table); "
               "give a path in an existing directory, or - for standard output\n",
               kPrefix, target.c_str());
  return false;
}

int WriteChart(const std::string& target, const char* path, const std::string& svg) {
  if (path[0] == '\0') {
    std::fwrite(svg.data(), 1, svg.size(), stdout);
    return kAdmExitOk;
  }
  DosFile* f = nullptr;
  bool ok = File_Open(&f, path, "wb") == 0;
  // File_Write takes a 16-bit length, so a larger chart has to go out in pieces. A chart of 70000
  // bytes is written as 32768, 32768 and 4464; the first failure ends the loop.
  for (size_t at = 0; ok && at < svg.size(); at += 32768) {
    const size_t n = std::min<size_t>(32768, svg.size() - at);
    ok = File_Write(f, svg.data() + at, static_cast<uint16_t>(n)) == 0;
  }
  // The file is closed after a failed write too. A close that fails counts as a failed write,
  // because data still buffered may not have reached the file.
  if (f != nullptr && File_Close(f) != 0) ok = false;
  if (!ok) {
    std::fprintf(stderr, "%s%s could not be written\n", kPrefix, target.c_str());
    return kAdmExitFailed;
  }
  return kAdmExitOk;
}

int Summarize(const std::string& path, const LogOptions& o) {
  char chart[kFilePathSize] = "";
  // The target is settled before the log is read, so a wrong path is reported at once and not
  // after a long walk.
  if (o.command == "chart" && !ChartTarget(o.svg, chart)) return kAdmExitFailed;
  JournalSummary s;
  const int16_t result = Journal_Walk(path.c_str(), &s.unreadable, [&](const JournalEvent& e) {
    if (o.filter.Matches(e)) Journal_Count(&s, e, o.by);
  });
  // Nothing was read, so no empty table or chart is produced. A later read error does not leave
  // here: the figures up to it are still shown below.
  if (result == kFileOpenFailed) return WalkFailed(path, result);
  // When nothing was counted, naming the two gateways creates them with zero figures, so that the
  // table and the chart still have their rows.
  if (s.gateways.empty()) {
    s.gateways["SMTP"];
    s.gateways["VOXA"];
  }
  if (o.command == "chart") {
    std::string subtitle = path;
    if (s.records > 0) subtitle += ", " + Journal_FormatTime(s.first) + " to " + Journal_FormatTime(s.last);
    const int written = WriteChart(o.svg, chart, Chart_Svg(s, o.by, subtitle));
    // The chart is written even after a read error, but that error then decides the status,
    // whether or not the writing worked.
    return result != 0 ? WalkFailed(path, result) : written;
  }
  if (o.json) {
    std::printf("%s\n", Dump(SummaryJson(path, s, o.by), 2).c_str());
  } else {
    PrintSummary(path, s, o.by);
  }
  return result == 0 ? kAdmExitOk : WalkFailed(path, result);
}

}  // namespace

int Adm_LogMain(int argc, char** argv, const AdmOptions& options, AdmInstall* install) noexcept {
  try {
    LogOptions o;
    bool help = false;
    // The command line is checked before the installation is looked for, so a typing mistake gives
    // status 2 even on a machine without one.
    if (const int status = ParseOptions(argc, argv, &o, &help); status != kAdmExitOk) return status;
    if (help) {
      std::fputs(kUsage, stdout);
      return kAdmExitOk;
    }
    (void)Adm_FindInstall(options, install, false);
    // The result of Adm_FindInstall is ignored on purpose: an installation with other defects can
    // still name the common area, and that is enough to read the log. The checks below look at
    // just what is needed for the path.
    const AdmInstall& inst = *install;
    if (options.drives_malformed) {
      std::fprintf(stderr, "%s%s; correct it\n", kPrefix, Adm_DriveTable(options).c_str());
      return kAdmExitNoInstall;
    }
    // A common area on a drive that is not mapped gets its own message here, before the log would
    // merely fail to open.
    if (const std::string unmapped = Adm_UnmappedDriveText(options, inst.config.KSTRLPath); !unmapped.empty()) {
      std::fprintf(stderr, "%sno common area: %s\n", kPrefix, unmapped.c_str());
      return kAdmExitNoInstall;
    }
    if (inst.config.KSTRLPath[0] == '\0' && inst.gateway_dir[0] == '\0') return kAdmExitNoInstall;  // said
    // Here the gateway directory was found but its configuration names no common area, so the
    // message points at the configuration.
    if (inst.config.KSTRLPath[0] == '\0') {
      std::fprintf(stderr, "%sno common area: the installation names no KSTRLPath (see kestrel check)\n", kPrefix);
      return kAdmExitNoInstall;
    }
    const std::string path = std::string(inst.config.KSTRLPath) + "\\KSTRL.LOG";
    return o.command.empty() ? ListRecords(path, o) : Summarize(path, o);
  } catch (...) {
    // The function is noexcept, so an exception that got past this point would end the whole
    // program. Whatever was thrown is reported as lack of memory.
    std::fprintf(stderr, "%sout of memory\n", kPrefix);
    return kAdmExitFailed;
  }
}
