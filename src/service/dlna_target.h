#pragma once
// Which hosts a cast may talk to when they were not found by a discovery: literal addresses
// of the local network only (IPv4 10/8, 172.16/12, 192.168/16, 169.254/16; IPv6 fc00::/7 and
// fe80::/10). Loopback, names, public and documentation ranges are refused, so the cast route
// cannot make the server call arbitrary URLs. Pure function; thread-safe.
#include <string_view>

namespace corvanta::service {

// host as a URL carries it, IPv6 without brackets.
bool isLocalNetworkAddress(std::string_view host);

}  // namespace corvanta::service
