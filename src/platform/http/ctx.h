#pragma once
// One HTTP exchange as handlers see it: the parsed request, the filter chain position, values
// that filters hand to handlers (ctx_user_id, ...), and the response being built. A Ctx lives on
// one worker thread for the duration of its chain; it is not shared between threads, except
// that its Context may be cancelled from the I/O side when the client goes away.
//
// Normal answers are buffered (json/string/data) and written by the server after the chain
// returns. Three kinds of answers take the connection over: serveFile (ranges, sendfile; what
// the socket does not take at once is finished by the I/O threads after the handler returns),
// startStream (server-sent events) and upgradeWebSocket. A stream or WebSocket can be detached
// so that it outlives the handler and costs no thread while it waits for something to send.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/context.h"
#include "platform/json/json.h"

namespace corvanta::http {

class Ctx;
using HandlerFunc = std::function<void(Ctx&)>;
using HandlersChain = std::vector<HandlerFunc>;

// Case-insensitive header map; keeps every value of repeated headers.
struct HeaderLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
using Headers = std::multimap<std::string, std::string, HeaderLess>;

// A held-open response body (server-sent events, chunked streams). write() sends the bytes and
// flushes them; it returns false once the client has gone, after which the handler should end.
class StreamWriter {
 public:
  virtual ~StreamWriter() = default;
  virtual bool write(std::string_view bytes) = 0;
  // Keeps the stream open after the handler returns; the server's I/O threads send what is
  // written from then on. write() never blocks afterwards: it returns false when the client has
  // gone or its backlog is full (those bytes are dropped). `onClosed` runs once, on an I/O
  // thread, when the stream ends (client gone, stalled, server stopping, or end()); it must not
  // block. False when the transport cannot do this: the handler then serves the stream itself.
  virtual bool detach(std::function<void()> onClosed) {
    (void)onClosed;
    return false;
  }
  // Ends a detached stream once what was written has gone out. Any thread.
  virtual void end() {}
};

// A server-side WebSocket connection. send() may be called from any thread (sends are
// serialised); read() blocks the caller until a text or binary message arrives and returns
// nullopt when the peer closed or the connection failed. Pings from the peer are answered.
class WebSocket {
 public:
  virtual ~WebSocket() = default;
  virtual bool sendText(std::string_view text) = 0;
  virtual bool sendPing() = 0;
  virtual std::optional<std::string> read() = 0;
  virtual void close() = 0;
  // Keeps the connection open after the handler returns, driven by the I/O threads: messages
  // from the peer go to `onMessage` (dropped when it is empty), a ping goes out every
  // `pingEvery`, sendText/sendPing/close never block (a full backlog drops the message and
  // returns false), and `onClosed` runs once when the connection ends. Callbacks run on an I/O
  // thread and must not block. False when the transport cannot do this.
  virtual bool detach(std::function<void(std::string)> onMessage, std::function<void()> onClosed,
                      std::chrono::steady_clock::duration pingEvery) {
    (void)onMessage, (void)onClosed, (void)pingEvery;
    return false;
  }
};

// What the connection offers to a Ctx. The socket server provides one; tests use a memory one.
class Transport {
 public:
  virtual ~Transport() = default;
  // Writes status + headers and then the file range(s); returns false when the client went away.
  // `sendHeadersOnly` for HEAD. Called at most once per exchange.
  struct FilePart {
    int64_t offset, length;
    std::string header;  // multipart part header, empty for a single range / whole file
  };
  virtual bool sendFile(int status, const Headers& headers, int fd, const std::vector<FilePart>& parts,
                        const std::string& trailer, bool headOnly) = 0;
  virtual std::shared_ptr<StreamWriter> startStream(int status, const Headers& headers) = 0;
  virtual std::shared_ptr<WebSocket> upgradeWebSocket(const Ctx& req) = 0;
};

class Ctx {
 public:
  Ctx(std::string method, std::string target, Headers headers, std::string body, std::string peerAddress,
      Context ctx, Transport* transport);

  // ---- request ----
  const std::string& method() const { return method_; }
  const std::string& target() const { return target_; }  // the request-target as sent
  const std::string& path() const { return path_; }        // decoded URL path, no query
  const std::string& rawPath() const { return rawPath_; }  // as sent, still percent-encoded
  const std::string& rawQuery() const { return rawQuery_; }
  std::string query(std::string_view key) const;  // first value, decoded; empty if absent
  std::optional<std::string> queryOpt(std::string_view key) const;
  std::string header(std::string_view name) const;  // first value; empty if absent
  const Headers& headers() const { return reqHeaders_; }
  const std::string& body() const { return body_; }
  std::string param(std::string_view name) const;  // path parameter (":id" -> "id")
  const std::string& peerAddress() const { return peer_; }  // "ip:port" of the direct peer
  std::string peerIP() const;                               // ip of the direct peer
  // The client address: when the peer is a trusted proxy, the rightmost X-Forwarded-For entry
  // that is no trusted proxy, else X-Real-IP; otherwise (and failing those) the peer.
  std::string clientIP() const;
  const Context& context() const { return ctx_; }

  // ---- values set by filters ----
  void set(const std::string& key, std::string value) { values_[key] = std::move(value); }
  std::string get(const std::string& key) const;  // empty when unset
  bool has(const std::string& key) const { return values_.count(key) > 0; }
  // What the route's inline test (Group::quick) found for this request, kept for its chain;
  // found<T>() must name the type the test kept. Null when nothing was kept.
  void keepFound(std::shared_ptr<const void> found) { found_ = std::move(found); }
  template <class T>
  std::shared_ptr<const T> found() const {
    return std::static_pointer_cast<const T>(found_);
  }

  // ---- chain ----
  void next();  // runs the rest of the chain
  void abort() { index_ = kAborted; }
  bool aborted() const { return index_ >= kAborted; }

  // ---- response ----
  int status() const { return status_; }
  void setStatus(int status) { status_ = status; }
  bool written() const { return written_; }  // a body or a status was committed
  void setHeader(const std::string& name, std::string value);
  void addHeader(const std::string& name, std::string value);
  const Headers& responseHeaders() const { return respHeaders_; }
  const std::string& responseBody() const { return respBody_; }

  void data(int status, std::string_view contentType, std::string body);
  void json(int status, const json::Json& value);     // application/json; charset=utf-8
  void string(int status, std::string text);           // text/plain; charset=utf-8
  void noBody(int status);                              // status only (204, 304, 500, ...)
  void redirect(int status, const std::string& location);
  // Convenience: the call ends the chain too.
  void abortWithStatus(int status) { noBody(status); abort(); }
  void abortWithJSON(int status, const json::Json& value) { json(status, value); abort(); }

  // Standard file serving (Last-Modified, conditional requests, ranges, multipart/byteranges,
  // 416, HEAD, type from extension or sniffed). Answers 404 when the file is missing.
  void serveFile(const std::string& filePath);
  std::shared_ptr<StreamWriter> startStream(int status, const Headers& headers);
  // nullptr (with 400 written, 405 for a method other than GET) when the request is no valid upgrade.
  std::shared_ptr<WebSocket> upgradeWebSocket();

  // True once the handler has taken over the connection (file sent, stream, WebSocket).
  bool hijacked() const { return hijacked_; }
  // Drops a buffered answer (status, headers, body) so another can be written; used by recovery.
  void resetResponse();
  // Records that `status` went out directly through the transport (file, stream, upgrade).
  void markHijacked(int status);

  // ---- wiring, used by the router and server ----
  void setHandlers(const HandlersChain* chain) { chain_ = chain; index_ = -1; }
  void setParams(std::vector<std::pair<std::string, std::string>> p) { params_ = std::move(p); }
  void setTrustedProxy(std::function<bool(const std::string& ip)> f) { trusted_ = std::move(f); }
  const std::vector<std::pair<std::string, std::string>>& params() const { return params_; }
  Transport* transport() const { return transport_; }

 private:
  std::string forwardedClient() const;
  static constexpr long kAborted = 1L << 40;
  std::string method_, target_, path_, rawPath_, rawQuery_;
  Headers reqHeaders_;
  std::string body_;
  std::string peer_;
  Context ctx_;
  Transport* transport_;
  std::vector<std::pair<std::string, std::string>> params_;
  std::map<std::string, std::string> values_;
  std::shared_ptr<const void> found_;
  const HandlersChain* chain_ = nullptr;
  long index_ = -1;
  int status_ = 200;
  bool written_ = false;
  bool hijacked_ = false;
  Headers respHeaders_;
  std::string respBody_;
  std::function<bool(const std::string&)> trusted_;
  mutable std::optional<std::multimap<std::string, std::string>> queryCache_;
};

}  // namespace corvanta::http
