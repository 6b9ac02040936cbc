// admin/adm_qmove.h: the queue commands that change the queues: delete,
// hold, release, requeue, and the drop-file walks verify and salvage.
//
// Every change is made as the polls make theirs: the new copy is stored
// first, and only then is the old entry marked delivered, all under the
// processor's lock. A message is never lost; a crash between the two steps
// leaves it twice (both copies carry the same number in `queue list`, one
// pending and one held), never nowhere. A message whose wrapped copy was
// already delivered keeps that mark when it is held or released, so its
// post office recipients do not get the wrapped copy a second time.
//
// Each change writes an activity record of type 1 (a text) under the
// gateway of the queue it changed, e.g.
//   "kestrel hold 482913552: DROPSMTP.BIN#3 to HOLDSMTP.BIN#0 Quarterly figures"
// Results are exit statuses (admin/adm_inst.h); what was done, one line per
// message, goes to standard output, what was not to standard error.
#pragma once

#include <string>
#include <vector>

#include "admin/adm_qscan.h"

// Adm_QueueMove: command "delete", "hold" or "release" for each number.
//   kAdmExitOk every number done; kAdmExitFailed some were not (a number
//   not queued, or in the wrong queue, or a drop-file failure).
[[nodiscard]] int Adm_QueueMove(AdmQueues* queues, const std::string& command,
                                const std::vector<uint32_t>& numbers) noexcept;

// Adm_RequeueTablesReady: true when the address map and the VOXA gateway's
// INI (when one is named) were read whole, so that classifying again means
// classifying right; else false, after saying why on standard error.
[[nodiscard]] bool Adm_RequeueTablesReady(const AdmInstall& inst) noexcept;

// Adm_QueueRequeue: classifies the recipients of the pending messages
// (numbers, or every pending message when empty) again under today's tables
// and moves every recipient that now belongs to the other gateway into a
// copy in that gateway's queue; the recipients that stay get a copy of their
// own at the end of their queue, and the old entry is marked delivered. A
// message whose recipients all stay is left alone, and so is one whose
// wrapped copy was already delivered. Held messages are not requeued.
//   kAdmExitOk; kAdmExitFailed some were not done.
[[nodiscard]] int Adm_QueueRequeue(AdmQueues* queues, const std::vector<uint32_t>& numbers) noexcept;

// Adm_QueueVerify, Adm_QueueSalvage: see the queue command's help.
// With json, verify prints one JSON object: "drop_files", each with its
// path ("drop_file"), "gateway", "set_aside", "sound", the counts and its
// "faults" (number, offset, what).
[[nodiscard]] int Adm_QueueVerify(AdmInstall& inst, int wait_seconds, bool json = false) noexcept;
[[nodiscard]] int Adm_QueueSalvage(AdmInstall& inst, const std::vector<std::string>& files, int wait_seconds) noexcept;
