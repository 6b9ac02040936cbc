// processor/routing/encap.cpp: the wrapping message for CSI recipients and
// the copy without them.
#include "processor/routing/encap.h"

#include <cstdio>
#include <cstring>

#include "common/file.h"
#include "processor/log/act.h"
#include "processor/log/log.h"
#include "processor/mmff/mmff.h"
#include "processor/mmff/mmff_file.h"
#include "processor/mmff/mmff_write.h"
#include "processor/routing/split.h"

namespace {

bool KeepNotCsi(const MmffAddress& address, uint8_t) { return address.type_code != kMmffTypeCsi; }

// The wrapping message's recipients: the CSI recipients of message, each
// addressed to the encapsulation mailbox of its post office and without a
// friendly name. The result of the last recipient that could not be read (0
// when every one could).
int16_t AddCsiRecipients(MmffMessage* wrap, MmffMessage* message) {
  int16_t last_failure = 0;
  MmffAddress address;
  for (uint16_t i = 0; i < message->recip_count; ++i) {
    const int16_t got = Mmff_GetAddress(message->recips, i, &address);
    if (got != 0) {
      last_failure = got;
      continue;
    }
    if (address.type_code != kMmffTypeCsi) continue;
    char rewritten[kMmffAddressMax + 1];
    const size_t length = Encap_MailboxAddress(rewritten, sizeof rewritten, address.address);
    std::memcpy(address.address, rewritten, length + 1);
    address.address_length = static_cast<uint16_t>(length);
    address.friendly_length = 0;
    address.friendly[0] = '\0';
    if (Mmff_AppendAddress(wrap->recips, address) != 0) continue;
    ++wrap->recip_count;
  }
  return last_failure;
}

// Writes message whole into the ENCATT file (stream, at path) and closes it.
int16_t WriteInnerMessage(MmffFile* output, MmffMessage* message, DosFile* stream, const char* path) {
  int16_t result = Mmff_WriteMessage(message, output, 1, 1, stream, 0);
  if (result == 0) ACT_Log(0, kActWritten, *message, 0, "");
  const int16_t closed = File_Close(stream);
  if (result == 0) result = closed;
  if (result != 0) ERR_Report(result, 0, 0, "Unable To Write MMFF Message to File \"%s\"", path);
  return result;
}

// Attaches the ENCATT file at path to wrap and writes wrap to output;
// *written is 1 once it is written.
int16_t AttachAndWrite(MmffFile* output, MmffMessage* wrap, const char* path, uint8_t options, uint8_t* written) {
  MmffPart& part = wrap->attachment;
  int32_t size = 0;
  // A size that cannot be had would wrap the message as an empty
  // attachment, reported as written.
  const int16_t sized = File_Size(&size, path);
  if (sized != 0) return ERR_Report(sized, 0, 0, "Unable To Write MMFF Message to File \"%s\"", path);
  std::snprintf(part.name, sizeof part.name, "%s", kEncapAttachmentName);
  std::snprintf(part.path, sizeof part.path, "%s", path);
  part.size = size;
  if (Mmff_AppendPart(wrap->attachments, part) != 0) {
    ERR_Report(kSplitAddAttachment, 0, 0, "%s", "Cannot Add an Attachment To The List");
    return kSplitAddAttachment;
  }
  ++wrap->attachment_count;
  wrap->attachment_bytes = static_cast<uint32_t>(size);
  wrap->largest_attachment = static_cast<uint32_t>(size);
  const int16_t result = Mmff_WriteMessage(wrap, output, 0, 0, nullptr, options);
  if (result != 0) {
    ERR_Report(result, 0, 0, "Unable To Write MMFF Message to File \"%s\"", output->path);
    return result;
  }
  *written = 1;
  return 0;
}

// Makes the ENCATT file, writes message into it, attaches it to wrap and
// writes wrap to output. The ENCATT file goes afterwards, whatever the
// result: output holds its copy.
int16_t WriteThroughEncatt(MmffFile* output, MmffMessage* message, MmffMessage* wrap, uint8_t options,
                           uint8_t* written) {
  Mmff_ClearPart(&wrap->attachment);
  char path[kFilePathSize] = "";
  DosFile* stream = nullptr;
  int16_t result = File_CreateUnique(&stream, path, message->directory, nullptr, "wb", kFileScratch);
  if (result != 0 && result != kFileOpenFailed) {
    ERR_Report(result, 0, 0, "Unable To Create Temporary Encap MMFF File \"%s\"", path);
    return result;
  }
  const bool created = result == 0;
  if (!created) {
    ERR_Report(result, 0, 0, "Unable To Open Temporary Encap MMFF File \"%s\"", path);
  } else {
    result = WriteInnerMessage(output, message, stream, path);
    if (result == 0) result = AttachAndWrite(output, wrap, path, options, written);
  }
  (void)Mmff_RemovePartFiles(wrap);
  // An ENCATT file of 0 bytes is not one of the message's part files.
  if (created && File_Exists(path, 0) == 1) (void)File_Delete(path);
  return result;
}

}  // namespace

size_t Encap_MailboxAddress(char* out, size_t out_size, const char* address) noexcept {
  const size_t mailbox = std::strlen(kEncapMailbox);
  const size_t length = std::strlen(address);
  size_t keep = length;  // characters of address kept before the mailbox
  bool add_slash = true;
  int slashes = 0;
  for (size_t i = 0; i < length; ++i) {
    if (address[i] == '/' && ++slashes == 2) {
      keep = i + 1;
      add_slash = false;
      break;
    }
  }
  const size_t room = out_size - 1;
  const size_t tail = mailbox + (add_slash ? 1 : 0);
  if (keep + tail > room) keep = room > tail ? room - tail : 0;
  size_t n = 0;
  std::memcpy(out, address, keep);
  n = keep;
  if (add_slash && n < room) out[n++] = '/';
  for (size_t i = 0; i < mailbox && n < room; ++i) out[n++] = kEncapMailbox[i];
  out[n] = '\0';
  return n;
}

int16_t Encap_CopyWithoutCsi(MmffMessage* copy, MmffMessage* message) noexcept {
  return Split_CopyFiltered(copy, message, KeepNotCsi, nullptr, 0);
}

int16_t Encap_WriteEncapsulated(MmffFile* output, MmffMessage* message, uint8_t options, uint8_t* written) noexcept {
  *written = 0;
  MmffMessage* wrap = nullptr;
  int16_t result = Mmff_NewMessage(&wrap, message->directory);
  if (result != 0) return ERR_Report(result, 0, 0, "%s", "Unable To Initialize MMFF Message Resource");
  (void)Mmff_ClearMessage(wrap);
  const int16_t last_failure = AddCsiRecipients(wrap, message);
  if (wrap->recip_count == 0) {
    (void)Mmff_FreeMessage(wrap);
    return last_failure;
  }
  ACT_Log(0, kActEncapsulating, "Creating Encapsulated Message");
  std::snprintf(wrap->subject, sizeof wrap->subject, "%s", message->subject);
  wrap->sender = message->sender;
  wrap->priority = message->priority;
  result = WriteThroughEncatt(output, message, wrap, options, written);
  (void)Mmff_FreeMessage(wrap);
  return result;
}
