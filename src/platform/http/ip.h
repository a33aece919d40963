#pragma once
// IP address parsing and matching against lists of addresses and CIDR blocks, for the
// trusted-proxy rule. IPv4-mapped IPv6 addresses ("::ffff:10.0.0.1") match their IPv4 form and
// IPv6 zones ("fe80::1%eth0") are ignored. An IpMatcher is immutable after construction;
// any thread may call contains().
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta::http {

struct IpAddress {
  bool v4 = false;
  std::array<uint8_t, 16> bytes{};  // IPv4 in the first four bytes
};

std::optional<IpAddress> parseIP(std::string_view text);
inline bool isIP(std::string_view text) { return parseIP(text).has_value(); }

class IpMatcher {
 public:
  IpMatcher() = default;
  // Entries that are neither an address nor a CIDR block are ignored.
  explicit IpMatcher(const std::vector<std::string>& list);
  bool contains(std::string_view ip) const;
  bool empty() const { return nets_.empty(); }

 private:
  struct Net {
    IpAddress addr;
    int prefix;  // bits that must match
  };
  std::vector<Net> nets_;
};

}  // namespace corvanta::http
