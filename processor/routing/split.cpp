// processor/routing/split.cpp: the split run and the gateway copy.
#include "processor/routing/split.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "common/file.h"
#include "platform/dos.h"
#include "processor/cfg.h"
#include "processor/fetch.h"
#include "processor/log/act.h"
#include "processor/log/log.h"
#include "processor/mmff/mmff.h"
#include "processor/mmff/mmff_file.h"
#include "processor/mmff/mmff_read.h"
#include "processor/mmff/mmff_write.h"
#include "processor/routing/dropfile.h"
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

struct Files {
  DropFile* smtp = nullptr;
  DropFile* voxa = nullptr;
};

// Stores one fetched message in the drop files of its recipients.
// *left is set when the message has left the fetched file's queue (stored,
// or with no recipient at all) and needs marking.
int16_t StoreMessage(ProcConfig* config, MmffMessage* message, MmffMessage* copy, Files* files, uint16_t position,
                     bool* left) {
  *left = false;
  int16_t failure = Route_ClassifyMessage(message, config);
  struct Target {
    uint16_t count;
    uint8_t bit;
    DropFile* drop;
    const char* gateway;
  };
  const Target targets[] = {{message->smtp_count, ROUTE_SMTP, files->smtp, "SMTP"},
                            {message->voxa_count, ROUTE_VOXA, files->voxa, "VOXA"}};
  DropFile* stored_in = nullptr;  // the first gateway's copy, once stored
  uint32_t stored_number = 0;
  for (const Target& target : targets) {
    if (failure != 0 || target.count == 0) continue;
    failure = Split_CopyForGateway(copy, message, target.bit);
    if (failure != 0) break;
    uint32_t number = 0;
    const int16_t added = DropFile_AddMessage(target.drop, copy, &number);
    if (added != 0) {
      failure = ERR_Report(added, position, 0, "Unable To Add Message to Drop File \"%s\"", target.drop->path);
      break;
    }
    ACT_Log(0, kActStored, *copy, number, target.gateway);
    stored_in = target.drop;
    stored_number = number;
  }
  if (failure == 0) {
    *left = true;
  } else if (stored_in != nullptr) {
    // The message stays in the fetched file and the next run stores both
    // copies again: the copy already stored is withdrawn (marked delivered,
    // never handed out) so that its gateway does not receive it twice.
    (void)DropFile_Mark(stored_in, stored_number, 0);
  }
  return failure;
}

// Rewrites the fetched file without the messages that began at the given
// offsets, without taken messages and without messages that have no
// recipient, and puts the copy in place with one rename. 0 or a failure
// (the file is then unchanged).
int16_t DropStoredMessages(const char* path, const std::vector<int32_t>& offsets) {
  char directory[kFilePathSize] = "";
  if (File_GetDirectory(directory, path) != 0) return kMmffNoDirectory;
  char scratch[kFilePathSize];
  if (File_MakeUniqueName(scratch, directory, "MMM") != 0) return kMmffNoScratchName;
  MmffFile* old_file = nullptr;
  int16_t result = Mmff_OpenFile(&old_file, path, kMmffLineEndCrLf, 0);
  if (result != 0) return result == kMmffFileAbsent ? 0 : result;
  MmffFile* new_file = nullptr;
  result = Mmff_OpenFile(&new_file, scratch, kMmffLineEndCrLf, 1);
  MmffMessage* message = nullptr;
  if (result == 0) result = Mmff_NewMessage(&message, directory);
  uint16_t copied = 0;
  while (result == 0) {
    const int16_t read = Mmff_ReadMessage(message, old_file);
    if (read == kMmffNoMoreMessages) break;
    if (read != 0) {
      result = read;
    } else if (!message->taken && message->recip_count > 0 &&
               std::find(offsets.begin(), offsets.end(), message->start_offset) == offsets.end()) {
      result = Mmff_WriteMessage(message, new_file, 1, 0, nullptr, 0);
      if (result == 0) ++copied;
    }
    (void)Mmff_RemovePartFiles(message);
  }
  (void)Mmff_FreeMessage(message);
  if (new_file != nullptr && Mmff_CloseFile(new_file, 0) != 0 && result == 0) result = kMmffCloseFailed;
  if (Mmff_CloseFile(old_file, 0) != 0 && result == 0) result = kMmffCloseFailed;
  if (result == 0) {
    if (copied > 0) {
      if (Dos_Rename(scratch, path) != kDosOk) result = kFileWriteFailed;
    } else if (File_Delete(path) != 0) {
      result = kFileDeleteFailed;
    }
  }
  if (File_Exists(scratch, 0) == 1) (void)File_Delete(scratch);
  return result;
}

}  // namespace

int16_t Split_CopyFiltered(MmffMessage* copy, MmffMessage* message, SplitKeep keep_recipient, SplitKeep keep_header,
                           uint8_t bit) noexcept {
  (void)Mmff_ClearMessage(copy);
  std::snprintf(copy->subject, sizeof copy->subject, "%s", message->subject);
  copy->date = message->date;
  copy->sender = message->sender;
  copy->text = message->text;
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

int16_t Split_Run(ProcConfig* config, SplitOutcome* outcome) noexcept {
  SplitOutcome local{};
  SplitOutcome& out = outcome != nullptr ? *outcome : local;
  out = SplitOutcome{};
  char fetched[kFilePathSize];
  const int length = std::snprintf(fetched, sizeof fetched, "%s\\%s", config->KSTRLPath, "KSPMMFF.GET");
  if (length < 0 || length >= kFilePathSize) fetched[0] = '\0';

  MmffMessage* message = nullptr;
  MmffMessage* copy = nullptr;
  Files files;
  int16_t result = Mmff_NewMessage(&message, config->TemporaryArea);
  if (result != 0) {
    ERR_Report(result, 0, 0, "%s", "Unable To Initialize MMFF Applied Message Resource");
  } else if ((result = Mmff_NewMessage(&copy, config->TemporaryArea)) != 0) {
    ERR_Report(result, 0, 0, "%s", "Unable To Initialize MMFF Message Resource");
  } else if ((files.smtp = DropFile_Open(config->SMTPDropFile, "SMTP", &result)) == nullptr) {
    ERR_Report(result, 0, 0, "Unable To Open SMTP Drop File \"%s\"", config->SMTPDropFile);
  } else if ((files.voxa = DropFile_Open(config->VOXADropFile, "VOXA", &result)) == nullptr) {
    ERR_Report(result, 0, 0, "Unable To Open VOXA Drop File \"%s\"", config->VOXADropFile);
    (void)DropFile_Close(files.smtp, config->DropThreshold);
    files.smtp = nullptr;
  } else {
    uint16_t position = 0;
    for (;;) {
      ++out.passes;
      result = FETCH_Run(fetched, config->CommandLine.MailDrive, config->SMTPGetName, config->FetchExtraCount,
                         config->FetchExtraArgs);
      out.message_failure = false;
      if (result != 0) break;
      MmffFile* file = nullptr;
      if (Mmff_OpenFile(&file, fetched, kMmffLineEndCrLf, 0) != 0) {
        result = 0;
        break;
      }
      uint16_t stored_in_pass = 0;
      bool read_failed = false;
      std::vector<int32_t> unmarked;  // stored, but their TO could not become XO
      for (;;) {
        const int16_t read = Mmff_ReadMessage(message, file);
        if (read == kMmffNoMoreMessages) break;
        if (read != 0) {
          ERR_Report(read, position, 0, "Unable To Retrieve Message From MMFF File \"%s\"", fetched);
          (void)Mmff_RemovePartFiles(message);
          read_failed = true;
          break;
        }
        if (message->taken) {
          // Stored by a run that died before its compaction.
          result = 0;
        } else {
          bool left = false;
          result = StoreMessage(config, message, copy, &files, position, &left);
          out.message_failure = result != 0;
          if (left) {
            ++stored_in_pass;
            if (Mmff_MarkTaken(message, file) != 0) unmarked.push_back(message->start_offset);
          } else {
            ++out.failed;
          }
        }
        (void)Mmff_RemovePartFiles(message);
        ++position;
      }
      bool compacted = true;
      if (unmarked.empty()) {
        (void)Mmff_CloseFile(file, 1);
      } else {
        (void)Mmff_CloseFile(file, 0);
        const int16_t dropped = DropStoredMessages(fetched, unmarked);
        if (dropped != 0) {
          // Left in the file, the stored messages would be stored again by
          // every further pass: end the passes.
          ERR_Report(dropped, 0, 0, "Unable To Remove Stored Messages From MMFF File \"%s\"", fetched);
          compacted = false;
        }
      }
      out.stored = static_cast<uint16_t>(out.stored + stored_in_pass);
      if (read_failed || !compacted || stored_in_pass == 0 || config->CommandLine.OptionK != 0) break;
    }
    (void)DropFile_Close(files.voxa, config->DropThreshold);
    (void)DropFile_Close(files.smtp, config->DropThreshold);
  }
  (void)Mmff_FreeMessage(copy);
  (void)Mmff_FreeMessage(message);
  return result;
}
