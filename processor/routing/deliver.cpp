// processor/routing/deliver.cpp: the delivery run and the scan of an MMFF
// file for its whole messages.
#include "processor/routing/deliver.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/tok.h"
#include "platform/dos.h"
#include "processor/cfg.h"
#include "processor/log/act.h"
#include "processor/log/log.h"
#include "processor/mmff/mmff.h"
#include "processor/mmff/mmff_file.h"
#include "processor/mmff/mmff_write.h"
#include "processor/routing/dropfile.h"
#include "processor/routing/encap.h"
#include "processor/routing/split.h"

namespace {

// A forward reader over a stream that knows its offset and can jump ahead.
class Reader {
 public:
  Reader(DosFile* stream, int32_t start, int32_t size) : stream_(stream), offset_(start), size_(size) {}

  // Seeks to the reader's offset; 0 or 605.
  int16_t Start() { return Dos_Seek(stream_, offset_, 0) == 0 ? 0 : kFileSeekFailed; }

  int32_t offset() const { return offset_; }

  // Reads one line ending in terminator into line (terminator removed, the
  // rest of an over-long line consumed but not kept). *whole is false when
  // the file ended before the terminator. 0, 1 at the end with nothing read,
  // or 603.
  int16_t Line(char terminator, std::string* line, bool* whole) {
    line->clear();
    *whole = false;
    bool any = false;
    for (;;) {
      if (pos_ == filled_) {
        int16_t rc = Fill();
        if (rc != 0) return rc;
        if (filled_ == 0) return any ? 0 : 1;
      }
      const char* from = buffer_ + pos_;
      const void* hit = std::memchr(from, terminator, filled_ - pos_);
      size_t take = hit != nullptr ? static_cast<size_t>(static_cast<const char*>(hit) - from) : filled_ - pos_;
      if (line->size() < kLineKeep) line->append(from, std::min(take, kLineKeep - line->size()));
      any = true;
      pos_ += take;
      offset_ += static_cast<int32_t>(take);
      if (hit != nullptr) {
        ++pos_;
        ++offset_;
        *whole = true;
        return 0;
      }
    }
  }

  // Passes over n bytes; false when that would go past the end of the file.
  bool Skip(int64_t n, int16_t* rc) {
    *rc = 0;
    if (n < 0) n = 0;
    if (offset_ + n > size_) return false;
    offset_ += static_cast<int32_t>(n);
    pos_ = filled_ = 0;
    if (Dos_Seek(stream_, offset_, 0) != 0) *rc = kFileSeekFailed;
    return true;
  }

 private:
  static constexpr size_t kLineKeep = 2048;

  int16_t Fill() {
    pos_ = 0;
    filled_ = Dos_Read(stream_, buffer_, sizeof buffer_);
    if (filled_ == 0 && Dos_Error(stream_) != 0) return kFileReadError;
    return 0;
  }

  DosFile* stream_;
  int32_t offset_;
  int32_t size_;
  char buffer_[4096];
  size_t pos_ = 0;
  size_t filled_ = 0;
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n'; }

// Splits a header line into keyword and value as the reader does: the
// keyword before the first colon, front blanks skipped, trailing ones cut;
// the value after it, blanks cut at both ends. False without a colon.
bool SplitLine(const std::string& line, std::string* keyword, std::string* value) {
  size_t colon = line.find(':');
  if (colon == std::string::npos) return false;
  size_t k0 = 0;
  while (k0 < colon && (line[k0] == ' ' || line[k0] == '\t' || line[k0] == '\v' || line[k0] == '\f')) ++k0;
  size_t k1 = colon;
  while (k1 > k0 && IsBlank(line[k1 - 1])) --k1;
  *keyword = line.substr(k0, k1 - k0);
  size_t v0 = colon + 1;
  while (v0 < line.size() && IsBlank(line[v0])) ++v0;
  size_t v1 = line.size();
  while (v1 > v0 && IsBlank(line[v1 - 1])) --v1;
  *value = line.substr(v0, v1 - v0);
  return true;
}

// A decimal number as the reader takes one (blanks, a sign, digits); 0
// without digits. Negative sizes count as 0 bytes.
int64_t Number(const char* text) {
  int64_t n = std::strtoll(text, nullptr, 10);
  return n < 0 ? 0 : n;
}

// The length of an extended record header "X:len:...", or -1.
int64_t RecordLength(const std::string& header) {
  if (header.size() < 4 || header[1] != ':') return -1;
  size_t i = 2, digits = 0;
  int64_t n = 0;
  while (i < header.size() && header[i] >= '0' && header[i] <= '9') {
    if (n < (int64_t{1} << 40)) n = n * 10 + (header[i] - '0');
    ++i;
    ++digits;
  }
  if (digits == 0 || i >= header.size() || header[i] != ':') return -1;
  return n;
}

}  // namespace

int16_t Deliver_ScanMessage(DosFile* stream, int32_t start, uint8_t line_end_type, DeliverScan* scan,
                            DeliverLineHook hook, void* context) noexcept {
  try {
    const int64_t size64 = Dos_FileSize(stream);
    if (size64 < 0) return kFilePositionFailed;
    const int32_t size = size64 > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size64);
    scan->begin = scan->end = size;
    scan->text_bytes = scan->attachment_bytes = 0;
    if (start >= size) return kDeliverScanNone;
    const char terminator = line_end_type == 1 || line_end_type == 2 ? '\n' : '\r';
    Reader reader(stream, start, size);
    int16_t rc = reader.Start();
    if (rc != 0) return rc;
    bool begun = false;
    std::string line, keyword, value;
    int64_t text = 0, attachments = 0;
    for (;;) {
      const int32_t line_start = reader.offset();
      bool whole = false;
      rc = reader.Line(terminator, &line, &whole);
      if (rc == 1) break;  // the end of the file
      if (rc != 0) return rc;
      if (line_end_type == 2 && !line.empty() && line.back() == '\r') line.pop_back();
      const bool empty = line.find_first_not_of(" \t\v\f\r\n") == std::string::npos;
      const bool split = SplitLine(line, &keyword, &value);
      if (!begun) {
        if (whole && (empty || (split && Tok_SameName(keyword, "VERSION")))) continue;
        begun = true;
        scan->begin = line_start;
      }
      if (!whole) return kDeliverScanCut;
      if (!split) continue;
      if (hook != nullptr) hook(context, keyword.c_str(), value.c_str());
      if (Tok_SameName(keyword, "TEXT") || Tok_SameName(keyword, "XTEXT")) {
        if (Tok_SameName(keyword, "TEXT")) text = Number(value.c_str());
        int16_t seek = 0;
        if (!reader.Skip(text + attachments, &seek)) return kDeliverScanCut;
        if (seek != 0) return seek;
        scan->end = reader.offset();
        scan->text_bytes = static_cast<int32_t>(text);
        scan->attachment_bytes = static_cast<int32_t>(attachments);
        return kDeliverScanWhole;
      }
      if (Tok_SameName(keyword, "ATTACHMENT")) {
        size_t space = value.find(' ');
        if (space != std::string::npos) attachments += Number(value.c_str() + space + 1);
      } else if (Tok_SameName(keyword, "EXT")) {
        const int64_t length = RecordLength(value);
        int16_t seek = 0;
        if (length > 0 && !reader.Skip(length, &seek)) return kDeliverScanCut;
        if (seek != 0) return seek;
      }
    }
    if (!begun) return kDeliverScanNone;
    return kDeliverScanCut;
  } catch (...) {
    return kFileReadError;
  }
}

int16_t Deliver_TrimOutput(const char* path, uint8_t line_end_type, int32_t* cut) noexcept {
  if (cut != nullptr) *cut = 0;
  if (File_Exists(path, 0) != 1) return 0;
  DosFile* stream = nullptr;
  if (File_Open(&stream, path, "r+b") != 0) return kFileOpenFailed;
  int32_t position = 0;
  int16_t result = 0;
  for (;;) {
    DeliverScan scan{};
    const int16_t rc = Deliver_ScanMessage(stream, position, line_end_type, &scan, nullptr, nullptr);
    if (rc == kDeliverScanWhole) {
      position = scan.end;
      continue;
    }
    if (rc == kDeliverScanCut) {
      const int64_t size = Dos_FileSize(stream);
      if (Dos_Truncate(stream, scan.begin) != 0) {
        result = kFileWriteFailed;
      } else if (cut != nullptr && size > scan.begin) {
        *cut = static_cast<int32_t>(size - scan.begin);
      }
    } else if (rc != kDeliverScanNone) {
      result = rc;
    }
    break;
  }
  if (File_Close(stream) != 0 && result == 0) result = kFileWriteFailed;
  return result;
}

int16_t Deliver_WriteMessage(MmffFile* output, MmffMessage* message, uint8_t option_j, uint8_t option_h,
                             uint8_t options) noexcept {
  MmffMessage* second = nullptr;
  MmffMessage* what = message;
  if (option_j != 0) {
    const int16_t made = Mmff_NewMessage(&second, message->directory);
    if (made != 0) return ERR_Report(made, 0, 0, "%s", "Unable To Initialize MMFF Message Resource");
    const int16_t copied = Encap_CopyWithoutCsi(second, message);
    if (copied != 0) {
      (void)Mmff_FreeMessage(second);
      return copied;
    }
    what = second;
  }
  int16_t result = 0;
  if (what->recip_count > 0) result = Mmff_WriteMessage(what, output, option_h, 0, nullptr, options);
  (void)Mmff_FreeMessage(second);
  return result;
}

int16_t Deliver_Run(ProcConfig* config) noexcept {
  const CommandLine& command = config->CommandLine;
  const char* gateway = config->CallingGateway;
  const char* path = Tok_SameName(gateway, "VOXA") ? config->VOXADropFile : config->SMTPDropFile;
  int16_t result = 0;
  DropFile* drop = DropFile_Open(path, gateway, &result);
  if (drop == nullptr) return ERR_Report(result, 0, 0, "Unable To Open Drop File \"%s\"", path);
  ACT_Log(0, kActDropOpened, path, gateway);

  // Refill: the split serves both gateways, whichever called.
  const int16_t pending = DropFile_CountPending(drop, static_cast<uint8_t>(command.Priority));
  if (pending >= 0 && command.MessageLimit > pending) {
    (void)DropFile_Close(drop, config->DropThreshold);
    ACT_Log(0, kActDropClosed, path, gateway);
    SplitOutcome outcome{};
    result = Split_Run(config, &outcome);
    // A message that failed has been reported and waits in the fetched file
    // for the next run; it must not keep this gateway from its queued mail.
    if (result != 0 && !outcome.message_failure) return result;
    result = 0;
    drop = DropFile_Open(path, gateway, &result);
    if (drop == nullptr) return ERR_Report(result, 0, 0, "Unable To Open Drop File \"%s\"", path);
    ACT_Log(0, kActDropOpened, path, gateway);
  }

  // A run that died while appending left a partial message at the end. A
  // file that does not open for the cut does not open for writing either:
  // the open below then fails with its own result.
  int16_t rc = Deliver_TrimOutput(command.OutputFile, command.OutputFormat, nullptr);
  if (rc == kFileOpenFailed) rc = 0;
  MmffFile* output = nullptr;
  if (rc == 0) rc = Mmff_OpenFile(&output, command.OutputFile, command.OutputFormat, 1);
  if (rc != 0) {
    ERR_Report(rc, 0, 0, "Unable To Open MMFF File \"%s\"", command.OutputFile);
    (void)DropFile_Close(drop, config->DropThreshold);
    return rc;
  }
  ACT_Log(0, kActOutputFile, command.OutputFile);

  MmffMessage* message = nullptr;
  uint16_t delivered = 0;
  result = Mmff_NewMessage(&message, config->TemporaryArea);
  if (result != 0) {
    ERR_Report(result, 0, 0, "%s", "Unable To Initialize MMFF Message Resource");
  } else {
    const uint8_t options = static_cast<uint8_t>((command.OptionY1 != 0 ? kMmffOptXText : 0) |
                                                 (command.OptionY2 != 0 ? kMmffOptXAttach : 0));
    const int16_t lowest = static_cast<int16_t>(static_cast<int8_t>(command.Priority));
    for (uint16_t j = 0; j < command.MessageLimit && result == 0; ++j) {
      uint32_t number = 0;
      uint8_t marks = 0;
      rc = DropFile_NextPending(message, drop, lowest, &number, &marks);
      if (rc == kDropNoneFound) break;
      if (rc != 0) {
        result = ERR_Report(rc, j, 0, "Unable To Read Message From Drop File \"%s\"", path);
        (void)Mmff_RemovePartFiles(message);
        break;
      }
      ACT_Log(0, kActTaken, *message, number, gateway);
      uint8_t written = 0;
      if ((marks & kDropEncapsulated) == 0 && command.OptionJ != 0) {
        result = Encap_WriteEncapsulated(output, message, options, &written);
        if (result == 0 && written != 0) {
          ACT_Log(0, kActWritten, *message, number, gateway);
          rc = DropFile_Mark(drop, number, kDropMarkEncapsulated);
          if (rc != 0) {
            // Unmarked, the wrapping message would be written again and
            // again within this run.
            result = ERR_Report(rc, j, 0, "Unable To Mark Message in Drop File \"%s\"", path);
          } else {
            ACT_Log(0, kActMarked, *message, number, ActMark::kEncapsulated);
          }
          ++delivered;
        }
      }
      if (result == 0 && written == 0) {
        rc = Deliver_WriteMessage(output, message, command.OptionJ, command.OptionH, options);
        if (rc != 0) {
          result = ERR_Report(rc, j, 0, "Unable To Write MMFF Message to File \"%s\"", command.OutputFile);
        } else {
          ACT_Log(0, kActWritten, *message, number, gateway);
          rc = DropFile_Mark(drop, number, 0);
          if (rc != 0) {
            result = ERR_Report(rc, j, 0, "Unable To Mark Message in Drop File \"%s\"", path);
          } else {
            ACT_Log(0, kActMarked, *message, number, ActMark::kDelivered);
          }
          ++delivered;
        }
      }
      (void)Mmff_RemovePartFiles(message);
    }
  }
  (void)Mmff_FreeMessage(message);
  // The compaction reads the file back with the MMFF reader, which knows
  // only lines that end in LF and neither XTEXT nor XATTACH: a file of CR
  // line ends would read as holding no message, and messages written with
  // -Y would run into each other, so the messages the gateway has not yet
  // taken would be lost or garbled. A file that holds nothing but its
  // version line is always compacted, which removes it.
  const bool readable = command.OutputFormat == kMmffLineEndLf || command.OutputFormat == kMmffLineEndCrLf;
  const bool plain = command.OptionY1 == 0 && command.OptionY2 == 0;
  const int64_t version_only = static_cast<int64_t>(std::strlen("VERSION:3.00") + std::strlen(output->line_end));
  const bool empty = Dos_FileSize(output->stream) == version_only;
  (void)Mmff_CloseFile(output, delivered == 0 && (empty || (readable && plain)) ? 1 : 0);
  (void)DropFile_Close(drop, config->DropThreshold);
  return result;
}
