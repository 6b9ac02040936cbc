// tests/e2e/crash_test.cpp: runs killed at random moments, and both gateways
// polling at the same time. Long tests: their counts are scaled down in
// sanitizer builds (see Scaled in installation.h; KESTREL_E2E_SCALE, a
// percentage, overrides).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/installation.h"

namespace e2e {
namespace {

// Which gateways a test message is for.
struct Routing {
  bool smtp;
  bool voxa;
};

// A mixed stream of messages: SMTP only, VOXA only, and both; some with
// attachments, some with a CSI recipient of each kind.
Outgoing MakeMessage(int n, Routing* routing) {
  Outgoing m;
  char subject[16];
  std::snprintf(subject, sizeof subject, "K%05d", n);
  m.subject = subject;
  switch (n % 4) {
    case 0:
      m.to = {"SMTP:user" + std::to_string(n) + "@example.com"};
      *routing = {true, false};
      break;
    case 1:
      m.to = {"SMTP:fax!" + std::to_string(1000 + n)};
      *routing = {false, true};
      break;
    case 2:
      m.to = {"CSI:NET1/PO1/U" + std::to_string(n), "CSI:FAR/PO9/V" + std::to_string(n)};
      *routing = {true, true};
      break;
    default:
      m.to = {"X400:c=GB;s=Smith" + std::to_string(n), "SMTP:<ann" + std::to_string(n) + "@example.org>"};
      *routing = {true, true};
      break;
  }
  m.priority = std::string(1, "12345"[n % 5]);
  m.text = "Message " + std::to_string(n) + "\r\n";
  if (n % 3 == 0) m.attachments = {{"DATA.BIN", std::string(static_cast<size_t>(20000 + n % 7 * 6000), 'a' + n % 26)}};
  return m;
}

std::string Subject(const std::string& raw) {
  const size_t at = raw.find("\nSUBJECT:");
  if (at == std::string::npos) return "";
  const size_t end = raw.find('\r', at);
  return raw.substr(at + 9, end - at - 9);
}

const char* const kGateways[2] = {"SMTP", "VOXA"};

// The post office's side of a test: numbered messages (MakeMessage) into the
// outbox, up to a total, and which gateways each one is for. Post may be
// called from several threads.
class PostOffice {
 public:
  PostOffice(Installation* site, int total) : site_(site), total_(total) {}

  void Post(int n) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int i = 0; i < n && posted_ < total_; ++i, ++posted_) {
      Routing r{};
      Outgoing m = MakeMessage(posted_, &r);
      expected_[m.subject] = r;
      char name[16];
      std::snprintf(name, sizeof name, "P%05d", posted_);
      site_->Post(name, m);
    }
  }
  void PostTheRest() { Post(total_); }
  const std::map<std::string, Routing>& expected() const { return expected_; }

 private:
  Installation* site_;
  const int total_;
  std::mutex mutex_;
  int posted_ = 0;
  std::map<std::string, Routing> expected_;
};

// True when the activity log holds, past its first from_bytes, a record of
// the type.
bool NewRecordOfType(Installation& site, size_t from_bytes, int type) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(site.drive().host("c/KS/KSTRL.LOG"), ec);
  if (ec || size <= from_bytes) return false;
  const std::string log = site.drive().Read("c/KS/KSTRL.LOG");
  for (size_t at = from_bytes; at + 3 <= log.size(); at += 130) {
    if (std::atoi(log.substr(at, 3).c_str()) == type) return true;
  }
  return false;
}

// What killed runs leave behind besides the installation's own files (the
// fetched file and the fetch program's new copy of it among them): scratch,
// part and list files, in the common area, the temporary area or a gateway
// directory (whose output file a gateway reads, even one a killed run left,
// and is no leftover). Every run removes what a run killed before it left,
// and a run that ends removes its own, so after a run that ended nothing may
// be left.
std::vector<std::string> Leftovers(Installation& site) {
  const std::set<std::string> own = {"KSCOMMON.INI", "SMTPGET.BIN",  "KSTRL.LCK",   "KSTRL.LOG",   "KSTRLGT.LOG",
                                     "DROPSMTP.BIN", "DROPVXA.BIN",  "TEMP",        "SMTPGET.INI", "SMTPGET.EXE",
                                     "VXAGW.INI",    "RUN.LOG",      "OUT.MMF",     "KSPMMFF.GET", "KSPMMFF.NEW",
                                     "KSSPLIT.JNL",  "KSDLVSMT.JNL", "KSDLVVXA.JNL"};
  std::vector<std::string> left;
  for (const char* directory : {"c/KS", "c/SMTPGW", "c/VOXAGW"}) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(site.drive().host(directory))) {
      if (!e.is_directory() && !own.count(e.path().filename().string())) left.push_back(e.path().string());
    }
  }
  return left;
}

// A kill is aimed at one of three stretches of a run, chosen at random: its
// start (initialisation, the lock, the INI files), its split (after the drop
// file is closed for a refill) or its delivery (after the output file is
// opened), at a random moment within the stretch. Where the run really was
// is read back from its activity records.
struct KillCounts {
  int killed = 0;
  int finished = 0;
  int starting = 0;
  int splitting = 0;
  int delivering = 0;
};

// Starts a run of the gateway and kills it in a stretch chosen at random;
// its exit status (128 + SIGKILL when the kill came first).
int RunAndKill(Installation& site, const char* gateway, std::mt19937& random, size_t records_before) {
  const std::string limit = "-N" + std::to_string(1 + random() % 6);
  const int stretch = static_cast<int>(random() % 3);
  const auto delay = std::chrono::microseconds(random() % (stretch == 0 ? 8000 : 25000));
  Child child = site.Start(gateway, {limit});
  if (stretch > 0) {
    const int type = stretch == 1 ? 6 : 0;
    for (;;) {
      int raw = 0;
      if (::waitpid(child.pid, &raw, WNOHANG) == child.pid) {
        KillGroup(child.pid);
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      }
      if (NewRecordOfType(site, records_before * 130, type)) break;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
  return KillAfter(child, delay);
}

// Counts a killed run under the stretch its activity records show it in.
void CountKill(const std::vector<Activity>& log, size_t records_before, KillCounts* counts) {
  ++counts->killed;
  bool splitting = false, delivering = false;
  for (size_t i = records_before; i < log.size(); ++i) {
    splitting = splitting || log[i].type == 6;
    delivering = delivering || log[i].type == 0;
  }
  ++(delivering ? counts->delivering : splitting ? counts->splitting : counts->starting);
}

// Runs both gateways undisturbed until nothing moves and nothing waits,
// counting what each receives.
void RunUntilEverythingIsThrough(Installation& site, std::map<std::string, int> received[2]) {
  for (int round = 0;; ++round) {
    ASSERT_LT(round, 100) << "mail is still moving after 100 rounds: " << site.OutboxCount()
                          << " in the outbox, fetched file "
                          << (site.drive().Exists("c/KS/KSPMMFF.GET") ? "present" : "absent") << "\n"
                          << site.RunLog("SMTP") << site.RunLog("VOXA");
    size_t moved = 0;
    for (int g = 0; g < 2; ++g) {
      ASSERT_EQ(0, site.Run(kGateways[g], {"-N50"}).status) << site.RunLog(kGateways[g]);
      std::vector<Received> got = site.Take(kGateways[g]);
      moved += got.size();
      for (const Received& m : got) ++received[g][m.subject];
    }
    if (moved == 0 && site.OutboxCount() == 0 && !site.drive().Exists("c/KS/KSPMMFF.GET")) break;
  }
}

// Every message reached each gateway that serves it at least once and no
// other; nothing unknown arrived. The number of repeated deliveries (the
// caller expects none).
int ExpectEachMessageReachedItsGateways(const std::map<std::string, Routing>& expected,
                                        const std::map<std::string, int> received[2]) {
  int repeated = 0;
  for (const auto& [subject, routing] : expected) {
    const bool wants[2] = {routing.smtp, routing.voxa};
    for (int g = 0; g < 2; ++g) {
      const auto found = received[g].find(subject);
      const int n = found != received[g].end() ? found->second : 0;
      if (wants[g]) {
        EXPECT_GE(n, 1) << subject << " never reached " << kGateways[g];
        if (n > 1) repeated += n - 1;
      } else {
        EXPECT_EQ(0, n) << subject << " reached " << kGateways[g] << ", which does not serve it";
      }
    }
  }
  for (int g = 0; g < 2; ++g) {
    for (const auto& [subject, n] : received[g]) EXPECT_TRUE(expected.count(subject)) << "unknown " << subject;
  }
  return repeated;
}

TEST(Crash, RunsKilledAtRandomMomentsLoseNoMessage) {
  Installation site;
  const int kills = Scaled(300);
  PostOffice office(&site, 120);
  // KESTREL_E2E_SEED draws other kills, for runs of the test one after another.
  const char* seed = std::getenv("KESTREL_E2E_SEED");
  std::mt19937 random(seed != nullptr ? static_cast<unsigned>(std::strtoul(seed, nullptr, 10)) : 20240305u);
  std::map<std::string, int> received[2];  // SMTP, VOXA

  office.Post(10);
  KillCounts counts;
  for (int iteration = 0; counts.killed < kills; ++iteration) {
    ASSERT_LT(iteration, kills * 20) << "runs keep finishing before they can be killed";
    if (iteration % 3 == 0) office.Post(1 + static_cast<int>(random() % 3));
    const int g = static_cast<int>(random() % 2);
    const size_t records_before = site.ActivityLog().size();
    const int status = RunAndKill(site, kGateways[g], random, records_before);
    if (status == 128 + SIGKILL) {
      // A failed fetch: the gateway takes nothing and polls again.
      CountKill(site.ActivityLog(), records_before, &counts);
      continue;
    }
    ++counts.finished;
    // Whatever a killed run left, the next run finds its files sound.
    ASSERT_EQ(0, status) << kGateways[g] << " after " << counts.killed << " kills:\n" << site.RunLog(kGateways[g]);
    for (const Received& m : site.Take(kGateways[g])) ++received[g][m.subject];
    ASSERT_EQ(std::vector<std::string>{}, Leftovers(site)) << "after " << counts.killed << " kills";
  }

  office.PostTheRest();
  ASSERT_NO_FATAL_FAILURE(RunUntilEverythingIsThrough(site, received));
  const int repeated = ExpectEachMessageReachedItsGateways(office.expected(), received);
  std::printf(
      "[ killed %d runs (%d starting, %d splitting, %d delivering), %d ran to their end; %zu messages; "
      "%d deliveries repeated after a kill ]\n",
      counts.killed, counts.starting, counts.splitting, counts.delivering, counts.finished, office.expected().size(),
      repeated);
  // A killed run's successor finishes what it left: its split stores no
  // message again, its delivery writes none again into the same output.
  EXPECT_EQ(0, repeated) << "deliveries repeated after a kill";
  // Nothing stays of what the killed runs left.
  EXPECT_EQ(std::vector<std::string>{}, Leftovers(site));
  EXPECT_GT(counts.splitting, 0) << "no kill hit a split";
  EXPECT_GT(counts.delivering, 0) << "no kill hit a delivery";
}

// One poll of the gateway through the gateway stand-in: its status and what
// it printed.
std::pair<int, std::string> Poll(Installation& site, int g, const std::string& limit) {
  const std::string out = site.drive().host(std::string("poll-") + kGateways[g] + ".txt");
  Child child =
      StartGroup(BuiltProgram("gwpoll"),
                 {"C:\\" + Installation::Dir(kGateways[g]), std::string("C:\\DELIVER\\") + kGateways[g], limit},
                 site.drive().host("c/" + Installation::Dir(kGateways[g])), site.drive().drives_spec(), 0, out);
  const int status = Wait(child);
  const std::string printed = site.drive().Read(std::string("poll-") + kGateways[g] + ".txt");
  return std::make_pair(status, printed);
}

// Polls both gateways until no poll moves anything and nothing waits.
void PollUntilEverythingIsThrough(Installation& site) {
  for (int round = 0;; ++round) {
    ASSERT_LT(round, 50) << "mail is still moving after 50 rounds";
    bool moved = false;
    for (int g = 0; g < 2; ++g) {
      auto [status, printed] = Poll(site, g, "-N50");
      ASSERT_EQ(0, status) << printed;
      moved = moved || printed.find(": status 0, 0 message(s)") == std::string::npos;
    }
    if (!moved && site.OutboxCount() == 0 && !site.drive().Exists("c/KS/KSPMMFF.GET")) break;
  }
}

// How many delivered files of the gateway carry each subject.
std::map<std::string, int> DeliveredSubjects(Installation& site, int g) {
  std::map<std::string, int> received;
  const std::string dir = std::string("c/DELIVER/") + kGateways[g];
  for (const auto& e : std::filesystem::directory_iterator(site.drive().host(dir))) {
    ++received[Subject(site.drive().Read(dir + "/" + e.path().filename().string()))];
  }
  return received;
}

// Runs never overlap in the activity log: the gateway changes only where
// one run has ended (its last record: output file opened, or a mark) and
// the next begins with its drop file opened.
void ExpectRunsNeverOverlap(const std::vector<Activity>& log) {
  for (size_t i = 1; i < log.size(); ++i) {
    if (log[i].gateway == log[i - 1].gateway) continue;
    EXPECT_EQ(5, log[i].type) << "record " << i;
    EXPECT_TRUE(log[i - 1].type == 0 || log[i - 1].type == 9) << "record " << i - 1 << " type " << log[i - 1].type;
  }
}

// Each gateway polls in a loop of its own, through the gateway stand-in,
// while the post office keeps sending; the lock keeps the runs apart.
TEST(Concurrency, BothGatewaysPollingAtOnceRouteEveryMessageExactlyOnce) {
  Installation site;
  site.drive().MakeDir("c/DELIVER/SMTP");
  site.drive().MakeDir("c/DELIVER/VOXA");
  const int polls = Scaled(2000);
  const int total_messages = 300;
  PostOffice office(&site, total_messages);
  std::atomic<int> busy{0}, done{0};
  std::vector<std::string> problems[2];
  auto loop = [&](int g) {
    for (int i = 0; i < polls / 2; ++i) {
      if (g == 0 && i % 3 == 0) office.Post(1);
      auto [status, printed] = Poll(site, g, "-N3");
      if (status == 255) {
        ++busy;
        // The other gateway's run held the lock: this run did nothing, so
        // its run log holds no line.
        if (printed.find("  | ") != std::string::npos)
          problems[g].push_back("a run that found the lock held logged:\n" + printed);
      } else if (status != 0) {
        problems[g].push_back("poll ended with status " + std::to_string(status) + ":\n" + printed);
      } else {
        ++done;
      }
    }
  };
  std::thread smtp(loop, 0), voxa(loop, 1);
  smtp.join();
  voxa.join();
  for (int g = 0; g < 2; ++g) {
    for (const std::string& p : problems[g]) ADD_FAILURE() << kGateways[g] << ": " << p;
  }
  office.PostTheRest();
  ASSERT_NO_FATAL_FAILURE(PollUntilEverythingIsThrough(site));

  std::map<std::string, int> received[2] = {DeliveredSubjects(site, 0), DeliveredSubjects(site, 1)};
  ASSERT_EQ(static_cast<size_t>(total_messages), office.expected().size());
  for (const auto& [subject, routing] : office.expected()) {
    EXPECT_EQ(routing.smtp ? 1 : 0, received[0][subject]) << subject << " at SMTP";
    EXPECT_EQ(routing.voxa ? 1 : 0, received[1][subject]) << subject << " at VOXA";
  }
  for (int g = 0; g < 2; ++g) EXPECT_EQ(0u, received[g].count("")) << "a delivered file without subject";

  std::vector<Activity> log = site.ActivityLog();
  ExpectRunsNeverOverlap(log);
  std::printf("[ %d polls: %d ran, %d found the lock held; %zu activity records ]\n", polls, done.load(), busy.load(),
              log.size());
  EXPECT_GT(busy.load(), 0) << "the gateways never met at the lock: the test shows nothing about it";
}

}  // namespace
}  // namespace e2e
