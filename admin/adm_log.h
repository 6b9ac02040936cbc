// admin/adm_log.h: the subcommand `kestrel log`: the activity log KSTRL.LOG
// of the common area, read and shown.
//
// Contract with the dispatcher (admin/adm_command.cpp):
// - argv[0] is "log"; argv[1 .. argc - 1] are the arguments after it, the
//   global options (--gateway-dir, --common-dir, --mail-drive) already taken
//   out. getopt_long may be used; the dispatcher has set optind to 0 so that
//   the parser starts afresh.
// - Once the command line is right, the installation that options point at
//   is read into *install (Adm_FindInstall); the log is read whenever that
//   named the common area (KSTRLPath), whatever the rest of it.
// - Results go to standard output, problems to standard error, each line
//   beginning "kestrel: log: ".
// - Returns the exit status (kAdmExit* of admin/adm_inst.h, or the
//   subcommand's own statuses, documented in its --help and the manual
//   page). --help prints the usage and returns kAdmExitOk.
#pragma once

#include "admin/adm_inst.h"

[[nodiscard]] int Adm_LogMain(int argc, char** argv, const AdmOptions& options, AdmInstall* install) noexcept;
