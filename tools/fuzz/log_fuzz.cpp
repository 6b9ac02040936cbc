// links: processor
// tools/fuzz/log_fuzz.cpp: the run log and the activity log fed with texts
// of any content, and a child's log of any content copied into the run log.
// Build: tools/fuzz/build.sh; run: tools/fuzz/run.sh log 300 2
//
// Input: byte 0 the error number's low byte, then pieces separated by
// "\n====\n": a text, the gateway name, a subject, a sender address and the
// child's log file. The harness writes a record of every type and an error
// report, copies the child's log, and checks that every activity record is
// 128 characters and CR LF. It then reads the log back record by record, and
// the whole input as a log of its own: each line decodes or is refused with
// 853, and the reading ends.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/file.h"
#include "processor/cfg.h"
#include "processor/log/act.h"
#include "processor/log/log.h"
#include "processor/mmff/mmff.h"
#include "tools/fuzz/fuzz_drive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FuzzDrive& drive = fuzz::FuzzDrive::Get();
  if (size < 1) return 0;
  const int16_t number = static_cast<int16_t>(300 + data[0]);
  fuzz::Pieces pieces(data + 1, size - 1);
  std::string text, gateway, subject, sender, child;
  pieces.Next(&text);
  pieces.Next(&gateway);
  pieces.Next(&subject);
  pieces.Next(&sender);
  pieces.Next(&child);
  for (std::string* s : {&text, &gateway, &subject, &sender}) *s = s->c_str();  // texts end at a NUL
  drive.Write("CHILD.LOG", reinterpret_cast<const uint8_t*>(child.data()), child.size());

  CHECK(LOG_Open("C:\\RUN.LOG") == 0);
  ProcConfig config;
  CFG_SetDefaults(&config);
  std::strncpy(config.CallingGateway, gateway.c_str(), kCfgNameMax);
  CHECK(ACT_Open("C:\\KSTRL.LOG", config.CallingGateway, 9) == 0);

  drive.MakeDir("T");
  MmffMessage* m = nullptr;
  CHECK(Mmff_NewMessage(&m, "C:\\T") == 0);
  std::strncpy(m->subject, subject.c_str(), kMmffSubjectMax);
  std::strncpy(m->sender.address, sender.c_str(), kMmffAddressMax);
  m->recip_count = 65535;
  m->text_bytes = 0xFFFFFFFFu;
  for (uint8_t type = 0; type < 16; ++type) {
    ACT_Log(1, type);
    ACT_Log(1, type, text.c_str());
    ACT_Log(1, type, text.c_str(), gateway.c_str());
    ACT_Log(1, type, number, text.c_str());
    ACT_Log(1, type, *m);
    ACT_Log(1, type, *m, 0xFFFFFFFFu, gateway.c_str());
    ACT_Log(1, type, *m, 7, ActMark::kEncapsulated);
  }
  (void)ERR_Report(number, 65535, 65535, "%s", text.c_str());
  (void)ERR_Report(number, 0, 0, nullptr);
  const int16_t appended = LOG_AppendFile("C:\\CHILD.LOG");
  CHECK(appended == 0);
  CHECK(ACT_Close() == 0);
  CHECK(LOG_Close() == 0);
  (void)Mmff_FreeMessage(m);

  std::ifstream in(drive.c() / "KSTRL.LOG", std::ios::binary);
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  CHECK(log.size() % (kActRecordWidth + 2) == 0);
  for (size_t at = 0; at < log.size(); at += kActRecordWidth + 2) {
    CHECK(log[at + kActRecordWidth] == '\r' && log[at + kActRecordWidth + 1] == '\n');
  }

  // Reading back: what was written (a text with a line end in it splits its
  // record, so 853 is allowed), then the input itself as a log.
  drive.Write("RAW.LOG", data, size);
  for (const char* path : {"C:\\KSTRL.LOG", "C:\\RAW.LOG"}) {
    DosFile* f = nullptr;
    CHECK(File_Open(&f, path, "rb") == 0);
    ActRecord record;
    size_t reads = 0;
    for (int16_t r = ACT_ReadRecord(f, &record); r != kFileEof; r = ACT_ReadRecord(f, &record)) {
      CHECK(r == 0 || r == kActBadRecord);
      if (r == 0) CHECK(record.type >= 0 && record.type <= 255 && record.month >= 1 && record.month <= 12);
      CHECK(++reads <= size + log.size() + 1);  // every read consumes a line
    }
    CHECK(File_Close(f) == 0);
  }
  drive.Clear();
  return 0;
}
