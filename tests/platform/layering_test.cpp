// The layers of the tree: only the platform layer talks to the host, and
// includes run downward only, from the programs' folders to the platform.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Calls f(path, line number, line) for every line of every .h and .cpp file
// under the source folder dir.
template <typename F>
int ForEachSourceLine(const std::string& dir, F f) {
  int files = 0;
  const fs::path root = fs::path(KESTREL_SOURCE_DIR) / dir;
  if (!fs::exists(root)) return 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".h" && ext != ".cpp") continue;
    std::ifstream in(entry.path());
    std::string line;
    int number = 0;
    while (std::getline(in, line)) f(entry.path(), ++number, line);
    ++files;
  }
  return files;
}

TEST(Layering, NoHostHeadersAbovePlatform) {
  const std::regex host_include(
      R"(^\s*#\s*include\s*<(unistd\.h|fcntl\.h|termios\.h|dirent\.h|spawn\.h|poll\.h|sys/[^>]*|pthread\.h)>)");
  int checked = 0;
  for (const char* dir : {"processor", "common", "installer", "inilib", "audit", "admin"}) {
    checked += ForEachSourceLine(dir, [&](const fs::path& path, int number, const std::string& line) {
      EXPECT_FALSE(std::regex_search(line, host_include)) << path << ":" << number << ": " << line;
    });
  }
  EXPECT_GT(checked, 0);
}

// What each top-level folder may include besides itself. The processor and
// the installer's libraries sit on common, common on the platform; inilib
// reports through audit; the installer sits on all of them; the
// administration command reads what the processor keeps. tests/, tools/ and
// bench/ may include anything; nothing else includes admin/.
const std::map<std::string, std::set<std::string>>& MayInclude() {
  static const std::map<std::string, std::set<std::string>> table = {
      {"platform", {}},
      {"common", {"platform"}},
      {"processor", {"common", "platform"}},
      {"audit", {"common", "platform"}},
      {"inilib", {"audit", "common", "platform"}},
      {"installer", {"processor", "inilib", "audit", "common", "platform"}},
      {"admin", {"processor", "common", "platform"}},
  };
  return table;
}

TEST(Layering, IncludesRunDownwardBetweenFolders) {
  const std::set<std::string> anything = {"tests", "tools", "bench", "build"};
  // A new folder of sources must say here what it may include.
  for (const auto& entry : fs::directory_iterator(KESTREL_SOURCE_DIR)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_directory() || name.front() == '.' || anything.count(name) != 0) continue;
    bool has_sources = false;
    ForEachSourceLine(name, [&](const fs::path&, int, const std::string&) { has_sources = true; });
    EXPECT_TRUE(!has_sources || MayInclude().count(name) != 0) << name << "/ holds sources but has no layer";
  }

  const std::regex project_include(R"re(^\s*#\s*include\s*"([a-z_]+)/)re");
  int across = 0;
  for (const auto& [folder, allowed] : MayInclude()) {
    ForEachSourceLine(folder, [&](const fs::path& path, int number, const std::string& line) {
      std::smatch match;
      if (!std::regex_search(line, match, project_include)) return;
      const std::string target = match[1];
      if (target == folder) return;
      ++across;
      EXPECT_TRUE(allowed.count(target) != 0)
          << path << ":" << number << ": " << folder << "/ may not include " << target << "/: " << line;
    });
  }
  // The tree has includes between folders: a pattern that matched none would
  // check nothing.
  EXPECT_GT(across, 0);
}

}  // namespace
