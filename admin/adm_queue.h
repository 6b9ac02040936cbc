// admin/adm_queue.h: the subcommand `kestrel queue`: the two gateways'
// queues (drop files) and the hold queues, shown and steered.
//
// argv[0] is "queue", argv[1] the queue command, the global options already
// taken out (admin/adm_command.h); inst a readable installation (status 0).
// Returns the exit status (admin/adm_inst.h).
#pragma once

#include "admin/adm_inst.h"

[[nodiscard]] int Adm_QueueMain(int argc, char** argv, AdmInstall& inst) noexcept;
