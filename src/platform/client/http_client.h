#pragma once
// Outbound HTTP over libcurl, for the metadata providers, download clients, notification
// channels, the image proxy and the other outside services. One HttpClient is built per
// service with that service's time-out and owned by it; each Do() runs one exchange on the caller's thread and
// gives up when the caller's Context is cancelled or its deadline passes, whichever comes
// first with the client's own time-out.
//
// Redirects are never followed here: callers that allow them check every target themselves
// (see resolveReference). Error texts name the method and the URL without its query, so keys
// passed as query parameters never reach an error text or a log line.
//
// Thread-safe: Do() may be called from many threads at once on one client. Clients built with
// cookies share one jar between those calls (the jar itself is locked by the client).
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"

namespace corvanta::client {

struct Header {
  std::string name, value;
};

// One field of a multipart/form-data body; a file part has a file name (and usually a type).
struct FormPart {
  std::string name, value;
  std::string fileName;
  std::string contentType;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;  // sent in this order
  // Exactly one body form is used: multipart when it has parts, else `body` as given (the caller
  // sets its Content-Type; formEncode builds form bodies).
  std::string body;
  std::vector<FormPart> multipart;
  // 0 keeps the client's time-out.
  std::chrono::milliseconds timeout{0};
  // A body larger than this fails with ErrBodyTooLarge (0: no limit).
  size_t maxBodyBytes = 0;
  // Names the target in error texts instead of the URL without its query: for services that
  // carry a secret in the URL's path (a bot token), give the host alone.
  std::string errorTarget;
  // When set, the body is handed over piece by piece instead of being collected; returning
  // false stops the transfer (the exchange then fails with ErrAborted).
  std::function<bool(std::string_view)> onBody;
};

struct Response {
  long status = 0;
  std::vector<Header> headers;  // of the final answer, in the order received
  std::string body;             // empty when Request::onBody took it
  // First value of a header, names compared without regard to case; empty if absent.
  std::string header(std::string_view name) const;
};

// Named failures callers tell apart; transport errors of other kinds carry curl's text.
inline const Error ErrTimeout = Error::named("timeout");
inline const Error ErrCanceled = Error::named("context canceled");
inline const Error ErrBodyTooLarge = Error::named("response body too large");
inline const Error ErrAborted = Error::named("transfer aborted");

// One cookie of the jar. `domain` is the host the cookie was set by, or the domain it names.
struct Cookie {
  std::string domain, path, name, value;
  bool includeSubdomains = false;
};

struct ClientOptions {
  std::chrono::milliseconds timeout{15000};
  bool cookies = false;     // keep a cookie jar across requests
  std::string userAgent;    // empty: no User-Agent header unless the request sets one
};

class HttpClient {
 public:
  explicit HttpClient(ClientOptions opts = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Any status is a Response; only transport failures, time-outs, cancellation and the size
  // limit are errors ("GET http://host/path: <reason>", wrapping the named errors above).
  Result<Response> Do(const Context& ctx, const Request& req) const;

  // Forgets every cookie of the jar.
  void clearCookies() const;
  // Every cookie the jar holds now (session cookies included).
  std::vector<Cookie> cookies() const;

  std::chrono::milliseconds timeout() const { return opts_.timeout; }

 private:
  struct Shared;
  ClientOptions opts_;
  std::unique_ptr<Shared> shared_;
};

}  // namespace corvanta::client
