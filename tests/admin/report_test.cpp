// Tests of the status page `kestrel report --html`, in a real browser:
// headless Chromium (Debian's package, found on PATH) loads the page, the
// figures are read from its DOM and must equal what `queue list --json`,
// `dead list --json`, `log summary --json` and `check --json` give, its width must hold at
// 1280 pixels and at a phone's, and a screenshot of it is kept as an
// artefact (build/default/artifacts/status-page-*.png).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

#include "tests/e2e/installation.h"

namespace {

namespace fs = std::filesystem;
using e2e::Installation;
using e2e::Outgoing;
using kestrel_test::RunResult;

// Chromium on PATH, or "".
std::string FindChromium() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    for (const char* name : {"chromium", "chromium-browser"}) {
      const fs::path candidate = fs::path(dir) / name;
      if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
  }
  return "";
}

// Runs headless Chromium with the flags this machine's closed network
// needs, and --no-sandbox only as root, where it will not start without it.
RunResult Chromium(const std::string& chromium, const std::string& profile, std::vector<std::string> args) {
  std::vector<std::string> all = {"--headless",
                                  "--disable-gpu",
                                  "--disable-quic",
                                  "--no-first-run",
                                  "--disable-sync",
                                  "--disable-background-networking",
                                  "--hide-scrollbars",
                                  "--disable-component-update",
                                  "--user-data-dir=" + profile};
  if (::geteuid() == 0) all.push_back("--no-sandbox");
  all.insert(all.end(), args.begin(), args.end());
  return kestrel_test::RunProgram(chromium, all, "/", "", 120);
}

// A message dated minutes_ago minutes before now (local time, as the post
// office writes its dates).
std::string DatedMessage(const Outgoing& m, long minutes_ago) {
  std::string bytes = e2e::Mmff(m);
  const std::time_t when = std::time(nullptr) - minutes_ago * 60;
  std::tm local{};
  localtime_r(&when, &local);
  char date[64];
  std::strftime(date, sizeof date, "DATE:%Y-%m-%d\r\nTIME:%H:%M", &local);
  const std::string old = "DATE:2024-03-05\r\nTIME:10:30";
  bytes.replace(bytes.find(old), old.size(), date);
  return bytes;
}

std::string Unescape(std::string text) {
  for (const auto& [entity, c] : std::vector<std::pair<std::string, std::string>>{
           {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}}) {
    for (size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + c.size())) {
      text.replace(at, entity.size(), c);
    }
  }
  return text;
}

// The page the browser loads the report into, twice: at 1280 pixels and at
// a phone's 390. Its script reads each copy's DOM once everything loaded and
// writes what it found as JSON into <pre id="out">, which --dump-dom gives.
constexpr char kHarness[] = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"></head><body>
<iframe id="wide" src="status.html" style="width:1280px;height:900px;border:0"></iframe>
<iframe id="phone" src="status.html" style="width:390px;height:900px;border:0"></iframe>
<pre id="out"></pre>
<script>
window.onload = function () {
  var result = {};
  ["wide", "phone"].forEach(function (id) {
    var doc = document.getElementById(id).contentDocument;
    var figures = {};
    doc.querySelectorAll("[data-k]").forEach(function (e) { figures[e.getAttribute("data-k")] = e.textContent; });
    var held = [];
    doc.querySelectorAll("[data-held]").forEach(function (e) { held.push(Number(e.getAttribute("data-held"))); });
    result[id] = {
      figures: figures, held: held, dead: doc.querySelectorAll("[data-dead]").length,
      since: doc.getElementById("activity").getAttribute("data-since"),
      scrollWidth: doc.documentElement.scrollWidth,
      clientWidth: doc.documentElement.clientWidth,
      chart: doc.querySelectorAll("#activity svg rect").length
    };
  });
  document.getElementById("out").textContent = JSON.stringify(result);
};
</script></body></html>
)html";

TEST(KestrelReport, PageInChromiumShowsTheFiguresOfQueueListDeadListLogSummaryAndCheck) {
  const std::string chromium = FindChromium();
  if (chromium.empty()) {
    GTEST_SKIP() << "chromium is not on PATH, so the status page cannot be tested in a browser: "
                    "tools/install-deps.sh installs Debian's chromium for this test (apt-get install chromium)";
  }
  Installation site;
  // Messages of several ages for both gateways, away from the columns'
  // edges: 2 and 30 minutes, 3 hours, 3 days.
  const struct {
    const char* to;
    const char* subject;
    long minutes;
  } mail[] = {{"SMTP:ann@example.com", "Two minutes", 2}, {"SMTP:bob@example.org", "Half an hour", 30},
              {"CSI:NET1/PO2/CAROL", "Three hours", 180}, {"SMTP:dan@example.com", "Held <b>&amp;</b>", 4320},
              {"CSI:FAR/PO9/ERIC", "For VOXA", 30},       {"SMTP:fax!+44-20-7946-0018", "VOXA by fax", 180}};
  int n = 0;
  for (const auto& m : mail) {
    site.Post("M" + std::to_string(++n), DatedMessage(Outgoing{.to = {m.to}, .subject = m.subject}, m.minutes));
  }
  // Last, a message whose declared text runs past the end of the fetched
  // file: it becomes a dead letter.
  std::string cut = DatedMessage(Outgoing{.to = {"SMTP:fay@example.com"}, .subject = "Cut short"}, 10);
  cut.replace(cut.find("TEXT:8"), 6, "TEXT:400");
  site.Post("M9", cut);
  // The SMTP gateway's poll stores everything and takes one message; the
  // VOXA gateway's run delivers its share, so the log has both.
  ASSERT_EQ(0, site.Run("SMTP", {"-N1"}).status);
  const std::string gw = site.drive().host("c/SMTPGW");
  const std::string drives = site.drive().drives_spec();
  auto kestrel = [&](const std::vector<std::string>& args) {
    return kestrel_test::RunProgram(kestrel_test::BuiltProgram("kestrel"), args, gw, drives);
  };
  nlohmann::json list = nlohmann::json::parse(kestrel({"queue", "list", "--json"}).out);
  uint32_t to_hold = 0;
  for (const auto& m : list["messages"]) {
    if (m["subject"] == "Held <b>&amp;</b>") to_hold = m["number"];
  }
  ASSERT_NE(0u, to_hold);
  ASSERT_EQ(0, kestrel({"queue", "hold", std::to_string(to_hold)}).status);
  ASSERT_EQ(0, site.Run("VOXA").status);

  // The page goes to a host path outside every drive, as into a web root.
  const std::string dir = site.drive().host("www");
  fs::create_directories(dir);
  const RunResult report = kestrel({"report", "--html", dir + "/status.html"});
  ASSERT_EQ(0, report.status) << report.err;
  list = nlohmann::json::parse(kestrel({"queue", "list", "--json"}).out);
  const nlohmann::json check = nlohmann::json::parse(kestrel({"check", "--json"}).out);
  const nlohmann::json dead = nlohmann::json::parse(kestrel({"dead", "list", "--json"}).out);
  const std::string html = site.drive().Read("www/status.html");

  // Self-contained: nothing to fetch, nothing to run.
  for (const char* banned : {"<script", "<link", " src=", "url(", "@import", "https:"}) {
    EXPECT_EQ(std::string::npos, html.find(banned)) << banned;
  }
  EXPECT_EQ(std::string::npos, html.find("Held <b>")) << "a subject is markup";

  std::ofstream(dir + "/harness.html") << kHarness;
  const std::string profile = site.drive().host("chromium-profile");
  const RunResult dom =
      Chromium(chromium, profile, {"--allow-file-access-from-files", "--dump-dom", "file://" + dir + "/harness.html"});
  ASSERT_EQ(0, dom.status) << dom.err;
  const size_t begin = dom.out.find("<pre id=\"out\">");
  const size_t end = dom.out.find("</pre>", begin);
  ASSERT_NE(std::string::npos, begin) << dom.out;
  const std::string text = Unescape(dom.out.substr(begin + 14, end - begin - 14));
  ASSERT_FALSE(text.empty()) << "the harness's script found nothing: " << dom.out;
  const nlohmann::json seen = nlohmann::json::parse(text);

  for (const char* view : {"wide", "phone"}) {
    SCOPED_TRACE(view);
    const nlohmann::json& v = seen[view];
    const nlohmann::json& f = v["figures"];
    auto figure = [&](const std::string& key) -> long {
      if (!f.contains(key)) {
        ADD_FAILURE() << "no figure " << key;
        return -1;
      }
      return std::stol(f[key].get<std::string>());
    };
    // No scrolling sideways: wide tables scroll inside their own box.
    EXPECT_LE(v["scrollWidth"].get<int>(), v["clientWidth"].get<int>());
    EXPECT_GT(v["chart"].get<int>(), 0) << "the chart is not drawn in";

    // The queues, as queue list --json.
    std::map<std::string, std::map<std::string, long>> bucket;  // gateway -> "0".."9", "T"
    std::set<uint32_t> held;
    for (const auto& m : list["messages"]) {
      if (m["queue"] == "held") {
        held.insert(m["number"].get<uint32_t>());
        continue;
      }
      const int64_t age = m["age_seconds"];
      int b = 0;
      while (b < 9 && (age < 0 || age / 60 >= std::vector<int>{5, 10, 20, 40, 80, 160, 320, 640, 1280}[b])) ++b;
      ++bucket[m["gateway"]][std::to_string(b)];
      ++bucket[m["gateway"]]["T"];
    }
    for (const char* g : {"SMTP", "VOXA"}) {
      SCOPED_TRACE(g);
      const nlohmann::json& t = list["totals"][g];
      EXPECT_EQ(t["messages"].get<long>(), figure(std::string("queue.") + g + ".messages"));
      EXPECT_EQ(t["held"].get<long>(), figure(std::string("queue.") + g + ".held"));
      EXPECT_EQ(t["bytes"].get<long>(), figure(std::string("queue.") + g + ".bytes"));
      EXPECT_EQ(t["messages"].get<long>() - t["held"].get<long>(), figure(std::string("queue.") + g + ".pending"));
      for (const char* column : {"T", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}) {
        EXPECT_EQ(bucket[g][column], figure(std::string("age.") + g + ".total." + column)) << "column " << column;
      }
    }
    EXPECT_EQ(std::set<uint32_t>{to_hold}, held);
    std::set<uint32_t> shown_held;
    for (const auto& number : v["held"]) shown_held.insert(number.get<uint32_t>());
    EXPECT_EQ(held, shown_held);
    EXPECT_EQ(2, bucket["SMTP"]["T"]);  // the third was delivered, the fourth held

    // The activity, as log summary --json over the same days.
    const nlohmann::json summary =
        nlohmann::json::parse(kestrel({"log", "summary", "--json", "--since", v["since"].get<std::string>()}).out);
    EXPECT_EQ(summary["records"].get<long>(), figure("log.records"));
    for (const char* g : {"SMTP", "VOXA"}) {
      for (const char* k :
           {"runs", "refills", "stored", "delivered", "encapsulated", "failures", "stored_bytes", "delivered_bytes"}) {
        EXPECT_EQ(summary["gateways"][g][k].get<long>(), figure(std::string("log.") + g + "." + k)) << g << " " << k;
      }
    }
    EXPECT_GT(figure("log.SMTP.delivered"), 0);
    EXPECT_GT(figure("log.VOXA.delivered"), 0);

    // The dead letters, as dead list --json.
    ASSERT_EQ(1u, dead["dead_letters"].size());
    EXPECT_EQ(dead["totals"]["dead_letters"].get<long>(), figure("dead.count"));
    EXPECT_EQ(dead["totals"]["bytes"].get<long>(), figure("dead.bytes"));
    EXPECT_EQ(dead["dead_letters"].size(), v["dead"].get<size_t>());
    for (const auto& d : dead["dead_letters"]) {
      const std::string k = "dead." + std::to_string(d["number"].get<int>()) + ".";
      EXPECT_EQ(d["size"].get<long>(), figure(k + "size"));
      EXPECT_EQ(d["whole_messages"].get<long>(), figure(k + "messages"));
    }

    // The check, as check --json.
    EXPECT_EQ(check["errors"].get<long>(), figure("check.errors"));
    EXPECT_EQ(check["warnings"].get<long>(), figure("check.warnings"));
  }

  // Screenshots, kept for a look (and the README's picture).
  const fs::path artifacts = fs::path(KESTREL_BIN_DIR).parent_path() / "artifacts";
  fs::create_directories(artifacts);
  for (const auto& [name, size] : std::vector<std::pair<std::string, std::string>>{
           {"status-page-1280.png", "1280,1600"}, {"status-page-phone.png", "390,1600"}}) {
    const fs::path shot = artifacts / name;
    fs::remove(shot);
    const RunResult r =
        Chromium(chromium, profile,
                 {"--window-size=" + size, "--screenshot=" + shot.string(), "file://" + dir + "/status.html"});
    EXPECT_EQ(0, r.status) << r.err;
    std::ifstream png(shot, std::ios::binary);
    char signature[8] = {};
    png.read(signature, 8);
    EXPECT_EQ(std::string("\x89PNG\r\n\x1a\n", 8), std::string(signature, 8)) << shot;
    EXPECT_GT(fs::file_size(shot), 10000u) << shot;
  }
}

TEST(KestrelReport, CommandLineAndAnUnreadableInstallation) {
  Installation site;
  auto kestrel = [&](const std::vector<std::string>& args) {
    return kestrel_test::RunProgram(kestrel_test::BuiltProgram("kestrel"), args, site.drive().host("c/SMTPGW"),
                                    site.drive().drives_spec());
  };
  EXPECT_EQ(2, kestrel({"report"}).status);
  EXPECT_EQ(2, kestrel({"report", "--html", "-", "--days", "0"}).status);
  // A missing KSCOMMON.INI: the page still comes, with the check's error and
  // without queues, and the status says it is not whole.
  fs::remove(site.drive().host("c/KS/KSCOMMON.INI"));
  const RunResult r = kestrel({"report", "--html", "-"});
  EXPECT_EQ(1, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("data-level=\"error\"")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("its queues are not shown")) << r.out;
}

}  // namespace
