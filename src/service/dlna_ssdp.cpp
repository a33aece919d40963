/*
 * Sends one search datagram and gathers the locations that come back over UDP. ssdpSearch owns the
 * socket and the clock, and passes each received datagram to collectLocations, which adds new
 * locations to one shared list. Since any number of renderers may answer, the loop ends by time,
 * cancellation or a socket error, not by a count.
 */
#include "service/dlna_ssdp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/unique_fd.h"
#include "service/text.h"

namespace corvanta::service {

namespace {

// Longer answers are cut; the LOCATION line comes early in every real one.
constexpr size_t kDatagramBytes = 4096;
// How often a quiet socket checks the context.
constexpr std::chrono::milliseconds kPollSlice{50};

// Reads errno, so call it directly after the failing system call, before another call can
// overwrite it.
std::string sysError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

std::string ssdpSearchDatagram() {
  // MX lets a renderer delay its answer by up to 2 seconds, so a listening time shorter than that
  // can miss some; the default is 3000 ms. The blank line at the end closes the header block.
  return "M-SEARCH * HTTP/1.1\r\n"
         "HOST: 239.255.255.250:1900\r\n"
         "MAN: \"ssdp:discover\"\r\n"
         "MX: 2\r\n"
         "ST: urn:schemas-upnp-org:device:MediaRenderer:1\r\n"
         "\r\n";
}

void collectLocations(std::string_view datagram, std::vector<std::string>& locations) {
  constexpr std::string_view kKey = "LOCATION:";
  size_t start = 0;
  // At the last line end becomes size(), so start moves to size() + 2 and the loop stops. A
  // datagram ending in CRLF gives one more, empty line at start == size(), which substr still
  // accepts.
  while (start <= datagram.size()) {
    size_t end = datagram.find("\r\n", start);
    if (end == std::string_view::npos) end = datagram.size();
    std::string_view line = datagram.substr(start, end - start);
    // Header names are case-insensitive, so only the 9-character key is lowercased; the value
    // keeps its case because URL paths may depend on it.
    if (line.size() >= kKey.size() && toLowerASCII(line.substr(0, kKey.size())) == "location:") {
      std::string loc(trimSpace(line.substr(kKey.size())));
      if (std::find(locations.begin(), locations.end(), loc) == locations.end()) locations.push_back(std::move(loc));
    }
    start = end + 2;
  }
}

Result<std::vector<std::string>> ssdpSearch(const Context& ctx, const SSDPTarget& target,
                                            std::chrono::milliseconds listen) {
  UniqueFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (sock.get() < 0) return fail(sysError("socket"));
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  // Port 0 lets the system choose a free port; the answers come back to it.
  local.sin_port = 0;
  if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return fail(sysError("bind"));

  sockaddr_in dest{};
  dest.sin_family = AF_INET;
  dest.sin_port = htons(uint16_t(target.port));
  if (::inet_pton(AF_INET, target.address.c_str(), &dest.sin_addr) != 1)
    return fail("ssdp address " + target.address + " is no IPv4 address");
  const std::string msg = ssdpSearchDatagram();
  if (::sendto(sock.get(), msg.data(), msg.size(), 0, reinterpret_cast<sockaddr*>(&dest), sizeof dest) < 0)
    return fail(sysError("sendto"));

  std::vector<std::string> locations;
  const auto deadline = std::chrono::steady_clock::now() + listen;
  char buf[kDatagramBytes];
  while (!ctx.cancelled()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The remainder is cut to whole milliseconds, so less than 1 ms counts as over.
    if (left.count() <= 0) break;
    pollfd p{sock.get(), POLLIN, 0};
    // Waits for the shorter of the remaining time and the slice: with 120 ms left it polls for 50,
    // 50 and then about 20 ms, so a cancellation is noticed within about 50 ms.
    int ready = ::poll(&p, 1, int(std::min(left, kPollSlice).count()));
    if (ready < 0 && errno != EINTR) break;
    // Covers a quiet slice and a poll interrupted by a signal; both go back to the cancellation
    // and deadline checks.
    if (ready <= 0) continue;
    ssize_t n = ::recv(sock.get(), buf, sizeof buf, 0);
    if (n < 0) break;
    collectLocations(std::string_view(buf, size_t(n)), locations);
  }
  return locations;
}

}  // namespace corvanta::service
