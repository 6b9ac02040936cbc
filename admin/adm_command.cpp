// admin/adm_command.cpp: global options and dispatch.
#include "admin/adm_command.h"

#include <getopt.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "admin/adm_check.h"
#include "admin/adm_conf.h"
#include "admin/adm_deadcmd.h"
#include "admin/adm_inst.h"
#include "admin/adm_log.h"
#include "admin/adm_queue.h"
#include "admin/adm_report.h"
#include "common/kestrel_version.h"

namespace {

constexpr char kUsage[] =
    "Usage: kestrel [OPTION ...] COMMAND [ARGUMENT ...]\n"
    "Sees and steers the queues of a Kestrel installation, reads its activity log\n"
    "and checks its set-up.\n"
    "\n"
    "Commands:\n"
    "  queue list|show|delete|hold|release|requeue|shape|verify|salvage\n"
    "                       the queued messages (kestrel queue --help)\n"
    "  log [summary|chart]  the activity log KSTRL.LOG (kestrel log --help)\n"
    "  dead list|show|export|salvage|purge\n"
    "                       the dead letters of KSPMMFF.BAD (kestrel dead --help)\n"
    "  check                the installation's set-up (kestrel check --help)\n"
    "  report --html FILE   the status page (kestrel report --help)\n"
    "  setup                write the configuration file that says where the\n"
    "                       installation is (kestrel setup --help)\n"
    "\n"
    "Options (also after the command's name):\n"
    "  --gateway-dir DIR    the gateway directory whose SMTPGET.INI names the\n"
    "                       installation (default: the working directory)\n"
    "  --common-dir DIR     the common area, in place of the INI's KSTRLPath\n"
    "  --mail-drive X       the mail drive of the address map X:\\SMTP\\ADDR_MAP.CFG\n"
    "                       (default M, as for KSTRL)\n"
    "  --config FILE        the configuration file (default: KESTREL_CONFIG, else\n"
    "                       /etc/kestrel/kestrel.conf): the drive table and the\n"
    "                       gateway to read when not started in a gateway directory\n"
    "  --help               this text, then exit\n"
    "  --version            the version, then exit\n"
    "DIR is a host path or a DOS path of the drive table KESTREL_DRIVES.\n"
    "\n"
    "Exit status: 0 done; 1 the operation failed or did only part; 2 wrong\n"
    "command line; 3 installation not found or unreadable (also: KESTREL_DRIVES\n"
    "malformed); 4 the lock stayed held for the whole wait. check: 0 well,\n"
    "1 warnings, 2 errors.\n";

int Usage(const char* problem) {
  std::fprintf(stderr, "kestrel: %s\nTry 'kestrel --help'.\n", problem);
  return kAdmExitUsage;
}

// Takes the global options out of args (up to "--"), wherever they stand.
// Returns kAdmExitOk or kAdmExitUsage (reported).
int TakeGlobalOptions(std::vector<char*>* args, AdmOptions* options) {
  struct Global {
    const char* name;
    const char** target;
  };
  static const char* mail_drive = nullptr;
  const Global globals[] = {{"--gateway-dir", &options->gateway_dir},
                            {"--common-dir", &options->common_dir},
                            {"--mail-drive", &mail_drive},
                            {"--config", &options->config}};
  std::vector<char*> rest;
  bool done = false;
  for (size_t i = 0; i < args->size(); ++i) {
    char* arg = (*args)[i];
    if (done || std::strcmp(arg, "--") == 0) {
      done = true;
      rest.push_back(arg);
      continue;
    }
    bool taken = false;
    for (const Global& g : globals) {
      const size_t n = std::strlen(g.name);
      if (std::strncmp(arg, g.name, n) != 0) continue;
      if (arg[n] == '=') {
        *g.target = arg + n + 1;
      } else if (arg[n] == '\0') {
        if (i + 1 >= args->size()) return Usage((std::string("option ") + g.name + " needs a value").c_str());
        *g.target = (*args)[++i];
      } else {
        continue;
      }
      taken = true;
      break;
    }
    if (!taken) rest.push_back(arg);
  }
  if (mail_drive != nullptr) {
    const char c = mail_drive[0];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) || !(mail_drive[1] == '\0' || mail_drive[1] == ':')) {
      return Usage("--mail-drive takes a drive letter");
    }
    options->mail_drive = static_cast<char>(c & ~0x20);
  }
  *args = rest;
  return kAdmExitOk;
}

// The whole command but the check that its output was written.
int Run(int argc, char** argv, bool drives_malformed) {
  std::vector<char*> args(argv, argv + argc);
  AdmOptions options;
  options.drives_malformed = drives_malformed;
  if (const int status = TakeGlobalOptions(&args, &options); status != kAdmExitOk) return status;
  args.push_back(nullptr);
  static const option kLong[] = {
      {"help", no_argument, nullptr, 'h'}, {"version", no_argument, nullptr, 'V'}, {nullptr, 0, nullptr, 0}};
  int n = static_cast<int>(args.size()) - 1;
  optind = 0;
  opterr = 0;
  int c;
  // "+": options end at the command's name.
  while ((c = getopt_long(n, args.data(), "+", kLong, nullptr)) != -1) {
    switch (c) {
      case 'h':
        std::fputs(kUsage, stdout);
        return kAdmExitOk;
      case 'V':
        std::printf("kestrel %s\n", KESTREL_VERSION);
        return kAdmExitOk;
      default:
        return Usage((std::string("unknown option ") + args[static_cast<size_t>(optind - 1)]).c_str());
    }
  }
  if (optind >= n) return Usage("no command given");
  const std::string command = args[static_cast<size_t>(optind)];
  char** sub_argv = args.data() + optind;
  const int sub_argc = n - optind;
  if (command != "queue" && command != "log" && command != "check" && command != "report" && command != "setup" &&
      command != "dead") {
    return Usage(("unknown command '" + command + "'").c_str());
  }
  // Where the installation is, unless the command line says it.
  static AdmConfig config;
  if (const int status = Adm_LoadConfig(options.config, command == "setup", &config, &options); status != kAdmExitOk)
    return status;
  // Each subcommand reads its command line first and the installation
  // after, so that a wrong command line or --help needs no installation.
  static AdmInstall inst;
  optind = 0;
  int status;
  if (command == "queue") {
    status = Adm_QueueMain(sub_argc, sub_argv, options, &inst);
  } else if (command == "log") {
    status = Adm_LogMain(sub_argc, sub_argv, options, &inst);
  } else if (command == "dead") {
    status = Adm_DeadMain(sub_argc, sub_argv, options, &inst);
  } else if (command == "check") {
    status = Adm_CheckMain(sub_argc, sub_argv, options, &inst);
  } else if (command == "report") {
    status = Adm_ReportMain(sub_argc, sub_argv, options, &inst);
  } else {
    status = Adm_SetupMain(sub_argc, sub_argv, options, config, &inst);
  }
  Adm_FreeInstall(&inst);
  return status;
}

}  // namespace

int Adm_Main(int argc, char** argv, bool drives_malformed) noexcept {
  int status;
  try {
    status = Run(argc, argv, drives_malformed);
  } catch (...) {
    std::fprintf(stderr, "kestrel: out of memory\n");
    status = kAdmExitFailed;
  }
  // What was printed must have reached standard output: a full disk or a
  // closed pipe is a failure, not a quiet success.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    std::fprintf(stderr, "kestrel: standard output: write error\n");
    if (status == kAdmExitOk) status = kAdmExitFailed;
  }
  return status;
}
