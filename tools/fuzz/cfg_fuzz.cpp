// links: processor
// tools/fuzz/cfg_fuzz.cpp: a whole configuration read from fuzzed files.
// Build: tools/fuzz/build.sh; run: tools/fuzz/run.sh cfg 300 4 16384
//
// Input: up to four pieces separated by "\n====\n": the gateway's local
// INI file (C:\GW\SMTPGET.INI), the common area's file (C:\KS\KSCOMMON.INI),
// the VOXA gateway's INI file (C:\VX\VOXA.INI) and the SMTP address map
// (M:\SMTP\ADDR_MAP.CFG). The common area holds a fetch program, so that a
// configuration naming C:\KS gets through its checks. After CFG_Init the
// harness reads back every table entry and checks that each text field is
// terminated within its field.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/spool.h"
#include "processor/cfg.h"
#include "processor/log/log.h"
#include "tools/fuzz/fuzz_drive.h"

namespace {

template <size_t N>
void Terminated(const char (&field)[N]) {
  CHECK(std::memchr(field, '\0', N) != nullptr);
}

void CheckConfig(ProcConfig* c) {
  Terminated(c->CallingGateway);
  Terminated(c->LaunchPath);
  Terminated(c->KSTRLPath);
  Terminated(c->VOXAGatewayINI);
  Terminated(c->VOXADropFile);
  Terminated(c->SMTPDropFile);
  Terminated(c->SMTPGetName);
  Terminated(c->TemporaryArea);
  Terminated(c->RouteUnknownAddr);
  // DropThreshold is not checked: values read from the VOXA gateway's INI
  // file come after the checks and are taken as they are.
  CHECK(c->FetchExtraCount <= kCfgFetchExtraMax);
  for (uint16_t i = 0; i < c->IndirectPOCount; ++i) {
    IndirectPOEntry e{};
    CHECK(Spool_Get(c->IndirectPOList, &e, i, kSpoolForward) == 0);
    Terminated(e.Alias);
    Terminated(e.Network);
    Terminated(e.PostOffice);
    CHECK(e.Alias[0] != '\0' && e.Network[0] != '\0');
    CHECK((e.WholeNetwork == 1) == (e.PostOffice[0] == '\0'));
  }
  for (uint16_t i = 0; i < c->AddressMapCount; ++i) {
    AddressMapEntry e{};
    CHECK(Spool_Get(c->AddressMapList, &e, i, kSpoolForward) == 0);
    Terminated(e.Domain);
    Terminated(e.PostOfficeSpec);
  }
  for (uint16_t i = 0; i < c->VXAPrefixCount; ++i) {
    char prefix[kVXAPrefixSize];
    CHECK(Spool_Get(c->VXAPrefixList, prefix, i, kSpoolForward) == 0);
    Terminated(prefix);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FuzzDrive& drive = fuzz::FuzzDrive::Get();
  fuzz::Pieces pieces(data, size);
  std::string piece;
  const char* const files[] = {"GW/SMTPGET.INI", "KS/KSCOMMON.INI", "VX/VOXA.INI", nullptr};
  for (int i = 0; i < 4 && pieces.Next(&piece); ++i) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(piece.data());
    if (files[i] != nullptr) {
      drive.Write(files[i], bytes, piece.size());
    } else {
      drive.WriteMail("SMTP/ADDR_MAP.CFG", bytes, piece.size());
    }
  }
  drive.MakeDir("GW");
  drive.MakeDir("KS");
  drive.Write("KS/SMTPGET.BIN", nullptr, 0);

  const char* const argv[] = {"C:\\GW\\SMTPGET.EXE", "-BFC:\\RUN.LOG", "-DM", "C:\\OUT.MMF"};
  ProcConfig config;
  const int16_t result = CFG_Init(&config, 4, argv);
  if (std::getenv("FUZZ_VERBOSE") != nullptr) {
    std::fprintf(stderr, "CFG_Init %d: %u indirect, %u map, %u prefixes\n", result, config.IndirectPOCount,
                 config.AddressMapCount, config.VXAPrefixCount);
  }
  if (result == 0) {
    CheckConfig(&config);
    CFG_ReleaseLock();
    CFG_FreeLists(&config);
  } else {
    // A failed initialisation leaves no table behind.
    CHECK(config.IndirectPOList == nullptr && config.AddressMapList == nullptr && config.VXAPrefixList == nullptr);
  }
  (void)LOG_Close();
  drive.Clear();
  return 0;
}
