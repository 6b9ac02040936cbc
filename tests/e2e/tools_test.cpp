// tests/e2e/tools_test.cpp: the fetch stand-in finishing or undoing what a
// killed fetch left, so that the tests that kill runs can count on it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/installation.h"

namespace e2e {
namespace {

// A poll whose SMTPGET.EXE cannot be started says why beside its status -1.
TEST(GatewayStandIn, SaysWhyTheProgramWasNotStarted) {
  Installation site;
  struct Case {
    const char* label;
    std::string gateway;
    std::string drives;
    const char* why;
  } cases[] = {
      {"the drive not in the table", "Q:\\SMTPGW", site.drive().drives_spec(),
       "drive Q: is not in the drive table (KESTREL_DRIVES="},
      {"KESTREL_DRIVES not set", "M:\\SMTPGW", "", "drive M: is not in the drive table (KESTREL_DRIVES is not set"},
      {"no such program", "C:\\NOWHERE", site.drive().drives_spec(),
       "C:\\NOWHERE\\SMTPGET.EXE was not started: it does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const RunResult r =
        kestrel_test::RunProgram(BuiltProgram("gwpoll"), {c.gateway, "C:\\DELIVER"}, site.drive().host("c"), c.drives);
    EXPECT_EQ(255, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("status -1, 0 message(s)")) << r.out;
    EXPECT_NE(std::string::npos, r.err.find(c.why)) << r.err;
  }
}

TEST(FetchStandIn, FinishesOrUndoesAKilledFetch) {
  const std::string a = Mmff(Outgoing{{"SMTP:a@example.com"}, "CSI:NET1/PO1/X", "A"});
  const std::string b = Mmff(Outgoing{{"SMTP:b@example.com"}, "CSI:NET1/PO1/X", "B"});
  const std::string version = "VERSION:3.00\r\n";
  struct Case {
    const char* label;
    bool marker;          // CLAIMED\COMMIT.OK: the new file was complete
    const char* fresh;    // KSPMMFF.NEW left behind, nullptr for none
    const char* fetched;  // KSPMMFF.GET before, nullptr for none
  };
  const std::string fresh_whole = version + a;
  const Case cases[] = {
      {"killed after the commit marker, before the rename", true, fresh_whole.c_str(), nullptr},
      {"killed after the rename, before removing the claimed file", true, nullptr, fresh_whole.c_str()},
      {"killed while writing the new file", false, "VERSION:3.00\r\nTO:SMTP:a@ex", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Installation site;
    site.drive().Write("post/OUTBOX/CLAIMED/A.MMF", a);
    if (c.marker) site.drive().Write("post/OUTBOX/CLAIMED/COMMIT.OK", "");
    if (c.fresh != nullptr) site.drive().Write("c/KS/KSPMMFF.NEW", c.fresh);
    if (c.fetched != nullptr) site.drive().Write("c/KS/KSPMMFF.GET", c.fetched);
    site.Post("B", b);
    const RunResult r = kestrel_test::RunProgram(BuiltProgram("pofetch"),
                                                 {"-BFC:\\KS\\KSTRLGT.LOG", "C:\\KS\\KSPMMFF.GET", "-DM", "-H", "-F2"},
                                                 site.drive().host("c"), site.drive().drives_spec());
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ(version + a + b, site.drive().Read("c/KS/KSPMMFF.GET")) << "each message once, in order";
    EXPECT_FALSE(site.drive().Exists("c/KS/KSPMMFF.NEW"));
    EXPECT_FALSE(site.drive().Exists("post/OUTBOX/CLAIMED/A.MMF"));
    EXPECT_FALSE(site.drive().Exists("post/OUTBOX/CLAIMED/COMMIT.OK"));
    EXPECT_EQ(0u, site.OutboxCount());
  }
}

}  // namespace
}  // namespace e2e
