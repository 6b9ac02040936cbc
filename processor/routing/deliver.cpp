// processor/routing/deliver.cpp: the delivery run (see deliver.h).
#include "processor/routing/deliver.h"

#include <cstring>

#include "common/file.h"
#include "common/tok.h"
#include "platform/dos.h"
#include "processor/cfg.h"
#include "processor/log/act.h"
#include "processor/log/log.h"
#include "processor/mmff/mmff.h"
#include "processor/mmff/mmff_file.h"
#include "processor/mmff/mmff_scan.h"
#include "processor/mmff/mmff_write.h"
#include "processor/routing/dropfile.h"
#include "processor/routing/encap.h"
#include "processor/routing/journal.h"
#include "processor/routing/recover.h"
#include "processor/routing/route.h"
#include "processor/routing/split.h"

int16_t Deliver_WriteMessage(MmffFile* output, MmffMessage* message, uint8_t option_j, uint8_t option_h,
                             uint8_t options) noexcept {
  MmffMessage* second = nullptr;
  MmffMessage* what = message;
  if (option_j != 0) {
    const int16_t made = Mmff_NewMessage(&second, message->directory);
    if (made != 0) return ERR_Report(made, 0, 0, "%s", "Unable To Initialize MMFF Message Resource");
    const int16_t copied = Encap_CopyWithoutCsi(second, message);
    if (copied != 0) {
      (void)Mmff_FreeMessage(second);
      return copied;
    }
    what = second;
  }
  int16_t result = 0;
  if (what->recip_count > 0) result = Mmff_WriteMessage(what, output, option_h, 0, nullptr, options);
  (void)Mmff_FreeMessage(second);
  return result;
}

namespace {

// One delivery run's state: what it has open and what it has done.
struct Delivery {
  ProcConfig* config;
  const CommandLine* command;
  const char* gateway;
  const char* path;  // the calling gateway's drop file
  uint8_t options;   // write options from -Y
  int16_t lowest;    // the lowest priority class delivered
  DropFile* drop = nullptr;
  MmffFile* output = nullptr;
  MmffMessage* message = nullptr;
  uint16_t delivered = 0;
  bool output_made = false;  // the output file was created by this run
  uint8_t route_bit = 0;     // the calling gateway's
  // Copies written since the last commit (Commit), and what stood before.
  uint16_t uncommitted = 0;
  int64_t committed_size = 0;
  uint16_t committed_delivered = 0;
  DeliveryJournal journal;
};

Delivery Prepare(ProcConfig* config) {
  const CommandLine& command = config->CommandLine;
  Delivery d{};
  d.config = config;
  d.command = &command;
  d.gateway = config->CallingGateway;
  d.path = Split_DropFileOf(*config, d.gateway);
  d.route_bit = Tok_SameName(d.gateway, "VOXA") ? ROUTE_VOXA : ROUTE_SMTP;
  d.options =
      static_cast<uint8_t>((command.OptionY1 != 0 ? kMmffOptXText : 0) | (command.OptionY2 != 0 ? kMmffOptXAttach : 0));
  d.lowest = static_cast<int16_t>(static_cast<int8_t>(command.Priority));
  return d;
}

int16_t OpenDrop(Delivery* d) {
  int16_t result = 0;
  d->drop = Recover_OpenDropFile(d->path, d->gateway, d->config->TemporaryArea, &result);
  if (d->drop == nullptr) return ERR_Report(result, 0, 0, "Unable To Open Drop File \"%s\"", d->path);
  // What a killed run left unfinished is finished before anything changes.
  result = Journal_Settle(d->config->KSTRLPath, d->route_bit, d->drop);
  if (result != 0) {
    (void)DropFile_Close(d->drop, 100);
    d->drop = nullptr;
    return ERR_Report(result, 0, 0, "Unable To Open Drop File \"%s\"", d->path);
  }
  ACT_Log(0, kActDropOpened, d->path, d->gateway);
  return 0;
}

// Closes the drop file: the header with the counts its marks changed is
// written and the file compacted when due (Journal_CloseDropFile: never
// while the split's journal still lists messages to store, and the
// delivery journal's clearing on disk first). A failure is reported, and
// only reported: the marks are already on disk, a failed header write is
// mended by the next open's recount and a failed compaction leaves the file
// as it was, so the output the run hands over is whole and its status stays
// what the delivery made it (a compaction that cannot be made, on a full
// disk or behind a damaged entry, must not hold back every poll's mail).
void CloseDrop(Delivery* d, uint8_t threshold) {
  const int16_t closed = Journal_CloseDropFile(d->config->KSTRLPath, d->route_bit, d->drop, threshold);
  d->drop = nullptr;
  if (closed == 0) return;
  ERR_Report(closed, 0, 0, "Unable To Mark Message in Drop File \"%s\"", d->path);
}
void CloseDrop(Delivery* d) { CloseDrop(d, d->config->DropThreshold); }

// Refill: when fewer than the limit wait, the split fetches new mail; it
// serves both gateways, whichever called. On failure the drop file is
// closed.
int16_t RefillWhenLow(Delivery* d) {
  const int16_t pending = DropFile_CountPending(d->drop, static_cast<uint8_t>(d->command->Priority));
  if (pending < 0 || d->command->MessageLimit <= pending) return 0;
  CloseDrop(d);
  ACT_Log(0, kActDropClosed, d->path, d->gateway);
  SplitOutcome outcome{};
  const int16_t result = Split_Run(d->config, &outcome);
  // A message that failed has been reported and waits in the fetched file
  // for the next run; it must not keep this gateway from its queued mail.
  // Nor must a close that failed after the messages were stored (reported
  // by the split; the messages are in the drop files).
  if (result != 0 && !outcome.message_failure && result != outcome.close_failure) return result;
  return OpenDrop(d);
}

// Opens the output file. A run that died while appending left a partial
// message at the end; it is cut off first. A file that does not open for
// the cut does not open for writing either: the open then fails with its
// own result.
int16_t OpenOutput(Delivery* d) {
  const char* path = d->command->OutputFile;
  int32_t size = 0;
  d->output_made = File_Size(&size, path) != 0 || size == 0;
  int16_t rc = Mmff_TrimFile(path, d->command->OutputFormat, nullptr);
  if (rc == kFileOpenFailed) rc = 0;
  if (rc == 0) rc = Mmff_OpenFile(&d->output, path, d->command->OutputFormat, 1);
  if (rc != 0) return ERR_Report(rc, 0, 0, "Unable To Open MMFF File \"%s\"", path);
  d->committed_size = Dos_FileSize(d->output->stream);
  ACT_Log(0, kActOutputFile, path);
  return 0;
}

// After a copy of the message has reached the output file: record it, mark
// it in the drop file (kind 0 delivered, 1 encapsulated copy delivered) and
// record the mark. Unmarked, the message would be written again and again
// within this run, so a failed mark ends the loop.
int16_t MarkWritten(Delivery* d, uint16_t position, uint32_t number, ActMark kind) {
  ACT_Log(0, kActWritten, *d->message, number, d->gateway);
  ++d->delivered;
  const uint8_t mark = kind == ActMark::kEncapsulated ? kDropMarkEncapsulated : 0;
  const int16_t rc = DropFile_Mark(d->drop, number, mark);
  if (rc != 0) return ERR_Report(rc, position, 0, "Unable To Mark Message in Drop File \"%s\"", d->path);
  ACT_Log(0, kActMarked, *d->message, number, kind);
  return 0;
}

// Before a copy of the message goes to the output file, the delivery
// journal names it, with where the file ends: the marks are held back until
// the copies are on disk, and a run killed before it writes them leaves
// the next run to make them, instead of writing the copies again.
int16_t Arm(Delivery* d, uint16_t position, uint32_t number, uint8_t mark) {
  DropRecord record{};
  int32_t offset = d->drop->found_offset;
  int16_t rc = DropFile_FindRecord(d->drop, &record, &offset, kDropNoNumber);
  if (rc == 0 && record.number != number) {
    offset = kDropNone;
    rc = DropFile_FindRecord(d->drop, &record, &offset, number);
  }
  const int64_t size = Dos_FileSize(d->output->stream);
  if (rc == 0 && (size < 0 || size > INT32_MAX)) rc = kFileWriteFailed;
  if (rc == 0) {
    rc = Journal_DeliveryArm(&d->journal, d->config->KSTRLPath, d->route_bit, number, record, mark,
                             static_cast<int32_t>(size), d->command->OutputFile, d->command->OutputFormat);
  }
  if (rc == 0) ++d->uncommitted;
  if (rc != 0)
    return ERR_Report(rc, position, 0, "Unable To Write MMFF Message to File \"%s\"", d->command->OutputFile);
  return 0;
}

// Writes the message in hand: first, with -J, its encapsulated copy when
// that is still due (the message itself stays pending for the next pass),
// else the message itself.
int16_t WriteOne(Delivery* d, uint16_t position, uint32_t number, uint8_t marks) {
  if ((marks & kDropEncapsulated) == 0 && d->command->OptionJ != 0) {
    const int16_t armed = Arm(d, position, number, kDropMarkEncapsulated);
    if (armed != 0) return armed;
    uint8_t written = 0;
    const int16_t rc = Encap_WriteEncapsulated(d->output, d->message, d->options, &written);
    if (rc != 0) return rc;
    if (written != 0) return MarkWritten(d, position, number, ActMark::kEncapsulated);
  }
  const int16_t armed = Arm(d, position, number, 0);
  if (armed != 0) return armed;
  const int16_t rc = Deliver_WriteMessage(d->output, d->message, d->command->OptionJ, d->command->OptionH, d->options);
  if (rc != 0) {
    return ERR_Report(rc, position, 0, "Unable To Write MMFF Message to File \"%s\"", d->command->OutputFile);
  }
  return MarkWritten(d, position, number, ActMark::kDelivered);
}

int16_t Commit(Delivery* d);

// Moves up to the limit of pending messages into the output file.
int16_t DeliverPending(Delivery* d) {
  int16_t result = 0;
  for (uint16_t j = 0; j < d->command->MessageLimit && result == 0; ++j) {
    if (DropFile_HeldFull(d->drop)) {
      result = Commit(d);
      if (result != 0) break;
    }
    // Held from here on; a drop file opened again after a recovery holds anew.
    DropFile_HoldMarks(d->drop);
    uint32_t number = 0;
    uint8_t marks = 0;
    const int16_t rc = Recover_NextPending(d->message, &d->drop, d->path, d->gateway, d->config->TemporaryArea,
                                           d->lowest, &number, &marks);
    if (rc == kDropNoneFound) break;
    if (rc != 0) {
      result = ERR_Report(rc, j, 0, "Unable To Read Message From Drop File \"%s\"", d->path);
    } else {
      ACT_Log(0, kActTaken, *d->message, number, d->gateway);
      result = WriteOne(d, j, number, marks);
    }
    (void)Mmff_RemovePartFiles(d->message);
  }
  return result;
}

// Makes what this run handed over durable before the drop file lets it go
// and the gateway is told it is there: every file written beside the output
// file (with their names), then the output file (and its name, when this
// run created it). The files beside come first: an output file on disk
// that names one whose bytes are not would hand the gateway an empty text
// or attachment. 0, or the failure (reported as the write it completes).
int16_t SyncDelivered(Delivery* d) {
  int16_t rc = File_SyncKept();
  if (rc == 0 && d->uncommitted > 0) {
    rc = File_Sync(d->output->stream);
    if (rc == 0 && d->output_made) rc = File_SyncDirectoryOf(d->command->OutputFile);
    if (rc == 0) d->output_made = false;
  }
  if (rc != 0) ERR_Report(rc, 0, 0, "Unable To Write MMFF Message to File \"%s\"", d->command->OutputFile);
  return rc;
}

// Makes the copies written since the last commit durable, then writes
// their held marks into the drop file, then lets the delivery journal go.
// 0, or the failure (reported). After a failed sync no mark is written
// and the copies are cut off the output file again, so that the next run
// delivers each of them once.
int16_t Commit(Delivery* d) {
  if (d->drop == nullptr) return 0;
  // The journal is on disk before the copies are: after a power cut it
  // still names each copy the output file can hold.
  int16_t rc = Journal_DeliverySync(&d->journal);
  if (rc != 0) {
    ERR_Report(rc, 0, 0, "Unable To Write MMFF Message to File \"%s\"", d->command->OutputFile);
  } else {
    rc = SyncDelivered(d);
  }
  if (rc != 0) {
    DropFile_ForgetHeldMarks(d->drop);
    if (d->output != nullptr) (void)Dos_Truncate(d->output->stream, d->committed_size);
    d->delivered = d->committed_delivered;
    (void)Journal_DeliveryClear(&d->journal);
    return rc;
  }
  rc = DropFile_WriteHeldMarks(d->drop);
  if (rc == 0) rc = Journal_DeliveryClear(&d->journal);
  // A journal that stays has the next run make the marks not written here.
  if (rc != 0) return ERR_Report(rc, 0, 0, "Unable To Mark Message in Drop File \"%s\"", d->path);
  d->uncommitted = 0;
  d->committed_delivered = d->delivered;
  if (d->output != nullptr) d->committed_size = Dos_FileSize(d->output->stream);
  return 0;
}

// Closes the output file, with compaction when nothing was written. The
// compaction reads the file back with the MMFF reader, which knows only
// lines that end in LF and neither XTEXT nor XATTACH: a file of CR line
// ends would read as holding no message, and messages written with -Y
// would run into each other, so the messages the gateway has not yet taken
// would be lost or garbled. A file that holds nothing but its version line
// is always compacted, which removes it.
// A close that fails may have lost the file's last bytes: reported as the
// write it completes. 0 or the failure.
int16_t CloseOutput(Delivery* d) {
  const CommandLine& command = *d->command;
  const bool readable = command.OutputFormat == kMmffLineEndLf || command.OutputFormat == kMmffLineEndCrLf;
  const bool plain = command.OptionY1 == 0 && command.OptionY2 == 0;
  const int64_t version_only = static_cast<int64_t>(std::strlen("VERSION:3.00") + std::strlen(d->output->line_end));
  const bool empty = Dos_FileSize(d->output->stream) == version_only;
  const int16_t closed = Mmff_CloseFile(d->output, d->delivered == 0 && (empty || (readable && plain)) ? 1 : 0);
  d->output = nullptr;
  if (closed != 0) ERR_Report(closed, 0, 0, "Unable To Write MMFF Message to File \"%s\"", d->command->OutputFile);
  return closed;
}

}  // namespace

int16_t Deliver_Run(ProcConfig* config) noexcept {
  Delivery d = Prepare(config);
  int16_t result = OpenDrop(&d);
  if (result == 0) result = RefillWhenLow(&d);
  if (result != 0) return result;
  result = OpenOutput(&d);
  if (result != 0) {
    CloseDrop(&d);
    return result;
  }
  result = Mmff_NewMessage(&d.message, config->TemporaryArea);
  if (result != 0) {
    ERR_Report(result, 0, 0, "%s", "Unable To Initialize MMFF Message Resource");
  } else {
    // The texts are written straight from the drop file, which stays open
    // until every message taken from it is written.
    d.message->text_in_place = 1;
    result = DeliverPending(&d);
  }
  (void)Mmff_FreeMessage(d.message);
  // Every copy written is on disk and marked, and the journal gone, before
  // the drop file may be compacted, which gives its messages new numbers.
  const int16_t committed = Commit(&d);
  if (result == 0) result = committed;
  Journal_DeliveryRelease(&d.journal);
  const int16_t closed = CloseOutput(&d);
  if (result == 0) result = closed;
  // After a failed commit or close of the output file the drop file keeps
  // every message it holds: no compaction.
  CloseDrop(&d, committed != 0 || closed != 0 ? 100 : d.config->DropThreshold);
  return result;
}
