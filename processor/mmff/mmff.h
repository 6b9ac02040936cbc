// processor/mmff/mmff.h: the MMFF vocabulary and the message record.
//
// MMFF is the gateways' message file format. A message in a file is a run of
// header lines "KEYWORD:value" ending with TEXT:size, followed directly by
// the text bytes and then the bytes of every declared attachment in order
// (mmff_read.h reads it, mmff_write.h writes it, mmff_file.h handles whole
// files). In memory a message is an MmffMessage: fixed fields, one scratch
// entry per list, and five Spool lists whose overflow files, like the
// message's part files (local copies of the text and of each attachment),
// lie in the message's working directory.
//
// Three records have fixed byte layouts, because drop files and the lists'
// overflow files store them byte for byte: MmffDate (7 bytes), MmffAddress
// (855 bytes) and MmffPart (174 bytes). All numbers are little-endian and
// unaligned; the Encode/Decode functions below are the only way between the
// C++ records and those bytes. The lists hold the encoded form.
//
// MmffDate, 7 bytes:
//   0 int16 year | 2 u8 month | 3 u8 day | 4 u8 hour | 5 u8 minute | 6 u8 second
// MmffAddress, 855 bytes:
//   0   u16 address length       2   504 address text, NUL-terminated
//   506 u16 friendly name length 508 76 friendly name, NUL-terminated
//   584 7 type text, NUL-terminated
//   591 u8 type code   592 u8 route byte   593 u8 list mark   594 u8 flags
//   595 int16 reserved (-1 after clearing)  597 u8 reserved (0)
//   598 255 tag values  853 u8 tag count  854 u8 tag values read so far
// MmffPart, 174 bytes:
//   0 33 name, NUL-terminated   33 129 local path, NUL-terminated
//   162 u8 type   163 int32 size   167 7 creation date (an MmffDate)
// Decoding forces a NUL into the last byte of every text and never trusts a
// stored length beyond its buffer, so records from any file are safe to use.
//
// Ownership: the caller owns the MmffMessage from Mmff_NewMessage and gives
// it back with Mmff_FreeMessage; the message owns its lists and, until
// Mmff_RemovePartFiles, its part files. Nothing here reports.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/spool.h"

// ---------------------------------------------------------------------------
// Vocabulary

// Address type codes of the type texts (compared without regard to case).
inline constexpr uint8_t kMmffTypeOther = 0;
inline constexpr uint8_t kMmffTypeCsi = 2;
inline constexpr uint8_t kMmffTypeX400 = 16;
inline constexpr uint8_t kMmffTypeSnads = 19;
inline constexpr uint8_t kMmffTypeSmtp = 20;
inline constexpr uint8_t kMmffTypeFax = 21;
inline constexpr uint8_t kMmffTypeMhs = 22;

// List marks of an address (its LIST field).
inline constexpr uint8_t kMmffListTo = 128;
inline constexpr uint8_t kMmffListCc = 64;
inline constexpr uint8_t kMmffListOther = 16;

// Text limits in characters (buffers hold one more, for the NUL).
inline constexpr int kMmffAddressMax = 503;
inline constexpr int kMmffFriendlyMax = 75;
inline constexpr int kMmffTypeTextMax = 6;
inline constexpr int kMmffSubjectMax = 40;
inline constexpr int kMmffPartNameMax = 32;
inline constexpr int kMmffPartPathMax = 128;
inline constexpr int kMmffDirectoryMax = 128;
inline constexpr int kMmffTagMax = 255;

// Windows of the five lists, in records.
inline constexpr uint16_t kMmffRecipWindow = 3;
inline constexpr uint16_t kMmffP2ToWindow = 2;
inline constexpr uint16_t kMmffP2CcWindow = 2;
inline constexpr uint16_t kMmffP1GroupWindow = 2;
inline constexpr uint16_t kMmffAttachWindow = 5;

// Results of this module.
inline constexpr int16_t kMmffNoMessageMemory = 720;     // Mmff_NewMessage: no memory for the message
inline constexpr int16_t kMmffRecipListFailed = 721;     // creating the P1RECIP list failed
inline constexpr int16_t kMmffP2ToListFailed = 722;      // creating the P2TO list failed
inline constexpr int16_t kMmffP2CcListFailed = 723;      // creating the P2CC list failed
inline constexpr int16_t kMmffGroupListFailed = 724;     // creating the P1GROUP list failed
inline constexpr int16_t kMmffAttachListFailed = 725;    // creating the attachment list failed
inline constexpr int16_t kMmffNoWorkDirectory = 726;     // the working directory does not exist
inline constexpr int16_t kMmffTextDeleteFailed = 730;    // deleting the text part's file failed
inline constexpr int16_t kMmffAttachDeleteFailed = 731;  // deleting an attachment's file failed

// ---------------------------------------------------------------------------
// Records

struct MmffDate {
  int16_t year;
  uint8_t month;
  uint8_t day;
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
};

struct MmffAddress {
  uint16_t address_length;
  char address[kMmffAddressMax + 1];
  uint16_t friendly_length;
  char friendly[kMmffFriendlyMax + 1];
  char type_text[kMmffTypeTextMax + 1];
  uint8_t type_code;
  uint8_t route;      // route bits of the address classification
  uint8_t list_mark;  // kMmffList* or 0
  uint8_t flags;
  int16_t reserved;  // -1 after clearing
  uint8_t reserved_byte;
  uint8_t tags[kMmffTagMax];
  uint8_t tag_count;
  uint8_t tags_read;  // INDEX values read so far
};

struct MmffPart {
  char name[kMmffPartNameMax + 1];
  char path[kMmffPartPathMax + 1];  // local file of the part's bytes
  uint8_t type;
  int32_t size;
  MmffDate created;
};

// Encoded sizes and field offsets.
inline constexpr size_t kMmffDateSize = 7;
inline constexpr size_t kMmffAddressSize = 855;
inline constexpr size_t kMmffPartSize = 174;

namespace mmff_layout {
inline constexpr size_t kDateYear = 0, kDateMonth = 2, kDateDay = 3, kDateHour = 4, kDateMinute = 5, kDateSecond = 6;
inline constexpr size_t kAddrLength = 0, kAddrText = 2, kAddrFriendlyLength = 506, kAddrFriendly = 508,
                        kAddrTypeText = 584, kAddrTypeCode = 591, kAddrRoute = 592, kAddrListMark = 593,
                        kAddrFlags = 594, kAddrReserved = 595, kAddrReservedByte = 597, kAddrTags = 598,
                        kAddrTagCount = 853, kAddrTagsRead = 854;
inline constexpr size_t kPartName = 0, kPartPath = 33, kPartType = 162, kPartSize = 163, kPartCreated = 167;
static_assert(kDateSecond + 1 == kMmffDateSize);
static_assert(kAddrText + kMmffAddressMax + 1 == kAddrFriendlyLength);
static_assert(kAddrFriendly + kMmffFriendlyMax + 1 == kAddrTypeText);
static_assert(kAddrTypeText + kMmffTypeTextMax + 1 == kAddrTypeCode);
static_assert(kAddrTags + kMmffTagMax == kAddrTagCount);
static_assert(kAddrTagsRead + 1 == kMmffAddressSize);
static_assert(kPartPath + kMmffPartPathMax + 1 == kPartType);
static_assert(kPartCreated + kMmffDateSize == kMmffPartSize);
}  // namespace mmff_layout

void Mmff_EncodeDate(const MmffDate& date, uint8_t* out) noexcept;           // out: 7 bytes
void Mmff_DecodeDate(const uint8_t* in, MmffDate* date) noexcept;            // in: 7 bytes
void Mmff_EncodeAddress(const MmffAddress& address, uint8_t* out) noexcept;  // out: 855 bytes
void Mmff_DecodeAddress(const uint8_t* in, MmffAddress* address) noexcept;   // in: 855 bytes
void Mmff_EncodePart(const MmffPart& part, uint8_t* out) noexcept;           // out: 174 bytes
void Mmff_DecodePart(const uint8_t* in, MmffPart* part) noexcept;            // in: 174 bytes

// Mmff_ClearAddress: lengths, first text bytes, type code, route, list mark,
// flags, reserved byte, first tag and both tag counters 0; reserved -1.
void Mmff_ClearAddress(MmffAddress* address) noexcept;
// Mmff_ClearPart: empty name and path, type, size and date 0.
void Mmff_ClearPart(MmffPart* part) noexcept;

// Mmff_TypeCode: the code of a type text (kMmffType*); 0 for any other text.
[[nodiscard]] uint8_t Mmff_TypeCode(const char* type_text) noexcept;

// List access: the lists hold encoded records; these encode and decode on
// the way. Results are those of Spool_Append / Spool_Get / Spool_Put (0,
// 655, 656, 660, 664-667). Gets use the forward policy.
[[nodiscard]] int16_t Mmff_AppendAddress(Spool* list, const MmffAddress& address) noexcept;
[[nodiscard]] int16_t Mmff_GetAddress(Spool* list, uint16_t index, MmffAddress* address) noexcept;
[[nodiscard]] int16_t Mmff_PutAddress(Spool* list, uint16_t index, const MmffAddress& address) noexcept;
[[nodiscard]] int16_t Mmff_AppendPart(Spool* list, const MmffPart& part) noexcept;
[[nodiscard]] int16_t Mmff_GetPart(Spool* list, uint16_t index, MmffPart* part) noexcept;
[[nodiscard]] int16_t Mmff_PutPart(Spool* list, uint16_t index, const MmffPart& part) noexcept;

// ---------------------------------------------------------------------------
// The message

// Attachments of a message that can be left in the file they were read from
// (each holds a name, see File_HoldUniqueName, which allows 16 at a time).
inline constexpr uint16_t kMmffPartsInPlace = 12;

struct MmffMessage {
  char directory[kMmffDirectoryMax + 1];  // list overflow files and part files
  char subject[kMmffSubjectMax + 1];
  MmffDate date;
  MmffAddress sender;
  MmffAddress recip;  // scratch entries: the entry being read or written
  MmffAddress p2to;
  MmffAddress p2cc;
  MmffAddress p1group;
  MmffPart text;  // size: the TEXT value; path: the local copy
  // A text left in the file it was read from (DropFile_ReadMessage does so
  // for a message whose owner sets text_in_place): text_source is that
  // file's stream, the text its text_stored bytes at text_offset, and
  // text.path only the name its local copy would have, held so that the
  // names drawn after it are as they would be with the copy made (see
  // File_HoldUniqueName). nullptr: the text is in its local copy.
  DosFile* text_source;
  int64_t text_offset;
  int32_t text_stored;
  uint8_t text_in_place;  // set by the owner; Mmff_ClearMessage keeps it
  // With text_in_place, the first attachments_in_place attachments of the
  // list (at most kMmffPartsInPlace) are left in their source too: the
  // bytes of attachment i lie at attachment_offsets[i] of
  // attachment_source, and its path is the held name of the local copy it
  // would have had. The attachments after them have local copies.
  DosFile* attachment_source;
  uint16_t attachments_in_place;
  int64_t attachment_offsets[kMmffPartsInPlace];
  MmffPart attachment;  // scratch entry
  uint16_t header_length;
  uint8_t priority;  // 0 for none
  uint32_t text_bytes;
  uint32_t attachment_bytes;
  uint32_t largest_attachment;
  int32_t start_offset;  // where reading of the message began in its file
  int32_t to_offset;     // where the keyword of its first TO line stands; -1 none
  uint16_t recip_count;
  uint16_t p2to_count;
  uint16_t p2cc_count;
  uint16_t p1group_count;
  uint16_t attachment_count;
  Spool* recips;                 // MmffAddress records, window 3 (TO, XO and P1RECIP)
  Spool* p2to_list;              // MmffAddress, window 2
  Spool* p2cc_list;              // MmffAddress, window 2
  Spool* p1group_list;           // MmffAddress, window 2
  Spool* attachments;            // MmffPart, window 5
  uint8_t taken;                 // an XO line was read
  uint8_t extended_attachments;  // a P2ATT group was read
  uint16_t smtp_count;           // set by the address classification
  uint16_t voxa_count;
};

// Mmff_NewMessage: a new, cleared message working in directory. A non-empty
// directory must exist (File_Exists with mask 16) and is kept as given; an
// empty one is kept as ".\" but is handed to the lists as passed, so the
// first list fails. The lists are created in the order P1RECIP, P2TO, P2CC,
// P1GROUP, attachments, with default policy forward.
//   0    *out is the message.
//   720  no memory.   726  the directory does not exist (or is too long).
//   721-725  creating the P1RECIP, P2TO, P2CC, P1GROUP or attachment list
//        failed.
// On failure *out is nullptr and whatever was made is destroyed again.
// REQUIRES: out not nullptr; directory not nullptr.
[[nodiscard]] int16_t Mmff_NewMessage(MmffMessage** out, const char* directory) noexcept;

// Mmff_FreeMessage: destroys the lists and frees the message; part files are
// not touched. 0 (also for nullptr).
int16_t Mmff_FreeMessage(MmffMessage* message) noexcept;

// Mmff_ClearMessage: empties the message for the next one (every field but
// the working directory and text_in_place; the lists reset, their files
// kept empty).
//   0; or the first failure of Spool_Reset (664), after clearing everything.
// REQUIRES: message from Mmff_NewMessage.
[[nodiscard]] int16_t Mmff_ClearMessage(MmffMessage* message) noexcept;

// Mmff_RemovePartFiles: deletes the text's local file (if it has a path; a
// text left in its source has none, and its held name is released) and
// the local file of every attachment of size above 0, up to the attachment
// count (those left in their source: their names released). The message
// itself is not changed.
//   0; 730 the text's file could not be deleted; 731 an attachment's file
//   could not be deleted (or read from the list), when no failure came
//   before. Every file is tried.
[[nodiscard]] int16_t Mmff_RemovePartFiles(const MmffMessage* message) noexcept;

// Mmff_CreateLocalFile: a new empty file under a unique name without
// extension in directory, created exclusively (a name taken meanwhile is
// drawn again) and left open ("w+b") in *out; its name in path (128 bytes).
//   0; 604 no unique name (directory not found, or the name would not fit);
//   615 the file could not be created (*out nullptr, path "").
[[nodiscard]] int16_t Mmff_CreateLocalFile(char* path, const char* directory, DosFile** out) noexcept;

// Mmff_Escape: copies in to out, each byte of 0x80 or above as "^%02X".
// Stops at the end of in, when out holds max_length characters, or before an
// escape that would bring it to max_length or beyond. out is NUL-terminated.
//   0. REQUIRES: out holds max_length + 1 bytes.
int16_t Mmff_Escape(char* out, const char* in, uint16_t max_length) noexcept;

// Mmff_Unescape: in place, each caret and the two characters after it become
// the byte they give as hexadecimal digits (either case). A caret not
// followed by two hexadecimal digits (at the end of the text, too) stays as
// it is. 0.
int16_t Mmff_Unescape(char* text) noexcept;
