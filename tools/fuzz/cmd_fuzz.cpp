// links: processor
// tools/fuzz/cmd_fuzz.cpp: the gateway's command line, any arguments.
// Build: tools/fuzz/build.sh; run: tools/fuzz/run.sh cmd 300 4
//
// Input: the arguments after the program's name, separated by NUL bytes.
// The run log is a file on the temporary drive, so -BF and -VER write there.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "processor/cmd.h"
#include "processor/log/log.h"
#include "tools/fuzz/fuzz_drive.h"

namespace {}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FuzzDrive& drive = fuzz::FuzzDrive::Get();
  std::vector<std::string> args{"KSTRL"};
  std::string current;
  for (size_t i = 0; i < size && args.size() < 64; ++i) {
    if (data[i] == '\0') {
      args.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  if (args.size() < 64) args.push_back(current);
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());

  CHECK(LOG_Open("C:\\CMD.LOG") == 0);
  CommandLine cl;
  const int16_t result = CMD_Parse(&cl, static_cast<int>(argv.size()), argv.data());
  CHECK(result == 0 || result == -1);
  CHECK(std::memchr(cl.OutputFile, '\0', sizeof cl.OutputFile) != nullptr);
  CHECK(std::memchr(cl.LogFile, '\0', sizeof cl.LogFile) != nullptr);
  if (result == 0) {
    CHECK(cl.OutputFile[0] != '\0');
    CHECK(cl.OutputFormat <= 2);
    CHECK(cl.OptionY1 <= 1 && cl.OptionY2 <= 1);
  }
  (void)LOG_Close();
  drive.Clear();
  return 0;
}
