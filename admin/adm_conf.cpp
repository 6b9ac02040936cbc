// admin/adm_conf.cpp: the configuration file and `kestrel setup`.
#include "admin/adm_conf.h"

#include <getopt.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/dos.h"

namespace {

// Strips spaces, tabs and carriage returns, so a file with CR LF line ends parses like one with LF
// alone. Text of nothing but these characters gives "", which the parser then skips as a blank
// line.
std::string Trim(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return "";
  const size_t end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

// ASCII letters only, whatever the locale. The case folding of mail-drive relies on this, because
// clearing one bit gives the capital only for these letters.
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

constexpr char kSetupUsage[] =
    "Usage: kestrel setup [--print]\n"
    "Writes the configuration file that tells kestrel where its installation is\n"
    "(--config FILE, else KESTREL_CONFIG, else /etc/kestrel/kestrel.conf), so that\n"
    "later commands need neither KESTREL_DRIVES nor a start in a gateway directory.\n"
    "It records the drive table in force and the gateway directories of the\n"
    "installation read here: start it in the SMTP gateway's directory (or give\n"
    "--gateway-dir), with the KESTREL_DRIVES the gateways run with. The gateways'\n"
    "own runs go on reading their KESTREL_DRIVES and INI files.\n"
    "\n"
    "  --print   write the file's text to standard output instead\n"
    "\n"
    "Exit status: 0 written; 1 it could not be written; 2 wrong command line;\n"
    "3 no installation readable here.\n";

}  // namespace

std::string Adm_ConfigPath(const char* option) {
  // The option stands before the environment, and a variable that is set but empty still ends the
  // search: the "" it gives makes Adm_LoadConfig stop without a file.
  if (option != nullptr) return option;
  if (const char* env = Dos_GetEnv("KESTREL_CONFIG")) return env;
  return kAdmDefaultConfig;
}

// Stores each value as its line is read, so a repeated key keeps its last value, and the keys
// before a faulty line remain in *config when this returns false.
bool Adm_ParseConfig(const std::string& text, const std::string& path, AdmConfig* config, std::string* problem) {
  size_t pos = 0;
  int number = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trim(text.substr(pos, end - pos));
    // For a last line without a line feed, end is text.size(), so pos goes one past it and the
    // loop ends.
    pos = end + 1;
    // Counted before blank and comment lines are skipped, so the number in a message is the line's
    // real place in the file, from 1.
    ++number;
    if (line.empty() || line[0] == '#') continue;
    const std::string where = path + ":" + std::to_string(number) + ": ";
    // Only the first '=' divides the line, as a drive table holds more of them: "drives =
    // C=/a;D=/b" gives the key "drives" and the value "C=/a;D=/b".
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
      *problem = where + "not a line KEY = VALUE: " + line;
      return false;
    }
    const std::string key = Trim(line.substr(0, eq));
    const std::string value = Trim(line.substr(eq + 1));
    if (key == "drives") {
      config->drives = value;
    } else if (key == "smtp-gateway") {
      config->smtp_gateway = value;
    } else if (key == "voxa-gateway") {
      config->voxa_gateway = value;
    } else if (key == "mail-drive") {
      // Takes "m" or "m:", but not "", "mm" or "m:\". The test for empty must come first, since
      // the others look at value[0].
      if (value.empty() || !IsLetter(value[0]) || !(value.size() == 1 || (value.size() == 2 && value[1] == ':'))) {
        *problem = where + "mail-drive takes a drive letter: " + value;
        return false;
      }
      // Clearing bit 0x20 makes a small letter a capital: 'm' (0x6D) becomes 'M' (0x4D), and a
      // capital stays as it is.
      config->mail_drive = static_cast<char>(value[0] & ~0x20);
    } else {
      *problem = where + "unknown key " + key + " (drives, smtp-gateway, voxa-gateway, mail-drive)";
      return false;
    }
  }
  return true;
}

int Adm_LoadConfig(const char* option, bool may_be_missing, AdmConfig* config, AdmOptions* options) noexcept {
  try {
    config->path = Adm_ConfigPath(option);
    // An empty path means no configuration file at all, which is no error; config->found stays
    // false.
    if (config->path.empty()) return kAdmExitOk;
    const bool named = option != nullptr || Dos_GetEnv("KESTREL_CONFIG") != nullptr;
    std::string text;
    const int16_t read = Dos_ReadHostFile(config->path.c_str(), &text);
    // Only the default file may be missing without a word, or a named one when the caller allows
    // it. Other read errors are reported even for the default file.
    if (read == kDosErrFileNotFound && (!named || may_be_missing)) return kAdmExitOk;
    if (read != kDosOk) {
      std::fprintf(stderr, "kestrel: the configuration file %s %s (DOS error %d)\n", config->path.c_str(),
                   read == kDosErrFileNotFound ? "does not exist" : "cannot be read", read);
      return kAdmExitNoInstall;
    }
    std::string problem;
    if (!Adm_ParseConfig(text, config->path, config, &problem)) {
      std::fprintf(stderr, "kestrel: %s\n", problem.c_str());
      return kAdmExitNoInstall;
    }
    config->found = true;
    // The table is applied only when the environment has no KESTREL_DRIVES, so config_drives_file
    // is set only when the file's own table was put in force.
    if (!config->drives.empty() && Dos_GetEnv("KESTREL_DRIVES") == nullptr) {
      if (Dos_SetDrives(config->drives.c_str()) != kDosOk) {
        std::fprintf(stderr,
                     "kestrel: %s: the drive table \"%s\" is malformed (as KESTREL_DRIVES is written: X=dir;Y=dir)\n",
                     config->path.c_str(), config->drives.c_str());
        return kAdmExitNoInstall;
      }
      options->config_drives_file = config->path.c_str();
    }
    options->config_file = config->path.c_str();
    if (!config->smtp_gateway.empty()) options->config_smtp_gateway = config->smtp_gateway.c_str();
    if (!config->voxa_gateway.empty()) options->config_voxa_gateway = config->voxa_gateway.c_str();
    // '\0' stands for a drive not given yet; a letter already in options is kept.
    if (options->mail_drive == '\0') options->mail_drive = config->mail_drive;
    // With both gateways in the file, the SMTP gateway's directory is the one to fall back on; the
    // VOXA gateway's serves only when the other is absent.
    if (!config->smtp_gateway.empty()) {
      options->config_gateway_dir = config->smtp_gateway.c_str();
    } else if (!config->voxa_gateway.empty()) {
      options->config_gateway_dir = config->voxa_gateway.c_str();
    }
    return kAdmExitOk;
  } catch (...) {
    std::fprintf(stderr, "kestrel: out of memory\n");
    return kAdmExitNoInstall;
  }
}

int Adm_SetupMain(int argc, char** argv, const AdmOptions& options, const AdmConfig& config,
                  AdmInstall* install) noexcept {
  try {
    static const option kLong[] = {
        {"print", no_argument, nullptr, 'p'}, {"help", no_argument, nullptr, 'h'}, {nullptr, 0, nullptr, 0}};
    bool print = false;
    // Zero makes glibc's getopt start afresh, whatever scan of a command line came before;
    // scanning then begins after argv[0], "setup".
    optind = 0;
    // Silences getopt's own messages, so that the ones below are the only ones printed.
    opterr = 0;
    int c;
    // The "+" stops the scan at the first argument that is no option, which the check after the
    // loop then refuses.
    while ((c = getopt_long(argc, argv, "+", kLong, nullptr)) != -1) {
      if (c == 'p') {
        print = true;
      } else if (c == 'h') {
        std::fputs(kSetupUsage, stdout);
        return kAdmExitOk;
      } else {
        std::fprintf(stderr, "kestrel: setup: unknown option %s\nTry 'kestrel setup --help'.\n", argv[optind - 1]);
        return kAdmExitUsage;
      }
    }
    if (optind < argc) {
      std::fprintf(stderr, "kestrel: setup: unexpected argument %s\nTry 'kestrel setup --help'.\n", argv[optind]);
      return kAdmExitUsage;
    }
    // With --print nothing is written to a file, so only a real write needs a path.
    if (!print && config.path.empty()) {
      std::fprintf(stderr,
                   "kestrel: setup: KESTREL_CONFIG is empty, so there is no file to write; give --config FILE\n");
      return kAdmExitUsage;
    }
    if (Adm_FindInstall(options, install) != kAdmExitOk) return kAdmExitNoInstall;
    if (install->gateway_dir[0] == '\0') {
      std::fprintf(stderr, "kestrel: setup: no gateway directory read; start in one or give --gateway-dir\n");
      return kAdmExitNoInstall;
    }
    // The drive table as it is in force, whichever source gave it.
    std::string drives;
    // The same order as in Adm_LoadConfig: the environment before the file. With neither, "C=/" is
    // recorded.
    if (const char* env = Dos_GetEnv("KESTREL_DRIVES")) {
      drives = env;
    } else if (!config.drives.empty()) {
      drives = config.drives;
    } else {
      drives = "C=/";
    }
    const bool voxa = std::strcmp(install->config.CallingGateway, "VOXA") == 0;
    // The directory read belongs to one gateway only. Read from the VOXA gateway, the SMTP
    // directory can come only from the earlier configuration, so it is carried over and a new run
    // does not lose it.
    std::string smtp_gateway = voxa ? config.smtp_gateway : std::string(install->gateway_dir);
    std::string voxa_gateway = voxa ? std::string(install->gateway_dir) : std::string(install->voxa_gateway_dir);
    // A drive must be written in any case: Adm_ParseConfig would refuse a '\0' here, as it is no
    // letter.
    const char mail_drive = install->config.CommandLine.MailDrive != '\0' ? install->config.CommandLine.MailDrive : 'M';

    std::string text =
        "# Where the kestrel command finds its Kestrel installation, written by\n"
        "# kestrel setup. Only kestrel reads it: the gateways' runs of KSTRL read\n"
        "# their own KESTREL_DRIVES and INI files. KESTREL_DRIVES, --gateway-dir,\n"
        "# --common-dir and --mail-drive stand before what it says.\n";
    text += "drives = " + drives + "\n";
    // A gateway that is not known gets no line, which reads back as an empty string, the same as a
    // key left out.
    if (!smtp_gateway.empty()) text += "smtp-gateway = " + smtp_gateway + "\n";
    if (!voxa_gateway.empty()) text += "voxa-gateway = " + voxa_gateway + "\n";
    // The std::string is needed: adding a char to a bare literal would move the pointer instead of
    // appending the letter.
    text += std::string("mail-drive = ") + mail_drive + "\n";
    if (print) {
      std::fputs(text.c_str(), stdout);
      return kAdmExitOk;
    }
    const int16_t written = Dos_ReplaceHostFile(config.path.c_str(), text);
    if (written != kDosOk) {
      std::fprintf(stderr, "kestrel: setup: %s could not be written (DOS error %d)%s\n", config.path.c_str(), written,
                   written == kDosErrAccessDenied ? ": run as root, or give --config FILE where you may write" : "");
      return kAdmExitFailed;
    }
    std::printf("wrote %s:\n%s", config.path.c_str(), text.c_str());
    // Reached only from the VOXA gateway with no SMTP directory in the earlier configuration;
    // otherwise smtp_gateway is gateway_dir, found not empty above.
    if (smtp_gateway.empty()) {
      std::printf(
          "(the SMTP gateway is not known from the VOXA gateway's INI files: run kestrel setup in its "
          "directory to add it)\n");
    }
    return kAdmExitOk;
  } catch (...) {
    std::fprintf(stderr, "kestrel: out of memory\n");
    return kAdmExitFailed;
  }
}
