/*
 * Parses the host as a literal IPv4 and then IPv6 address and compares its leading bytes with
 * fixed ranges; inet_pton resolves no names.
 */
#include "service/dlna_target.h"

#include <arpa/inet.h>

#include <cstdint>
#include <string>

namespace corvanta::service {

bool isLocalNetworkAddress(std::string_view host) {
  const std::string text(host);
  unsigned char a[16];
  if (::inet_pton(AF_INET, text.c_str(), a) == 1) {
    // The mask keeps the upper four bits: second octets 16 to 31 pass (20 & 0xF0 is 16), while 32
    // does not.
    return a[0] == 10 || (a[0] == 172 && (a[1] & 0xF0) == 16) || (a[0] == 192 && a[1] == 168) ||
           (a[0] == 169 && a[1] == 254);
  }
  if (::inet_pton(AF_INET6, text.c_str(), a) == 1) {
    return (a[0] & 0xFE) == 0xFC || (a[0] == 0xFE && (a[1] & 0xC0) == 0x80);
  }
  return false;
}

}  // namespace corvanta::service
