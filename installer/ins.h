// installer/ins.h: the run of KSTRLINS, the installer of the processor.
//
// One run reads the install INI beside the program, opens three windows on
// the text screen (ins_ui.h), asks for four directories (ins_paths.h),
// creates the common area, runs the install INI's COPY entries
// (ins_copy.h), writes the INI keys the processor reads (ins_update.h),
// waits for a key and ends with a result whose low 8 bits are the exit
// status (ins_state.h lists them).
//
// Failures before the screen exists go to the standard error stream; later
// ones are shown in the message or work window. Since the screen is cleared
// on every way out, each run that does not complete also ends with one line
// on the standard error stream that says why and what to do (Ins_TellExit).
#pragma once

#include <cstdint>

#include "installer/ins_state.h"

// Ins_Main: the whole run. argv[0] is the full DOS path of the program.
// Arguments after it are ignored. Returns a run result (ins_state.h); the
// screen is cleared on every return.
[[nodiscard]] int16_t Ins_Main(int argc, const char* const* argv) noexcept;

// Ins_TellExit: writes the line that explains a run's result to the
// standard error stream: "KSTRLINS: <why> (exit status N); <what to do>".
// Nothing for 0 (the screen said it), 2 and 3 (Ins_Init wrote the reason).
// For -408 it names the program's host directory and the drive table.
void Ins_TellExit(const InstallState& state, int16_t result) noexcept;

// Ins_Init: fills state, takes the program directory and the install INI
// path from argv[0], sets up the INI handle (keys up to 40, values up to 128
// characters), opens the install INI and finds its install section.
//   0     state->ini open, positioned after the install section's header.
//   2, 3  the reason is on the standard error stream; nothing stays open.
//   -408  argv[0] holds no backslash; nothing written, nothing open.
// REQUIRES: argc >= 1.
[[nodiscard]] int16_t Ins_Init(InstallState* state, int argc, const char* const* argv) noexcept;

// Ins_Finish: creates the common area when agreed, copies the files of the
// copy list and writes the INI keys, then waits for a key.
//   0, 4, -410, or an INI entry reader code met in the copy list.
// REQUIRES: Ins_OpenScreen succeeded.
[[nodiscard]] int16_t Ins_Finish(InstallState* state) noexcept;
