// installer/ins_update.h: the INI keys the installer writes so that the
// processor finds its common area and the VOXA gateway.
//
// In this order:
//   a  VOXA gateway's SMTPGET.INI, [Kestrel Local]   KSTRLPath = common path
//   b  SMTP gateway's SMTPGET.INI, [Kestrel Local]   KSTRLPath = common path
//   c  common area's KSCOMMON.INI, [Kestrel Common]  VOXAGatewayINI =
//      VOXA gateway path\GATEWAY.INI
//   d  common area's KSCOMMON.INI, [VXA TYPES]       VXAAddr = each of the
//      eight VOXA address prefixes, each added once only
// The files must exist already (the copy list brings KSCOMMON.INI). Steps a
// to c stop at the first failure, which is shown with a pause; files already
// updated stay so. The prefix additions are not checked.
#pragma once

#include <cstdint>

#include "installer/ins_state.h"

// Ins_UpdateIniFiles: the writes above.
//   0; -410 a write of steps a to c failed (shown, key waited for).
// REQUIRES: Ins_OpenScreen succeeded; state holds accepted answers.
[[nodiscard]] int16_t Ins_UpdateIniFiles(const InstallState* state) noexcept;
