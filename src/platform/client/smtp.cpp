#include "platform/client/smtp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/crypto/base64.h"
#include "platform/unique_fd.h"

namespace corvanta::client {
namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kMaxLine = 64 * 1024;  // a reply line longer than this is not SMTP

std::string sslError(const char* what) {
  unsigned long code = ERR_get_error();
  char text[256] = "";
  if (code) ERR_error_string_n(code, text, sizeof text);
  return code ? std::string(what) + ": " + text : std::string(what);
}

bool isLocalhost(const std::string& host) { return host == "localhost" || host == "127.0.0.1" || host == "::1"; }

bool isIPAddress(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

struct SmtpSession::Impl {
  explicit Impl(Context c) : ctx(std::move(c)) {}
  Context ctx;
  std::string host;
  Clock::time_point deadline;
  UniqueFd fd;
  SSL_CTX* sslCtx = nullptr;
  SSL* ssl = nullptr;
  std::string inbuf;
  std::vector<std::string> extensions;  // upper-cased keywords of the last EHLO answer
  std::atomic<bool> closedByCancel{false};
  std::unique_ptr<CancelHook> hook;

  ~Impl() {
    hook.reset();
    if (ssl) SSL_free(ssl);
    if (sslCtx) SSL_CTX_free(sslCtx);
  }

  Error ioError(const std::string& what) const {
    if (ctx.cancelled()) return Error(ctx.reason());
    return Error(what);
  }

  // Waits until fd is ready for `events`, within the deadline; false on time-out or cancel.
  Status waitFor(short events) {
    for (;;) {
      if (ctx.cancelled()) return fail(ctx.reason());
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return fail("i/o timeout");
      pollfd p{fd.get(), events, 0};
      int n = ::poll(&p, 1, int(std::min<long long>(left, 1000)));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(std::string("poll: ") + std::strerror(errno));
      if (n > 0) return ok();
    }
  }

  Status connect(int port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    if (int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0)
      return fail("lookup " + host + ": " + gai_strerror(rc));
    std::string lastError = "no address";
    for (addrinfo* a = found; a; a = a->ai_next) {
      fd.reset(::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
      if (!fd.valid()) continue;
      if (::connect(fd.get(), a->ai_addr, a->ai_addrlen) == 0) break;
      if (errno == EINPROGRESS) {
        if (auto st = waitFor(POLLOUT); !st) {
          lastError = st.error().message();
        } else {
          int err = 0;
          socklen_t len = sizeof err;
          getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
          if (err == 0) break;
          lastError = std::strerror(err);
        }
      } else {
        lastError = std::strerror(errno);
      }
      fd.reset();
    }
    freeaddrinfo(found);
    if (!fd.valid()) return fail("dial tcp " + host + ":" + service + ": " + lastError);
    return ok();
  }

  // Drives one SSL call that may want to read or write, within the deadline.
  template <class Op>
  Result<int> sslCall(Op op) {
    for (;;) {
      int n = op();
      if (n > 0) return n;
      int err = SSL_get_error(ssl, n);
      if (err == SSL_ERROR_WANT_READ) {
        if (auto st = waitFor(POLLIN); !st) return fail(st.error());
      } else if (err == SSL_ERROR_WANT_WRITE) {
        if (auto st = waitFor(POLLOUT); !st) return fail(st.error());
      } else if (err == SSL_ERROR_ZERO_RETURN) {
        return 0;
      } else {
        return fail(ioError(sslError("tls")));
      }
    }
  }

  Status handshake() {
    sslCtx = SSL_CTX_new(TLS_client_method());
    if (!sslCtx) return fail(sslError("tls"));
    SSL_CTX_set_min_proto_version(sslCtx, TLS1_2_VERSION);
    SSL_CTX_set_default_verify_paths(sslCtx);
    SSL_CTX_set_verify(sslCtx, SSL_VERIFY_PEER, nullptr);
    ssl = SSL_new(sslCtx);
    if (!ssl) return fail(sslError("tls"));
    SSL_set_fd(ssl, fd.get());
    if (isIPAddress(host)) {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
    } else {
      SSL_set_tlsext_host_name(ssl, host.c_str());
      SSL_set1_host(ssl, host.c_str());
    }
    auto done = sslCall([&] { return SSL_connect(ssl); });
    if (!done) {
      long verify = SSL_get_verify_result(ssl);
      if (verify != X509_V_OK) return fail(std::string("tls: ") + X509_verify_cert_error_string(verify));
      return fail(done.error());
    }
    if (*done == 0) return fail(ioError("tls: connection closed during handshake"));
    return ok();
  }

  Status writeAll(std::string_view data) {
    while (!data.empty()) {
      if (ssl) {
        auto n = sslCall([&] { return SSL_write(ssl, data.data(), int(data.size())); });
        if (!n) return fail(n.error());
        if (*n == 0) return fail(ioError("connection closed"));
        data.remove_prefix(size_t(*n));
        continue;
      }
      ssize_t n = ::send(fd.get(), data.data(), data.size(), MSG_NOSIGNAL);
      if (n > 0) {
        data.remove_prefix(size_t(n));
      } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        if (auto st = waitFor(POLLOUT); !st) return st;
      } else {
        return fail(ioError(std::string("write: ") + std::strerror(errno)));
      }
    }
    return ok();
  }

  Result<std::string> readLine() {
    for (;;) {
      if (auto nl = inbuf.find('\n'); nl != std::string::npos) {
        std::string line = inbuf.substr(0, nl);
        inbuf.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      if (inbuf.size() > kMaxLine) return fail("smtp: reply line too long");
      char buf[4096];
      if (ssl) {
        auto n = sslCall([&] { return SSL_read(ssl, buf, sizeof buf); });
        if (!n) return fail(n.error());
        if (*n == 0) return fail(ioError("EOF"));
        inbuf.append(buf, size_t(*n));
        continue;
      }
      ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
      if (n > 0) {
        inbuf.append(buf, size_t(n));
      } else if (n == 0) {
        return fail(ioError("EOF"));
      } else if (errno == EAGAIN || errno == EINTR) {
        if (auto st = waitFor(POLLIN); !st) return fail(st.error());
      } else {
        return fail(ioError(std::string("read: ") + std::strerror(errno)));
      }
    }
  }

  struct Reply {
    int code = 0;
    std::string text;  // the lines' texts joined by "\n"
  };

  Result<Reply> readReply() {
    Reply r;
    for (;;) {
      auto line = readLine();
      if (!line) return fail(line.error());
      if (line->size() < 3 || !std::isdigit(static_cast<unsigned char>((*line)[0])))
        return fail("smtp: malformed reply: " + *line);
      int code = std::atoi(line->substr(0, 3).c_str());
      if (r.code && code != r.code) return fail("smtp: malformed multi-line reply");
      r.code = code;
      if (!r.text.empty()) r.text += '\n';
      if (line->size() > 4) r.text += line->substr(4);
      if (line->size() == 3 || (*line)[3] != '-') return r;
    }
  }

  // Sends a command (without its line end) and expects a reply with the given code.
  Result<Reply> cmd(int expect, const std::string& line) {
    if (line.find_first_of("\r\n") != std::string::npos) return fail("smtp: a command must not contain CR or LF");
    if (auto st = writeAll(line + "\r\n"); !st) return fail(st.error());
    return expectReply(expect);
  }

  Result<Reply> expectReply(int expect) {
    auto r = readReply();
    if (!r) return r;
    if (r->code != expect) return fail(std::to_string(r->code) + " " + r->text);
    return r;
  }
};

SmtpSession::SmtpSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SmtpSession::~SmtpSession() = default;

Result<std::unique_ptr<SmtpSession>> SmtpSession::Dial(const Context& ctx, const std::string& host, int port,
                                                      bool implicitTLS, std::chrono::milliseconds timeout) {
  // OpenSSL writes with write(2): a peer that went away must not end the process.
  static std::once_flag ignorePipe;
  std::call_once(ignorePipe, [] { ::signal(SIGPIPE, SIG_IGN); });
  auto impl = std::make_unique<Impl>(ctx);
  impl->host = host;
  impl->deadline = Clock::now() + timeout;
  if (auto d = ctx.deadline(); d && *d < impl->deadline) impl->deadline = *d;
  if (auto st = impl->connect(port); !st) return fail(st.error());
  // Cancellation closes the socket under a blocked poll, which then returns at once.
  impl->hook = std::make_unique<CancelHook>(ctx, [fd = impl->fd.get()] { ::shutdown(fd, SHUT_RDWR); });
  if (implicitTLS)
    if (auto st = impl->handshake(); !st) return fail(st.error());
  if (auto greeting = impl->expectReply(220); !greeting) return fail(greeting.error());
  return std::unique_ptr<SmtpSession>(new SmtpSession(std::move(impl)));
}

Status SmtpSession::Hello(std::string_view localName) {
  auto r = impl_->cmd(250, "EHLO " + std::string(localName));
  if (!r) {
    // A server without the extended greeting gets the plain one (and offers no extensions).
    impl_->extensions.clear();
    if (auto helo = impl_->cmd(250, "HELO " + std::string(localName)); !helo) return fail(helo.error());
    return ok();
  }
  impl_->extensions.clear();
  size_t start = r->text.find('\n');  // the first line names the server
  while (start != std::string::npos) {
    size_t end = r->text.find('\n', start + 1);
    std::string line = r->text.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
    impl_->extensions.push_back(upper(line));
    start = end;
  }
  return ok();
}

bool SmtpSession::Extension(std::string_view name) const {
  std::string want = upper(name);
  for (const auto& e : impl_->extensions)
    if (e == want || e.starts_with(want + " ")) return true;
  return false;
}

Status SmtpSession::StartTLS() {
  if (auto r = impl_->cmd(220, "STARTTLS"); !r) return fail(r.error());
  if (auto st = impl_->handshake(); !st) return st;
  return Hello();
}

Status SmtpSession::AuthPlain(const std::string& user, const std::string& password) {
  if (!impl_->ssl && !isLocalhost(impl_->host)) return fail("unencrypted connection");
  std::string credentials = std::string(1, '\0') + user + std::string(1, '\0') + password;
  if (auto r = impl_->cmd(235, "AUTH PLAIN " + crypto::base64Encode(credentials)); !r) return fail(r.error());
  return ok();
}

Status SmtpSession::Mail(const std::string& from) {
  if (auto r = impl_->cmd(250, "MAIL FROM:<" + from + ">"); !r) return fail(r.error());
  return ok();
}

Status SmtpSession::Rcpt(const std::string& to) {
  if (auto reply = impl_->cmd(250, "RCPT TO:<" + to + ">"); !reply) {
    // 251 (will forward) is success too.
    if (reply.error().message().starts_with("251 ")) return ok();
    return fail(reply.error());
  }
  return ok();
}

Status SmtpSession::Data(std::string_view message) {
  if (auto r = impl_->cmd(354, "DATA"); !r) return fail(r.error());
  std::string out;
  out.reserve(message.size() + 16);
  bool lineStart = true;
  for (char c : message) {
    if (lineStart && c == '.') out += '.';
    out += c;
    lineStart = c == '\n';
  }
  if (!out.ends_with("\r\n")) out += "\r\n";
  out += ".\r\n";
  if (auto st = impl_->writeAll(out); !st) return st;
  if (auto r = impl_->expectReply(250); !r) return fail(r.error());
  return ok();
}

Status SmtpSession::Quit() {
  if (auto r = impl_->cmd(221, "QUIT"); !r) return fail(r.error());
  return ok();
}

bool SmtpSession::encrypted() const { return impl_->ssl != nullptr; }

}  // namespace corvanta::client
