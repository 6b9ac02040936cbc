// Tests of `kestrel queue`, run as an administrator would on installations
// laid out like the demo's, while the gateways poll.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "admin/adm_qscan.h"
#include "processor/cfg.h"
#include "tests/e2e/installation.h"

namespace {

using e2e::Installation;
using e2e::Outgoing;
using e2e::Received;
using kestrel_test::BuiltProgram;
using kestrel_test::RunResult;

RunResult Kestrel(Installation& site, const std::vector<std::string>& args) {
  return kestrel_test::RunProgram(BuiltProgram("kestrel"), args, site.drive().host("c/SMTPGW"),
                                  site.drive().drives_spec());
}

// One row of the listing, which is one copy of a message in one gateway's queue. A message for
// both gateways gives two rows with the same subject and different numbers, so subject and gateway
// together identify a row in these tests.
struct Listed {
  uint32_t number;
  std::string subject, gateway, queue;
  int64_t size;
  std::vector<std::string> recipients;
};

// Lists through the program itself. The long --wait lets it sit out a poll that holds the lock.
// Failures are recorded without stopping the caller, which gets an empty list and then fails on
// its own size check.
std::vector<Listed> List(Installation& site) {
  const RunResult r = Kestrel(site, {"queue", "list", "--json", "--wait", "120"});
  EXPECT_EQ(0, r.status) << r.err;
  std::vector<Listed> out;
  const nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
  if (j.is_discarded()) {
    ADD_FAILURE() << "not JSON: " << r.out;
    return out;
  }
  for (const auto& m : j["messages"]) {
    // The values are matched to the members of Listed by position, so their order here must follow
    // the order of declaration there.
    out.push_back({m["number"].get<uint32_t>(), m["subject"], m["gateway"], m["queue"], m["size"].get<int64_t>(),
                   m["recipients"].get<std::vector<std::string>>()});
  }
  return out;
}

// The result points into the caller's vector and is valid only while that vector lives unchanged;
// callers keep the list in a named variable for this reason. Null means no such copy is queued.
const Listed* Find(const std::vector<Listed>& listed, const std::string& subject, const std::string& gateway) {
  for (const Listed& l : listed) {
    if (l.subject == subject && l.gateway == gateway) return &l;
  }
  return nullptr;
}

// Splits the post office's mail into both queues: an SMTP poll that takes
// only the first message, "FIRST", which the caller posts before the rest.
void Split(Installation& site) {
  // The poll sorts all posted mail into the drop files but hands out just one message, so the rest
  // stay queued for the test. A failed ASSERT here leaves Split only, not the test that called it.
  const RunResult r = site.Run("SMTP", {"-N1"});
  ASSERT_EQ(0, r.status) << site.RunLog("SMTP");
  const std::vector<Received> taken = site.Take("SMTP");
  ASSERT_EQ(1u, taken.size());
  ASSERT_EQ("FIRST", taken[0].subject);
}

Outgoing Message(const std::string& subject, std::vector<std::string> to) {
  Outgoing m;
  m.subject = subject;
  m.to = std::move(to);
  return m;
}

// FIRST has left with the splitting poll. Alpha and Bravo have one copy each and Charlie has two,
// one per gateway, which makes four rows with four numbers.
TEST(QueueList, EveryQueuedCopyWithItsNumberSizeAndTotals) {
  Installation site;
  site.Post("M0", Message("FIRST", {"SMTP:first@example.com"}));
  Outgoing a = Message("Alpha", {"SMTP:ann@example.com"});
  a.attachments = {{"DATA.BIN", std::string(300, 'x')}};
  site.Post("M1", a);
  site.Post("M2", Message("Bravo", {"SMTP:fax!12345"}));
  site.Post("M3", Message("Charlie", {"CSI:NET1/PO1/BOB", "CSI:FAR/PO9/EVE"}));
  Split(site);

  const std::vector<Listed> listed = List(site);
  ASSERT_EQ(4u, listed.size());
  const Listed* alpha = Find(listed, "Alpha", "SMTP");
  ASSERT_NE(nullptr, alpha);
  // The size is the text plus the attachment's 300 bytes; header lines are not part of it.
  EXPECT_EQ(static_cast<int64_t>(a.text.size() + 300), alpha->size);
  EXPECT_EQ(std::vector<std::string>{"SMTP:ann@example.com"}, alpha->recipients);
  ASSERT_NE(nullptr, Find(listed, "Bravo", "VOXA"));
  const Listed* charlie_smtp = Find(listed, "Charlie", "SMTP");
  const Listed* charlie_voxa = Find(listed, "Charlie", "VOXA");
  ASSERT_NE(nullptr, charlie_smtp);
  ASSERT_NE(nullptr, charlie_voxa);
  // Each copy lists only the recipients its own gateway serves, not all those of the message.
  EXPECT_EQ(std::vector<std::string>{"CSI:NET1/PO1/BOB"}, charlie_smtp->recipients);
  EXPECT_EQ(std::vector<std::string>{"CSI:FAR/PO9/EVE"}, charlie_voxa->recipients);
  std::set<uint32_t> numbers;
  for (const Listed& l : listed) {
    // Numbers always have nine digits, from 100000000 to 999999999.
    EXPECT_GE(l.number, 100000000u);
    EXPECT_LE(l.number, 999999999u);
    EXPECT_EQ("pending", l.queue);
    numbers.insert(l.number);
  }
  // The set drops duplicates, so four entries mean that the two copies of Charlie do not share a
  // number.
  EXPECT_EQ(4u, numbers.size()) << "each copy has a number of its own";

  const RunResult text = Kestrel(site, {"queue", "list", "--gateway", "voxa"});
  EXPECT_EQ(0, text.status) << text.err;
  EXPECT_NE(std::string::npos, text.out.find(std::to_string(charlie_voxa->number) + " ")) << text.out;
  EXPECT_EQ(std::string::npos, text.out.find("Alpha")) << text.out;
  // The filter leaves Bravo and the VOXA copy of Charlie, and the closing total counts just the
  // rows shown.
  EXPECT_NE(std::string::npos, text.out.find("-- 2 messages")) << text.out;

  // A VOXA poll delivers Bravo and compacts the VOXA drop file, which
  // numbers its messages afresh; Charlie keeps its number.
  ASSERT_EQ(0, site.Run("VOXA", {"-N1"}).status) << site.RunLog("VOXA");
  ASSERT_EQ(std::vector<std::string>{"Bravo"}, e2e::Subjects(site.Take("VOXA")));
  const std::vector<Listed> after = List(site);
  ASSERT_EQ(3u, after.size());
  ASSERT_NE(nullptr, Find(after, "Charlie", "VOXA"));
  // The number is a stable handle: an administrator may note it, and a poll in between must not
  // make it name another message.
  EXPECT_EQ(charlie_voxa->number, Find(after, "Charlie", "VOXA")->number);
  EXPECT_EQ(alpha->number, Find(after, "Alpha", "SMTP")->number);
}

// The age shown is how long a copy has waited in its queue, from the
// activity log's record of its storing, not the age of its own date (the
// sample mail is dated years ago); where the log does not tell, the column
// says it shows the date's age.
TEST(QueueList, WaitedIsTheTimeSinceTheCopyWasStored) {
  Installation site;
  site.Post("M0", Message("FIRST", {"SMTP:first@example.com"}));
  site.Post("M1", Message("Old news", {"SMTP:ann@example.com", "SMTP:fax!1"}));
  Split(site);
  const RunResult json = Kestrel(site, {"queue", "list", "--json"});
  ASSERT_EQ(0, json.status) << json.err;
  const nlohmann::json j = nlohmann::json::parse(json.out);
  ASSERT_EQ(2u, j["messages"].size());
  for (const auto& m : j["messages"]) {
    EXPECT_GT(m["age_seconds"].get<int64_t>(), 86400 * 300) << "dated 2024-03-05";
    ASSERT_TRUE(m["waited_seconds"].is_number()) << m.dump();
    EXPECT_LT(m["waited_seconds"].get<int64_t>(), 3600) << m.dump();
    EXPECT_EQ(19u, m["stored"].get<std::string>().size()) << m.dump();
  }
  const RunResult text = Kestrel(site, {"queue", "list"});
  EXPECT_NE(std::string::npos, text.out.find("QUEUE    WAITED")) << text.out;
  EXPECT_EQ(std::string::npos, text.out.find("d00h")) << text.out;

  std::filesystem::remove(site.drive().host("c/KS/KSTRL.LOG"));
  const RunResult dated = Kestrel(site, {"queue", "list"});
  EXPECT_NE(std::string::npos, dated.out.find("QUEUE     DATED")) << dated.out;
  EXPECT_TRUE(
      nlohmann::json::parse(Kestrel(site, {"queue", "list", "--json"}).out)["messages"][0]["waited_seconds"].is_null());
}

// queue show, shape and verify give JSON too, with the field names of
// queue list where they say the same.
TEST(QueueJson, ShowShapeAndVerifyUseTheListsFieldNames) {
  Installation site;
  site.Post("M0", Message("FIRST", {"SMTP:first@example.com"}));
  Outgoing a = Message("Alpha", {"SMTP:ann@example.com", "CSI:NET1/PO1/BOB"});
  a.attachments = {{"DATA.BIN", std::string(30, 'x')}};
  site.Post("M1", a);
  Split(site);
  const nlohmann::json listed = nlohmann::json::parse(Kestrel(site, {"queue", "list", "--json"}).out);
  ASSERT_EQ(1u, listed["messages"].size());
  const nlohmann::json& m = listed["messages"][0];
  const RunResult shown = Kestrel(site, {"queue", "show", std::to_string(m["number"].get<uint32_t>()), "--json"});
  ASSERT_EQ(0, shown.status) << shown.err;
  const nlohmann::json s = nlohmann::json::parse(shown.out);
  for (const char* field : {"number", "subject", "gateway", "queue", "date", "size", "text_bytes", "attachment_bytes",
                            "priority", "sender", "recipients", "drop_file", "drop_number"}) {
    EXPECT_EQ(m[field], s[field]) << field;
  }
  ASSERT_EQ(1u, s["attachments"].size());
  EXPECT_EQ("DATA.BIN", s["attachments"][0]["name"]);
  EXPECT_EQ(30, s["attachments"][0]["size"]);
  ASSERT_EQ(2u, s["envelope"].size());
  EXPECT_EQ("SMTP", s["envelope"][0]["route_stored"]);
  EXPECT_EQ("SMTP", s["envelope"][0]["route_now"]);

  const RunResult shape = Kestrel(site, {"queue", "shape", "--json"});
  ASSERT_EQ(0, shape.status) << shape.err;
  const nlohmann::json h = nlohmann::json::parse(shape.out);
  EXPECT_EQ(1, h["gateways"]["SMTP"]["messages"]);
  EXPECT_EQ(0, h["gateways"]["VOXA"]["messages"]);
  EXPECT_EQ(1, h["gateways"]["SMTP"]["by_age"].back()) << "dated years ago: the oldest column";
  EXPECT_EQ(1, h["gateways"]["SMTP"]["destinations"]["example.com"]["messages"]) << shape.out;
  EXPECT_EQ(h["age_columns_minutes"].size() + 1, h["gateways"]["SMTP"]["by_age"].size());

  std::string bytes = site.drive().Read("c/KS/DROPSMTP.BIN");
  site.drive().Write("c/KS/DROPSMTP.BIN", bytes.substr(0, bytes.size() - 10));
  const RunResult verify = Kestrel(site, {"queue", "verify", "--json"});
  EXPECT_EQ(1, verify.status) << verify.out;
  const nlohmann::json v = nlohmann::json::parse(verify.out);
  ASSERT_EQ(2u, v["drop_files"].size()) << verify.out;
  const nlohmann::json& smtp = v["drop_files"][0];
  EXPECT_EQ(m["drop_file"], smtp["drop_file"]);
  EXPECT_EQ("SMTP", smtp["gateway"]);
  EXPECT_FALSE(smtp["sound"]);
  ASSERT_FALSE(smtp["faults"].empty());
  EXPECT_TRUE(smtp["faults"][0]["number"].is_number());
  EXPECT_TRUE(v["drop_files"][1]["sound"]);
}

// A message whose PRIORITY names no class (PRIORITY:0 here) is flagged:
// its queue list line shows the class polls take it as, and check notes it.
TEST(QueueList, APriorityThatNamesNoClassIsFlagged) {
  Installation site;
  site.Post("M0", Message("FIRST", {"SMTP:first@example.com"}));
  Outgoing zero = Message("Zero", {"SMTP:zero@example.com"});
  zero.priority = "0";
  site.Post("M1", zero);
  site.Post("M2", Message("Plain", {"SMTP:plain@example.com"}));
  Split(site);

  const RunResult text = Kestrel(site, {"queue", "list"});
  ASSERT_EQ(0, text.status) << text.err;
  EXPECT_TRUE(std::regex_search(text.out, std::regex(R"( 0>3  CSI:)"))) << text.out;
  EXPECT_TRUE(std::regex_search(text.out, std::regex(R"( {3}-  CSI:)"))) << text.out;  // no PRIORITY: as before
  const RunResult json = Kestrel(site, {"queue", "list", "--json"});
  ASSERT_EQ(0, json.status) << json.err;
  const nlohmann::json j = nlohmann::json::parse(json.out, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << json.out;
  for (const auto& m : j["messages"]) {
    EXPECT_EQ(m["subject"] == "Zero" ? "3" : "1", m["poll_class"]) << m.dump();
  }

  const RunResult check = Kestrel(site, {"check"});
  EXPECT_NE(std::string::npos,
            check.out.find("note    drop-files     1 pending message of the drop file C:\\KS\\DROPSMTP.BIN carries a "
                           "priority that names no class"))
      << check.out;
}

// A subject as the mail PC writes it, in code page 437, comes out in UTF-8.
TEST(QueueList, TextsInUtf8FromCodePage437) {
  Installation site;
  site.Post("M0", Message("FIRST", {"SMTP:first@example.com"}));
  site.Post("M1", Message("Caf\x82 cr\x88me", {"SMTP:ann@example.com"}));
  Split(site);
  const std::vector<Listed> listed = List(site);
  ASSERT_EQ(1u, listed.size());
  // 0x82 is é and 0x88 is ê in code page 437. The space after the first escape in the posted
  // subject matters, because the "c" of the next word would otherwise be read as a hex digit.
  EXPECT_EQ("Caf\u00e9 cr\u00eame", listed[0].subject);
}

TEST(QueueShow, OneMessageInFullAndExportedAsMmff) {
  Installation site;
  site.Post("M0", Message("FIRST", {"SMTP:first@example.com"}));
  Outgoing a = Message("Alpha", {"SMTP:ann@example.com", "SMTP:bob@example.org"});
  a.priority = "1";
  a.attachments = {{"DATA.BIN", "0123456789"}, {"NOTE.TXT", "note"}};
  site.Post("M1", a);
  Split(site);
  const Listed* alpha = nullptr;
  // Alpha points into this list, so the list has to stay alive to the end of the test.
  const std::vector<Listed> listed = List(site);
  alpha = Find(listed, "Alpha", "SMTP");
  ASSERT_NE(nullptr, alpha);

  const RunResult shown =
      Kestrel(site, {"queue", "show", std::to_string(alpha->number), "--export", site.drive().host("c/EXPORT.MMF")});
  ASSERT_EQ(0, shown.status) << shown.err;
  for (const char* want :
       {"Subject:     Alpha", "From:        CSI:NET1/PO1/ADMIN", "Priority:    1",
        "Recipient:   SMTP:bob@example.org  [stored route SMTP, route now SMTP]", "Attachment:  DATA.BIN, 10 bytes",
        "Attachment:  NOTE.TXT, 4 bytes", "Date:        2024-03-05"}) {
    // Each fragment is searched for on its own, so neither the order of the lines nor further
    // lines matter. The whole output is printed on a mismatch.
    EXPECT_NE(std::string::npos, shown.out.find(want)) << want << " in\n" << shown.out;
  }
  std::string rest;
  const std::vector<Received> exported = e2e::ParseOutput(site.drive().Read("c/EXPORT.MMF"), 2, &rest);
  ASSERT_EQ(1u, exported.size());
  EXPECT_EQ("Alpha", exported[0].subject);
  // The extra parentheses keep the preprocessor from splitting the braced list at its comma into
  // macro arguments.
  EXPECT_EQ((std::vector<std::string>{"SMTP:ann@example.com", "SMTP:bob@example.org"}), exported[0].to);
  ASSERT_EQ(2u, exported[0].attachments.size());
  EXPECT_EQ("0123456789", exported[0].attachments[0].bytes);
  EXPECT_EQ("note", exported[0].attachments[1].bytes);
  // A second export appends to the MMFF file; a file that is not one (the
  // queue itself, an INI file) is left as it is.
  const std::string number = std::to_string(alpha->number);
  ASSERT_EQ(0, Kestrel(site, {"queue", "show", number, "--export", "C:\\EXPORT.MMF"}).status);
  // The first export used a host path and this one the drive path of the same file. Two messages
  // in it show that both forms lead to one file and that the second export did not overwrite the
  // first.
  EXPECT_EQ(2u, e2e::ParseOutput(site.drive().Read("c/EXPORT.MMF"), 2, &rest).size());
  for (const char* other : {"c/KS/DROPSMTP.BIN", "c/VOXAGW/SMTPGET.INI"}) {
    SCOPED_TRACE(other);
    const std::string before = site.drive().Read(other);
    const RunResult refused = Kestrel(site, {"queue", "show", number, "--export", site.drive().host(other)});
    EXPECT_EQ(1, refused.status);
    EXPECT_NE(std::string::npos, refused.err.find("is not an MMFF file")) << refused.err;
    // Comparing the contents byte for byte shows that the refusal came before anything was
    // written.
    EXPECT_EQ(before, site.drive().Read(other));
  }
  EXPECT_EQ(1u, List(site).size()) << "show changes nothing";

  // Status 1 is for a well-formed request that cannot be met, such as a number nobody has; status
  // 2 is for a command line that is wrong in itself.
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* err;
  } cases[] = {
      {{"queue", "show", "123456789"}, 1, "no queued message has the number 123456789"},
      {{"queue", "show"}, 2, "queue show needs message numbers"},
      {{"queue", "show", "12x"}, 2, "not a message number: 12x"},
      {{"queue", "delete", "--json", "1"}, 2, "--json is for list"},
      {{"queue", "list", "--gateway", "X400"}, 2, "--gateway takes SMTP or VOXA"},
      {{"queue", "bounce"}, 2, "unknown queue command 'bounce'"},
  };
  for (const Case& c : cases) {
    // Index 1 is valid since every case has at least the words "queue" and a subcommand.
    SCOPED_TRACE(c.args[1]);
    const RunResult r = Kestrel(site, c.args);
    EXPECT_EQ(c.status, r.status);
    EXPECT_NE(std::string::npos, r.err.find(c.err)) << r.err;
  }
}

// Subjects of the messages a gateway stand-in handed into a directory.
std::map<std::string, int> Delivered(Installation& site, const std::string& gateway) {
  // Counts messages per subject over all files in the gateway's delivery directory, so a message
  // delivered twice shows as 2. The directory must exist, as the iterator throws otherwise; tests
  // that use this create both directories first.
  std::map<std::string, int> subjects;
  for (const auto& e : std::filesystem::directory_iterator(site.drive().host("c/DELIVER/" + gateway))) {
    std::string rest;
    for (const Received& m :
         e2e::ParseOutput(site.drive().Read("c/DELIVER/" + gateway + "/" + e.path().filename().string()), 2, &rest)) {
      ++subjects[m.subject];
    }
  }
  return subjects;
}

// One poll through the gateway stand-in; its status.
int Poll(Installation& site, const std::string& gateway, const std::string& limit) {
  e2e::Child child =
      e2e::StartGroup(BuiltProgram("gwpoll"), {"C:\\" + Installation::Dir(gateway), "C:\\DELIVER\\" + gateway, limit},
                      site.drive().host("c/" + Installation::Dir(gateway)), site.drive().drives_spec());
  return e2e::Wait(child);
}

size_t DeliveredFiles(Installation& site) {
  size_t n = 0;
  for (const char* g : {"SMTP", "VOXA"}) {
    for (const auto& e : std::filesystem::directory_iterator(site.drive().host(std::string("c/DELIVER/") + g))) {
      (void)e;
      ++n;
    }
  }
  return n;
}

// Polls both gateways until a round hands out nothing.
void Drain(Installation& site) {
  // A round that adds no file to either delivery directory ends the loop, so held messages do not
  // keep it going. The bound of 20 rounds turns mail that never settles into a failure instead of
  // a hang. A failed ASSERT returns from Drain only.
  for (int round = 0; round < 20; ++round) {
    const size_t before = DeliveredFiles(site);
    ASSERT_EQ(0, Poll(site, "SMTP", "-N50"));
    ASSERT_EQ(0, Poll(site, "VOXA", "-N50"));
    if (DeliveredFiles(site) == before) return;
  }
  FAIL() << "mail still moving after 20 rounds";
}

// Collects the numbers the program reports as handled. For the verb "deleted" and a line starting
// "deleted 123456789", the number is read from 8 characters in, the length of the verb plus its
// space, up to the first character that is no digit.
std::set<uint32_t> Done(const std::string& out, const std::string& verb) {
  std::set<uint32_t> done;
  for (size_t at = out.find(verb + " "); at != std::string::npos; at = out.find(verb + " ", at + 1)) {
    // Only a match at the start of a line counts, so the verb turning up later in a line, for
    // instance inside a subject, is not taken for a result.
    if (at == 0 || out[at - 1] == '\n')
      done.insert(static_cast<uint32_t>(std::stoul(out.substr(at + verb.size() + 1))));
  }
  return done;
}

// Delete, hold and release while both gateways poll in loops of their own:
// every message reaches each of its gateways exactly once, unless it was
// deleted; a held message not before it is released.
// A first message, then count messages for SMTP, VOXA or both, split into
// the drop files; the gateways each subject is for.
std::map<std::string, std::set<std::string>> PostAndSplitMixedMessages(Installation& site, int count) {
  site.Post("M000", Message("FIRST", {"SMTP:first@example.com"}));
  std::map<std::string, std::set<std::string>> gateways_of;
  // The remainder by 3 decides the gateways: 0 is SMTP only, 1 is VOXA only, 2 is both. S100 goes
  // to SMTP, S101 to VOXA and S102 to both, so every three messages make four queued copies.
  for (int i = 0; i < count; ++i) {
    const std::string subject = "S" + std::to_string(100 + i);
    std::vector<std::string> to;
    // The comma joins the recipient and the bookkeeping into one statement under the if; they must
    // change together, or the expected gateways no longer match what was posted.
    if (i % 3 != 1) to.push_back("SMTP:u" + std::to_string(i) + "@example.com"), gateways_of[subject].insert("SMTP");
    if (i % 3 != 0) to.push_back("SMTP:fax!" + std::to_string(i)), gateways_of[subject].insert("VOXA");
    site.Post("M" + std::to_string(100 + i), Message(subject, to));
  }
  Split(site);
  return gateways_of;
}

// Both gateways poll in loops of their own while commands runs, and on
// until they have polled 40 times (or 20 seconds have passed); no poll may
// end other than with 0 or 255 (the lock held). The number of polls.
template <typename Commands>
int PollBothWhile(Installation& site, Commands commands) {
  std::atomic<bool> stop{false};
  std::atomic<int> polls{0};
  // One list per gateway: each thread appends to its own only, and they are read after both
  // threads have been joined, so no mutex is needed.
  std::vector<int> bad_status[2];
  auto loop = [&](int g) {
    const std::string gateway = g == 0 ? "SMTP" : "VOXA";
    while (!stop) {
      const int status = Poll(site, gateway, "-N2");
      if (status != 0 && status != 255) bad_status[g].push_back(status);
      ++polls;
    }
  };
  // Both loops are already running when commands is called on this thread, so the commands have to
  // compete with real polls for the lock.
  std::thread smtp(loop, 0), voxa(loop, 1);
  commands();
  // 400 waits of 50 ms make the 20 seconds. The wait gives the polls time to go on after the
  // commands and run into whatever state those left.
  for (int i = 0; i < 400 && polls < 40; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The flag must be set before the joins, as the loops have no other way to end. A poll in
  // progress is allowed to finish.
  stop = true;
  smtp.join();
  voxa.join();
  // The checks are made here and not in the threads. The streamed text is evaluated only on
  // failure, so element 0 is read only when the list has one.
  for (int g = 0; g < 2; ++g) EXPECT_TRUE(bad_status[g].empty()) << "a poll ended with status " << bad_status[g][0];
  return polls.load();
}

// Nothing held was handed out, and what is queued now is exactly the held
// copies, each under its number.
void ExpectOnlyHeldCopiesQueued(Installation& site, const std::set<uint32_t>& held_numbers,
                                const std::map<uint32_t, const Listed*>& by_number) {
  // Run after Drain, so any copy that could be handed out has been; a held one that slipped
  // through would show in these counts.
  std::map<std::string, int> got[2] = {Delivered(site, "SMTP"), Delivered(site, "VOXA")};
  for (const uint32_t n : held_numbers) {
    // The lookup throws for a number that was not in the earlier listing, so a number made up by
    // the command ends the test.
    const Listed& l = *by_number.at(n);
    EXPECT_EQ(0, got[l.gateway == "SMTP" ? 0 : 1][l.subject]) << l.subject << " delivered while held";
  }
  std::vector<Listed> still = List(site);
  // Equal sizes and membership of each listed number together show that the two sets match; either
  // check alone would miss a lost or a foreign copy.
  EXPECT_EQ(held_numbers.size(), still.size());
  for (const Listed& l : still) {
    EXPECT_EQ("held", l.queue) << l.subject;
    EXPECT_EQ(1u, held_numbers.count(l.number)) << l.subject << " keeps its number while held";
  }
}

// Every message reached each gateway it is for once, but for the copies
// deleted.
void ExpectDeliveredOnceButTheDeleted(Installation& site,
                                      const std::map<std::string, std::set<std::string>>& gateways_of,
                                      const std::set<uint32_t>& deleted_numbers,
                                      const std::map<uint32_t, const Listed*>& by_number) {
  std::map<std::string, int> got[2] = {Delivered(site, "SMTP"), Delivered(site, "VOXA")};
  for (const auto& [subject, gateways] : gateways_of) {
    for (int g = 0; g < 2; ++g) {
      const std::string gateway = g == 0 ? "SMTP" : "VOXA";
      // Deletion works on one copy. If S102, which is for both gateways, was deleted from the VOXA
      // queue, 0 is expected at VOXA and still 1 at SMTP.
      int want = gateways.count(gateway) != 0 ? 1 : 0;
      for (const uint32_t n : deleted_numbers) {
        if (by_number.at(n)->subject == subject && by_number.at(n)->gateway == gateway) want = 0;
      }
      // The exact count catches a lost message as 0 and a repeated one as 2. A subject that never
      // arrived is looked up as 0.
      EXPECT_EQ(want, got[g][subject]) << subject << " at " << gateway;
    }
  }
}

// Looking at the queues takes no lock: a poll that starts while a long
// reading runs is never turned away (status 255), and every reading sees a
// whole queue although the polls change and compact the drop files under it.
TEST(QueueList, ReadingNeverTurnsAPollAway) {
  Installation site;
  site.drive().MakeDir("c/DELIVER/SMTP");
  site.drive().MakeDir("c/DELIVER/VOXA");
  const int count = 450;
  const std::map<std::string, std::set<std::string>> gateways_of = PostAndSplitMixedMessages(site, count);
  const size_t queued = List(site).size();
  ASSERT_EQ(static_cast<size_t>(count / 3 * 4), queued);

  std::atomic<bool> stop{false};
  std::atomic<int> reading{0};
  std::vector<std::string> bad_readings;
  std::thread reader([&] {
    const std::vector<std::vector<std::string>> looks = {
        {"queue", "list", "--json"}, {"queue", "shape"}, {"queue", "verify"}, {"check"}};
    for (size_t i = 0; !stop; ++i) {
      const std::vector<std::string>& look = looks[i % looks.size()];
      ++reading;
      const RunResult r = Kestrel(site, look);
      --reading;
      const bool ok = look[0] == "check" ? r.status != 2 : r.status == 0;
      if (!ok) bad_readings.push_back(look[0] + " " + look[1] + ": " + std::to_string(r.status) + " " + r.err);
      if (i % looks.size() == 0 && r.status == 0) {
        const nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
        if (j.is_discarded() || j["messages"].size() > queued) bad_readings.push_back("list: " + r.out.substr(0, 200));
      }
    }
  });
  // One gateway polls at a time, so that only a reading could hold the lock.
  int polls = 0, overlapped = 0;
  std::vector<int> statuses;
  for (; polls < 400; ++polls) {
    const bool during = reading > 0;
    const int status = Poll(site, polls % 2 == 0 ? "SMTP" : "VOXA", "-N3");
    if (status != 0) statuses.push_back(status);
    if (during && reading > 0) ++overlapped;
    if (overlapped >= 30) break;
  }
  stop = true;
  reader.join();
  std::printf("[ %d polls, %d of them while a reading ran ]\n", polls, overlapped);
  EXPECT_TRUE(statuses.empty()) << "a poll ended with status " << statuses[0];
  EXPECT_GE(overlapped, 30) << "the readings were too short to overlap the polls";
  EXPECT_TRUE(bad_readings.empty()) << bad_readings[0];
  Drain(site);
  std::map<std::string, int> got[2] = {Delivered(site, "SMTP"), Delivered(site, "VOXA")};
  for (const auto& [subject, gateways] : gateways_of) {
    for (const std::string& g : gateways) EXPECT_EQ(1, got[g == "SMTP" ? 0 : 1][subject]) << subject << " " << g;
  }
}

TEST(QueueCommands, DeleteHoldAndReleaseWhileBothGatewaysPoll) {
  Installation site;
  site.drive().MakeDir("c/DELIVER/SMTP");
  site.drive().MakeDir("c/DELIVER/VOXA");
  const int count = 60;
  const std::map<std::string, std::set<std::string>> gateways_of = PostAndSplitMixedMessages(site, count);
  const std::vector<Listed> listed = List(site);
  // With 60 messages this is 80: 20 for SMTP, 20 for VOXA and 20 for both, the last counted twice.
  // The formula needs a count divisible by 3.
  ASSERT_EQ(static_cast<size_t>(count / 3 * 4), listed.size());

  // Every fifth copy is deleted, every fifth but one held.
  std::vector<std::string> to_delete = {"queue", "delete", "--wait", "120"};
  std::vector<std::string> to_hold = {"queue", "hold", "--wait", "120"};
  std::map<uint32_t, const Listed*> by_number;
  // Of 80 copies, 16 go on each list, and no copy is on both. The map stores pointers into the
  // listing, which is const and outlives them.
  for (size_t i = 0; i < listed.size(); ++i) {
    by_number[listed[i].number] = &listed[i];
    if (i % 5 == 0) to_delete.push_back(std::to_string(listed[i].number));
    if (i % 5 == 1) to_hold.push_back(std::to_string(listed[i].number));
  }

  RunResult deleted, held;
  // Let the polls empty the live queues, then look: nothing held was handed out.
  const int polls = PollBothWhile(site, [&] {
    deleted = Kestrel(site, to_delete);
    held = Kestrel(site, to_hold);
  });
  Drain(site);
  const std::set<uint32_t> deleted_numbers = Done(deleted.out, "deleted");
  const std::set<uint32_t> held_numbers = Done(held.out, "held");
  // The figures vary from run to run with the timing of the polls, so they are printed to show how
  // much the run exercised. The 4 taken off is for the words and options before the numbers.
  std::printf("[ %zu of %zu deleted, %zu of %zu held while %d polls ran ]\n", deleted_numbers.size(),
              to_delete.size() - 4, held_numbers.size(), to_hold.size() - 4, polls);
  // If the polls had emptied the queues before either command got its turn, the checks below would
  // pass without testing anything, so at least one copy of each kind is required.
  EXPECT_FALSE(deleted_numbers.empty()) << deleted.out << deleted.err;
  EXPECT_FALSE(held_numbers.empty()) << held.out << held.err;
  // A number that was not done had already been delivered when its turn came.
  EXPECT_EQ(deleted_numbers.size() == to_delete.size() - 4 ? 0 : 1, deleted.status) << deleted.err;
  // As for delete: 0 only if every number asked for was found, 1 as soon as one was missing.
  EXPECT_EQ(held_numbers.size() == to_hold.size() - 4 ? 0 : 1, held.status) << held.err;
  // Must come before the release, while the held copies are the only ones that may still be
  // queued.
  ExpectOnlyHeldCopiesQueued(site, held_numbers, by_number);

  // No polls run any more, so this command needs no --wait.
  std::vector<std::string> to_release = {"queue", "release"};
  for (const uint32_t n : held_numbers) to_release.push_back(std::to_string(n));
  const RunResult released = Kestrel(site, to_release);
  EXPECT_EQ(0, released.status) << released.err;
  // Every held copy must be released under the number it was held by, with none missing and none
  // added.
  EXPECT_EQ(held_numbers, Done(released.out, "released"));
  Drain(site);
  EXPECT_TRUE(List(site).empty());
  ExpectDeliveredOnceButTheDeleted(site, gateways_of, deleted_numbers, by_number);

  // Each change left its activity record under its gateway.
  int records = 0;
  for (const e2e::Activity& a : site.ActivityLog()) {
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. It picks the records written by the command out of those of the gateways.
    if (a.type == 1 && a.body.rfind("kestrel ", 0) == 0) ++records;
  }
  // A held copy leaves two records, one for the hold and one for the release. With 16 deleted and
  // 16 held the total would be 16 + 32 = 48.
  EXPECT_EQ(static_cast<int>(deleted_numbers.size() + 2 * held_numbers.size()), records);
}

TEST(QueueRequeue, MovesRecipientsToTheGatewayTheMapNowNames) {
  Installation site;
  site.drive().MakeDir("c/DELIVER/SMTP");
  site.drive().MakeDir("c/DELIVER/VOXA");
  site.Post("M0", Message("FIRST", {"SMTP:first@example.com"}));
  // NET1/PO3 is in no table yet: its mail goes to the VOXA gateway.
  site.Post("M1", Message("Whole", {"CSI:NET1/PO3/BOB"}));
  // The one message whose recipients will part: CAROL's post office enters the map later, while
  // the fax number stays with VOXA.
  site.Post("M2", Message("Split", {"CSI:NET1/PO3/CAROL", "SMTP:fax!777"}));
  site.Post("M3", Message("Stays", {"SMTP:fax!888"}));
  Split(site);
  ASSERT_EQ(3u, List(site).size());

  // Without the address map nothing may move.
  const std::string map = site.drive().Read("post/SMTP/ADDR_MAP.CFG");
  // A missing map must be refused. Routing without it could send mail for known post offices to
  // the wrong gateway.
  std::filesystem::remove(site.drive().host("post/SMTP/ADDR_MAP.CFG"));
  const RunResult refused = Kestrel(site, {"queue", "requeue"});
  EXPECT_EQ(1, refused.status);
  EXPECT_NE(std::string::npos, refused.err.find("address map")) << refused.err;

  // The saved map is put back with one more line, so the routes that held before stay as they were
  // and only NET1/PO3 changes.
  site.drive().Write("post/SMTP/ADDR_MAP.CFG", map + "NET1/PO3 po3.example.com\r\n");
  const RunResult requeued = Kestrel(site, {"queue", "requeue"});
  ASSERT_EQ(0, requeued.status) << requeued.err;
  // Whole and Split count as moved, Split although only one of its two recipients changed gateway;
  // Stays is the third message looked at.
  EXPECT_NE(std::string::npos, requeued.out.find("requeue: 2 of 3 messages moved")) << requeued.out;

  const std::vector<Listed> listed = List(site);
  // Three copies have become four: Whole now in SMTP, Split in both queues, and Stays in VOXA.
  ASSERT_EQ(4u, listed.size());
  ASSERT_NE(nullptr, Find(listed, "Whole", "SMTP"));
  EXPECT_EQ(nullptr, Find(listed, "Whole", "VOXA"));
  ASSERT_NE(nullptr, Find(listed, "Split", "SMTP"));
  EXPECT_EQ(std::vector<std::string>{"CSI:NET1/PO3/CAROL"}, Find(listed, "Split", "SMTP")->recipients);
  ASSERT_NE(nullptr, Find(listed, "Split", "VOXA"));
  EXPECT_EQ(std::vector<std::string>{"SMTP:fax!777"}, Find(listed, "Split", "VOXA")->recipients);
  ASSERT_NE(nullptr, Find(listed, "Stays", "VOXA"));

  // Requeued again, nothing moves.
  const RunResult again = Kestrel(site, {"queue", "requeue"});
  // The total is now 4 because the two parts of Split count separately. None moves, as each
  // already sits in the queue its route names.
  EXPECT_NE(std::string::npos, again.out.find("requeue: 0 of 4 messages moved")) << again.out;

  Drain(site);
  const std::map<std::string, int> smtp = Delivered(site, "SMTP");
  const std::map<std::string, int> voxa = Delivered(site, "VOXA");
  // Comparing whole maps also rules out subjects that should not be there. Split arrives once at
  // each gateway, for a different recipient each time.
  EXPECT_EQ((std::map<std::string, int>{{"Split", 1}, {"Whole", 1}}), smtp);
  EXPECT_EQ((std::map<std::string, int>{{"Split", 1}, {"Stays", 1}}), voxa);
}

}  // namespace

// Requeue while both gateways poll: each message reaches exactly one
// gateway, the VOXA gateway when its poll came first, else the SMTP gateway.
TEST(QueueRequeue, WhileBothGatewaysPollEachMessageGoesToOneGatewayOnce) {
  Installation site;
  site.drive().MakeDir("c/DELIVER/SMTP");
  site.drive().MakeDir("c/DELIVER/VOXA");
  site.Post("M000", Message("FIRST", {"SMTP:first@example.com"}));
  const int count = 40;
  // All 40 are addressed to a post office the map does not have yet, so the splitting poll puts
  // every one into the VOXA queue.
  for (int i = 0; i < count; ++i) {
    site.Post("M" + std::to_string(100 + i),
              Message("R" + std::to_string(100 + i), {"CSI:NET1/PO3/U" + std::to_string(i)}));
  }
  Split(site);
  // Written only after the split; with the line in place earlier the messages would have gone to
  // SMTP directly and there would be nothing to requeue.
  site.drive().Write("post/SMTP/ADDR_MAP.CFG",
                     site.drive().Read("post/SMTP/ADDR_MAP.CFG") + "NET1/PO3 po3.example.com\r\n");

  std::atomic<bool> stop{false};
  std::atomic<int> polls{0};
  auto loop = [&](const std::string& gateway) {
    while (!stop) {
      (void)Poll(site, gateway, "-N1");
      ++polls;
    }
  };
  std::thread smtp(loop, "SMTP"), voxa(loop, "VOXA");
  // Waits for six polls, or at most 120 seconds, so that requeue meets a queue that is already
  // being emptied. The limit of one message per poll keeps most of the 40 there.
  for (int i = 0; i < 2400 && polls < 6; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const RunResult requeued = Kestrel(site, {"queue", "requeue", "--wait", "120"});
  stop = true;
  smtp.join();
  voxa.join();
  ASSERT_EQ(0, requeued.status) << requeued.err;
  const std::set<uint32_t> moved = Done(requeued.out, "requeued");
  std::printf("[ %zu of %d moved while %d polls ran ]\n", moved.size(), count, polls.load());
  Drain(site);
  const std::map<std::string, int> got_smtp = Delivered(site, "SMTP");
  const std::map<std::string, int> got_voxa = Delivered(site, "VOXA");
  int at_smtp = 0;
  for (int i = 0; i < count; ++i) {
    const std::string subject = "R" + std::to_string(100 + i);
    // The maps are const, so a missing subject is tested for before at, which would throw.
    const int s = got_smtp.count(subject) != 0 ? got_smtp.at(subject) : 0;
    const int v = got_voxa.count(subject) != 0 ? got_voxa.at(subject) : 0;
    // A sum of 0 means the message was lost in the move, and 2 that both gateways had it.
    EXPECT_EQ(1, s + v) << subject;
    at_smtp += s;
  }
  EXPECT_EQ(static_cast<int>(moved.size()), at_smtp) << "every message requeued went to SMTP, and only those";
  // Guards against a run in which VOXA took everything before requeue got the lock, which would
  // leave the move itself untested.
  EXPECT_GT(at_smtp, 0);
}

// A number named twice on one command line is done once: a second hold
// would store a second held copy, a second release a second pending one,
// and each of those would be delivered.
TEST(QueueCommands, NumberNamedTwiceIsDoneOnce) {
  Installation site;
  site.Post("M0", Message("FIRST", {"SMTP:first@example.com"}));
  site.Post("M1", Message("Alpha", {"SMTP:ann@example.com"}));
  site.Post("M2", Message("Moves", {"CSI:NET1/PO3/BOB"}));  // VOXA until the map names NET1/PO3
  Split(site);
  const std::vector<Listed> before = List(site);
  ASSERT_EQ(2u, before.size());
  const std::string alpha = std::to_string(Find(before, "Alpha", "SMTP")->number);
  const std::string moves = std::to_string(Find(before, "Moves", "VOXA")->number);
  site.drive().Write("post/SMTP/ADDR_MAP.CFG",
                     site.drive().Read("post/SMTP/ADDR_MAP.CFG") + "NET1/PO3 po3.example.com\r\n");
  struct Case {
    const char* command;
    std::string number;
    const char* done;              // the line of the one move
    std::vector<std::string> now;  // "subject gateway queue" of what is queued afterwards
  } cases[] = {
      {"hold", alpha, "held ", {"Alpha SMTP held", "Moves VOXA pending"}},
      {"release", alpha, "released ", {"Moves VOXA pending", "Alpha SMTP pending"}},
      {"requeue", moves, "requeued ", {"Alpha SMTP pending", "Moves SMTP pending"}},
      {"delete", alpha, "deleted ", {"Moves SMTP pending"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const RunResult r = Kestrel(site, {"queue", c.command, c.number, c.number});
    EXPECT_EQ(0, r.status) << r.err;
    size_t lines = 0;
    for (size_t at = r.out.find(c.done + c.number); at != std::string::npos;
         at = r.out.find(c.done + c.number, at + 1)) {
      ++lines;
    }
    EXPECT_EQ(1u, lines) << r.out;
    EXPECT_NE(std::string::npos, r.out.find(c.number + " already done")) << r.out;
    if (std::string(c.command) == "requeue") {
      EXPECT_NE(std::string::npos, r.out.find("requeue: 1 of 1 message moved")) << r.out;
    }
    std::vector<std::string> now;
    for (const Listed& l : List(site)) now.push_back(l.subject + " " + l.gateway + " " + l.queue);
    std::sort(now.begin(), now.end());
    std::vector<std::string> want = c.now;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(want, now);
  }
}

TEST(QueueCommands, LockHeldForTheWholeWaitChangesNothing) {
  Installation site;
  site.Post("M0", Message("FIRST", {"SMTP:first@example.com"}));
  site.Post("M1", Message("Alpha", {"SMTP:ann@example.com"}));
  Split(site);
  const std::vector<Listed> before = List(site);
  ASSERT_EQ(1u, before.size());
  // This process holds the lock as a running poll would.
  ASSERT_EQ(0, CFG_TakeLock("C:\\KS"));
  // The one-second wait is sure to run out, since this process gives the lock up only after the
  // command has ended.
  const RunResult r = Kestrel(site, {"queue", "delete", std::to_string(before[0].number), "--wait", "1"});
  // Released before the checks, so that a failed one cannot leave the lock held.
  CFG_ReleaseLock();
  // Status 4 sets a lock that stayed busy apart from a request that failed (1) and a wrong command
  // line (2).
  EXPECT_EQ(4, r.status);
  EXPECT_NE(std::string::npos, r.err.find("KSTRL.LCK is still held")) << r.err;
  const std::vector<Listed> after = List(site);
  ASSERT_EQ(1u, after.size());
  EXPECT_EQ(before[0].number, after[0].number);
}

TEST(Adm_Destination, PostOfficeDomainPrefixOrType) {
  // The text wanted is the key under which mail is grouped: network and post office for a full CSI
  // address, the bare name when there is no slash, the domain in lower case for SMTP, "fax!"
  // without its number, and the type's name for X400. Display names, angle brackets and group
  // syntax must not end up in it.
  struct Case {
    const char* text;
    uint8_t type;
    const char* want;
  } cases[] = {
      {"CSI:NET1/PO1/BOB", kMmffTypeCsi, "NET1/PO1"},
      {"CSI:BOB", kMmffTypeCsi, "BOB"},
      {"SMTP:ann@Example.COM", kMmffTypeSmtp, "example.com"},
      {"SMTP:\"Ann Lee\" <ann@example.org>", kMmffTypeSmtp, "example.org"},
      {"SMTP:Staff: all@example.net;", kMmffTypeSmtp, "example.net"},
      {"SMTP:fax!+44-20-7946", kMmffTypeSmtp, "fax!"},
      {"X400:c=GB;s=Smith", kMmffTypeX400, "X400"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.want, Adm_Destination({c.text, c.type, 0}));
  }
}

// Messages of a few minutes ago fall into the columns of their age, each
// counted once per destination.
TEST(QueueShape, AgesInTheirColumnsPerGatewayAndDestination) {
  Installation site;
  site.Post("M0", Message("FIRST", {"SMTP:first@example.com"}));
  // Writes the message text itself instead of using Outgoing, to set its date and time. Both come
  // from one moment, so a message dated just before midnight gets the right day too. The text
  // length of 4 is "abc" and the line feed.
  auto dated = [&](const std::string& name, int minutes_ago, const std::string& to) {
    DosTime t;
    // The header carries no seconds, so an age can come out up to a minute higher. Ages of 2, 7
    // and 30 minutes lie far enough from the column edges to allow for that and for a slow test.
    Dos_LocalTime(Dos_TimeNow() - minutes_ago * 60, &t);
    char date[64];
    std::snprintf(date, sizeof date, "DATE:%04d-%02d-%02d\r\nTIME:%02d:%02d\r\n", t.year, t.month, t.day, t.hour,
                  t.minute);
    site.Post("M" + name, to + "FROM:CSI:NET1/PO1/ADMIN\r\n" + date + "SUBJECT:" + name + "\r\nTEXT:4\r\nabc\n");
  };
  dated("A", 2, "TO:SMTP:a@example.com\r\nTO:SMTP:b@example.com\r\n");  // under 5 minutes
  dated("B", 7, "TO:SMTP:c@example.com\r\n");                           // 5 to 10
  dated("C", 30, "TO:SMTP:fax!1\r\n");                                  // VOXA, 20 to 40
  Split(site);
  const RunResult r = Kestrel(site, {"queue", "shape"});
  ASSERT_EQ(0, r.status) << r.err;
  // Returns the figures after a row's name with leading spaces dropped and runs of spaces reduced
  // to one, so the checks do not depend on column widths: "   2   1" becomes "2 1". A missing row
  // gives a text that no expected value equals.
  auto row = [&](const std::string& name) {
    const size_t at = r.out.find(name + " ");
    if (at == std::string::npos) return std::string("(no row " + name + ")");
    std::string line = r.out.substr(at + name.size(), r.out.find('\n', at) - at - name.size());
    std::string squeezed;
    for (char ch : line) {
      if (ch != ' ' || (!squeezed.empty() && squeezed.back() != ' ')) squeezed += ch;
    }
    return squeezed;
  };
  // The first figure is the total and the age columns follow: A is under 5 minutes, B from 5 to
  // 10.
  EXPECT_EQ("2 1 1 0 0 0 0 0 0 0 0", row("SMTP total")) << r.out;
  // A has two recipients at example.com but counts once, so this row equals the gateway's total
  // and does not show 3.
  EXPECT_EQ("2 1 1 0 0 0 0 0 0 0 0", row("  example.com")) << r.out;
  // After the total come under 5, 5 to 10, 10 to 20 and 20 to 40 minutes; the message of 30
  // minutes falls into the fourth.
  EXPECT_EQ("1 0 0 0 1 0 0 0 0 0 0", row("VOXA total")) << r.out;
  EXPECT_EQ("1 0 0 0 1 0 0 0 0 0 0", row("  fax!")) << r.out;
}

// Makes the text size of the index-th entry of a drop file's chain 255
// bytes larger than it is (one length byte flipped), so that the entry runs
// into the next record. Its subject.
std::string GrowTextSize(Installation& site, const std::string& file, size_t index) {
  std::string bytes = site.drive().Read(file);
  const auto* raw = reinterpret_cast<const uint8_t*>(bytes.data());
  DropHeader header;
  DropFile_DecodeHeader(raw + kDropBannerSize, &header);
  int32_t at = header.head;
  DropRecord record{};
  for (size_t i = 0; i <= index; ++i) {
    if (i > 0) at = record.next;
    DropFile_DecodeRecord(raw + at, &record);
  }
  const size_t addresses = 1u + record.recip_count + record.p2to_count + record.p2cc_count + record.p1group_count;
  const size_t size_at = static_cast<size_t>(at) + kDropRecordSize + addresses * kMmffAddressSize + 163;
  bytes[size_at] = static_cast<char>(0xFF);
  site.drive().Write(file, bytes);
  return record.subject;
}

// One judgement of damage: what verify and check call damage is what the
// polls meet and set aside, and nothing else. The bytes of a delivered entry
// are never read again; a pending entry's are, by the next poll that reaches
// it.
TEST(QueueVerify, DamageIsWhatThePollsMeet) {
  struct Case {
    const char* label;
    size_t entry;  // 0 is FIRST, delivered; 2 is the second pending message
    bool damaged;
  } cases[] = {{"a delivered entry", 0, false}, {"a pending entry", 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Installation site;
    site.drive().MakeDir("c/DELIVER/SMTP");
    site.Post("M0", Message("FIRST", {"SMTP:first@example.com"}));
    for (int i = 1; i <= 4; ++i)
      site.Post("M" + std::to_string(i), Message("D" + std::to_string(i), {"SMTP:u@example.com"}));
    Split(site);
    ASSERT_EQ(c.entry == 0 ? "FIRST" : "D2", GrowTextSize(site, "c/KS/DROPSMTP.BIN", c.entry));

    const RunResult verified = Kestrel(site, {"queue", "verify"});
    EXPECT_EQ(c.damaged ? 1 : 0, verified.status) << verified.out;
    const RunResult checked = Kestrel(site, {"check"});
    EXPECT_EQ(c.damaged ? 2 : 0, checked.status) << checked.out;
    const RunResult listed = Kestrel(site, {"queue", "list"});
    EXPECT_EQ(c.damaged ? 1 : 0, listed.status) << listed.err;
    EXPECT_NE(std::string::npos, listed.out.find(c.damaged ? "-- 1 message," : "-- 4 messages,")) << listed.out;

    // A poll that reaches every pending message: it sets the file aside
    // exactly when verify said it was damaged.
    ASSERT_EQ(0, Poll(site, "SMTP", "-N50"));
    const std::string log = site.drive().Read("c/SMTPGW/POLL.LOG");
    EXPECT_EQ(c.damaged, log.find("813-") != std::string::npos) << log;
    EXPECT_EQ(c.damaged, site.drive().Exists("c/KS/DROPSMTP.B00"));
    const std::map<std::string, int> delivered = Delivered(site, "SMTP");
    EXPECT_EQ(c.damaged ? 3u : 4u, delivered.size());
  }
}

// A message lost to damage is named, not noted: after a poll set the
// damaged queue aside, check warns with what can be read of the message,
// verify fails, salvage names it, and queue show reaches its bytes in the
// set-aside file.
TEST(QueueSalvage, AMessageLostToDamageIsNamedAndReached) {
  Installation site;
  site.drive().MakeDir("c/DELIVER/SMTP");
  site.Post("M0", Message("FIRST", {"SMTP:first@example.com"}));
  for (int i = 1; i <= 4; ++i)
    site.Post("M" + std::to_string(i), Message("D" + std::to_string(i), {"SMTP:u@example.com"}));
  Split(site);
  ASSERT_EQ("D2", GrowTextSize(site, "c/KS/DROPSMTP.BIN", 2));
  ASSERT_EQ(0, Poll(site, "SMTP", "-N50"));
  ASSERT_TRUE(site.drive().Exists("c/KS/DROPSMTP.B00")) << site.drive().Read("c/SMTPGW/POLL.LOG");
  EXPECT_EQ((std::map<std::string, int>{{"D1", 1}, {"D3", 1}, {"D4", 1}}), Delivered(site, "SMTP"));

  const std::string named = "\"D2\" from CSI:NET1/PO1/ADMIN, dated 2024-03-05";
  const RunResult checked = Kestrel(site, {"check"});
  EXPECT_EQ(1, checked.status) << checked.out;
  const size_t at = checked.out.find(
      "warning drop-files     C:\\KS\\DROPSMTP.B00 holds a message that cannot be read whole "
      "and that no poll delivers: " +
      named);
  ASSERT_NE(std::string::npos, at) << checked.out;
  const size_t number_at = checked.out.find(", number ", at) + 9;
  const std::string number = checked.out.substr(number_at, 9);

  const RunResult verified = Kestrel(site, {"queue", "verify"});
  EXPECT_EQ(1, verified.status) << verified.out;
  EXPECT_NE(std::string::npos, verified.out.find("not readable whole, so never delivered: " + named)) << verified.out;
  const RunResult salvaged = Kestrel(site, {"queue", "salvage"});
  EXPECT_NE(std::string::npos, salvaged.out.find("0 messages salvaged")) << salvaged.out;
  EXPECT_NE(std::string::npos, salvaged.out.find("not readable whole, so never delivered: " + named)) << salvaged.out;

  const RunResult shown = Kestrel(site, {"queue", "show", number, "--export", site.drive().host("c/D2.BIN")});
  ASSERT_EQ(0, shown.status) << shown.err;
  EXPECT_NE(std::string::npos, shown.out.find("Subject:     D2\n")) << shown.out;
  EXPECT_NE(std::string::npos, shown.out.find("cannot be read whole (834 the entry runs into the next record)"))
      << shown.out;
  const std::string bytes = site.drive().Read("c/D2.BIN");
  EXPECT_NE(std::string::npos, bytes.find("Hello.")) << "the text is among the entry's bytes";
  EXPECT_NE(std::string::npos, bytes.find("D2"));
}

// A drop file cut short inside its last entry: verify names the damage,
// salvage sets the file aside and starts it anew with every message it can
// still read, under the numbers they had; the polls then deliver each once.
TEST(QueueSalvage, DamagedDropFileRecoveredWithEveryReadableMessage) {
  Installation site;
  site.drive().MakeDir("c/DELIVER/SMTP");
  site.drive().MakeDir("c/DELIVER/VOXA");
  site.Post("M0", Message("FIRST", {"SMTP:first@example.com"}));
  for (int i = 1; i <= 6; ++i) {
    Outgoing m = Message("D" + std::to_string(i), {"SMTP:u" + std::to_string(i) + "@example.com"});
    m.text = std::string(200, 'a' + i) + "\r\n";
    site.Post("M" + std::to_string(i), m);
  }
  Split(site);
  const std::vector<Listed> before = List(site);
  ASSERT_EQ(6u, before.size());
  const std::string whole = site.drive().Read("c/KS/DROPSMTP.BIN");
  site.drive().Write("c/KS/DROPSMTP.OLD", whole);
  site.drive().Write("c/KS/DROPSMTP.BIN", whole.substr(0, whole.size() - 100));

  // Damaged, the queue is named and nothing is changed in any queue.
  const RunResult listed = Kestrel(site, {"queue", "list"});
  EXPECT_EQ(1, listed.status);
  EXPECT_NE(std::string::npos, listed.err.find("C:\\KS\\DROPSMTP.BIN cannot be read to its end")) << listed.err;
  const RunResult refused = Kestrel(site, {"queue", "delete", std::to_string(before[0].number)});
  EXPECT_EQ(1, refused.status);
  EXPECT_NE(std::string::npos, refused.err.find("nothing changed")) << refused.err;

  const RunResult verified = Kestrel(site, {"queue", "verify"});
  EXPECT_EQ(1, verified.status) << verified.out << verified.err;
  EXPECT_NE(std::string::npos, verified.out.find("C:\\KS\\DROPSMTP.BIN: damaged")) << verified.out;

  const RunResult salvaged = Kestrel(site, {"queue", "salvage"});
  ASSERT_EQ(0, salvaged.status) << salvaged.out << salvaged.err;
  EXPECT_NE(std::string::npos, salvaged.out.find("set aside as DROPSMTP.B00, started anew with 5 messages"))
      << salvaged.out;
  const std::vector<Listed> after = List(site);
  ASSERT_EQ(5u, after.size());
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(before[i].subject, after[i].subject);
    EXPECT_EQ(before[i].number, after[i].number) << "a recovered message keeps its number";
  }
  // Nothing is left to salvage, but D6, cut short, is lost to the queue:
  // verify names it and fails. Salvaging again copies nothing.
  const RunResult lost = Kestrel(site, {"queue", "verify"});
  EXPECT_EQ(1, lost.status) << lost.out << lost.err;
  EXPECT_NE(std::string::npos, lost.out.find("not readable whole, so never delivered: \"D6\"")) << lost.out;
  const RunResult again = Kestrel(site, {"queue", "salvage"});
  EXPECT_EQ(0, again.status) << again.err;
  EXPECT_EQ(5u, List(site).size());

  // The whole copy kept aside under another name holds all six; salvaged
  // into the live queue, only the one the queue lacks is added.
  const RunResult old = Kestrel(site, {"queue", "salvage", site.drive().host("c/KS/DROPSMTP.OLD")});
  ASSERT_EQ(0, old.status) << old.out << old.err;
  const std::vector<Listed> all = List(site);
  ASSERT_EQ(6u, all.size());
  EXPECT_EQ("D6", all.back().subject);
  EXPECT_EQ(before.back().number, all.back().number);

  Drain(site);
  std::map<std::string, int> want;
  for (int i = 1; i <= 6; ++i) want["D" + std::to_string(i)] = 1;
  EXPECT_EQ(want, Delivered(site, "SMTP"));
}
