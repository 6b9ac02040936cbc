// A stand-in for the gateway's fetch program, for the processor's tests.
// Started with the fetch program's command line, it
//  - writes its own path as DOS gives it, then argv[1..], one per line, to
//    the host file named by FAKE_FETCH_RECORD (if set);
//  - writes the text of FAKE_FETCH_LOG (if set) into the file named by its
//    "-BF" argument (text mode, so each LF becomes CR LF);
//  - ends with the status in FAKE_FETCH_STATUS (default 0).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/file.h"
#include "platform/dos.h"

int main(int argc, char** argv) {
  if (Dos_Init(argv[0]) != 0) return 125;
  if (const char* record = std::getenv("FAKE_FETCH_RECORD")) {
    if (std::FILE* out = std::fopen(record, "wb")) {
      std::fprintf(out, "%s\n", Dos_ProgramPath());
      for (int i = 1; i < argc; ++i) std::fprintf(out, "%s\n", argv[i]);
      std::fclose(out);
    }
  }
  if (const char* text = std::getenv("FAKE_FETCH_LOG")) {
    for (int i = 1; i < argc; ++i) {
      if (std::strncmp(argv[i], "-BF", 3) != 0) continue;
      DosFile* log = nullptr;
      if (File_Open(&log, argv[i] + 3, "wt") == 0) {
        (void)Dos_Write(log, text, std::strlen(text));
        (void)File_Close(log);
      }
    }
  }
  const char* status = std::getenv("FAKE_FETCH_STATUS");
  return status != nullptr ? std::atoi(status) : 0;
}
