// processor/log/act.h: the activity log, a journal of fixed-width records.
//
// The common area's KSTRL.LOG is shared by the runs of both gateways and only
// ever appended to. Each event is one record of exactly 128 characters
// followed by CR LF (130 bytes): a header, then a body by record type, cut
// after column 128 or padded with spaces to it.
//
// Header, columns 1-21: "%03d%04d%02d%02d%02d%02d%02d%-4s"
//   type, year, month, day, hour, minute, second (local time at the moment
//   of writing), the calling gateway's name taken at ACT_Open.
//
// Message fields, shared by several bodies (from an MmffMessage):
//   "%-5u%-5u%-5u%-5u%-10lu%-30s%-32s" P1RECIP count, P2TO count, P2CC
//   count, attachment count, text bytes, subject (up to 40 characters: a
//   longer one pushes the rest right), the sender's address text.
//
//   type  body                                          written for
//   0, 1  one text filling the body ("%-107s")          output file opened
//   2, 4  the message fields                            (no step)
//   3, 7, 8  "%-10lu%-4s" number and gateway name,      message written / taken
//         then the message fields                       from a drop file / stored
//   5, 6  "%-50s%-50s" path, gateway name               drop file opened / closed
//   9     "%-10lu%-3d" number and mark kind, then the   message marked
//         message fields
//   10    "%-6d%-32s" error number and message          every ERR_Report
//   11    nothing                                       (no step)
//   13    "%-100s" text                                 encapsulation
//   12, >13  "%-100s" "Unknown Log Type"                (no step)
//
// Decoding (ACT_DecodeRecord, ACT_ReadRecord) reads the same layout back.
// Two fields can run into the next one: a subject of 31 to 40 characters
// into the sender, and a path of 50 or more characters in types 5 and 6 into
// the gateway name. A decoded subject is therefore its 30 columns, and the
// sender all that follows them; the path and gateway name of types 5 and 6
// are told apart by the gateway name the header carries.
//
// Records are written only while the log is open and only when their level
// is at most the level fixed at opening; otherwise ACT_Log does nothing, so
// it is safe to call at any time. A record that cannot be written is lost
// without notice. Single-threaded; the processor's lock keeps the runs of the
// two gateways apart, and the deny-write open keeps other writers out.
#pragma once

#include <cstddef>
#include <cstdint>

struct DosFile;
struct MmffMessage;

inline constexpr int kActRecordWidth = 128;  // characters before CR LF
inline constexpr int kActHeaderWidth = 21;

inline constexpr int16_t kActOpenFailed = 850;   // the log file did not open
inline constexpr int16_t kActBadLevel = 851;     // level outside 0-9; opened with level 0
inline constexpr int16_t kActAlreadyOpen = 852;  // the log is already open
inline constexpr int16_t kActBadRecord = 853;    // a read record is not 128 characters and CR LF of the layout

// Record types.
inline constexpr uint8_t kActOutputFile = 0;
inline constexpr uint8_t kActText = 1;
inline constexpr uint8_t kActMessage = 2;
inline constexpr uint8_t kActWritten = 3;
inline constexpr uint8_t kActMessage4 = 4;
inline constexpr uint8_t kActDropOpened = 5;
inline constexpr uint8_t kActDropClosed = 6;
inline constexpr uint8_t kActTaken = 7;
inline constexpr uint8_t kActStored = 8;
inline constexpr uint8_t kActMarked = 9;
inline constexpr uint8_t kActError = 10;
inline constexpr uint8_t kActEmpty = 11;
inline constexpr uint8_t kActEncapsulating = 13;

// Mark kinds of a type 9 record.
enum class ActMark : uint8_t { kDelivered = 0, kEncapsulated = 1 };

// Widths of the body fields, in the order the bodies lay them out.
namespace act_layout {
inline constexpr int kType = 3;  // columns 1-3
inline constexpr int kYear = 4;  // then month, day, hour, minute, second: 2 each
inline constexpr int kGateway = 4;
inline constexpr int kNumber = 10;                               // message number of 3, 7, 8, 9
inline constexpr int kMark = 3;                                  // mark kind of 9
inline constexpr int kCount = 5;                                 // each of the four counts
inline constexpr int kTextBytes = 10;                            // the message fields' text bytes
inline constexpr int kSubject = 30;                              // subject (a longer one runs on)
inline constexpr int kSubjectMax = 40;                           // longest subject a message carries
inline constexpr int kPathField = 50;                            // path and gateway name of 5, 6
inline constexpr int kErrorNumber = 6;                           // error number of 10
inline constexpr int kBody = kActRecordWidth - kActHeaderWidth;  // 107
static_assert(kType + kYear + 5 * 2 + kGateway == kActHeaderWidth);
}  // namespace act_layout

// One record read back. Fields that the type's body does not carry are 0 or
// "". Texts are trimmed of the padding spaces on their right.
struct ActRecord {
  int type = 0;  // 0-255
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  char gateway[act_layout::kGateway + 1] = "";  // the calling gateway (header)
  // Types 0, 1, 13 and unknown types: the body's text; 5, 6: the path; 10:
  // the error message.
  char text[act_layout::kBody + 1] = "";
  // 3, 7, 8: the gateway named in the body ("" for an encapsulation's copy);
  // 5, 6: the gateway name after the path.
  char body_gateway[act_layout::kBody + 1] = "";
  uint32_t number = 0;       // 3, 7, 8, 9: message number
  int mark = 0;              // 9: 0 delivered, 1 encapsulated copy delivered
  int error = 0;             // 10: error number
  bool has_message = false;  // 2, 3, 4, 7, 8, 9: the message fields below are set
  unsigned p1recip = 0, p2to = 0, p2cc = 0, attachments = 0;
  uint32_t text_bytes = 0;
  char subject[act_layout::kSubject + 1] = "";
  char sender[act_layout::kBody + 1] = "";
};

// ACT_DecodeRecord: one record of exactly kActRecordWidth characters (without
// its CR LF) into *out.
//   0; 853 the length is not 128, the header's type, date or time are not
//   digits of a possible date and time, or a number field of the body holds
//   anything but its number and padding (*out is then undefined).
[[nodiscard]] int16_t ACT_DecodeRecord(const char* record, size_t length, ActRecord* out) noexcept;

// ACT_ReadRecord: reads the next line of an activity log opened "rb" and
// decodes it. A line that is not a record (wrong length, no CR LF, a bad
// field, a last record cut short) is consumed whole and gives 853, so the
// next call goes on with the following line.
//   0; 1 end of the file; 853 as above; 603 read error.
[[nodiscard]] int16_t ACT_ReadRecord(DosFile* stream, ActRecord* out) noexcept;

// ACT_Open: opens path "ab" denying write to other openers; gateway is the
// calling gateway's name every header carries (its first 4 characters;
// nullptr as "").
//   0; 850 the file did not open (nothing changes); 851 level outside 0-9:
//   opened all the same with level 0; 852 already open (the first opening
//   stays in force).
[[nodiscard]] int16_t ACT_Open(const char* path, const char* gateway, int level) noexcept;

// ACT_Log: one record. Each overload serves the record types listed; a type
// given to an overload that does not serve it is written as its own type
// would be with the arguments at hand (a missing text as "").
// Types 11, 12 and above 13 (no arguments).
void ACT_Log(uint8_t level, uint8_t type) noexcept;
// Types 0, 1, 13 (one text).
void ACT_Log(uint8_t level, uint8_t type, const char* text) noexcept;
// Types 5, 6 (path, gateway name).
void ACT_Log(uint8_t level, uint8_t type, const char* path, const char* gateway) noexcept;
// Type 10 (error number, message). Pass the number as an int16_t variable or
// a non-zero literal: a literal 0 would also convert to a text.
void ACT_Log(uint8_t level, uint8_t type, int16_t number, const char* message) noexcept;
// Types 2, 4 (the message fields alone).
void ACT_Log(uint8_t level, uint8_t type, const MmffMessage& message) noexcept;
// Types 3, 7, 8 (message, message number, gateway name).
void ACT_Log(uint8_t level, uint8_t type, const MmffMessage& message, uint32_t number, const char* gateway) noexcept;
// Type 9 (message, message number, mark kind).
void ACT_Log(uint8_t level, uint8_t type, const MmffMessage& message, uint32_t number, ActMark mark) noexcept;

// ACT_Close: 0, or -1 when the log is not open.
int16_t ACT_Close() noexcept;

// ACT_IsOpen: 1 while the log is open.
[[nodiscard]] int ACT_IsOpen() noexcept;
