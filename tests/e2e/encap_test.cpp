// tests/e2e/encap_test.cpp: the XXENC address of the wrapping message.
#include "processor/routing/encap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(Encap_MailboxAddress, ReplacesTheMailboxAndNeverOverruns) {
  struct Case {
    const char* label;
    std::string address;
    // Capacity passed to the call, terminating NUL included. With 8, five bytes go to XXENC and
    // one to the NUL, so only "NE" of the path survives and the slash is lost.
    size_t out_size;
    std::string want;
  };
  // Longer than the 504-byte buffer by itself: 504 less the NUL and the six of "/XXENC" leaves 497
  // N's.
  const std::string long_network(600, 'N');
  const Case cases[] = {
      {"mailbox replaced", "NET1/PO1/JOHN", 504, "NET1/PO1/XXENC"},
      {"over-long mailbox", "NET1/PO1/AVERYLONGMAILBOXNAME/MORE", 504, "NET1/PO1/XXENC"},
      {"no mailbox", "NET1/PO1", 504, "NET1/PO1/XXENC"},
      {"empty mailbox", "NET1/PO1/", 504, "NET1/PO1/XXENC"},
      {"no slash", "JOHN", 504, "JOHN/XXENC"},
      {"empty", "", 504, "/XXENC"},
      {"over-long without slashes", long_network, 504, std::string(497, 'N') + "/XXENC"},
      {"tiny buffer keeps the mailbox", "NET1/PO1/JOHN", 8, "NEXXENC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    char out[600];
    // The fill makes a write at out[out_size] visible; out must stay larger than every out_size
    // for that index to exist.
    std::memset(out, '#', sizeof out);
    const size_t n = Encap_MailboxAddress(out, c.out_size, c.address.c_str());
    EXPECT_EQ(c.want, std::string(out));
    // The returned length excludes the NUL.
    EXPECT_EQ(c.want.size(), n);
    EXPECT_LT(n, c.out_size);
    EXPECT_EQ('#', out[c.out_size]) << "nothing written past the buffer";
  }
}

}  // namespace
