// common/file.cpp: the file layer over the platform's DOS streams and
// directory services. Every failure becomes a numbered result; nothing is
// reported from here.
#include "common/file.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "common/numbering.h"
#include "common/tok.h"

namespace {

// Whole-file copies move this many bytes at a time.
constexpr uint16_t kCopyBlock = 128;

// The unique-name loop gives up after this many draws, so that a directory
// whose six-digit names are all taken ends the search instead of hanging it.
// The generator yields each of its 32,768 values many times over its period;
// twice that many draws leave a free name practically never unfound.
constexpr int kUniqueNameDraws = 65536;

// An exclusive create that finds its fresh name taken (by another process,
// between the draw and the create) draws again this many times.
constexpr int kCreateAttempts = 16;

// Names drawn for scratch files not made (yet), held as taken for the draws
// that follow (File_HoldUniqueName); "" is a free slot. A run holds a few
// dozen at a time: the header of the message being written, the line-end
// copy, and the overflow file of every list that has not overflowed (five
// per message in memory, the address tables).
char g_held[kFileHeldNames][kFilePathSize];

bool NameHeld(const char* path) noexcept {
  for (const char* held : g_held) {
    if (held[0] != '\0' && Tok_SameName(held, path)) return true;
  }
  return false;
}

// Brackets the platform calls of one draw of a name, or of a draw and the
// create under it, so that the directory they all look at is asked for once
// (Dos_BeginOperation).
struct OneOperation {
  OneOperation() noexcept { Dos_BeginOperation(); }
  OneOperation(const OneOperation&) = delete;
  OneOperation& operator=(const OneOperation&) = delete;
  ~OneOperation() { Dos_EndOperation(); }
};

// Characters no DOS file name may hold; the extension also refuses the dot.
constexpr char kBadNameChars[] = "\"/\\[]:|<>+=;, ";
constexpr char kBadExtensionChars[] = ".\"/\\[]:|<>+=;, ";

// A usable DOS path: given, and at most kDosPathMax characters.
bool PathFits(const char* path) noexcept {
  return path != nullptr && std::strlen(path) <= static_cast<size_t>(kDosPathMax);
}

// Copies text into a kFilePathSize buffer; false (out "") when it does not fit.
bool CopyPath(char* out, const char* text, size_t length) noexcept {
  if (length >= static_cast<size_t>(kFilePathSize)) {
    out[0] = '\0';
    return false;
  }
  std::memcpy(out, text, length);
  out[length] = '\0';
  return true;
}

// True when the last component of a path is empty, "." or "..": the path
// names a directory by itself rather than an entry in a directory.
bool NamesDirectoryItself(const char* path) noexcept {
  const char* last = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/' || (*p == ':' && p == path + 1)) last = p + 1;
  }
  return std::strcmp(last, "") == 0 || std::strcmp(last, ".") == 0 || std::strcmp(last, "..") == 0;
}

bool IsTrimmedSpace(unsigned char c) noexcept {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Copies the rest of source, block by block, to destination until the source
// ends. A failed write, or a read error (which would otherwise never reach
// the end of the file), ends the copy with false.
bool CopyBlocks(DosFile* destination, DosFile* source) noexcept {
  char block[kCopyBlock];
  while (Dos_Eof(source) == 0) {
    const size_t got = Dos_Read(source, block, sizeof block);
    if (got > 0 && Dos_Write(destination, block, got) != got) return false;
    if (Dos_Error(source) != 0) return false;
  }
  return true;
}

// The scratch journal: while a run keeps one, every scratch file it creates
// is listed there ("+" and the path, one line each) just before it is
// created, and struck off ("-" and the path) once it is deleted or renamed
// away, when the create does not get the name, or when a kept file is to
// take it. A run that dies leaves the journal
// behind; the next one deletes what it lists. Only names of the form the
// unique-name draw gives (six digits, an optional extension) are ever
// deleted, so that a journal damaged or planted can remove nothing else.
struct ScratchJournal {
  char path[kFilePathSize] = "";
  bool active = false;
  // Kept open from the first line to the end of the journal: a run lists
  // and strikes off a dozen names a message, and an open and a close of the
  // journal for each would cost more than the scratch files themselves.
  DosFile* stream = nullptr;
};
ScratchJournal g_journal;

void CloseJournalStream() noexcept {
  if (g_journal.stream != nullptr) (void)Dos_Close(g_journal.stream);
  g_journal.stream = nullptr;
}

// Each line reaches the file (flushed) before the caller goes on to create
// or delete, so that a run killed at any moment leaves a journal that lists
// every scratch file it may have made.
// True when the line is in the file, or no journal is kept; false when it
// could not be written, and the create or delete it was for must then not
// be made as if it were listed.
bool JournalLine(char sign, const char* path) noexcept {
  if (!g_journal.active) return true;
  if (g_journal.stream == nullptr && File_Open(&g_journal.stream, g_journal.path, "ab") != 0) {
    g_journal.stream = nullptr;
    return false;
  }
  char line[kFilePathSize + 2];
  const int n = std::snprintf(line, sizeof line, "%c%s\n", sign, path);
  if (n <= 0 || n >= static_cast<int>(sizeof line)) return false;
  // A write that fails is tried again through a fresh open by the next line.
  if (Dos_Write(g_journal.stream, line, static_cast<size_t>(n)) != static_cast<size_t>(n) ||
      Dos_Flush(g_journal.stream) != 0) {
    CloseJournalStream();
    return false;
  }
  return true;
}

bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// The last component of path has the form of a drawn unique name: six
// digits, then nothing, a dot, or a dot and an extension of up to three
// characters.
bool HasUniqueNameForm(const char* path) noexcept {
  const char* name = std::strrchr(path, '\\');
  if (name == nullptr) return false;
  ++name;
  for (int i = 0; i < 6; ++i) {
    if (!IsDigit(name[i])) return false;
  }
  const char* rest = name + 6;
  if (*rest == '\0') return true;
  return *rest == '.' && std::strlen(rest + 1) <= 3 && File_CheckExtension(rest + 1) == 0;
}

// Deletes every scratch file that the journal at path lists and no later
// line strikes off; a name already gone is passed over.
void SweepJournal(const char* path) noexcept {
  DosFile* journal = nullptr;
  // Opened for writing as well, so that a link under the journal's name is
  // refused rather than read.
  if (File_Open(&journal, path, "r+b") != 0) return;
  try {
    std::map<std::string, std::string> listed;  // upper-cased DOS name -> path
    char line[kFilePathSize + 2];
    for (;;) {
      const int16_t read = File_ReadLine(journal, line, sizeof line, 1);
      if (line[0] == '+' || line[0] == '-') {
        std::string key = line + 1;
        for (char& c : key) c = Tok_Upper(c);
        if (line[0] == '+') {
          listed[key] = line + 1;
        } else {
          listed.erase(key);
        }
      }
      if (read != 0) break;
    }
    (void)Dos_Close(journal);
    journal = nullptr;
    for (const auto& entry : listed) {
      const char* scratch = entry.second.c_str();
      if (HasUniqueNameForm(scratch) && Dos_NameTaken(scratch) != 0) (void)File_Delete(scratch);
    }
  } catch (...) {
    // Out of memory: what is not swept now is swept by a later run.
  }
  if (journal != nullptr) (void)Dos_Close(journal);
}

// True when a journal is kept and path has the drawn form: a name the
// journal may list.
bool IsJournaled(const char* path) noexcept { return g_journal.active && HasUniqueNameForm(path); }

int16_t OpenStream(DosFile** out, const char* path, const char* mode, int share, int16_t* dos_error) noexcept {
  assert(out != nullptr);
  *out = nullptr;
  int16_t error = kDosErrPathNotFound;
  if (PathFits(path) && mode != nullptr) {
    error = Dos_Open(out, path, mode, share);
    if (error != kDosOk) *out = nullptr;
  }
  if (dos_error != nullptr) *dos_error = error;
  return error == kDosOk ? 0 : File_Result(kFileOpenFailed);
}

// Line-end conversion reads this many bytes at a time.
constexpr size_t kConvertBlock = 65536;

// True when the bytes from[0, n) hold no line end that CR LF as the line end
// would change: every CR but a last one is followed by an LF, and every LF
// follows a CR (the first byte is no LF). A last CR is the caller's to
// pair. Sixteen pairs of neighbouring bytes at a time, without a branch:
// where a byte is a CR its next one must be an LF, and the other way round,
// so that a text already in CR LF form is checked at about the speed of
// memory.
bool KeepsCrLf(const char* from, size_t n) noexcept {
  if (n == 0) return true;
  if (from[0] == '\n') return false;
  using Bytes = char __attribute__((vector_size(16)));
  Bytes bad = {};
  size_t i = 0;
  for (; i + 17 <= n; i += 16) {
    Bytes here;
    Bytes next;
    std::memcpy(&here, from + i, sizeof here);
    std::memcpy(&next, from + i + 1, sizeof next);
    bad |= (here == '\r') ^ (next == '\n');
  }
  for (; i + 1 < n; ++i) {
    if ((from[i] == '\r') != (from[i + 1] == '\n')) return false;
  }
  uint64_t lanes[2];
  std::memcpy(lanes, &bad, sizeof lanes);
  return (lanes[0] | lanes[1]) == 0;
}

// What ConvertBlocks found.
enum class Converted { kDone, kWouldChange, kFailed };

// Converts the line ends of the rest of source into destination, a block at
// a time: every CR LF, lone CR and lone LF becomes line_end. Bytes that come
// out as they went in (plain bytes, and a line end already spelled as
// line_end) are written in runs as long as the block allows; a line end that
// changes ends its run and is written by itself. A CR that ends a block is
// held until the next block (or the end of the file) shows whether an LF
// follows, so that a pair split by the block boundary is still one line end.
// Without a destination nothing is written: the result says whether the
// conversion would change a byte (kWouldChange, the source then stands
// part-way) or not (kDone); with count given, it counts instead and never
// stops early. A failed write, or a read error (which would otherwise never
// reach the end of the file), gives kFailed. With limit at 0 or above only
// that many bytes are read, and a source that ends first gives kFailed.
// *count (if given) receives the number of bytes the conversion gives.
Converted ConvertBlocks(DosFile* destination, DosFile* source, const char* line_end, int64_t limit = -1,
                        int64_t* count = nullptr) noexcept {
  const size_t line_end_length = std::strlen(line_end);
  const bool keeps_crlf = std::strcmp(line_end, "\r\n") == 0;
  const bool keeps_cr = std::strcmp(line_end, "\r") == 0;
  const bool keeps_lf = std::strcmp(line_end, "\n") == 0;
  const bool check_only = destination == nullptr && count == nullptr;
  char block[kConvertBlock];
  bool held_cr = false;  // the last block ended in a CR not yet written
  int64_t counted = 0;
  if (count != nullptr) *count = 0;
  auto put = [destination, &counted](const char* bytes, size_t length) {
    counted += static_cast<int64_t>(length);
    return length == 0 || destination == nullptr || Dos_Write(destination, bytes, length) == length;
  };
  for (;;) {
    const size_t wanted = limit < 0 ? sizeof block : static_cast<size_t>(std::min<int64_t>(limit, sizeof block));
    const size_t got = wanted == 0 ? 0 : Dos_Read(source, block, wanted);
    if (Dos_Error(source) != 0 || (limit >= 0 && got < wanted)) return Converted::kFailed;
    if (limit >= 0) limit -= static_cast<int64_t>(got);
    size_t at = 0;
    if (held_cr) {
      held_cr = false;
      const bool pair = got > 0 && block[0] == '\n';
      if (check_only && !(pair ? keeps_crlf : keeps_cr)) return Converted::kWouldChange;
      if (!check_only && !put(line_end, line_end_length)) return Converted::kFailed;
      if (pair) at = 1;
    }
    if (got == 0) {
      if (count != nullptr) *count = counted;
      return Converted::kDone;
    }
    size_t run = at;  // the first byte of the run not yet written
    if (keeps_crlf && KeepsCrLf(block + at, got - at)) {
      // Nothing in the block changes: it goes whole, but for a CR at its
      // end, which the next block pairs.
      size_t end_of_block = got;
      if (block[got - 1] == '\r') {
        held_cr = true;
        end_of_block = got - 1;
      }
      if (!check_only && !put(block + run, end_of_block - run)) return Converted::kFailed;
      continue;
    }
    // Where the next CR and the next LF stand (got: none left).
    auto find = [&block, got](char c, size_t from) {
      const void* p = std::memchr(block + from, c, got - from);
      return p != nullptr ? static_cast<size_t>(static_cast<const char*>(p) - block) : got;
    };
    size_t cr = find('\r', at);
    size_t lf = find('\n', at);
    size_t end_of_run = got;
    while (at < got) {
      if (cr < at) cr = find('\r', at);
      if (lf < at) lf = find('\n', at);
      const size_t end = cr < lf ? cr : lf;
      if (end == got) break;
      size_t next = end + 1;  // the first byte after the line end
      bool same = keeps_lf;
      if (block[end] == '\r') {
        if (next == got) {
          held_cr = true;
          end_of_run = end;
          break;
        }
        const bool pair = block[next] == '\n';
        if (pair) ++next;
        same = pair ? keeps_crlf : keeps_cr;
      }
      if (!same) {
        if (check_only) return Converted::kWouldChange;
        if (!put(block + run, end - run) || !put(line_end, line_end_length)) return Converted::kFailed;
        run = next;
      }
      at = next;
    }
    if (!check_only && !put(block + run, end_of_run - run)) return Converted::kFailed;
  }
}

}  // namespace

int16_t File_BeginScratchJournal(const char* path) noexcept {
  if (g_journal.active || !PathFits(path) || path[0] == '\0') return File_Result(kFileOpenFailed);
  // What the journal lists now was left by a run that did not end.
  SweepJournal(path);
  (void)File_Delete(path);
  DosFile* journal = nullptr;
  if (File_Open(&journal, path, "wbx") != 0) return File_Result(kFileOpenFailed);
  if (Dos_Close(journal) != kDosOk) {
    (void)File_Delete(path);
    return File_Result(kFileOpenFailed);
  }
  std::snprintf(g_journal.path, sizeof g_journal.path, "%s", path);
  g_journal.active = true;
  return 0;
}

void File_EndScratchJournal() noexcept {
  if (!g_journal.active) return;
  g_journal.active = false;
  CloseJournalStream();
  // This run's own scratch files that are still there go with the journal.
  SweepJournal(g_journal.path);
  (void)File_Delete(g_journal.path);
  g_journal.path[0] = '\0';
}

int16_t File_Result(int16_t kstrl_number) noexcept {
  if (kstrl_number == 0 || kstrl_number == kFileEof) return kstrl_number;
  if (Numbering_Get() == Numbering::kKstrlins) return static_cast<int16_t>(-(9001 + kstrl_number));
  return kstrl_number;
}

int16_t File_Open(DosFile** out, const char* path, const char* mode) noexcept {
  return File_OpenShared(out, path, mode, kDosShareNone);
}

int16_t File_OpenShared(DosFile** out, const char* path, const char* mode, int share, int16_t* dos_error) noexcept {
  return OpenStream(out, path, mode, share, dos_error);
}

namespace {

// File_CreateScratch, with *taken set when the name was found taken (by
// another program, or by a file a delete before left behind).
int16_t CreateScratchAt(DosFile** out, const char* path, const char* mode, bool* taken) noexcept {
  assert(out != nullptr);
  *out = nullptr;
  *taken = false;
  if (mode == nullptr || mode[0] != 'w' || std::strlen(mode) > 3) return File_Result(kFileOpenFailed);
  char exclusive[8];
  std::snprintf(exclusive, sizeof exclusive, "%sx", mode);
  const bool listed = PathFits(path) && IsJournaled(path);
  // The look-up and the create ask for the directory once.
  const OneOperation operation;
  // A name still taken (the delete before failed, or another program took
  // it) is not this create's: its listing stays as it was.
  if (listed && Dos_NameTaken(path) != 0) {
    *taken = true;
    return File_Result(kFileOpenFailed);
  }
  // A scratch file the journal cannot list is not made: left by a run that
  // dies, nothing would ever sweep it.
  if (listed && !JournalLine('+', path)) return File_Result(kFileOpenFailed);
  int16_t dos_error = kDosOk;
  const int16_t result = OpenStream(out, path, exclusive, kDosShareNone, &dos_error);
  if (listed && result != 0) JournalLine('-', path);
  *taken = result != 0 && dos_error == kDosErrFileExists;
  return result;
}

}  // namespace

int16_t File_CreateScratch(DosFile** out, const char* path, const char* mode) noexcept {
  bool taken = false;
  return CreateScratchAt(out, path, mode, &taken);
}

int16_t File_CreateDrawn(DosFile** out, char* path, const char* mode) noexcept {
  bool taken = false;
  const int16_t created = CreateScratchAt(out, path, mode, &taken);
  if (created == 0 || !taken) return created;
  // Another program made a file under the name since it was drawn (the
  // administration command draws from the same sequence): as for a name
  // taken between a draw and its create, a fresh one is drawn in the same
  // directory, with the same extension.
  const char* last = std::strrchr(path, '\\');
  if (last == nullptr) return created;
  char directory[kFilePathSize];
  char extension[kFilePathSize] = "";
  const size_t directory_length = static_cast<size_t>(last - path);
  std::memcpy(directory, path, directory_length);
  directory[directory_length] = '\0';
  if (const char* dot = std::strchr(last, '.')) std::snprintf(extension, sizeof extension, "%s", dot + 1);
  File_ReleaseName(path);
  return File_CreateUnique(out, path, directory, extension, mode, kFileScratch);
}

int16_t File_Close(DosFile* stream) noexcept {
  if (stream == nullptr) return File_Result(kFileNoStream);
  return Dos_Close(stream) == kDosOk ? 0 : File_Result(kFileCloseFailed);
}

int16_t File_Rewind(DosFile* stream) noexcept {
  if (stream == nullptr) return File_Result(kFileNoStream);
  Dos_Rewind(stream);
  return 0;
}

int16_t File_ReadLine(DosFile* stream, char* buffer, uint16_t size, uint8_t options) noexcept {
  if (stream == nullptr) return File_Result(kFileNoStream);
  assert(buffer != nullptr && size > 0);
  if (buffer == nullptr || size == 0) return File_Result(kFileReadError);
  buffer[0] = '\0';
  (void)Dos_Gets(stream, buffer, size);
  if (Dos_Error(stream) != 0) return File_Result(kFileReadError);
  if ((options & 1) != 0) {
    size_t length = std::strlen(buffer);
    while (length > 0 && IsTrimmedSpace(static_cast<unsigned char>(buffer[length - 1]))) --length;
    buffer[length] = '\0';
  }
  return Dos_Eof(stream) != 0 ? kFileEof : 0;
}

int16_t File_Read(DosFile* stream, void* buffer, uint16_t wanted, uint16_t* got) noexcept {
  assert(got != nullptr);
  uint16_t count = 0;
  // The stream must be open; a missing one is refused as a read error rather
  // than followed into the void.
  if (stream == nullptr || (buffer == nullptr && wanted > 0)) {
    if (got != nullptr) *got = 0;
    return File_Result(kFileReadError);
  }
  if (wanted > 0) count = static_cast<uint16_t>(Dos_Read(stream, buffer, wanted));
  if (got != nullptr) *got = count;
  if (Dos_Error(stream) != 0) return File_Result(kFileReadError);
  return Dos_Eof(stream) != 0 ? kFileEof : 0;
}

int16_t File_Write(DosFile* stream, const void* data, uint16_t length) noexcept {
  if (stream == nullptr) return File_Result(kFileWriteFailed);
  if (length == 0) return 0;
  if (data == nullptr) return File_Result(kFileWriteFailed);
  return Dos_Write(stream, data, length) == length ? 0 : File_Result(kFileWriteFailed);
}

int16_t File_Seek(DosFile* stream, int32_t offset, int origin) noexcept {
  if (stream == nullptr || origin < 0 || origin > 2) return File_Result(kFileSeekFailed);
  return Dos_Seek(stream, offset, origin) == 0 ? 0 : File_Result(kFileSeekFailed);
}

int16_t File_Tell(DosFile* stream, int32_t* position) noexcept {
  assert(position != nullptr);
  if (stream == nullptr || position == nullptr) return File_Result(kFilePositionFailed);
  const int64_t where = Dos_Tell(stream);
  if (where < 0 || where > INT32_MAX) return File_Result(kFilePositionFailed);
  *position = static_cast<int32_t>(where);
  return 0;
}

int16_t File_Exists(const char* path, uint8_t mask) noexcept {
  if (!PathFits(path) || path[0] == '\0') return 0;
  // A drive root (C:\ or C:), "." and ".." and a directory named with a
  // trailing backslash are no entry of a parent that a search could find;
  // they exist as directories when they resolve to one.
  if ((mask & kDosAttrDirectory) != 0 && NamesDirectoryItself(path)) {
    DosFindEntry entry{};
    return Dos_Stat(path, &entry) == kDosOk && (entry.attributes & kDosAttrDirectory) != 0 ? 1 : 0;
  }
  return Dos_Exists(path, mask) != 0 ? 1 : 0;
}

int16_t File_Delete(const char* path) noexcept {
  if (!PathFits(path)) return File_Result(kFileDeleteFailed);
  if (Dos_Delete(path) != kDosOk) return File_Result(kFileDeleteFailed);
  // A scratch file gone is struck off: another program may take the name
  // next, and its file is not ours to sweep.
  if (IsJournaled(path)) JournalLine('-', path);
  return 0;
}

int16_t File_Size(int32_t* size, const char* path) noexcept {
  assert(size != nullptr);
  if (size == nullptr) return File_Result(kFileNotFound);
  *size = 0;
  if (!PathFits(path)) return File_Result(kFileNotFound);
  DosFindEntry entry{};
  if (Dos_Stat(path, &entry) != kDosOk) return File_Result(kFileNotFound);
  // A size that the 32 bits cannot hold is no size: held at INT32_MAX it
  // would pass for a real one and cut whatever lies beyond it.
  if (entry.size < 0 || entry.size > INT32_MAX) return File_Result(kFilePositionFailed);
  *size = static_cast<int32_t>(entry.size);
  return 0;
}

int16_t File_MakeUniqueName(char* out, const char* directory, const char* extension) noexcept {
  assert(out != nullptr);
  out[0] = '\0';
  const OneOperation operation;
  if (directory != nullptr && directory[0] != '\0') {
    if (File_Exists(directory, kDosAttrDirectory) == 0) return File_Result(kFileNotFound);
    if (!CopyPath(out, directory, std::strlen(directory))) return File_Result(kFileNotFound);
  } else if (Dos_GetCwd(out, kFilePathSize) != kDosOk) {
    out[0] = '\0';
    return File_Result(kFileNotFound);
  }
  const bool has_extension = extension != nullptr && extension[0] != '\0';
  if (has_extension) {
    const int16_t checked = File_CheckExtension(extension);
    if (checked != 0) {
      out[0] = '\0';
      return checked;
    }
  }
  // KSTRLINS ends a name without extension in a dot, which DOS reads as the
  // same name.
  const bool trailing_dot = !has_extension && Numbering_Get() == Numbering::kKstrlins;
  const size_t base = std::strlen(out);
  const size_t tail = 7 + (has_extension ? 1 + std::strlen(extension) : (trailing_dot ? 1 : 0));
  if (base + tail > static_cast<size_t>(kDosPathMax)) {
    out[0] = '\0';
    return File_Result(kFileNotFound);
  }
  for (int draw = 0; draw < kUniqueNameDraws; ++draw) {
    const int n = Dos_Rand();
    char* name = out + base;
    const size_t room = static_cast<size_t>(kFilePathSize) - base;
    if (has_extension) {
      std::snprintf(name, room, "\\%06d.%s", n, extension);
    } else if (trailing_dot) {
      std::snprintf(name, room, "\\%06d.", n);
    } else {
      std::snprintf(name, room, "\\%06d", n);
    }
    // Any entry takes the name: a file or directory of any attributes, and a
    // link even when it points nowhere, which a search would not see but a
    // create would go through. The name with KSTRLINS's dot is looked up as
    // the same DOS name without it. A held name is taken as its file would
    // be.
    if (!NameHeld(out) && Dos_NameTaken(out) == 0) return 0;
  }
  out[0] = '\0';
  return File_Result(kFileNotFound);
}

namespace {

// The kept files created since the last File_SyncKept.
FileSyncSet g_kept{};

}  // namespace

int16_t File_CreateUnique(DosFile** out, char* path, const char* directory, const char* extension, const char* mode,
                          uint8_t kind) noexcept {
  assert(out != nullptr && path != nullptr);
  *out = nullptr;
  char exclusive[8];
  if (mode == nullptr || mode[0] != 'w' || std::strlen(mode) > 3) {
    path[0] = '\0';
    return File_Result(kFileOpenFailed);
  }
  std::snprintf(exclusive, sizeof exclusive, "%sx", mode);
  const OneOperation operation;
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    const int16_t drawn = File_MakeUniqueName(path, directory, extension);
    if (drawn != 0) return drawn;
    // The journal names the file before it exists, so that a run killed at
    // any moment leaves no scratch file the journal does not list; a name
    // the create does not get is struck off again.
    // A line that cannot be written refuses the create: a scratch file
    // unlisted would never be swept, and a kept file not struck off could
    // be swept as the scratch file of an earlier draw of its name.
    if (!JournalLine(kind == kFileScratch ? '+' : '-', path)) break;
    int16_t dos_error = kDosOk;
    if (OpenStream(out, path, exclusive, kDosShareNone, &dos_error) == 0) {
      if (kind == kFileKept) File_SyncNote(&g_kept, path, kFileSyncData | kFileSyncEntry);
      return 0;
    }
    if (kind == kFileScratch) JournalLine('-', path);
    // Taken since the draw: draw again. Anything else is the create's own
    // failure.
    if (dos_error != kDosErrFileExists) break;
  }
  return File_Result(kFileOpenFailed);
}

int16_t File_HoldUniqueName(char* path, const char* directory, const char* extension, bool* held) noexcept {
  assert(path != nullptr && held != nullptr);
  *held = false;
  const int16_t drawn = File_MakeUniqueName(path, directory, extension);
  if (drawn != 0) return drawn;
  for (char* slot : g_held) {
    if (slot[0] == '\0') {
      std::memcpy(slot, path, std::strlen(path) + 1);
      *held = true;
      break;
    }
  }
  return 0;
}

void File_ReleaseName(const char* path) noexcept {
  if (path == nullptr || path[0] == '\0') return;
  for (char* slot : g_held) {
    if (slot[0] != '\0' && std::strcmp(slot, path) == 0) {
      slot[0] = '\0';
      return;
    }
  }
}

int16_t File_Replace(const char* copy, const char* path) noexcept {
  if (!PathFits(copy) || !PathFits(path)) return File_Result(kFileWriteFailed);
  // The replaced file's permissions and owner go to the copy first, so that
  // whoever could read the file can read it after the rename too.
  const int16_t kept = Dos_KeepHostOwnership(path, copy);
  if (kept != kDosOk && kept != kDosErrFileNotFound && kept != kDosErrPathNotFound) {
    return File_Result(kFileWriteFailed);
  }
  if (Dos_Rename(copy, path) != kDosOk) return File_Result(kFileWriteFailed);
  if (IsJournaled(copy)) JournalLine('-', copy);
  return 0;
}

int16_t File_CheckExtension(const char* extension) noexcept {
  if (extension == nullptr) return 0;
  const size_t length = std::strlen(extension);
  if (length > 3) return File_Result(kFileInvalidExtension);
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(extension[i]);
    if (std::strchr(kBadExtensionChars, c) != nullptr || c <= '!' || c >= 0x80) {
      return File_Result(kFileInvalidExtension);
    }
  }
  return 0;
}

int16_t File_CheckName(const char* name) noexcept {
  if (name == nullptr) return File_Result(kFileInvalidName);
  if (std::strpbrk(name, kBadNameChars) != nullptr) return File_Result(kFileInvalidName);
  const size_t length = std::strlen(name);
  if (length == 0 || length > 12) return File_Result(kFileInvalidName);
  const char* dot = std::strchr(name, '.');
  const size_t base = dot != nullptr ? static_cast<size_t>(dot - name) : length;
  if (base > 8) return File_Result(kFileInvalidName);
  for (size_t i = 0; i < base; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c <= '!' || c >= 0x80) return File_Result(kFileInvalidName);
  }
  if (dot != nullptr && File_CheckExtension(dot + 1) != 0) return File_Result(kFileInvalidName);
  return 0;
}

int16_t File_CopyStream(DosFile* destination, DosFile* source, uint8_t mode) noexcept {
  if (destination == nullptr || source == nullptr) return File_Result(kFileNoStream);
  if (Dos_Seek(source, 0, 0) != 0) return File_Result(kFileSeekFailed);
  // Only this copy's own read errors count.
  Dos_ClearErr(source);
  if (mode == 0 && Dos_Seek(destination, 0, 0) != 0) return File_Result(kFileSeekFailed);
  if (mode == 1 && Dos_Seek(destination, 0, 2) != 0) return File_Result(kFileSeekFailed);
  return CopyBlocks(destination, source) ? 0 : File_Result(kFileWriteFailed);
}

int16_t File_Copy(const char* destination, const char* source) noexcept {
  DosFile* to = nullptr;
  if (File_Open(&to, destination, "wb") != 0) return File_Result(kFileOpenFailed);
  DosFile* from = nullptr;
  if (File_Open(&from, source, "rb") != 0) {
    (void)Dos_Close(to);
    return File_Result(kFileOpenFailed);
  }
  bool copied = CopyBlocks(to, from);
  // The destination's close writes its last block; a failure there is a
  // failed write, not a finished copy.
  if (Dos_Close(to) != kDosOk) copied = false;
  (void)Dos_Close(from);
  return copied ? 0 : File_Result(kFileWriteFailed);
}

int16_t File_GetDirectory(char* out, const char* path) noexcept {
  assert(out != nullptr);
  // The path, then the directory it names or lies in: one look at that
  // directory.
  const OneOperation operation;
  if (!PathFits(path)) {
    out[0] = '\0';
    return File_Result(kFileNotFound);
  }
  if (File_Exists(path, kDosAttrDirectory) != 0 && File_Exists(path, 0) == 0) return 0;
  const char* separator = nullptr;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '\\' || *p == ':') separator = p;
  }
  const char* last = separator != nullptr ? separator + 1 : path;
  if (std::strlen(last) >= 14) {
    out[0] = '\0';
    return File_Result(kFileNotFound);
  }
  if (separator != nullptr && separator > path) {
    const size_t length = static_cast<size_t>(separator - path);
    if (*separator == '\\') {
      if (!CopyPath(out, path, length) || File_Exists(out, kDosAttrDirectory) == 0) {
        out[0] = '\0';
        return File_Result(kFileNotFound);
      }
      return 0;
    }
    // "X:NAME": the current directory of drive X.
    if (length + 2 >= static_cast<size_t>(kFilePathSize)) {
      out[0] = '\0';
      return File_Result(kFileNotFound);
    }
    std::memcpy(out, path, length + 1);
    out[length + 1] = '.';
    out[length + 2] = '\0';
    return 0;
  }
  if (Dos_GetCwd(out, kFilePathSize) != kDosOk) {
    out[0] = '\0';
    return File_Result(kFileNotFound);
  }
  return 0;
}

int16_t File_CopyRange(DosFile* destination, DosFile* source, int64_t offset, int32_t size) noexcept {
  if (destination == nullptr || source == nullptr) return File_Result(kFileNoStream);
  if (size < 0) return File_Result(kFileWriteFailed);
  const int64_t position = Dos_Tell(source);
  if (position < 0 || Dos_Seek(source, offset, 0) != 0) return File_Result(kFileSeekFailed);
  // Only this copy's own read errors count.
  Dos_ClearErr(source);
  char block[kConvertBlock];
  bool copied = true;
  for (int64_t left = size; left > 0 && copied;) {
    const size_t wanted = static_cast<size_t>(std::min<int64_t>(left, sizeof block));
    const size_t got = Dos_Read(source, block, wanted);
    copied = got == wanted && Dos_Error(source) == 0 && Dos_Write(destination, block, got) == got;
    left -= static_cast<int64_t>(got);
  }
  const bool back = Dos_Seek(source, position, 0) == 0;
  if (!copied) return File_Result(kFileWriteFailed);
  return back ? 0 : File_Result(kFileSeekFailed);
}

int16_t File_ConvertRange(DosFile* destination, DosFile* source, int64_t offset, int32_t size, const char* line_end,
                          int32_t* converted) noexcept {
  assert(source != nullptr && line_end != nullptr);
  if (converted != nullptr) *converted = 0;
  if (size < 0) return File_Result(kFileWriteFailed);
  const int64_t position = Dos_Tell(source);
  if (position < 0 || Dos_Seek(source, offset, 0) != 0) return File_Result(kFileSeekFailed);
  // Only this conversion's own read errors count.
  Dos_ClearErr(source);
  int64_t count = 0;
  const Converted done = ConvertBlocks(destination, source, line_end, size, &count);
  const bool back = Dos_Seek(source, position, 0) == 0;
  if (done != Converted::kDone) return File_Result(kFileWriteFailed);
  if (!back) return File_Result(kFileSeekFailed);
  // The converted size must fit the 32-bit sizes it is declared with.
  if (count > INT32_MAX) return File_Result(kFileWriteFailed);
  if (converted != nullptr) *converted = static_cast<int32_t>(count);
  return 0;
}

int16_t File_ConvertLineEnds(const char* path, const char* line_end, int32_t* size) noexcept {
  assert(line_end != nullptr);
  if (size != nullptr) *size = 0;
  DosFile* source = nullptr;
  if (line_end == nullptr || File_Open(&source, path, "rb") != 0) return File_Result(kFileOpenFailed);

  char directory[kFilePathSize] = "";
  const int16_t found = File_GetDirectory(directory, path);
  if (found != 0) {
    (void)Dos_Close(source);
    return found;
  }

  // The new copy's name is drawn first, whether or not the copy is made, so
  // that the names drawn after it do not depend on the text.
  char scratch[kFilePathSize] = "";
  const int16_t drawn = File_MakeUniqueName(scratch, directory, nullptr);
  if (drawn != 0) {
    (void)Dos_Close(source);
    return drawn;
  }

  // A file whose line ends are all line_end already stays as it is: the
  // copy would hold the same bytes. So the first pass only reads, and the
  // new copy is made only for a file that changes.
  Converted converted = ConvertBlocks(nullptr, source, line_end);
  if (converted == Converted::kDone) {
    (void)Dos_Close(source);
    return size != nullptr ? File_Size(size, path) : 0;
  }
  if (converted == Converted::kFailed) {
    (void)Dos_Close(source);
    return File_Result(kFileWriteFailed);
  }
  DosFile* copy = nullptr;
  const int16_t created = File_CreateDrawn(&copy, scratch, "wb");
  if (created != 0) {
    (void)Dos_Close(source);
    return created;
  }
  converted = Dos_Seek(source, 0, 0) == 0 ? ConvertBlocks(copy, source, line_end) : Converted::kFailed;
  bool written = converted == Converted::kDone;
  // The copy must be on disk before it takes the file's place.
  if (written && Dos_Sync(copy) != 0) written = false;
  if (Dos_Close(copy) != kDosOk) written = false;
  (void)Dos_Close(source);

  // The new size is had before the copy takes the file's place: a size that
  // cannot be had fails the conversion and changes nothing.
  int16_t sized = 0;
  if (written && size != nullptr) {
    sized = File_Size(size, scratch);
    written = sized == 0;
  }

  // One rename puts the new copy in the file's place, so that a crash leaves
  // either the old file or the new one. Until then the file is untouched.
  if (!written || File_Replace(scratch, path) != 0) {
    // Deleted as a scratch file: struck off the journal too.
    (void)File_Delete(scratch);
    if (size != nullptr) *size = 0;
    return sized != 0 ? sized : File_Result(kFileWriteFailed);
  }
  return 0;
}

int16_t File_Sync(DosFile* stream) noexcept {
  if (stream == nullptr) return File_Result(kFileNoStream);
  return Dos_Sync(stream) == 0 ? 0 : File_Result(kFileWriteFailed);
}

int16_t File_SyncPath(const char* path) noexcept {
  if (!PathFits(path)) return File_Result(kFileWriteFailed);
  return Dos_SyncFile(path) == kDosOk ? 0 : File_Result(kFileWriteFailed);
}

int16_t File_SyncDirectoryOf(const char* path) noexcept {
  if (!PathFits(path)) return File_Result(kFileWriteFailed);
  return Dos_SyncDirectoryOf(path) == kDosOk ? 0 : File_Result(kFileWriteFailed);
}

namespace {

// The length of the directory part of a DOS path: up to its last backslash
// or colon (0 for a bare name in the current directory).
size_t DirectoryPart(const char* path) {
  size_t end = 0;
  for (size_t i = 0; path[i] != '\0'; ++i) {
    if (path[i] == '\\' || path[i] == '/' || path[i] == ':') end = i + 1;
  }
  return end;
}

bool SameDirectory(const char* a, const char* b) {
  const size_t n = DirectoryPart(a);
  if (DirectoryPart(b) != n) return false;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (std::toupper(x) != std::toupper(y) && !((x == '/' || x == '\\') && (y == '/' || y == '\\'))) return false;
  }
  return true;
}

}  // namespace

void File_SyncNote(FileSyncSet* set, const char* path, uint8_t how) noexcept {
  if (!PathFits(path)) {
    if (set->failure == 0) set->failure = File_Result(kFileWriteFailed);
    return;
  }
  for (uint8_t i = 0; i < set->count; ++i) {
    if (std::strcmp(set->paths[i], path) == 0) {
      set->how[i] = static_cast<uint8_t>(set->how[i] | how);
      return;
    }
  }
  if (set->count == kFileSyncSetSize) {
    const int16_t kept = set->failure;
    const int16_t synced = File_SyncAll(set);
    set->failure = kept != 0 ? kept : synced;
  }
  std::snprintf(set->paths[set->count], kFilePathSize, "%s", path);
  set->how[set->count] = how;
  ++set->count;
}

int16_t File_SyncAll(FileSyncSet* set) noexcept {
  int16_t result = set->failure;
  for (uint8_t i = 0; i < set->count; ++i) {
    if ((set->how[i] & kFileSyncData) == 0) continue;
    const int16_t r = File_SyncPath(set->paths[i]);
    if (result == 0) result = r;
  }
  for (uint8_t i = 0; i < set->count; ++i) {
    if ((set->how[i] & kFileSyncEntry) == 0) continue;
    bool seen = false;
    for (uint8_t j = 0; j < i && !seen; ++j) {
      seen = (set->how[j] & kFileSyncEntry) != 0 && SameDirectory(set->paths[i], set->paths[j]);
    }
    if (seen) continue;
    const int16_t r = File_SyncDirectoryOf(set->paths[i]);
    if (result == 0) result = r;
  }
  set->count = 0;
  set->failure = 0;
  return result;
}

int16_t File_SyncKept() noexcept { return File_SyncAll(&g_kept); }
