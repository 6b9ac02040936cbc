// The names of the files a delivery hands over beside the output file.
//
// XTEXT and XATTACH files are named by the run's one unique-name generator,
// which every other scratch name of the run also draws from: the names a
// gateway finds in its output follow from every draw the run made before
// them. This pins them for a fixed sequence of polls, so that a change in
// how many scratch names a run draws, or in which order, shows here as the
// change of output bytes it is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/installation.h"

namespace e2e {
namespace {

std::vector<std::string> HandedOver(const std::vector<Received>& messages) {
  std::vector<std::string> names;
  for (const Received& m : messages) {
    for (const auto& line : m.lines) {
      if (line.first == "XTEXT" || line.first == "XATTACH") names.push_back(line.first + ":" + line.second);
    }
  }
  return names;
}

TEST(Deliver_Run, HandedOverFilesKeepTheirDrawnNames) {
  Installation site;
  Outgoing one = Simple("one", {"SMTP:a@example.com"});
  one.attachments = {{"A.TXT", "attached\r\n"}};
  Outgoing both = Simple("both", {"SMTP:b@example.com", "CSI:NET1/PO1/JOHN", "SMTP:vxamail!x"});
  both.attachments = {{"B.BIN", std::string("\0\1\2", 3)}, {"C.TXT", "third\r\n"}};
  Outgoing plain = Simple("plain", {"CSI:NET1/PO2/MARY", "SMTP:vxamail!y"});
  site.Post("M1", one);
  site.Post("M2", both);
  site.Post("M3", plain);

  ASSERT_EQ(0, site.Run("SMTP", {"-YYY", "-J", "-N2"}).status) << site.RunLog("SMTP");
  const std::vector<std::string> first = HandedOver(site.Take("SMTP"));
  ASSERT_EQ(0, site.Run("VOXA", {"-YYY"}).status) << site.RunLog("VOXA");
  const std::vector<std::string> voxa = HandedOver(site.Take("VOXA"));
  ASSERT_EQ(0, site.Run("SMTP", {"-YYY", "-J"}).status) << site.RunLog("SMTP");
  const std::vector<std::string> second = HandedOver(site.Take("SMTP"));

  const std::vector<std::string> want_first = {"XATTACH:C:\\SMTPGW\\004143 A.TXT", "XTEXT:C:\\SMTPGW\\024165",
                                               "XATTACH:C:\\SMTPGW\\001945 ENCATT"};
  const std::vector<std::string> want_voxa = {"XATTACH:C:\\VOXAGW\\020495 B.BIN", "XATTACH:C:\\VOXAGW\\011367 C.TXT",
                                              "XTEXT:C:\\VOXAGW\\017031", "XTEXT:C:\\VOXAGW\\030524"};
  const std::vector<std::string> want_second = {"XATTACH:C:\\SMTPGW\\013145 B.BIN", "XATTACH:C:\\SMTPGW\\025736 C.TXT",
                                                "XTEXT:C:\\SMTPGW\\028505", "XATTACH:C:\\SMTPGW\\032085 ENCATT"};
  EXPECT_EQ(want_first, first);
  EXPECT_EQ(want_voxa, voxa);
  EXPECT_EQ(want_second, second);
}

}  // namespace
}  // namespace e2e
