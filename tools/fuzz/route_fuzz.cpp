// links: processor
// tools/fuzz/route_fuzz.cpp: address classification of any address text
// against address tables of any content.
// Build: tools/fuzz/build.sh; run: tools/fuzz/run.sh route 300 4
//
// Input: byte 0 the address type (2 CSI, 20 SMTP, other), byte 1 the
// default route and the size of the normalisation buffer, then pieces
// separated by "\n====\n": the address text, then table entries, each
// "P" + a VOXA prefix, "I" + an Indirect_PO value or "M" + "post-office domain" of
// the address map. The harness normalises the text, tests it as a mailbox,
// classifies it alone and as every recipient of a message.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/spool.h"
#include "processor/cfg.h"
#include "processor/log/log.h"
#include "processor/mmff/mmff.h"
#include "processor/routing/route.h"
#include "tools/fuzz/fuzz_drive.h"

namespace {

void AddMapEntry(ProcConfig* c, const std::string& line) {
  AddressMapEntry e{};
  const size_t blank = line.find(' ');
  const std::string office = line.substr(0, blank);
  const std::string domain = blank == std::string::npos ? "" : line.substr(blank + 1);
  std::strncpy(e.PostOfficeSpec, office.c_str(), sizeof e.PostOfficeSpec - 1);
  std::strncpy(e.Domain, domain.c_str(), sizeof e.Domain - 1);
  if (c->AddressMapList == nullptr &&
      Spool_Create(&c->AddressMapList, sizeof(AddressMapEntry), 2, c->TemporaryArea, kSpoolForward) != 0) {
    return;
  }
  if (Spool_Append(c->AddressMapList, &e) == 0) ++c->AddressMapCount;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FuzzDrive& drive = fuzz::FuzzDrive::Get();
  if (size < 2) return 0;
  const uint8_t type = data[0] % 3 == 0 ? kRouteTypeCsi : data[0] % 3 == 1 ? kRouteTypeSmtp : data[0];
  const uint8_t route_byte = data[1];
  fuzz::Pieces pieces(data + 2, size - 2);
  std::string text;
  pieces.Next(&text);
  text = text.c_str();  // up to its first NUL, as an address text is

  drive.MakeDir("T");
  CHECK(LOG_Open("C:\\RUN.LOG") == 0);
  ProcConfig config;
  CFG_SetDefaults(&config);
  std::strcpy(config.KSTRLPath, "C:\\T");
  std::strcpy(config.TemporaryArea, "C:\\T");
  std::strcpy(config.RouteUnknownAddr, (route_byte & 1) != 0 ? "smtp" : "VOXA");
  std::string entry;
  for (int n = 0; n < 40 && pieces.Next(&entry); ++n) {
    if (entry.empty()) continue;
    const std::string value = entry.substr(1);
    if (entry[0] == 'P') (void)CFG_ApplyKey(&config, "VXAaddr", value.c_str());
    if (entry[0] == 'I') (void)CFG_ApplyKey(&config, "Indirect_PO", value.c_str());
    if (entry[0] == 'M') AddMapEntry(&config, value);
  }

  // Normalising never lengthens and always fits the buffer.
  const uint16_t out_size = static_cast<uint16_t>(1 + (route_byte >> 1));
  char normal[128];
  Route_NormalizeAddress(normal, out_size, text.c_str());
  CHECK(std::strlen(normal) < out_size);
  CHECK(std::strlen(normal) <= text.size());
  const uint8_t mailbox = Route_IsSmtpMailbox(text.c_str());
  CHECK(mailbox == 0 || mailbox == ROUTE_SMTP);
  if (text.size() > kRouteAddressMax) CHECK(mailbox == 0);

  MmffAddress address;
  Mmff_ClearAddress(&address);
  std::strncpy(address.address, text.c_str(), kMmffAddressMax);
  address.address_length = static_cast<uint16_t>(std::strlen(address.address));
  std::strcpy(address.type_text, "SMTP");
  address.type_code = type;
  const uint8_t route = Route_ClassifyAddress(&address, &config);
  CHECK(route == ROUTE_SMTP || route == ROUTE_VOXA);
  CHECK(address.route == route);
  const uint8_t csi = Route_CheckCsi(&address, &config);
  CHECK(csi == 0 || csi == ROUTE_SMTP || csi == ROUTE_VOXA);
  const uint8_t smtp = Route_CheckSmtp(address.address, &config);
  CHECK(smtp == 0 || smtp == ROUTE_SMTP || smtp == ROUTE_VOXA);

  MmffMessage* message = nullptr;
  CHECK(Mmff_NewMessage(&message, "C:\\T") == 0);
  address.route = 0;
  for (int i = 0; i < 3; ++i) {
    CHECK(Mmff_AppendAddress(message->recips, address) == 0);
    CHECK(Mmff_AppendAddress(message->p2to_list, address) == 0);
  }
  message->recip_count = 3;
  message->p2to_count = 3;
  CHECK(Route_ClassifyMessage(message, &config) == 0);
  CHECK(message->smtp_count + message->voxa_count == 3);
  CHECK((route == ROUTE_SMTP ? message->smtp_count : message->voxa_count) == 3);
  for (uint16_t i = 0; i < 3; ++i) {
    MmffAddress back;
    CHECK(Mmff_GetAddress(message->p2to_list, i, &back) == 0);
    CHECK(back.route == route);
  }
  (void)Mmff_FreeMessage(message);
  CFG_FreeLists(&config);
  (void)LOG_Close();
  drive.Clear();
  return 0;
}
