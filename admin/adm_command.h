// admin/adm_command.h: the administration command `kestrel`: global options,
// installation and dispatch to the subcommands.
//
//   kestrel [GLOBAL OPTION ...] queue|log|check|report|setup [ARGUMENT ...]
//
// Global options may stand anywhere before "--", also after the
// subcommand's name: --gateway-dir DIR, --common-dir DIR, --mail-drive X
// (admin/adm_inst.h says what each does), --config FILE (admin/adm_conf.h).
// The configuration file is read before the subcommand runs. --help and --version before the
// subcommand are the command's own; after it, --help is the subcommand's.
// Each subcommand reads the installation (Adm_FindInstall) once its own
// command line is known to be right: the queue subcommand needs a readable
// one (else exit status 3); log and check go on whatever its state.
#pragma once

// Adm_Main: the whole command; returns its exit status (admin/adm_inst.h).
// drives_malformed: KESTREL_DRIVES could not be read (the platform named the
// bad item on standard error) and the drive table is empty; --help and
// --version still answer, check says so as an error, every other command
// ends with status 3.
[[nodiscard]] int Adm_Main(int argc, char** argv, bool drives_malformed = false) noexcept;
