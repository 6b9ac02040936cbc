// processor/routing/route.h: address classification. Decides, for each
// recipient of a fetched message, whether the SMTP gateway or the VOXA
// gateway serves it, writes the decision into the address record's route
// byte and counts the envelope recipients of each gateway.
//
// The decision rests on the address type code and on the three address
// tables of the configuration (ProcConfig, processor/cfg.h):
//   CSI (type 2)   network/post office/mailbox. Its network/post office equal
//                  to a PostOfficeSpec of the SMTP address map: SMTP. Else its
//                  network equal to an indirect post office entry's Network,
//                  with WholeNetwork 1 or the same PostOffice: VOXA.
//   SMTP (type 20) an address beginning with a VOXA prefix: VOXA (an empty
//                  prefix matches every address). Else a plain Internet
//                  mailbox (Route_IsSmtpMailbox): SMTP.
//   anything else, and whatever the rules above leave undecided: the default
//                  gateway, SMTP when RouteUnknownAddr is "SMTP" (ignoring
//                  case), VOXA for any other value.
// Every comparison of names ignores the case of the letters a-z and of
// nothing else. Table entries are fetched one at a time into the table's
// working copy in ProcConfig (Spool_Get, policy 1); an entry of the address
// map or of the prefix list that cannot be read is skipped, a failed read of
// the indirect post office list ends that search.
//
// A CSI address longer than a Microsoft Mail address may be (10 characters
// each for network, post office and mailbox) is compared as it stands, over
// its full length: it overruns no buffer and equals no table entry that it
// does not equal character for character.
//
// Nothing here reports except Route_ClassifyMessage, which reports a list it
// cannot read through ERR_Report. Single-threaded: the working copies in the
// configuration and the message's scratch entries are used by one
// classification at a time.
#pragma once

#include <cstdint>

#include "processor/cfg.h"
#include "processor/mmff/mmff.h"

// Route bits, in an address record's route byte.
inline constexpr uint8_t ROUTE_SMTP = 64;   // served by the SMTP gateway
inline constexpr uint8_t ROUTE_VOXA = 128;  // served by the VOXA gateway

// Address type codes that classification examines; every other code goes to
// the default gateway.
inline constexpr uint8_t kRouteTypeCsi = 2;
inline constexpr uint8_t kRouteTypeSmtp = 20;

// Results of Route_ClassifyMessage.
inline constexpr int16_t kRouteNoP1Recip = 390;  // "Cannot Retrieve a P1RECIP from the List"
inline constexpr int16_t kRouteNoP2To = 391;     // "Cannot Retrieve a P2TO from the List"
inline constexpr int16_t kRouteNoP2Cc = 392;     // "Cannot Retrieve a P2CC from the List"

// Route_ClassifyMessage: classifies every P1RECIP, P2TO and P2CC address of
// message in list order and puts each back into its list with its route
// byte; the P1RECIP routes are counted into the message's SMTP and VOXA
// recipient counts (which are added to, not zeroed first). P1GROUP entries
// and the sender are not classified.
//   0    every address classified.
//   390, 391, 392  a P1RECIP, P2TO or P2CC entry could not be fetched (or put
//        back); reported through ERR_Report with its message. The addresses
//        not yet classified keep the route byte they had.
// REQUIRES: message and config not nullptr.
[[nodiscard]] int16_t Route_ClassifyMessage(MmffMessage* message, ProcConfig* config) noexcept;

// Route_ClassifyAddress: the route of one address, ROUTE_SMTP or ROUTE_VOXA,
// also stored in the address's route byte.
// REQUIRES: address and config not nullptr.
[[nodiscard]] uint8_t Route_ClassifyAddress(MmffAddress* address, ProcConfig* config) noexcept;

// Route_CheckCsi: ROUTE_SMTP or ROUTE_VOXA for a Microsoft Mail address that
// the address map or the indirect post office list names; 0 when undecided.
// The address text is cut at its last slash; without a slash it is compared
// whole and has no network or post office.
[[nodiscard]] uint8_t Route_CheckCsi(const MmffAddress* address, ProcConfig* config) noexcept;

// Route_CheckSmtp: ROUTE_VOXA for an address with a VOXA prefix, else
// ROUTE_SMTP for a plain Internet mailbox, else 0.
[[nodiscard]] uint8_t Route_CheckSmtp(const char* text, ProcConfig* config) noexcept;

// Route_MatchVxaPrefix: ROUTE_VOXA when text begins with a listed prefix
// (over the prefix's length, ignoring case), else 0.
[[nodiscard]] uint8_t Route_MatchVxaPrefix(const char* text, ProcConfig* config) noexcept;

// Route_IsSmtpMailbox: ROUTE_SMTP when text, with its comments removed and
// its quoted strings collapsed, is one plain mailbox local@domain (neither
// part empty, no blank in either, exactly one at sign), possibly as the
// address in angle brackets after a name, after a source route ("@relay:"),
// or as the only member of a group ("name:member;"); else 0. The phrase
// before a colon or a less-than sign and anything after the closing '>' are
// not examined. A text longer than kRouteAddressMax characters gives 0.
[[nodiscard]] uint8_t Route_IsSmtpMailbox(const char* text) noexcept;

// The longest address text classification handles (the address record's).
inline constexpr uint16_t kRouteAddressMax = 503;

// Route_NormalizeAddress: text with its leading white space skipped, its
// comments removed ('(' outside a quoted string opens one, ')' inside one
// closes it; they nest) and each quoted string replaced by the letter 'A';
// every other character, a ')' outside any comment included, is kept. The
// result is never longer than text; it is cut to out_size - 1 characters.
// Backslashes have no special meaning.
// REQUIRES: out holds out_size >= 1 bytes; text not nullptr.
void Route_NormalizeAddress(char* out, uint16_t out_size, const char* text) noexcept;
