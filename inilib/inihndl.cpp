// inilib/inihndl.cpp: INI handles.
#include "inilib/inihndl.h"

#include <cstring>
#include <string>

#include "audit/aud.h"
#include "common/file.h"
#include "common/mem.h"
#include "common/tok.h"

namespace {

bool IsSetUp(const IniHandle* h) { return h != nullptr && h->setup_mark == kIniHandleMark; }
// Reads the handle without testing it, so callers must have ruled out nullptr first.
bool IsOpen(const IniHandle* h) { return h->open_mark == kIniHandleMark; }

// Copes with a partly built handle, because buffers not yet allocated are still nullptr. The slots
// are cleared so that none keeps a released address.
void FreeBuffers(IniHandle* h) {
  if (h->key != nullptr) Mem_Release(h->key);
  if (h->value != nullptr) Mem_Release(h->value);
  if (h->line != nullptr) Mem_Release(h->line);
  h->key = h->value = h->line = nullptr;
}

// One trimmed line into the line buffer: the file layer's result.
int16_t ReadLine(IniHandle* h) {
  return File_ReadLine(h->stream, h->line, static_cast<uint16_t>(h->line_width + 1), 1);
}

// End of file is kept apart from errors because it can arrive together with a last line that still
// has to be examined.
bool IsReadError(int16_t r) { return r != 0 && r != kFileEof; }

}  // namespace

// Builds the handle in a local pointer and hands it out only when all buffers exist, so after any
// failure *out is nullptr and nothing stays allocated.
int16_t INIHndlInitFacility(IniHandle** out, int16_t key_width, int16_t value_width) noexcept {
  Aud_Event(kAudLevelEnter, kIniEvtEnter, "INIHndlInitFacility");
  *out = nullptr;

  void* block = nullptr;
  if (Mem_Allocate(&block, sizeof(IniHandle)) != 0) return kIniNoMemoryHandle;
  IniHandle* h = static_cast<IniHandle*>(block);
  *h = IniHandle{};
  h->key_width = key_width > 0 ? key_width : kIniDefaultKeyWidth;
  h->value_width = value_width > 0 ? value_width : kIniDefaultValueWidth;
  // Two widths of at most 32767 add up to at most 65534, so the sum and the extra byte for the NUL
  // both fit in uint16_t.
  h->line_width = static_cast<uint16_t>(h->key_width + h->value_width);
  h->setup_mark = kIniHandleMark;
  // Width 0 means the default, but a negative width is refused. It is tested before any buffer
  // exists, so only the block itself has to be released.
  if (key_width < 0 || value_width < 0) {
    h->setup_mark = 0;
    Mem_Release(h);
    return kIniBadWidth;
  }

  // One row per buffer: where its pointer goes, its size with the NUL, the name reported on
  // failure and the result returned then.
  struct Buffer {
    char** slot;
    uint16_t size;
    const char* name;
    int16_t result;
  };
  const Buffer buffers[] = {
      {&h->key, static_cast<uint16_t>(h->key_width + 1), "(*apINIHandle)ini_kwd", kIniNoMemoryKey},
      {&h->value, static_cast<uint16_t>(h->value_width + 1), "(*apINIHandle)->ini_token", kIniNoMemoryValue},
      {&h->line, static_cast<uint16_t>(h->line_width + 1), "(*apINIHandle)->ini_line", kIniNoMemoryLine},
  };
  for (const Buffer& b : buffers) {
    void* p = nullptr;
    int16_t r = Mem_Allocate(&p, b.size);
    // The allocator's number goes to the audit report, while the caller gets the row's own result.
    // If the line buffer fails, for example, key and value are released and kIniNoMemoryLine is
    // returned.
    if (r != 0) {
      (void)Aud_Error(r, "INIHndlInitFacility", b.name);
      FreeBuffers(h);
      h->setup_mark = 0;
      Mem_Release(h);
      return b.result;
    }
    *b.slot = static_cast<char*>(p);
    (*b.slot)[0] = '\0';
  }
  *out = h;
  return kIniOk;
}

// The file is closed while the set-up mark still stands, since INIHndlCloseFile refuses a handle
// without it. Its result is ignored: having no file open is normal here.
int16_t INIHndlRelease(IniHandle* handle) noexcept {
  Aud_Event(kAudLevelEnter, kIniEvtEnter, "INIHndlRelease");
  if (!IsSetUp(handle)) return kIniNotAHandle;
  (void)INIHndlCloseFile(handle);
  FreeBuffers(handle);
  handle->setup_mark = 0;  // a second release of a stale pointer is then refused more often than not
  Mem_Release(handle);
  return kIniOk;
}

int16_t INIHndlOpenFile(IniHandle* handle, const char* path, int16_t mode) noexcept {
  Aud_Event(kAudLevelEnter, kIniEvtEnter, "INIHndlOpenFile");
  if (!IsSetUp(handle)) return kIniNotSetUp;
  // A second open would overwrite the stream pointer and lose the first file, so the caller must
  // close it before opening another.
  if (IsOpen(handle)) {
    Aud_Event(kAudLevelEvent, kIniEvtAlreadyOpen);
    return kIniAlreadyOpen;
  }
  // Modes 1 and 2 open an existing file for reading and writing; every other value opens it for
  // reading only.
  const char* open_mode = (mode == 1 || mode == 2) ? "r+b" : "rb";
  DosFile* stream = nullptr;
  int16_t r = File_Open(&stream, path, open_mode);
  if (r != 0) return Aud_Error(r, "INIHndlOpenFile", path);
  Aud_Event(kAudLevelEvent, kIniEvtOpened, path);
  handle->stream = stream;
  // File_Open refuses paths longer than 127 characters, so the name fits.
  std::strncpy(handle->file_name, path, kIniFileNameSize - 1);
  handle->file_name[kIniFileNameSize - 1] = '\0';
  // Set last, so a failed open leaves the handle closed and ready for another attempt.
  handle->open_mark = kIniHandleMark;
  return kIniOk;
}

int16_t INIHndlCloseFile(IniHandle* handle) noexcept {
  Aud_Event(kAudLevelEnter, kIniEvtEnter, "INIHndlCloseFile");
  // A null handle skips this test and is refused by the next one.
  if (handle != nullptr && !IsOpen(handle)) {
    Aud_Event(kAudLevelEvent, kIniEvtNothingOpen);
    return kIniNotOpen;
  }
  if (!IsSetUp(handle)) return kIniNotSetUp;
  // Mark and stream are cleared before the close, so even a failed close leaves the handle closed
  // and the stream is not closed twice. The file name stays until the event below has used it.
  handle->open_mark = 0;
  DosFile* stream = handle->stream;
  handle->stream = nullptr;
  int16_t r = File_Close(stream);
  if (r != 0) return Aud_Error(r, "INIHndlCloseFile");
  Aud_Event(kAudLevelEvent, kIniEvtClosed, static_cast<const char*>(handle->file_name));
  handle->file_name[0] = '\0';
  return kIniOk;
}

// Each search starts at the top of the file and stops just behind the header, so
// INIHndlGetNextEntry then reads the section's first line.
int16_t INIHndlFindSection(const char* section, IniHandle* handle) noexcept {
  Aud_Event(kAudLevelEnter, kIniEvtEnter, "INIHndlFindSection");
  if (!IsSetUp(handle)) return kIniNotSetUp;
  if (!IsOpen(handle)) return kIniNotOpen;
  int16_t r = File_Rewind(handle->stream);
  if (r != 0) return Aud_Error(r, "INIHndlFindSection");

  // The line test turns the wanted name into upper case where it is stored;
  // the caller's text (often a literal) is not that place.
  std::string wanted;
  // Copying the name can throw, and an exception leaving this noexcept function would end the
  // program.
  try {
    wanted = section;
  } catch (...) {
    Aud_Event(kAudLevelEvent, kIniEvtNotFound, section, static_cast<const char*>(handle->file_name));
    return kIniNoSection;
  }

  bool found = false;
  for (;;) {
    r = ReadLine(handle);
    if (IsReadError(r)) {
      (void)Aud_Error(r, "INIHndlFindSection");
      break;
    }
    // The value buffer serves as scratch for header names, so a value from an earlier
    // INIHndlGetNextEntry is lost once a header is met.
    if (INI_CheckSection(handle->line, handle->value, static_cast<size_t>(handle->value_width) + 1, wanted.data()) ==
        1) {
      found = true;
      break;
    }
    // Tested only after the line, so a header on the last line is still found.
    if (r == kFileEof) break;
  }
  const char* file_name = handle->file_name;
  if (found) {
    Aud_Event(kAudLevelEvent, kIniEvtFound, section, file_name);
    return kIniOk;
  }
  Aud_Event(kAudLevelEvent, kIniEvtNotFound, section, file_name);
  return kIniNoSection;
}

// The returned pointers lead into the handle's own buffers: the next call overwrites the texts,
// and releasing the handle ends them.
int16_t INIHndlGetNextEntry(const char** key, const char** value, IniHandle* handle) noexcept {
  Aud_Event(kAudLevelEnter, kIniEvtEnter, "INIHndlGetNextEntry");
  if (!IsSetUp(handle)) return kIniNotSetUp;
  *key = handle->key;
  *value = handle->value;
  handle->key[0] = '\0';
  handle->value[0] = '\0';
  const char* file_name = handle->file_name;

  for (;;) {
    int16_t r = ReadLine(handle);
    if (IsReadError(r)) return Aud_Error(r, "INIHndlGetNextEntry");
    // End of file with text in the buffer is still handled as a line; only an empty one ends the
    // reading.
    if (r == kFileEof && handle->line[0] == '\0') {
      Aud_Event(kAudLevelEvent, kIniEvtEnd, file_name);
      return kIniEndOfFile;
    }
    Aud_Event(kAudLevelEvent, kIniEvtLineRead, file_name);
    // The header has been consumed by now, so calling again after kIniNextSection continues with
    // the entries of that next section. The name left in the value buffer is wiped.
    if (INI_CheckForSectionHeader(handle->line, handle->value, static_cast<size_t>(handle->value_width) + 1) == 1) {
      handle->value[0] = '\0';
      return kIniNextSection;
    }
    if (INI_CheckForComment(handle->line) == 1) continue;
    // The key is taken first because Tok_Value may shorten the line. On failure Tok_Keyword leaves
    // the key empty, so nothing needs clearing.
    if (Tok_Keyword(handle->line, handle->key, '=', static_cast<uint16_t>(handle->key_width)) != 0) continue;
    // An entry whose value exceeds value_width is skipped, not delivered cut. Both buffers are
    // emptied, as the key and the value's beginning would otherwise remain if the file ends next.
    if (Tok_Value(handle->line, handle->value, '=', static_cast<uint16_t>(handle->value_width), nullptr) != 0) {
      handle->key[0] = '\0';
      handle->value[0] = '\0';
      continue;
    }
    Aud_Event(kAudLevelEvent, kIniEvtEntry, static_cast<const char*>(handle->key),
              static_cast<const char*>(handle->value), file_name);
    return kIniOk;
  }
}
