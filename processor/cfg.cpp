// processor/cfg.cpp: the run's configuration, the lock of the common area,
// the address tables and the fetch program's extra arguments.
#include "processor/cfg.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "common/file.h"
#include "common/spool.h"
#include "common/tok.h"
#include "processor/ini.h"
#include "processor/log/act.h"
#include "processor/log/log.h"

namespace {

// The lock file while this run holds it.
DosFile* g_lock = nullptr;

// Serves two checks in CFG_Validate: a bad CallingGateway ends the run, while a bad
// RouteUnknownAddr is replaced by "VOXA".
bool IsGatewayName(const char* name) noexcept { return Tok_SameName(name, "SMTP") || Tok_SameName(name, "VOXA"); }

// "%s\\%s" of a directory and a name into out (kFilePathSize bytes). A path
// that would not fit a DOS path leaves out empty: a cut path could name
// another file, an empty one names none.
void JoinPath(char* out, const char* directory, const char* name) noexcept {
  // snprintf returns the length the whole path needs without its NUL, so a result equal to
  // kFilePathSize already means that the last character was lost.
  const int n = std::snprintf(out, kFilePathSize, "%s\\%s", directory, name);
  if (n < 0 || n >= kFilePathSize) out[0] = '\0';
}

// The low 8 bits of a text of decimal digits ("" is 0).
uint8_t Digits8(const char* text) noexcept {
  unsigned value = 0;
  // Masking at each step keeps value below 256, so no length of text can overflow it, and the low
  // 8 bits still come out right. For "256" the steps are 2, 25 and 256 & 0xFF = 0. No character is
  // checked here, so the caller must test the text first.
  for (; *text != '\0'; ++text) value = (value * 10 + static_cast<unsigned>(*text - '0')) & 0xFFu;
  return static_cast<uint8_t>(value);
}

struct KeyName {
  const char* name;
  CfgKey key;
};
// Maps the spelling in the INI files to the key. The search goes by name, so the order of the rows
// does not matter; a new key also needs its enumerator in CfgKey and a case in CFG_ApplyKey.
constexpr KeyName kKeys[] = {
    {"CallingGateway", CfgKey::kCallingGateway},
    {"KSTRLPath", CfgKey::kKSTRLPath},
    {"VOXAGatewayINI", CfgKey::kVOXAGatewayINI},
    {"VOXADropFile", CfgKey::kVOXADropFile},
    {"SMTPDropFile", CfgKey::kSMTPDropFile},
    {"SMTPGetName", CfgKey::kSMTPGetName},
    {"TemporaryArea", CfgKey::kTemporaryArea},
    {"RouteUnknownAddr", CfgKey::kRouteUnknownAddr},
    {"DropThreshold", CfgKey::kDropThreshold},
    {"Indirect_PO", CfgKey::kIndirectPO},
    {"VXAaddr", CfgKey::kVXAaddr},
};

// Parses into the working copy, makes the list when the first good entry arrives, then appends the
// working copy. A malformed value returns before the list is touched, so it neither creates the
// list nor changes the count.
int16_t AddIndirectPO(ProcConfig* config, const char* value) noexcept {
  if (CFG_ParseIndirectPO(&config->IndirectPOEntry, value) != 0) {
    return ERR_Report(kCfgBadIndirectPO, 0, 0, "Invalid Indirect Post Office Entry \"%s\"", value);
  }
  if (config->IndirectPOList == nullptr) {
    const int16_t created =
        Spool_Create(&config->IndirectPOList, sizeof(IndirectPOEntry), 2, config->TemporaryArea, kSpoolForward);
    if (created != 0) {
      ERR_Report(kCfgIndirectPOInit, 0, 0, "Unable to initialize Indirect Post Office List");
      // The caller gets the Spool's own result here, while the log carries kCfgIndirectPOInit.
      return created;
    }
  }
  const int16_t appended = Spool_Append(config->IndirectPOList, &config->IndirectPOEntry);
  if (appended != 0) {
    ERR_Report(kCfgIndirectPOAdd, 0, 0, "Unable to Add Indirect Post Office to List");
    return appended;
  }
  // Counted only after the append succeeded, because readers index the list from 0 to count - 1.
  ++config->IndirectPOCount;
  return 0;
}

// Follows the same steps as AddIndirectPO, but the value is taken as it stands: there is no
// parsing, and a text of more than 128 characters is cut instead of refused.
int16_t AddVXAPrefix(ProcConfig* config, const char* value) noexcept {
  if (config->VXAPrefixList == nullptr) {
    const int16_t created = Spool_Create(&config->VXAPrefixList, kVXAPrefixSize, 6, config->KSTRLPath, kSpoolForward);
    if (created != 0) {
      ERR_Report(kCfgVXAPrefix, 0, 0, "Unable to initialize VOXA Address Prefix List");
      return created;
    }
  }
  // The whole record is written to the overflow file: no stale bytes after the NUL.
  std::memset(config->VXAPrefixEntry, 0, sizeof config->VXAPrefixEntry);
  Tok_CopyCut(config->VXAPrefixEntry, value, kVXAPrefixSize - 1);
  const int16_t appended = Spool_Append(config->VXAPrefixList, config->VXAPrefixEntry);
  if (appended != 0) {
    ERR_Report(kCfgVXAPrefix, 0, 0, "Unable to Add VOXA Address Prefix to List");
    return appended;
  }
  ++config->VXAPrefixCount;
  return 0;
}

// Length of text when it lies within [min, max] and holds no byte of 0x80
// or above (when ascii_only), else -1.
int CheckedLength(const char* text, size_t length, size_t min, size_t max, bool ascii_only) noexcept {
  // The length is passed in because the network and post office are pieces of a longer text and
  // have no NUL of their own. A minimum of 1 is what refuses empty pieces.
  if (length < min || length > max) return -1;
  if (ascii_only) {
    for (size_t i = 0; i < length; ++i) {
      // Where plain char is signed, a byte such as 0x80 would be negative and slip under the
      // limit; the cast makes the comparison work on 0 to 255.
      if (static_cast<unsigned char>(text[i]) >= 0x80) return -1;
    }
  }
  return static_cast<int>(length);
}

}  // namespace

void CFG_SetDefaults(ProcConfig* config) noexcept {
  *config = ProcConfig{};
  config->DropThreshold = 40;
  // Has to follow the assignment of the whole structure, which would otherwise wipe the command
  // line's non-zero defaults.
  CMD_SetDefaults(&config->CommandLine);
}

CfgKey CFG_KeyIndex(const char* key) noexcept {
  if (key == nullptr) return CfgKey::kNone;
  for (const KeyName& k : kKeys) {
    if (Tok_SameName(key, k.name)) return k.key;
  }
  return CfgKey::kNone;
}

int16_t CFG_ApplyKey(ProcConfig* config, const char* key, const char* value) noexcept {
  // A missing value acts as an empty one: it clears a text field, and CFG_Validate later treats a
  // cleared field as not set.
  if (value == nullptr) value = "";
  switch (CFG_KeyIndex(key)) {
    case CfgKey::kCallingGateway:
      Tok_CopyCut(config->CallingGateway, value, kCfgNameMax);
      break;
    case CfgKey::kKSTRLPath:
      Tok_CopyCut(config->KSTRLPath, value, kCfgPathMax);
      break;
    case CfgKey::kVOXAGatewayINI:
      Tok_CopyCut(config->VOXAGatewayINI, value, kCfgPathMax);
      break;
    case CfgKey::kVOXADropFile:
      Tok_CopyCut(config->VOXADropFile, value, kCfgPathMax);
      break;
    case CfgKey::kSMTPDropFile:
      Tok_CopyCut(config->SMTPDropFile, value, kCfgPathMax);
      break;
    case CfgKey::kSMTPGetName:
      Tok_CopyCut(config->SMTPGetName, value, kCfgPathMax);
      break;
    case CfgKey::kTemporaryArea:
      Tok_CopyCut(config->TemporaryArea, value, kCfgPathMax);
      break;
    case CfgKey::kRouteUnknownAddr:
      Tok_CopyCut(config->RouteUnknownAddr, value, kCfgNameMax);
      break;
    case CfgKey::kDropThreshold:
      // Tok_IsNumber gives 0 for a number. The test must come before Digits8, which would turn any
      // other character into a meaningless value.
      if (Tok_IsNumber(value) != 0) {
        return ERR_Report(kCfgBadThreshold, 0, 0, "Drop Threshold Specified is Not a Number");
      }
      // The range is not checked here but in CFG_Validate, after the common file has been read, so
      // a later entry can still replace an unusable value.
      config->DropThreshold = Digits8(value);
      break;
    case CfgKey::kIndirectPO:
      return AddIndirectPO(config, value);
    case CfgKey::kVXAaddr:
      return AddVXAPrefix(config, value);
    case CfgKey::kNone:
      break;
  }
  return 0;
}

// The status is overwritten for each section, so the last one decides. If "KESTREL Common" is
// missing and "VXA TYPES" is found, the first is reported but the result is that of the second
// search.
int16_t CFG_LoadSections(ProcConfig* config, const char* path, const char* const* sections) noexcept {
  if (INI_OpenFile(path, 0) != 0) {
    return ERR_Report(kCfgIniOpen, 0, 0, "Unable to Open INI file \"%s\"", path);
  }
  int16_t status = 0;
  for (; *sections != nullptr; ++sections) {
    const int16_t found = INI_FindSection(*sections);
    if (found == kIniNoSection) {
      status = ERR_Report(kCfgIniSection, 0, 0, "Unable to Find Section \"%s\" in File \"%s\"", *sections, path);
      // A missing section does not stop the load; the sections after it are still searched for and
      // applied.
      continue;
    }
    // A read error during the search becomes the status without a message;
    // whatever entries can still be read are applied.
    status = found;
    const char* key = nullptr;
    const char* value = nullptr;
    while (INI_GetNextEntry(&key, &value) == 0) (void)CFG_ApplyKey(config, key, value);
  }
  (void)INI_CloseFile();
  return status;
}

int16_t CFG_Validate(ProcConfig* config) noexcept {
  if (!IsGatewayName(config->CallingGateway)) {
    return ERR_Report(kCfgBadCallingId, 0, 0, "Calling ID \"%s\" in Local INI Invalid", config->CallingGateway);
  }
  if (config->VOXAGatewayINI[0] == '\0') {
    ERR_Report(kCfgNoVoxaIni, 0, 0, "VOXA Gateway INI File Not Specified");
  } else if (File_Exists(config->VOXAGatewayINI, 0) == 0) {
    ERR_ReportKept(kCfgBadVoxaIni, 0, 0, "VOXA Gateway INI File \"%s\" is Invalid", config->VOXAGatewayINI);
    config->VOXAGatewayINI[0] = '\0';
  }
  if (config->VOXADropFile[0] == '\0') JoinPath(config->VOXADropFile, config->KSTRLPath, "DROPVXA.BIN");
  if (config->SMTPDropFile[0] == '\0') JoinPath(config->SMTPDropFile, config->KSTRLPath, "DROPSMTP.BIN");
  if (Tok_SameName(config->VOXADropFile, config->SMTPDropFile)) {
    return ERR_Report(kCfgSameDropFiles, 0, 0, "Drop Files Specified Are Identical");
  }
  if (config->SMTPGetName[0] == '\0') JoinPath(config->SMTPGetName, config->KSTRLPath, "SMTPGET.BIN");
  if (File_Exists(config->SMTPGetName, 0) == 0) {
    return ERR_ReportKept(kCfgNoFetchProgram, 0, 0, "MS Mail/SMTPGET Executable \"%s\" is Invalid",
                          config->SMTPGetName);
  }
  if (config->TemporaryArea[0] == '\0') JoinPath(config->TemporaryArea, config->KSTRLPath, "TEMP");
  if (File_Exists(config->TemporaryArea, kDosAttrDirectory) == 0 && Dos_MkDir(config->TemporaryArea) != 0) {
    ERR_Report(kCfgNoTempArea, 0, 0, "Could Not Create Temporary File Area \"%s\"", config->TemporaryArea);
    Tok_CopyCut(config->TemporaryArea, config->KSTRLPath, kCfgPathMax);
  }
  if (!IsGatewayName(config->RouteUnknownAddr)) Tok_CopyCut(config->RouteUnknownAddr, "VOXA", kCfgNameMax);
  if (config->DropThreshold == 0 || config->DropThreshold > 99) {
    ERR_Report(kCfgThresholdRange, 0, 0, "Drop File Clean Up Threshold \"%d\" is out of range",
               static_cast<int>(config->DropThreshold));
    config->DropThreshold = 40;
  }
  return 0;
}

int16_t CFG_TakeLock(const char* common_area) noexcept {
  char path[kFilePathSize];
  const int n = std::snprintf(path, sizeof path, "%s\\%s", common_area, "KSTRL.LCK");
  if (n < 0 || n >= kFilePathSize) {
    // No DOS path this long exists: the common area cannot be reached.
    return ERR_Report(kCfgBadWorkingPath, 0, 0, "Invalid KESTREL Working Path \"%s\"", common_area);
  }
  // Tested before the open, so a second call in this process leaves the held handle and its
  // journal alone.
  if (g_lock != nullptr) return kCfgLockHeld;
  DosFile* lock = nullptr;
  int16_t dos_error = 0;
  // "a+b": read and write, created if missing, never emptied; deny-all is
  // the lock that keeps the runs of the two gateways apart.
  if (File_OpenShared(&lock, path, "a+b", kDosShareDenyAll, &dos_error) == 0) {
    g_lock = lock;
    // Under the lock no other run lives: the scratch files that the journal
    // still lists are those of a run that was killed, and go now. Without a
    // journal the run works on; only its own leftovers would stay.
    (void)std::snprintf(path, sizeof path, "%s\\%s", common_area, "KSTRL.TMP");
    (void)File_BeginScratchJournal(path);
    return 0;
  }
  switch (dos_error) {
    // The open mode creates a missing file, so "file not found" here speaks of the path to the
    // lock and is treated like a missing directory or drive.
    case kDosErrFileNotFound:
    case kDosErrPathNotFound:
    case kDosErrInvalidDrive:
      return ERR_Report(kCfgBadWorkingPath, 0, 0, "Invalid KESTREL Working Path \"%s\"", common_area);
    case kDosErrTooManyOpenFiles:
      return ERR_Report(kCfgNoFileHandles, 0, 0, "Not Enough File Handles To Open File");
    case kDosErrSharingViolation:
    case kDosErrLockViolation:
      return kCfgLockHeld;  // another run: say nothing
    default:
      // A permission error is not another run holding the lock: running on
      // without the lock would let two runs work at once.
      return ERR_Report(kCfgLockAccess, 0, 0, "Invalid Access For Lock File \"%s\"", path);
  }
}

// Does nothing when no lock is held, so it may be called more than once.
void CFG_ReleaseLock() noexcept {
  if (g_lock == nullptr) return;
  // The journal must end while the lock is still held. With the lock closed first, another run
  // could take it and begin its own journal in the same file.
  File_EndScratchJournal();
  (void)File_Close(g_lock);
  g_lock = nullptr;
}

// Splits the text at its comma and then at an optional slash. Every check comes before the first
// copy, so a refused value leaves *entry all zero.
int16_t CFG_ParseIndirectPO(IndirectPOEntry* entry, const char* value) noexcept {
  // The zeros also end the texts: the copies below bring no NUL, and each field is at least one
  // byte longer than the longest piece allowed into it.
  std::memset(entry, 0, sizeof *entry);
  if (value == nullptr) return kCfgBadIndirectPO;
  uint16_t fields = 0;
  (void)Tok_CountFields(&fields, value, ',');
  // Exactly two fields means there is one comma, so the strchr below finds it and its result needs
  // no test.
  if (fields != 2) return kCfgBadIndirectPO;
  const char* comma = std::strchr(value, ',');
  const char* alias = comma + 1;
  const int alias_length = CheckedLength(alias, std::strlen(alias), 1, 8, true);
  if (alias_length < 0) return kCfgBadIndirectPO;

  const size_t location_length = static_cast<size_t>(comma - value);
  // The search stops at the comma, so a slash in the alias is not taken for the separator between
  // network and post office.
  const char* slash = static_cast<const char*>(std::memchr(value, '/', location_length));
  if (slash == nullptr) {
    // A location without a slash stands for the whole network and may be 1 to 9 characters long.
    const int network = CheckedLength(value, location_length, 1, 9, false);
    if (network < 0) return kCfgBadIndirectPO;
    std::memcpy(entry->Network, value, static_cast<size_t>(network));
    entry->WholeNetwork = 1;
  } else {
    const size_t network_length = static_cast<size_t>(slash - value);
    const char* post_office = slash + 1;
    // For "NET1/PO2,BOB" location_length is 8 and network_length is 4, so the post office has 8 -
    // 4 - 1 = 3 characters; the 1 is the slash.
    const size_t post_office_length = location_length - network_length - 1;
    // Allows one slash only: "A/B/C,X" is refused. An empty side, as in "/PO,X" or "NET/,X", fails
    // the minimum length below.
    if (std::memchr(post_office, '/', post_office_length) != nullptr) return kCfgBadIndirectPO;
    const int network = CheckedLength(value, network_length, 1, 10, false);
    const int office = CheckedLength(post_office, post_office_length, 1, 10, false);
    if (network < 0 || office < 0) return kCfgBadIndirectPO;
    std::memcpy(entry->Network, value, static_cast<size_t>(network));
    std::memcpy(entry->PostOffice, post_office, static_cast<size_t>(office));
  }
  std::memcpy(entry->Alias, alias, static_cast<size_t>(alias_length));
  return 0;
}

// Turns each line into one record in the working copy and appends it to the list, stopping at the
// first failure. CFG_Init ignores the result, so a missing or bad map does not end the run.
int16_t CFG_LoadAddressMap(ProcConfig* config) noexcept {
  char name[kFilePathSize];
  // Relative to the mail drive's current directory.
  std::snprintf(name, sizeof name, "%c:%s", config->CommandLine.MailDrive, "SMTP\\ADDR_MAP.CFG");
  DosFile* file = nullptr;
  if (File_Open(&file, name, "rb") != 0) {
    return ERR_Report(kCfgMapAccess, 0, 0, "Cannot Access SMTP Address Map File \"%s\"", name);
  }
  // Stays 1 unless a failure below replaces it, so here 1 and not 0 means the map was read to its
  // end.
  int16_t result = 1;
  char line[150];
  // As large as the line itself, so the first field's full length can be measured and an overlong
  // one refused instead of cut.
  char office[sizeof line];
  // Every way out of this loop is a break, so the file is closed after it on success and failure
  // alike.
  for (;;) {
    const int16_t read = File_ReadLine(file, line, sizeof line, 1);
    if (read == kFileReadError || read == kFileNoStream) {
      result = ERR_Report(kCfgMapRead, 0, 0, "Could Not Read SMTP Map File \"%s\"", name);
      break;
    }
    // A last line without a line end is still an entry; only the end of the
    // file with nothing read ends the map.
    if (read == kFileEof && line[0] == '\0') break;
    AddressMapEntry* entry = &config->AddressMapEntry;
    // Whole records go into the list, so nothing of the previous line may remain behind the
    // shorter texts of this one.
    std::memset(entry, 0, sizeof *entry);
    int16_t position = 0;
    // Every blank separates: two blanks enclose an empty field.
    if (Tok_Field(office, &position, line, ' ', 1, sizeof office) != 0 ||
        std::strlen(office) >= sizeof entry->PostOfficeSpec) {
      // An empty line, or a first field too long for any network/post office.
      result = ERR_Report(kCfgMapBadPostOffice, 0, 0, "Invalid SMTP Address Map - Bad Post Office Spec");
      break;
    }
    std::memcpy(entry->PostOfficeSpec, office, std::strlen(office) + 1);
    if (Tok_Field(entry->Domain, &position, line, ' ', 2, sizeof entry->Domain) != 0) {
      result = ERR_Report(kCfgMapBadDomain, 0, 0, "Invalid SMTP Address Map - Bad Domain Spec");
      break;
    }
    if (config->AddressMapList == nullptr &&
        Spool_Create(&config->AddressMapList, sizeof(AddressMapEntry), 2, config->TemporaryArea, kSpoolForward) != 0) {
      result = ERR_Report(kCfgMapInit, 0, 0, "Unable to Initialize Domain Map Spooler");
      break;
    }
    if (Spool_Append(config->AddressMapList, entry) != 0) {
      result = ERR_Report(kCfgMapAdd, 0, 0, "Unable to Add SMTP Address Map to List");
      break;
    }
    ++config->AddressMapCount;
    // Checked only after the append, so a last line without a line end is stored before the loop
    // stops.
    if (read == kFileEof) break;
  }
  (void)File_Close(file);
  return result;
}

void CFG_FreeLists(ProcConfig* config) noexcept {
  // Walks over the addresses of the handles so that each can be set to nullptr after its list is
  // destroyed. A list that was never made is skipped, and calling this again does no harm.
  for (Spool** list : {&config->IndirectPOList, &config->AddressMapList, &config->VXAPrefixList}) {
    if (*list != nullptr) (void)Spool_Destroy(*list);
    *list = nullptr;
  }
  // The counts must fall with the lists, since readers use them as the bound for their index.
  config->IndirectPOCount = 0;
  config->AddressMapCount = 0;
  config->VXAPrefixCount = 0;
}

void CFG_BuildFetchArgs(ProcConfig* config) noexcept {
  // Starting from zero makes a repeated call rebuild the arguments instead of adding to them. At
  // most three of the four places are filled, and the pointers are to string literals, so nothing
  // has to be freed.
  config->FetchExtraCount = 0;
  const CommandLine& cl = config->CommandLine;
  if (cl.ShowVersion != 0) config->FetchExtraArgs[config->FetchExtraCount++] = "-VER";
  if (cl.OptionMS != 0) config->FetchExtraArgs[config->FetchExtraCount++] = "-MS";
  if (cl.OptionK != 0) config->FetchExtraArgs[config->FetchExtraCount++] = "-K";
}

int16_t CFG_Init(ProcConfig* config, int argc, const char* const* argv) noexcept {
  CFG_SetDefaults(config);
  if (CMD_Parse(&config->CommandLine, argc, argv) != 0) return kCfgBadCommandLine;

  int16_t result = 0;
  bool locked = false;
  char path[kFilePathSize];
  if (File_GetDirectory(config->LaunchPath, argv[0] != nullptr ? argv[0] : "") != 0) {
    result = ERR_Report(kCfgBadLaunchPath, 0, 0, "Invalid KESTREL Launch Path \"%s\"", config->LaunchPath);
  }
  if (result == 0) {
    static const char* const kLocal[] = {"KESTREL Local", nullptr};
    JoinPath(path, config->LaunchPath, "SMTPGET.INI");
    result = CFG_LoadSections(config, path, kLocal);
  }
  if (result == 0 && config->KSTRLPath[0] == '\0') {
    result = ERR_Report(kCfgNoCommonArea, 0, 0, "KESTREL Common Area Not Specified");
  }
  if (result == 0) {
    result = CFG_TakeLock(config->KSTRLPath);
    locked = result == 0;
  }
  if (result == 0) {
    static const char* const kCommon[] = {"KESTREL Common", "VXA TYPES", nullptr};
    JoinPath(path, config->KSTRLPath, "KSCOMMON.INI");
    result = CFG_LoadSections(config, path, kCommon);
  }
  if (result == 0) result = CFG_Validate(config);
  if (result == 0) {
    if (config->VOXAGatewayINI[0] != '\0') {
      static const char* const kVoxa[] = {"VXAGateway", nullptr};
      (void)CFG_LoadSections(config, config->VOXAGatewayINI, kVoxa);
    }
    (void)CFG_LoadAddressMap(config);
    CFG_BuildFetchArgs(config);
  }
  if (result != 0) {
    if (locked) {
      // A fetch program that is missing ends the run here, yet the activity
      // log must hold it as it holds every fetch failure: written while the
      // lock is still held.
      if (ERR_HasKept()) {
        JoinPath(path, config->KSTRLPath, "KSTRL.LOG");
        if (ACT_Open(path, config->CallingGateway, 0) == 0) {
          ERR_WriteKept();
          (void)ACT_Close();
        }
      }
      CFG_ReleaseLock();
    }
    CFG_FreeLists(config);
  }
  return result;
}
