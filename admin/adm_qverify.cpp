// admin/adm_qverify.cpp: queue verify and queue salvage, the drop-file
// module's survey and salvage over the installation's drop files.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "admin/adm_qmove.h"
#include "common/tok.h"
#include "processor/log/act.h"
#include "processor/routing/dropfile.h"

namespace {

// A drop file to look at: one of the four queues, or a damaged file that a
// run (or a salvage) set aside beside one, which belongs to that queue.
struct Target {
  std::string path;
  int queue;       // kAdmQueue* / kAdmHold*: the queue it is, or belongs to
  bool set_aside;  // not a queue itself
};

const char* NameOf(const std::string& path) {
  const size_t slash = path.rfind('\\');
  return path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

// "C:\KS\DROPSMTP" of "C:\KS\DROPSMTP.BIN".
std::string Stem(const std::string& path) {
  const size_t dot = path.rfind('.');
  const size_t slash = path.rfind('\\');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
  return path.substr(0, dot);
}

// The set-aside files of a queue, which belong to it.
void FindSetAside(const std::string& queue_path, int queue, std::vector<Target>* out) {
  for (const std::string& path : Adm_SetAsideFiles(queue_path)) out->push_back({path, queue, true});
}

// Names each message of the file that cannot be read whole, as far as it
// reads, with the number queue show takes. Their count.
size_t PrintUnreadable(const Target& t) {
  std::vector<AdmDamaged> damaged;
  if (Adm_FindDamaged(t.path, t.queue, &damaged) != 0) return 0;
  for (const AdmDamaged& d : damaged) {
    std::printf("  not readable whole, so never delivered: %s, at offset %ld; kestrel queue show %u\n",
                Adm_DamagedText(d).c_str(), static_cast<long>(d.offset), d.number);
  }
  return damaged.size();
}

std::vector<Target> Targets(const AdmQueues& queues) {
  std::vector<Target> targets;
  for (int q = 0; q < kAdmQueueCount; ++q) {
    if (queues.paths[q][0] == '\0') continue;
    if (File_Exists(queues.paths[q], 0) != 0) targets.push_back({queues.paths[q], q, false});
    FindSetAside(queues.paths[q], q, &targets);
  }
  return targets;
}

// Keeps the faults of a survey, to be printed after its summary line.
void KeepFault(void* context, const DropFault& fault) {
  auto* lines = static_cast<std::vector<std::string>*>(context);
  lines->push_back("  " + std::to_string(fault.number) + " at offset " + std::to_string(fault.offset) + ": " +
                   (fault.what != nullptr ? fault.what : ""));
}

// The faults of a survey as lines and as they came, for text and JSON.
struct KeptFaults {
  std::vector<std::string> lines;
  std::vector<DropFault> faults;
};
void KeepBoth(void* context, const DropFault& fault) {
  auto* kept = static_cast<KeptFaults*>(context);
  KeepFault(&kept->lines, fault);
  kept->faults.push_back(fault);
}

void PrintSurvey(const Target& t, int16_t result, const DropSurvey& s) {
  const char* kind = t.set_aside ? " (set aside)" : "";
  if (result != 0) {
    std::printf("%s%s: cannot be surveyed (failure %d)\n", t.path.c_str(), kind, result);
    return;
  }
  std::printf("%s%s: %s, %u entr%s: %u pending, %u delivered, %u unreadable\n", t.path.c_str(), kind,
              s.fault == 0 ? "sound"
                           : (std::string("damaged (") + std::to_string(s.faults) + " fault" +
                              (s.faults == 1 ? "" : "s") + ", the first " + std::to_string(s.fault) + ")")
                                 .c_str(),
              s.entries, s.entries == 1 ? "y" : "ies", s.pending, s.delivered, s.unreadable);
}

// The lock for the whole command; the queues' paths from the installation.
class Locked {
 public:
  explicit Locked(AdmInstall& inst) : inst_(inst) {}
  ~Locked() {
    if (held_) CFG_ReleaseLock();
  }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
  int Take(int wait_seconds) {
    const int status = Adm_TakeLock(inst_, wait_seconds);
    held_ = status == kAdmExitOk;
    return status;
  }

 private:
  AdmInstall& inst_;
  bool held_ = false;
};

// The paths of the four queues, without opening any.
AdmQueues Paths(AdmInstall& inst) {
  AdmQueues queues;
  queues.inst = &inst;
  Adm_QueuePaths(inst, &queues);
  return queues;
}

// The queue a file given to salvage belongs to, by its name: the queue
// itself, or a file of the same name but its extension. -1 when none.
int QueueOfFile(const AdmQueues& queues, const std::string& path) {
  for (int q = 0; q < kAdmQueueCount; ++q) {
    if (queues.paths[q][0] != '\0' && Tok_SameName(Stem(queues.paths[q]), Stem(path))) return q;
  }
  return -1;
}

// Counts the queued messages of the gateway of queue, live and held, by
// fingerprint. false when the queues cannot be read (said on standard error).
bool Fingerprints(AdmInstall& inst, int queue, std::map<uint64_t, int>* counts) {
  AdmQueues queues;
  const int16_t rc = Adm_OpenQueues(&inst, &queues);
  for (const AdmEntry& e : queues.entries) {
    if (e.queue % 2 == queue % 2) ++(*counts)[e.fingerprint];
  }
  (void)Adm_CloseQueues(&queues);
  return rc == 0;
}

// After a salvage into queue: a message queued before and copied in again
// has its new copy, the later one, marked delivered: as many times as
// copies were queued before and copied now, whichever is fewer. The number
// withdrawn, or -1 when the queues cannot be read or marked.
int WithdrawDoubles(AdmInstall& inst, int queue, const std::map<uint64_t, int>& before) {
  AdmQueues queues;
  if (Adm_OpenQueues(&inst, &queues) != 0) {
    (void)Adm_CloseQueues(&queues);
    return -1;
  }
  std::map<uint64_t, int> now;
  for (const AdmEntry& e : queues.entries) {
    if (e.queue % 2 == queue % 2) ++now[e.fingerprint];
  }
  int withdrawn = 0;
  bool failed = false;
  // Copies added by the salvage: the last (now - had) of each fingerprint in
  // queue; of these, min(had, added) are doubles.
  std::map<uint64_t, int> to_withdraw;
  for (const auto& [fp, count] : now) {
    const auto b = before.find(fp);
    const int had = b == before.end() ? 0 : b->second;
    const int added = count - had;
    if (added > 0 && had > 0) to_withdraw[fp] = std::min(had, added);
  }
  for (auto it = queues.entries.rbegin(); it != queues.entries.rend(); ++it) {
    auto w = to_withdraw.find(it->fingerprint);
    if (it->queue != queue || w == to_withdraw.end() || w->second == 0) continue;
    queues.changed = true;
    if (DropFile_Mark(queues.files[queue], it->drop_number, kDropDelivered) != 0) {
      failed = true;
      continue;
    }
    --w->second;
    ++withdrawn;
  }
  if (Adm_CloseQueues(&queues) != 0) failed = true;
  return failed ? -1 : withdrawn;
}

// Salvage of one file into its queue (a damaged queue itself is recovered
// in place). true when nothing failed.
bool SalvageOne(AdmInstall& inst, const AdmQueues& queues, const Target& t) {
  DropSurvey survey{};
  std::vector<std::string> faults;  // printed after the line they belong to
  auto print_faults = [&faults] {
    for (const std::string& line : faults) std::printf("%s\n", line.c_str());
  };
  const char* gateway = Adm_QueueGateway(t.queue);
  const std::string live = queues.paths[t.queue];
  if (!t.set_aside) {
    const int16_t verified = DropFile_Verify(live.c_str(), gateway, nullptr, nullptr, &survey);
    if (verified != 0 || survey.fault == 0) {
      if (verified != 0)
        std::fprintf(stderr, "kestrel: queue salvage: %s cannot be surveyed (failure %d)\n", live.c_str(), verified);
      return verified == 0;
    }
    char aside[kFilePathSize] = "";
    survey = DropSurvey{};
    const int16_t rc =
        DropFile_Recover(live.c_str(), gateway, inst.config.TemporaryArea, aside, KeepFault, &faults, &survey);
    if (rc != 0) {
      std::fprintf(stderr, "kestrel: queue salvage: %s could not be recovered (failure %d); it stays as it is\n",
                   live.c_str(), rc);
      return false;
    }
    std::printf("%s: damaged; set aside as %s, started anew with %u message%s (%u unreadable)\n", live.c_str(),
                NameOf(aside), survey.recovered, survey.recovered == 1 ? "" : "s", survey.unreadable);
    print_faults();
    if (survey.unreadable > 0) {
      const std::string directory = live.substr(0, live.rfind('\\') + 1);
      (void)PrintUnreadable({directory + NameOf(aside), t.queue, true});
    }
    Adm_Record(inst, t.queue,
               "kestrel salvage " + std::string(NameOf(live)) + ": set aside as " + NameOf(aside) + ", " +
                   std::to_string(survey.recovered) + " recovered");
    return true;
  }
  // What the gateway has queued before, so that a copy the file shares
  // with the queues is not queued twice.
  std::map<uint64_t, int> before;
  if (!Fingerprints(inst, t.queue, &before)) return false;
  const int16_t rc =
      DropFile_Salvage(t.path.c_str(), live.c_str(), gateway, inst.config.TemporaryArea, KeepFault, &faults, &survey);
  if (rc != 0) {
    std::fprintf(stderr, "kestrel: queue salvage: %s could not be salvaged whole (failure %d); %u message%s copied\n",
                 t.path.c_str(), rc, survey.recovered, survey.recovered == 1 ? "" : "s");
    return false;
  }
  const int doubles = survey.recovered > 0 ? WithdrawDoubles(inst, t.queue, before) : 0;
  if (doubles < 0) return false;
  const int salvaged = survey.recovered - doubles;
  std::printf("%s: %d message%s salvaged into %s (%u unreadable, %d already queued and not added twice)\n",
              t.path.c_str(), salvaged, salvaged == 1 ? "" : "s", live.c_str(), survey.unreadable, doubles);
  print_faults();
  if (survey.unreadable > 0) (void)PrintUnreadable(t);
  if (salvaged > 0) {
    Adm_Record(
        inst, t.queue,
        "kestrel salvage " + std::string(NameOf(t.path)) + ": " + std::to_string(salvaged) + " to " + NameOf(live));
  }
  return true;
}

}  // namespace

int Adm_QueueVerify(AdmInstall& inst, int wait_seconds, bool json) noexcept {
  try {
    // Verifying only reads: each file is surveyed in a snapshot, without
    // the lock, so a poll that starts meanwhile runs.
    const AdmQueues queues = Paths(inst);
    bool well = true;
    const std::vector<Target> targets = Targets(queues);
    nlohmann::json out = {{"common_area", inst.config.KSTRLPath}, {"drop_files", nlohmann::json::array()}};
    if (targets.empty() && !json) std::printf("no drop file yet in %s\n", inst.config.KSTRLPath);
    KeptFaults kept;
    for (const Target& t : targets) {
      DropSurvey survey{};
      std::vector<std::string>& faults = kept.lines;
      std::vector<DropFault>& fault_list = kept.faults;
      faults.clear();
      fault_list.clear();
      char copy[kFilePathSize];
      int16_t rc = Adm_Snapshot(t.path.c_str(), inst.config.TemporaryArea, copy, wait_seconds);
      if (rc == 1) continue;  // compacted away since the look
      if (rc == 0) {
        rc = DropFile_Verify(copy, Adm_QueueGateway(t.queue), KeepBoth, &kept, &survey);
      } else {
        std::fprintf(stderr, "kestrel: queue verify: no snapshot of %s could be taken in %s (failure %d)\n",
                     t.path.c_str(), inst.config.TemporaryArea, rc);
      }
      if (json) {
        nlohmann::json f = {{"drop_file", t.path},
                            {"gateway", Adm_QueueGateway(t.queue)},
                            {"queue", Adm_QueueIsHold(t.queue) ? "held" : "pending"},
                            {"set_aside", t.set_aside},
                            {"result", rc},
                            {"sound", rc == 0 && survey.fault == 0},
                            {"entries", survey.entries},
                            {"pending", survey.pending},
                            {"delivered", survey.delivered},
                            {"unreadable", survey.unreadable},
                            {"faults", nlohmann::json::array()}};
        for (const DropFault& fault : fault_list) {
          f["faults"].push_back(
              {{"number", fault.number}, {"offset", fault.offset}, {"what", fault.what != nullptr ? fault.what : ""}});
        }
        f["unreadable_messages"] = nlohmann::json::array();
        std::vector<AdmDamaged> damaged;
        if (rc == 0 && survey.unreadable > 0 && Adm_FindDamaged(copy, t.queue, &damaged) == 0) {
          for (const AdmDamaged& d : damaged) {
            f["unreadable_messages"].push_back(
                {{"number", d.number}, {"offset", d.offset}, {"message", Adm_DamagedText(d)}});
          }
        }
        out["drop_files"].push_back(f);
      } else {
        PrintSurvey(t, rc, survey);
        for (const std::string& line : faults) std::printf("%s\n", line.c_str());
      }
      // The snapshot is read for the unreadable messages too, then goes.
      size_t unreadable = 0;
      if (rc == 0 && survey.unreadable > 0) {
        unreadable = json ? out["drop_files"].back()["unreadable_messages"].size()
                          : PrintUnreadable({copy, t.queue, t.set_aside});
      }
      if (copy[0] != '\0') (void)File_Delete(copy);
      // A set-aside file is damaged by nature; it matters while it holds
      // pending messages that the live queue lacks, or messages lost to the
      // damage.
      if (rc != 0 || (t.set_aside ? survey.pending > 0 || unreadable > 0 : survey.fault != 0)) well = false;
      if (t.set_aside && rc == 0 && survey.pending > 0 && !json) {
        std::printf("  %u pending message%s to salvage: kestrel queue salvage\n", survey.pending,
                    survey.pending == 1 ? "" : "s");
      }
    }
    if (json) std::printf("%s\n", out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    return well ? kAdmExitOk : kAdmExitFailed;
  } catch (...) {
    std::fprintf(stderr, "kestrel: queue verify: out of memory\n");
    return kAdmExitFailed;
  }
}

int Adm_QueueSalvage(AdmInstall& inst, const std::vector<std::string>& files, int wait_seconds) noexcept {
  try {
    Locked lock(inst);
    if (const int status = lock.Take(wait_seconds); status != kAdmExitOk) return status;
    const AdmQueues queues = Paths(inst);
    std::vector<Target> targets;
    for (const std::string& file : files) {
      char path[kFilePathSize];
      if (Adm_ToDosPath(file.c_str(), path) != 0 || File_Exists(path, 0) == 0) {
        std::fprintf(stderr, "kestrel: queue salvage: no file %s\n", file.c_str());
        return kAdmExitFailed;
      }
      const int q = QueueOfFile(queues, path);
      if (q < 0) {
        std::fprintf(stderr,
                     "kestrel: queue salvage: %s is named after no queue (DROPSMTP, DROPVXA, HOLDSMTP, "
                     "HOLDVXA with another extension); rename it so\n",
                     path);
        return kAdmExitFailed;
      }
      targets.push_back({path, q, !Tok_SameName(path, queues.paths[q])});
    }
    if (files.empty()) {
      // Damaged queues are recovered first, so that every queue reads when
      // the set-aside files are salvaged into them.
      targets = Targets(queues);
      std::stable_partition(targets.begin(), targets.end(), [](const Target& t) { return !t.set_aside; });
    }
    bool all = true;
    for (const Target& t : targets) all = SalvageOne(inst, queues, t) && all;
    return all ? kAdmExitOk : kAdmExitFailed;
  } catch (...) {
    std::fprintf(stderr, "kestrel: queue salvage: out of memory\n");
    return kAdmExitFailed;
  }
}
