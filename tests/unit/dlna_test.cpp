// Casting: the search datagram and the two SOAP envelopes byte for byte, LOCATION collection,
// description parsing by local names, relative control URLs, which hosts a cast may reach, and
// the service against a loopback SSDP responder and a scripted renderer (the refusals a real
// renderer cannot produce, time-outs, the discovery cache). Nothing here sends multicast: the
// search goes to the responder's loopback port.
#include "service/dlna.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <mutex>
#include <thread>

#include "service/dlna_target.h"
#include "support/fake_http_service.h"
#include "support/log_recorder.h"

namespace corvanta::service {
namespace {

using namespace std::chrono_literals;
using corvanta::testing::FakeHttpService;
using corvanta::testing::LogRecorder;

// Answers every datagram on a loopback UDP port with the configured answers, and counts them.
class FakeSSDPResponder {
 public:
  // Leaves the port at 0 so that the kernel picks a free one, then reads it back with getsockname;
  // tests running side by side cannot clash. The thread starts last, once the socket it polls is
  // bound.
  explicit FakeSSDPResponder(std::vector<std::string> answers) : answers_(std::move(answers)) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("fake ssdp: bind failed");
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters: the thread must have ended before the descriptor is closed, or it could
  // poll a number that is closed or already reused. The join takes about one poll interval, 20 ms,
  // when the thread is idle.
  ~FakeSSDPResponder() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  // Goes into DLNAOptions::ssdp, which sends the search here instead of to the multicast group.
  SSDPTarget target() const { return {"127.0.0.1", port_}; }
  // Returns a copy made under the lock, because the serving thread may append while a test is
  // looking.
  std::vector<std::string> searches() const {
    std::lock_guard lk(mu_);
    return searches_;
  }

 private:
  // Records a search before answering it, so a client that has heard an answer can rely on the
  // search being in searches(). With no answers configured the search is still counted and the
  // client hears nothing.
  void serve() {
    char buf[8192];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 20 ms limit is what lets the loop notice stop_ when no datagram arrives. A time-out
      // (0) and an error (-1) both go back to that check.
      if (::poll(&p, 1, 20) <= 0) continue;
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) continue;
      {
        std::lock_guard lk(mu_);
        searches_.emplace_back(buf, size_t(n));
      }
      // Each answer is a datagram of its own, sent to the address the search came from, as if
      // several renderers had replied.
      for (const auto& answer : answers_)
        ::sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }
  // Set before the thread starts and not changed afterwards, so serve() reads it without the lock.
  std::vector<std::string> answers_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::vector<std::string> searches_;
  std::thread thread_;
};

// Takes the whole header line, not just the URL, so that tests can vary the case of the name and
// the spacing around the value.
std::string answerWithLocation(const std::string& line) {
  return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=100\r\nEXT:\r\n" + line +
         "\r\nST: urn:schemas-upnp-org:device:MediaRenderer:1\r\n\r\n";
}

// A description with namespace prefixes and a relative control URL.
constexpr const char* kDescription = R"(<?xml version="1.0"?>
<d:root xmlns:d="urn:schemas-upnp-org:device-1-0">
 <d:device>
  <d:friendlyName>Living Room</d:friendlyName><d:manufacturer>Acme &amp; Co</d:manufacturer>
  <d:modelName>TV-1</d:modelName><d:UDN>uuid:1234</d:UDN>
  <d:serviceList>
   <d:service><d:serviceType>urn:schemas-upnp-org:service:RenderingControl:1</d:serviceType>
    <d:controlURL>/upnp/control/rc</d:controlURL></d:service>
   <d:service><d:serviceType>urn:schemas-upnp-org:service:AVTransport:1</d:serviceType>
    <d:controlURL>/upnp/control/AVTransport1</d:controlURL></d:service>
  </d:serviceList>
 </d:device>
</d:root>)";

TEST(DlnaWire, SearchDatagramAndEnvelopesByteForByte) {
  EXPECT_EQ(ssdpSearchDatagram(),
            "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\n"
            "ST: urn:schemas-upnp-org:device:MediaRenderer:1\r\n\r\n");
  EXPECT_EQ(ssdpSearchDatagram().size(), 129u);

  // Both envelopes share this opening and differ only from the action element on.
  const std::string head =
      "<?xml version=\"1.0\"?>\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\n  <s:Body>\n";
  // The text %s holds nothing that XML escaping changes, so it comes through as it is and shows
  // exactly where the URL lands.
  EXPECT_EQ(setAVTransportURIEnvelope("%s"),
            head +
                "    <u:SetAVTransportURI xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\">\n"
                "      <InstanceID>0</InstanceID>\n      <CurrentURI>%s</CurrentURI>\n"
                "      <CurrentURIMetaData></CurrentURIMetaData>\n    </u:SetAVTransportURI>\n"
                "  </s:Body>\n</s:Envelope>");
  EXPECT_EQ(setAVTransportURIEnvelope("%s").size(), 404u);
  EXPECT_EQ(playEnvelope(), head +
                                "    <u:Play xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\">\n"
                                "      <InstanceID>0</InstanceID>\n      <Speed>1</Speed>\n    </u:Play>\n"
                                "  </s:Body>\n</s:Envelope>");
  EXPECT_EQ(playEnvelope().size(), 319u);
  EXPECT_NE(setAVTransportURIEnvelope("http://h/a?x=1&token=t<").find("<CurrentURI>http://h/a?x=1&amp;token=t&lt;</"),
            std::string::npos);
  // Escaping is not idempotent: the input's own &amp; comes out as &amp;amp;. A URL must therefore
  // be handed over raw and escaped once.
  EXPECT_EQ(escapeXML(R"(&<>"'&amp;)"), "&amp;&lt;&gt;&quot;&apos;&amp;amp;");
}

// The third answer repeats the first once the blanks are trimmed, so it adds nothing. The fourth
// has names that merely contain LOCATION, which must not match: four calls leave two entries.
TEST(DlnaWire, LocationsAreCollectedOnceInFirstHeardOrder) {
  std::vector<std::string> locs;
  collectLocations(answerWithLocation("LOCATION: http://10.0.0.2:49152/d.xml"), locs);
  collectLocations(answerWithLocation("location:http://10.0.0.3/x.xml  "), locs);
  collectLocations(answerWithLocation("Location:   http://10.0.0.2:49152/d.xml"), locs);
  collectLocations("NOTIFY * HTTP/1.1\r\nLOCATIONS: x\r\nX-LOCATION: y\r\n", locs);
  EXPECT_EQ(locs, (std::vector<std::string>{"http://10.0.0.2:49152/d.xml", "http://10.0.0.3/x.xml"}));
}

TEST(DlnaWire, DescriptionsAndControlURLs) {
  auto d = parseDescription(kDescription);
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(d->FriendlyName, "Living Room");
  EXPECT_EQ(d->Manufacturer, "Acme & Co");
  EXPECT_EQ(d->ModelName, "TV-1");
  EXPECT_EQ(d->UDN, "uuid:1234");
  // The description lists RenderingControl first, so this also shows that the URL is chosen by
  // service type and not by position.
  EXPECT_EQ(d->ControlURL, "/upnp/control/AVTransport1");
  auto noTransport = parseDescription("<root><device><friendlyName>Speaker</friendlyName></device></root>");
  ASSERT_TRUE(noTransport);
  // A device without AVTransport still parses; the empty control URL is the only sign that it
  // cannot be cast to.
  EXPECT_EQ(noTransport->ControlURL, "");
  EXPECT_FALSE(parseDescription("<html><body>not a device"));

  // A leading slash replaces the whole path but keeps host and port; "ctl/av" replaces only the
  // last segment, so /dev/desc.xml becomes /dev/ctl/av. A complete URL wins over the base, and a
  // base that does not parse gives the reference back unchanged.
  struct Case {
    const char *base, *ref, *want;
  } cases[] = {
      {"http://10.0.0.5:49152/desc.xml", "/upnp/control/AVTransport1", "http://10.0.0.5:49152/upnp/control/AVTransport1"},
      {"http://10.0.0.5:49152/dev/desc.xml", "ctl/av", "http://10.0.0.5:49152/dev/ctl/av"},
      {"http://10.0.0.5:49152/desc.xml", "http://10.0.0.6:80/av", "http://10.0.0.6:80/av"},
      {"not a url", "/av", "/av"},
  };
  for (const auto& c : cases) EXPECT_EQ(absoluteURL(c.base, c.ref), c.want) << c.base << " + " << c.ref;
}

TEST(DlnaWire, OnlyLocalNetworkAddressesAreCastTargets) {
  for (const char* host : {"10.1.2.3", "172.16.0.1", "172.31.255.254", "192.168.1.20", "169.254.3.4", "fd00::1",
                           "fc00::2", "fe80::1"})
    EXPECT_TRUE(isLocalNetworkAddress(host)) << host;
  for (const char* host : {"127.0.0.1", "::1", "0.0.0.0", "172.32.0.1", "172.15.0.1", "8.8.8.8", "192.0.2.1",
                           "198.51.100.7", "2001:db8::1", "2a00:1450::1", "::ffff:10.0.0.1", "tv.local", "localhost",
                           "10.1.2.3.4", ""})
    EXPECT_FALSE(isLocalNetworkAddress(host)) << host;
}

// A scripted renderer on loopback: its description, and a control URL that answers as told.
class DlnaService : public ::testing::Test {
 protected:
  void SetUp() override {
    renderer_.setResponder([this](http::Ctx& c) {
      if (c.path() == "/desc.xml") return c.data(200, "text/xml", kDescription);
      if (c.path() == "/slow.xml") {
        // Longer than the 150 ms request time-out set in options(), so the client gives up before
        // this answer comes.
        std::this_thread::sleep_for(400ms);
        return c.data(200, "text/xml", kDescription);
      }
      if (c.path() == "/broken.xml") return c.data(404, "text/html", "<html>gone");
      std::lock_guard lk(mu_);
      // Only SetAVTransportURI can be refused; a Play would still get 200. A test that sees no
      // Play thus knows that the service stopped by itself. The blanks around the fault are there
      // to be trimmed.
      if (c.header("SOAPAction").find("#SetAVTransportURI") != std::string::npos && refuseSet_)
        return c.data(500, "text/xml", "\n  <s:Fault>refused</s:Fault>\n");
      c.noBody(200);
    });
  }
  std::string location(const std::string& path) { return renderer_.baseUrl() + path; }
  // Times chosen to fit together: 150 ms is ample for the immediate answers but short of the 400
  // ms of /slow.xml, and a 30 s cache is meant to outlast the test that relies on it.
  DLNAOptions options(const FakeSSDPResponder& ssdp) {
    DLNAOptions o;
    o.ssdp = ssdp.target();
    o.listen = 300ms;
    o.cacheFor = 30s;
    o.requestTimeout = 150ms;
    return o;
  }

  FakeHttpService renderer_;
  LogRecorder log_;
  std::mutex mu_;
  // Guarded by mu_, since the responder reads it while answering requests and a test changes it
  // between casts.
  bool refuseSet_ = false;
};

TEST_F(DlnaService, DiscoversOnceAndCachesTheList) {
  // Four answers, one device: the second repeats the first location under another spelling of the
  // header, the third gets a 404 and the fourth times out.
  FakeSSDPResponder ssdp({answerWithLocation("LOCATION: " + location("/desc.xml")),
                          answerWithLocation("location: " + location("/desc.xml")),
                          answerWithLocation("LOCATION: " + location("/broken.xml")),
                          answerWithLocation("LOCATION: " + location("/slow.xml"))});
  DLNAService dlna(log_, options(ssdp));
  auto devices = dlna.Discover(Context::background(), false);
  ASSERT_TRUE(devices);
  ASSERT_EQ(devices->size(), 1u);
  const DLNADevice& d = (*devices)[0];
  EXPECT_EQ(json::dump(toJSON(d)), R"({"udn":"uuid:1234","friendly_name":"Living Room","manufacturer":"Acme \u0026 Co",)"
                                   R"("model_name":"TV-1","location":")" + location("/desc.xml") +
                                       R"(","control_url":")" + location("/upnp/control/AVTransport1") +
                                       R"(","ip_address":"127.0.0.1"})");
  EXPECT_EQ(log_.named("desc fetch").size(), 2u) << "the broken and the slow description are left out";
  ASSERT_EQ(ssdp.searches().size(), 1u);
  EXPECT_EQ(ssdp.searches()[0], ssdpSearchDatagram());

  EXPECT_EQ(dlna.Discover(Context::background(), false)->size(), 1u);
  EXPECT_EQ(ssdp.searches().size(), 1u) << "a fresh cache answers without searching";
  EXPECT_EQ(dlna.Discover(Context::background(), true)->size(), 1u);
  EXPECT_EQ(ssdp.searches().size(), 2u) << "force searches again";

  // With a lifetime of zero no list is ever fresh, so both calls search. The responder counts for
  // both services: 2 searches so far plus 2 make 4.
  DLNAOptions shortCache = options(ssdp);
  shortCache.cacheFor = 0ms;
  DLNAService uncached(log_, shortCache);
  uncached.Discover(Context::background(), false);
  uncached.Discover(Context::background(), false);
  EXPECT_EQ(ssdp.searches().size(), 4u);
}

TEST_F(DlnaService, CastsToADiscoveredRenderer) {
  FakeSSDPResponder ssdp({answerWithLocation("LOCATION: " + location("/desc.xml"))});
  DLNAService dlna(log_, options(ssdp));
  const std::string control = location("/upnp/control/AVTransport1");
  // Loopback is no local-network address: before a discovery the renderer is unknown.
  EXPECT_TRUE(is(dlna.Cast(Context::background(), control, "http://m/a").error(), ErrUnknownRenderer));
  EXPECT_TRUE(renderer_.requests().empty());
  // Discovery is what makes this loopback control URL known to the service. The requests are
  // cleared afterwards because fetching the description is one too, and the count below is about
  // the cast alone.
  ASSERT_EQ(dlna.Discover(Context::background(), false)->size(), 1u);
  renderer_.clearRequests();

  ASSERT_TRUE(dlna.Cast(Context::background(), control, "http://10.0.0.9:8080/api/stream/x?token=a&b=<c>"));
  auto sent = renderer_.requests();
  // Order matters as well as number: the renderer has to be given its URI before it is told to
  // play.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].path, "/upnp/control/AVTransport1");
  EXPECT_EQ(sent[0].header("Content-Type"), "text/xml; charset=\"utf-8\"");
  EXPECT_EQ(sent[0].header("SOAPAction"), "\"urn:schemas-upnp-org:service:AVTransport:1#SetAVTransportURI\"");
  EXPECT_EQ(sent[0].body, setAVTransportURIEnvelope("http://10.0.0.9:8080/api/stream/x?token=a&b=<c>"));
  EXPECT_NE(sent[0].body.find("?token=a&amp;b=&lt;c&gt;</CurrentURI>"), std::string::npos);
  EXPECT_EQ(sent[1].header("SOAPAction"), "\"urn:schemas-upnp-org:service:AVTransport:1#Play\"");
  EXPECT_EQ(sent[1].body, playEnvelope());

  // A refused SetAVTransportURI is reported with its trimmed body, and Play is not sent.
  renderer_.clearRequests();
  {
    std::lock_guard lk(mu_);
    refuseSet_ = true;
  }
  auto refused = dlna.Cast(Context::background(), control, "http://m/a");
  ASSERT_FALSE(refused);
  // The message is built from the action, the HTTP status and the body without its surrounding
  // blanks.
  EXPECT_EQ(refused.error().message(), "dlna SetAVTransportURI: 500: <s:Fault>refused</s:Fault>");
  EXPECT_EQ(renderer_.requests().size(), 1u);
}

TEST_F(DlnaService, RefusesTargetsBeforeAnyConnection) {
  FakeSSDPResponder ssdp({});
  DLNAService dlna(log_, options(ssdp));
  // An empty control URL has an error of its own, distinct from that of a renderer nobody has
  // discovered.
  EXPECT_TRUE(is(dlna.Cast(Context::background(), "", "http://m/a").error(), ErrNoControlURL));
  for (const char* target : {"http://127.0.0.1:1/ctl", "http://8.8.8.8/ctl", "http://metadata.internal/ctl",
                             "file:///etc/passwd", "gopher://10.0.0.1/x", "10.0.0.1/ctl", "http://[::1]:80/x"}) {
    auto st = dlna.Cast(Context::background(), target, "http://m/a");
    ASSERT_FALSE(st) << target;
    EXPECT_TRUE(is(st.error(), ErrUnknownRenderer)) << target << ": " << st.error().message();
  }
  EXPECT_TRUE(renderer_.requests().empty());
}

TEST_F(DlnaService, TimeOutsAndFailedSearches) {
  FakeSSDPResponder ssdp({});
  DLNAService dlna(log_, options(ssdp));
  // Called directly because Discover would only log the time-out and leave the device out; here
  // the error itself can be examined.
  auto slow = dlna.fetchDescription(Context::background(), location("/slow.xml"));
  ASSERT_FALSE(slow);
  EXPECT_NE(slow.error().message().find("timeout"), std::string::npos) << slow.error().message();

  // No renderer answers: an empty list after the listening time, and an empty cache.
  auto quiet = dlna.Discover(Context::background(), false);
  ASSERT_TRUE(quiet);
  EXPECT_TRUE(quiet->empty());

  // A search that cannot be sent is logged and gives no devices.
  DLNAOptions broken = options(ssdp);
  // Not a numeric address, so there is nowhere to send the search. The caller still gets a
  // successful, empty result, and only the log tells it apart from a quiet network.
  broken.ssdp.address = "not-an-address";
  DLNAService unsent(log_, broken);
  auto none = unsent.Discover(Context::background(), true);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(log_.named("ssdp discover failed").size(), 1u);

  // Cancellation ends the listening at once.
  DLNAOptions longListen = options(ssdp);
  // Far beyond the 5 s bound checked below, so the test can pass only if the cancellation, about
  // 100 ms in, cuts the listening short.
  longListen.listen = 30s;
  DLNAService waiting(log_, longListen);
  auto ctx = Context::withCancel(Context::background());
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    ctx.cancel();
  });
  auto started = std::chrono::steady_clock::now();
  // Being cancelled is not reported as an error: the result still holds a value.
  EXPECT_TRUE(waiting.Discover(ctx, true));
  canceller.join();
  // Generous compared with the 100 ms delay, so that a slow machine does not fail the test, yet
  // well under the 30 s of listening.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

}  // namespace
}  // namespace corvanta::service
