// Tests of the dead letters: found again in KSPMMFF.BAD after real polls set
// them aside, listed, salvaged into the queues and purged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/adm_dead.h"
#include "tests/e2e/installation.h"

namespace {

using e2e::Installation;
using e2e::Mmff;
using e2e::Simple;

// A message whose TEXT declares more bytes than it carries.
std::string Lying(const std::string& subject, int declared) {
  std::string b = Mmff(Simple(subject, {"SMTP:a@example.com"}));
  b.replace(b.find("TEXT:8"), 6, "TEXT:" + std::to_string(declared));
  return b;
}

std::vector<AdmDeadLetter> Letters(Installation& /*site: its drives are mapped*/) {
  AdmOptions options;
  options.common_dir = "C:\\KS";
  AdmInstall inst;
  EXPECT_EQ(kAdmExitOk, Adm_FindInstall(options, &inst));
  std::vector<AdmDeadLetter> letters;
  EXPECT_EQ(0, Adm_DeadLetters(inst, &letters));
  Adm_FreeInstall(&inst);
  return letters;
}

std::vector<std::string> Subjects(const AdmDeadLetter& letter) {
  std::vector<std::string> s;
  for (const AdmDeadMessage& m : letter.messages) s.push_back(m.subject);
  return s;
}

// Three polls set aside a message cut short with two good ones fetched
// after it, a message without recipients, and a second cut one: three dead
// letters, their bytes covering the file, each with its reason and time
// from the activity log.
TEST(Adm_DeadLetters, FoundAgainFromTheFramingWithTheLogsTimes) {
  Installation site;
  EXPECT_TRUE(Letters(site).empty()) << "no dead-letter file";
  site.Post("M0", Simple("first", {"SMTP:a@example.com"}));
  site.Post("M1", Lying("cut", 1000));
  site.Post("M2", Simple("after one", {"SMTP:b@example.com"}));
  site.Post("M3", Simple("after two", {"VOXA:FAR/PO/C"}));
  ASSERT_EQ(0, site.Run("SMTP").status) << site.RunLog("SMTP");
  site.Post("M4", Mmff(Simple("nobody", {"SMTP-without-colon"})));
  ASSERT_EQ(0, site.Run("SMTP").status) << site.RunLog("SMTP");
  site.Post("M5", Lying("cut again", 100000));
  site.Post("M6", Simple("after three", {"SMTP:d@example.com"}));
  ASSERT_EQ(0, site.Run("VOXA").status) << site.RunLog("VOXA");

  const std::string bad = site.drive().Read("c/KS/KSPMMFF.BAD");
  const std::vector<AdmDeadLetter> letters = Letters(site);
  ASSERT_EQ(3u, letters.size());
  EXPECT_EQ(0, letters[0].begin);
  EXPECT_EQ(static_cast<int32_t>(bad.size()), letters[2].end);
  for (size_t i = 0; i < letters.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(static_cast<int>(i) + 1, letters[i].number);
    if (i > 0) {
      EXPECT_EQ(letters[i - 1].end, letters[i].begin) << "no gap";
    }
    EXPECT_TRUE(letters[i].logged);
    EXPECT_EQ(19u, letters[i].set_aside.size()) << letters[i].set_aside;
  }
  EXPECT_EQ(kAdmDeadCutShort, letters[0].reason);
  EXPECT_EQ("SMTP", letters[0].gateway);
  EXPECT_EQ("cut", letters[0].subject);
  EXPECT_EQ("CSI:NET1/PO1/ADMIN", letters[0].sender);
  EXPECT_EQ(std::vector<std::string>{"SMTP:a@example.com"}, letters[0].recipients);
  EXPECT_EQ((std::vector<std::string>{"after one", "after two"}), Subjects(letters[0]));

  EXPECT_EQ(kAdmDeadNoRecipients, letters[1].reason);
  EXPECT_EQ("nobody", letters[1].subject);
  EXPECT_EQ(std::vector<std::string>{"nobody"}, Subjects(letters[1]));
  EXPECT_FALSE(letters[1].messages[0].has_recipients);

  EXPECT_EQ(kAdmDeadCutShort, letters[2].reason);
  EXPECT_EQ("VOXA", letters[2].gateway);
  EXPECT_EQ(std::vector<std::string>{"after three"}, Subjects(letters[2]));
}

}  // namespace
