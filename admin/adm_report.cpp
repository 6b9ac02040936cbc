// admin/adm_report.cpp: `kestrel report --html`: the status page.
#include "admin/adm_report.h"

#include <getopt.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "admin/adm_chart.h"
#include "admin/adm_check.h"
#include "admin/adm_dead.h"
#include "admin/adm_journal.h"
#include "admin/adm_qscan.h"
#include "common/kestrel_version.h"
#include "platform/dos.h"

namespace {

// Leads what this command writes to standard error: a wrong command line, a page that could not be
// written, a missing common area.
constexpr char kPrefix[] = "kestrel: report: ";

// Printed by --help. The defaults in brackets, 7 days and 30 seconds, and the exit statuses repeat
// what Adm_ReportMain sets and returns, so a change there has to be made here too.
constexpr char kUsage[] =
    "Usage: kestrel report --html FILE|- [--days N] [--wait SECONDS]\n"
    "Writes the installation's status as one self-contained HTML page (no network,\n"
    "no script): the check's findings, each queue by age and destination, the held\n"
    "messages, the dead letters and the activity of the last N days with its chart.\n"
    "Meant for cron, into a web root: the page is written under a fresh name and\n"
    "renamed over the old one.\n"
    "\n"
    "  --html FILE     the page's file: a host path, or a DOS path of the drive\n"
    "                  table; - for standard output\n"
    "  --days N        the activity of the last N days, today among them (7)\n"
    "  --wait SECONDS  wait at most this long for a drop file that polls keep\n"
    "                  changing to hold still (30); no lock is taken\n"
    "\n"
    "Exit status: 0 written; 1 written but a queue or the log was unreadable, or\n"
    "not written; 2 wrong command line; 3 no common area.\n";

// Returns the exit status for a wrong command line, so that the option loop can say what is wrong
// and leave in one statement.
int Usage(const std::string& problem) {
  std::fprintf(stderr, "%s%s\nTry 'kestrel report --help'.\n", kPrefix, problem.c_str());
  return kAdmExitUsage;
}

// Text for the page: & < > " ' as entities.
std::string Html(const std::string& text) {
  std::string out;
  // The input's length is a lower bound: an entity is longer than the character it replaces, so
  // out may still grow.
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      // Both quotes are escaped because the result also lands inside attribute values, such as
      // data-k in Figure, where a bare quote would end the value early.
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      // Bytes above 0x7F pass through as they are, so a multi-byte UTF-8 character stays whole.
      default:
        out += c;
    }
  }
  return out;
}

// A text a sender wrote or the log holds (code page 437), for the page:
// controls shown as \xHH, as on the terminal, then escaped.
std::string Shown(const std::string& text) { return Html(Journal_Shown(text.c_str())); }

// A figure a program may read back: <TAG data-k="KEY">VALUE</TAG>.
std::string Figure(const char* tag, const std::string& key, long long value, const std::string& cls = "") {
  // The key is escaped because destination and gateway names become part of it. tag and cls go in
  // unescaped, so pass fixed words there. The value is plain decimal without grouping or unit,
  // which is what lets a program read it back; units are added by the caller, outside the element.
  return std::string("<") + tag + (cls.empty() ? "" : " class=\"" + cls + "\"") + " data-k=\"" + Html(key) + "\">" +
         std::to_string(value) + "</" + tag + ">";
}

// Two units at most, cut off and not rounded: 3599 seconds give "59m", 5400 give "1h30m", 93600
// (26 hours) give "1d02h". A negative age gives "?".
std::string Age(int64_t seconds) {
  if (seconds < 0) return "?";
  char s[32];
  if (seconds < 3600) {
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

// Writes the fields as they stand in the record, without checking their ranges or converting a
// time zone; a longer result than the buffer holds would be cut.
std::string Date(const MmffDate& d) {
  char s[32];
  std::snprintf(s, sizeof s, "%04d-%02u-%02u %02u:%02u", d.year, d.month, d.day, d.hour, d.minute);
  return s;
}

// Goes into the style element as it is, unescaped. Some class names are put together at run time:
// "b-" and a finding's level, "v-" and the verdict, so renaming one here means changing the code
// that builds it. There is no v-note because notes do not change the verdict. On screens up to
// 600px a table of class stack drops its heading and shows each cell as a line of its own.
constexpr char kStyle[] = R"css(
:root{color-scheme:light;--ok:#1b7f3b;--note:#2a62b8;--warning:#a86400;--error:#b3261e;--line:#d9dde3;--soft:#f4f6f8}
*{box-sizing:border-box}
body{margin:0;font:15px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,"DejaVu Sans",sans-serif;color:#1d232b;background:#fff}
header{background:#1f2a36;color:#fff;padding:14px 20px}
header h1{margin:0;font-size:20px}
header p{margin:4px 0 0;color:#c9d2dc;font-size:13px;overflow-wrap:anywhere}
main{max-width:1200px;margin:0 auto;padding:12px 20px 32px}
h2{font-size:17px;margin:26px 0 8px;border-bottom:1px solid var(--line);padding-bottom:4px}
h3{font-size:15px;margin:16px 0 6px}
.cards{display:grid;grid-template-columns:repeat(auto-fit,minmax(11rem,1fr));gap:10px}
.card{border:1px solid var(--line);border-radius:8px;padding:10px 12px;background:var(--soft)}
.card .n{display:block;font-size:26px;font-weight:600}
.card .l{color:#56606b;font-size:13px}
.scroll{overflow-x:auto;-webkit-overflow-scrolling:touch;border:1px solid var(--line);border-radius:6px}
table{border-collapse:collapse;width:100%;font-size:14px}
th,td{padding:5px 8px;border-bottom:1px solid var(--line);text-align:left;vertical-align:top}
th{background:var(--soft);font-weight:600;white-space:nowrap}
td.num,th.num{text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap}
tr:last-child td{border-bottom:0}
td.wrap{overflow-wrap:anywhere;min-width:12rem}
.badge{display:inline-block;min-width:4.6em;text-align:center;border-radius:4px;padding:0 6px;color:#fff;font-size:12px;font-weight:600}
.b-ok{background:var(--ok)}.b-note{background:var(--note)}.b-warning{background:var(--warning)}.b-error{background:var(--error)}
.verdict{font-weight:600}.v-ok{color:var(--ok)}.v-warning{color:var(--warning)}.v-error{color:var(--error)}
.do{color:#56606b}
.quiet{color:#56606b}
details{margin-top:8px}
summary{cursor:pointer;color:#2a62b8}
.chart{border:1px solid var(--line);border-radius:6px;padding:6px;overflow-x:auto;background:#fff}
.chart svg{max-width:100%;height:auto;display:block}
footer{color:#56606b;font-size:12px;margin-top:28px}
@media (max-width:600px){main{padding:8px 10px 24px}header{padding:12px}th,td{padding:4px 6px}.card .n{font-size:22px}
table.stack thead{display:none}table.stack tr{display:block;border-bottom:1px solid var(--line);padding:4px 0}
table.stack td{display:block;border:0;padding:1px 8px}table.stack td.num{text-align:left}table.stack td.wrap{min-width:0}}
)css";

// The sections append to html in the order Adm_ReportMain calls them. A section that meets
// unreadable data sets incomplete and carries on with the markup, so the page is still written and
// the exit status alone turns to failure.
struct Page {
  std::string html;
  bool incomplete = false;  // a queue or the log could not be read
};

// Turns the findings of the check into a verdict line, a table of what needs attention and a
// folded table of what is well. Errors found here leave page->incomplete alone: the exit status
// tells whether the report could be made, not whether the installation is healthy.
void CheckSection(const AdmOptions& options, const AdmInstall& inst, Page* page) {
  const std::vector<AdmFinding> findings = Adm_CheckFindings(options, inst);
  long errors = 0, warnings = 0, notes = 0, oks = 0;
  for (const AdmFinding& f : findings) {
    errors += f.level == "error" ? 1 : 0;
    warnings += f.level == "warning" ? 1 : 0;
    notes += f.level == "note" ? 1 : 0;
    oks += f.level == "ok" ? 1 : 0;
  }
  std::string& h = page->html;
  // The worst level wins, and notes do not count: no errors, no warnings and three notes still
  // give "ok".
  const char* verdict = errors > 0 ? "error" : warnings > 0 ? "warning" : "ok";
  h += "<section id=\"check\"><h2>Check</h2>\n";
  h += std::string("<p class=\"verdict v-") + verdict + "\">" + Figure("span", "check.errors", errors) + " " +
       (errors == 1 ? "error" : "errors") + ", " + Figure("span", "check.warnings", warnings) + " " +
       (warnings == 1 ? "warning" : "warnings") + ", " + Figure("span", "check.notes", notes) + " " +
       (notes == 1 ? "note" : "notes") + " (as <code>kestrel check</code>)</p>\n";
  // Run up to twice over the same findings: with false it lists all but the "ok" ones, with true
  // just those. The level goes unescaped into an attribute, a class name and the badge, so it has
  // to stay a plain word.
  auto table = [&](bool ok_rows) {
    h += "<div class=\"scroll\"><table><thead><tr><th>level</th><th>what</th><th>found</th></tr></thead><tbody>\n";
    for (const AdmFinding& f : findings) {
      if ((f.level == "ok") != ok_rows) continue;
      h += "<tr data-level=\"" + f.level + "\"><td><span class=\"badge b-" + f.level + "\">" + f.level +
           "</span></td><td>" + Html(f.check) + "</td><td class=\"wrap\">" + Html(f.text);
      if (!f.action.empty()) h += "<br><span class=\"do\">do: " + Html(f.action) + "</span>";
      h += "</td></tr>\n";
    }
    h += "</tbody></table></div>\n";
  };
  // Skipped when there is nothing but "ok" findings, so that no table with a heading and no rows
  // appears.
  if (errors + warnings + notes > 0) table(false);
  if (oks > 0) {
    h += "<details><summary>" + Figure("span", "check.ok", oks) + " checks found all well</summary>\n";
    table(true);
    h += "</details>\n";
  }
  h += "</section>\n";
}

// Builds one gateway's table from entries already read: a total row, then a row per destination.
// Held messages are left out here; QueueSection lists them separately.
void AgeTable(const char* gateway, const AdmQueues& queues, std::string* h) {
  AdmAgeRow total;
  // An ordered map, so the rows come sorted by destination and keep their order from one page to
  // the next.
  std::map<std::string, AdmAgeRow> by_destination;
  for (const AdmEntry& e : queues.entries) {
    if (Adm_QueueIsHold(e.queue) || std::strcmp(Adm_QueueGateway(e.queue), gateway) != 0) continue;
    const int64_t age = Adm_MessageAge(e.record.date);
    // The total takes a message once, a destination row once for every destination it goes to. A
    // message with two recipients at one destination and one at another adds 1 to the total and 1
    // to both rows, so the rows can add up to more than the total.
    total.Add(age);
    std::map<std::string, bool> seen;  // a message counts once per destination
    for (const AdmAddress& r : e.recipients) {
      const std::string d = Adm_Destination(r);
      if (!seen[d]) by_destination[d].Add(age);
      seen[d] = true;
    }
  }
  *h += "<div class=\"scroll\"><table><thead><tr><th>pending by age</th><th class=\"num\">all</th>";
  // The headings are the age limits in minutes, followed by an open column from the last limit up.
  // That makes one column more than there are limits, which is why the loop over counts below runs
  // to <= kAdmAgeColumnCount.
  for (int b = 0; b < kAdmAgeColumnCount; ++b)
    *h += "<th class=\"num\">&lt;" + std::to_string(kAdmAgeColumns[b]) + "m</th>";
  *h += "<th class=\"num\">" + std::to_string(kAdmAgeColumns[kAdmAgeColumnCount - 1]) + "m+</th></tr></thead><tbody>\n";
  // Keys are built from the row's key: ".T" for the total, ".0", ".1" and so on for the age
  // columns, as in "age.SMTP.total.T".
  auto row = [&](const std::string& name, const std::string& key, const AdmAgeRow& r, bool strong) {
    *h += std::string("<tr>") + (strong ? "<th>" : "<td>") + Shown(name) + (strong ? "</th>" : "</td>") +
          Figure("td", key + ".T", r.total, "num");
    for (int b = 0; b <= kAdmAgeColumnCount; ++b) *h += Figure("td", key + "." + std::to_string(b), r.counts[b], "num");
    *h += "</tr>\n";
  };
  row(std::string(gateway) + " total", std::string("age.") + gateway + ".total", total, true);
  // The ".to." part keeps a destination that happens to be named "total" from taking the keys of
  // the total row.
  for (const auto& [name, r] : by_destination) row(name, std::string("age.") + gateway + ".to." + name, r, false);
  *h += "</tbody></table></div>\n";
}

// Reads the queues once and draws the cards, the age tables and the held list from the same
// entries, so the three agree with one another even if a poll changes the drop files meanwhile.
void QueueSection(AdmInstall& inst, int wait_seconds, Page* page) {
  std::string& h = page->html;
  h += "<section id=\"queues\"><h2>Queues</h2>\n";
  // Read in snapshots, without the lock: writing the page never turns a
  // poll away.
  AdmQueues queues;
  // Both settings have to be in place before Adm_OpenQueues, which gets them through queues.
  queues.snapshot = true;
  queues.wait_seconds = wait_seconds;
  // A failure does not end the section: the entries that could be read are still counted and
  // listed, and the queues are closed at the end either way.
  const int16_t opened = Adm_OpenQueues(&inst, &queues);
  if (opened != 0) {
    page->incomplete = true;
    h += "<p class=\"verdict v-error\">A queue could not be read whole (failure " + std::to_string(opened) +
         "): <code>kestrel queue verify</code> tells more. What could be read is shown.</p>\n";
  }
  struct Totals {
    long pending = 0, held = 0;
    long long bytes = 0;
  };
  std::map<std::string, Totals> totals;
  for (const AdmEntry& e : queues.entries) {
    // Keyed by gateway name, so a gateway's live queue and its hold queue add to the same totals,
    // told apart by pending and held. The byte count covers both.
    Totals& t = totals[Adm_QueueGateway(e.queue)];
    (Adm_QueueIsHold(e.queue) ? t.held : t.pending) += 1;
    t.bytes += e.text_bytes + e.attachment_bytes;
  }
  h += "<div class=\"cards\">\n";
  // A fixed pair instead of a walk over totals: the lookup makes a zero entry for a gateway
  // without messages, so its card and keys are there even when its queues are empty. The names
  // have to match what Adm_QueueGateway returns.
  for (const char* g : {"SMTP", "VOXA"}) {
    const Totals& t = totals[g];
    // With 4 pending and 1 held, the keys read pending 4, held 1, messages 5; bytes is the size of
    // all 5.
    h += std::string("<div class=\"card\"><span class=\"l\">") + g + " pending</span>" +
         Figure("span", std::string("queue.") + g + ".pending", t.pending, "n") + "<span class=\"l\">" +
         Figure("span", std::string("queue.") + g + ".held", t.held) + " held, " +
         Figure("span", std::string("queue.") + g + ".messages", t.pending + t.held) + " in all, " +
         Figure("span", std::string("queue.") + g + ".bytes", t.bytes) + " bytes</span></div>\n";
  }
  h += "</div>\n";
  for (const char* g : {"SMTP", "VOXA"}) {
    h += std::string("<h3>") + g + " queue by age and destination</h3>\n";
    AgeTable(g, queues, &h);
  }
  h += "</section>\n";

  h += "<section id=\"held\"><h2>Held messages</h2>\n";
  long held = 0;
  // Counted ahead of the rows because the sentence with the figure stands above the table, and
  // because zero held messages means no table at all.
  for (const AdmEntry& e : queues.entries) held += Adm_QueueIsHold(e.queue) ? 1 : 0;
  if (held == 0) {
    h += "<p class=\"quiet\">None: no message waits in a hold queue.</p>\n";
  } else {
    h += "<p>" + Figure("span", "held.count", held) +
         " held; <code>kestrel queue release N</code> brings one back.</p>\n"
         "<div class=\"scroll\"><table class=\"stack\"><thead><tr><th>number</th><th>gateway</th><th>date</th><th "
         "class=\"num\">size</th><th>subject, sender, recipients</th></tr></thead><tbody>\n";
    for (const AdmEntry& e : queues.entries) {
      if (!Adm_QueueIsHold(e.queue)) continue;
      // The number shown is the entry's own, not the row's position in this list, since the text
      // above tells the reader to pass it to queue release. Subject, sender and recipients come
      // from the message, so they go through Shown.
      h += "<tr data-held=\"" + std::to_string(e.number) + "\"><td>" + std::to_string(e.number) + "</td><td>" +
           Adm_QueueGateway(e.queue) + "</td><td>" + Date(e.record.date) + " (" + Age(Adm_MessageAge(e.record.date)) +
           ")</td><td class=\"num\">" + Adm_Plural(e.text_bytes + e.attachment_bytes, "byte") +
           "</td><td class=\"wrap\">&quot;" + Shown(e.record.subject) + "&quot;<br>from " + Shown(e.sender);
      for (const AdmAddress& r : e.recipients) h += "<br>to " + Shown(r.text);
      h += "</td></tr>\n";
    }
    h += "</tbody></table></div>\n";
  }
  h += "</section>\n";
  (void)Adm_CloseQueues(&queues);
}

// Lists the letters in the dead-letter file. The two early returns close the section element
// themselves, so a new way out has to do the same or the rest of the page ends up inside this
// section.
void DeadSection(const AdmInstall& inst, Page* page) {
  std::string& h = page->html;
  h += "<section id=\"dead\"><h2>Dead letters</h2>\n";
  std::vector<AdmDeadLetter> letters;
  const int16_t read = Adm_DeadLetters(inst, &letters);
  if (read != 0) {
    page->incomplete = true;
    h += "<p class=\"verdict v-error\">The dead-letter file KSPMMFF.BAD of the common area could not be read "
         "(failure " +
         std::to_string(read) + ").</p></section>\n";
    return;
  }
  long long bytes = 0;
  // A letter's size is the distance between its begin and end in the file; the sum of these is
  // dead.bytes.
  for (const AdmDeadLetter& d : letters) bytes += d.end - d.begin;
  if (letters.empty()) {
    // The zero is written as a figure too, so a program finds dead.count on a page without dead
    // letters. The key is missing when the file could not be read, which keeps "none" apart from
    // "unknown".
    h += "<p class=\"quiet\">" + Figure("span", "dead.count", 0) +
         " dead letters: no fetched message was set aside.</p></section>\n";
    return;
  }
  // Dead letters colour the line as a warning but do not make the page incomplete, so they leave
  // the exit status as it is.
  h += "<p class=\"verdict v-warning\">" + Figure("span", "dead.count", static_cast<long long>(letters.size())) +
       (letters.size() == 1 ? " dead letter, " : " dead letters, ") + Figure("span", "dead.bytes", bytes) +
       " bytes in KSPMMFF.BAD: mail no gateway received. <code>kestrel dead show N</code> shows one, <code>kestrel "
       "dead salvage N</code> queues the whole messages inside it.</p>\n"
       "<div class=\"scroll\"><table class=\"stack\"><thead><tr><th>number</th><th>set aside</th><th>why</th><th "
       "class=\"num\">size</th><th class=\"num\">whole messages</th><th>subject, sender, recipients</th></tr></thead>"
       "<tbody>\n";
  for (const AdmDeadLetter& d : letters) {
    const std::string k = "dead." + std::to_string(d.number) + ".";
    // Two reasons have a text of their own; any other value is shown as "whole messages".
    const char* why = d.reason == kAdmDeadCutShort       ? "768 cut short by the end of the fetched file"
                      : d.reason == kAdmDeadNoRecipients ? "770 no recipient for either gateway"
                                                         : "whole messages";
    // An empty set_aside means the log gave no time for this letter; the gateway is then left out
    // as well.
    h += "<tr data-dead=\"" + std::to_string(d.number) + "\"><td>" + std::to_string(d.number) + "</td><td>" +
         (d.set_aside.empty() ? std::string("not in the activity log") : Html(d.set_aside) + " by " + Html(d.gateway)) +
         "</td><td>" + why + "</td><td class=\"num\">" + Figure("span", k + "size", d.end - d.begin) +
         " bytes</td><td class=\"num\">" + Figure("span", k + "messages", static_cast<long long>(d.messages.size())) +
         (d.messages.size() == 1 ? " whole message" : " whole messages") + "</td><td class=\"wrap\">&quot;" +
         Shown(d.subject) + "&quot;<br>from " + Shown(d.sender);
    for (const std::string& r : d.recipients) h += "<br>to " + Shown(r);
    h += "</td></tr>\n";
  }
  h += "</tbody></table></div>\n</section>\n";
}

// Walks the activity log once, counts the events of the wanted days into s, and draws the gateway
// table, the failure table and the chart from it. It needs just the common area's path, so it also
// works when the rest of the installation cannot be read.
void ActivitySection(const AdmInstall& inst, int days, Page* page) {
  std::string& h = page->html;
  DosTime start;
  // Today is one of the days, hence days - 1: with 7, the start lies 6 days or 518400 seconds
  // back. Of the result just the date is used, not the time of day.
  Dos_LocalTime(Dos_TimeNow() - static_cast<int64_t>(days - 1) * 86400, &start);
  char since_text[16];
  // This one text feeds the filter, the headings, the data-since attribute, the chart's title and
  // the log summary command shown, so that all of them name the same first day.
  std::snprintf(since_text, sizeof since_text, "%04d-%02d-%02d", start.year, start.month, start.day);
  JournalFilter filter;
  if (!Journal_ParseTime(since_text, false, &filter.since)) filter.since = 0;
  const std::string path = std::string(inst.config.KSTRLPath) + "\\KSTRL.LOG";
  JournalSummary s;
  // The filter applies to the events counted by the callback. The unreadable count is filled in by
  // the walk itself and does not pass through the filter here. The period has to be the one given
  // to Chart_Svg below, or the chart would not match what was counted.
  const int16_t walked = Journal_Walk(path.c_str(), &s.unreadable, [&](const JournalEvent& e) {
    if (filter.Matches(e)) Journal_Count(&s, e, JournalPeriod::kDay);
  });
  // With nothing counted, naming the two gateways makes entries of zeros, so the table has rows.
  // If one gateway has events and the other none, just the first gets a row.
  if (s.gateways.empty()) {
    s.gateways["SMTP"];
    s.gateways["VOXA"];
  }
  h += std::string("<section id=\"activity\" data-since=\"") + since_text + "\"><h2>Activity since " + since_text +
       " (" + std::to_string(days) + (days == 1 ? " day" : " days") + ")</h2>\n";
  // A log that cannot be opened or read to its end marks the page incomplete, but what was counted
  // up to that point is still shown below.
  if (walked != 0) {
    page->incomplete = true;
    h += "<p class=\"verdict v-warning\">The activity log " + Html(path) +
         (walked == kFileOpenFailed ? " could not be opened" : " could not be read to its end") + " (failure " +
         std::to_string(walked) + ")" + (walked == kFileOpenFailed ? "." : "; what was read is counted.") + "</p>\n";
  }
  h += "<p class=\"quiet\">" + Html(path) + ": " + Figure("span", "log.records", s.records) + " records";
  // first and last mean something once a record has been counted, so the span is left out at zero.
  if (s.records > 0) h += " from " + Journal_FormatTime(s.first) + " to " + Journal_FormatTime(s.last);
  h += ", " + Figure("span", "log.unreadable", s.unreadable) + " unreadable (as <code>kestrel log summary --since " +
       std::string(since_text) + "</code>)</p>\n";
  h += "<div class=\"scroll\"><table><thead><tr><th>gateway</th><th class=\"num\">runs</th><th "
       "class=\"num\">refills</th><th class=\"num\">stored</th><th class=\"num\">delivered</th><th "
       "class=\"num\">encapsulated</th><th class=\"num\">failures</th><th class=\"num\">stored bytes</th><th "
       "class=\"num\">delivered bytes</th></tr></thead><tbody>\n";
  for (const auto& [name, g] : s.gateways) {
    const std::string k = "log." + name + ".";
    h += "<tr><th>" + Shown(name) + "</th>" + Figure("td", k + "runs", g.runs, "num") +
         Figure("td", k + "refills", g.refills, "num") + Figure("td", k + "stored", g.stored, "num") +
         Figure("td", k + "delivered", g.delivered, "num") + Figure("td", k + "encapsulated", g.encapsulated, "num") +
         Figure("td", k + "failures", g.failures, "num") +
         Figure("td", k + "stored_bytes", static_cast<long long>(g.stored_bytes), "num") +
         Figure("td", k + "delivered_bytes", static_cast<long long>(g.delivered_bytes), "num") + "</tr>\n";
  }
  h += "</tbody></table></div>\n";
  // The heading and table start at the first failure met, since whether there is one is known only
  // inside the loops. The flag then also tells whether there is a table to close.
  bool any_failure = false;
  for (const auto& [name, g] : s.gateways) {
    for (const auto& [number, count] : g.failures_by_number) {
      if (!any_failure) {
        h += "<h3>Failures by number</h3><div class=\"scroll\"><table><thead><tr><th>gateway</th><th "
             "class=\"num\">number</th><th class=\"num\">times</th><th>message</th></tr></thead><tbody>\n";
      }
      any_failure = true;
      // Texts are kept by failure number alone, so both gateways show the same text for the same
      // number. find is used because [] would add an empty text to s for a number that has none.
      const auto text = s.failure_texts.find(number);
      h += "<tr><td>" + Shown(name) + "</td><td class=\"num\">" + std::to_string(number) + "</td>" +
           Figure("td", "log." + name + ".failure." + std::to_string(number), count, "num") + "<td class=\"wrap\">" +
           (text != s.failure_texts.end() ? Shown(text->second) : "") + "</td></tr>\n";
    }
  }
  if (any_failure) h += "</tbody></table></div>\n";
  if (s.periods.empty()) {
    h += "<p class=\"quiet\">Nothing happened in these days, so there is no chart.</p>\n";
  } else {
    std::string svg = Chart_Svg(s, JournalPeriod::kDay, "messages delivered per day since " + std::string(since_text));
    // Drawn into the page: the document's XML declaration goes.
    if (svg.rfind("<?xml", 0) == 0) svg.erase(0, svg.find('\n') + 1);
    h += "<h3>Messages delivered per day</h3><div class=\"chart\" role=\"img\" aria-label=\"messages delivered per "
         "day and gateway\">\n" +
         svg + "</div>\n";
  }
  h += "</section>\n";
}

// Writes the page: "-" to standard output, else whole under a fresh name
// and renamed over FILE.
int WritePage(const std::string& target, const std::string& html) {
  if (target == "-") {
    std::fwrite(html.data(), 1, html.size(), stdout);
    return kAdmExitOk;
  }
  std::string host = target;
  char dos[kFilePathSize];
  // A backslash anywhere, or a letter and a colon in front, makes it a DOS path: "C:\WWW\KS.HTM"
  // and "C:KS.HTM" are, "/var/www/ks.html" is not. A host file with a backslash in its name
  // therefore cannot be given.
  const bool is_dos = target.find('\\') != std::string::npos ||
                      (target.size() >= 2 && target[1] == ':' &&
                       ((target[0] >= 'A' && target[0] <= 'Z') || (target[0] >= 'a' && target[0] <= 'z')));
  if (is_dos) {
    char resolved[1024];
    // Two steps, first to a full DOS path, then through the drive table to the host path. The
    // second reads dos, so it runs only if the first succeeded.
    if (Adm_ToDosFile(target.c_str(), dos) != 0 || Dos_ResolvePath(dos, resolved, sizeof resolved) != 0) {
      std::fprintf(stderr, "%s%s lies on no drive of the drive table; give a host path or a path there\n", kPrefix,
                   target.c_str());
      return kAdmExitFailed;
    }
    host = resolved;
  }
  // Both kinds of path are host paths by now and are replaced in the same way.
  const int16_t written = Dos_ReplaceHostFile(host.c_str(), html);
  if (written != kDosOk) {
    std::fprintf(stderr, "%s%s could not be written (DOS error %d)\n", kPrefix, target.c_str(), written);
    return kAdmExitFailed;
  }
  return kAdmExitOk;
}

}  // namespace

// Reads the options, finds the installation, builds the whole page in memory and writes it last,
// so a failure while the sections are built leaves the old page untouched. Being noexcept, it has
// to catch everything here; an exception that got out would end the program.
int Adm_ReportMain(int argc, char** argv, const AdmOptions& options, AdmInstall* install) noexcept {
  try {
    // Starts at 1 and stays clear of the values getopt_long returns itself: -1 at the end and '?'
    // for an option it cannot take, which falls to default below.
    enum { kHtml = 1, kDays, kWait, kHelp };
    static const option kLong[] = {{"html", required_argument, nullptr, kHtml},
                                   {"days", required_argument, nullptr, kDays},
                                   {"wait", required_argument, nullptr, kWait},
                                   {"help", no_argument, nullptr, kHelp},
                                   {nullptr, 0, nullptr, 0}};
    // getopt_long may reorder the array it is given, so it works on a copy of the pointers, ended
    // by a null as argv is.
    std::vector<char*> args(argv, argv + argc);
    args.push_back(nullptr);
    // Zero, not 1, makes glibc's getopt start afresh, whatever was parsed earlier in this process.
    // opterr = 0 silences its own messages, so that Usage does the talking.
    optind = 0;
    opterr = 0;
    const char* target = nullptr;
    uint32_t days = 7, wait = 30;
    int c;
    while ((c = getopt_long(argc, args.data(), "", kLong, nullptr)) != -1) {
      switch (c) {
        case kHtml:
          target = optarg;
          break;
        case kDays:
          // The limits also keep days and wait small enough for the casts to int further down.
          if (!Adm_ParseNumber(optarg, &days) || days < 1 || days > 366) return Usage("--days takes 1 to 366");
          break;
        case kWait:
          if (!Adm_ParseNumber(optarg, &wait) || wait > 86400) return Usage("--wait takes seconds (0 to 86400)");
          break;
        case kHelp:
          std::fputs(kUsage, stdout);
          return kAdmExitOk;
        default:
          return Usage(std::string("unknown option ") + args[static_cast<size_t>(optind - 1)]);
      }
    }
    // Options have been moved ahead of other arguments by now, so anything left at optind is a
    // stray one. The "-" of "--html -" is not among them: it was taken as the option's value.
    if (optind < argc) return Usage(std::string("unexpected argument '") + args[static_cast<size_t>(optind)] + "'");
    if (target == nullptr) return Usage("--html FILE is needed (- for standard output)");

    (void)Adm_FindInstall(options, install, false);
    // The result of the search is not tested: a faulty installation is just what the check section
    // should describe. inst.status is looked at further down, before the queues are read.
    AdmInstall& inst = *install;
    // Without a common area there is no log path and nothing to report on, so no page is written
    // and an older one stays in place.
    if (inst.config.KSTRLPath[0] == '\0') {
      std::fprintf(stderr, "%sno common area: the installation names no KSTRLPath (see kestrel check)\n", kPrefix);
      return kAdmExitNoInstall;
    }
    DosTime now;
    Dos_Now(&now);
    char stamp[32];
    // Taken once, so the header and the footer carry the same time however long the queues take to
    // read.
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", now.year, now.month, now.day, now.hour,
                  now.minute, now.second);
    Page page;
    std::string& h = page.html;
    h += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         "<title>Kestrel status " +
         Html(inst.config.KSTRLPath) + "</title>\n<style>" + kStyle + "</style></head>\n<body>\n";
    h += "<header><h1>Kestrel status</h1><p>common area " + Html(inst.config.KSTRLPath) +
         (inst.gateway_dir[0] != '\0' ? ", read from " + Html(inst.gateway_dir) : std::string()) + " &middot; " +
         "<time data-k=\"generated\">" + stamp + "</time></p></header>\n<main>\n";
    CheckSection(options, inst, &page);
    // The queues and the dead letters need an installation that was read without failure.
    // Otherwise a replacement section with the same id "queues" says so, and the check above and
    // the activity below are still written.
    const bool readable = inst.status == 0;
    if (readable) {
      QueueSection(inst, static_cast<int>(wait), &page);
      DeadSection(inst, &page);
    } else {
      page.incomplete = true;
      h += "<section id=\"queues\"><h2>Queues</h2><p class=\"verdict v-error\">The installation cannot be read "
           "(failure " +
           std::to_string(inst.status) + "), so its queues are not shown: see the check above.</p></section>\n";
    }
    ActivitySection(inst, static_cast<int>(days), &page);
    h += std::string("<footer>Written by kestrel ") + KESTREL_VERSION + " report at " + stamp +
         "; it changes nothing. Every figure is as the commands named beside it give it.</footer>\n</main>\n"
         "</body></html>\n";
    // A failed write is reported first. A page that was written but lacks something also ends with
    // kAdmExitFailed, so a cron job notices although the page is in place.
    const int written = WritePage(target, h);
    if (written != kAdmExitOk) return written;
    return page.incomplete ? kAdmExitFailed : kAdmExitOk;
  } catch (...) {
    std::fprintf(stderr, "%sout of memory\n", kPrefix);
    return kAdmExitFailed;
  }
}
