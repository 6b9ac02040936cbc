// Only the platform layer talks to the host: no module above it includes a
// host header.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace {

TEST(Layering, NoHostHeadersAbovePlatform) {
  namespace fs = std::filesystem;
  const std::regex host_include(
      R"(^\s*#\s*include\s*<(unistd\.h|fcntl\.h|termios\.h|dirent\.h|spawn\.h|poll\.h|sys/[^>]*|pthread\.h)>)");
  int checked = 0;
  for (const char* dir : {"processor", "common", "installer", "inilib", "audit"}) {
    fs::path root = fs::path(KESTREL_SOURCE_DIR) / dir;
    if (!fs::exists(root)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      const std::string ext = entry.path().extension().string();
      if (ext != ".h" && ext != ".cpp") continue;
      std::ifstream in(entry.path());
      std::string line;
      int number = 0;
      while (std::getline(in, line)) {
        ++number;
        EXPECT_FALSE(std::regex_search(line, host_include)) << entry.path() << ":" << number << ": " << line;
      }
      ++checked;
    }
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
