// admin/adm_conf.h: the administration command's configuration file, which
// tells `kestrel` where its installation is, so that an administrator's
// shell needs neither KESTREL_DRIVES nor a start in a gateway directory.
//
// The file: --config FILE, else the environment's KESTREL_CONFIG (set but
// empty: no file), else /etc/kestrel/kestrel.conf. Lines "KEY = VALUE";
// blank lines and lines beginning with '#' are skipped. Keys:
//   drives        the drive table, as KESTREL_DRIVES writes it
//   smtp-gateway  the SMTP gateway's directory (DOS path)
//   voxa-gateway  the VOXA gateway's directory (DOS path)
//   mail-drive    the drive of the address map (a letter)
// Every key is optional. `kestrel setup` writes the file from the
// installation the command reads where it is started.
//
// What it gives stands behind what the command is told: KESTREL_DRIVES in
// the environment before `drives`, --mail-drive before `mail-drive`, and
// --gateway-dir, --common-dir or a start in a gateway directory (one that
// holds SMTPGET.INI) before the gateways (the SMTP gateway's first). Only
// the command reads the file: the gateways' runs of KSTRL read their
// KESTREL_DRIVES and INI files as before.
#pragma once

#include <string>

#include "admin/adm_inst.h"

inline constexpr char kAdmDefaultConfig[] = "/etc/kestrel/kestrel.conf";

struct AdmConfig {
  std::string path;    // the file in use ("" when none)
  bool found = false;  // the file was there and read
  std::string drives;
  std::string smtp_gateway;
  std::string voxa_gateway;
  char mail_drive = '\0';
};

// Adm_ConfigPath: the configuration file's host path for the --config value
// given (nullptr when none): see above. "" when KESTREL_CONFIG is empty.
[[nodiscard]] std::string Adm_ConfigPath(const char* option);

// Adm_ParseConfig: reads text (the file at path, for messages) into *config.
//   true; false with *problem set to "PATH:LINE: what is wrong".
[[nodiscard]] bool Adm_ParseConfig(const std::string& text, const std::string& path, AdmConfig* config,
                                   std::string* problem);

// Adm_LoadConfig: finds and reads the configuration file (Adm_ConfigPath)
// and applies it: the drive table (unless KESTREL_DRIVES is set), and in
// *options the mail drive and the gateway directory to fall back on.
// A missing file is no configuration, unless --config or KESTREL_CONFIG
// named it and may_be_missing is false (setup, which writes it, sets it).
//   kAdmExitOk; kAdmExitNoInstall (reported on standard error): the named
//   file is missing or unreadable, a line is wrong, or its drive table is
//   malformed.
// REQUIRES: config and options not nullptr; options' --config set.
[[nodiscard]] int Adm_LoadConfig(const char* option, bool may_be_missing, AdmConfig* config,
                                 AdmOptions* options) noexcept;

// Adm_SetupMain: `kestrel setup [--print]`: writes the configuration file
// from the drive table in force and the installation read where the command
// was started; argv[0] is "setup". Returns the exit status.
[[nodiscard]] int Adm_SetupMain(int argc, char** argv, const AdmOptions& options, const AdmConfig& config,
                                AdmInstall* install) noexcept;
