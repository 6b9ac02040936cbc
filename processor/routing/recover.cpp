// processor/routing/recover.cpp: damaged drop files in a run (see recover.h).
#include "processor/routing/recover.h"

#include <cassert>
#include <cstring>

#include "processor/log/log.h"

namespace {

// The name part of a path, for the set-aside line (the file lies beside
// the drop file).
const char* NameOf(const char* path) noexcept {
  const char* slash = std::strrchr(path, '\\');
  return slash != nullptr ? slash + 1 : path;
}

// Whether the file at path is damaged (not merely unreadable just now).
bool Damaged(const char* path, const char* gateway) noexcept {
  DropSurvey survey{};
  return DropFile_Verify(path, gateway, nullptr, nullptr, &survey) == 0 && survey.fault != 0;
}

// Sets the damaged file aside and starts the new one, with the reports.
// 0, or the recovery's failure (reported).
int16_t Recover(const char* path, const char* gateway, const char* work_dir) noexcept {
  DropSurvey survey{};
  char aside[kFilePathSize] = "";
  const int16_t r = DropFile_Recover(path, gateway, work_dir, aside, nullptr, nullptr, &survey);
  if (r != 0) return ERR_Report(r, 0, 0, "Unable To Recover Damaged Drop File \"%s\"", path);
  ERR_Report(kRecoverSetAside, static_cast<uint16_t>(survey.fault), 0, "Damaged Drop File \"%s\" Set Aside As \"%s\"",
             path, NameOf(aside));
  ERR_Report(kRecoverStarted, survey.recovered, survey.unreadable,
             "Drop File \"%s\" Started Anew With The Recovered Messages", path);
  return 0;
}

}  // namespace

DropFile* Recover_OpenDropFile(const char* path, const char* gateway, const char* work_dir, int16_t* result) noexcept {
  assert(path != nullptr && gateway != nullptr && work_dir != nullptr && result != nullptr);
  DropFile* drop = DropFile_Open(path, gateway, result);
  if (drop != nullptr || !DropFile_IsDamageResult(*result) || !Damaged(path, gateway)) return drop;
  if (Recover(path, gateway, work_dir) != 0) return nullptr;
  return DropFile_Open(path, gateway, result);
}

int16_t Recover_NextPending(MmffMessage* message, DropFile** drop, const char* path, const char* gateway,
                            const char* work_dir, int16_t lowest_class, uint32_t* number, uint8_t* marks) noexcept {
  assert(drop != nullptr && *drop != nullptr);
  const int16_t r = DropFile_NextPending(message, *drop, lowest_class, number, marks);
  if (r == 0 || r == kDropNoneFound || !DropFile_IsDamageResult(r)) return r;
  // The marks made so far go into the records (held ones too: the file is
  // opened again, and they would be lost); the close writes the counts and
  // never compacts a file this run is still taking from.
  (void)DropFile_WriteHeldMarks(*drop);
  (void)DropFile_Close(*drop, 100);
  *drop = nullptr;
  const bool recovered = Damaged(path, gateway) && Recover(path, gateway, work_dir) == 0;
  int16_t opened = 0;
  *drop = DropFile_Open(path, gateway, &opened);
  if (*drop == nullptr) return opened;
  if (!recovered) return r;
  return DropFile_NextPending(message, *drop, lowest_class, number, marks);
}
