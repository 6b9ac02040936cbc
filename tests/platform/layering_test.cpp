// The layers of the tree: only the platform layer talks to the host, and
// includes run downward only, from the programs' folders to the platform.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <utility>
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

// The host's own headers (POSIX, the terminal, the C library's .h files)
// that a folder above the platform may include all the same. kestrel is an
// ordinary Linux command and reads its options with getopt_long; nothing
// else may include one.
const std::map<std::string, std::set<std::string>>& HostHeaderAllowance() {
  static const std::map<std::string, std::set<std::string>> table = {
      {"admin", {"getopt.h"}},
  };
  return table;
}

// What each layer may include besides itself. A layer is a top-level folder,
// except in processor/, whose subfolders are layers of their own: the MMFF
// module sits on common, the logs on the MMFF module, the processor's own
// files (configuration, command line, INI reader, fetch) on the logs, and
// routing on all of them. The installer's libraries sit on common, common
// on the platform; inilib reports through audit; the installer sits on its
// libraries; the administration command reads what the processor keeps.
// A program's entry (*_main.cpp) may also include every layer of its own
// folder. tests/, tools/ and bench/ may include anything; nothing else
// includes admin/.
const std::map<std::string, std::set<std::string>>& MayInclude() {
  static const std::map<std::string, std::set<std::string>> table = {
      {"platform", {}},
      {"common", {"platform"}},
      {"processor/mmff", {"common", "platform"}},
      {"processor/log", {"processor/mmff", "common", "platform"}},
      {"processor", {"processor/log", "processor/mmff", "common", "platform"}},
      {"processor/routing", {"processor", "processor/log", "processor/mmff", "common", "platform"}},
      {"audit", {"common", "platform"}},
      {"inilib", {"audit", "common", "platform"}},
      {"installer", {"inilib", "audit", "common", "platform"}},
      {"admin", {"processor", "processor/log", "processor/mmff", "processor/routing", "common", "platform"}},
  };
  return table;
}

// The folders whose subfolders are layers of their own.
const std::set<std::string>& SplitFolders() {
  static const std::set<std::string> folders = {"processor"};
  return folders;
}

// The layer of a folder of the tree ("processor/mmff", "installer/screen"):
// its top-level folder, or its first two components in a split folder.
std::string LayerOf(const std::string& folder) {
  const size_t slash = folder.find('/');
  const std::string top = folder.substr(0, slash);
  if (slash == std::string::npos || SplitFolders().count(top) == 0) return top;
  return folder.substr(0, folder.find('/', slash + 1));
}

// The host header a line includes ("" when it includes none).
std::string HostInclude(const std::string& line) {
  static const std::regex host_include(R"(^\s*#\s*include\s*<([^>]+\.h)>)");
  std::smatch match;
  return std::regex_search(line, match, host_include) ? std::string(match[1]) : std::string();
}

// The path a line includes in quotes ("" when it includes none that way).
std::string QuotedInclude(const std::string& line) {
  static const std::regex project_include(R"re(^\s*#\s*include\s*"([^"]*)")re");
  std::smatch match;
  return std::regex_search(line, match, project_include) ? std::string(match[1]) : std::string();
}

// Why the line, in a file of folder (named file_name), breaks the layering;
// "" when it does not or includes nothing.
std::string IncludeFault(const std::string& folder, const std::string& file_name, const std::string& line) {
  const std::string layer = LayerOf(folder);
  const std::string host = HostInclude(line);
  if (!host.empty()) {
    if (layer == "platform") return "";
    const auto allowed = HostHeaderAllowance().find(layer);
    if (allowed != HostHeaderAllowance().end() && allowed->second.count(host) != 0) return "";
    return layer + "/ may not include the host's <" + host + ">";
  }
  const std::string path = QuotedInclude(line);
  if (path.empty()) return "";
  const size_t last = path.rfind('/');
  if (last == std::string::npos) return "an include must name its folder: " + path;
  const std::string target = LayerOf(path.substr(0, last));
  if (target == layer) return "";
  const auto rules = MayInclude().find(layer);
  if (rules == MayInclude().end()) return layer + "/ has no layer";
  if (rules->second.count(target) != 0) return "";
  const bool entry = file_name.size() > 9 && file_name.compare(file_name.size() - 9, 9, "_main.cpp") == 0;
  if (entry && target.rfind(folder + "/", 0) == 0) return "";
  return layer + "/ may not include " + target + "/";
}

TEST(Layering, TheRulesRefuseWhatBreaksThem) {
  struct Case {
    const char* folder;
    const char* file;
    const char* line;
    bool refused;
  };
  const Case cases[] = {
      // The two folder cycles of old.
      {"processor/mmff", "mmff.h", "#include \"processor/routing/spool.h\"", true},
      {"processor/log", "act.cpp", "#include \"processor/cfg.h\"", true},
      {"processor/mmff", "mmff.h", "#include \"common/spool.h\"", false},
      {"processor/routing", "route.cpp", "#include \"processor/cfg.h\"", false},
      {"processor", "cfg.cpp", "#include \"processor/routing/route.h\"", true},
      {"processor", "kstrl_main.cpp", "#include \"processor/routing/deliver.h\"", false},
      {"processor/mmff", "mmff.cpp", "#include \"processor/mmff/mmff_read.h\"", false},
      {"common", "file.cpp", "#include \"processor/log/log.h\"", true},
      {"installer", "ins.cpp", "#include \"processor/cfg.h\"", true},
      {"installer/screen", "scr.cpp", "#include \"installer/ins_state.h\"", false},
      {"admin", "adm_queue.cpp", "#include \"processor/routing/dropfile.h\"", false},
      {"processor", "cmd.h", "#include \"admin/adm_inst.h\"", true},
      // An include without its folder cannot be placed.
      {"processor", "cmd.h", "#include \"kestrel_version.h\"", true},
      // Host headers: the platform's alone, and the allowance.
      {"platform", "dos_file.cpp", "#include <unistd.h>", false},
      {"common", "file.cpp", "#include <sys/stat.h>", true},
      {"processor", "cmd.cpp", "#include <getopt.h>", true},
      {"admin", "adm_queue.cpp", "#include <getopt.h>", false},
      {"admin", "adm_queue.cpp", "#include <unistd.h>", true},
      {"admin", "adm_queue.cpp", "#include <string>", false},
      {"admin", "adm_queue.cpp", "#include <nlohmann/json.hpp>", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.refused, !IncludeFault(c.folder, c.file, c.line).empty())
        << c.folder << "/" << c.file << ": " << c.line;
  }
}

// Calls f(path, folder, line number, line) for every line of every source
// file in the layers' folders; gives the count of files.
template <typename F>
int ForEachLayerLine(F f) {
  int files = 0;
  for (const auto& [layer, allowed] : MayInclude()) {
    if (layer.find('/') != std::string::npos) continue;  // walked with its top-level folder
    files += ForEachSourceLine(layer, [&](const fs::path& path, int number, const std::string& line) {
      f(path, fs::relative(path.parent_path(), KESTREL_SOURCE_DIR).generic_string(), number, line);
    });
  }
  return files;
}

TEST(Layering, NoHostHeadersAbovePlatform) {
  int seen = 0;
  const int files =
      ForEachLayerLine([&](const fs::path& path, const std::string& folder, int number, const std::string& line) {
        if (HostInclude(line).empty()) return;
        ++seen;
        EXPECT_EQ("", IncludeFault(folder, path.filename().string(), line)) << path << ":" << number << ": " << line;
      });
  EXPECT_GT(files, 0);
  EXPECT_GT(seen, 0);  // the platform's own, at least
}

TEST(Layering, IncludesRunDownwardBetweenFolders) {
  const std::set<std::string> anything = {"tests", "tools", "bench", "build"};
  // A new folder of sources (or subfolder of a split folder) must say here
  // what it may include.
  for (auto it = fs::recursive_directory_iterator(KESTREL_SOURCE_DIR); it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_directory()) continue;
    const std::string folder = fs::relative(it->path(), KESTREL_SOURCE_DIR).generic_string();
    if (folder.front() == '.' || anything.count(folder.substr(0, folder.find('/'))) != 0) {
      it.disable_recursion_pending();
      continue;
    }
    bool has_sources = false;
    for (const auto& file : fs::directory_iterator(it->path())) {
      const std::string ext = file.path().extension().string();
      has_sources = has_sources || ext == ".h" || ext == ".cpp";
    }
    EXPECT_TRUE(!has_sources || MayInclude().count(LayerOf(folder)) != 0)
        << folder << "/ holds sources but has no layer";
  }

  std::set<std::pair<std::string, std::string>> across;
  const int files =
      ForEachLayerLine([&](const fs::path& path, const std::string& folder, int number, const std::string& line) {
        const std::string included = QuotedInclude(line);
        if (included.empty()) return;
        EXPECT_EQ("", IncludeFault(folder, path.filename().string(), line)) << path << ":" << number << ": " << line;
        const size_t last = included.rfind('/');
        if (last == std::string::npos) return;
        const std::string target = LayerOf(included.substr(0, last));
        if (target != LayerOf(folder)) across.insert({LayerOf(folder), target});
      });
  EXPECT_GT(files, 0);
  // Every split layer is seen including from below it: a pattern that
  // placed them wrongly would check nothing between them.
  for (const auto& edge : std::vector<std::pair<std::string, std::string>>{{"processor/mmff", "common"},
                                                                           {"processor/log", "processor/mmff"},
                                                                           {"processor", "processor/log"},
                                                                           {"processor/routing", "processor"}}) {
    EXPECT_EQ(1u, across.count(edge)) << edge.first << "/ -> " << edge.second << "/ not seen";
  }
}

}  // namespace
