// tools/gwpoll.cpp: a stand-in for one poll of a mail gateway, for tests
// and the demo.
//
//   gwpoll GATEWAY-DIR DELIVERED-DIR [option ...]
//
// GATEWAY-DIR and DELIVERED-DIR are DOS paths. The poll starts
// GATEWAY-DIR\SMTPGET.EXE (KSTRL installed under the fetch program's name)
// with a gateway's usual command line:
//
//   SMTPGET.EXE -BF<GATEWAY-DIR>\POLL.LOG <GATEWAY-DIR>\POLL.MMF -DM -F2 [option ...]
//
// The options given after DELIVERED-DIR follow these and, as on any command
// line of the fetch program, a later option overrides an earlier one (for
// example -DN for another mail drive, -F0 for CR line ends, -N5, -J, -K).
//
// When the run ends with status 0 the gateway takes its mail: every whole
// message of POLL.MMF is handed on into DELIVERED-DIR as a file of its own,
// NNNNNNNN.MSG numbered on from the highest number there, holding the
// message's bytes exactly as the run wrote them; one line per message is
// printed; then POLL.MMF is removed. When the run ends with another status
// the gateway takes nothing and leaves POLL.MMF as it is (a failed fetch
// brings no mail). The run log's lines are printed after the summary line.
//
// Output, one line per message:
//   <gateway-dir>: status 0, 2 message(s)
//     00000001.MSG  P3  "Subject"  to SMTP:ann@example.com, CSI:NET1/PO1/XXENC
//   | <run log line>
//
// Exit status: the run's exit status; 255 (status -1) when SMTPGET.EXE could
// not be started, with a line on standard error that says why (its drive
// not in the drive table, the file missing, not a program); 2 for a bad
// command line, 3 when a message cannot be handed on (the output file is
// then kept).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/file.h"
#include "common/tok.h"
#include "platform/dos.h"
#include "processor/mmff/mmff_scan.h"

namespace {

struct Summary {
  std::string subject;
  std::string priority;
  std::vector<std::string> recipients;
};

void CollectLine(void* context, const char* keyword, const char* value) {
  auto* summary = static_cast<Summary*>(context);
  if (Tok_SameName(keyword, "TO") || Tok_SameName(keyword, "XO")) {
    summary->recipients.emplace_back(value);
  } else if (Tok_SameName(keyword, "SUBJECT")) {
    summary->subject = value;
  } else if (Tok_SameName(keyword, "PRIORITY")) {
    summary->priority = value;
  }
}

unsigned NextNumber(const std::string& directory) {
  unsigned highest = 0;
  DosFind* find = Dos_FindOpen();
  if (find == nullptr) return 1;
  DosFindEntry entry;
  std::string pattern = directory + "\\*.MSG";
  for (int16_t rc = Dos_FindFirst(find, pattern.c_str(), 0, &entry); rc == kDosOk; rc = Dos_FindNext(find, &entry)) {
    unsigned n = static_cast<unsigned>(std::strtoul(entry.name, nullptr, 10));
    highest = std::max(highest, n);
  }
  Dos_FindClose(find);
  return highest + 1;
}

// Copies bytes [begin, end) of stream into a new file.
bool CopyRange(DosFile* stream, int32_t begin, int32_t end, const std::string& path) {
  if (File_Seek(stream, begin, 0) != 0) return false;
  DosFile* out = nullptr;
  if (File_Open(&out, path.c_str(), "wb") != 0) return false;
  std::vector<char> buffer(8192);
  int32_t left = end - begin;
  bool ok = true;
  while (left > 0 && ok) {
    const uint16_t want = static_cast<uint16_t>(std::min<int32_t>(left, static_cast<int32_t>(buffer.size())));
    uint16_t got = 0;
    const int16_t rc = File_Read(stream, buffer.data(), want, &got);
    if (got == 0 || (rc != 0 && rc != kFileEof)) ok = false;
    if (ok && File_Write(out, buffer.data(), got) != 0) ok = false;
    left -= got;
  }
  if (File_Close(out) != 0) ok = false;
  if (!ok) (void)File_Delete(path.c_str());
  return ok;
}

void PrintRunLog(const std::string& path) {
  DosFile* f = nullptr;
  if (File_Exists(path.c_str(), 0) != 1 || File_Open(&f, path.c_str(), "rt") != 0) return;
  char line[512];
  for (;;) {
    const int16_t rc = File_ReadLine(f, line, sizeof line, 1);
    if (line[0] != '\0') std::printf("  | %s\n", line);
    if (rc != 0) break;
  }
  (void)File_Close(f);
}

// Why the gateway's program could not be started (Dos_Spawn gave -1): its
// drive missing from the drive table, the file missing, or not a program.
std::string WhyNotStarted(const std::string& program) {
  const char letter = static_cast<char>(program[0] & ~0x20);
  if (program.size() >= 2 && program[1] == ':' && Dos_DriveExists(letter) == 0) {
    const char* table = Dos_GetEnv("KESTREL_DRIVES");
    const std::string drives = table == nullptr ? "KESTREL_DRIVES is not set: the default maps only C: to /"
                               : table[0] == 0  ? "KESTREL_DRIVES is empty"
                                                : "KESTREL_DRIVES=" + std::string(table);
    return std::string("drive ") + letter + ": is not in the drive table (" + drives + ")";
  }
  if (File_Exists(program.c_str(), 0) != 1) return "it does not exist";
  return "the host cannot start it (no execute permission, or not a program)";
}

}  // namespace

int main(int argc, char** argv) {
  if (Dos_Init(argc > 0 ? argv[0] : nullptr) != 0) return 2;
  if (argc < 3) {
    std::fprintf(stderr, "usage: gwpoll GATEWAY-DIR DELIVERED-DIR [option ...]\n");
    return 2;
  }
  std::string gateway = argv[1];
  std::string delivered = argv[2];
  while (!gateway.empty() && (gateway.back() == '\\' || gateway.back() == '/')) gateway.pop_back();
  while (!delivered.empty() && (delivered.back() == '\\' || delivered.back() == '/')) delivered.pop_back();
  const std::string program = gateway + "\\SMTPGET.EXE";
  const std::string log = gateway + "\\POLL.LOG";
  const std::string output = gateway + "\\POLL.MMF";
  std::vector<std::string> args = {program, "-BF" + log, output, "-DM", "-F2"};
  uint8_t line_end_type = 2;
  for (int i = 3; i < argc; ++i) {
    args.emplace_back(argv[i]);
    if ((argv[i][0] == '-') && (argv[i][1] == 'F' || argv[i][1] == 'f')) {
      line_end_type = static_cast<uint8_t>(std::atoi(argv[i] + 2) & 0xFF);
    }
  }
  std::vector<const char*> vector;
  for (const std::string& a : args) vector.push_back(a.c_str());
  vector.push_back(nullptr);
  std::fflush(stdout);
  const int status = Dos_Spawn(vector.data());

  int taken = 0;
  bool kept = false;
  std::vector<std::string> lines;
  if (status == 0 && File_Exists(output.c_str(), 0) == 1) {
    DosFile* stream = nullptr;
    if (File_Open(&stream, output.c_str(), "rb") != 0) {
      kept = true;
    } else {
      unsigned number = NextNumber(delivered);
      int32_t position = 0;
      FileSyncSet kept_files{};  // the message files, synced before the output file goes
      for (;;) {
        Summary summary;
        MmffScan scan{};
        const int16_t rc = Mmff_ScanMessage(stream, position, line_end_type, &scan, CollectLine, &summary);
        if (rc != kMmffScanWhole) break;
        char name[16];
        std::snprintf(name, sizeof name, "%08u.MSG", number++);
        if (!CopyRange(stream, scan.begin, scan.end, delivered + "\\" + name)) {
          kept = true;
          break;
        }
        File_SyncNote(&kept_files, (delivered + "\\" + name).c_str(), kFileSyncData | kFileSyncEntry);
        position = scan.end;
        ++taken;
        std::string line = std::string("    ") + name + "  P" +
                           (summary.priority.empty() ? std::string("-") : summary.priority) + "  \"" + summary.subject +
                           "\"  to ";
        for (size_t i = 0; i < summary.recipients.size(); ++i) {
          line += (i > 0 ? ", " : "") + summary.recipients[i];
        }
        if (summary.recipients.empty()) line += "(no envelope recipient)";
        lines.push_back(line);
      }
      (void)File_Close(stream);
      if (File_SyncAll(&kept_files) != 0) kept = true;
      if (!kept) (void)File_Delete(output.c_str());
    }
  }
  std::printf("%s: status %d, %d message(s)\n", gateway.c_str(), status, taken);
  if (status < 0) {
    std::fprintf(stderr, "gwpoll: %s was not started: %s\n", program.c_str(), WhyNotStarted(program).c_str());
  }
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  PrintRunLog(log);
  std::fflush(stdout);
  if (kept) return 3;
  return status < 0 ? 255 : status;
}
