// admin/adm_inst.h: how the administration command finds the installation
// it works on, and the exit statuses every subcommand shares.
//
// The command reads the installation exactly as a run of KSTRL does, with
// the processor's own configuration steps (processor/cfg.h), in the same
// order, but without the lock: the gateway directory's SMTPGET.INI, section
// "KESTREL Local" (KSTRLPath, CallingGateway), the common area's
// KSCOMMON.INI, sections "KESTREL Common" and "VXA TYPES", the checks that
// derive the drop files, fetch program and temporary area, the VOXA
// gateway's INI, section "VXAGateway", and the SMTP address map
// "<MailDrive>:SMTP\ADDR_MAP.CFG". The numbered lines these steps write go
// to standard error (the run log's place).
//
// The gateway directory is --gateway-dir, else the working directory when
// it holds SMTPGET.INI (the command started in a gateway directory, as KSTRL
// is), else the gateway the configuration file names (admin/adm_conf.h),
// else the working directory. --common-dir names the
// common area in place of the SMTPGET.INI's KSTRLPath (a gateway directory
// is then optional; without one the configuration is read as the SMTP
// gateway's). Both accept host paths and DOS paths; a host path is turned
// into a DOS path on the drive of the drive table (KESTREL_DRIVES) that holds
// it. The mail drive is the processor's default, M, or --mail-drive.
//
// The VOXA gateway's directory is the directory of its INI (VOXAGatewayINI);
// the SMTP gateway's directory is known only when it is the one the command
// reads from.
#pragma once

#include <cstdint>
#include <string>

#include "common/file.h"
#include "processor/cfg.h"

// Exit statuses of the command (every subcommand's unless its own help
// says otherwise).
inline constexpr int kAdmExitOk = 0;         // done
inline constexpr int kAdmExitFailed = 1;     // the operation failed, or did only part of what was asked
inline constexpr int kAdmExitUsage = 2;      // the command line was wrong (the reason on standard error)
inline constexpr int kAdmExitNoInstall = 3;  // the installation was not found or cannot be read
inline constexpr int kAdmExitLockBusy = 4;   // the lock KSTRL.LCK stayed held for the whole wait

// What the global options asked for.
struct AdmOptions {
  const char* gateway_dir = nullptr;  // --gateway-dir (host or DOS path); nullptr: the working directory
  const char* common_dir = nullptr;   // --common-dir (host or DOS path)
  char mail_drive = '\0';             // --mail-drive; 0: the processor's default
  const char* config = nullptr;       // --config (host path)
  // From the configuration file (admin/adm_conf.h):
  const char* config_gateway_dir = nullptr;   // the gateway to read when started elsewhere
  const char* config_drives_file = nullptr;   // the file the drive table came from; nullptr: KESTREL_DRIVES
  const char* config_file = nullptr;          // the configuration file read, nullptr when none
  const char* config_smtp_gateway = nullptr;  // its smtp-gateway, nullptr when it names none
  const char* config_voxa_gateway = nullptr;  // its voxa-gateway, nullptr when it names none
  bool drives_malformed = false;              // KESTREL_DRIVES could not be read; no drive is mapped
};

struct AdmInstall {
  ProcConfig config;                     // as KSTRL reads it; owns the address tables
  char gateway_dir[kFilePathSize];       // the gateway directory read ("" when only --common-dir)
  char voxa_gateway_dir[kFilePathSize];  // the directory of VOXAGatewayINI ("" when unknown)
  int16_t status;                        // 0, or the first numbered failure of reading the configuration
  int16_t voxa_ini_result;               // the VOXA gateway's INI: 0 read; 360 not set; else CFG_LoadSections'
  int16_t map_result;                    // the address map: 1 read to its end; else CFG_LoadAddressMap's failure
};

// Adm_ToDosPath: arg as a DOS path: taken as it stands when it has a drive
// and colon or a backslash, else as a host path (Dos_HostToDos).
//   0; kDosErrPathNotFound no mapped drive holds the host path;
//   kDosErrInvalidFunction longer than a DOS path.
// REQUIRES: out holds kFilePathSize bytes.
[[nodiscard]] int16_t Adm_ToDosPath(const char* arg, char* out) noexcept;

// Adm_ToDosFile: a file the command writes (a chart, an export, a page):
// Adm_ToDosPath, and a host path on no drive of the table is written all the
// same, anywhere the user may write (Dos_HostToDosAnywhere maps its
// directory to a free drive letter).
//   0; kDosErrPathNotFound its directory does not exist (or no letter is
//   free); kDosErrInvalidFunction longer than a DOS path.
// REQUIRES: out holds kFilePathSize bytes.
[[nodiscard]] int16_t Adm_ToDosFile(const char* arg, char* out) noexcept;

// Adm_JoinPath: directory, a backslash and name; no second backslash after
// a directory that ends with one (the root "C:\").
[[nodiscard]] std::string Adm_JoinPath(const std::string& directory, const char* name);

// Adm_AddressMapPath: the SMTP address map that the processor opens as
// "<MailDrive>:SMTP\ADDR_MAP.CFG", written in full: relative to the mail
// drive's current directory, which is its root unless the working directory
// lies on it.
[[nodiscard]] std::string Adm_AddressMapPath(const ProcConfig& config);

// Adm_Plural: "1 line", "2 lines": count, a blank and word, with plural
// (default word + "s") unless count is 1.
[[nodiscard]] std::string Adm_Plural(long long count, const char* word, const char* plural = nullptr);

// Adm_DriveTable: what the drive table maps, in words, and where it came
// from: "KESTREL_DRIVES maps C: /srv/c, M: /srv/m", "KESTREL_DRIVES is not
// set: the default maps C: /", "KESTREL_DRIVES is empty: it maps no drive",
// "the configuration file F maps ...", or that KESTREL_DRIVES could not be
// read (options.drives_malformed).
[[nodiscard]] std::string Adm_DriveTable(const AdmOptions& options);

// Adm_UnmappedDriveText: "" when dos_path lies on a mapped drive (or has no
// drive); else e.g. "M:\KS lies on drive M:, which the drive table does not
// map (KESTREL_DRIVES is not set: the default maps C: /)".
[[nodiscard]] std::string Adm_UnmappedDriveText(const AdmOptions& options, const char* dos_path);

// Adm_CanWrite: whether a file can be made in directory: a probe file of a
// unique name, created exclusively and deleted at once.
[[nodiscard]] bool Adm_CanWrite(const char* directory) noexcept;

// Adm_OnUnmappedDrive: true when dos_path begins with a drive letter and
// colon that the drive table (KESTREL_DRIVES) does not hold.
[[nodiscard]] bool Adm_OnUnmappedDrive(const char* dos_path) noexcept;

// Adm_FindInstall: reads the installation that options point at into
// *install (cleared first). The run log becomes standard error.
//   kAdmExitOk          read; install->status is 0.
//   kAdmExitNoInstall   a path names nothing on the drive table, or the
//       configuration has a failure that stops a run of KSTRL (its numbered
//       line is on standard error; install->status holds the number). A
//       message saying so follows it on standard error unless say_so is
//       false (for a caller that goes on with what was read).
// The tables read stay in install->config either way; Adm_FreeInstall
// destroys them.
// REQUIRES: install not nullptr.
[[nodiscard]] int Adm_FindInstall(const AdmOptions& options, AdmInstall* install, bool say_so = true) noexcept;

// Adm_FreeInstall: destroys the address tables.
void Adm_FreeInstall(AdmInstall* install) noexcept;

// Adm_TakeLock: takes the processor's lock KSTRLPath\KSTRL.LCK as a run of
// KSTRL takes it (CFG_TakeLock), trying again for up to wait_seconds while
// another run holds it.
//   kAdmExitOk        held; release with CFG_ReleaseLock.
//   kAdmExitLockBusy  still held by another run at the end of the wait.
//   kAdmExitFailed    the lock file could not be opened otherwise (the
//       numbered line is on standard error, and a line naming the common
//       area when this user cannot write there).
[[nodiscard]] int Adm_TakeLock(const AdmInstall& install, int wait_seconds) noexcept;
