// The demo (make demo) as a user runs it: afterwards it says how to reach
// the installation it leaves, and what it says works.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "tests/support/temp_drive.h"

namespace fs = std::filesystem;
using kestrel_test::BuiltProgram;
using kestrel_test::RunProgram;
using kestrel_test::TempDrive;

namespace {

TEST(Demo, SaysHowToReachItsInstallationAndThatWorks) {
  // A copy of the script lays the demo out beside itself, in build/demo.
  TempDrive dir;
  dir.MakeDir("tools");
  fs::copy_file(fs::path(KESTREL_SOURCE_DIR) / "tools" / "demo.sh", dir.host("tools/demo.sh"));
  const std::string bin = fs::path(BuiltProgram("KSTRL")).parent_path().string();
  const kestrel_test::RunResult demo = RunProgram("/bin/bash", {dir.host("tools/demo.sh"), bin}, dir.root(), "", 120);
  ASSERT_EQ(0, demo.status) << demo.err;
  const std::string root = dir.host("build/demo");
  const std::string want =
      "To reach the demo installation from a shell:\n"
      "  export KESTREL_DRIVES='C=" +
      root + "/c;M=" + root +
      "/m'\n"
      "  cd '" +
      root + "/c/GW/SMTP'\n";
  const size_t at = demo.out.find(want);
  ASSERT_NE(std::string::npos, at) << demo.out.substr(demo.out.size() > 600 ? demo.out.size() - 600 : 0);

  // The two lines, as given, lead the administration command to the queue.
  const std::string lines = demo.out.substr(at + want.find('\n') + 1, want.size() - want.find('\n') - 1);
  const kestrel_test::RunResult list =
      RunProgram("/bin/sh", {"-c", lines + bin + "/kestrel queue list --gateway SMTP"}, dir.root(), "", 60);
  EXPECT_EQ(0, list.status) << list.err;
  EXPECT_TRUE(std::regex_search(list.out, std::regex("-- 4 messages"))) << list.out;
}

}  // namespace
