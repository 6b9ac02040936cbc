// End-to-end: a drop file damaged between two polls is set aside by the
// next run, whichever gateway calls, and both gateways go on polling.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "processor/routing/dropfile.h"
#include "tests/e2e/installation.h"

namespace e2e {
namespace {

Outgoing Simple(const std::string& subject, const std::string& to) {
  Outgoing m;
  m.subject = subject;
  m.to = {to};
  return m;
}

// Offsets of the records of a drop file's chain, read with the module's
// decoders from the bytes as they lie on disk.
std::vector<int32_t> Records(const std::string& bytes) {
  std::vector<int32_t> offsets;
  DropHeader header;
  DropFile_DecodeHeader(reinterpret_cast<const uint8_t*>(bytes.data()) + kDropBannerSize, &header);
  for (int32_t at = header.head; at != kDropNone && offsets.size() < header.total;) {
    offsets.push_back(at);
    DropRecord record;
    DropFile_DecodeRecord(reinterpret_cast<const uint8_t*>(bytes.data()) + at, &record);
    at = record.next;
  }
  return offsets;
}

TEST(DamagedDropFile, ACutSmtpDropFileIsSetAsideAndBothGatewaysPollOn) {
  Installation site;
  for (int i = 0; i < 6; ++i)
    site.Post("S" + std::to_string(i), Simple("smtp" + std::to_string(i), "SMTP:u@example.com"));
  site.Post("V0", Simple("voxa0", "SMTP:vxamail!bob"));
  ASSERT_EQ(0, site.Run("SMTP", {"-N1"}).status) << site.RunLog("SMTP");
  EXPECT_EQ(std::vector<std::string>{"smtp0"}, Subjects(site.Take("SMTP")));

  // The SMTP drop file loses its end inside the fourth message's entry.
  const std::string bytes = site.drive().Read("c/KS/DROPSMTP.BIN");
  const std::vector<int32_t> records = Records(bytes);
  ASSERT_EQ(6u, records.size());
  site.drive().Write("c/KS/DROPSMTP.BIN", bytes.substr(0, static_cast<size_t>(records[3]) + 500));

  // The VOXA gateway's poll splits new mail into both drop files: it meets
  // the damage, reports it and goes on.
  site.Post("V1", Simple("voxa1", "SMTP:vxamail!carol"));
  site.Post("S6", Simple("smtp6", "SMTP:w@example.com"));
  ASSERT_EQ(0, site.Run("VOXA").status) << site.RunLog("VOXA");
  EXPECT_EQ((std::vector<std::string>{"voxa0", "voxa1"}), Subjects(site.Take("VOXA")));
  const std::string log = site.RunLog("VOXA");
  EXPECT_NE(std::string::npos,
            log.find("813-804-0 Damaged Drop File \"C:\\KS\\DROPSMTP.BIN\" Set Aside As \"DROPSMTP.B00\"\r\n"))
      << log;
  EXPECT_NE(std::string::npos,
            log.find("814-2-1 Drop File \"C:\\KS\\DROPSMTP.BIN\" Started Anew With The Recovered Messages\r\n"))
      << log;
  EXPECT_TRUE(site.drive().Exists("c/KS/DROPSMTP.B00"));
  int reports = 0;
  for (const Activity& a : site.ActivityLog()) {
    if (a.type == 10 && (a.body.rfind("813", 0) == 0 || a.body.rfind("814", 0) == 0)) ++reports;
  }
  EXPECT_EQ(2, reports);

  // The SMTP gateway gets every message that could still be read, once,
  // and the one stored after the damage; the delivered one does not return.
  ASSERT_EQ(0, site.Run("SMTP").status) << site.RunLog("SMTP");
  EXPECT_EQ((std::vector<std::string>{"smtp1", "smtp2", "smtp6"}), Subjects(site.Take("SMTP")));
  ASSERT_EQ(0, site.Run("SMTP").status) << site.RunLog("SMTP");
  EXPECT_TRUE(Subjects(site.Take("SMTP")).empty());
}

TEST(DropLister, ListsWhatADamagedDropFileStillHoldsAndItsFaults) {
  Installation site;
  for (int i = 0; i < 3; ++i)
    site.Post("S" + std::to_string(i), Simple("smtp" + std::to_string(i), "SMTP:u@example.com"));
  ASSERT_EQ(0, site.Run("SMTP", {"-N1"}).status) << site.RunLog("SMTP");
  const std::string bytes = site.drive().Read("c/KS/DROPSMTP.BIN");
  const std::vector<int32_t> records = Records(bytes);
  ASSERT_EQ(3u, records.size());
  site.drive().Write("c/KS/DROPSMTP.BIN", bytes.substr(0, static_cast<size_t>(records[2]) + 1900));

  auto list = [&](const std::vector<std::string>& args) {
    const RunResult r =
        kestrel_test::RunProgram(BuiltProgram("dropls"), args, site.drive().root(), site.drive().drives_spec());
    EXPECT_EQ(0, r.status) << r.err;
    return r.out;
  };
  const std::string pending = list({"C:\\KS\\DROPSMTP.BIN"});
  EXPECT_EQ(
      "C:\\KS\\DROPSMTP.BIN: gateway SMTP, 2 pending, 1 delivered, 3 stored\n"
      "  #1  P-  \"smtp1\"  to SMTP:u@example.com\n"
      "  #2  P-  \"smtp2\"  to SMTP:u@example.com\n"
      "  (fault 809 at offset " +
          std::to_string(records[2]) + ": the entry runs past the end of the file)\n",
      pending);
  const std::string every = list({"C:\\KS\\DROPSMTP.BIN", "-a"});
  EXPECT_NE(std::string::npos, every.find("  #0  P-  delivered  \"smtp0\"  to SMTP:u@example.com\n")) << every;
}

}  // namespace
}  // namespace e2e
