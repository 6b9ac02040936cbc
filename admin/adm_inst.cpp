// admin/adm_inst.cpp: finding and reading the installation.
#include "admin/adm_inst.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "common/spool.h"
#include "processor/log/log.h"

namespace {

// Turns the global options into DOS paths, reads the installation's configuration from them into
// an AdmInstall, and takes the processor's lock. Adm_FindInstall clears the struct, settles the
// directories and hands over to ReadConfiguration, where each step needs fields that an earlier
// one filled in. Failures come back as exit statuses, with their text on standard error. The lists
// hang on install->config even after a failed read, so Adm_FreeInstall is due either way.
// Adm_TakeLock stands apart and needs the KSTRLPath that a successful read leaves.
void JoinDos(char* out, const char* directory, const char* name) noexcept {
  const std::string path = Adm_JoinPath(directory, name);
  // A path of kFilePathSize characters would leave no room for the terminator. The result is then
  // "" and not a cut path, which could name another file; Adm_FindInstall tests for it.
  if (path.size() >= static_cast<size_t>(kFilePathSize)) {
    out[0] = '\0';
  } else {
    std::memcpy(out, path.c_str(), path.size() + 1);
  }
}

// Cuts text that does not fit and still terminates it, so a caller that must not lose the end
// checks the length first, as Adm_ToDosPath does.
void Copy(char* out, size_t size, const char* text) noexcept { std::snprintf(out, size, "%s", text); }

// Strips trailing backslashes but the one after a drive ("C:\").
void TrimSeparator(char* path) noexcept {
  // "C:\KS\\" becomes "C:\KS", but "C:\" stays: without its backslash it would mean the current
  // directory of drive C, not the root.
  size_t n = std::strlen(path);
  while (n > 0 && (path[n - 1] == '\\' || path[n - 1] == '/') && !(n == 3 && path[1] == ':')) path[--n] = '\0';
}

// Returns the exit status so that Adm_FindInstall can report and leave in one statement.
int NoPath(const char* what, const char* arg) noexcept {
  std::fprintf(stderr, "kestrel: %s %s lies on no drive of the drive table (KESTREL_DRIVES)\n", what, arg);
  return kAdmExitNoInstall;
}

// Makes *list, unless made, with a window as large as one block allows, so
// that it never spills into an overflow file. The processor's lists keep 2
// to 6 entries in memory and the rest in a file of the common or temporary
// area; this command may run as a user who cannot write there, or on a
// read-only common area, and would then drop every prefix or post office
// beyond the window (376 and its kin, once per entry) and classify their
// mail wrongly. A directory that does not exist makes nothing: the
// processor's own step then reports as it does in a run.
void MakeWholeList(Spool** list, uint16_t record_size, const char* directory) noexcept {
  // A list that exists is left as it is, so this has to run before the step that would otherwise
  // make the list. The division gives the most records that fit in 65535 bytes: 655 for records of
  // 100 bytes.
  if (*list != nullptr || directory[0] == '\0') return;
  (void)Spool_Create(list, record_size, static_cast<uint16_t>(0xFFFF / record_size), directory, kSpoolForward);
}

// The steps of a KSTRL run's configuration, without the lock.
int16_t ReadConfiguration(AdmInstall* install, const AdmOptions& options, const char* common_dir) noexcept {
  ProcConfig* config = &install->config;
  char path[kFilePathSize];
  // The local section comes first because it can supply KSTRLPath, on which all later steps rest.
  if (install->gateway_dir[0] != '\0') {
    Copy(config->LaunchPath, sizeof config->LaunchPath, install->gateway_dir);
    static const char* const kLocal[] = {"KESTREL Local", nullptr};
    JoinDos(path, install->gateway_dir, "SMTPGET.INI");
    const int16_t local = CFG_LoadSections(config, path, kLocal);
    // With --common-dir given, a failed read is tolerated, since the common area is then known
    // without the INI.
    if (local != 0 && common_dir == nullptr) return local;
  }
  // Copied after the local section is loaded, so the command line wins over the INI's KSTRLPath.
  if (common_dir != nullptr) Copy(config->KSTRLPath, sizeof config->KSTRLPath, common_dir);
  if (config->KSTRLPath[0] == '\0') return ERR_Report(kCfgNoCommonArea, 0, 0, "KESTREL Common Area Not Specified");
  // Read only for the common area, the configuration is that of the SMTP
  // gateway: the gateway's name matters to KSTRL only.
  if (config->CallingGateway[0] == '\0' && install->gateway_dir[0] == '\0') {
    Copy(config->CallingGateway, sizeof config->CallingGateway, "SMTP");
  }
  if (options.mail_drive != '\0') config->CommandLine.MailDrive = options.mail_drive;
  static const char* const kCommon[] = {"KESTREL Common", "VXA TYPES", nullptr};
  JoinDos(path, config->KSTRLPath, "KSCOMMON.INI");
  // Made before the sections are loaded, while the list pointer is still null; afterwards
  // MakeWholeList would do nothing if loading had made a smaller list.
  MakeWholeList(&config->VXAPrefixList, kVXAPrefixSize, config->KSTRLPath);
  int16_t result = CFG_LoadSections(config, path, kCommon);
  // The checks forget a VOXA INI that names no file (361).
  const bool voxa_ini_named = config->VOXAGatewayINI[0] != '\0';
  if (result == 0) result = CFG_Validate(config);
  if (result != 0) return result;
  // These two wait for CFG_Validate, which derives TemporaryArea, and still come before the VOXA
  // INI and the address map are loaded.
  MakeWholeList(&config->IndirectPOList, sizeof(IndirectPOEntry), config->TemporaryArea);
  MakeWholeList(&config->AddressMapList, sizeof(AddressMapEntry), config->TemporaryArea);
  if (config->VOXAGatewayINI[0] != '\0') {
    static const char* const kVoxa[] = {"VXAGateway", nullptr};
    // Kept in the install and not returned: an unreadable VOXA INI, like a failed address map
    // below, does not make the installation unreadable.
    install->voxa_ini_result = CFG_LoadSections(config, config->VOXAGatewayINI, kVoxa);
    if (File_GetDirectory(install->voxa_gateway_dir, config->VOXAGatewayINI) != 0) install->voxa_gateway_dir[0] = '\0';
  } else {
    // The name is empty here for one of two reasons: it was set and the checks dropped it, or it
    // was never set. The flag saved before CFG_Validate tells them apart.
    install->voxa_ini_result = voxa_ini_named ? kCfgBadVoxaIni : kCfgNoVoxaIni;
  }
  install->map_result = CFG_LoadAddressMap(config);
  return 0;
}

}  // namespace

std::string Adm_JoinPath(const std::string& directory, const char* name) {
  if (!directory.empty() && directory.back() == '\\') return directory + name;
  return directory + "\\" + name;
}

std::string Adm_AddressMapPath(const ProcConfig& config) {
  const char drive = config.CommandLine.MailDrive;
  char cwd[kFilePathSize];
  // Masking out 0x20 makes the letter comparison ignore case. With mail drive M, working directory
  // "M:\KS" gives "M:\KS\SMTP\ADDR_MAP.CFG", while "C:\KS" gives "M:\SMTP\ADDR_MAP.CFG".
  if (Dos_GetCwd(cwd, sizeof cwd) == 0 && (cwd[0] & ~0x20) == (drive & ~0x20) && cwd[1] == ':') {
    return Adm_JoinPath(cwd, "SMTP\\ADDR_MAP.CFG");
  }
  return std::string(1, drive) + ":\\SMTP\\ADDR_MAP.CFG";
}

std::string Adm_Plural(long long count, const char* word, const char* plural) {
  return std::to_string(count) + " " + (count == 1 ? word : plural != nullptr ? plural : std::string(word) + "s");
}

std::string Adm_DriveTable(const AdmOptions& options) {
  // Tested first because no drive is mapped in this state, and the texts below would blame an
  // empty or unset variable instead.
  if (options.drives_malformed)
    return "KESTREL_DRIVES cannot be read (standard error names the bad item), so no drive is mapped";
  // Null means not set and "" means set but empty; the two lead to different sentences below.
  const char* table = Dos_GetEnv("KESTREL_DRIVES");
  std::string mapped;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if (!Dos_DriveExists(letter)) continue;
    const std::string root = std::string(1, letter) + ":\\";
    char host[512];
    if (Dos_ResolvePath(root.c_str(), host, sizeof host) != 0) host[0] = '\0';
    mapped += (mapped.empty() ? "" : ", ") + root.substr(0, 2) + " " + host;
  }
  if (table == nullptr && options.config_drives_file != nullptr) {
    return std::string("the configuration file ") + options.config_drives_file + " maps " + mapped;
  }
  if (table == nullptr) return "KESTREL_DRIVES is not set: the default maps " + mapped;
  if (mapped.empty()) return "KESTREL_DRIVES is empty: it maps no drive";
  return "KESTREL_DRIVES maps " + mapped;
}

std::string Adm_UnmappedDriveText(const AdmOptions& options, const char* dos_path) {
  if (!Adm_OnUnmappedDrive(dos_path)) return "";
  // Clearing 0x20 gives the capital letter; the test above has already made sure that this is a
  // letter.
  const char letter = static_cast<char>(dos_path[0] & ~0x20);
  return std::string(dos_path) + " lies on drive " + letter + ":, which the drive table does not map (" +
         Adm_DriveTable(options) + ")";
}

int16_t Adm_ToDosPath(const char* arg, char* out) noexcept {
  out[0] = '\0';
  const bool dos = std::strchr(arg, '\\') != nullptr ||
                   (((arg[0] >= 'A' && arg[0] <= 'Z') || (arg[0] >= 'a' && arg[0] <= 'z')) && arg[1] == ':');
  if (!dos) return Dos_HostToDos(arg, out, kFilePathSize);
  // Checked before Copy, which would shorten the path silently; out is still "" when this fails.
  if (std::strlen(arg) >= static_cast<size_t>(kFilePathSize)) return kDosErrInvalidFunction;
  Copy(out, kFilePathSize, arg);
  return kDosOk;
}

bool Adm_CanWrite(const char* directory) noexcept {
  char probe[kFilePathSize];
  DosFile* f = nullptr;
  // The "x" mode refuses a file that already exists, so the delete below removes only the probe
  // made here.
  const bool writable = File_MakeUniqueName(probe, directory, "CHK") == 0 && File_Open(&f, probe, "w+bx") == 0;
  if (f != nullptr) {
    (void)File_Close(f);
    (void)File_Delete(probe);
  }
  return writable;
}

int16_t Adm_ToDosFile(const char* arg, char* out) noexcept {
  const int16_t rc = Adm_ToDosPath(arg, out);
  // Only a host path that no mapped drive holds gets the second attempt; a path that is too long
  // fails at once.
  if (rc != kDosErrPathNotFound || std::strchr(arg, '\\') != nullptr) return rc;
  return Dos_HostToDosAnywhere(arg, out, kFilePathSize);
}

bool Adm_OnUnmappedDrive(const char* dos_path) noexcept {
  const char c = dos_path[0];
  return ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && dos_path[1] == ':' && Dos_DriveExists(c) == 0;
}

int Adm_FindInstall(const AdmOptions& options, AdmInstall* install, bool say_so) noexcept {
  // Wipes the list pointers too, so an install that was read before must go through
  // Adm_FreeInstall first or its lists are lost.
  std::memset(install, 0, sizeof *install);
  CFG_SetDefaults(&install->config);
  // Done before any configuration step, so that their numbered lines already go to standard error.
  LOG_ToStandardError();
  if (options.drives_malformed) {
    if (say_so) std::fprintf(stderr, "kestrel: %s; correct it\n", Adm_DriveTable(options).c_str());
    return kAdmExitNoInstall;
  }
  char common[kFilePathSize] = "";
  if (options.common_dir != nullptr) {
    if (Adm_ToDosPath(options.common_dir, common) != 0) return NoPath("common directory", options.common_dir);
    TrimSeparator(common);
  }
  if (options.gateway_dir != nullptr) {
    if (Adm_ToDosPath(options.gateway_dir, install->gateway_dir) != 0) {
      return NoPath("gateway directory", options.gateway_dir);
    }
  } else if (options.common_dir == nullptr) {
    const bool mapped = Dos_GetCwd(install->gateway_dir, kFilePathSize) == 0;
    char local_ini[kFilePathSize];
    JoinDos(local_ini, install->gateway_dir, "SMTPGET.INI");
    // A working directory on no mapped drive, or a path too long for JoinDos, counts as not being
    // a gateway directory.
    const bool in_gateway = mapped && local_ini[0] != '\0' && File_Exists(local_ini, 0) != 0;
    // The configured gateway replaces the working directory only if that holds no SMTPGET.INI.
    // With neither, a mapped working directory is kept and reading it reports what is lacking.
    if (!in_gateway && options.config_gateway_dir != nullptr) {
      if (Adm_ToDosPath(options.config_gateway_dir, install->gateway_dir) != 0) {
        return NoPath("gateway directory", options.config_gateway_dir);
      }
    } else if (!mapped) {
      std::fprintf(stderr,
                   "kestrel: the working directory lies on no drive of the drive table (%s); "
                   "start in a gateway directory, give --gateway-dir or write the configuration file with "
                   "kestrel setup\n",
                   Adm_DriveTable(options).c_str());
      return kAdmExitNoInstall;
    }
  }
  TrimSeparator(install->gateway_dir);
  // Skipped for "", which is what --common-dir without --gateway-dir leaves.
  if (install->gateway_dir[0] != '\0' && File_Exists(install->gateway_dir, kDosAttrDirectory) == 0) {
    if (Adm_OnUnmappedDrive(install->gateway_dir)) {
      std::fprintf(stderr, "kestrel: no gateway directory: %s\n",
                   Adm_UnmappedDriveText(options, install->gateway_dir).c_str());
    } else {
      std::fprintf(stderr, "kestrel: no gateway directory %s\n", install->gateway_dir);
    }
    return kAdmExitNoInstall;
  }
  // Set beforehand because ReadConfiguration can return early, and the 0 left by the memset would
  // claim that the VOXA INI was read.
  install->voxa_ini_result = kCfgNoVoxaIni;
  install->map_result = 0;
  install->status = ReadConfiguration(install, options, options.common_dir != nullptr ? common : nullptr);
  if (install->status != 0) {
    if (say_so) {
      // Most often the common area lies on a drive the table lacks.
      const std::string unmapped = Adm_UnmappedDriveText(options, install->config.KSTRLPath);
      std::fprintf(stderr, "kestrel: the installation %s cannot be read (failure %d, above)%s%s\n",
                   install->gateway_dir[0] != '\0' ? install->gateway_dir : common, install->status,
                   unmapped.empty() ? "" : ": its common area ", unmapped.c_str());
    }
    return kAdmExitNoInstall;
  }
  return kAdmExitOk;
}

void Adm_FreeInstall(AdmInstall* install) noexcept { CFG_FreeLists(&install->config); }

int Adm_TakeLock(const AdmInstall& install, int wait_seconds) noexcept {
  // The steady clock keeps the wait right when the system time is changed. A negative wait counts
  // as 0, which still makes one attempt.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait_seconds < 0 ? 0 : wait_seconds);
  for (;;) {
    const int16_t result = CFG_TakeLock(install.config.KSTRLPath);
    if (result == 0) return kAdmExitOk;
    // Anything but a held lock is not retried, as waiting for another run would not cure it.
    if (result != kCfgLockHeld) {
      if (!Adm_CanWrite(install.config.KSTRLPath)) {
        std::fprintf(stderr,
                     "kestrel: the common area %s is not writable for this user, so the lock KSTRL.LCK cannot "
                     "be taken there; run kestrel as the gateways' user (kestrel check says more)\n",
                     install.config.KSTRLPath);
      }
      return kAdmExitFailed;
    }
    // Checked only after a failed attempt, so the lock is tried once more after the last sleep and
    // the wait can overrun slightly.
    if (std::chrono::steady_clock::now() >= deadline) {
      std::fprintf(stderr,
                   "kestrel: %s\\KSTRL.LCK is still held by a running poll after %d s; try again or give "
                   "a longer --wait\n",
                   install.config.KSTRLPath, wait_seconds);
      return kAdmExitLockBusy;
    }
    // A poll holds the lock for a moment; look again soon.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}
