// admin/adm_check.cpp: `kestrel check`: the installation's set-up looked at
// piece by piece, as a run of KSTRL would meet it, one finding a line.
//
// Every finding has a level: ok, note (worth knowing, nothing wrong), warning
// (runs go on, but something is lost or will go wrong) or error (runs fail,
// or mail goes to the wrong place). The check changes nothing but a probe
// file it creates and deletes at once in each directory that must be
// writable; it never takes the lock, so polls may run meanwhile.
#include "admin/adm_check.h"

#include <getopt.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "admin/adm_dead.h"
#include "admin/adm_journal.h"
#include "admin/adm_qscan.h"
#include "common/spool.h"
#include "common/tok.h"
#include "processor/ini.h"
#include "processor/routing/dropfile.h"

namespace {

constexpr char kUsage[] =
    "Usage: kestrel check [--json]\n"
    "Checks the installation's set-up: the drive table and the paths of the INI\n"
    "files, each gateway's SMTPGET.INI, KSCOMMON.INI, the VOXA gateway's INI, the\n"
    "real fetch program, the address map, the directories the runs write, the\n"
    "lock, a fetched-messages file left behind, dead letters waiting in\n"
    "KSPMMFF.BAD, the drop files, scratch files of\n"
    "killed runs and who may read the files that hold mail. One line per finding,\n"
    "each with what to do.\n"
    "\n"
    "  --json   the findings as JSON\n"
    "  --help   this text\n"
    "\n"
    "Exit status: 0 all is well (ok and notes only); 1 warnings; 2 errors, or a\n"
    "wrong command line.\n";

// Free space below these figures is a warning, an error.
constexpr uint64_t kLowSpace = 16ull << 20;
// Both figures are bytes: 16 << 20 is 16 MB and 1 << 20 is 1 MB. Directory tests this smaller one
// first, so 512 KB free gives an error and 5 MB a warning; the other way round the warning would
// hide the error.
constexpr uint64_t kNoSpace = 1ull << 20;

// The level decides the exit status: Adm_CheckMain counts kWarning and kError alone, so a run with
// nothing but ok and note findings exits with 0.
enum class Level { kOk, kNote, kWarning, kError };

// These words go to both the text and the JSON output, so programs that read the JSON depend on
// them. The text output pads them to seven columns, the length of "warning"; a longer word would
// push its line out of step.
const char* LevelName(Level level) {
  switch (level) {
    case Level::kOk:
      return "ok";
    case Level::kNote:
      return "note";
    case Level::kWarning:
      return "warning";
    default:
      return "error";
  }
}

// Findings are kept in the order the checks ran and printed in that order. Both places that build
// one list the values by position, so the field order matters. An empty action makes the text
// output leave out its "; do: " part.
struct Finding {
  Level level;
  std::string check;   // short name of what was looked at
  std::string text;    // what was found
  std::string action;  // what to do ("" for ok)
};

std::string Join(const std::string& directory, const char* name) { return Adm_JoinPath(directory, name); }

// Callers pass kDosAttrDirectory where a directory is meant and leave the mask at 0 for plain
// files.
bool Exists(const std::string& path, uint8_t mask = 0) { return File_Exists(path.c_str(), mask) != 0; }

// The entries of one section of an INI file, read with the processor's INI
// reader. *found false when the section is missing; returns false when the
// file does not open.
bool ReadSection(const std::string& path, const char* section, bool* found,
                 std::vector<std::pair<std::string, std::string>>* entries) {
  *found = false;
  // The INI calls take no handle, so the open file is the reader's own state. This function closes
  // it before it returns, and a caller that wants two sections calls twice, as CommonIni does. A
  // failed open returns here without a close.
  if (INI_OpenFile(path.c_str(), 0) != 0) return false;
  if (INI_FindSection(section) == 0) {
    *found = true;
    // Both pointers come from the INI reader; emplace_back copies the text into strings, so the
    // entries outlive the close below. Repeated keys are kept in file order, which Value (last one
    // wins) and the count of Indirect_PO entries in VoxaIni both rely on.
    const char* key = nullptr;
    const char* value = nullptr;
    while (INI_GetNextEntry(&key, &value) == 0) entries->emplace_back(key, value);
  }
  (void)INI_CloseFile();
  // A file that opens but lacks the section also gives true. Callers must test *found as well,
  // since the two cases have different findings (356 for the file, 357 for the section).
  return true;
}

// The last value of key among entries ("" and false when none).
bool Value(const std::vector<std::pair<std::string, std::string>>& entries, const char* key, std::string* value) {
  // The loop runs to the end instead of stopping at the first match, so a key given as A and later
  // as B yields B. With no match *value is left as it was, which lets VoxaIniSetting carry a value
  // from one file past a later file that does not set it.
  bool found = false;
  for (const auto& [k, v] : entries) {
    if (Tok_SameName(k, key)) {
      *value = v;
      found = true;
    }
  }
  return found;
}

// Runs the checks over one installation and collects their findings. It keeps references to the
// install and the options, so both must outlive it. Run appends to findings_ without clearing it,
// so an object is meant for one run; a second would list everything twice.
class Checker {
 public:
  Checker(const AdmInstall& inst, const AdmOptions& options) : inst_(inst), config_(inst.config), options_(options) {}

  // The order matters. Drives comes first because the later paths are resolved through the drive
  // table. CommonArea then settles how far the rest can go, and Lock must run before FetchedFile,
  // DropFiles and Leftovers, which read lock_held_.
  void Run() {
    if (!Drives()) return;
    // "named" says that a common area is configured, "common" that it also exists. A configured
    // but missing directory gives true and false: LocalInis and Paths still run, and the checks
    // that look inside the common area do not.
    const bool named = !Common().empty();
    const bool common = CommonArea();
    // Without a common area nothing else of the configuration was read.
    if (!named && (inst_.gateway_dir[0] == '\0' || no_install_)) return;
    // Needs no common area: an SMTPGET.INI that lacks KSTRLPath is one of the things LocalIni
    // reports, and that is the case in which Run gets here with nothing named.
    LocalInis();
    if (!named) return;
    // Looks at the settings as text and at the drive table, so it is useful even when the common
    // area does not exist; an unmapped drive may be the very reason.
    Paths();
    if (!common) return;
    CommonIni();
    VoxaIni();
    FetchProgram();
    AddressMap();
    Writable();
    ActivityLog();
    MessageLimits();
    Lock();
    FetchedFile();
    DeadLetters();
    DropFiles();
    Leftovers();
    MailModes();
  }

  // Refers to the checker's own vector, so it is valid as long as the checker lives and complete
  // once Run has returned.
  const std::vector<Finding>& findings() const { return findings_; }

 private:
  void Add(Level level, const std::string& check, const std::string& text, const std::string& action = "") {
    findings_.push_back({level, check, text, action});
  }

  std::string Common() const { return config_.KSTRLPath; }
  // A path setting, or the processor's default in the common area when the
  // configuration stopped before it supplied one.
  std::string Setting(const char* value, const char* default_name) const {
    // With the common area C:\KESTREL, an empty SMTPDropFile and the default DROPSMTP.BIN, the
    // result is C:\KESTREL\DROPSMTP.BIN. A value that is set is returned unchanged, even one
    // without a drive; Paths reports those.
    return value[0] != '\0' ? std::string(value) : Join(Common(), default_name);
  }

  // false when no drive is mapped: nothing else can be looked at.
  bool Drives() {
    if (options_.drives_malformed) {
      Add(Level::kError, "drives", Adm_DriveTable(options_) + ": every run of KSTRL ends with status 15 at once",
          "correct KESTREL_DRIVES: items X=/host/dir separated by ';', each letter once");
      return false;
    }
    // "any" turns true at the first mapped letter, "well" turns false at the first one whose root
    // is no directory. With C present and M mapped to a missing directory, M gets an error and
    // there is no ok line, but the result is still true, so the remaining checks run.
    bool any = false, well = true;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
      if (!Dos_DriveExists(letter)) continue;
      any = true;
      const std::string root = std::string(1, letter) + ":\\";
      char host[512];
      // The host path serves the message below. When it cannot be resolved the buffer is emptied,
      // since it would otherwise be read uninitialised.
      if (Dos_ResolvePath(root.c_str(), host, sizeof host) != 0) host[0] = '\0';
      if (!Exists(root, kDosAttrDirectory)) {
        well = false;
        Add(Level::kError, "drives", root + " is mapped to " + host + ", which is no directory",
            "create it, or correct the item " + std::string(1, letter) + "= of KESTREL_DRIVES");
      }
    }
    if (!any) {
      Add(Level::kError, "drives", Adm_DriveTable(options_) + ": no path of the installation can be found",
          "set KESTREL_DRIVES, e.g. C=/srv/kestrel/c;M=/srv/mail");
      return false;
    }
    if (well) Add(Level::kOk, "drives", Adm_DriveTable(options_));
    return true;
  }

  // Tries the causes from the most basic to the most specific and returns at the first that
  // applies, so exactly one common-area finding comes out of it. The order keeps a later test from
  // blaming a consequence of an earlier cause.
  bool CommonArea() {
    if (Common().empty() && inst_.gateway_dir[0] == '\0') {
      Add(Level::kError, "common-area",
          "no installation found: not started in a gateway directory on a mapped drive, and neither --gateway-dir "
          "nor --common-dir given",
          "start kestrel in a gateway directory, or give --gateway-dir DIR");
      return false;
    }
    // Must come before the look for SMTPGET.INI: on an unmapped drive that file cannot be found
    // either, and the finding would then speak of a missing INI instead of the drive. The message
    // takes the first two characters of the directory, such as D:, as the drive.
    if (Common().empty() && Adm_OnUnmappedDrive(inst_.gateway_dir)) {
      Add(Level::kError, "common-area",
          std::string(inst_.gateway_dir) + " lies on drive " + std::string(inst_.gateway_dir, 2) +
              ", which the drive table does not map",
          "map the drive in KESTREL_DRIVES, or give --gateway-dir on a mapped drive");
      // Makes Run stop after this finding. Otherwise LocalInis would go on to report the same
      // directory's SMTPGET.INI as one that cannot be opened.
      no_install_ = true;
      return false;
    }
    if (Common().empty() && !Exists(Join(inst_.gateway_dir, "SMTPGET.INI"))) {
      Add(Level::kError, "common-area",
          std::string(inst_.gateway_dir) + " is no gateway directory of an installation: it holds no SMTPGET.INI",
          "start kestrel in a gateway directory, or give --gateway-dir DIR");
      no_install_ = true;
      return false;
    }
    if (Common().empty()) {
      Add(Level::kError, "common-area",
          "no common area: " +
              (inst_.gateway_dir[0] != '\0' ? Join(inst_.gateway_dir, "SMTPGET.INI")
                                            : std::string("the gateway's SMTPGET.INI")) +
              " names no KSTRLPath (every run ends with 352)",
          "install again with KSTRLINS, or add KSTRLPath=<common area> to its section [KESTREL Local]");
      return false;
    }
    if (!Exists(Common(), kDosAttrDirectory)) {
      // The same symptom has two remedies: a directory on an unmapped drive may well exist on the
      // host, so the advice is then to map the drive and not to create the directory.
      const bool unmapped = Adm_OnUnmappedDrive(Common().c_str());
      Add(Level::kError, "common-area",
          "the common area " + Common() + " does not exist (every run ends with 353)" +
              (unmapped ? ": drive " + Common().substr(0, 2) + " is not in the drive table" : std::string()),
          unmapped ? "map the drive in KESTREL_DRIVES"
                   : "create it, or correct KSTRLPath in each gateway's SMTPGET.INI");
      return false;
    }
    Add(Level::kOk, "common-area", "the common area is " + Common());
    return true;
  }

  // One gateway directory's SMTPGET.INI and fetch program.
  void LocalIni(const std::string& directory, const char* gateway) {
    // gateway is the name the directory is expected to serve, "SMTP" or "VOXA"; it forms the
    // finding's name (gateway-SMTP) and is what CallingGateway is held against. A file that does
    // not open or lacks its section ends the check at once, since nothing further can be read from
    // it.
    const std::string ini = Join(directory, "SMTPGET.INI");
    std::vector<std::pair<std::string, std::string>> entries;
    bool section = false;
    const std::string check = std::string("gateway-") + gateway;
    if (!ReadSection(ini, "KESTREL Local", &section, &entries)) {
      Add(Level::kError, check, ini + " cannot be opened (every run of this gateway ends with 356)",
          "install again with KSTRLINS, which writes it");
      return;
    }
    if (!section) {
      Add(Level::kError, check, ini + " has no section [KESTREL Local] (every run of this gateway ends with 357)",
          "add the section with KSTRLPath and CallingGateway, or install again");
      return;
    }
    std::string path, calling;
    const bool has_path = Value(entries, "KSTRLPath", &path);
    const bool has_calling = Value(entries, "CallingGateway", &calling);
    // From here on faults add up instead of ending the check: one INI can get a finding for
    // KSTRLPath, one for CallingGateway and one for the program. The ok line appears only if none
    // of them did.
    bool well = true;
    if (!has_path) {
      well = false;
      Add(Level::kError, check, ini + " names no KSTRLPath (every run of this gateway ends with 352)",
          "add KSTRLPath=" + Common() + " to its section [KESTREL Local]");
    } else if (!Common().empty() && !Tok_SameName(path, Common())) {
      // Reached only when a common area is known to compare with; without one, an INI's own
      // KSTRLPath is accepted as it stands.
      well = false;
      Add(Level::kError, check,
          ini + " names the common area " + path + ", not " + Common() +
              ": the two gateways do not share their queues and lock",
          "make KSTRLPath the same in both gateways' SMTPGET.INI");
    }
    // A CallingGateway that is present is judged by its first four characters: SMTP2 passes in the
    // SMTP gateway's directory, VOXA does not. A value shorter than four characters is compared
    // whole, as substr stops at the end of the string.
    if (!has_calling) {
      well = false;
      Add(Level::kError, check, ini + " names no CallingGateway (every run of this gateway ends with 359)",
          std::string("add CallingGateway=") + gateway + " to its section [KESTREL Local]");
    } else if (!Tok_SameName(calling.substr(0, 4), gateway)) {
      well = false;
      Add(Level::kError, check,
          ini + " says CallingGateway=" + calling + " in the " + gateway +
              " gateway's directory: this gateway would be handed the other gateway's mail",
          std::string("set CallingGateway=") + gateway);
    }
    const std::string program = Join(directory, "SMTPGET.EXE");
    if (!Exists(program)) {
      well = false;
      Add(Level::kError, check, program + " is missing: the gateway has nothing to start when it polls",
          "install again with KSTRLINS, which puts KSTRL there under this name");
    }
    if (well) Add(Level::kOk, check, ini + ": CallingGateway=" + calling + ", KSTRLPath=" + path);
  }

  void LocalInis() {
    const std::string here = inst_.gateway_dir;
    const std::string voxa = inst_.voxa_gateway_dir;
    // The directory the command works from counts as the SMTP gateway's unless its CallingGateway
    // is VOXA. An absent or odd CallingGateway is thus checked as SMTP, and LocalIni reports what
    // is amiss with it.
    const bool here_is_voxa = !here.empty() && Tok_SameName(config_.CallingGateway, "VOXA");
    if (!here.empty()) LocalIni(here, here_is_voxa ? "VOXA" : "SMTP");
    // The VOXA directory is skipped when it is the one just checked, so its findings do not appear
    // twice.
    if (!voxa.empty() && !Tok_SameName(voxa, here)) LocalIni(voxa, "VOXA");
    // The configuration file of kestrel setup names both gateways: it knows
    // the SMTP gateway's directory when nothing else here does, and should
    // name the VOXA gateway that KSCOMMON.INI names.
    char named_smtp[kFilePathSize] = "", named_voxa[kFilePathSize] = "";
    // A name that cannot be turned into a DOS path is emptied, so that from here on an empty
    // buffer covers both "not configured" and "not reachable through the drive table's paths".
    if (options_.config_smtp_gateway != nullptr && Adm_ToDosPath(options_.config_smtp_gateway, named_smtp) != 0) {
      named_smtp[0] = '\0';
    }
    if (options_.config_voxa_gateway != nullptr && Adm_ToDosPath(options_.config_voxa_gateway, named_voxa) != 0) {
      named_voxa[0] = '\0';
    }
    // The SMTP directory is still open when the command works from the VOXA gateway or from none.
    // If the configuration file names it, it is checked; if not, a note says it was left out. When
    // the current directory is the SMTP gateway's, neither branch applies, because it was checked
    // above.
    if ((here.empty() || here_is_voxa) && named_smtp[0] != '\0') {
      LocalIni(named_smtp, "SMTP");
    } else if (here.empty() || here_is_voxa) {
      Add(Level::kNote, "gateway-SMTP", "the SMTP gateway's directory is not known from here, so it was not checked",
          "run kestrel check --gateway-dir <SMTP gateway directory> as well");
    }
    if (options_.config_file != nullptr) {
      const std::string file = options_.config_file;
      // The two VOXA directories are compared only when both are known. If either is missing there
      // is no contradiction to report, and the ok line shows "(none)" for a gateway the file does
      // not give.
      if (named_voxa[0] != '\0' && !voxa.empty() && !Tok_SameName(named_voxa, voxa)) {
        Add(Level::kWarning, "config",
            file + " names the VOXA gateway " + named_voxa + ", but VOXAGatewayINI lies in " + voxa,
            "run kestrel setup again in the SMTP gateway's directory");
      } else {
        Add(Level::kOk, "config",
            file + " names the SMTP gateway " + (named_smtp[0] != '\0' ? named_smtp : "(none)") +
                " and the VOXA gateway " + (named_voxa[0] != '\0' ? named_voxa : "(none)"));
      }
    }
  }

  void CommonIni() {
    const std::string ini = Join(Common(), "KSCOMMON.INI");
    std::vector<std::pair<std::string, std::string>> entries;
    bool common_section = false, types_section = false;
    if (!ReadSection(ini, "KESTREL Common", &common_section, &entries)) {
      Add(Level::kError, "common-ini", ini + " cannot be opened (every run ends with 356)",
          "install again with KSTRLINS, which brings it into the common area");
      return;
    }
    // ReadSection collects one section per opening, so the file is read a second time. Should this
    // second opening fail, types_section is false and the file is reported as lacking the section.
    std::vector<std::pair<std::string, std::string>> prefixes;
    (void)ReadSection(ini, "VXA TYPES", &types_section, &prefixes);
    if (!types_section) {
      Add(Level::kError, "common-ini", ini + " has no section [VXA TYPES] (every run ends with 357)",
          "add the section with the VOXA address prefixes (VXAaddr=...), or install again");
    }
    // Tested independently of the section above, so a file that lacks both gets two findings. They
    // differ in level because a run ends without [VXA TYPES] but merely logs the lack of [KESTREL
    // Common].
    if (!common_section) {
      Add(Level::kWarning, "common-ini", ini + " has no section [KESTREL Common]: every run logs 357",
          "add the section with VOXAGatewayINI=<the VOXA gateway's INI>");
    }
    if (types_section && common_section) {
      Add(Level::kOk, "common-ini",
          ini + ": " + Adm_Plural(config_.VXAPrefixCount, "VOXA address prefix", "VOXA address prefixes") +
              ", drop threshold " + std::to_string(config_.DropThreshold) + "%");
    }
  }

  // Every path setting on a drive of the table, written with its drive.
  void Paths() {
    // The table pairs each key with the value a run would use, defaults included, so a default
    // that inherits a bad drive from the common area is reported too. VOXAGatewayINI has no
    // default and comes from voxa_ini_.
    const std::pair<const char*, std::string> paths[] = {
        {"KSTRLPath", Common()},
        {"VOXAGatewayINI", voxa_ini_},
        {"SMTPDropFile", Setting(config_.SMTPDropFile, "DROPSMTP.BIN")},
        {"VOXADropFile", Setting(config_.VOXADropFile, "DROPVXA.BIN")},
        {"SMTPGetName", Setting(config_.SMTPGetName, "SMTPGET.BIN")},
        {"TemporaryArea", Setting(config_.TemporaryArea, "TEMP")},
    };
    bool well = true;
    for (const auto& [key, path] : paths) {
      // An empty setting is no path fault; for VOXAGatewayINI it is VoxaIni that reports it.
      // Skipped entries leave "well" alone, so the ok line can still appear.
      if (path.empty() || path == "\\") continue;
      // A path has a drive when its second character is a colon: C:\KESTREL\TEMP has one,
      // \KESTREL\TEMP has none. The size is tested first so that a path of one character is not
      // read past its end.
      const bool has_drive = path.size() >= 2 && path[1] == ':';
      if (has_drive && !Dos_DriveExists(path[0])) {
        well = false;
        Add(Level::kError, "paths",
            std::string(key) + "=" + path + " lies on drive " + path.substr(0, 2) +
                ", which the drive table does not map",
            "map the drive in KESTREL_DRIVES, or correct " + std::string(key));
      } else if (!has_drive) {
        well = false;
        Add(Level::kWarning, "paths",
            std::string(key) + "=" + path + " has no drive: it depends on the directory a run starts in",
            "write it with its drive letter and a full path");
      }
    }
    if (well) Add(Level::kOk, "paths", "every path setting lies on a mapped drive");
  }

  // Works on voxa_ini_ and not on config_.VOXAGatewayINI, which can be empty although the INI sets
  // it. That keeps "not set" (360) apart from "set, but there is no such file" (361).
  void VoxaIni() {
    if (voxa_ini_.empty()) {
      Add(Level::kError, "voxa-ini",
          "VOXAGatewayINI is not set: every run logs 360, and the VOXA gateway's indirect post offices are never "
          "read, so their mail goes to the wrong gateway",
          "add VOXAGatewayINI=<the VOXA gateway's INI> to [KESTREL Common] in " + Join(Common(), "KSCOMMON.INI"));
      return;
    }
    if (!Exists(voxa_ini_)) {
      Add(Level::kError, "voxa-ini",
          voxa_ini_ +
              " (VOXAGatewayINI) does not exist: every run logs 361 and still exits 0, and the indirect "
              "post offices are not read, so their mail goes to the wrong gateway",
          "correct VOXAGatewayINI in " + Join(Common(), "KSCOMMON.INI") + ", or put the VOXA gateway's INI there");
      return;
    }
    std::vector<std::pair<std::string, std::string>> entries;
    bool section = false;
    if (!ReadSection(voxa_ini_, "VXAGateway", &section, &entries)) {
      Add(Level::kError, "voxa-ini", voxa_ini_ + " cannot be read: every run logs 356",
          "give the file read permission for the gateways' user");
      return;
    }
    if (!section) {
      Add(Level::kWarning, "voxa-ini",
          voxa_ini_ + " has no section [VXAGateway]: every run logs 357 and no indirect post office is known",
          "check that VOXAGatewayINI names the VOXA gateway's own INI");
      return;
    }
    // Indirect_PO may occur many times, one entry per post office, so the entries are counted and
    // not looked up with Value. A count of 0 is a note, not a warning, since a site may have no
    // such post offices.
    long indirect = 0;
    for (const auto& [key, value] : entries) indirect += Tok_SameName(key, "Indirect_PO") ? 1 : 0;
    Add(indirect > 0 ? Level::kOk : Level::kNote, "voxa-ini",
        voxa_ini_ + ": " + Adm_Plural(indirect, "indirect post office"),
        indirect > 0 ? "" : "none is reached through the VOXA gateway; add Indirect_PO= entries if some are");
  }

  void FetchProgram() {
    if (Common().empty()) return;
    const std::string program = Setting(config_.SMTPGetName, "SMTPGET.BIN");
    // Existence is tested first, so that a missing file is reported as missing and not as one
    // without execute permission.
    if (!Exists(program)) {
      Add(Level::kError, "fetch-program",
          program + " (SMTPGetName) does not exist: every run ends with 362 and no mail is fetched",
          "put the post office's fetch program there (KSTRLINS keeps it as SMTPGET.BIN), or correct SMTPGetName");
    } else if (!Dos_CanExecute(program.c_str())) {
      Add(Level::kError, "fetch-program",
          program + " cannot be started (no execute permission, or not a program): every refill fails",
          "give it execute permission (chmod +x on the host)");
    } else {
      Add(Level::kOk, "fetch-program", program + " is present and can be started");
    }
  }

  void AddressMap() {
    // Opened as the processor opens it; named in full.
    char map[kFilePathSize];
    // There is no backslash after the colon: with mail drive M this gives M:SMTP\ADDR_MAP.CFG,
    // which in DOS is relative to that drive's current directory. This form is used for the trial
    // opening, while the messages show the full form from Adm_AddressMapPath.
    std::snprintf(map, sizeof map, "%c:%s", config_.CommandLine.MailDrive, "SMTP\\ADDR_MAP.CFG");
    const std::string path = Adm_AddressMapPath(config_);
    const std::string action = "make " + path + " readable, one line per post office: NETWORK/PO domain";
    if (!Dos_DriveExists(config_.CommandLine.MailDrive)) {
      Add(Level::kError, "address-map",
          "the mail drive " + path.substr(0, 2) + " is not mapped: every run logs 370 and no post office goes to SMTP",
          "map the mail drive in KESTREL_DRIVES (or give --mail-drive)");
    } else if (inst_.status != 0) {
      // With a nonzero status the configuration stopped early, so map_result and AddressMapCount
      // say nothing about the map. All that can be checked then is whether the file opens, and a
      // success is a note because its lines remain unread.
      DosFile* f = nullptr;
      if (File_Open(&f, map, "rb") != 0) {
        Add(Level::kError, "address-map", path + " cannot be opened: every run logs 370", action);
      } else {
        (void)File_Close(f);
        Add(Level::kNote, "address-map", path + " opens; its lines were not read (the configuration stops earlier)");
      }
    } else if (inst_.map_result != 1) {
      // A map_result of 1 is the one value taken as success; any other goes into the message. The
      // count below is looked at only after that, so an unreadable map is not reported as an empty
      // one.
      Add(Level::kError, "address-map",
          path + " cannot be read (" + std::to_string(inst_.map_result) +
              "): the post offices it names are routed to the wrong gateway",
          action);
    } else if (config_.AddressMapCount == 0) {
      Add(Level::kWarning, "address-map", path + " is empty: no post office is routed to the SMTP gateway by it",
          "add the post offices the SMTP gateway serves");
    } else {
      Add(Level::kOk, "address-map", path + ": " + Adm_Plural(config_.AddressMapCount, "post office"));
    }
  }

  // A directory the runs write into: there, writable, and with room.
  void Directory(const std::string& path, const char* what, bool missing_is_made) {
    // missing_is_made marks a directory that a run creates for itself. Writable sets it for the
    // temporary area alone; for the others a missing directory is an error. After a failed
    // existence or write test the later ones are skipped, so each call adds one finding.
    if (!Exists(path, kDosAttrDirectory)) {
      if (missing_is_made) {
        Add(Level::kNote, "writable", std::string(what) + " " + path + " does not exist; the next run creates it");
      } else {
        Add(Level::kError, "writable", std::string(what) + " " + path + " does not exist", "create it");
      }
      return;
    }
    if (!Adm_CanWrite(path.c_str())) {
      Add(Level::kError, "writable", std::string(what) + " " + path + " is not writable: runs fail there",
          "give the gateways' user write permission on it");
      return;
    }
    DosDiskFree space{};
    // A path without a drive letter passes 0 instead of a letter. If the free space cannot be
    // found, the directory is still reported as ok, because the write test above has already
    // passed.
    const char drive = path.size() >= 2 && path[1] == ':' ? path[0] : 0;
    if (Dos_FreeSpace(drive, &space) != 0) {
      Add(Level::kOk, "writable", std::string(what) + " " + path + " is writable (free space unknown)");
      return;
    }
    // The cast makes the whole product 64 bits wide. 512 bytes times 8 sectors times 1048576
    // clusters is 4 GB, or 2 to the 32nd, which would wrap to 0 in 32 bits and be reported as a
    // full disk. The shift by 20 in the text below rounds down to whole MB, so 1048575 bytes show
    // as 0 MB.
    const uint64_t free =
        static_cast<uint64_t>(space.bytes_per_sector) * space.sectors_per_cluster * space.available_clusters;
    const std::string text =
        std::string(what) + " " + path + " is writable, " + std::to_string(free >> 20) + " MB free";
    if (free < kNoSpace) {
      Add(Level::kError, "writable", text + ": runs will fail to store and deliver mail", "free space on its drive");
    } else if (free < kLowSpace) {
      Add(Level::kWarning, "writable", text + ": little room for queued mail", "free space on its drive");
    } else {
      Add(Level::kOk, "writable", text);
    }
  }

  void Writable() {
    if (!Common().empty()) {
      Directory(Common(), "the common area", false);
      Directory(Setting(config_.TemporaryArea, "TEMP"), "the temporary area", true);
    }
    if (inst_.gateway_dir[0] != '\0') Directory(inst_.gateway_dir, "the gateway directory", false);
    // With both gateway settings on one directory the second look is skipped, which spares a
    // duplicate finding and a second probe file.
    if (inst_.voxa_gateway_dir[0] != '\0' && !Tok_SameName(inst_.voxa_gateway_dir, inst_.gateway_dir)) {
      Directory(inst_.voxa_gateway_dir, "the VOXA gateway directory", false);
    }
  }

  // The activity log: every run opens it for appending before anything
  // else, and ends with 850 (status 82) when that fails. Looked at by its
  // attributes only: opening it could keep a poll that starts meanwhile out.
  void ActivityLog() {
    const std::string log = Join(Common(), "KSTRL.LOG");
    uint8_t attributes = 0;
    // The cases go from "not there" (fine, as a run creates it) through other failures to the
    // attributes. The directory bit is tested before the read-only bit, so a directory with both
    // is reported as a directory.
    const int16_t rc = Dos_GetAttributes(log.c_str(), &attributes);
    if (rc == kDosErrFileNotFound) {
      Add(Level::kOk, "activity-log", log + " is not there yet: the next run creates it");
    } else if (rc != kDosOk) {
      Add(Level::kWarning, "activity-log", log + " cannot be looked at (" + std::to_string(rc) + ")",
          "make sure the gateways' user can write it");
    } else if ((attributes & kDosAttrDirectory) != 0) {
      Add(Level::kError, "activity-log",
          log + " is a directory: every run ends with status 82 (850) and delivers nothing",
          "move it away; the next run creates the activity log");
    } else if ((attributes & kDosAttrReadOnly) != 0) {
      Add(Level::kError, "activity-log",
          log + " is read-only: every run ends with status 82 (850) and delivers nothing",
          "give the gateways' user write permission on it");
    } else {
      Add(Level::kOk, "activity-log", log + " is a file and not read-only");
    }
  }

  // A gateway whose polls give a -N that does not fit the 8-bit message
  // limit: KSTRL takes its low 8 bits (-N300 is 44, -N256 is 0) and says so
  // in a note that opens the run's records. Only each gateway's last run
  // counts: once its command line is mended the warning goes.
  void MessageLimits() {
    const std::string log = Join(Common(), "KSTRL.LOG");
    if (!Exists(log)) return;
    constexpr char kPrefix[] = "KSTRL -N";
    // pending holds, per gateway, the -N note that was just read; last_run holds the note that
    // belonged to its latest run. A note followed by a run moves from one to the other, and any
    // other event in between drops it, so a note is tied only to the run record that comes right
    // after it for that gateway.
    std::map<std::string, std::string> pending, last_run;
    long unreadable = 0;
    (void)Journal_Walk(log.c_str(), &unreadable, [&](const JournalEvent& e) {
      const std::string gateway = e.record.gateway;
      if (e.kind == JournalKind::kNote && std::strncmp(e.record.text, kPrefix, sizeof kPrefix - 1) == 0) {
        pending[gateway] = e.record.text;
      } else if (e.kind == JournalKind::kRun) {
        // Assigned even when nothing is pending: a later run without a note replaces the old text
        // with an empty string. A gateway that ran first with -N300 and then with -N50 therefore
        // gets no warning.
        last_run[gateway] = pending[gateway];
        pending[gateway].clear();
      } else {
        pending[gateway].clear();
      }
    });
    for (const auto& [gateway, note] : last_run) {
      if (note.empty()) continue;
      // "KSTRL -N300 taken as 44: ..."
      const size_t as = note.find(" taken as ");
      // In "KSTRL -N300 taken as 44: ..." the option starts at 6, after "KSTRL ", and " taken as "
      // is found at 11, so 5 characters give -N300. That phrase is 10 characters long, so the
      // number starts at 21 and runs to the colon at 23, giving 44. Without the phrase, everything
      // from 6 on is shown and the number becomes "?".
      const std::string given = note.substr(6, as == std::string::npos ? std::string::npos : as - 6);
      const std::string taken = as == std::string::npos ? "?" : note.substr(as + 10, note.find(':', as) - as - 10);
      Add(Level::kWarning, "message-limit",
          "the last poll of the " + gateway + " gateway gave " + given + ", which KSTRL takes as " + taken +
              " (the message limit holds 0 to 255): " +
              (taken == "0" ? "its polls deliver nothing and never fetch" : "each poll delivers at most " + taken),
          "correct -N in the " + gateway + " gateway's command line for its fetch program (at most 255)");
    }
  }

  void Lock() {
    const std::string lock = Join(Common(), "KSTRL.LCK");
    int32_t pid = 0;
    char program[256];
    const int16_t held = Dos_LockHolder(lock.c_str(), &pid, program, sizeof program);
    // Remembered for FetchedFile, DropFile and Leftovers, which then lower their findings to a
    // note because a running poll may account for what they see. It is the state at this moment; a
    // poll may start or end while the later checks run.
    lock_held_ = held == 1;
    if (held == kDosErrFileNotFound) {
      Add(Level::kOk, "lock", lock + " is not there yet: no run has started");
    } else if (held == 0) {
      Add(Level::kOk, "lock", lock + " is free: no poll is running");
    } else if (held == 1) {
      Add(Level::kNote, "lock",
          lock + " is held by process " + (pid > 0 ? std::to_string(pid) : std::string("(unknown)")) +
              (program[0] != '\0' ? std::string(" (") + program + ")" : std::string()) +
              ": a poll or a queue command is running",
          "if it stays held for long, that process hangs: look at it before ending it");
    } else {
      Add(Level::kNote, "lock", "who holds " + lock + " cannot be told on this host");
    }
  }

  void FetchedFile() {
    const std::string fetched = Join(Common(), "KSPMMFF.GET");
    int32_t size = 0;
    // A file whose size cannot be had is treated like an empty one: nothing is waiting. The file's
    // mere presence with 0 bytes is no finding.
    if (File_Size(&size, fetched.c_str()) != 0 || size == 0) {
      Add(Level::kOk, "fetched-file", "no fetched-messages file is waiting");
    } else if (lock_held_) {
      Add(Level::kNote, "fetched-file",
          fetched + " holds " + std::to_string(size) +
              " bytes; a running poll may be "
              "storing them");
    } else {
      Add(Level::kWarning, "fetched-file",
          fetched + " holds " + std::to_string(size) +
              " bytes of fetched messages that no run stored (a run was stopped, or some messages fail)",
          "the next refill of either gateway stores them; if the file stays, read the gateways' run logs");
    }
  }

  // Dead letters wait for an administrator: nothing else looks at them.
  void DeadLetters() {
    char path[kFilePathSize];
    // Without a path for the dead letters there is nothing to look at, and no finding is added.
    if (!Adm_DeadLetterPath(inst_, path)) return;
    std::vector<AdmDeadLetter> letters;
    const int16_t rc = Adm_DeadLetters(inst_, &letters);
    if (rc != 0) {
      Add(Level::kWarning, "dead-letters", std::string(path) + " cannot be read (failure " + std::to_string(rc) + ")",
          "make it readable; kestrel dead list shows what it holds");
      return;
    }
    if (letters.empty()) {
      Add(Level::kOk, "dead-letters", "no dead letters wait");
      return;
    }
    // bytes sums the stretches from begin to end of the letters. whole counts the messages with
    // recipients, the ones a salvage can queue; a letter may hold several messages or none, so it
    // can be above or below the number of letters.
    long bytes = 0, whole = 0;
    for (const AdmDeadLetter& d : letters) {
      bytes += d.end - d.begin;
      for (const AdmDeadMessage& m : d.messages) whole += m.has_recipients ? 1 : 0;
    }
    const size_t n = letters.size();
    Add(Level::kWarning, "dead-letters",
        std::string(path) + " holds " + std::to_string(n) + " dead letter" + (n == 1 ? "" : "s") + " (" +
            std::to_string(bytes) + " bytes) that no gateway will receive, with " + std::to_string(whole) +
            " whole message" + (whole == 1 ? "" : "s") + " that a salvage can queue",
        "kestrel dead list shows them; kestrel dead salvage N queues the whole messages of one, kestrel dead purge "
        "N drops it");
  }

  // One queue walked by the drop-file module's survey, which changes nothing.
  void DropFile(const char* path, const char* gateway, bool hold) {
    const std::string what = std::string(hold ? "the hold queue " : "the drop file ") + path;
    if (!Exists(path)) {
      Add(Level::kOk, "drop-files",
          what + " is not there yet" + (hold ? "" : ": nothing was queued for " + std::string(gateway)));
      return;
    }
    // Collects the first fault alone, since the finding quotes one fault and gives the total from
    // the survey. The text is copied into a string, with a null pointer turned into an empty one,
    // so it does not depend on the reporter's memory after the call.
    struct First {
      DropFault fault{};
      std::string what;
      bool seen = false;
    } first;
    // The lambda captures nothing and gets its state through the context pointer, the form a plain
    // C-style callback needs. The pointer must be the address of a First, as both calls below pass
    // it.
    auto report = [](void* context, const DropFault& fault) {
      auto* f = static_cast<First*>(context);
      if (f->seen) return;
      f->seen = true;
      f->fault = fault;
      f->what = fault.what != nullptr ? fault.what : "";
    };
    DropSurvey survey{};
    // Surveyed in a snapshot: a poll may be writing the file meanwhile.
    char copy[kFilePathSize];
    // 0 means that a copy was made, which is surveyed and then deleted; 1 means that the file
    // itself is surveyed. Any other result stays in "result" with the survey still all zeros, and
    // is reported below as a file that cannot be read.
    int16_t result = Adm_Snapshot(path, config_.TemporaryArea, copy, 5);
    if (result == 0) {
      result = DropFile_Verify(copy, gateway, report, &first, &survey);
      (void)File_Delete(copy);
    } else if (result == 1) {
      result = DropFile_Verify(path, gateway, report, &first, &survey);
    }
    const std::string counts = std::to_string(survey.pending) + " pending, " + std::to_string(survey.delivered) +
                               " delivered, " + std::to_string(survey.unreadable) + " unreadable";
    // 803 must be tested before the general failure branch, which would catch it too: its remedy
    // lies in the INI settings, not in the file's permissions.
    if (result == 803) {
      Add(Level::kError, "drop-files", what + " belongs to the other gateway (803)",
          "correct SMTPDropFile / VOXADropFile in " + Join(Common(), "KSCOMMON.INI"));
    } else if (result != 0 || survey.io_error != 0) {
      Add(Level::kError, "drop-files",
          what + " cannot be read (" + std::to_string(result != 0 ? result : survey.io_error) + ")",
          "check the file's permissions and the disk");
    } else if (survey.fault != 0) {
      char where[32];
      std::snprintf(where, sizeof where, " at offset %ld", static_cast<long>(first.fault.offset));
      const std::string text = what + " is damaged: " + std::to_string(survey.fault) + " " + first.what + where + ", " +
                               std::to_string(survey.faults) + (survey.faults == 1 ? " fault; " : " faults; ") + counts;
      // A damaged file seen while the lock is held may be a write in progress, so it is a note
      // with the advice to look again. With the lock free the same damage is an error.
      if (lock_held_) {
        Add(Level::kNote, "drop-files", text + "; a running poll may be writing it",
            "run kestrel check again once the poll has ended");
      } else {
        Add(Level::kError, "drop-files", text,
            hold ? std::string("kestrel queue salvage ") + path + " recovers its readable messages"
                 : "the next poll sets it aside and recovers its readable messages; kestrel queue verify "
                   "shows every fault");
      }
    } else {
      Add(Level::kOk, "drop-files", what + " is sound: " + counts);
    }
    // An extra finding beside the sound or damaged one above, which is why it stands outside that
    // chain. It needs a survey that ran through, as the count means nothing otherwise.
    if (result == 0 && survey.io_error == 0 && survey.classless > 0) {
      const bool one = survey.classless == 1;
      Add(Level::kNote, "drop-files",
          std::to_string(survey.classless) + (one ? " pending message of " : " pending messages of ") + what +
              (one ? " carries" : " carry") +
              " a priority that names no class (PRIORITY:0 or -1, or a damaged byte): polls take " +
              (one ? "it" : "them") + " as class 3, so a gateway polling with -P4 or above never does",
          "kestrel queue list shows each as PRI 0>3 (the stored character, then 3)");
    }
  }

  // The live drop files and the hold queues; drop files set aside after
  // damage are named, since what they still hold waits for a salvage.
  void DropFiles() {
    AdmInstall inst = inst_;
    AdmQueues queues;
    Adm_QueuePaths(inst, &queues);
    for (int q = 0; q < kAdmQueueCount; ++q) {
      if (queues.paths[q][0] != '\0') DropFile(queues.paths[q], Adm_QueueGateway(q), Adm_QueueIsHold(q));
    }
    // A set-aside copy is named DROPxxxx.B00 to .B99, or six digits and
    // .BAD when those are all taken.
    DosFind* find = Dos_FindOpen();
    // Without a search handle the set-aside files are left out; the findings on the live queues
    // above are already recorded.
    if (find == nullptr) return;
    DosFindEntry e{};
    for (int16_t rc = Dos_FindFirst(find, Join(Common(), "*.B??").c_str(), 0, &e); rc == 0;
         rc = Dos_FindNext(find, &e)) {
      const std::string name = e.name;
      const size_t dot = name.rfind('.');
      // Accepts names with exactly three characters after the last dot, which also makes ext[1]
      // and ext[2] below valid to read. The search pattern has already fixed the B in front.
      if (dot == std::string::npos || name.size() != dot + 4) continue;
      const std::string stem = name.substr(0, dot), ext = name.substr(dot + 1);
      // DROPSMTP.B07 qualifies by its stem and its two digits, and 041523.BAD by the spare test
      // below. DROPSMTP.BIN, the live file, also matches the search pattern but has letters after
      // the B and a stem that is not all digits, so it is passed over.
      const bool numbered =
          Tok_SameName(stem.substr(0, 4), "DROP") && ext[1] >= '0' && ext[1] <= '9' && ext[2] >= '0' && ext[2] <= '9';
      const bool spare =
          Tok_SameName(ext, "BAD") && stem.size() == 6 && stem.find_first_not_of("0123456789") == std::string::npos;
      if (!numbered && !spare) continue;
      SetAside(queues, Join(Common(), e.name));
    }
    Dos_FindClose(find);
  }

  // A damaged drop file that a poll (or a salvage) set aside: what it still
  // holds that no queue has, and every message in it that cannot be read
  // whole, named as far as it reads: those are lost to the gateways.
  void SetAside(const AdmQueues& queues, const std::string& path) {
    // The queue is found by comparing the full path without its extension: DROPVXA.B03 beside
    // DROPVXA.BIN belongs to the latter's queue. A six-digit name matches no queue and starts out
    // as SMTP, to be put right below.
    int queue = kAdmQueueSmtp;
    const std::string stem = path.substr(0, path.rfind('.'));
    for (int q = 0; q < kAdmQueueCount; ++q) {
      const std::string p = queues.paths[q];
      if (!p.empty() && Tok_SameName(p.substr(0, p.rfind('.')), stem)) queue = q;
    }
    DropSurvey survey{};
    // No gateway and no reporter are given: the totals in survey are all that is wanted, and for a
    // six-digit name the gateway is not yet known.
    int16_t rc = DropFile_Verify(path.c_str(), nullptr, nullptr, nullptr, &survey);
    std::vector<AdmDamaged> damaged;
    if (rc == 0) {
      // A six-digit spare name says nothing of its gateway; its header does.
      rc = Adm_FindDamaged(path, queue, &damaged);
      // queue ^ 1 turns 0 into 1 and 2 into 3 and back, so this relies on the two gateways' queues
      // being neighbours in the numbering, an even one and the odd one after it. Renumbering the
      // queues would break the second attempt.
      if (rc == kDropWrongGateway) rc = Adm_FindDamaged(path, queue ^ 1, &damaged);
    }
    if (rc != 0) {
      Add(Level::kWarning, "drop-files",
          path + " is a damaged drop file set aside by a poll that cannot be surveyed (" + std::to_string(rc) + ")",
          "check its permissions; kestrel queue salvage " + path + " recovers what it still holds");
      return;
    }
    for (const AdmDamaged& d : damaged) {
      Add(Level::kWarning, "drop-files",
          path + " holds a message that cannot be read whole and that no poll delivers: " + Adm_DamagedText(d) + " (" +
              std::to_string(d.fault) + " " + d.what + ")",
          "kestrel queue show " + std::to_string(d.number) +
              " shows what can be read, and with --export FILE keeps its "
              "bytes; delete " +
              path + " once done");
    }
    // Independent of the loop above: a file can hold both damaged messages and whole ones that a
    // salvage can still bring back. The note that nothing is lost needs both to be absent.
    if (survey.pending > 0) {
      Add(Level::kWarning, "drop-files",
          path + " is a damaged drop file set aside by a poll and holds " +
              Adm_Plural(survey.pending, "pending message") + " that its queue lacks",
          "kestrel queue salvage " + path + " copies them into the queue");
    } else if (damaged.empty()) {
      Add(Level::kNote, "drop-files", path + " is a damaged drop file set aside by a poll; nothing in it is lost",
          "delete it");
    }
  }

  // Files of the six-digit scratch names the runs draw in a directory, but
  // the overflow files of this command's own address tables.
  long ScratchFiles(const std::string& directory) const {
    // This command loads the address tables itself, and their lists may have overflow files with
    // the same kind of six-digit name. Without this exclusion, the check could report its own
    // files as left behind. A list pointer can be null.
    std::vector<std::string> own;
    for (const Spool* list : {config_.IndirectPOList, config_.AddressMapList, config_.VXAPrefixList}) {
      if (list != nullptr) own.emplace_back(list->path);
    }
    DosFind* find = Dos_FindOpen();
    if (find == nullptr) return 0;
    long n = 0;
    DosFindEntry e{};
    // A question mark matches more than digits, so the pattern merely narrows the search. The loop
    // below counts the leading digits and stops at the end of a shorter name; after six there must
    // be a dot or the end. 004217.TMP counts, 00421A.TMP does not.
    const std::string pattern = Join(directory, "??????.*");
    for (int16_t rc = Dos_FindFirst(find, pattern.c_str(), 0, &e); rc == 0; rc = Dos_FindNext(find, &e)) {
      int digits = 0;
      while (digits < 6 && e.name[digits] >= '0' && e.name[digits] <= '9') ++digits;
      if (digits != 6 || (e.name[6] != '\0' && e.name[6] != '.')) continue;
      bool mine = false;
      for (const std::string& path : own) mine = mine || Tok_SameName(path, Join(directory, e.name));
      n += mine ? 0 : 1;
    }
    Dos_FindClose(find);
    return n;
  }

  void Leftovers() {
    const std::string temp = Setting(config_.TemporaryArea, "TEMP");
    // When the temporary area is the common area itself, the directory is counted once and not
    // twice.
    const long n = ScratchFiles(Common()) + (Tok_SameName(temp, Common()) ? 0 : ScratchFiles(temp));
    if (n == 0) {
      Add(Level::kOk, "leftovers", "no scratch files of killed runs");
    } else if (lock_held_) {
      Add(Level::kNote, "leftovers",
          Adm_Plural(n, "scratch file") + " in " + Common() + " and " + temp + "; the running poll may be using them");
    } else if (Exists(Join(Common(), "KSTRL.TMP"))) {
      // A killed run's scratch list: the next poll deletes what it names.
      Add(Level::kNote, "leftovers",
          Adm_Plural(n, "scratch file") + " in " + Common() + " and " + temp +
              "; the next poll removes those that the killed run's list KSTRL.TMP names");
    } else {
      Add(Level::kWarning, "leftovers",
          Adm_Plural(n, "scratch file") + " (list and message part files) left in " + Common() + " and " + temp +
              " that no run's scratch list names, so no poll removes them",
          "delete the six-digit names there while no poll runs");
    }
  }

  // Files that hold mail: the drop files (and any set aside beside them),
  // the hold queues, the fetched-messages file, and the temporary area's
  // part files.
  void MailModes() {
    std::vector<std::string> files;
    for (const std::string& pattern :
         {Join(Common(), "DROP*.*"), Join(Common(), "HOLD*.BIN"), Join(Common(), "KSPMMFF.GET"),
          Join(Setting(config_.TemporaryArea, "TEMP"), "*.*"), Setting(config_.SMTPDropFile, "DROPSMTP.BIN"),
          Setting(config_.VOXADropFile, "DROPVXA.BIN")}) {
      DosFind* find = Dos_FindOpen();
      if (find == nullptr) continue;
      DosFindEntry e{};
      // The search returns bare names, so the directory is cut from the pattern at its last
      // backslash and put in front of them again.
      const std::string directory = pattern.substr(0, pattern.rfind('\\'));
      for (int16_t rc = Dos_FindFirst(find, pattern.c_str(), 0, &e); rc == 0; rc = Dos_FindNext(find, &e)) {
        const std::string path = Join(directory, e.name);
        // The patterns overlap: a drop file under its default name is found by DROP*.* and again
        // by its own setting. Without this test it would be counted twice and could be warned
        // about twice.
        bool seen = false;
        for (const std::string& f : files) seen = seen || Tok_SameName(f, path);
        if (!seen) files.push_back(path);
      }
      Dos_FindClose(find);
    }
    // The programs make these files 0660 before the umask (0640 under the
    // usual 022), so that the two gateways may run as two accounts of one
    // group: open to the group is as they are meant to be. Open to every
    // user of the host is not.
    long open = 0, shared = 0;
    for (const std::string& path : files) {
      uint16_t mode = 0;
      if (Dos_GetHostMode(path.c_str(), &mode) != 0) continue;
      // 0006 covers read and write for other users, 0060 the same for the group. Mode 0640 leaves
      // 0 for others and 0040 for the group, so it counts as shared; 0644 leaves 0004 for others
      // and gets a warning; 0600 is in neither count.
      if ((mode & 0006) == 0) {
        shared += (mode & 0060) != 0 ? 1 : 0;
        continue;
      }
      ++open;
      // A 16-bit mode prints as six octal digits at most (177777), so with the terminating null it
      // fits in eight bytes.
      char octal[8];
      std::snprintf(octal, sizeof octal, "%04o", mode);
      Add(Level::kWarning, "modes", path + " holds mail and is open to every user of the host (mode " + octal + ")",
          "chmod 640 it on the host (and run the gateways with umask 027 or 077)");
    }
    if (open == 0) {
      // The ok line appears only when no file was open to others. Adm_Plural puts the number
      // before the word, so the bracket reads "1 is open" or "3 are open".
      Add(Level::kOk, "modes",
          Adm_Plural(static_cast<long long>(files.size()), "file") + " holding mail, none open to other users" +
              (shared > 0 ? " (" + Adm_Plural(shared, "is", "are") + " open to the group, as the programs make them)"
                          : std::string()));
    }
  }

  const AdmInstall& inst_;
  const ProcConfig& config_;
  const AdmOptions& options_;
  // Set by VoxaIniSetting while the object is being built. Members are initialised in the order
  // they are declared, so inst_ and config_ must stay above this line, and VoxaIniSetting must not
  // call Add, because findings_ below does not exist yet at that point.
  std::string voxa_ini_ = VoxaIniSetting();
  bool lock_held_ = false;
  // Set by CommonArea for an unmapped gateway drive as well. Run reads it to end the check when no
  // common area is named.
  bool no_install_ = false;  // the gateway directory holds no SMTPGET.INI
  std::vector<Finding> findings_;

  // VOXAGatewayINI as written: the processor's checks forget a setting that
  // names no file (361), so it is read again from where it is set, the later
  // file winning as in a run.
  std::string VoxaIniSetting() const {
    if (config_.VOXAGatewayINI[0] != '\0') return config_.VOXAGatewayINI;
    std::string value;
    // The order gives the precedence: the gateway's file is read first and the common file second,
    // and Value overwrites the result only where the key is present. With the key in both files
    // the one in KSCOMMON.INI is returned. A file whose directory is unknown is an empty string
    // and is skipped.
    const std::string files[] = {inst_.gateway_dir[0] != '\0' ? Join(inst_.gateway_dir, "SMTPGET.INI") : "",
                                 Common().empty() ? "" : Join(Common(), "KSCOMMON.INI")};
    // Row i lists the sections to search in files[i], so both arrays must keep the same order. The
    // null entry fills the shorter row and is skipped in the loop.
    const char* const sections[][2] = {{"KESTREL Local", nullptr}, {"KESTREL Common", "VXA TYPES"}};
    for (int i = 0; i < 2; ++i) {
      if (files[i].empty()) continue;
      for (const char* section : sections[i]) {
        if (section == nullptr) continue;
        std::vector<std::pair<std::string, std::string>> entries;
        bool found = false;
        if (ReadSection(files[i], section, &found, &entries)) (void)Value(entries, "VOXAGatewayINI", &value);
      }
    }
    return value;
  }
};

int Usage(const std::string& problem) {
  // Goes to the error stream, so standard output stays empty and a program expecting JSON there
  // does not read this text.
  std::fprintf(stderr, "kestrel: check: %s\nTry 'kestrel check --help'.\n", problem.c_str());
  return kAdmExitUsage;
}

}  // namespace

// The same checks for a caller that has already found the installation: nothing is printed, and
// the level is given as its word. The values are filled in by position, so they must match the
// field order of AdmFinding. Unlike Adm_CheckMain it lets exceptions out to the caller.
std::vector<AdmFinding> Adm_CheckFindings(const AdmOptions& options, const AdmInstall& install) {
  Checker checker(install, options);
  checker.Run();
  std::vector<AdmFinding> out;
  for (const Finding& f : checker.findings()) out.push_back({LevelName(f.level), f.check, f.text, f.action});
  return out;
}

// The function is noexcept, so an exception that escaped would end the process; the try block
// around the whole body turns one into a message and an exit status instead.
int Adm_CheckMain(int argc, char** argv, const AdmOptions& options, AdmInstall* install) noexcept {
  try {
    enum { kJson = 1, kHelp };
    static const option kLong[] = {
        {"json", no_argument, nullptr, kJson}, {"help", no_argument, nullptr, kHelp}, {nullptr, 0, nullptr, 0}};
    // getopt_long may reorder the arguments it scans and expects a null pointer after the last
    // one. The copy provides that and leaves the order of the caller's array alone.
    std::vector<char*> args(argv, argv + argc);
    args.push_back(nullptr);
    // Setting optind to 0 makes glibc's getopt start afresh, which is needed if the process has
    // already scanned other options. With opterr at 0 it prints nothing itself, so the message
    // from Usage is the only one.
    optind = 0;
    opterr = 0;
    bool json = false;
    int c;
    while ((c = getopt_long(argc, args.data(), "", kLong, nullptr)) != -1) {
      if (c == kHelp) {
        std::fputs(kUsage, stdout);
        return kAdmExitOk;
      }
      // By now getopt_long has moved past an unknown long option such as --foo, so the word to
      // quote is the one before optind.
      if (c != kJson) return Usage(std::string("unknown option ") + args[static_cast<size_t>(optind - 1)]);
      json = true;
    }
    if (optind < argc) return Usage(std::string("unexpected argument '") + args[static_cast<size_t>(optind)] + "'");

    (void)Adm_FindInstall(options, install, false);
    // Runs whatever Adm_FindInstall returned: an installation that is found in part or not at all
    // is what the checks are there to explain, from the fields filled in so far.
    Checker checker(*install, options);
    checker.Run();
    long errors = 0, warnings = 0;
    for (const Finding& f : checker.findings()) {
      errors += f.level == Level::kError ? 1 : 0;
      warnings += f.level == Level::kWarning ? 1 : 0;
    }
    if (json) {
      nlohmann::json j = {{"errors", errors}, {"warnings", warnings}, {"findings", nlohmann::json::array()}};
      for (const Finding& f : checker.findings()) {
        j["findings"].push_back(
            {{"level", LevelName(f.level)}, {"check", f.check}, {"text", f.text}, {"do", f.action}});
      }
      // The replace handler puts a substitute character for bytes that are not valid UTF-8, which
      // paths and message subjects can contain. With the default handler dump would throw, and the
      // user would get the message of the catch block instead of the findings.
      std::printf("%s\n", j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    } else {
      for (const Finding& f : checker.findings()) {
        // A finding may quote what a sender wrote (a damaged message's
        // subject) or an INI file holds: no control character goes out.
        std::printf("%-7s %-14s %s%s%s\n", LevelName(f.level), f.check.c_str(), Journal_EscapeControls(f.text).c_str(),
                    f.action.empty() ? "" : "; do: ", Journal_EscapeControls(f.action).c_str());
      }
      std::printf("%s, %s\n", Adm_Plural(errors, "error").c_str(), Adm_Plural(warnings, "warning").c_str());
    }
    // Errors outrank warnings: one error and five warnings give 2, five warnings alone give 1. The
    // status is the same for the text and the JSON output.
    return errors > 0 ? 2 : warnings > 0 ? 1 : 0;
  } catch (...) {
    std::fprintf(stderr, "kestrel: check: out of memory\n");
    return kAdmExitFailed;
  }
}
