// admin/adm_queue.h: the subcommand `kestrel queue`: the two gateways'
// queues (drop files) and the hold queues, shown and steered.
//
// argv[0] is "queue", argv[1] the queue command, the global options already
// taken out (admin/adm_command.h). Once the command line is right, the
// installation that options point at is read into *inst (Adm_FindInstall);
// one that cannot be read ends the command with kAdmExitNoInstall.
// Returns the exit status (admin/adm_inst.h).
#pragma once

#include "admin/adm_inst.h"

[[nodiscard]] int Adm_QueueMain(int argc, char** argv, const AdmOptions& options, AdmInstall* install) noexcept;
