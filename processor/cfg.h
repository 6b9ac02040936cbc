// processor/cfg.h: the processor's configuration for one run (ProcConfig),
// its initialisation, the lock of the common area, the address tables and
// the extra arguments of the fetch program.
//
// A run's entry owns one ProcConfig for the whole run and passes it by
// pointer to every step. CFG_Init fills it, in this order:
//   1. defaults (CFG_SetDefaults), then the command line (CMD_Parse);
//   2. LaunchPath, the directory of the program's own path;
//   3. LaunchPath\SMTPGET.INI, section "KESTREL Local";
//   4. the lock KSTRLPath\KSTRL.LCK (CFG_TakeLock), before anything in the
//      common area is read or written;
//   5. KSTRLPath\KSCOMMON.INI, sections "KESTREL Common" then "VXA TYPES";
//   6. the checks and derived defaults (CFG_Validate);
//   7. the VOXA gateway's INI file, section "VXAGateway" (result not used);
//   8. the SMTP address map on the mail drive (result not used);
//   9. the fetch program's extra arguments (CFG_BuildFetchArgs).
// Every key is understood in every section; keys are compared without regard
// to case; a single-valued key read again overwrites the earlier value
// whatever file it came from; Indirect_PO and VXAaddr add one entry each.
//
// Texts are NUL-terminated and cut to their field width when taken from an
// INI file. Paths derived from the common area are "%s\\%s" of KSTRLPath and
// the file name (the common area is written without a trailing backslash).
//
// Address tables: each is a Spool of fixed records (processor/routing/
// spool.h) with its count beside it; a table exists only once its first
// entry arrived (its handle is nullptr before). Routing reads them with
// Spool_Get, index 0 .. count - 1, policy 1, into the table's working copy.
// CFG_FreeLists destroys them together with their overflow files.
//
// Every failure is reported once through ERR_Report (processor/log/log.h)
// with the further numbers 0 and 0; during initialisation the activity log
// is not open, so the reports reach the run log only.
#pragma once

#include <cstdint>

#include "processor/cmd.h"

struct Spool;

inline constexpr int kCfgNameMax = 4;    // CallingGateway, RouteUnknownAddr
inline constexpr int kCfgPathMax = 127;  // the path fields
inline constexpr int kCfgFetchExtraMax = 4;

// One Indirect_PO entry: a post office (or a whole network) reached through
// the VOXA gateway. 32 bytes, stored in its Spool as they stand.
struct IndirectPOEntry {
  char Alias[9];         // 1 to 8 characters: the text after the comma
  char Network[11];      // 1 to 10 characters
  char PostOffice[11];   // up to 10 characters; "" for a whole network
  uint8_t WholeNetwork;  // 1 when no post office was given
};
static_assert(sizeof(IndirectPOEntry) == 32);

// One line of the SMTP gateway's address map: 151 bytes.
struct AddressMapEntry {
  char Domain[129];         // second field; up to 128 characters
  char PostOfficeSpec[22];  // first field: network/post office, up to 21 characters
};
static_assert(sizeof(AddressMapEntry) == 151);

// A VOXA address prefix: up to 128 characters and the NUL.
inline constexpr uint16_t kVXAPrefixSize = 129;

struct ProcConfig {
  char CallingGateway[kCfgNameMax + 1];           // "SMTP" or "VOXA"; ""
  char LaunchPath[kCfgPathMax + 1];               // directory of the running program; ""
  char KSTRLPath[kCfgPathMax + 1];                // the common area; ""
  char VOXAGatewayINI[kCfgPathMax + 1];           // the VOXA gateway's INI file; ""
  char VOXADropFile[kCfgPathMax + 1];             // "" -> KSTRLPath\DROPVXA.BIN
  char SMTPDropFile[kCfgPathMax + 1];             // "" -> KSTRLPath\DROPSMTP.BIN
  char SMTPGetName[kCfgPathMax + 1];              // "" -> KSTRLPath\SMTPGET.BIN
  char TemporaryArea[kCfgPathMax + 1];            // "" -> KSTRLPath\TEMP
  char RouteUnknownAddr[kCfgNameMax + 1];         // "" -> "VOXA"
  uint8_t DropThreshold;                          // drop file clean-up threshold, 1-99; 40
  const char* FetchExtraArgs[kCfgFetchExtraMax];  // static texts "-VER", "-MS", "-K"
  uint8_t FetchExtraCount;                        // entries of FetchExtraArgs in use; 0
  ::CommandLine CommandLine;                      // processor/cmd.h
  ::IndirectPOEntry IndirectPOEntry;              // working copy of one entry
  Spool* IndirectPOList;                          // nullptr until the first entry
  uint16_t IndirectPOCount;
  ::AddressMapEntry AddressMapEntry;  // working copy of one entry
  Spool* AddressMapList;              // nullptr until the first entry
  uint16_t AddressMapCount;
  char VXAPrefixEntry[kVXAPrefixSize];  // working copy of one prefix
  Spool* VXAPrefixList;                 // nullptr until the first entry
  uint16_t VXAPrefixCount;
};

// The keys of the INI files, as CFG_KeyIndex numbers them.
enum class CfgKey : int8_t {
  kNone = -1,
  kCallingGateway,
  kKSTRLPath,
  kVOXAGatewayINI,
  kVOXADropFile,
  kSMTPDropFile,
  kSMTPGetName,
  kTemporaryArea,
  kRouteUnknownAddr,
  kDropThreshold,
  kIndirectPO,  // "Indirect_PO"
  kVXAaddr,     // "VXAaddr"
};

// Results of initialisation (each is also the run's status).
inline constexpr int16_t kCfgLockHeld = -1;           // another run holds the lock; nothing reported
inline constexpr int16_t kCfgBadCommandLine = 350;    // the command line was rejected
inline constexpr int16_t kCfgBadLaunchPath = 351;     // no directory for the program's own path
inline constexpr int16_t kCfgNoCommonArea = 352;      // no KSTRLPath in the local section
inline constexpr int16_t kCfgBadWorkingPath = 353;    // the common area does not exist (lock)
inline constexpr int16_t kCfgNoFileHandles = 354;     // no file handle left for the lock
inline constexpr int16_t kCfgLockAccess = 355;        // the lock file refused otherwise
inline constexpr int16_t kCfgIniOpen = 356;           // an INI file does not open
inline constexpr int16_t kCfgIniSection = 357;        // the last section named is missing
inline constexpr int16_t kCfgBadThreshold = 358;      // DropThreshold is not a number (not fatal)
inline constexpr int16_t kCfgBadCallingId = 359;      // CallingGateway neither SMTP nor VOXA
inline constexpr int16_t kCfgNoVoxaIni = 360;         // VOXAGatewayINI not set (not fatal)
inline constexpr int16_t kCfgBadVoxaIni = 361;        // VOXAGatewayINI names no file (not fatal)
inline constexpr int16_t kCfgNoFetchProgram = 362;    // SMTPGetName names no file
inline constexpr int16_t kCfgNoTempArea = 363;        // TemporaryArea cannot be made (not fatal)
inline constexpr int16_t kCfgThresholdRange = 365;    // DropThreshold outside 1-99 (not fatal)
inline constexpr int16_t kCfgBadIndirectPO = 366;     // an Indirect_PO value is malformed
inline constexpr int16_t kCfgIndirectPOInit = 367;    // the indirect post office list not made
inline constexpr int16_t kCfgIndirectPOAdd = 368;     // an indirect post office not added
inline constexpr int16_t kCfgSameDropFiles = 369;     // both drop files name one file
inline constexpr int16_t kCfgMapAccess = 370;         // the address map does not open
inline constexpr int16_t kCfgMapAdd = 371;            // a map entry not added
inline constexpr int16_t kCfgMapBadDomain = 372;      // a map line without a blank
inline constexpr int16_t kCfgMapBadPostOffice = 373;  // an empty map line
inline constexpr int16_t kCfgMapRead = 374;           // reading the map failed
inline constexpr int16_t kCfgMapInit = 375;           // the map list not made
inline constexpr int16_t kCfgVXAPrefix = 376;         // a VOXA prefix not made or not added

// CFG_Init: fills *config for a run from the argument vector (argv[0] the
// program's own DOS path, the rest the gateway's command line).
//   0    ready: the lock is held; the tables exist as read.
//   350  command line rejected (the parser wrote its lines; nothing more).
//   351, 352, 353, 354, 355, 356, 357, 359, 362, 369  reported once.
//   -1   another run holds the lock; nothing reported.
// On a non-zero result the lock is not held and the tables are destroyed.
// REQUIRES: config not nullptr; argv holds argc >= 1 entries.
[[nodiscard]] int16_t CFG_Init(ProcConfig* config, int argc, const char* const* argv) noexcept;

// CFG_SetDefaults: every field of *config to its default, the CommandLine
// included (CMD_SetDefaults), no tables. Does not destroy existing tables.
void CFG_SetDefaults(ProcConfig* config) noexcept;

// CFG_LoadSections: reads the sections (a list ended by nullptr) of one INI
// file in the order given and applies every entry with CFG_ApplyKey.
//   0    the last section named was found.
//   356  the file does not open; reported with the path.
//   357  the last section named is missing (each missing one is reported).
//   409, 410  a section search failed with a read error (not reported); the
//        entries that could be read are applied.
[[nodiscard]] int16_t CFG_LoadSections(ProcConfig* config, const char* path, const char* const* sections) noexcept;

// CFG_KeyIndex: which key of the table key is (without regard to case).
[[nodiscard]] CfgKey CFG_KeyIndex(const char* key) noexcept;

// CFG_ApplyKey: applies one entry. Unknown keys are ignored.
//   0; 358 DropThreshold not a number (reported; the field is kept);
//   366, 367, 368, 376 the list entry was dropped (reported), or a Spool
//   result. Callers do not use the result.
int16_t CFG_ApplyKey(ProcConfig* config, const char* key, const char* value) noexcept;

// CFG_Validate: the checks after the common area's file, supplying the
// derived defaults (drop files, fetch program, temporary area, route).
//   0; 359, 362, 369 (reported; the run ends). 360, 361, 363, 365 are
//   reported and the checks go on.
[[nodiscard]] int16_t CFG_Validate(ProcConfig* config) noexcept;

// CFG_TakeLock: opens common_area\KSTRL.LCK for reading and writing (created
// if missing, never written, never deleted) denying every other opener, and
// keeps it open until CFG_ReleaseLock. A link under the lock's name is
// refused (355), never followed. Once the lock is held, the scratch journal
// common_area\KSTRL.TMP is begun (File_BeginScratchJournal): the scratch
// files of a run that was killed are deleted, and this run's are listed.
//   0    held.
//   353  the common area does not exist (reported with the common area).
//   354  no file handle left (reported).
//   355  any other refusal, a permission error included (reported with the
//        lock file's path).
//   -1   another run holds it; nothing reported.
// Taking it twice without a release gives -1 (the process's own open holds
// the lock). REQUIRES: common_area not nullptr.
[[nodiscard]] int16_t CFG_TakeLock(const char* common_area) noexcept;

// CFG_ReleaseLock: ends the scratch journal (File_EndScratchJournal) and
// closes the lock file, if it is held.
void CFG_ReleaseLock() noexcept;

// CFG_ParseIndirectPO: parses "network[/postoffice],alias" into *entry
// (cleared first; blanks are kept as characters).
//   0; 366 malformed (see the rules in cfg.cpp). Nothing is reported.
[[nodiscard]] int16_t CFG_ParseIndirectPO(IndirectPOEntry* entry, const char* value) noexcept;

// CFG_LoadAddressMap: reads "<MailDrive>:SMTP\ADDR_MAP.CFG" (relative to the
// mail drive's current directory) into the address map table, one entry per
// line "post-office domain", until the end or the first bad line.
//   1    read to its end.
//   370, 371, 372, 373, 374, 375  the failure that stopped it (reported);
//        the entries read before it stay.
int16_t CFG_LoadAddressMap(ProcConfig* config) noexcept;

// CFG_FreeLists: destroys every table that exists and zeroes its count.
void CFG_FreeLists(ProcConfig* config) noexcept;

// CFG_BuildFetchArgs: FetchExtraArgs from the command line, in this order:
// "-VER" (ShowVersion), "-MS" (OptionMS), "-K" (OptionK).
void CFG_BuildFetchArgs(ProcConfig* config) noexcept;
