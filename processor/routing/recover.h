// processor/routing/recover.h: how a run of the processor takes a damaged
// drop file: it is set aside, a new drop file takes its place with every
// message that can still be read from it, the run reports both and goes on.
//
// A damaged file (see "Damaged files" in dropfile.h) would otherwise stop
// every run that opens it, the other gateway's too, since the split opens
// both drop files. Only damage is taken this way: a failure that a survey of
// the file does not explain (an I/O error, another gateway's file) is
// handed back unchanged for the caller to report as before.
//
// Reports, through ERR_Report (a numbered run-log line and an activity
// record each):
//   813-f-0  Damaged Drop File "<path>" Set Aside As "<name>"
//            f: the number of the first fault found (804, 834, ...).
//   814-r-u  Drop File "<path>" Started Anew With The Recovered Messages
//            r: the messages recovered, u: the entries left unreadable in
//            the set-aside file.
//   the recovery's own failure, with "Unable To Recover Damaged Drop File
//   \"<path>\"": the damaged file then stays in place and the open's failure
//   is handed back.
// Single-threaded, under the processor's lock.
#pragma once

#include <cstdint>

#include "processor/routing/dropfile.h"

inline constexpr int16_t kRecoverSetAside = 813;  // report: the damaged file was set aside
inline constexpr int16_t kRecoverStarted = 814;   // report: the new file holds what was recovered

// Recover_OpenDropFile: DropFile_Open, and where it fails on damage, the
// recovery (DropFile_Recover, part files in work_dir) and a second open.
//   non-null, *result 0; nullptr with *result the open's failure (the first
//   open's when the file is not damaged or its recovery failed).
// REQUIRES: path, gateway, work_dir and result not nullptr.
[[nodiscard]] DropFile* Recover_OpenDropFile(const char* path, const char* gateway, const char* work_dir,
                                             int16_t* result) noexcept;

// Recover_NextPending: DropFile_NextPending, and where it fails on damage,
// the file is closed, recovered and opened again (*drop then names the new
// DropFile; nullptr when that open failed) and the search is made once more.
// Results as DropFile_NextPending; the first failure when nothing was
// recovered.
// REQUIRES: as DropFile_NextPending; drop, *drop, path, gateway, work_dir
// not nullptr; path and gateway as the file was opened with.
[[nodiscard]] int16_t Recover_NextPending(MmffMessage* message, DropFile** drop, const char* path, const char* gateway,
                                          const char* work_dir, int16_t lowest_class, uint32_t* number,
                                          uint8_t* marks) noexcept;
