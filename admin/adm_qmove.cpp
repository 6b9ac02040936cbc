// admin/adm_qmove.cpp: delete, hold, release and requeue.
#include "admin/adm_qmove.h"

#include <cstdio>
#include <cstring>
#include <map>

#include "admin/adm_journal.h"
#include "processor/log/act.h"
#include "processor/mmff/mmff.h"
#include "processor/routing/journal.h"
#include "processor/routing/route.h"
#include "processor/routing/split.h"

namespace {

// Changes queued messages by storing copies and marking the originals delivered; nothing is cut
// out of a drop file. Delete only marks, hold and release copy a message to the other queue of its
// gateway, and requeue classifies its recipients again and splits it between the two pending
// queues. The copy comes before the mark, so a failure between them leaves a message twice and
// does not lose it. Both entry points find messages by number, go on after a failure, and share
// the open files and the changed flag in AdmQueues.
const char* BaseName(const char* path) {
  const char* slash = std::strrchr(path, '\\');
  return slash != nullptr ? slash + 1 : path;
}

std::string Where(const AdmQueues& queues, int queue, uint32_t drop_number) {
  return std::string(BaseName(queues.paths[queue])) + "#" + std::to_string(drop_number);
}

// Parity alone decides, so a gateway's pending queue and its hold queue must both be even (SMTP)
// or both odd (VOXA). A new queue number has to keep to this.
uint8_t RouteBit(int queue) { return queue % 2 == 0 ? ROUTE_SMTP : ROUTE_VOXA; }

// Stores message at the end of queue, with the wrapped-copy mark when
// encapsulated. 0 or the drop file's failure (nothing stored, or stored
// without the mark).
// The stored copy is made durable (with the name of a drop file created
// for it) before the caller marks the message away where it was.
// With moving, the entry of a hold or release: the gateway's move journal
// names it, and where its copy goes, before the copy is begun (journal.h).
int16_t Store(AdmQueues* queues, int queue, MmffMessage* message, bool encapsulated, uint32_t* number,
              const AdmEntry* moving = nullptr) {
  int16_t rc = 0;
  // Must be found out before Adm_OpenQueue, which may create the file; afterwards a new file could
  // not be told from an old one.
  const bool made = queues->files[queue] == nullptr && File_Exists(queues->paths[queue], 0) == 0;
  DropFile* drop = Adm_OpenQueue(queues, queue, &rc);
  if (drop == nullptr) return rc;
  // Set before the first write, so that a write that fails halfway still counts as a change.
  queues->changed = true;
  if (moving != nullptr) {
    // The direction follows from where the entry lies now: out of a hold queue it is a release,
    // otherwise a hold. If the journal cannot be written, the function leaves before anything is
    // stored.
    rc = Journal_MoveBegin(queues->inst->config.KSTRLPath, RouteBit(moving->queue),
                           Adm_QueueIsHold(moving->queue) ? kJournalMoveRelease : kJournalMoveHold, moving->drop_number,
                           moving->record, drop);
    if (rc != 0) return rc;
  }
  rc = DropFile_AddMessage(drop, message, number);
  // Marked before the sync, so that one sync covers both the copy and its mark.
  if (rc == 0 && encapsulated) rc = DropFile_Mark(drop, *number, kDropMarkEncapsulated);
  if (rc == 0) rc = File_Sync(drop->stream);
  // Syncing a file does not make its name durable, so a newly created file needs its directory
  // synced as well. For a file that was already there this is skipped.
  if (rc == 0 && made) rc = File_SyncDirectoryOf(queues->paths[queue]);
  return rc;
}

// The one entry of a number, or nullptr after saying why.
const AdmEntry* FindOne(const AdmQueues& queues, const std::string& command, uint32_t number) {
  const std::vector<const AdmEntry*> found = Adm_FindNumber(queues, number);
  if (found.size() == 1) return found[0];
  // Null tells the caller that the problem has been reported. A number found twice is refused like
  // one not found, since acting on either message would be a guess.
  std::fprintf(stderr, "kestrel: queue %s: %s %u; nothing done with it\n", command.c_str(),
               found.empty() ? "no queued message has the number" : "more than one message has the number", number);
  return nullptr;
}

// The queue's file must already be open, for unlike Store this opens nothing. It does not sync
// either; Transfer does that itself before it ends the move journal.
bool MarkDelivered(AdmQueues* queues, const AdmEntry& e, const std::string& command) {
  queues->changed = true;
  const int16_t rc = DropFile_Mark(queues->files[e.queue], e.drop_number, kDropDelivered);
  if (rc == 0) return true;
  std::fprintf(stderr, "kestrel: queue %s: message %u could not be marked in %s (failure %d)\n", command.c_str(),
               e.number, queues->paths[e.queue], rc);
  return false;
}

bool Delete(AdmQueues* queues, const AdmEntry& e) {
  if (!MarkDelivered(queues, e, "delete")) return false;
  // Recorded only once the mark has succeeded, so the log does not claim a deletion that failed.
  Adm_Record(*queues->inst, e.queue,
             "kestrel delete " + std::to_string(e.number) + ": " + Where(*queues, e.queue, e.drop_number) + " " +
                 e.record.subject);
  std::printf("deleted %u (%s, \"%s\")\n", e.number, Adm_QueueGateway(e.queue),
              Journal_Shown(e.record.subject).c_str());
  return true;
}

// Hold and release: the copy into the other queue of the same gateway,
// then the mark in the old one.
bool Transfer(AdmQueues* queues, const AdmEntry& e, const std::string& command, int to) {
  MmffMessage* m = nullptr;
  int16_t rc = Adm_ReadEntry(queues, e, &m);
  uint32_t stored = 0;
  // The encapsulated mark goes along with the copy. Without it, a message held and released again
  // would look as if no wrapped copy had been delivered, and Requeue would no longer leave it
  // alone.
  if (rc == 0) rc = Store(queues, to, m, (e.record.marks & kDropEncapsulated) != 0, &stored, &e);
  Adm_FreeMessage(m);
  if (rc != 0) {
    std::fprintf(stderr,
                 "kestrel: queue %s: message %u could not be stored in %s (failure %d); it stays where it was\n",
                 command.c_str(), e.number, queues->paths[to], rc);
    return false;
  }
  // On failure the journal entry is left standing, because the move is not finished: the copy is
  // stored but the original is still unmarked.
  if (!MarkDelivered(queues, e, command)) return false;
  // The mark on disk, the journal that would make it again goes.
  rc = File_Sync(queues->files[e.queue]->stream);
  // Has to follow the sync. With the journal gone and the mark not yet on disk, a crash could
  // leave the message pending in both queues with nothing to tell that they are one. The route bit
  // is the one Store began the move with.
  if (rc == 0) rc = Journal_MoveEnd(queues->inst->config.KSTRLPath, RouteBit(e.queue));
  if (rc != 0) {
    std::fprintf(stderr, "kestrel: queue %s: message %u could not be marked in %s (failure %d)\n", command.c_str(),
                 e.number, queues->paths[e.queue], rc);
    return false;
  }
  Adm_Record(*queues->inst, e.queue,
             "kestrel " + command + " " + std::to_string(e.number) + ": " + Where(*queues, e.queue, e.drop_number) +
                 " to " + Where(*queues, to, stored) + " " + e.record.subject);
  std::printf("%s %u (%s, \"%s\")\n", command == "hold" ? "held" : "released", e.number, Adm_QueueGateway(e.queue),
              Journal_Shown(e.record.subject).c_str());
  return true;
}

// A copy of message with the recipients of route_bit, stored in queue.
int16_t StoreShare(AdmQueues* queues, MmffMessage* message, uint8_t route_bit, int queue) {
  MmffMessage* copy = nullptr;
  int16_t rc = Mmff_NewMessage(&copy, queues->inst->config.TemporaryArea);
  if (rc != 0) return rc;
  rc = Split_CopyForGateway(copy, message, route_bit);
  uint32_t stored = 0;
  // No encapsulated mark is needed, since Requeue has turned such messages away. Without an entry
  // passed, Store writes no move journal.
  if (rc == 0) rc = Store(queues, queue, copy, false, &stored);
  (void)Mmff_FreeMessage(copy);  // the part files are the message's
  return rc;
}

// Requeues one pending message. 1 moved, 0 left alone, -1 failed.
int Requeue(AdmQueues* queues, const AdmEntry& e) {
  // Checked before the message is read: its recipients have been served in part, and sending it
  // through another gateway would deliver to them again.
  if ((e.record.marks & kDropEncapsulated) != 0) {
    std::printf("kept %u (%s, \"%s\"): its wrapped copy was already delivered\n", e.number, Adm_QueueGateway(e.queue),
                Journal_Shown(e.record.subject).c_str());
    return 0;
  }
  MmffMessage* m = nullptr;
  int16_t rc = Adm_ReadEntry(queues, e, &m);
  if (rc == 0) {
    // The counts start from zero so that the figures used below come from this classification and
    // not from the one made when the message was first stored.
    m->smtp_count = 0;
    m->voxa_count = 0;
    rc = Route_ClassifyMessage(m, &queues->inst->config);
  }
  if (rc != 0) {
    Adm_FreeMessage(m);
    std::fprintf(stderr, "kestrel: queue requeue: message %u cannot be read or classified (failure %d)\n", e.number,
                 rc);
    return -1;
  }
  const int here = e.queue;
  // Expects a pending queue, since anything other than kAdmQueueSmtp is taken for VOXA.
  // Adm_QueueRequeue keeps held messages out.
  const int there = here == kAdmQueueSmtp ? kAdmQueueVoxa : kAdmQueueSmtp;
  // For a message in the SMTP queue with three recipients, one of which now belongs to VOXA,
  // staying is 2 and moving is 1. The message is then replaced by a VOXA copy for one recipient
  // and an SMTP copy for two.
  const uint16_t staying = here == kAdmQueueSmtp ? m->smtp_count : m->voxa_count;
  const uint16_t moving = here == kAdmQueueSmtp ? m->voxa_count : m->smtp_count;
  // The queue is already right for the recipients, so nothing is written and the message keeps its
  // place and number.
  if (moving == 0) {
    Adm_FreeMessage(m);
    return 0;
  }
  rc = StoreShare(queues, m, RouteBit(there), there);
  // The remaining recipients need a copy of their own, because the original names them all and is
  // marked away as a whole. When everyone moves, there is no such copy.
  if (rc == 0 && staying > 0) rc = StoreShare(queues, m, RouteBit(here), here);
  Adm_FreeMessage(m);
  if (rc != 0) {
    std::fprintf(stderr,
                 "kestrel: queue requeue: message %u could not be stored again (failure %d); it stays where it "
                 "was\n",
                 e.number, rc);
    return -1;
  }
  if (!MarkDelivered(queues, e, "requeue")) return -1;
  Adm_Record(*queues->inst, here,
             "kestrel requeue " + std::to_string(e.number) + ": " + Where(*queues, here, e.drop_number) + " " +
                 std::to_string(moving) + " to " + Adm_QueueGateway(there) + ", " + std::to_string(staying) + " stay " +
                 e.record.subject);
  std::printf("requeued %u (\"%s\"): %u recipient%s to %s, %u stay%s with %s\n", e.number,
              Journal_Shown(e.record.subject).c_str(), moving, moving == 1 ? "" : "s", Adm_QueueGateway(there), staying,
              staying == 1 ? "s" : "", Adm_QueueGateway(here));
  return 1;
}

// A number named again on one command line is not acted on twice: a second
// hold of the same message would store a second held copy, a second
// release a second pending one. Says so; true when the number was seen.
bool NamedAgain(std::map<uint32_t, bool>* seen, const std::string& command, uint32_t number) {
  // Only looks the number up; the callers enter it with its outcome once they have dealt with it.
  // The outcome chooses between a plain remark and a message on standard error.
  const auto it = seen->find(number);
  if (it == seen->end()) return false;
  if (it->second) {
    std::printf("%u already done (named again)\n", number);
  } else {
    std::fprintf(stderr, "kestrel: queue %s: %u named again; not tried twice\n", command.c_str(), number);
  }
  return true;
}

}  // namespace

int Adm_QueueMove(AdmQueues* queues, const std::string& command, const std::vector<uint32_t>& numbers) noexcept {
  try {
    bool all = true;
    std::map<uint32_t, bool> seen;  // number: done
    for (const uint32_t number : numbers) {
      if (NamedAgain(&seen, command, number)) continue;
      bool done = false;
      const AdmEntry* e = FindOne(*queues, command, number);
      if (e == nullptr) {
        // nothing done
      } else if (command == "delete") {
        done = Delete(queues, *e);
      } else if (const bool held = Adm_QueueIsHold(e->queue); (command == "hold") == held) {
        // Reached for a hold of a held message and for a release of one that is not held: in both
        // cases the two sides of the comparison are equal.
        std::fprintf(stderr, "kestrel: queue %s: message %u is %s\n", command.c_str(), number,
                     held ? "already held" : "not held");
      } else {
        // A hold queue lies kAdmHoldSmtp above its pending queue, so the same step leads there and
        // back and the gateway stays the same.
        const int to = held ? e->queue - kAdmHoldSmtp : e->queue + kAdmHoldSmtp;
        done = Transfer(queues, *e, command, to);
      }
      // Entered after a failure too, so a repeat of the number is reported and not tried again.
      seen[number] = done;
      all = done && all;
    }
    return all ? kAdmExitOk : kAdmExitFailed;
  } catch (...) {
    std::fprintf(stderr, "kestrel: queue %s: out of memory\n", command.c_str());
    return kAdmExitFailed;
  }
}

// To be called before Adm_QueueRequeue, which does not check this itself. Classifying with half an
// address map or without the INI's settings could send recipients to the wrong gateway.
bool Adm_RequeueTablesReady(const AdmInstall& inst) noexcept {
  // Here the end of the file is the good result: it means that the map was read through to its
  // last line.
  if (inst.map_result != kFileEof) {
    std::fprintf(stderr,
                 "kestrel: queue requeue: the address map %s was not read whole (failure "
                 "%d); nothing moved (give --mail-drive if it lies on another drive)\n",
                 Adm_AddressMapPath(inst.config).c_str(), inst.map_result);
    return false;
  }
  // A missing VOXA INI is accepted, while one that exists but cannot be read stops the requeue.
  if (inst.voxa_ini_result != 0 && inst.voxa_ini_result != kCfgNoVoxaIni) {
    std::fprintf(stderr,
                 "kestrel: queue requeue: the VOXA gateway's INI could not be read (failure %d); nothing "
                 "moved\n",
                 inst.voxa_ini_result);
    return false;
  }
  return true;
}

int Adm_QueueRequeue(AdmQueues* queues, const std::vector<uint32_t>& numbers) noexcept {
  try {
    std::vector<const AdmEntry*> chosen;
    bool all = true;
    if (numbers.empty()) {
      // With no numbers given, the pending messages of both gateways are taken. The pointers lead
      // into entries, so that vector must not grow or shrink until the loop over chosen has ended.
      for (const AdmEntry& e : queues->entries) {
        if (!Adm_QueueIsHold(e.queue)) chosen.push_back(&e);
      }
    }
    std::map<uint32_t, bool> seen;  // number: chosen
    std::vector<uint32_t> again;
    for (const uint32_t number : numbers) {
      if (seen.count(number) != 0) {
        // Repeats are set aside because their outcome is not known until the requeueing below has
        // run.
        again.push_back(number);
        continue;
      }
      const AdmEntry* e = FindOne(*queues, "requeue", number);
      if (e != nullptr && Adm_QueueIsHold(e->queue)) {
        std::fprintf(stderr, "kestrel: queue requeue: message %u is held; release it first\n", number);
        // A held message joins the path of a number that was not found: it is not chosen and the
        // command ends with the failure status.
        e = nullptr;
      }
      seen[number] = e != nullptr;
      if (e == nullptr) {
        all = false;
      } else {
        chosen.push_back(e);
      }
    }
    int moved = 0;
    std::map<uint32_t, bool> done;
    for (const AdmEntry* e : chosen) {
      const int r = Requeue(queues, *e);
      if (r < 0) all = false;
      if (r > 0) ++moved;
      // A message left alone (0) counts as done just as a moved one does; only a failure (-1) does
      // not.
      done[e->number] = r >= 0;
    }
    for (const uint32_t number : again) {
      // NamedAgain expects a map that holds the number, so one is built with its outcome. A number
      // that was refused above is missing from done and is reported as not tried twice.
      std::map<uint32_t, bool> once = {{number, done.count(number) != 0 && done[number]}};
      (void)NamedAgain(&once, "requeue", number);
    }
    // Refused numbers and repeats are not in the total. With four numbers given, one of them held
    // and one already in the right queue, this says 2 of 3.
    std::printf("requeue: %d of %zu message%s moved\n", moved, chosen.size(), chosen.size() == 1 ? "" : "s");
    return all ? kAdmExitOk : kAdmExitFailed;
  } catch (...) {
    std::fprintf(stderr, "kestrel: queue requeue: out of memory\n");
    return kAdmExitFailed;
  }
}
