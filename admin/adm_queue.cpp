// admin/adm_queue.cpp: `kestrel queue`: option parsing, the session under
// the lock, and the commands that only look: list, show, shape.
#include "admin/adm_queue.h"

#include <getopt.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "admin/adm_journal.h"
#include "admin/adm_qmove.h"
#include "admin/adm_qscan.h"
#include "common/tok.h"
#include "processor/mmff/mmff_file.h"
#include "processor/mmff/mmff_write.h"
#include "processor/routing/route.h"

namespace {

// Parses a `kestrel queue` command line, finds the installation and runs one command, whose exit
// status becomes the program's. ParseArgs fills a QueueArgs before anything is opened, so a wrong
// command line never reaches the queues. Session then opens the queues, as snapshots for commands
// that look and under the lock for those that change. List, Show and Shape read its entries and
// print either aligned text or JSON; delete, hold, release and requeue are handed on with the same
// open queues. Text read from messages passes through Shown or Text on its way out. The session is
// closed explicitly at the end, because a failed close changes the exit status.
constexpr char kUsage[] =
    "Usage: kestrel queue COMMAND [OPTION ...]\n"
    "Shows and steers the queued messages of both gateways. Messages are named by\n"
    "the numbers that 'queue list' shows; a number stays with its message while it\n"
    "waits, whatever the polls do meanwhile.\n"
    "\n"
    "Commands:\n"
    "  list [--gateway SMTP|VOXA] [--json]   every queued message and totals;\n"
    "                                        WAITED is how long it has waited\n"
    "                                        since it was stored, by the activity\n"
    "                                        log (DATED: the age of its own date,\n"
    "                                        where the log does not tell)\n"
    "  show N [--export FILE] [--json]       one message in full; --export appends\n"
    "                                        it to the MMFF file FILE\n"
    "  delete N...                           take messages out for good\n"
    "  hold N...                             move messages into the hold queue\n"
    "  release N...                          bring held messages back\n"
    "  requeue [N...]                        classify pending messages again under\n"
    "                                        today's tables and move each to its\n"
    "                                        gateway (all of them without N)\n"
    "  shape [--gateway SMTP|VOXA] [--json]  pending messages by age and destination\n"
    "  verify [--json]                       walk each drop file, report its faults\n"
    "  salvage [FILE...]                     recover every readable pending message of\n"
    "                                        damaged or set-aside drop files\n"
    "\n"
    "Options of every command:\n"
    "  --wait SECONDS   wait at most this long for a running poll to end, or for\n"
    "                   a drop file that polls keep changing to hold still (30)\n"
    "  --help           this text\n"
    "list, show, shape and verify take no lock: they read a consistent copy of\n"
    "each drop file, so a poll that starts meanwhile runs. The commands that\n"
    "change the queues work under the processor's lock KSTRL.LCK; a poll that\n"
    "starts meanwhile ends at once with status 255 and its gateway polls again.\n"
    "Exit status: 0 done; 1 failed or done only in part (a number not queued);\n"
    "2 wrong command line; 3 installation unreadable; 4 the lock stayed held.\n";

// Texts of a message as the mail PC wrote them (code page 437), in UTF-8:
// Text for JSON, which escapes controls itself; Shown for the text output,
// with every control character written as \xHH, so that a subject cannot
// steer the administrator's terminal nor a tab shift the columns.
std::string Text(const std::string& text) { return Journal_Utf8(text.c_str()); }
std::string Shown(const std::string& text) { return Journal_Shown(text.c_str()); }

// Returns the usage status as well as printing, so a caller can report and leave in one statement:
// `return Usage(...)`. The problem goes to stderr, which keeps stdout free for output that a
// script may parse.
int Usage(const std::string& problem) {
  std::fprintf(stderr, "kestrel: queue: %s\nTry 'kestrel queue --help'.\n", problem.c_str());
  return kAdmExitUsage;
}

// The options every queue command understands, and the numbers it was given.
struct QueueArgs {
  std::string command;
  // The --wait entry of the help text names this default too, so both have to change together.
  int wait_seconds = 30;
  // Null means both gateways. Otherwise it points to one of the literals "SMTP" and "VOXA",
  // whatever case the user typed, so later code can compare it with a plain strcmp.
  const char* gateway = nullptr;  // --gateway
  bool json = false;
  // Points into argv, which outlives the command; nothing here owns it. Null means that no export
  // was asked for.
  const char* export_file = nullptr;
  // In the order typed, duplicates included. For requeue an empty list is valid and means all
  // pending messages.
  std::vector<uint32_t> numbers;
  std::vector<std::string> files;  // salvage
};

// Returns kAdmExitOk with args filled, kAdmExitUsage after a reported mistake, or -1 when --help
// was printed. The caller has to turn -1 into success itself, since it is no exit status. Needs
// argc of at least 2 and a command name already checked against the known ones, because the rules
// below only compare names and would not notice a misspelt one.
int ParseArgs(int argc, char** argv, QueueArgs* args) {
  args->command = argv[1];
  static const option kLong[] = {
      {"wait", required_argument, nullptr, 'w'}, {"gateway", required_argument, nullptr, 'g'},
      {"json", no_argument, nullptr, 'j'},       {"export", required_argument, nullptr, 'e'},
      {"help", no_argument, nullptr, 'h'},       {nullptr, 0, nullptr, 0}};
  // Zero makes GNU getopt start over and drop state left by an earlier scan, such as one over the
  // program's global options; 1 would not reset everything. With opterr at 0 getopt prints nothing
  // itself, so each mistake is reported once, through Usage.
  optind = 0;
  opterr = 0;
  int c;
  const int n = argc - 1;
  // Shifted by one so that the command name takes the place getopt reserves for the program name
  // and is not mistaken for an operand. For `kestrel queue show 7 --json`, with argv[1] being
  // "show", v[1] is "7" and v[2] is "--json".
  char** v = argv + 1;
  // The empty short option string leaves only long options. GNU getopt moves operands behind the
  // options as it goes, so numbers may stand before or after them, and when the loop ends optind
  // is the index of the first operand.
  while ((c = getopt_long(n, v, "", kLong, nullptr)) != -1) {
    switch (c) {
      case 'w': {
        uint32_t seconds = 0;
        // The upper limit is one day, which also keeps the value well within int for the cast
        // below. Zero is accepted.
        if (!Adm_ParseNumber(optarg, &seconds) || seconds > 86400) return Usage("--wait takes seconds (0 to 86400)");
        args->wait_seconds = static_cast<int>(seconds);
        break;
      }
      case 'g':
        if (!Tok_SameName(optarg, "SMTP") && !Tok_SameName(optarg, "VOXA")) {
          return Usage("--gateway takes SMTP or VOXA");
        }
        args->gateway = Tok_SameName(optarg, "SMTP") ? "SMTP" : "VOXA";
        break;
      case 'j':
        args->json = true;
        break;
      case 'e':
        args->export_file = optarg;
        break;
      case 'h':
        std::fputs(kUsage, stdout);
        return -1;
      // Reached for an unknown option and also for one that lacks its argument, since getopt
      // answers '?' to both here.
      default:
        return Usage(std::string("unknown option ") + v[optind - 1] + " for queue " + args->command);
    }
  }
  const std::string& cmd = args->command;
  // Which command takes what is decided here, after the scan, so the outcome does not depend on
  // the order of the options. A new command that takes numbers or a gateway has to be added to
  // these conditions as well as to the command table in Adm_QueueMain.
  const bool takes_numbers = cmd == "show" || cmd == "delete" || cmd == "hold" || cmd == "release" || cmd == "requeue";
  const bool takes_gateway = cmd == "list" || cmd == "shape";
  if (args->gateway != nullptr && !takes_gateway) return Usage("--gateway is for list and shape");
  if (args->json && cmd != "list" && cmd != "show" && cmd != "shape" && cmd != "verify") {
    return Usage("--json is for list, show, shape and verify");
  }
  if (args->export_file != nullptr && cmd != "show") return Usage("--export is for show");
  for (int i = optind; i < n; ++i) {
    // For salvage the operands are file names, so they are kept as typed and must not go through
    // the number check: a file may well be named 12.
    if (cmd == "salvage") {
      args->files.emplace_back(v[i]);
      continue;
    }
    uint32_t number = 0;
    if (!takes_numbers) return Usage("queue " + cmd + " takes no message numbers");
    if (!Adm_ParseNumber(v[i], &number)) return Usage(std::string("not a message number: ") + v[i]);
    args->numbers.push_back(number);
  }
  // requeue is left out on purpose: without numbers it means every pending message. For the others
  // an empty list is refused here, and Show relies on that when it reads numbers[0].
  if (args->numbers.empty() && (cmd == "show" || cmd == "delete" || cmd == "hold" || cmd == "release")) {
    return Usage("queue " + cmd + " needs message numbers");
  }
  if (cmd == "show" && args->numbers.size() != 1) return Usage("queue show takes one message number");
  return kAdmExitOk;
}

// The lock and the open queues, for the life of one command.
class Session {
 public:
  // Opens nothing yet, so that Open can report a failure as an exit status. The installation is
  // held by reference and has to outlive the session.
  explicit Session(AdmInstall& inst) : inst_(inst) {}
  // Covers the early returns and exceptions. After an explicit Close it runs Close a second time,
  // so Adm_CloseQueues has to accept queues that are closed already, and also queues never opened
  // when the lock was not obtained.
  ~Session() { Close(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // kAdmExitOk, or the exit status of a failure (reported). A command that
  // only looks reads snapshots and takes no lock, so no poll is turned away.
  int Open(int wait_seconds, bool changes) {
    if (changes) {
      const int status = Adm_TakeLock(inst_, wait_seconds);
      if (status != kAdmExitOk) return status;
      // Set only once the lock is ours. If it were set before the check, Close would release a
      // lock that a running poll holds.
      locked_ = true;
    } else {
      // Both fields have to be set before Adm_OpenQueues, which receives them inside queues_. The
      // wait applies here to a drop file that polls keep changing, not to the lock.
      queues_.snapshot = true;
      queues_.wait_seconds = wait_seconds;
    }
    // A failure to read is kept aside and not returned. The commands that look can then still show
    // the entries that were read and fail at the end, while Adm_QueueMain refuses to change
    // anything.
    opened_ = Adm_OpenQueues(&inst_, &queues_);
    return kAdmExitOk;
  }
  // 0, or the failure of reading the queues (reported).
  int16_t opened() const { return opened_; }
  AdmQueues& queues() { return queues_; }
  // The queues are closed before the lock is released, so no poll can start while the closing
  // still works on the drop files. Clearing locked_ makes a second call leave the lock alone,
  // which by then may belong to another process. The result is the failure of closing the queues,
  // 0 when there was none.
  int16_t Close() {
    const int16_t rc = Adm_CloseQueues(&queues_);
    if (locked_) CFG_ReleaseLock();
    locked_ = false;
    return rc;
  }

 private:
  AdmInstall& inst_;
  AdmQueues queues_;
  bool locked_ = false;
  int16_t opened_ = 0;
};

// Gives at most two units and cuts off the rest without rounding: 59 is "59s", 150 is "2m", 3700
// is "1h01m" and 90000 is "1d01h" (25 whole hours, less one day). A negative age stands for an
// unknown one and gives "?".
std::string Age(int64_t seconds) {
  if (seconds < 0) return "?";
  char s[32];
  if (seconds < 60) {
    std::snprintf(s, sizeof s, "%llds", static_cast<long long>(seconds));
  } else if (seconds < 3600) {
    std::snprintf(s, sizeof s, "%lldm", static_cast<long long>(seconds / 60));
  } else if (seconds < 86400) {
    std::snprintf(s, sizeof s, "%lldh%02lldm", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60));
  } else {
    std::snprintf(s, sizeof s, "%lldd%02lldh", static_cast<long long>(seconds / 86400),
                  static_cast<long long>(seconds / 3600 % 24));
  }
  return s;
}

// Prints the fields as they are, without checking them, so a damaged date shows up as stored and
// is not hidden.
std::string Date(const MmffDate& d) {
  char s[32];
  std::snprintf(s, sizeof s, "%04d-%02u-%02u %02u:%02u:%02u", d.year, d.month, d.day, d.hour, d.minute, d.second);
  return s;
}

// The priority is stored as a character code, so '3' prints as "3". A zero byte becomes "-", since
// it would otherwise end the text early. Other control codes pass through unchanged, which is why
// the text output wraps the result in Shown.
std::string Priority(uint8_t p) { return p == 0 ? "-" : std::string(1, static_cast<char>(p)); }

// The priority column: a PRIORITY that names no class (PRIORITY:0, a
// damaged byte) with the class polls take it as, "0>3".
std::string ListedPriority(uint8_t p) {
  if (!DropFile_IsClassless(p)) return Priority(p);
  return Priority(p) + ">" + static_cast<char>(DropFile_TakenClass(p));
}

// When each queued copy was stored, by the activity log's records 8
// ("stored"): a copy is known by its queue's gateway, subject (the 30
// columns the log keeps), envelope recipients and text size; of several
// records alike, the latest. Unknown copies are not in the map.
struct StoredKey {
  // StoredTimes and Waited have to fill these fields in the same order and the same form, or no
  // copy is ever found.
  std::string gateway, subject;
  unsigned recipients;
  uint32_t text_bytes;
  // The defaulted comparison goes field by field in the order of declaration; std::map needs it to
  // sort and find keys.
  auto operator<=>(const StoredKey&) const = default;
};

// Never fails outwardly: a path that is too long or a log that cannot be read gives an empty or
// partial map. The listing then falls back on the message's own date for the copies it does not
// find.
std::map<StoredKey, JournalTime> StoredTimes(const AdmInstall& inst) {
  std::map<StoredKey, JournalTime> times;
  char path[kFilePathSize];
  const int n = std::snprintf(path, sizeof path, "%s\\KSTRL.LOG", inst.config.KSTRLPath);
  if (n < 0 || n >= kFilePathSize) return times;
  long unreadable = 0;
  (void)Journal_Walk(path, &unreadable, [&](const JournalEvent& e) {
    if (e.kind != JournalKind::kStored) return;
    const ActRecord& r = e.record;
    // Assignment overwrites, so among records with equal keys the one walked last stays. Two
    // identical copies waiting in the same gateway's queues therefore show the same time.
    times[{r.body_gateway, r.subject, r.p1recip, r.text_bytes}] = e.time;
  });
  return times;
}

// Seconds from a record's time (local, YYYYMMDDhhmmss) to now; -1 when it
// is not a time.
int64_t SecondsSince(JournalTime t) {
  // The number is taken apart by division. 20240305143000 gives the year 2024 (stored as 124),
  // month 3 (stored as 2, since tm counts from 0), day 5 and the time 14:30:00.
  std::tm tm{};
  tm.tm_year = static_cast<int>(t / 10000000000 - 1900);
  tm.tm_mon = static_cast<int>(t / 100000000 % 100) - 1;
  tm.tm_mday = static_cast<int>(t / 1000000 % 100);
  tm.tm_hour = static_cast<int>(t / 10000 % 100);
  tm.tm_min = static_cast<int>(t / 100 % 100);
  tm.tm_sec = static_cast<int>(t % 100);
  // Lets mktime decide whether summer time was in force at that moment. A fixed 0 would shift
  // times logged in summer by an hour.
  tm.tm_isdst = -1;
  const std::time_t then = std::mktime(&tm);
  if (then == static_cast<std::time_t>(-1)) return -1;
  const int64_t seconds = Dos_TimeNow() - static_cast<int64_t>(then);
  // A record dated later than now, as after the clock was set back, counts as just stored. A
  // negative result would be taken for "not a time" and print as "?".
  return seconds < 0 ? 0 : seconds;
}

// How long a copy has waited in its queue: *known false (and the age of its
// own date) when the log does not tell when it was stored.
int64_t Waited(const std::map<StoredKey, JournalTime>& times, const AdmEntry& e, bool* known, JournalTime* stored) {
  // The log keeps the subject's first 30 columns and trims their padding.
  std::string subject = std::string(e.record.subject).substr(0, act_layout::kSubject);
  while (!subject.empty() && subject.back() == ' ') subject.pop_back();
  // The subject was cut and trimmed above to match the log's form. With 30 columns kept, a subject
  // of 40 characters is looked up by its first 30, and one whose 30th column is a blank loses that
  // blank too.
  const auto it = times.find({Adm_QueueGateway(e.queue), subject, static_cast<unsigned>(e.recipients.size()),
                              static_cast<uint32_t>(e.text_bytes)});
  *known = it != times.end();
  *stored = *known ? it->second : 0;
  // The two ages differ in meaning: the first is time spent in the queue, the second counts from
  // the date the message itself carries. A caller has to look at *known before naming the value,
  // as List does in its heading and with its star.
  return *known ? SecondsSince(it->second) : Adm_MessageAge(e.record.date);
}

// strcmp is enough because ParseArgs replaced the user's spelling by the gateway's fixed name.
bool Wanted(const QueueArgs& args, const AdmEntry& e) {
  return args.gateway == nullptr || std::strcmp(args.gateway, Adm_QueueGateway(e.queue)) == 0;
}

// Goes over the entries twice. The first pass only counts how many have a known storing time,
// because the heading and the stars depend on all of them; the second prints, or collects JSON,
// and adds up the totals. Entries that could be read are listed even when a queue failed to open,
// and the status then tells of the failure.
int List(Session& session, const QueueArgs& args) {
  const AdmQueues& q = session.queues();
  struct Totals {
    int messages = 0;
    int64_t bytes = 0;
    int held = 0;
  };
  std::map<std::string, Totals> totals;
  nlohmann::json messages = nlohmann::json::array();
  // The age column: how long each copy has waited, where the activity log
  // tells when it was stored; the age of its own date where it does not.
  const std::map<StoredKey, JournalTime> stored_times = StoredTimes(*q.inst);
  int known_count = 0, listed = 0;
  for (const AdmEntry& e : q.entries) {
    if (!Wanted(args, e)) continue;
    bool known = false;
    JournalTime at = 0;
    (void)Waited(stored_times, e, &known, &at);
    known_count += known ? 1 : 0;
    ++listed;
  }
  // Also true for an empty list, with 0 of 0. The closing note needs known_count above 0 as well,
  // so it appears only when the column really mixes both kinds of age.
  const bool all_known = known_count == listed;
  if (!args.json)
    std::printf("%-10s %-4s %-7s %7s %8s %3s  %s\n", "NUMBER", "GW", "QUEUE", known_count > 0 ? "WAITED" : "DATED",
                "SIZE", "PRI", "SENDER / SUBJECT / RECIPIENTS");
  for (const AdmEntry& e : q.entries) {
    if (!Wanted(args, e)) continue;
    const std::string gateway = Adm_QueueGateway(e.queue);
    const char* queue = Adm_QueueIsHold(e.queue) ? "held" : "pending";
    // Text and attachments together. The totals add up this same sum, so the printed sizes add up
    // to the printed total.
    const int64_t size = e.text_bytes + e.attachment_bytes;
    const int64_t age = Adm_MessageAge(e.record.date);
    bool known = false;
    JournalTime stored_at = 0;
    const int64_t waited = Waited(stored_times, e, &known, &stored_at);
    Totals& t = totals[gateway];
    ++t.messages;
    t.bytes += size;
    if (Adm_QueueIsHold(e.queue)) ++t.held;
    if (args.json) {
      nlohmann::json recipients = nlohmann::json::array();
      for (const AdmAddress& r : e.recipients) recipients.push_back(Text(r.text));
      // age_seconds is the age of the message's own date in every entry, while stored and
      // waited_seconds are null where the log does not tell. A reader of the JSON can thus tell
      // the two apart without the star of the text output.
      messages.push_back({{"number", e.number},
                          {"subject", Text(e.record.subject)},
                          {"gateway", gateway},
                          {"queue", queue},
                          {"date", Date(e.record.date)},
                          {"age_seconds", age},
                          {"stored", known ? nlohmann::json(Journal_FormatTime(stored_at)) : nlohmann::json()},
                          {"waited_seconds", known ? nlohmann::json(waited) : nlohmann::json()},
                          {"size", size},
                          {"text_bytes", e.text_bytes},
                          {"attachment_bytes", e.attachment_bytes},
                          {"priority", Priority(e.record.priority)},
                          {"poll_class", std::string(1, static_cast<char>(DropFile_TakenClass(e.record.priority)))},
                          {"sender", Text(e.sender)},
                          {"recipients", recipients},
                          {"drop_file", q.paths[e.queue]},
                          {"drop_number", e.drop_number}});
      continue;
    }
    // Mixed, a date's age is marked with a star.
    const std::string shown_age = Age(waited) + (!known && known_count > 0 ? "*" : "");
    std::printf("%-10u %-4s %-7s %7s %8lld %3s  %s\n", e.number, gateway.c_str(), queue, shown_age.c_str(),
                static_cast<long long>(size), Shown(ListedPriority(e.record.priority)).c_str(),
                Shown(e.sender).c_str());
    // The 46 blanks are the widths of the columns before the sender: 10+4+7+7+8+3 makes 39, plus
    // five single gaps and one double gap. Changing a column in the heading or the row means
    // changing this number here and in the recipient line.
    std::printf("%46s\"%s\"\n", "", Shown(e.record.subject).c_str());
    for (const AdmAddress& r : e.recipients) std::printf("%46sto %s\n", "", Shown(r.text).c_str());
  }
  if (args.json) {
    nlohmann::json out;
    out["messages"] = messages;
    nlohmann::json t = nlohmann::json::object();
    for (const char* g : {"SMTP", "VOXA"}) {
      if (args.gateway != nullptr && std::strcmp(args.gateway, g) != 0) continue;
      // operator[] creates a zero entry for a gateway without messages, so it is reported with
      // zeros and not left out.
      const Totals& x = totals[g];
      t[g] = {{"messages", x.messages}, {"bytes", x.bytes}, {"held", x.held}};
    }
    out["totals"] = t;
    // Strings such as the drop file paths do not pass through Text, and dump throws by default on
    // bytes that are not UTF-8. The replace handler puts a substitute character there and keeps
    // the rest of the output.
    std::printf("%s\n", out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  } else {
    int all = 0;
    int64_t bytes = 0;
    std::string line;
    for (const char* g : {"SMTP", "VOXA"}) {
      if (args.gateway != nullptr && std::strcmp(args.gateway, g) != 0) continue;
      const Totals& x = totals[g];
      all += x.messages;
      bytes += x.bytes;
      char part[96];
      std::snprintf(part, sizeof part, "%s%s %d (%lld bytes, %d held)", line.empty() ? "" : ", ", g, x.messages,
                    static_cast<long long>(x.bytes), x.held);
      line += part;
    }
    std::printf("-- %d message%s, %lld bytes: %s\n", all, all == 1 ? "" : "s", static_cast<long long>(bytes),
                line.c_str());
    if (!all_known && known_count > 0) {
      std::printf(
          "-- WAITED is the time since the copy was stored; a value ending in * is the age of the\n"
          "   message's own date, where the activity log does not tell when it was stored\n");
    }
  }
  // What was listed may be incomplete when a queue could not be read, and only the exit status
  // tells a script so.
  return session.opened() == 0 ? kAdmExitOk : kAdmExitFailed;
}

// The route the tables give an address today.
const char* RouteNow(AdmInstall& inst, const MmffAddress& address) {
  // Classifying takes a pointer it may write through, so it works on a copy. The caller's address
  // keeps its stored route, which is printed beside this one.
  MmffAddress copy = address;
  const uint8_t route = Route_ClassifyAddress(&copy, &inst.config);
  return route == ROUTE_SMTP ? "SMTP" : "VOXA";
}

// The stored route is tested as bits. With both set SMTP is named, and "-" means that neither is
// set.
const char* RouteStored(uint8_t route) {
  if ((route & ROUTE_SMTP) != 0) return "SMTP";
  if ((route & ROUTE_VOXA) != 0) return "VOXA";
  return "-";
}

void ShowList(AdmInstall& inst, const char* title, Spool* list, uint16_t count) {
  for (uint16_t i = 0; i < count; ++i) {
    MmffAddress a;
    if (Mmff_GetAddress(list, i, &a) != 0) {
      // An unreadable address still gets its line, so the number of lines matches the count in the
      // message.
      std::printf("%-12s (unreadable)\n", title);
      continue;
    }
    std::printf("%-12s %s  [stored route %s, route now %s]\n", title, Shown(Adm_AddressText(a)).c_str(),
                RouteStored(a.route), RouteNow(inst, a));
  }
}

// Whether an existing file begins as every MMFF file does, with its
// version line; a file that does not (a drop file, an INI file, a typo's
// victim) is not appended to.
bool BeginsAsMmff(const char* path) {
  static constexpr char kVersion[] = "VERSION:";
  DosFile* in = nullptr;
  if (File_Open(&in, path, "rb") != 0) return false;
  // Eight bytes, the length of "VERSION:" without its closing zero. A file shorter than that, an
  // empty one included, does not count as an MMFF file.
  char head[sizeof kVersion - 1] = {};
  uint16_t got = 0;
  const bool read = File_Read(in, head, sizeof head, &got) == 0;
  (void)File_Close(in);
  return read && got == sizeof head && std::memcmp(head, kVersion, sizeof head) == 0;
}

// Appends to an existing MMFF file or starts a new one. The message stays the caller's, which
// frees it afterwards.
int ExportTo(const char* file, MmffMessage* message) {
  char path[kFilePathSize];
  if (Adm_ToDosFile(file, path) != 0) {
    std::fprintf(stderr, "kestrel: queue show: %s cannot be written: its directory does not exist\n", file);
    return kAdmExitFailed;
  }
  // The attributes make directories and hidden or system files count as existing, so such a name
  // goes through the check of its first bytes and is not treated as new.
  if (File_Exists(path, kDosAttrDirectory | kDosAttrHidden | kDosAttrSystem) != 0 && !BeginsAsMmff(path)) {
    std::fprintf(stderr,
                 "kestrel: queue show: %s is not an MMFF file (it does not begin with its VERSION line); "
                 "nothing written: name a new file or an MMFF file\n",
                 path);
    return kAdmExitFailed;
  }
  MmffFile* out = nullptr;
  int16_t rc = Mmff_OpenFile(&out, path, kMmffLineEndCrLf, 1);
  if (rc == 0) {
    // Moves to the end of the file first, so the message lands behind those already there and does
    // not overwrite them.
    if (Dos_Seek(out->stream, 0, 2) != 0) rc = kFileSeekFailed;
    if (rc == 0) rc = Mmff_WriteMessage(message, out, 1, 0, nullptr, 0);
    // Closed even after a failed write. A failure of the close counts too, since buffered data may
    // reach the disk only then, but it does not replace an earlier failure, which is nearer the
    // cause.
    const int16_t closed = Mmff_CloseFile(out, 0);
    if (rc == 0) rc = closed;
  }
  if (rc != 0) {
    std::fprintf(stderr, "kestrel: queue show: the message could not be written to %s (failure %d)\n", path, rc);
    return kAdmExitFailed;
  }
  std::printf("exported to %s\n", path);
  return kAdmExitOk;
}

// The bytes [from, to) of the file at path, as they lie, into a new file
// out (host or DOS path). 0 or the file layer's failure.
int16_t CopyBytes(const std::string& path, int32_t from, int32_t to, const char* out) {
  DosFile* in = nullptr;
  int16_t rc = File_Open(&in, path.c_str(), "rb");
  if (rc != 0) return rc;
  DosFile* copy = nullptr;
  rc = File_Seek(in, from, 0);
  // Opened only after the seek has succeeded, so an unreadable source leaves no empty file behind.
  // The x mode refuses an existing file, which covers one created since the caller looked.
  if (rc == 0) rc = File_Open(&copy, out, "wbx");
  char buffer[8192];
  for (int32_t at = from; rc == 0 && at < to;) {
    uint16_t got = 0;
    // Reads at most one buffer and never past `to`: a range of 20000 bytes goes in pieces of 8192,
    // 8192 and 3616. The limit also keeps the length within the 16 bits that File_Read takes.
    const int16_t r = File_Read(in, buffer, static_cast<uint16_t>(std::min<int32_t>(sizeof buffer, to - at)), &got);
    // No bytes before `to` means that the file is shorter than the entry claims. Treating that as
    // an error also ends the loop, which would otherwise stay at the same position for ever.
    if (got == 0) rc = r != 0 ? r : kFileReadError;
    if (rc == 0) rc = File_Write(copy, buffer, got);
    at += got;
  }
  // File_Close stands before the test of rc so that the copy is closed after a failure as well.
  // With the two swapped, a failed copy would stay open.
  if (copy != nullptr && File_Close(copy) != 0 && rc == 0) rc = kFileCloseFailed;
  (void)File_Close(in);
  return rc;
}

// A number that names a message which a drop file holds but cannot give
// whole (a damaged queue, a file set aside): what can be read of it, and
// with --export its bytes as they lie. -1 when no such message has it.
int ShowDamaged(AdmQueues& q, const QueueArgs& args) {
  std::vector<AdmDamaged> damaged;
  for (int queue = 0; queue < kAdmQueueCount; ++queue) {
    // An empty path means that this queue has no drop file to look at.
    if (q.paths[queue][0] == '\0') continue;
    // Besides the current drop file, the files set aside from it are searched, since a number may
    // survive only there.
    if (File_Exists(q.paths[queue], 0) != 0) (void)Adm_FindDamaged(q.paths[queue], queue, &damaged);
    for (const std::string& path : Adm_SetAsideFiles(q.paths[queue])) (void)Adm_FindDamaged(path, queue, &damaged);
  }
  const AdmDamaged* d = nullptr;
  for (const AdmDamaged& x : damaged) {
    // Without a break the last match wins, so a set-aside file goes before the current drop file
    // of the same queue. The pointer stays valid because the vector no longer grows.
    if (x.number == args.numbers[0]) d = &x;
  }
  if (d == nullptr) return -1;
  std::printf("%-12s %u\n", "Number:", d->number);
  std::printf("%-12s %s, cannot be read whole (%d %s): no poll delivers it\n", "Queue:", Adm_QueueGateway(d->queue),
              d->fault, d->what.c_str());
  std::printf("%-12s %s, bytes %ld to %ld\n", "Drop file:", d->path.c_str(), static_cast<long>(d->offset),
              static_cast<long>(d->end));
  // These values come from the damaged entry itself and are only as good as what could still be
  // read there.
  std::printf("%-12s %s\n", "Date:", Date(d->record.date).c_str());
  std::printf("%-12s %s\n", "Priority:", Shown(Priority(d->record.priority)).c_str());
  std::printf("%-12s %s\n", "Subject:", Shown(d->record.subject).c_str());
  std::printf("%-12s %s\n", "From:", d->sender.empty() ? "(unreadable)" : Shown(d->sender).c_str());
  std::printf("%-12s %u recipients, %u attachments as the record counts them\n", "Counts:", d->record.recip_count,
              d->record.attachment_count);
  if (args.export_file == nullptr) return kAdmExitOk;
  char out[kFilePathSize];
  if (Adm_ToDosPath(args.export_file, out) != 0) {
    std::fprintf(stderr, "kestrel: queue show: %s lies on no drive of the drive table\n", args.export_file);
    return kAdmExitFailed;
  }
  // Unlike ExportTo, this refuses any existing file, an MMFF file too: raw drop file bytes
  // appended to it would spoil it for its readers.
  if (File_Exists(out, kDosAttrDirectory | kDosAttrHidden | kDosAttrSystem) != 0) {
    std::fprintf(stderr, "kestrel: queue show: %s exists; the damaged message's bytes go into a new file only\n", out);
    return kAdmExitFailed;
  }
  if (const int16_t rc = CopyBytes(d->path, d->offset, d->end, out); rc != 0) {
    std::fprintf(stderr, "kestrel: queue show: the bytes could not be written to %s (failure %d)\n", out, rc);
    return kAdmExitFailed;
  }
  std::printf("exported to %s: the entry's %ld bytes as they lie in the drop file (not an MMFF message)\n", out,
              static_cast<long>(d->end - d->offset));
  return kAdmExitOk;
}

void PrintShown(AdmInstall& inst, AdmQueues& q, const AdmEntry& e, MmffMessage* m);

// Looks among the readable entries first and turns to the damaged ones only when the number is not
// found there. ParseArgs made sure that there is exactly one number.
int Show(Session& session, AdmInstall& inst, const QueueArgs& args) {
  AdmQueues& q = session.queues();
  const std::vector<const AdmEntry*> found = Adm_FindNumber(q, args.numbers[0]);
  if (found.empty()) {
    // A status of 0 or more means that the damaged message was found and dealt with, successfully
    // or not. Only -1 goes on to the message below that no such number is queued.
    if (const int status = ShowDamaged(q, args); status >= 0) return status;
  }
  if (found.size() != 1) {
    std::fprintf(stderr, "kestrel: queue show: %s %u\n",
                 found.empty() ? "no queued message has the number" : "more than one message has the number",
                 args.numbers[0]);
    return kAdmExitFailed;
  }
  const AdmEntry& e = *found[0];
  // Belongs to this function once Adm_ReadEntry succeeds, so every path after that has to reach
  // Adm_FreeMessage.
  MmffMessage* m = nullptr;
  if (const int16_t rc = Adm_ReadEntry(&q, e, &m); rc != 0) {
    std::fprintf(stderr, "kestrel: queue show: message %u cannot be read from %s (failure %d)\n", e.number,
                 q.paths[e.queue], rc);
    return kAdmExitFailed;
  }
  if (args.json) {
    auto addresses = [&](Spool* list, uint16_t count) {
      nlohmann::json out = nlohmann::json::array();
      for (uint16_t i = 0; i < count; ++i) {
        MmffAddress a;
        if (Mmff_GetAddress(list, i, &a) != 0) {
          // A null address keeps the place of an unreadable one, so positions in the array match
          // those in the message. Groups are handled otherwise: an unreadable group is left out.
          out.push_back({{"address", nullptr}});
          continue;
        }
        out.push_back({{"address", Text(Adm_AddressText(a))},
                       {"route_stored", RouteStored(a.route)},
                       {"route_now", RouteNow(inst, a)}});
      }
      return out;
    };
    nlohmann::json attachments = nlohmann::json::array();
    for (const auto& a : e.attachments) attachments.push_back({{"name", Text(a.first)}, {"size", a.second}});
    nlohmann::json groups = nlohmann::json::array();
    for (uint16_t i = 0; i < m->p1group_count; ++i) {
      MmffAddress a;
      if (Mmff_GetAddress(m->p1group_list, i, &a) == 0) groups.push_back(Text(Adm_AddressText(a)));
    }
    nlohmann::json recipients = nlohmann::json::array();
    for (const AdmAddress& r : e.recipients) recipients.push_back(Text(r.text));
    const nlohmann::json j = {{"number", e.number},
                              {"subject", Text(m->subject)},
                              {"gateway", Adm_QueueGateway(e.queue)},
                              {"queue", Adm_QueueIsHold(e.queue) ? "held" : "pending"},
                              {"date", Date(m->date)},
                              {"age_seconds", Adm_MessageAge(m->date)},
                              {"size", e.text_bytes + e.attachment_bytes},
                              {"text_bytes", e.text_bytes},
                              {"attachment_bytes", e.attachment_bytes},
                              {"priority", Priority(m->priority)},
                              {"sender", Text(Adm_AddressText(m->sender))},
                              {"recipients", recipients},
                              {"drop_file", q.paths[e.queue]},
                              {"drop_number", e.drop_number},
                              {"wrapped_copy_delivered", (e.record.marks & kDropEncapsulated) != 0},
                              {"envelope", addresses(m->recips, m->recip_count)},
                              {"to", addresses(m->p2to_list, m->p2to_count)},
                              {"cc", addresses(m->p2cc_list, m->p2cc_count)},
                              {"groups", groups},
                              {"attachments", attachments}};
    std::printf("%s\n", j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  } else {
    PrintShown(inst, q, e, m);
  }
  int status = kAdmExitOk;
  // Runs after the message has been shown, so a failed export still leaves the full display and
  // changes only the exit status.
  if (args.export_file != nullptr) status = ExportTo(args.export_file, m);
  Adm_FreeMessage(m);
  return status;
}

// queue show's text.
void PrintShown(AdmInstall& inst, AdmQueues& q, const AdmEntry& e, MmffMessage* m) {
  std::printf("%-12s %u\n", "Number:", e.number);
  std::printf("%-12s %s, %s\n", "Queue:", Adm_QueueGateway(e.queue), Adm_QueueIsHold(e.queue) ? "held" : "pending");
  std::printf("%-12s %s, message %u%s\n", "Drop file:", q.paths[e.queue], e.drop_number,
              (e.record.marks & kDropEncapsulated) != 0 ? ", wrapped copy already delivered" : "");
  std::printf("%-12s %s (%s ago)\n", "Date:", Date(m->date).c_str(), Age(Adm_MessageAge(m->date)).c_str());
  std::printf("%-12s %s\n", "Priority:", Shown(Priority(m->priority)).c_str());
  std::printf("%-12s %s\n", "Subject:", Shown(m->subject).c_str());
  std::printf("%-12s %s\n", "From:", Shown(Adm_AddressText(m->sender)).c_str());
  ShowList(inst, "Recipient:", m->recips, m->recip_count);
  ShowList(inst, "To:", m->p2to_list, m->p2to_count);
  ShowList(inst, "Cc:", m->p2cc_list, m->p2cc_count);
  for (uint16_t i = 0; i < m->p1group_count; ++i) {
    MmffAddress a;
    if (Mmff_GetAddress(m->p1group_list, i, &a) == 0)
      std::printf("%-12s %s\n", "Group:", Shown(Adm_AddressText(a)).c_str());
  }
  std::printf("%-12s %s\n", "Text:", Adm_Plural(m->text.size, "byte").c_str());
  for (const auto& a : e.attachments)
    std::printf("%-12s %s, %s\n", "Attachment:", Shown(a.first).c_str(), Adm_Plural(a.second, "byte").c_str());
}

// The age columns, shared with the status page.
constexpr const int* kBuckets = kAdmAgeColumns;
// A row holds one count more than this: indexes 0 to kBucketCount-1 are the bounded ages, and
// index kBucketCount takes everything older.
constexpr int kBucketCount = kAdmAgeColumnCount;
using ShapeRow = AdmAgeRow;

// The widths match the heading that Shape prints: 28 for the name, 5 for the total and each age, 6
// for the last column, whose label carries a plus sign.
void PrintShapeRow(const std::string& name, const ShapeRow& row) {
  std::printf("%-28s %5d", name.c_str(), row.total);
  for (int b = 0; b < kBucketCount; ++b) std::printf(" %5d", row.counts[b]);
  std::printf(" %6d", row.counts[kBucketCount]);
  std::printf("\n");
}

nlohmann::json RowJson(const ShapeRow& row) {
  nlohmann::json counts = nlohmann::json::array();
  // Runs up to and including kBucketCount, so by_age has one number more than age_columns_minutes;
  // the extra one counts the messages older than the last limit.
  for (int b = 0; b <= kBucketCount; ++b) counts.push_back(row.counts[b]);
  return {{"messages", row.total}, {"by_age", counts}};
}

// Counts one gateway at a time over all entries, leaving held messages out. The age is that of the
// message's own date, not the waiting time that List takes from the log.
int Shape(Session& session, const QueueArgs& args) {
  nlohmann::json json = {{"age_columns_minutes", nlohmann::json::array()}, {"gateways", nlohmann::json::object()}};
  for (int b = 0; b < kBucketCount; ++b) json["age_columns_minutes"].push_back(kBuckets[b]);
  // A column counts the messages younger than its age and not younger than
  // the column before; the last counts the rest.
  if (!args.json) std::printf("%-28s %5s", "PENDING BY AGE", "T");
  if (!args.json) {
    for (int b = 0; b < kBucketCount; ++b) std::printf(" %5s", (std::to_string(kBuckets[b]) + "m").c_str());
    std::printf(" %6s\n", (std::to_string(kBuckets[kBucketCount - 1]) + "m+").c_str());
  }
  for (const char* gateway : {"SMTP", "VOXA"}) {
    if (args.gateway != nullptr && std::strcmp(args.gateway, gateway) != 0) continue;
    ShapeRow total;
    std::map<std::string, ShapeRow> by_destination;
    for (const AdmEntry& e : session.queues().entries) {
      if (Adm_QueueIsHold(e.queue) || std::strcmp(Adm_QueueGateway(e.queue), gateway) != 0) continue;
      const int64_t age = Adm_MessageAge(e.record.date);
      total.Add(age);
      std::map<std::string, bool> seen;  // a message counts once per destination
      for (const AdmAddress& r : e.recipients) {
        const std::string d = Adm_Destination(r);
        // operator[] gives false for a destination not met before. A message to two recipients at
        // one destination and one at another adds 1 to the total and 1 to each of the two rows, so
        // the rows may add up to more than the total.
        if (!seen[d]) by_destination[d].Add(age);
        seen[d] = true;
      }
    }
    if (args.json) {
      nlohmann::json g = RowJson(total);
      g["destinations"] = nlohmann::json::object();
      for (const auto& [name, row] : by_destination) g["destinations"][Text(name)] = RowJson(row);
      json["gateways"][gateway] = g;
      continue;
    }
    PrintShapeRow(std::string(gateway) + " total", total);
    for (const auto& [name, row] : by_destination) PrintShapeRow("  " + Shown(name), row);
  }
  if (args.json) std::printf("%s\n", json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  return session.opened() == 0 ? kAdmExitOk : kAdmExitFailed;
}

}  // namespace

// noexcept means that an exception leaving this function would end the program at once, so the
// catch at the end turns each one into an exit status. On the way there the session's destructor
// closes the queues and gives the lock back.
int Adm_QueueMain(int argc, char** argv, const AdmOptions& options, AdmInstall* install) noexcept {
  try {
    if (argc < 2) {
      std::fputs(kUsage, stderr);
      return kAdmExitUsage;
    }
    if (std::strcmp(argv[1], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return kAdmExitOk;
    }
    QueueArgs args;
    const std::string cmd = argv[1];
    static const char* const kCommands[] = {"list",    "show",  "delete", "hold",   "release",
                                            "requeue", "shape", "verify", "salvage"};
    bool known = false;
    for (const char* k : kCommands) known = known || cmd == k;
    if (!known) return Usage("unknown queue command '" + cmd + "'");
    // Parsing comes before the search for the installation, so --help and reports of a wrong
    // command line work where none can be found.
    const int parsed = ParseArgs(argc, argv, &args);
    if (parsed == -1) return kAdmExitOk;
    if (parsed != kAdmExitOk) return parsed;
    if (const int found = Adm_FindInstall(options, install); found != kAdmExitOk) return found;
    AdmInstall& inst = *install;
    // verify and salvage get the waiting time themselves and leave before a Session exists, so no
    // lock is taken for them here.
    if (cmd == "verify") return Adm_QueueVerify(inst, args.wait_seconds, args.json);
    if (cmd == "salvage") return Adm_QueueSalvage(inst, args.files, args.wait_seconds);
    // Tested before the lock is asked for, so unusable tables neither cost a wait nor turn a poll
    // away.
    if (cmd == "requeue" && !Adm_RequeueTablesReady(inst)) return kAdmExitFailed;
    Session session(inst);
    const bool looks = cmd == "list" || cmd == "show" || cmd == "shape";
    if (const int status = session.Open(args.wait_seconds, !looks); status != kAdmExitOk) return status;
    int status;
    if (cmd == "list") {
      status = List(session, args);
    } else if (cmd == "show") {
      status = Show(session, inst, args);
    } else if (cmd == "shape") {
      // The order of the branches matters: the commands that look run even if a queue could not be
      // read, while the next branch stops all that change something. A new command that only looks
      // belongs above it and in `looks`.
      status = Shape(session, args);
    } else if (session.opened() != 0) {
      std::fprintf(stderr, "kestrel: queue %s: nothing changed, since a queue cannot be read\n", cmd.c_str());
      status = kAdmExitFailed;
    } else if (cmd == "requeue") {
      status = Adm_QueueRequeue(&session.queues(), args.numbers);
    } else {
      status = Adm_QueueMove(&session.queues(), cmd, args.numbers);
    }
    // Closed here and not left to the destructor, which would drop the result. A failed close
    // turns success into failure, but a status that already tells of a failure is kept.
    if (session.Close() != 0 && status == kAdmExitOk) status = kAdmExitFailed;
    return status;
  } catch (...) {
    std::fprintf(stderr, "kestrel: queue: out of memory\n");
    return kAdmExitFailed;
  }
}
