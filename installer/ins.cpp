// installer/ins.cpp: the installer's run order.
#include "installer/ins.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/file.h"
#include "inilib/inihndl.h"
#include "installer/ins_copy.h"
#include "installer/ins_paths.h"
#include "installer/ins_ui.h"
#include "installer/ins_update.h"
#include "platform/console.h"
#include "platform/dos.h"

namespace {

// INIHndlGetNextEntry silently skips an entry whose key or value is wider than this, so a COPY
// value of 129 characters never reaches the copy list.
constexpr int16_t kKeyWidth = 40;
constexpr int16_t kValueWidth = 128;

// Writes text to the standard error stream as it stands.
void ErrorLine(const char* text) {
  DosFile* err = Dos_Stderr();
  (void)Dos_Write(err, text, std::strlen(text));
  (void)Dos_Flush(err);
}

// length leaves out the terminating zero, so a buffer of 128 takes at most 127 characters. A
// refused text leaves out as it was.
bool CopyText(char* out, size_t size, const char* text, size_t length) {
  if (length >= size) return false;
  std::memcpy(out, text, length);
  out[length] = '\0';
  return true;
}

// The host directory of the program, for the one failure where it has no
// DOS name.
std::string HostDirectory(const char* host_path) {
  std::string dir = host_path;
  const size_t slash = dir.rfind('/');
  // Without a slash the whole text is given back. "/ins" gives "/", and "/opt/kit/ins" gives
  // "/opt/kit".
  if (slash == std::string::npos) return dir.empty() ? std::string("(unknown)") : dir;
  return slash == 0 ? std::string("/") : dir.substr(0, slash);
}

}  // namespace

void Ins_TellExit(const InstallState& state, int16_t result) noexcept {
  if (result == kInsOk || result == kInsNoIniHandle || result == kInsNoInstallSection) return;
  const int status = result & 0xFF;
  try {
    std::string line = "KSTRLINS: ";
    switch (result) {
      case kInsNoBackslash:
        // The package's kit lies in a system directory that no drive of a
        // mail PC maps: say how to bring the kit where it can run.
        line += "its directory " + HostDirectory(Dos_ProgramHostPath()) + " is on no drive of the drive table " +
                Dos_DriveTableText() + " (exit status " + std::to_string(status) +
                "); it reads its kit (KSTRLINS.INI, KSTRL and the INI files beside it) from that directory, which "
                "must lie on a drive of KESTREL_DRIVES: copy the directory's files into a directory on a mapped "
                "drive and run the copy of KSTRLINS there, or map a drive onto the directory or one above it";
        break;
      case kInsNoScreen:
        line += "the text screen could not be set up, out of memory (exit status " + std::to_string(status) +
                "); nothing was changed";
        break;
      case kInsEscape:
        line += "installation aborted with Escape at a path question (exit status " + std::to_string(status) +
                "); nothing was copied or written: run KSTRLINS again to install";
        break;
      case kInsCannotCreateCommon:
        line += std::string("Unable to Create the Kestrel Common Directory ") + state.common + " (exit status " +
                std::to_string(status) + "); its parent directory must exist: create it, or give another common area";
        break;
      case kInsFinishFailed:
        line += std::string(*Ins_LastError() != '\0' ? Ins_LastError() : "the installation failed") + " (exit status " +
                std::to_string(status) + "); files copied or updated before it stay: mend the cause and run KSTRLINS " +
                "again";
        break;
      default:
        line += std::string("the install INI ") + state.ini_path + " could not be read to its end (error " +
                std::to_string(result) + ", exit status " + std::to_string(status) +
                "); the entries before the unreadable line were copied: mend the file and run KSTRLINS again";
        break;
    }
    line += "\n";
    ErrorLine(line.c_str());
  } catch (...) {
    // Out of memory for the line: the exit status alone tells the reason.
  }
}

int16_t Ins_Init(InstallState* state, int argc, const char* const* argv) noexcept {
  (void)argc;  // arguments after the program name change nothing
  // Clearing comes first because Ins_Main hands state to Ins_TellExit even after an early return.
  // It also wipes whatever was set before it, so defaults belong below.
  std::memset(state, 0, sizeof *state);
  std::strcpy(state->post_office, "M:\\MAILDATA");

  const char* program = argv[0] != nullptr ? argv[0] : "";
  const char* last_backslash = std::strrchr(program, '\\');
  if (last_backslash == nullptr) return kInsNoBackslash;
  // The length stops before the backslash: "C:\KIT\KSTRLINS.EXE" gives "C:\KIT", and a program in
  // the root gives "C:".
  if (!CopyText(state->program_dir, sizeof state->program_dir, program,
                static_cast<size_t>(last_backslash - program))) {
    // Dos_ProgramPath never gives more than 127 characters; a longer
    // argument names no file this program could open beside itself.
    state->program_dir[0] = '\0';
  }

  // The install INI: the program path with its extension made "INI". A
  // dot only counts within the program's own name; a program without an
  // extension gets one.
  const char* last_dot = std::strrchr(last_backslash, '.');
  // For "C:\KIT.V2\KSTRLINS" the search from the last backslash finds no dot, so the whole path is
  // the stem and ".INI" is appended.
  const size_t stem = last_dot != nullptr ? static_cast<size_t>(last_dot - program) : std::strlen(program);
  char ini_path[kInsPathSize * 2];
  std::snprintf(ini_path, sizeof ini_path, "%.*s.INI", static_cast<int>(stem), program);
  // The path is built in a local buffer first, so the message below can still name it when it does
  // not fit the state.
  const bool ini_path_fits = CopyText(state->ini_path, sizeof state->ini_path, ini_path, std::strlen(ini_path));

  if (INIHndlInitFacility(&state->ini, kKeyWidth, kValueWidth) != 0) {
    state->ini = nullptr;
    ErrorLine("Error: Unable to Initialize INI handler\n");
    return kInsNoIniHandle;
  }
  // From here on each failure must release the handle itself, since Ins_Main does so only after a
  // result of 0. Closing a handle with no open file merely returns 3.
  if (!ini_path_fits || INIHndlOpenFile(state->ini, state->ini_path, 0) != 0) {
    char line[kInsPathSize * 2 + 64];
    std::snprintf(line, sizeof line, "Error: Unable to Open INI File: %s\n", ini_path);
    ErrorLine(line);
    (void)INIHndlCloseFile(state->ini);
    (void)INIHndlRelease(state->ini);
    state->ini = nullptr;
    return kInsNoIniHandle;
  }
  // Ins_CopyFiles searches for this section again from the top; looking now ends a run with an
  // unusable INI before any question is asked.
  if (INIHndlFindSection(kInsInstallSection, state->ini) != 0) {
    char line[128];
    std::snprintf(line, sizeof line, "Error: Unable to find [%s] section in INI File\n", kInsInstallSection);
    ErrorLine(line);
    (void)INIHndlCloseFile(state->ini);
    (void)INIHndlRelease(state->ini);
    state->ini = nullptr;
    return kInsNoInstallSection;
  }
  return 0;
}

int16_t Ins_Finish(InstallState* state) noexcept {
  Con_SetSignalNote(
      "KSTRLINS: interrupted by %s while installing; files copied or updated before it stay: run KSTRLINS again to "
      "complete the installation");
  Ins_RestartWork();
  if (state->create_common == 1) {
    if (Dos_MkDir(state->common) != kDosOk) {
      Ins_ShowWork("Error: Unable to Create the Kestrel Common Directory");
      (void)Ins_Pause("Installation has Abended");
      return kInsCannotCreateCommon;
    }
    Ins_ShowWork("Kestrel Common Directory Created");
  }
  int16_t result = Ins_CopyFiles(state);
  if (result != 0) return result;
  result = Ins_UpdateIniFiles(state);
  if (result != 0) return result;
  Ins_DropAlikeBackups(state);
  Con_SetSignalNote("KSTRLINS: interrupted by %s at its last screen; the installation was complete");
  (void)Ins_Pause("VOXA Kestrel Installation Complete");
  return 0;
}

int16_t Ins_Main(int argc, const char* const* argv) noexcept {
  InstallState state;
  int16_t result = Ins_Init(&state, argc, argv);
  if (result == 0) {
    // A signal that ends the run says so too, as every other way out.
    Con_SetSignalNote(
        "KSTRLINS: interrupted by %s at a question; nothing was copied or written: run KSTRLINS again to install");
    if (Ins_OpenScreen() != 0) {
      result = kInsNoScreen;
    } else {
      result = Ins_AskPaths(&state);
      if (result == 0) result = Ins_Finish(&state);
    }
    (void)INIHndlCloseFile(state.ini);
    (void)INIHndlRelease(state.ini);
    state.ini = nullptr;
  }
  Ins_CloseScreen();
  Con_SetSignalNote(nullptr);
  Ins_TellExit(state, result);
  return result;
}
