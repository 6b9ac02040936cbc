// processor/routing/route.cpp: address classification (see route.h).
#include "processor/routing/route.h"

#include <cassert>
#include <cstring>
#include <string_view>

#include "common/spool.h"
#include "common/tok.h"
#include "processor/log/log.h"

namespace {

constexpr uint8_t kForward = 1;

// A NUL-terminated field of a fixed-width record, never read past its width.
std::string_view FieldText(const char* field, size_t width) noexcept {
  size_t n = 0;
  while (n < width && field[n] != '\0') ++n;
  return {field, n};
}

bool IsLeadingSpace(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

uint8_t DefaultRoute(const ProcConfig* config) noexcept {
  return Tok_SameName(FieldText(config->RouteUnknownAddr, sizeof config->RouteUnknownAddr), "SMTP") ? ROUTE_SMTP
                                                                                                    : ROUTE_VOXA;
}

// Copies the first length characters of text into out (of out_size bytes).
void CopyCut(char* out, size_t out_size, const char* text, size_t length) noexcept {
  if (length >= out_size) length = out_size - 1;
  std::memcpy(out, text, length);
  out[length] = '\0';
}

}  // namespace

void Route_NormalizeAddress(char* out, uint16_t out_size, const char* text) noexcept {
  assert(out != nullptr && out_size >= 1 && text != nullptr);
  size_t i = 0;
  while (IsLeadingSpace(text[i])) ++i;
  size_t n = 0;
  size_t depth = 0;  // comment nesting
  bool quoted = false;
  auto emit = [&](char c) {
    if (n + 1 < out_size) out[n++] = c;
  };
  for (; text[i] != '\0'; ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"') quoted = false;
      continue;
    }
    if (depth > 0) {
      if (c == '(') {
        ++depth;
      } else if (c == ')') {
        --depth;
      }
      continue;
    }
    if (c == '(') {
      depth = 1;
    } else if (c == '"') {
      quoted = true;
      emit('A');
    } else {
      emit(c);
    }
  }
  out[n] = '\0';
}

uint8_t Route_IsSmtpMailbox(const char* text) noexcept {
  assert(text != nullptr);
  if (std::strlen(text) > kRouteAddressMax) return 0;
  // Each step below examines a strictly shorter part of the text, so the
  // recursion of the rules is a loop of at most the text's length.
  char s[kRouteAddressMax + 1];
  char part[kRouteAddressMax + 1];
  Route_NormalizeAddress(s, sizeof s, text);
  for (;;) {
    const std::string_view sv(s);
    const size_t mark = sv.find_first_of(":<");
    if (mark == std::string_view::npos) {
      if (sv.empty() || sv[0] == '@') return 0;
      const size_t at = sv.find('@');
      if (at == std::string_view::npos || sv.find('@', at + 1) != std::string_view::npos) return 0;
      const std::string_view local = sv.substr(0, at);
      const std::string_view domain = sv.substr(at + 1);
      if (local.empty() || domain.empty()) return 0;
      if (local.find(' ') != std::string_view::npos || domain.find(' ') != std::string_view::npos) return 0;
      return ROUTE_SMTP;
    }
    std::string_view next = sv.substr(mark + 1);
    if (sv[mark] == ':') {
      if (sv[0] != '@') {  // a group: only a single member qualifies
        if (next.find(',') != std::string_view::npos || next.empty()) return 0;
        next = next.substr(0, next.find(';'));
      }
    } else {  // a name and an address in angle brackets
      if (next.empty()) return 0;
      next = next.substr(0, next.find('>'));
    }
    CopyCut(part, sizeof part, next.data(), next.size());
    Route_NormalizeAddress(s, sizeof s, part);
  }
}

uint8_t Route_MatchVxaPrefix(const char* text, ProcConfig* config) noexcept {
  assert(text != nullptr && config != nullptr);
  if (config->VXAPrefixList == nullptr) return 0;
  const std::string_view address(text);
  for (uint16_t i = 0; i < config->VXAPrefixCount; ++i) {
    if (Spool_Get(config->VXAPrefixList, config->VXAPrefixEntry, i, kForward) != 0) continue;
    const std::string_view prefix = FieldText(config->VXAPrefixEntry, sizeof config->VXAPrefixEntry);
    if (address.size() >= prefix.size() && Tok_SameName(address.substr(0, prefix.size()), prefix)) return ROUTE_VOXA;
  }
  return 0;
}

uint8_t Route_CheckSmtp(const char* text, ProcConfig* config) noexcept {
  if (Route_MatchVxaPrefix(text, config) == ROUTE_VOXA) return ROUTE_VOXA;
  if (Route_IsSmtpMailbox(text) == ROUTE_SMTP) return ROUTE_SMTP;
  return 0;
}

uint8_t Route_CheckCsi(const MmffAddress* address, ProcConfig* config) noexcept {
  assert(address != nullptr && config != nullptr);
  const std::string_view text = FieldText(address->address, sizeof address->address);
  // network/post office/mailbox: cut at the last slash, then the first two
  // fields of what is left are the network and the post office.
  std::string_view cut = text;
  std::string_view network;
  std::string_view post_office;
  const size_t last = text.rfind('/');
  if (last != std::string_view::npos) {
    cut = text.substr(0, last);
    const size_t first = cut.find('/');
    network = cut.substr(0, first);
    if (first != std::string_view::npos) {
      const std::string_view rest = cut.substr(first + 1);
      post_office = rest.substr(0, rest.find('/'));
    }
  }

  if (config->AddressMapList != nullptr) {
    for (uint16_t i = 0; i < config->AddressMapCount; ++i) {
      if (Spool_Get(config->AddressMapList, &config->AddressMapEntry, i, kForward) != 0) continue;
      const AddressMapEntry& entry = config->AddressMapEntry;
      if (Tok_SameName(cut, FieldText(entry.PostOfficeSpec, sizeof entry.PostOfficeSpec))) return ROUTE_SMTP;
    }
  }
  if (config->IndirectPOList == nullptr) return 0;
  for (uint16_t i = 0; i < config->IndirectPOCount; ++i) {
    if (Spool_Get(config->IndirectPOList, &config->IndirectPOEntry, i, kForward) != 0) break;
    const IndirectPOEntry& entry = config->IndirectPOEntry;
    if (!Tok_SameName(network, FieldText(entry.Network, sizeof entry.Network))) continue;
    if (entry.WholeNetwork == 1 || Tok_SameName(post_office, FieldText(entry.PostOffice, sizeof entry.PostOffice))) {
      return ROUTE_VOXA;
    }
  }
  return 0;
}

uint8_t Route_ClassifyAddress(MmffAddress* address, ProcConfig* config) noexcept {
  assert(address != nullptr && config != nullptr);
  uint8_t route = 0;
  if (address->type_code == kRouteTypeCsi) {
    route = Route_CheckCsi(address, config);
  } else if (address->type_code == kRouteTypeSmtp) {
    // The decoded record always holds a NUL within its text buffer.
    address->address[sizeof address->address - 1] = '\0';
    route = Route_CheckSmtp(address->address, config);
  }
  if (route == 0) route = DefaultRoute(config);
  address->route = route;
  return route;
}

namespace {

// Classifies every entry of one list in place; counts the routes when
// counted is set. The list's scratch entry in the message receives each one.
int16_t ClassifyList(MmffMessage* message, Spool* list, uint16_t count, MmffAddress* scratch, bool counted,
                     ProcConfig* config, int16_t failure, const char* what) noexcept {
  for (uint16_t i = 0; i < count; ++i) {
    if (list == nullptr || Mmff_GetAddress(list, i, scratch) != 0) {
      return ERR_Report(failure, 0, 0, "Cannot Retrieve a %s from the List", what);
    }
    const uint8_t route = Route_ClassifyAddress(scratch, config);
    if (counted) {
      if (route == ROUTE_VOXA) ++message->voxa_count;
      if (route == ROUTE_SMTP) ++message->smtp_count;
    }
    // A route byte that cannot be stored would send the recipient nowhere;
    // it fails the message like an entry that cannot be fetched.
    if (Mmff_PutAddress(list, i, *scratch) != 0) {
      return ERR_Report(failure, 0, 0, "Cannot Retrieve a %s from the List", what);
    }
  }
  return 0;
}

}  // namespace

int16_t Route_ClassifyMessage(MmffMessage* message, ProcConfig* config) noexcept {
  assert(message != nullptr && config != nullptr);
  int16_t result = ClassifyList(message, message->recips, message->recip_count, &message->recip, true, config,
                                kRouteNoP1Recip, "P1RECIP");
  if (result == 0) {
    result = ClassifyList(message, message->p2to_list, message->p2to_count, &message->p2to, false, config, kRouteNoP2To,
                          "P2TO");
  }
  if (result == 0) {
    result = ClassifyList(message, message->p2cc_list, message->p2cc_count, &message->p2cc, false, config, kRouteNoP2Cc,
                          "P2CC");
  }
  return result;
}
