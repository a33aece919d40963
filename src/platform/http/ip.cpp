/*
 * Turns address text into a family flag plus raw bytes and tests it against a list of address
 * blocks. The list is parsed once into nets_, and a lookup runs its argument through the same
 * parseIP, so both sides are normalised alike before their leading bits are compared. An address
 * matches only blocks of its own family.
 */
#include "platform/http/ip.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

#include "platform/http/server.h"

namespace corvanta::http {

std::optional<IpAddress> parseIP(std::string_view text) {
  if (auto pct = text.find('%'); pct != std::string_view::npos) text = text.substr(0, pct);
  // INET6_ADDRSTRLEN counts the terminator, so this bound leaves room for the NUL that inet_pton
  // needs and a string_view lacks.
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  char buf[INET6_ADDRSTRLEN];
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
  IpAddress a;
  if (inet_pton(AF_INET, buf, a.bytes.data()) == 1) {
    a.v4 = true;
    return a;
  }
  if (inet_pton(AF_INET6, buf, a.bytes.data()) != 1) return std::nullopt;
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(a.bytes.data(), kMapped, 12) == 0) {
    IpAddress v4;
    v4.v4 = true;
    std::memcpy(v4.bytes.data(), a.bytes.data() + 12, 4);
    return v4;
  }
  return a;
}

IpMatcher::IpMatcher(const std::vector<std::string>& list) {
  for (const auto& entry : list) {
    std::string_view e = entry;
    int prefix = -1;
    if (auto slash = e.find('/'); slash != std::string_view::npos) {
      auto bits = e.substr(slash + 1);
      auto [p, ec] = std::from_chars(bits.data(), bits.data() + bits.size(), prefix);
      if (ec != std::errc() || p != bits.data() + bits.size() || bits.empty()) continue;
      e = e.substr(0, slash);
    }
    auto addr = parseIP(e);
    if (!addr) continue;
    int maxBits = addr->v4 ? 32 : 128;
    // A mapped IPv4 block written in IPv6 form ("::ffff:10.0.0.0/104") counts in IPv4 bits.
    if (prefix >= 0 && addr->v4 && e.find(':') != std::string_view::npos) {
      prefix -= 96;
      if (prefix < 0) continue;
    }
    if (prefix < 0) prefix = maxBits;
    if (prefix > maxBits) continue;
    nets_.push_back({*addr, prefix});
  }
}

bool IpMatcher::contains(std::string_view ip) const {
  auto a = parseIP(ip);
  if (!a) return false;
  for (const auto& n : nets_) {
    if (n.addr.v4 != a->v4) continue;
    // For /20, full is 2 and rest is 4: two bytes are compared whole and the third under mask
    // 0xf0. With /128 full is 16, and the test of rest keeps index 16, past the array, from being
    // read.
    int full = n.prefix / 8, rest = n.prefix % 8;
    if (std::memcmp(n.addr.bytes.data(), a->bytes.data(), size_t(full)) != 0) continue;
    if (rest) {
      uint8_t mask = uint8_t(0xff << (8 - rest));
      if ((n.addr.bytes[size_t(full)] & mask) != (a->bytes[size_t(full)] & mask)) continue;
    }
    return true;
  }
  return false;
}

bool ipInList(const std::string& ip, const std::vector<std::string>& list) { return IpMatcher(list).contains(ip); }

}  // namespace corvanta::http
