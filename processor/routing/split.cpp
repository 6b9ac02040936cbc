// processor/routing/split.cpp: the split run and the gateway copy.
#include "processor/routing/split.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <vector>

#include "common/file.h"
#include "common/tok.h"
#include "platform/dos.h"
#include "processor/cfg.h"
#include "processor/fetch.h"
#include "processor/log/act.h"
#include "processor/log/log.h"
#include "processor/mmff/mmff.h"
#include "processor/mmff/mmff_file.h"
#include "processor/mmff/mmff_read.h"
#include "processor/mmff/mmff_scan.h"
#include "processor/routing/dropfile.h"
#include "processor/routing/journal.h"
#include "processor/routing/recover.h"
#include "processor/routing/route.h"

namespace {

bool KeepRouted(const MmffAddress& address, uint8_t bit) { return (address.route & bit) != 0; }
bool KeepRoutedOrUnrouted(const MmffAddress& address, uint8_t bit) {
  return (address.route & bit) != 0 || address.route == 0;
}

// Copies the entries of one address list that keep accepts; the first
// failure is reported and returned.
int16_t CopyAddresses(Spool* from, uint16_t count, Spool* to, uint16_t* to_count, SplitKeep keep, uint8_t bit,
                      int16_t get_failure, const char* get_text, int16_t add_failure, const char* add_text) {
  MmffAddress address;
  for (uint16_t i = 0; i < count; ++i) {
    if (Mmff_GetAddress(from, i, &address) != 0) return ERR_Report(get_failure, 0, 0, "%s", get_text);
    if (keep != nullptr && !keep(address, bit)) continue;
    if (Mmff_AppendAddress(to, address) != 0) return ERR_Report(add_failure, 0, 0, "%s", add_text);
    ++*to_count;
  }
  return 0;
}

// A gateway that takes every recipient and every P2TO and P2CC address of
// the message would get a copy that holds the same records as the message
// itself (groups and parts are copied whole): the message is stored as it
// is. count: the recipients routed to the gateway.
bool TakesWholeMessage(MmffMessage* message, uint16_t count, uint8_t bit) {
  if (count != message->recip_count) return false;
  const struct {
    Spool* list;
    uint16_t count;
  } headers[] = {{message->p2to_list, message->p2to_count}, {message->p2cc_list, message->p2cc_count}};
  MmffAddress address;
  for (const auto& h : headers) {
    for (uint16_t i = 0; i < h.count; ++i) {
      if (Mmff_GetAddress(h.list, i, &address) != 0 || !KeepRoutedOrUnrouted(address, bit)) return false;
    }
  }
  return true;
}

// One split run's state: what it has open and what it has done.
struct SplitRun {
  ProcConfig* config;
  SplitOutcome* out;
  char fetched[kFilePathSize];      // KSTRLPath\KSPMMFF.GET
  char dead_letter[kFilePathSize];  // KSTRLPath\KSPMMFF.BAD
  MmffMessage* message = nullptr;   // as read from the fetched file
  MmffMessage* copy = nullptr;      // one gateway's copy
  DropFile* smtp = nullptr;
  DropFile* voxa = nullptr;
  bool smtp_made = false;  // the drop file was created by this run
  bool voxa_made = false;
  bool smtp_added = false;  // messages went into it since the last sync
  bool voxa_added = false;
  uint16_t position = 0;  // messages read in this run
  int16_t result = 0;
  SplitJournal journal;  // what this run and a killed one stored
};

// A message that cannot go to any gateway keeps its bytes in the dead-letter
// file, so that nothing the post office handed over is lost without a trace.
int16_t SetAsideUnroutable(SplitRun* run, MmffFile* file) {
  int32_t end = 0;
  int16_t rc = File_Tell(file->stream, &end) == 0 ? 0 : kFilePositionFailed;
  // With the line ends behind its text, up to where the next message
  // begins: a text that ends before its last line end leaves that to no
  // other message.
  if (rc == 0) rc = Mmff_MessageBegin(file, end, &end);
  if (rc == 0) rc = Mmff_CopyBytes(file, run->message->start_offset, end, run->dead_letter);
  if (rc != 0) return ERR_Report(rc, run->position, 0, "Unable To Move Message to \"%s\"", run->dead_letter);
  ERR_Report(kSplitNoRecipient, run->position, 0, "Message Without Recipients Moved to \"%s\"", run->dead_letter);
  return 0;
}

// Stores one fetched message in the drop files of its recipients.
// *left is set when the message has left the fetched file's queue (stored,
// or set aside for having no recipient at all) and needs marking.
int16_t StoreMessage(SplitRun* run, MmffFile* file, bool* left) {
  *left = false;
  MmffMessage* message = run->message;
  const uint16_t position = run->position;
  int16_t failure = Route_ClassifyMessage(message, run->config);
  if (failure == 0 && message->smtp_count == 0 && message->voxa_count == 0) {
    failure = SetAsideUnroutable(run, file);
    *left = failure == 0;
    return failure;
  }
  struct Target {
    uint16_t count;
    uint8_t bit;
    DropFile* drop;
    const char* gateway;
  };
  const Target targets[] = {{message->smtp_count, ROUTE_SMTP, run->smtp, "SMTP"},
                            {message->voxa_count, ROUTE_VOXA, run->voxa, "VOXA"}};
  // A run killed while storing it may have stored some of its copies: the
  // journal says which, and those are not stored again.
  const auto known = run->journal.done.find(message->start_offset);
  const uint8_t done = known != run->journal.done.end() ? known->second : 0;
  uint8_t routes = 0;
  for (const Target& target : targets) {
    if (target.count != 0 && (done & target.bit) == 0) routes = static_cast<uint8_t>(routes | target.bit);
  }
  if (failure != 0 || routes == 0) {
    *left = failure == 0;
    return failure;
  }
  int32_t entry = 0;
  failure = Journal_SplitBegin(&run->journal, message->start_offset, routes, run->smtp, run->voxa, &entry);
  if (failure != 0) {
    return ERR_Report(failure, position, 0, "Unable To Add Message to Drop File \"%s\"", run->journal.path);
  }
  SplitStored stored{};
  failure = Split_StoreRoutes(message, run->copy, run->smtp, run->voxa, routes, position, &stored);
  if ((stored.written & ROUTE_SMTP) != 0) run->smtp_added = true;
  if ((stored.written & ROUTE_VOXA) != 0) run->voxa_added = true;
  if (failure == 0) {
    *left = true;
    return 0;
  }
  // The message stays in the fetched file and the next run stores both
  // copies again: the copy already stored is withdrawn (marked delivered,
  // never handed out) so that its gateway does not receive it twice. The
  // journal says so first: a kill in between gives a double, never a loss.
  const bool settled = Journal_SplitFailed(&run->journal, entry) == 0;
  if (stored.first != nullptr && settled) (void)DropFile_Mark(stored.first, stored.first_number, 0);
  return failure;
}

}  // namespace

int16_t Split_StoreRoutes(MmffMessage* message, MmffMessage* copy, DropFile* smtp, DropFile* voxa, uint8_t routes,
                          uint16_t position, SplitStored* stored) noexcept {
  *stored = SplitStored{};
  const struct {
    uint16_t count;
    uint8_t bit;
    DropFile* drop;
    const char* gateway;
  } targets[] = {{message->smtp_count, ROUTE_SMTP, smtp, "SMTP"}, {message->voxa_count, ROUTE_VOXA, voxa, "VOXA"}};
  for (const auto& target : targets) {
    if ((routes & target.bit) == 0 || target.count == 0) continue;
    MmffMessage* kept = message;
    if (!TakesWholeMessage(message, target.count, target.bit)) {
      const int16_t failure = Split_CopyForGateway(copy, message, target.bit);
      if (failure != 0) return failure;
      kept = copy;
    }
    uint32_t number = 0;
    const int16_t added = DropFile_AddMessage(target.drop, kept, &number);
    if (added != 0) {
      return ERR_Report(added, position, 0, "Unable To Add Message to Drop File \"%s\"", target.drop->path);
    }
    ACT_Log(0, kActStored, *kept, number, target.gateway);
    stored->written = static_cast<uint8_t>(stored->written | target.bit);
    if (stored->first == nullptr) {
      stored->first = target.drop;
      stored->first_number = number;
    }
  }
  return 0;
}

int16_t Split_CopyFiltered(MmffMessage* copy, MmffMessage* message, SplitKeep keep_recipient, SplitKeep keep_header,
                           uint8_t bit) noexcept {
  (void)Mmff_ClearMessage(copy);
  std::snprintf(copy->subject, sizeof copy->subject, "%s", message->subject);
  copy->date = message->date;
  copy->sender = message->sender;
  copy->text = message->text;
  copy->text_source = message->text_source;
  copy->text_offset = message->text_offset;
  copy->text_stored = message->text_stored;
  copy->attachment_source = message->attachment_source;
  copy->attachments_in_place = message->attachments_in_place;
  std::copy(std::begin(message->attachment_offsets), std::end(message->attachment_offsets),
            std::begin(copy->attachment_offsets));
  copy->header_length = message->header_length;
  copy->priority = message->priority;
  copy->text_bytes = message->text_bytes;
  copy->attachment_bytes = message->attachment_bytes;
  copy->largest_attachment = message->largest_attachment;

  MmffPart part;
  for (uint16_t i = 0; i < message->attachment_count; ++i) {
    if (Mmff_GetPart(message->attachments, i, &part) != 0) {
      return ERR_Report(kSplitGetAttachment, 0, 0, "%s", "Cannot Retrieve a Attachment from the List");
    }
    if (Mmff_AppendPart(copy->attachments, part) != 0) {
      return ERR_Report(kSplitAddAttachment, 0, 0, "%s", "Cannot Add an Attachment To The List");
    }
    ++copy->attachment_count;
  }
  int16_t rc = CopyAddresses(message->p1group_list, message->p1group_count, copy->p1group_list, &copy->p1group_count,
                             nullptr, bit, kSplitGetP1Group, "Cannot Retrieve a P1GROUP from the List",
                             kSplitAddP1Group, "Cannot Add a P1GROUP To the List");
  if (rc == 0) {
    rc = CopyAddresses(message->recips, message->recip_count, copy->recips, &copy->recip_count, keep_recipient, bit,
                       kSplitGetP1Recip, "Cannot Retrieve a P1RECIP from the List", kSplitAddP1Recip,
                       "Cannot Add a P1RECIP to the List");
  }
  if (rc == 0) {
    rc = CopyAddresses(message->p2to_list, message->p2to_count, copy->p2to_list, &copy->p2to_count, keep_header, bit,
                       kSplitGetP2To, "Cannot Retrieve a P2TO from the List", kSplitAddP2To,
                       "Cannot Add a P2TO to the List");
  }
  if (rc == 0) {
    rc = CopyAddresses(message->p2cc_list, message->p2cc_count, copy->p2cc_list, &copy->p2cc_count, keep_header, bit,
                       kSplitGetP2Cc, "Cannot Retrieve a P2CC from the List", kSplitAddP2Cc,
                       "Cannot Add a P2CC to the List");
  }
  return rc;
}

int16_t Split_CopyForGateway(MmffMessage* copy, MmffMessage* message, uint8_t route_bit) noexcept {
  return Split_CopyFiltered(copy, message, KeepRouted, KeepRoutedOrUnrouted, route_bit);
}

const char* Split_DropFileOf(const ProcConfig& config, const char* gateway) noexcept {
  return Tok_SameName(gateway, "VOXA") ? config.VOXADropFile : config.SMTPDropFile;
}

namespace {

void CommonAreaPath(char* out, const char* area, const char* name) {
  const int length = std::snprintf(out, kFilePathSize, "%s\\%s", area, name);
  if (length < 0 || length >= kFilePathSize) out[0] = '\0';
}

// Creates both messages and opens both drop files; each failure reported.
int16_t OpenResources(SplitRun* run) {
  ProcConfig* config = run->config;
  int16_t result = Mmff_NewMessage(&run->message, config->TemporaryArea);
  if (result != 0) return ERR_Report(result, 0, 0, "%s", "Unable To Initialize MMFF Applied Message Resource");
  // The texts go from the fetched file straight into the drop files.
  run->message->text_in_place = 1;
  result = Mmff_NewMessage(&run->copy, config->TemporaryArea);
  if (result != 0) return ERR_Report(result, 0, 0, "%s", "Unable To Initialize MMFF Message Resource");
  const char* smtp_path = Split_DropFileOf(*config, "SMTP");
  const char* voxa_path = Split_DropFileOf(*config, "VOXA");
  run->smtp_made = File_Exists(smtp_path, kDosAttrHidden | kDosAttrSystem) == 0;
  run->voxa_made = File_Exists(voxa_path, kDosAttrHidden | kDosAttrSystem) == 0;
  run->smtp = Recover_OpenDropFile(smtp_path, "SMTP", config->TemporaryArea, &result);
  if (run->smtp == nullptr) return ERR_Report(result, 0, 0, "Unable To Open SMTP Drop File \"%s\"", smtp_path);
  result = Journal_Settle(config->KSTRLPath, ROUTE_SMTP, run->smtp);
  if (result != 0) return ERR_Report(result, 0, 0, "Unable To Open SMTP Drop File \"%s\"", smtp_path);
  run->voxa = Recover_OpenDropFile(voxa_path, "VOXA", config->TemporaryArea, &result);
  if (run->voxa == nullptr) return ERR_Report(result, 0, 0, "Unable To Open VOXA Drop File \"%s\"", voxa_path);
  result = Journal_Settle(config->KSTRLPath, ROUTE_VOXA, run->voxa);
  if (result != 0) return ERR_Report(result, 0, 0, "Unable To Open VOXA Drop File \"%s\"", voxa_path);
  return 0;
}

// Keeps the first failed close as the run's close failure.
void NoteCloseFailure(SplitRun* run, int16_t failure) {
  if (failure != 0 && run->out->close_failure == 0) run->out->close_failure = failure;
}

// Closes both drop files (each writes its header and compacts when due)
// and frees the messages; a failed close is reported.
void CloseResources(SplitRun* run) {
  (void)Journal_SplitClose(&run->journal, false);
  // Compaction would move what the journal's entries are settled against.
  const char* area = run->config->KSTRLPath;
  for (DropFile* drop : {run->voxa, run->smtp}) {
    if (drop == nullptr) continue;
    char path[kFilePathSize];
    std::snprintf(path, sizeof path, "%s", drop->path);
    const uint8_t bit = drop == run->smtp ? ROUTE_SMTP : ROUTE_VOXA;
    const int16_t closed = Journal_CloseDropFile(area, bit, drop, run->config->DropThreshold);
    if (closed != 0) ERR_Report(closed, 0, 0, "Unable To Add Message to Drop File \"%s\"", path);
    NoteCloseFailure(run, closed);
  }
  run->voxa = run->smtp = nullptr;
  (void)Mmff_FreeMessage(run->copy);
  (void)Mmff_FreeMessage(run->message);
}

// A message cut short by the end of the fetched file (768) is never stored
// and never left where the next fetch would append behind it, into its
// declared length: its bytes, and whatever follows them, move unchanged to
// the dead-letter file. False when they could not be moved (reported).
bool SetAsideCutShort(SplitRun* run, MmffFile* file, uint16_t position) {
  // From its first line: the line ends before it are the message before's.
  int32_t from = run->message->start_offset;
  int16_t rc = Mmff_MessageBegin(file, from, &from);
  if (rc == 0) rc = Mmff_MoveTail(file, from, run->dead_letter);
  if (rc != 0) {
    ERR_Report(rc, position, 0, "Unable To Move Message to \"%s\"", run->dead_letter);
    return false;
  }
  ERR_Report(kMmffCutShort, position, 0, "Message Cut Short Moved to \"%s\"", run->dead_letter);
  return true;
}

// Before a fetch appends to what an earlier run left in the fetched file,
// a message cut short at its end (a run that died while setting it aside,
// or could not) is set aside. False when the fetch must not run.
bool ClearCutTail(SplitRun* run) {
  MmffFile* file = nullptr;
  if (Mmff_OpenFile(&file, run->fetched, kMmffLineEndCrLf, 0) != 0) return true;
  int16_t rc = 0;
  do {
    rc = Mmff_SkipMessage(run->message, file);
  } while (rc == 0);
  const bool clear = rc != kMmffCutShort || SetAsideCutShort(run, file, 0);
  (void)Mmff_CloseFile(file, 0);
  return clear;
}

// What one pass's reading did.
struct PassReading {
  uint16_t stored = 0;            // messages that left the fetched file
  bool ends_passes = false;       // a read failure: no further pass
  bool keep_journal = false;      // a message some of whose copies are stored failed
  uint16_t failed = 0;            // messages that stay in the fetched file
  std::vector<int32_t> left;      // the messages that left: where they start
  std::vector<int32_t> left_to;   //   and where their TO line is, to be marked
  std::vector<int32_t> unmarked;  // stored, but their TO could not become XO
};

// Handles one message just read.
void HandleMessage(SplitRun* run, MmffFile* file, PassReading* pass) {
  if (run->message->taken) {
    // Stored by a run that died before its compaction.
    run->result = 0;
    return;
  }
  bool left = false;
  run->result = StoreMessage(run, file, &left);
  run->out->message_failure = run->result != 0;
  if (!left) {
    ++run->out->failed;
    ++pass->failed;
    if (run->journal.done.count(run->message->start_offset) != 0) pass->keep_journal = true;
    return;
  }
  ++pass->stored;
  // Marked taken once the drop files hold it on disk (MarkLeft).
  pass->left.push_back(run->message->start_offset);
  pass->left_to.push_back(run->message->to_offset);
}

// Reads the fetched file message by message.
void ReadFetched(SplitRun* run, MmffFile* file, PassReading* pass) {
  for (;;) {
    const int16_t read = Mmff_ReadMessage(run->message, file);
    if (read == kMmffNoMoreMessages) return;
    if (read == 0) HandleMessage(run, file, pass);
    (void)Mmff_RemovePartFiles(run->message);
    const uint16_t position = run->position++;
    if (read == 0) continue;
    if (read == kMmffCutShort) {
      if (!SetAsideCutShort(run, file, position)) pass->ends_passes = true;
    } else {
      ERR_Report(read, position, 0, "Unable To Retrieve Message From MMFF File \"%s\"", run->fetched);
      pass->ends_passes = true;
    }
    return;
  }
}

// Makes the messages stored since the last call durable in the drop files
// (and the name of a drop file this run created in its directory), before
// the fetched file lets them go. False when a sync failed (reported).
bool SyncStored(SplitRun* run) {
  struct Drop {
    DropFile* drop;
    bool* added;
    bool* made;
  } drops[] = {{run->smtp, &run->smtp_added, &run->smtp_made}, {run->voxa, &run->voxa_added, &run->voxa_made}};
  // The journal first, with the names this run made in the common area:
  // after a power cut it must tell which copies the drop files hold before
  // any of them can be there, so that none is stored again.
  if (run->journal.file != nullptr && Journal_SplitSync(&run->journal) != 0) {
    ERR_Report(kFileWriteFailed, 0, 0, "Unable To Add Message to Drop File \"%s\"", run->journal.path);
    return false;
  }
  FileSyncSet names{};
  if (run->journal.file != nullptr && run->journal.made) File_SyncNote(&names, run->journal.path, kFileSyncEntry);
  for (const Drop& d : drops) {
    if (*d.added && *d.made) File_SyncNote(&names, d.drop->path, kFileSyncEntry);
  }
  if (File_SyncAll(&names) != 0) {
    ERR_Report(kFileWriteFailed, 0, 0, "Unable To Add Message to Drop File \"%s\"", run->smtp->path);
    return false;
  }
  for (const Drop& d : drops) {
    if (*d.added && File_Sync(d.drop->stream) != 0) {
      ERR_Report(kFileWriteFailed, 0, 0, "Unable To Add Message to Drop File \"%s\"", d.drop->path);
      return false;
    }
  }
  for (const Drop& d : drops) {
    if (*d.added) *d.made = false;
    *d.added = false;
  }
  run->journal.made = false;
  return true;
}

// Marks the messages that left the fetched file taken there, after their
// copies are on disk, and makes the marks durable; then the journal, which
// is not needed any longer, goes. False when the marks could not be made
// durable (reported): the journal stays, and the fetched file must not be
// compacted.
bool MarkLeft(SplitRun* run, MmffFile* file, PassReading* pass) {
  for (size_t i = 0; i < pass->left.size(); ++i) {
    if (Mmff_MarkTakenAt(pass->left_to[i], file) != 0) pass->unmarked.push_back(pass->left[i]);
  }
  if (!pass->left.empty() && File_Sync(file->stream) != 0) {
    ERR_Report(kFileWriteFailed, 0, 0, "Unable To Remove Stored Messages From MMFF File \"%s\"", run->fetched);
    return false;
  }
  if (pass->ends_passes || pass->keep_journal) return true;
  if (Journal_SplitClose(&run->journal, true) != 0) {
    ERR_Report(kFileDeleteFailed, 0, 0, "Unable To Remove Stored Messages From MMFF File \"%s\"", run->fetched);
    return false;
  }
  return true;
}

// Compacts and closes the fetched file: taken messages leave it, and so do
// the stored ones that could not be marked. False when those could not
// leave: left in the file, they would be stored again by every further
// pass (reported).
bool CompactFetched(SplitRun* run, MmffFile* file, const std::vector<int32_t>& unmarked) {
  if (Journal_SplitPending(run->config->KSTRLPath)) {
    // Its offsets must keep naming the messages they were written for.
    (void)Mmff_CloseFile(file, 0);
    return unmarked.empty();
  }
  const int16_t compacted = Mmff_CompactWithout(file, unmarked.data(), unmarked.size());
  const int16_t closed = Mmff_CloseFile(file, 0);
  if (closed != 0) {
    // What the compaction wrote may not all have reached the file: no
    // further pass reads it in this run.
    ERR_Report(closed, 0, 0, "Unable To Remove Stored Messages From MMFF File \"%s\"", run->fetched);
    NoteCloseFailure(run, closed);
    return false;
  }
  if (compacted == 0 || unmarked.empty()) return true;
  ERR_Report(compacted, 0, 0, "Unable To Remove Stored Messages From MMFF File \"%s\"", run->fetched);
  return false;
}

// A fetch that failed leaves an error record in the activity log, as every
// other failure does. A program that cannot be started also gets its
// numbered run-log line; otherwise the run log holds only what the fetch
// program wrote into its own log, as the gateway expects.
void RecordFetchFailure(int16_t result, const char* program, int16_t why) {
  char message[kErrMessageMax + 1];
  if (result == kFetchNotStarted) {
    ERR_Report(kFetchNotStarted, 0, 0, "MS Mail/SMTPGET Executable \"%s\" Could Not Be Started: %s", program,
               FETCH_WhyText(why));
  } else if (result == kFetchTooLong) {
    std::snprintf(message, sizeof message, "MS Mail/SMTPGET Command Line Too Long For \"%s\"", program);
    ACT_Log(0, kActError, kFetchTooLong, message);
  } else {
    std::snprintf(message, sizeof message, "MS Mail/SMTPGET Executable \"%s\" Ended With Status %d", program,
                  static_cast<int>(result));
    ACT_Log(0, kActError, kFetchFailed, message);
  }
}

// One fetch and the reading of what it brought. False when no further
// pass is to be made.
bool MakePass(SplitRun* run) {
  ProcConfig* config = run->config;
  ++run->out->passes;
  if (!ClearCutTail(run)) {
    run->out->message_failure = true;
    return false;
  }
  int16_t why = 0;
  run->result = FETCH_Run(run->fetched, config->CommandLine.MailDrive, config->SMTPGetName, config->FetchExtraCount,
                          config->FetchExtraArgs, &why);
  run->out->message_failure = false;
  if (run->result != 0) {
    RecordFetchFailure(run->result, config->SMTPGetName, why);
    return false;
  }
  MmffFile* file = nullptr;
  if (Mmff_OpenFile(&file, run->fetched, kMmffLineEndCrLf, 0) != 0) {
    run->result = 0;
    return false;
  }
  PassReading pass;
  run->result = Journal_SplitLoad(&run->journal, config->KSTRLPath);
  if (run->result != 0) {
    ERR_Report(run->result, 0, 0, "Unable To Retrieve Message From MMFF File \"%s\"", run->journal.path);
    (void)Mmff_CloseFile(file, 0);
    return false;
  }
  ReadFetched(run, file, &pass);
  if (!SyncStored(run) || !MarkLeft(run, file, &pass)) {
    // The fetched file keeps every message until the drop files hold them.
    (void)Mmff_CloseFile(file, 0);
    run->result = kFileWriteFailed;
    return false;
  }
  const bool compacted = CompactFetched(run, file, pass.unmarked);
  run->out->stored = static_cast<uint16_t>(run->out->stored + pass.stored);
  return !pass.ends_passes && compacted && pass.stored > 0 && config->CommandLine.OptionK == 0;
}

}  // namespace

int16_t Split_Run(ProcConfig* config, SplitOutcome* outcome) noexcept {
  SplitOutcome local{};
  SplitRun run{};
  run.config = config;
  run.out = outcome != nullptr ? outcome : &local;
  *run.out = SplitOutcome{};
  CommonAreaPath(run.fetched, config->KSTRLPath, "KSPMMFF.GET");
  CommonAreaPath(run.dead_letter, config->KSTRLPath, "KSPMMFF.BAD");
  run.result = OpenResources(&run);
  if (run.result == 0) {
    while (MakePass(&run)) {
    }
  }
  CloseResources(&run);
  if (run.result == 0) run.result = run.out->close_failure;
  return run.result;
}
