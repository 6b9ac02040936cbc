// tests/e2e/links_test.cpp: links planted where the programs write. The
// unique names come from a generator that starts alike in every run, so
// anyone who can write a directory of the installation knows them; and the
// fixed names (the lock) are known to all. No link may carry a write
// outside the installation, and none may stop the mail.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/installation.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// The first draws of the generator every run starts from, as six digits.
std::vector<std::string> FirstUniqueNames(int count) {
  std::vector<std::string> names;
  unsigned long next = 1;
  for (int i = 0; i < count; ++i) {
    next = (next * 1103515245ul + 12345ul) & 0xFFFFFFFFul;
    char name[8];
    std::snprintf(name, sizeof name, "%06lu", (next / 65536) % 32768);
    names.emplace_back(name);
  }
  return names;
}

// Plants, under each of the first unique names (bare and with .MMM) in a
// directory of the installation, a link out of it: every other one points
// nowhere (a create through it would make the file it names), the rest at a
// file of someone else's (a write through it would change it).
void PlantLinks(Installation& site, const std::string& directory) {
  std::string flat = directory;
  for (char& c : flat) c = c == '/' ? '_' : c;
  int n = 0;
  for (const std::string& name : FirstUniqueNames(64)) {
    for (const std::string& leaf : {name, name + ".MMM"}) {
      const std::string target = "outside/" + flat + "-" + leaf;
      if (++n % 2 == 0) site.drive().Write(target, "someone else's");
      fs::create_symlink(site.drive().host(target), site.drive().host(directory + "/" + leaf));
    }
  }
}

// Nothing outside the installation was created or changed through a link.
void ExpectOutsideUntouched(Installation& site) {
  for (const auto& e : fs::directory_iterator(site.drive().host("outside"))) {
    EXPECT_EQ("someone else's", site.drive().Read("outside/" + e.path().filename().string())) << e.path();
  }
}

TEST(PlantedLinks, UnderTheNextUniqueNamesAreNeitherFollowedNorInTheWay) {
  // The temporary area holds the lists (the address map's among them) and
  // part files, the common area the drop files' and the fetched file's
  // copies, the gateway directory the text and attachment files handed over
  // with -YYY.
  Installation site;
  for (const char* directory : {"c/KS/TEMP", "c/KS", "c/SMTPGW"}) PlantLinks(site, directory);
  Outgoing mapped;
  mapped.subject = "MAPPED";
  mapped.to = {"CSI:NET1/PO1/ANN"};  // an SMTP recipient only through the address map
  mapped.text = "text of the message\r\n";
  mapped.attachments = {{"DATA.BIN", std::string(3000, 'd')}};
  site.Post("M1", mapped);
  Outgoing fax;
  fax.subject = "FAX";
  fax.to = {"SMTP:fax!123", "SMTP:bob@example.com"};
  site.Post("M2", fax);

  const RunResult smtp = site.Run("SMTP", {"-YYY"});
  ASSERT_EQ(0, smtp.status) << site.RunLog("SMTP");
  const std::vector<Received> received = site.Take("SMTP");
  EXPECT_EQ((std::vector<std::string>{"MAPPED", "FAX"}), Subjects(received));
  // The handed-over files are files of their own in the gateway directory.
  int handed_over = 0;
  for (const auto& e : fs::directory_iterator(site.drive().host("c/SMTPGW"))) {
    if (fs::is_symlink(e.path()) || !e.is_regular_file()) continue;
    const std::string content = site.drive().Read("c/SMTPGW/" + e.path().filename().string());
    if (content == mapped.text || content == mapped.attachments[0].bytes) ++handed_over;
  }
  EXPECT_EQ(2, handed_over);

  ASSERT_EQ(0, site.Run("VOXA").status) << site.RunLog("VOXA");
  EXPECT_EQ((std::vector<std::string>{"FAX"}), Subjects(site.Take("VOXA")));
  ExpectOutsideUntouched(site);
}

TEST(PlantedLinks, UnderTheLocksNameStopTheRunAndAreNotFollowed) {
  for (const bool dangling : {true, false}) {
    SCOPED_TRACE(dangling ? "a link that points nowhere" : "a link to a file");
    Installation site;
    if (!dangling) site.drive().Write("outside/LOCK", "someone else's");
    fs::create_symlink(site.drive().host("outside/LOCK"), site.drive().host("c/KS/KSTRL.LCK"));
    Outgoing m;
    m.subject = "WAITS";
    m.to = {"SMTP:ann@example.com"};
    site.Post("M1", m);
    // 355: the lock file refused; the run does nothing without the lock.
    EXPECT_EQ(355 % 256, site.Run("SMTP").status);
    EXPECT_NE(std::string::npos, site.RunLog("SMTP").find("355")) << site.RunLog("SMTP");
    EXPECT_EQ(dangling, !site.drive().Exists("outside/LOCK"));
    if (!dangling) ExpectOutsideUntouched(site);
    EXPECT_EQ(1u, site.OutboxCount());
    EXPECT_FALSE(site.HasOutput("SMTP"));
  }
}

}  // namespace
}  // namespace e2e
