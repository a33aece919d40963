#pragma once
// DLNAService: casting to DLNA/UPnP media renderers of the local network. Renderers are found
// with an SSDP search and their device descriptions (for the AVTransport control URL); a cast
// tells one renderer, with the SetAVTransportURI and Play actions, to load a media URL and
// play it. The media URL comes from the client and is only passed on (XML-escaped).
//
// A cast goes only to a control URL whose host is a renderer of the last discovery or an
// address of the local network (see dlna_target.h); anything else is ErrUnknownRenderer before
// any connection is made.
//
// Owned by the service container. `mu_` guards the device cache and its time only; it is not
// held during the search, so two discoveries may both search and the last to finish wins.
// Casting takes no lock beyond reading the cache's hosts.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/client/http_client.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/json/json.h"
#include "service/dlna_ssdp.h"

namespace corvanta::log {
class Logger;
}

namespace corvanta::service {

inline const Error ErrNoControlURL = Error::named("device has no AVTransport control URL");
inline const Error ErrUnknownRenderer = Error::named("unknown renderer", ErrorKind::Invalid);

struct DLNADevice {
  std::string UDN;
  std::string FriendlyName;
  std::string Manufacturer;
  std::string ModelName;
  std::string Location;
  std::string ControlURL;  // absolute; empty when the device has no AVTransport service
  std::string IPAddress;   // host of Location without the port
};
json::Json toJSON(const DLNADevice& d);
json::Json toJSON(const std::vector<DLNADevice>& devices);

struct DLNAOptions {
  SSDPTarget ssdp;
  std::chrono::milliseconds listen{3000};     // how long a search listens for answers
  std::chrono::milliseconds cacheFor{30000};  // how long a discovery's list is reused
  std::chrono::milliseconds requestTimeout{10000};  // description and SOAP requests
};

// ref resolved against base (RFC 3986); ref unchanged when either does not parse.
std::string absoluteURL(const std::string& base, const std::string& ref);
// & < > " ' as entities, in one pass.
std::string escapeXML(std::string_view text);
std::string setAVTransportURIEnvelope(std::string_view mediaURL);
std::string playEnvelope();
// The device a description document names; its control URL still relative as written.
Result<DLNADevice> parseDescription(std::string_view xml);

class DLNAService {
 public:
  explicit DLNAService(log::Logger& log, DLNAOptions opts = {});

  // The cached list when it is fresh and force is false; otherwise a new search. Never fails:
  // a failed search gives no devices and keeps the cache.
  Result<std::vector<DLNADevice>> Discover(const Context& ctx, bool force);
  Status Cast(const Context& ctx, const std::string& controlURL, const std::string& mediaURL) const;

  Result<std::vector<std::string>> ssdpDiscover(const Context& ctx, std::chrono::milliseconds listen) const;
  Result<DLNADevice> fetchDescription(const Context& ctx, const std::string& location) const;
  Status soap(const Context& ctx, const std::string& controlURL, const std::string& action,
              const std::string& envelope) const;

 private:
  // A renderer of the last discovery, or a local-network address.
  bool allowedTarget(const std::string& controlURL) const;

  log::Logger& log_;
  const DLNAOptions opts_;
  client::HttpClient http_;
  mutable std::mutex mu_;
  std::optional<std::vector<DLNADevice>> cache_;  // none before the first discovery
  std::chrono::steady_clock::time_point cachedAt_;
};

}  // namespace corvanta::service
