// processor/ini.cpp: the processor's INI reader.
#include "processor/ini.h"

#include <cstring>
#include <initializer_list>

#include "common/file.h"
#include "common/mem.h"
#include "common/tok.h"

// Keeps one INI file open at a time and hands back its entries as key and value texts. The shared
// state g_ini ties the calls together: opening allocates the buffers and the stream, finding a
// section rewinds and stops just past the matching header, and the entry reader goes on from
// wherever the stream then stands. Both work through the same line and value buffers, so a section
// search overwrites the value last handed out. Closing frees the buffers but keeps the widths for
// the next open.
inline namespace kstrl_ini {

namespace {

struct Facility {
  uint16_t key_width = static_cast<uint16_t>(kIniDefaultKeyWidth);
  uint16_t value_width = static_cast<uint16_t>(kIniDefaultValueWidth);
  uint16_t line_width = static_cast<uint16_t>(kIniDefaultKeyWidth + kIniDefaultValueWidth);
  bool configured = false;
  bool open = false;
  char* key = nullptr;
  char* value = nullptr;
  char* line = nullptr;
  DosFile* stream = nullptr;
};
Facility g_ini;

bool IsLeadingSpace(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n';
}

// Nulls each pointer after its release, so a repeated call finds nothing left to free.
void FreeBuffers() noexcept {
  for (char** buffer : {&g_ini.key, &g_ini.value, &g_ini.line}) {
    if (*buffer != nullptr) (void)Mem_Release(*buffer);
    *buffer = nullptr;
  }
}

// Reads the next trimmed line into the line buffer: 0 a line, 1 a last line
// without line end (when the buffer is not empty) or the end, 603 an error.
int16_t ReadLine() noexcept {
  return File_ReadLine(g_ini.stream, g_ini.line, static_cast<uint16_t>(g_ini.line_width + 1), 1);
}

}  // namespace

int16_t INI_InitFacility(int16_t key_width, int16_t value_width) noexcept {
  // Judged before the defaults replace the arguments: widths -1 and 100 give kIniBadWidth, yet 40
  // and 100 are in force and the line width is 140.
  const int16_t result = (key_width < 0 || value_width < 0) ? kIniBadWidth : 0;
  if (key_width <= 0) key_width = kIniDefaultKeyWidth;
  if (value_width <= 0) value_width = kIniDefaultValueWidth;
  g_ini.key_width = static_cast<uint16_t>(key_width);
  g_ini.value_width = static_cast<uint16_t>(value_width);
  // Two widths of at most 32,767 add up to at most 65,534: the line buffer's
  // size (line width + 1) still fits 16 bits.
  g_ini.line_width = static_cast<uint16_t>(g_ini.key_width + g_ini.value_width);
  g_ini.configured = true;
  return result;
}

int16_t INI_OpenFile(const char* path, int16_t mode) noexcept {
  if (g_ini.open) return kIniAlreadyOpen;
  if (!g_ini.configured) (void)INI_InitFacility(0, 0);
  void* key = nullptr;
  void* value = nullptr;
  void* line = nullptr;
  // The blocks stay in locals until all three exist, so a failure leaves g_ini without buffers.
  // The || stops at the first failure; pointers not reached are still null and the loop below
  // passes over them.
  if (Mem_Allocate(&key, static_cast<uint16_t>(g_ini.key_width + 1)) != 0 ||
      Mem_Allocate(&value, static_cast<uint16_t>(g_ini.value_width + 1)) != 0 ||
      Mem_Allocate(&line, static_cast<uint16_t>(g_ini.line_width + 1)) != 0) {
    for (void* block : {key, value, line}) {
      if (block != nullptr) (void)Mem_Release(block);
    }
    return kIniNoMemory;
  }
  g_ini.key = static_cast<char*>(key);
  g_ini.value = static_cast<char*>(value);
  g_ini.line = static_cast<char*>(line);
  g_ini.key[0] = g_ini.value[0] = g_ini.line[0] = '\0';
  const char* open_mode = (mode == 1 || mode == 2) ? "r+b" : "rb";
  if (File_Open(&g_ini.stream, path, open_mode) != 0) {
    FreeBuffers();
    g_ini.stream = nullptr;
    return kIniOpenFailed;
  }
  g_ini.open = true;
  return 0;
}

int16_t INI_CloseFile() noexcept {
  if (!g_ini.configured) return kIniNotConfigured;
  if (!g_ini.open) return kIniNotOpen;
  FreeBuffers();
  g_ini.open = false;
  // The state is reset before the stream is closed, so a failed close still leaves the facility
  // ready for another open.
  DosFile* stream = g_ini.stream;
  g_ini.stream = nullptr;
  return File_Close(stream) == 0 ? 0 : kIniCloseFailed;
}

int16_t INI_FindSection(const char* name) noexcept {
  if (!g_ini.open || File_Rewind(g_ini.stream) != 0) return kIniNothingToRewind;
  for (;;) {
    const int16_t read = ReadLine();
    if (read != 0 && read != kFileEof) return kIniReadError;
    // Checked before the end of the file: a last line without a line end arrives together with
    // kFileEof, and a header there must still be found.
    if (INI_CheckSection(g_ini.line, g_ini.value, name) == 1) return 0;
    if (read == kFileEof) return kIniNoSection;
  }
}

int16_t INI_GetNextEntry(const char** key, const char** value) noexcept {
  *key = g_ini.key;
  *value = g_ini.value;
  if (!g_ini.open) return kIniReadError;
  for (;;) {
    g_ini.key[0] = '\0';
    g_ini.value[0] = '\0';
    const int16_t read = ReadLine();
    if (read != 0 && read != kFileEof) return kIniReadError;
    // The end counts only with an empty line buffer: an unterminated last line such as "A=1" is
    // handed out first, and the next call reports the end.
    if (read == kFileEof && g_ini.line[0] == '\0') return kIniEndOfFile;
    // Tested before the entry rules, so "[a=b]" ends the section instead of becoming an entry. The
    // check leaves the header's name in the value buffer, hence the clearing.
    if (INI_CheckForSectionHeader(g_ini.line, g_ini.value) == 1) {
      g_ini.value[0] = '\0';
      return kIniNextSection;
    }
    if (INI_CheckForComment(g_ini.line) == 1) continue;
    if (Tok_Keyword(g_ini.line, g_ini.key, '=', g_ini.key_width) != 0) continue;
    if (Tok_Value(g_ini.line, g_ini.value, '=', g_ini.value_width, ";") != 0) continue;
    return 0;
  }
}

int INI_CheckSection(const char* line, char* scratch, const char* name) noexcept {
  if (INI_CheckForSectionHeader(line, scratch) != 1) return 0;
  return Tok_SameName(scratch, name) ? 1 : 0;
}

int INI_CheckForSectionHeader(const char* line, char* name) noexcept {
  while (IsLeadingSpace(*line)) ++line;
  if (*line != '[') return 0;
  ++line;
  const char* end = std::strchr(line, ']');
  if (end == nullptr) return 0;
  // A name longer than the value buffer keeps its first value-width characters.
  size_t length = static_cast<size_t>(end - line);
  if (length > g_ini.value_width) length = g_ini.value_width;
  std::memcpy(name, line, length);
  name[length] = '\0';
  return 1;
}

int INI_CheckForComment(const char* line) noexcept {
  while (IsLeadingSpace(*line)) ++line;
  return *line == ';' ? 1 : 0;
}

}  // namespace kstrl_ini
