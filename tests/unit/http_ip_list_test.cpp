// Address and CIDR matching for the trusted-proxy list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/http/server.h"

namespace corvanta::http {
namespace {

// Runs one table of address, list and expected answer through ipInList, for single addresses and
// prefix blocks of both families and for malformed input on either side. An address is in the list
// as soon as one entry covers it, and an entry that cannot be read must not keep the later ones
// from being tried.
TEST(IpInList, AddressesAndBlocksOfBothFamilies) {
  struct Case {
    std::string ip;
    std::vector<std::string> list;
    bool in;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", {"127.0.0.1"}, true},
      {"127.0.0.2", {"127.0.0.1"}, false},
      {"10.20.30.40", {"10.0.0.0/8"}, true},
      {"11.0.0.1", {"10.0.0.0/8"}, false},
      {"192.168.15.255", {"192.168.0.0/20"}, true},
      {"192.168.16.0", {"192.168.0.0/20"}, false},
      {"8.8.8.8", {"0.0.0.0/0"}, true},
      {"203.0.113.9", {"203.0.113.9/32"}, true},
      {"::1", {"::1"}, true},
      {"0:0:0:0:0:0:0:1", {"::1"}, true},
      {"2001:db8::42", {"2001:db8::/32"}, true},
      {"2001:db9::42", {"2001:db8::/32"}, false},
      {"fe80::1%eth0", {"fe80::/10"}, true},
      {"::ffff:10.1.2.3", {"10.0.0.0/8"}, true},  // mapped IPv4 matches its IPv4 block
      {"10.1.2.3", {"::ffff:10.0.0.0/104"}, true},
      {"127.0.0.1", {"::1"}, false},  // families never match each other
      {"::1", {"127.0.0.1"}, false},
      {"127.0.0.1", {"not-an-ip", "10.0.0.0/33", "127.0.0.0/x", "127.0.0.1"}, true},  // bad entries ignored
      {"127.0.0.1", {"not-an-ip", "10.0.0.0/33"}, false},
      {"garbage", {"0.0.0.0/0"}, false},
      {"", {"0.0.0.0/0", "::/0"}, false},
      {"1.2.3.4", {}, false},
  };
  for (const auto& tc : cases) EXPECT_EQ(ipInList(tc.ip, tc.list), tc.in) << tc.ip;
}

}  // namespace
}  // namespace corvanta::http
