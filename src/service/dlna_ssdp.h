#pragma once
// The SSDP side of renderer discovery: the one M-SEARCH datagram for media renderers, and the
// collection of the LOCATION lines of the answers. Pure functions and one blocking search;
// thread-safe.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"

namespace corvanta::service {

// Where the search goes: the SSDP group, unless a test points it at a loopback responder.
struct SSDPTarget {
  std::string address = "239.255.255.250";
  int port = 1900;
};

// The search datagram (129 bytes for the standard group).
std::string ssdpSearchDatagram();
// Adds every LOCATION value of one answer to locations, unless already there.
void collectLocations(std::string_view datagram, std::vector<std::string>& locations);
// Sends the search from an IPv4 socket on an ephemeral port and collects the locations heard
// until `listen` has passed or the context is cancelled. Socket and send errors are returned;
// receive errors end the listening.
Result<std::vector<std::string>> ssdpSearch(const Context& ctx, const SSDPTarget& target,
                                            std::chrono::milliseconds listen);

}  // namespace corvanta::service
