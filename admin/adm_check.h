// admin/adm_check.h: the subcommand `kestrel check`: one line per finding
// about the installation, each with what to do.
//
// Contract with the dispatcher (admin/adm_command.cpp):
// - argv[0] is "check"; argv[1 .. argc - 1] are the arguments after it, the
//   global options (--gateway-dir, --common-dir, --mail-drive) already taken
//   out. getopt_long may be used; the dispatcher has set optind to 0 so that
//   the parser starts afresh.
// - Once the command line is right, the installation that options point at
//   is read into *install (Adm_FindInstall) and looked at whatever its
//   status: a broken installation is what check is for. Its gateway_dir is
//   the gateway directory read ("" when only --common-dir was given).
// - Findings go to standard output; usage errors to standard error.
// - Returns 0 when all is well, 1 with warnings, 2 with errors
//   (kAdmExitUsage, also 2, for a wrong command line); --help prints the
//   usage and returns kAdmExitOk.
#pragma once

#include <string>
#include <vector>

#include "admin/adm_inst.h"

[[nodiscard]] int Adm_CheckMain(int argc, char** argv, const AdmOptions& options, AdmInstall* install) noexcept;

// One finding of the check, as `kestrel check --json` gives it.
struct AdmFinding {
  std::string level;   // "ok", "note", "warning" or "error"
  std::string check;   // short name of what was looked at
  std::string text;    // what was found
  std::string action;  // what to do ("" when nothing)
};

// Adm_CheckFindings: the findings of the check of install, in the order the
// check prints them (for the status page). install is read by the caller
// (Adm_FindInstall, whatever its result). May throw std::bad_alloc.
[[nodiscard]] std::vector<AdmFinding> Adm_CheckFindings(const AdmOptions& options, const AdmInstall& install);
