#pragma once
// A small SMTP client for sending one message per session: connect (TLS from the first byte,
// or clear with an optional STARTTLS upgrade), EHLO, AUTH PLAIN, MAIL, RCPT, DATA, QUIT.
// Certificates are verified against the system's trust store (SSL_CERT_FILE / SSL_CERT_DIR
// are honoured) with the host as server name; TLS 1.2 is the lowest version.
//
// Every exchange is bounded by one deadline (the session's time-out or the Context's, the
// earlier) and by the Context's cancellation, which closes the connection at once.
// A server reply other than the expected code fails with "<code> <text>" as the server sent it.
// PLAIN credentials are never sent on a clear connection, except to the local machine.
//
// One SmtpSession belongs to one thread.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "platform/context.h"
#include "platform/error.h"

namespace corvanta::client {

class SmtpSession {
 public:
  // Connects and reads the greeting (after the TLS handshake when implicitTLS).
  static Result<std::unique_ptr<SmtpSession>> Dial(const Context& ctx, const std::string& host, int port,
                                                   bool implicitTLS, std::chrono::milliseconds timeout);
  ~SmtpSession();
  SmtpSession(const SmtpSession&) = delete;
  SmtpSession& operator=(const SmtpSession&) = delete;

  Status Hello(std::string_view localName = "localhost");
  // True when the last EHLO answer listed the extension (compared without regard to case).
  bool Extension(std::string_view name) const;
  Status StartTLS();
  Status AuthPlain(const std::string& user, const std::string& password);
  Status Mail(const std::string& from);
  Status Rcpt(const std::string& to);
  // Sends the message (lines ending in CR LF) with dot-stuffing and the final ".".
  Status Data(std::string_view message);
  Status Quit();
  bool encrypted() const;

 private:
  struct Impl;
  explicit SmtpSession(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvanta::client
