/*
 * Finds renderers and drives them over SOAP. Discover runs the SSDP search, fetches and parses the
 * description behind each location, and caches the resulting devices. Cast checks its target
 * against that cache or the local address ranges, then posts two envelopes through soap, the first
 * to set the media URL and the second to start it. The cache therefore serves twice: as the answer
 * to repeated discoveries and as the list of hosts a cast may reach.
 */
#include "service/dlna.h"

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "platform/client/url.h"
#include "platform/log/logger.h"
#include "platform/markup_escape.h"
#include "service/dlna_target.h"
#include "service/text.h"

namespace corvanta::service {

namespace {

// Used for the SOAPAction header. Both envelope builders spell out the same URN, so a change here
// must be made there too.
constexpr const char* kAVTransport = "urn:schemas-upnp-org:service:AVTransport:1";
// A description or refusal larger than this is no renderer's.
constexpr size_t kMaxBodyBytes = 1 << 20;

// Ends inside the open Body element; an action element and then kEnvelopeEnd must follow to make a
// well-formed document.
constexpr std::string_view kEnvelopeStart =
    "<?xml version=\"1.0\"?>\n"
    "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\n"
    "  <s:Body>\n";
constexpr std::string_view kEnvelopeEnd =
    "  </s:Body>\n"
    "</s:Envelope>";

client::ClientOptions clientOptions(const DLNAOptions& o) {
  client::ClientOptions c;
  c.timeout = o.requestTimeout;
  return c;
}

// Cuts a namespace prefix: "u:device" and "device" both give "device". The view points into the
// given name and must not outlive the node.
std::string_view localName(const char* name) {
  std::string_view n(name);
  auto colon = n.rfind(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// The first element child with that local name (namespaces are ignored).
pugi::xml_node child(pugi::xml_node parent, std::string_view name) {
  for (auto n : parent.children())
    if (n.type() == pugi::node_element && localName(n.name()) == name) return n;
  // An empty node is a valid pugixml handle: its child value is "" and it has no children. The
  // parsing code relies on this to read absent elements without checks.
  return {};
}

std::string text(pugi::xml_node parent, std::string_view name) { return child(parent, name).child_value(); }

// An unparsable URL gives "", which callers must not take for a real host.
std::string hostOf(const std::string& url) {
  auto parts = client::parseUrl(url);
  return parts ? parts->host : "";
}

}  // namespace

json::Json toJSON(const DLNADevice& d) {
  json::Json out = json::Json::object();
  out["udn"] = d.UDN;
  out["friendly_name"] = d.FriendlyName;
  out["manufacturer"] = d.Manufacturer;
  out["model_name"] = d.ModelName;
  out["location"] = d.Location;
  out["control_url"] = d.ControlURL;
  out["ip_address"] = d.IPAddress;
  return out;
}

// Starts from an array, so no devices serialise as [] and not as null.
json::Json toJSON(const std::vector<DLNADevice>& devices) {
  json::Json out = json::Json::array();
  for (const auto& d : devices) out.push_back(toJSON(d));
  return out;
}

std::string absoluteURL(const std::string& base, const std::string& ref) {
  if (!client::parseUrl(base)) return ref;
  return client::resolveReference(base, ref).value_or(ref);
}

std::string escapeXML(std::string_view s) { return escapeMarkup(s, QuoteEscape::named); }

// The URL is element text, so it has to be escaped: a query "a=1&b=2" is written as "a=1&amp;b=2".
// Left raw, the ampersand would make the envelope malformed XML.
std::string setAVTransportURIEnvelope(std::string_view mediaURL) {
  std::string out(kEnvelopeStart);
  out += "    <u:SetAVTransportURI xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\">\n"
         "      <InstanceID>0</InstanceID>\n"
         "      <CurrentURI>";
  out += escapeXML(mediaURL);
  out += "</CurrentURI>\n"
         "      <CurrentURIMetaData></CurrentURIMetaData>\n"
         "    </u:SetAVTransportURI>\n";
  out += kEnvelopeEnd;
  return out;
}

std::string playEnvelope() {
  std::string out(kEnvelopeStart);
  out += "    <u:Play xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\">\n"
         "      <InstanceID>0</InstanceID>\n"
         "      <Speed>1</Speed>\n"
         "    </u:Play>\n";
  out += kEnvelopeEnd;
  return out;
}

// Fails only when the XML does not parse. A document without a device element gives a DLNADevice
// with empty fields. Location and IPAddress stay unset here, because only fetchDescription knows
// the URL.
Result<DLNADevice> parseDescription(std::string_view xml) {
  pugi::xml_document doc;
  auto parsed = doc.load_buffer(xml.data(), xml.size());
  if (!parsed) return fail(std::string("parse description: ") + parsed.description());
  pugi::xml_node device = child(doc.document_element(), "device");
  DLNADevice d;
  d.FriendlyName = text(device, "friendlyName");
  d.Manufacturer = text(device, "manufacturer");
  d.ModelName = text(device, "modelName");
  d.UDN = text(device, "UDN");
  for (auto service : child(device, "serviceList").children()) {
    if (service.type() != pugi::node_element || localName(service.name()) != "service") continue;
    // A substring test, so the version at the end of the service type does not matter; the first
    // match in document order wins.
    if (text(service, "serviceType").find("AVTransport") == std::string::npos) continue;
    d.ControlURL = text(service, "controlURL");
    break;
  }
  return d;
}

// http_ is built from opts_, not from the moved-from parameter, so opts_ must stay declared before
// http_ in the class.
DLNAService::DLNAService(log::Logger& log, DLNAOptions opts)
    : log_(log), opts_(std::move(opts)), http_(clientOptions(opts_)) {}

Result<std::vector<DLNADevice>> DLNAService::Discover(const Context& ctx, bool force) {
  {
    std::lock_guard lk(mu_);
    // The copy is made under the lock. An empty list is cached like any other: with cacheFor at
    // 30000 ms, a call 29 s after a search that found nothing returns the empty list, and one
    // after 31 s searches again.
    if (!force && cache_ && std::chrono::steady_clock::now() - cachedAt_ < opts_.cacheFor) return *cache_;
  }
  auto locations = ssdpDiscover(ctx, opts_.listen);
  if (!locations) {
    log_.debug("ssdp discover failed", {{"error", locations.error()}});
    return std::vector<DLNADevice>();
  }
  std::vector<DLNADevice> devices;
  // Descriptions are fetched one after another, each with its own time-out; a renderer that fails
  // is left out without spoiling the rest.
  for (const auto& loc : *locations) {
    auto d = fetchDescription(ctx, loc);
    if (!d) {
      log_.debug("desc fetch", {{"loc", loc}, {"error", d.error()}});
      continue;
    }
    devices.push_back(std::move(*d));
  }
  // Locked again only now, after the network work, and the time is taken here so that the list's
  // age counts from the end of the discovery.
  std::lock_guard lk(mu_);
  cache_ = devices;
  cachedAt_ = std::chrono::steady_clock::now();
  return devices;
}

Result<std::vector<std::string>> DLNAService::ssdpDiscover(const Context& ctx,
                                                           std::chrono::milliseconds listen) const {
  return ssdpSearch(ctx, opts_.ssdp, listen);
}

Result<DLNADevice> DLNAService::fetchDescription(const Context& ctx, const std::string& location) const {
  client::Request req;
  req.url = location;
  req.maxBodyBytes = kMaxBodyBytes;
  auto resp = http_.Do(ctx, req);
  if (!resp) return fail(resp.error());
  auto d = parseDescription(resp->body);
  if (!d) return d;
  d->Location = location;
  d->IPAddress = hostOf(location);
  // An empty control URL must stay empty: resolved as a reference it would become the
  // description's own URL, and the device would seem to have an AVTransport service.
  if (!d->ControlURL.empty()) d->ControlURL = absoluteURL(location, d->ControlURL);
  return d;
}

// Compares hosts only, not ports or paths. The cached list counts here however old it is, since
// cacheFor limits only its reuse by Discover.
bool DLNAService::allowedTarget(const std::string& controlURL) const {
  auto parts = client::parseUrl(controlURL);
  if (!parts || (parts->scheme != "http" && parts->scheme != "https")) return false;
  {
    std::lock_guard lk(mu_);
    if (cache_)
      for (const auto& d : *cache_)
        if (d.IPAddress == parts->host || (!d.ControlURL.empty() && hostOf(d.ControlURL) == parts->host))
          return true;
  }
  return isLocalNetworkAddress(parts->host);
}

Status DLNAService::Cast(const Context& ctx, const std::string& controlURL, const std::string& mediaURL) const {
  if (controlURL.empty()) return fail(ErrNoControlURL);
  if (!allowedTarget(controlURL)) return fail(ErrUnknownRenderer);
  // The URI must be set before Play, which carries no URL of its own; if setting it fails, Play is
  // not sent and the renderer is not told to start.
  if (auto st = soap(ctx, controlURL, "SetAVTransportURI", setAVTransportURIEnvelope(mediaURL)); !st) return st;
  return soap(ctx, controlURL, "Play", playEnvelope());
}

Status DLNAService::soap(const Context& ctx, const std::string& controlURL, const std::string& action,
                         const std::string& envelope) const {
  client::Request req;
  req.method = "POST";
  req.url = controlURL;
  req.headers = {{"Content-Type", "text/xml; charset=\"utf-8\""},
                 {"SOAPAction", "\"" + std::string(kAVTransport) + "#" + action + "\""}};
  req.body = envelope;
  req.maxBodyBytes = kMaxBodyBytes;
  auto resp = http_.Do(ctx, req);
  if (!resp) return fail(resp.error());
  // Any status below 400 is success and its body is ignored. From 400 on the trimmed body joins
  // the message, as in "dlna Play: 500: " and the renderer's text.
  if (resp->status < 400) return ok();
  return fail("dlna " + action + ": " + std::to_string(resp->status) + ": " + std::string(trimSpace(resp->body)));
}

}  // namespace corvanta::service
