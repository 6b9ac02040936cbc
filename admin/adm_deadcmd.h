// admin/adm_deadcmd.h: the subcommand `kestrel dead`: the dead letters of
// KSTRLPath\KSPMMFF.BAD (admin/adm_dead.h) listed, shown, exported, salvaged
// into the queues and purged.
//
// list, show and export only read, without the processor's lock. salvage
// and purge change the dead-letter file, under the lock (--wait as for the
// queue commands), as a poll changes its files:
// - salvage N reads each whole message of dead letter N with the
//   processor's reader and stores it through the split's own steps
//   (Route_ClassifyMessage, then Split_StoreRoutes: a copy per gateway,
//   activity records 8). Once the drop files are synced, the messages stored are
//   marked taken in the dead-letter file (their first TO becomes XO) and
//   synced, then the file is rewritten without them. A marked message is
//   never stored again, so a second salvage, also one after a rewrite that
//   failed, stores nothing. What cannot be read or stored (the message cut
//   short, one without recipients, one whose store failed) stays.
// - purge N rewrites the file without the bytes of dead letter N.
// A rewrite is a new copy under a drawn name in the common area, synced,
// then renamed over the old file; a file left with nothing but VERSION and
// empty lines is deleted. Each change is an activity record of type 1
// ("kestrel dead salvage N: ...", "kestrel dead purge N: ...").
//
// argv[0] is "dead", argv[1] the dead command, the global options taken
// out. Returns the exit status (admin/adm_inst.h).
#pragma once

#include "admin/adm_inst.h"

[[nodiscard]] int Adm_DeadMain(int argc, char** argv, const AdmOptions& options, AdmInstall* install) noexcept;
