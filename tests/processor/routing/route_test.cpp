// Tests of address classification: the mailbox rules, normalisation, CSI
// addresses against the address map and the indirect post office list, VOXA
// prefixes, other address types and the default gateway.
#include "processor/routing/route.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/spool.h"
#include "tests/support/temp_drive.h"

namespace {

using kestrel_test::TempDrive;

// Checks address classification in parts and then as a whole: normalisation and the mailbox test
// run on bare strings, while the table tests use a fixture that keeps an address map, indirect
// post offices and prefixes in Spools on a temporary drive. Records enter a table through one
// helper that keeps the Spool and its count in step, since the configuration carries both. A
// string check answers with a gateway or with 0 for undecided; a whole address then falls back on
// RouteUnknownAddr. googletest builds a new fixture for each test, so a changed prefix list does
// not carry over.
MmffAddress Address(const std::string& text, uint8_t type_code) {
  MmffAddress a{};
  Mmff_ClearAddress(&a);
  std::strncpy(a.address, text.c_str(), kMmffAddressMax);
  a.address_length = static_cast<uint16_t>(std::strlen(a.address));
  a.type_code = type_code;
  return a;
}

// A configuration with the three tables, built as the configuration builds
// them: Spools of fixed records in a temporary directory.
class RouteTest : public ::testing::Test {
 protected:
  // TEMP is made first because Append names C:\TEMP as the directory of the Spools it creates.
  RouteTest() {
    drive_.MakeDir("TEMP");
    // The second office is 10 + 1 + 10 = 21 characters long; the classification cases use it to
    // tell an exact match from a longer post office that merely begins with it.
    for (const char* office : {"net1/po1", "ABCDEFGHIJ/KLMNOPQRST", "NETX/POX"}) {
      AddressMapEntry e{};
      std::strcpy(e.PostOfficeSpec, office);
      std::strcpy(e.Domain, "example.org");
      Append(&config_.AddressMapList, &config_.AddressMapCount, &e, sizeof e, 2);
    }
    // The cases rely on the last two fields: an empty post office with 1 covers the whole network,
    // so NET2/PO9 matches, while a named one with 0 covers that office alone, so NET3/PO9 does
    // not. NET1/PO1 is also in the address map, which shows which table wins.
    const IndirectPOEntry indirect[] = {{"G1", "NET1", "PO1", 0},
                                        {"G2", "NET2", "", 1},
                                        {"G3", "NET3", "PO8", 0},
                                        {"G4", "LONGNETWRK", "", 1},
                                        {"G5", "CAF\xE9", "", 1}};
    for (const IndirectPOEntry& e : indirect) {
      Append(&config_.IndirectPOList, &config_.IndirectPOCount, &e, sizeof e, 2);
    }
    SetPrefixes({"xyz:", "vxamail!"});
  }
  // Spools and message are released in the body, before the members are destroyed, so drive C
  // still exists while they are given up. The null checks cover tables and messages a test never
  // created.
  ~RouteTest() override {
    for (Spool* s : {config_.AddressMapList, config_.IndirectPOList, config_.VXAPrefixList}) {
      if (s != nullptr) {
        EXPECT_EQ(0, Spool_Destroy(s));
      }
    }
    if (message_ != nullptr) (void)Mmff_FreeMessage(message_);
  }

  // Creates the Spool on the first record, so a list pointer must start out null. The count rises
  // only after a successful append and so never claims a record that is not there. ASSERT_EQ
  // returns from this function only; the caller carries on after a failure.
  void Append(Spool** list, uint16_t* count, const void* record, uint16_t size, uint16_t window) {
    if (*list == nullptr) {
      ASSERT_EQ(0, Spool_Create(list, size, window, "C:\\TEMP", 1));
    }
    ASSERT_EQ(0, Spool_Append(*list, record));
    ++*count;
  }
  // Replaces the whole prefix table. Pointer and count must both be reset after the destroy, or
  // Append would write to the destroyed Spool and count on from the old total. Each prefix must be
  // shorter than kVXAPrefixSize, as strcpy also needs room for the terminator.
  void SetPrefixes(const std::vector<std::string>& prefixes) {
    if (config_.VXAPrefixList != nullptr) {
      ASSERT_EQ(0, Spool_Destroy(config_.VXAPrefixList));
    }
    config_.VXAPrefixList = nullptr;
    config_.VXAPrefixCount = 0;
    for (const std::string& p : prefixes) {
      char entry[kVXAPrefixSize] = {};
      std::strcpy(entry, p.c_str());
      Append(&config_.VXAPrefixList, &config_.VXAPrefixCount, entry, kVXAPrefixSize, 6);
    }
  }

  // Declared first and therefore destroyed last, after everything that keeps files on it.
  TempDrive drive_;
  ProcConfig config_{};
  MmffMessage* message_ = nullptr;
};

TEST(Route_NormalizeAddress, RemovesCommentsAndCollapsesQuotedStrings) {
  struct Case {
    const char* text;
    const char* want;
  };
  // Each quoted string shrinks to a single A, whatever it holds, so two adjacent ones give AA. An
  // unclosed comment swallows the rest of the text, whereas an unclosed quoted string still leaves
  // its A.
  const Case cases[] = {
      {" \t\r\n\v\fjohn@x", "john@x"},
      {"a(comment)b", "ab"},
      {"a(x(y)z)b", "ab"},         // comments nest
      {"a)b", "a)b"},              // a ')' outside a comment is kept
      {"\"J (not) Q\"@x", "A@x"},  // no comment inside a quoted string
      {"(c \"q\" c)x", "x"},       // no quoted string inside a comment
      {"\"unterminated", "A"},
      {"a\\\"b\"c", "a\\Ac"},  // a backslash escapes nothing
      {"(unclosed x@y", ""},
      {"\"a\"\"b\"@x", "AA@x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char out[64];
    Route_NormalizeAddress(out, sizeof out, c.text);
    EXPECT_STREQ(c.want, out);
  }
  // Four bytes hold three characters and the terminator, so "abcdef" is cut to "abc" and stays a
  // valid string.
  char small[4];
  Route_NormalizeAddress(small, sizeof small, "abcdef");
  EXPECT_STREQ("abc", small);
}

TEST(Route_IsSmtpMailbox, PlainMailboxesAndTheFormsThatAreNot) {
  struct Case {
    const char* text;
    uint8_t want;
  };
  const Case cases[] = {
      {"john@example.com", ROUTE_SMTP},
      {"\"John Q Public\"@example.com", ROUTE_SMTP},             // quoted local part with spaces
      {"John (the boss) Smith <john@example.com>", ROUTE_SMTP},  // name, comment, angle brackets
      {"<john@example.com> trailing words", ROUTE_SMTP},         // nothing after '>' is examined
      {"@relay.example:john@example.com", ROUTE_SMTP},           // source route
      {"@r1,@r2:john@example.com", ROUTE_SMTP},
      {"Friends: john@example.com;", ROUTE_SMTP},  // group of one
      {"Friends:john@example.com", ROUTE_SMTP},
      {"Name <@relay:john@example.com>", ROUTE_SMTP},
      {"john", 0},               // bare name
      {"john@", 0},              // nothing after the at sign
      {"@example.com", 0},       // nothing before it
      {"a@b@example.com", 0},    // two at signs
      {"jo hn@example.com", 0},  // space in the local part
      {"john@exa mple.com", 0},
      {"Friends: a@x.com, b@y.com;", 0},  // group of two
      {"Friends:", 0},                    // empty group
      {"Friends:;", 0},
      {"Name <", 0},
      {"Name <>", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.want, Route_IsSmtpMailbox(c.text));
  }
  // Longer than any address record holds: refused, not overrun.
  EXPECT_EQ(0, Route_IsSmtpMailbox((std::string(600, 'a') + "@example.com").c_str()));
}

// Runs every case under every default setting. A case with a decided route must give the same
// answer under all of them, which shows that the default is consulted only when tables, prefixes
// and the mailbox test leave the address open.
TEST_F(RouteTest, ClassifyAddressByTypeTablesAndDefault) {
  struct Case {
    const char* label;
    uint8_t type;
    std::string text;
    uint8_t decided;  // 0: the default gateway's
  };
  // For CSI the text after the last slash is dropped before the lookup: "NET2/ANN" leaves NET2, a
  // whole indirect network, but "net1/po1" leaves only net1, which matches neither the map entry
  // nor the single-office entry. "ABCDEFGHIJ/KLMNOPQRSTUVW" agrees with a map entry in its first
  // 21 characters and must still not match.
  const Case cases[] = {
      {"CSI in the address map, also an indirect entry", kMmffTypeCsi, "NET1/PO1/JOHN", ROUTE_SMTP},
      {"CSI map match ignores case", kMmffTypeCsi, "Net1/Po1/john", ROUTE_SMTP},
      {"CSI whole indirect network", kMmffTypeCsi, "NET2/PO9/ANN", ROUTE_VOXA},
      {"CSI single indirect post office", kMmffTypeCsi, "net3/po8/ann", ROUTE_VOXA},
      {"CSI other post office of a listed network", kMmffTypeCsi, "NET3/PO9/ANN", 0},
      {"CSI in no table", kMmffTypeCsi, "NET9/PO1/ANN", 0},
      {"CSI with one slash: network only", kMmffTypeCsi, "NET2/ANN", ROUTE_VOXA},
      {"CSI without a slash has no network", kMmffTypeCsi, "NET2", 0},
      {"CSI cut at the last slash", kMmffTypeCsi, "net1/po1", 0},
      {"CSI post office longer than a map entry's prefix", kMmffTypeCsi, "ABCDEFGHIJ/KLMNOPQRSTUVW/MBOX", 0},
      {"CSI exactly the 21-character map entry", kMmffTypeCsi, "abcdefghij/klmnopqrst/MBOX", ROUTE_SMTP},
      {"CSI network longer than an indirect entry's", kMmffTypeCsi, "LONGNETWRKEXTRA/PO/MB", 0},
      {"CSI of 503 characters", kMmffTypeCsi, std::string(250, 'N') + "/" + std::string(252, 'P'), 0},
      {"CSI case of a-z only: E-acute and e-acute differ", kMmffTypeCsi, "CAF\xC9/PO/X", 0},
      {"CSI same bytes beyond a-z", kMmffTypeCsi, "caf\xE9/PO/X", ROUTE_VOXA},
      {"SMTP with a VOXA prefix", kMmffTypeSmtp, "VXAMAIL!someone", ROUTE_VOXA},
      {"SMTP prefix beats mailbox", kMmffTypeSmtp, "vxamail!x@example.com", ROUTE_VOXA},
      {"SMTP plain mailbox", kMmffTypeSmtp, "john@example.com", ROUTE_SMTP},
      {"SMTP not a mailbox", kMmffTypeSmtp, "john", 0},
      {"SMTP group of two", kMmffTypeSmtp, "G: a@x.com, b@y.com;", 0},
      {"X400", kMmffTypeX400, "c=us;a=x;p=y;s=smith", 0},
      {"FAX", kMmffTypeFax, "5551234", 0},
      {"MHS", kMmffTypeMhs, "john@example.com", 0},
      {"unknown type", kMmffTypeOther, "john@example.com", 0},
  };
  // Of these settings only "smtp", in either case, selects SMTP. An empty, shortened or other
  // value gives VOXA, so "SMT" is not taken as an abbreviation.
  const struct {
    const char* setting;
    uint8_t route;
  } defaults[] = {
      {"", ROUTE_VOXA}, {"smtp", ROUTE_SMTP}, {"SMTP", ROUTE_SMTP}, {"VOXA", ROUTE_VOXA}, {"SMT", ROUTE_VOXA}};
  for (const auto& d : defaults) {
    std::strcpy(config_.RouteUnknownAddr, d.setting);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.label) + ", RouteUnknownAddr \"" + d.setting + "\"");
      // Built anew for each call, because classification writes the route into the address and a
      // value left from the previous default could hide a missing write.
      MmffAddress a = Address(c.text, c.type);
      const uint8_t want = c.decided != 0 ? c.decided : d.route;
      EXPECT_EQ(want, Route_ClassifyAddress(&a, &config_));
      // The route is both returned and stored in the address, and the two must agree.
      EXPECT_EQ(want, a.route);
    }
  }
}

// A prefix of length zero matches any text, even an empty one, so a single blank entry sends every
// SMTP address to VOXA before the mailbox test is reached.
TEST_F(RouteTest, EmptyVoxaPrefixMatchesEveryAddress) {
  SetPrefixes({"abc", ""});
  EXPECT_EQ(ROUTE_VOXA, Route_MatchVxaPrefix("john@example.com", &config_));
  EXPECT_EQ(ROUTE_VOXA, Route_CheckSmtp("", &config_));
  // Without the blank entry the same mailbox is no longer caught by a prefix and goes to SMTP
  // again.
  SetPrefixes({"abc"});
  EXPECT_EQ(0, Route_MatchVxaPrefix("ab", &config_));  // shorter than the prefix
  EXPECT_EQ(ROUTE_VOXA, Route_MatchVxaPrefix("ABCdef", &config_));
  EXPECT_EQ(ROUTE_SMTP, Route_CheckSmtp("john@example.com", &config_));
}

TEST_F(RouteTest, ClassifyMessageRoutesRecipientsAndCountsOnlyEnvelopeRecipients) {
  ASSERT_EQ(0, Mmff_NewMessage(&message_, "C:\\TEMP"));
  struct Entry {
    Spool* list;
    uint16_t* count;
    const char* text;
    uint8_t type;
  };
  const Entry entries[] = {
      {message_->recips, &message_->recip_count, "NET1/PO1/JOHN", kMmffTypeCsi},
      {message_->recips, &message_->recip_count, "vxamail!someone", kMmffTypeSmtp},
      {message_->recips, &message_->recip_count, "c=us;s=smith", kMmffTypeX400},
      {message_->recips, &message_->recip_count, "ann@example.com", kMmffTypeSmtp},  // beyond the window
      {message_->p2to_list, &message_->p2to_count, "bob@example.com", kMmffTypeSmtp},
      {message_->p2cc_list, &message_->p2cc_count, "NET2/PO1/CC", kMmffTypeCsi},
      {message_->p1group_list, &message_->p1group_count, "group@example.com", kMmffTypeSmtp},
  };
  for (const Entry& e : entries) {
    ASSERT_EQ(0, Mmff_AppendAddress(e.list, Address(e.text, e.type)));
    // The append is given only the list, so the message's count is raised here by hand;
    // classification reads as many entries as the count claims.
    ++*e.count;
  }
  EXPECT_EQ(0, Route_ClassifyMessage(message_, &config_));
  // Only the four P1RECIP entries count, two for each gateway. Including the P2TO and P2CC
  // addresses, which are routed as well, would give 3 and 3.
  EXPECT_EQ(2, message_->smtp_count);
  EXPECT_EQ(2, message_->voxa_count);

  // The third recipient is X400, which no table decides; RouteUnknownAddr is empty in a fresh
  // fixture, so it goes to VOXA.
  const uint8_t want_recips[] = {ROUTE_SMTP, ROUTE_VOXA, ROUTE_VOXA, ROUTE_SMTP};
  for (uint16_t i = 0; i < 4; ++i) {
    MmffAddress a;
    ASSERT_EQ(0, Mmff_GetAddress(message_->recips, i, &a));
    EXPECT_EQ(want_recips[i], a.route) << i;
  }
  MmffAddress a;
  ASSERT_EQ(0, Mmff_GetAddress(message_->p2to_list, 0, &a));
  EXPECT_EQ(ROUTE_SMTP, a.route);
  ASSERT_EQ(0, Mmff_GetAddress(message_->p2cc_list, 0, &a));
  EXPECT_EQ(ROUTE_VOXA, a.route);
  ASSERT_EQ(0, Mmff_GetAddress(message_->p1group_list, 0, &a));
  EXPECT_EQ(0, a.route);  // groups are not classified
}

TEST_F(RouteTest, ClassifyMessageStopsAtAListItCannotRead) {
  ASSERT_EQ(0, Mmff_NewMessage(&message_, "C:\\TEMP"));
  ASSERT_EQ(0, Mmff_AppendAddress(message_->recips, Address("a@example.com", kMmffTypeSmtp)));
  ASSERT_EQ(0, Mmff_AppendAddress(message_->p2cc_list, Address("b@example.com", kMmffTypeSmtp)));
  struct Case {
    const char* label;
    uint16_t recips, p2to, p2cc;  // counts claimed; the lists hold 1, 0 and 1
    int16_t want;
  };
  // Each case overstates one count by one and leaves the others true, so the error code can only
  // come from the named list. In the first, entry 0 is readable and entry 1 is not.
  const Case cases[] = {
      {"P1RECIP", 2, 0, 1, kRouteNoP1Recip}, {"P2TO", 1, 1, 1, kRouteNoP2To}, {"P2CC", 1, 0, 2, kRouteNoP2Cc}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    message_->recip_count = c.recips;
    message_->p2to_count = c.p2to;
    message_->p2cc_count = c.p2cc;
    EXPECT_EQ(c.want, Route_ClassifyMessage(message_, &config_));
  }
}

}  // namespace
