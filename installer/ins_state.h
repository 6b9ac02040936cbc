// installer/ins_state.h: the installer's run state and its results, shared
// by the run (ins.h) and the steps it calls (ins_paths.h, ins_copy.h,
// ins_update.h), none of which includes the run itself.
//
// Conventions
// - Every path buffer is kInsPathSize (128) bytes: 127 characters and the
//   terminator. Answers are upper case and carry no trailing backslash.
//
// Run results (exit status = low 8 bits):
//    0   installation complete
//    2   the INI handle could not be set up, or the install INI not opened
//    3   the install INI has no section "Kestrel Installation"
//    4   the common directory could not be created
//   -401 (111) the text screen could not be set up
//   -405 (107) Escape at a path question
//   -408 (104) the program path holds no backslash
//   -410 (102) copying failed, the install section was not found again, or
//              an INI update failed
//   other      a code of the INI entry reader met while scanning the copy list
#pragma once

#include <cstdint>

struct IniHandle;

inline constexpr int kInsPathSize = 128;
inline constexpr int kInsTagCapacity = 10;

inline constexpr int16_t kInsOk = 0;
inline constexpr int16_t kInsNoIniHandle = 2;  // also: install INI not opened
inline constexpr int16_t kInsNoInstallSection = 3;
inline constexpr int16_t kInsCannotCreateCommon = 4;
inline constexpr int16_t kInsNoScreen = -401;
inline constexpr int16_t kInsEscape = -405;  // also: N at a yes/no question
inline constexpr int16_t kInsNoBackslash = -408;
inline constexpr int16_t kInsCopyFailed = -409;  // one copy entry failed
inline constexpr int16_t kInsFinishFailed = -410;

inline constexpr const char* kInsInstallSection = "Kestrel Installation";

// One entry of the path-tag table: a tag text of the copy list and the
// answer buffer whose current text replaces it.
struct InsTag {
  const char* tag;
  const char* path;
};

// A backup made in this run (Ins_CopyFiles) and the INI file it backs up.
inline constexpr int kInsBackupCapacity = 16;
struct InsBackup {
  char backup[kInsPathSize];
  char file[kInsPathSize];
};

// InstallState: the run's state, owned by Ins_Main for the whole run.
struct InstallState {
  char post_office[kInsPathSize];  // starts "M:\MAILDATA"
  char common[kInsPathSize];       // the processor's common area
  char smtp[kInsPathSize];         // SMTP gateway directory
  char voxa[kInsPathSize];         // VOXA gateway directory
  char program_dir[kInsPathSize];  // program path up to its last backslash
  char ini_path[kInsPathSize];     // the install INI beside the program
  IniHandle* ini;                  // open on the install INI from Ins_Init on
  uint8_t create_common;           // 1: the user agreed to create the common area
  InsTag tags[kInsTagCapacity];    // in the order registered
  int16_t tag_count;
  InsBackup backups[kInsBackupCapacity];  // the backups this run made, in order
  int16_t backup_count;
};
