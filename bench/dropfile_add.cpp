// bench/dropfile_add.cpp: the cost of adding a message to a drop file that
// already holds N messages. An add links the new entry through the tail
// offset in the header, so the time per add must stay flat as N grows (the
// 16-bit counts let a file hold at most 65,535 messages).
//
//   bench_dropfile_add --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "platform/dos.h"
#include "processor/mmff/mmff.h"
#include "processor/routing/dropfile.h"

namespace {

constexpr int kTimedAdds = 500;

// A temporary directory mapped as drive C: for the life of one benchmark.
class ScratchDrive {
 public:
  ScratchDrive() {
    root_ = std::filesystem::temp_directory_path() / ("kestrel-bench-" + std::to_string(std::random_device{}()));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "TEMP");
    std::FILE* text = std::fopen((root_ / "TEMP" / "TEXT").c_str(), "wb");
    const std::string body(200, 't');
    if (text != nullptr) {
      std::fwrite(body.data(), 1, body.size(), text);
      std::fclose(text);
    }
    (void)Dos_SetDrives(("C=" + root_.string()).c_str());
  }
  ~ScratchDrive() {
    (void)Dos_SetDrives(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

 private:
  std::filesystem::path root_;
};

void FillMessage(MmffMessage* m) {
  std::strcpy(m->subject, "Benchmark message");
  m->priority = '3';
  Mmff_ClearAddress(&m->sender);
  std::strcpy(m->sender.address, "sender@example.org");
  MmffAddress recip{};
  Mmff_ClearAddress(&recip);
  std::strcpy(recip.address, "ann@example.org");
  recip.type_code = kMmffTypeSmtp;
  if (Mmff_AppendAddress(m->recips, recip) == 0) m->recip_count = 1;
  std::strcpy(m->text.path, "C:\\TEMP\\TEXT");
  m->text.size = 200;
}

void BM_AddToDropFileHolding(benchmark::State& state) {
  ScratchDrive drive;
  MmffMessage* message = nullptr;
  if (Mmff_NewMessage(&message, "C:\\TEMP") != 0) {
    state.SkipWithError("no message");
    return;
  }
  FillMessage(message);
  int16_t result = 0;
  DropFile* drop = DropFile_Open("C:\\DROPSMTP.BIN", "SMTP", &result);
  if (drop == nullptr) {
    state.SkipWithError("drop file not opened");
    (void)Mmff_FreeMessage(message);
    return;
  }
  const int64_t stored = state.range(0);
  for (int64_t i = 0; i < stored; ++i) {
    uint32_t number = 0;
    if (DropFile_AddMessage(drop, message, &number) != 0) {
      state.SkipWithError("filling the drop file failed");
      break;
    }
  }
  for (auto _ : state) {
    uint32_t number = 0;
    if (DropFile_AddMessage(drop, message, &number) != 0) {
      state.SkipWithError("add failed");
      break;
    }
  }
  state.counters["stored"] = static_cast<double>(stored);
  (void)DropFile_Close(drop, 99);
  (void)Mmff_FreeMessage(message);
}

BENCHMARK(BM_AddToDropFileHolding)
    ->Arg(1000)
    ->Arg(30000)
    ->Arg(65000)
    ->Iterations(kTimedAdds)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
