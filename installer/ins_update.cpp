// installer/ins_update.cpp: the INI keys that tie an installation together.
#include "installer/ins_update.h"

#include <cstdio>

#include "inilib/ini_writer.h"
#include "installer/ins_ui.h"

namespace {

// The VOXA gateway's address prefixes, in the order they are listed.
constexpr const char* kVoxaPrefixes[] = {"vxamail!", "mhs!",   "internet!", "fax!",
                                         "printer!", "telex!", "airpage!",  "!"};

// directory\name; a name too long for the buffer is cut, and the writer
// then fails to open it, which is reported like any other failure.
void Join(char (&out)[kInsPathSize * 2], const char* directory, const char* name) {
  std::snprintf(out, sizeof out, "%s\\%s", directory, name);
}

}  // namespace

int16_t Ins_UpdateIniFiles(const InstallState* state) noexcept {
  Ins_ShowWork("Updating Kestrel INI Files");
  char file[kInsPathSize * 2];

  Join(file, state->voxa, "SMTPGET.INI");
  if (Ini_SetKey("Kestrel Local", "KSTRLPath", state->common, file) != 0) {
    (void)Ins_Pause("Error: Unable to Update the SMTPGET.INI for the VOXA Gateway");
    return kInsFinishFailed;
  }
  Join(file, state->smtp, "SMTPGET.INI");
  if (Ini_SetKey("Kestrel Local", "KSTRLPath", state->common, file) != 0) {
    (void)Ins_Pause("Error: Unable to Update the SMTPGET.INI for the SMTP Gateway");
    return kInsFinishFailed;
  }
  Join(file, state->common, "KSCOMMON.INI");
  char gateway_ini[kInsPathSize * 2];
  Join(gateway_ini, state->voxa, "GATEWAY.INI");
  if (Ini_SetKey("Kestrel Common", "VOXAGatewayINI", gateway_ini, file) != 0) {
    (void)Ins_Pause("Error: Unable to Update the KSCOMMON.INI for Kestrel");
    return kInsFinishFailed;
  }
  for (const char* prefix : kVoxaPrefixes) (void)Ini_AddValue("VXA TYPES", "VXAAddr", prefix, file);
  return 0;
}
