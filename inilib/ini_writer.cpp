// inilib/ini_writer.cpp: Ini_SetKey and Ini_AddValue.
//
// Both run the same frame: open the INI file, create the new copy beside
// it, copy up to and including the section's header (phase 1), change the
// section (phase 2, per operation), copy the rest (phase 3) or append the
// missing section, then put the copy in place only when nothing failed.
#include "inilib/ini_writer.h"

#include <cstring>
#include <string>

#include "common/file.h"
#include "common/tok.h"
#include "inilib/ini.h"
#include "platform/dos.h"

namespace {

// Lines are handled in pieces of at most this many characters.
constexpr size_t kPieceChars = 255;
constexpr uint16_t kSetKeyKeyWidth = 256;
constexpr uint16_t kAddValueKeyWidth = 128;
constexpr uint16_t kAddValueValueWidth = 256;

enum class Operation { kSetKey, kAddValue };

class Rewrite {
 public:
  Rewrite(DosFile* in, DosFile* out) : in_(in), out_(out) {}

  int16_t result() const { return result_; }

  // The next piece of the INI file into piece(); false at the end of the
  // file, on a read error (result 22) or once a write has failed.
  bool Next() {
    if (result_ != 0) return false;
    const bool continues_long_line = partial_;
    length_ = Dos_Gets(in_, piece_, sizeof piece_);
    if (Dos_Error(in_) != 0) {
      result_ = kIniCannotOpen;
      return false;
    }
    if (length_ == 0) return false;
    partial_ = length_ == kPieceChars && piece_[length_ - 1] != '\n';
    // A piece of a long line is copied as it is, never interpreted.
    interpretable_ = !continues_long_line && !partial_;
    return true;
  }

  const char* piece() const { return piece_; }
  bool interpretable() const { return interpretable_; }

  // A scratch copy of the piece, for the token helpers that cut their line.
  char* Scratch() {
    std::memcpy(scratch_, piece_, length_);
    scratch_[length_] = '\0';
    return scratch_;
  }
  char* name() { return name_; }
  size_t name_size() const { return sizeof name_; }

  void Copy() { Write(piece_, length_); }

  void WriteEntry(const char* key, const char* value) {
    EndOpenLine();
    Write(key, std::strlen(key));
    Write(" = ", 3);
    Write(value, std::strlen(value));
    Write("\r\n", 2);
  }

  void WriteHeader(const char* section) {
    EndOpenLine();
    Write("[", 1);
    Write(section, std::strlen(section));
    Write("]\r\n", 3);
  }

 private:
  // A last line without line end gets one before anything is appended.
  void EndOpenLine() {
    if (line_open_) Write("\r\n", 2);
  }

  void Write(const char* data, size_t n) {
    while (result_ == 0 && n > 0) {
      const uint16_t chunk = n > 0xFFFF ? uint16_t{0xFFFF} : static_cast<uint16_t>(n);
      if (File_Write(out_, data, chunk) != 0) {
        result_ = kIniCannotCreateCopy;
        return;
      }
      line_open_ = data[chunk - 1] != '\n';
      data += chunk;
      n -= chunk;
    }
  }

  DosFile* in_;
  DosFile* out_;
  int16_t result_ = 0;
  char piece_[kPieceChars + 1] = {};
  char scratch_[kPieceChars + 1] = {};
  char name_[kPieceChars + 1] = {};
  size_t length_ = 0;
  bool partial_ = false;
  bool interpretable_ = true;
  bool line_open_ = false;
};

// What an entry line of the wanted section comes to.
enum class EntryOutcome { kCopy, kWritten, kDone };

// The frame both operations share: goes through the rest of the wanted
// section, copying comments and lines that cannot be read as entries,
// handing every entry line to on_entry, and writing the new entry (when
// there is a value) before the next section header or at the end of the
// file. An entry that ends the operation (kDone) has written what it must.
template <typename OnEntry>
void RewriteSection(Rewrite& rw, const char* key, const char* value, OnEntry on_entry) {
  for (;;) {
    if (!rw.Next()) {
      if (rw.result() == 0 && value != nullptr) rw.WriteEntry(key, value);
      return;
    }
    if (!rw.interpretable() || INI_CheckForComment(rw.piece()) == 1) {
      rw.Copy();
      continue;
    }
    if (INI_CheckForSectionHeader(rw.piece(), rw.name(), rw.name_size()) == 1) {
      if (value != nullptr) rw.WriteEntry(key, value);
      rw.Copy();
      return;
    }
    switch (on_entry()) {
      case EntryOutcome::kDone:
        return;
      case EntryOutcome::kWritten:
        continue;
      case EntryOutcome::kCopy:
        rw.Copy();
        continue;
    }
  }
}

void SetKeySection(Rewrite& rw, const char* key, const char* value) {
  RewriteSection(rw, key, value, [&]() {
    char found[kSetKeyKeyWidth + 1];
    if (Tok_Keyword(rw.Scratch(), found, '=', kSetKeyKeyWidth) == 0 && Tok_SameName(found, key)) {
      if (value != nullptr) rw.WriteEntry(key, value);  // without a value the line is left out
      return EntryOutcome::kDone;
    }
    return EntryOutcome::kCopy;
  });
}

void AddValueSection(Rewrite& rw, const char* key, const char* value) {
  RewriteSection(rw, key, value, [&]() {
    char* line = rw.Scratch();
    char found_key[kAddValueKeyWidth + 1];
    char found_value[kAddValueValueWidth + 1];
    if (Tok_Keyword(line, found_key, '=', kAddValueKeyWidth) == 0 &&
        Tok_Value(line, found_value, '=', kAddValueValueWidth, nullptr) == 0) {
      rw.WriteEntry(found_key, found_value);  // blanks and line end normalised
      if (value != nullptr && Tok_SameName(found_key, key) && Tok_SameName(found_value, value)) {
        return EntryOutcome::kDone;
      }
      return EntryOutcome::kWritten;
    }
    return EntryOutcome::kCopy;
  });
}

int16_t RewriteIni(Operation operation, const char* section, const char* key, const char* value,
                   const char* path) noexcept {
  if (section == nullptr || section[0] == '\0') return kIniNoSectionName;
  if (key == nullptr || key[0] == '\0') return kIniNoKey;

  // Opened for reading and writing so that a file we may not replace is
  // refused before anything is made.
  DosFile* in = nullptr;
  if (File_Open(&in, path, "r+b") != 0) return kIniCannotOpen;

  // The line test turns the wanted name into upper case where it is kept;
  // that is our copy, never the caller's text.
  std::string wanted;
  char directory[kFilePathSize] = "";
  char copy_name[kFilePathSize] = "";
  DosFile* out = nullptr;
  bool ready = true;
  try {
    wanted = section;
  } catch (...) {
    ready = false;
  }
  ready =
      ready && File_GetDirectory(directory, path) == 0 &&
      File_CreateUnique(&out, copy_name, directory[0] != '\0' ? directory : nullptr, nullptr, "w+b", kFileScratch) == 0;
  if (!ready) {
    (void)File_Close(in);
    return kIniCannotCreateCopy;
  }

  Rewrite rw(in, out);
  bool found = false;
  while (rw.Next()) {
    rw.Copy();
    if (rw.interpretable() && INI_CheckSection(rw.piece(), rw.name(), rw.name_size(), wanted.data()) == 1) {
      found = true;
      break;
    }
  }
  if (found) {
    if (operation == Operation::kSetKey) {
      SetKeySection(rw, key, value);
    } else {
      AddValueSection(rw, key, value);
    }
    while (rw.Next()) rw.Copy();
  } else if (rw.result() == 0 && value != nullptr) {
    rw.WriteHeader(wanted.c_str());
    rw.WriteEntry(key, value);
  }

  int16_t result = rw.result();
  // The copy must be whole on disk before it may take the INI file's place.
  if (result == 0 && (Dos_Flush(out) != 0 || Dos_Sync(out) != 0)) result = kIniCannotCreateCopy;
  if (File_Close(out) != 0 && result == 0) result = kIniCannotCreateCopy;
  (void)File_Close(in);  // nothing was written through it
  // The copy keeps the INI file's permissions and owner: a gateway running
  // under another account must still read its INI file.
  if (result == 0 && File_Replace(copy_name, path) != 0) result = kIniCannotCreateCopy;
  if (result != 0) {
    (void)File_Delete(copy_name);
  } else if (File_SyncDirectoryOf(path) != 0) {
    // The new file is in place, but a power cut could still bring the old
    // one back.
    result = kIniCannotCreateCopy;
  }
  return result;
}

}  // namespace

int16_t Ini_SetKey(const char* section, const char* key, const char* value, const char* path) noexcept {
  return RewriteIni(Operation::kSetKey, section, key, value, path);
}

int16_t Ini_AddValue(const char* section, const char* key, const char* value, const char* path) noexcept {
  return RewriteIni(Operation::kAddValue, section, key, value, path);
}
