// E-mail deliveries over SMTP: TLS from the first byte unless "tls" says otherwise, else a
// clear connection upgraded with STARTTLS when offered. The exchange is bounded by 30 s and
// by the caller's context.
#include "service/notify_email.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <charconv>

#include "platform/client/smtp.h"
#include "platform/crypto/base64.h"
#include "service/notify_providers.h"
#include "service/text.h"

namespace corvanta::service {
namespace {

constexpr std::chrono::seconds kSmtpTimeout{30};

// Accepts a string only if the whole of it is a number that fits an int: "465" gives 465, while
// "465x", " 465", an empty string and "99999999999" give nothing.
std::optional<int> decimal(const std::string& s) {
  int v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// RFC 2045: lines of at most 76 characters.
std::string base64Lines(std::string_view body) {
  std::string encoded = crypto::base64Encode(body), out;
  // 120 input bytes encode to 160 characters and so make lines of 76, 76 and 8. The last line ends
  // in CR LF too, and an empty body yields no line.
  for (size_t at = 0; at < encoded.size(); at += 76) out += encoded.substr(at, 76) + "\r\n";
  return out;
}

// Turns an event into one mail and sends it in a fresh SMTP session per call. Configuration,
// addresses and message are all settled before the server is dialled, so a bad setting fails
// without network traffic.
class EmailProvider final : public NotifyProvider {
 public:
  Status ValidateConfig(const NotifyConfig& config) const override {
    // The first missing key in this order is the one reported: with smtp_port and to both empty,
    // the error names smtp_port. The password is not demanded here or in Send.
    for (const char* key : {"smtp_host", "smtp_port", "username", "from", "to"})
      if (setting(config, key).empty()) return fail(fmt::format("email: {} is required", key));
    if (!decimal(setting(config, "smtp_port"))) return fail("email: invalid smtp_port");
    return ok();
  }

  Status Send(const Context& ctx, const NotifyConfig& config, const NotifyEvent& event) const override {
    const std::string host = setting(config, "smtp_host"), portText = setting(config, "smtp_port"),
                      user = setting(config, "username"), from = setting(config, "from"), to = setting(config, "to");
    if (host.empty() || portText.empty() || user.empty() || from.empty() || to.empty())
      return fail("email: smtp_host, smtp_port, username, from, and to are required");
    auto port = decimal(portText);
    if (!port) return fail("email: invalid smtp_port: " + portText);
    // The sender is checked here because buildEmailMessage writes addresses into the headers as
    // they come; emailRecipients does the same check for each recipient.
    if (auto st = checkEmailAddress(from); !st) return st;
    auto recipients = emailRecipients(to);
    if (!recipients) return fail(recipients.error());
    const std::string tls = setting(config, "tls");
    // Only these three exact spellings turn off TLS from the start; an empty value, "False" or
    // "off" keeps it on.
    const bool plain = tls == "false" || tls == "0" || tls == "no";
    const std::string message = buildEmailMessage(from, *recipients, event);
    const std::string password = setting(config, "password");
    return plain ? sendPlain(ctx, host, *port, user, password, from, *recipients, message)
                 : sendTLS(ctx, host, *port, user, password, from, *recipients, message);
  }

 private:
  static Status sendTLS(const Context& ctx, const std::string& host, int port, const std::string& user,
                        const std::string& password, const std::string& from, const std::vector<std::string>& to,
                        const std::string& message) {
    auto session = client::SmtpSession::Dial(ctx, host, port, true, kSmtpTimeout);
    if (!session) {
      // The greeting is read by Dial too; a refused greeting is the client's failure.
      const auto& text = session.error().message();
      // A message that begins with a digit is taken for an SMTP reply code, so the server answered
      // and refused; other text is reported as a failed dial. The cast is needed because isdigit
      // is undefined for negative char values.
      bool greeting = !text.empty() && std::isdigit(static_cast<unsigned char>(text[0]));
      return fail(wrap(greeting ? "email smtp client" : "email tls dial", session.error()));
    }
    auto& s = **session;
    // The steps follow the order SMTP demands: greeting, login, sender, recipients, data. Each
    // error is wrapped with the name of its step, and a failed greeting counts as "email auth".
    if (auto st = s.Hello(); !st) return fail(wrap("email auth", st.error()));
    if (auto st = s.AuthPlain(user, password); !st) return fail(wrap("email auth", st.error()));
    if (auto st = s.Mail(from); !st) return fail(wrap("email mail from", st.error()));
    // One refused recipient ends the send before Data, so none of the others gets the mail either.
    for (const auto& r : to)
      if (auto st = s.Rcpt(r); !st) return fail(wrap("email rcpt to", st.error()));
    if (auto st = s.Data(message); !st) return fail(wrap("email data", st.error()));
    return s.Quit();
  }

  // The same exchange on a connection that starts in clear text; errors are passed on without the
  // step names that sendTLS adds.
  static Status sendPlain(const Context& ctx, const std::string& host, int port, const std::string& user,
                          const std::string& password, const std::string& from, const std::vector<std::string>& to,
                          const std::string& message) {
    auto session = client::SmtpSession::Dial(ctx, host, port, false, kSmtpTimeout);
    if (!session) return fail(session.error());
    auto& s = **session;
    if (auto st = s.Hello(); !st) return st;
    // The upgrade has to come before the login, so that the password travels encrypted wherever
    // the server offers STARTTLS. If the upgrade fails, the send stops and does not go on in clear
    // text.
    if (s.Extension("STARTTLS"))
      if (auto st = s.StartTLS(); !st) return st;
    if (!s.Extension("AUTH")) return fail("smtp: server doesn't support AUTH");
    if (auto st = s.AuthPlain(user, password); !st) return st;
    if (auto st = s.Mail(from); !st) return st;
    for (const auto& r : to)
      if (auto st = s.Rcpt(r); !st) return st;
    if (auto st = s.Data(message); !st) return st;
    return s.Quit();
  }
};

}  // namespace

// Refuses only what would break the header lines or the angle brackets around an address, and the
// empty string; it does not test for a well-formed mailbox.
Status checkEmailAddress(const std::string& address) {
  if (address.empty() || address.find_first_of("\r\n<>") != std::string::npos)
    return fail("email: invalid address: " + address);
  return ok();
}

// The first bad part fails the whole list. "a, b" gives two recipients, while "a," fails because
// the part after the comma is empty. On success the list has at least one entry, and duplicates
// are kept.
Result<std::vector<std::string>> emailRecipients(const std::string& to) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t comma = to.find(',', start);
    std::string part(trimSpace(std::string_view(to).substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    if (auto st = checkEmailAddress(part); !st) return fail(st.error());
    out.push_back(std::move(part));
    // Must leave the loop before the next line: npos + 1 wraps to 0 and would start the scan over
    // without end.
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

// Expects from and to to have passed checkEmailAddress; only the title is cleaned here, character
// by character, so a CR LF pair in it becomes two spaces.
std::string buildEmailMessage(const std::string& from, const std::vector<std::string>& to, const NotifyEvent& event) {
  std::string title = event.Title;
  for (auto& c : title)
    if (c == '\r' || c == '\n') c = ' ';
  std::string recipients;
  for (const auto& r : to) recipients += (recipients.empty() ? "<" : ", <") + r + ">";
  std::string body = event.Message;
  if (!event.Data.empty()) {
    body += "\n\n---\n详细信息:\n";
    for (const auto& [k, v] : event.Data) body += "  " + k + ": " + valueText(v) + "\n";
  }
  // The lone CR LF before the body is the empty line that ends the headers. Base64 lets the body
  // carry UTF-8 text and bare line feeds inside ASCII lines of limited length.
  return "From: \"Corvanta\" <" + from + ">\r\n" + "To: " + recipients + "\r\n" + "Subject: [Corvanta] " + title +
         "\r\n" + "MIME-Version: 1.0\r\n" + "Content-Type: text/plain; charset=\"utf-8\"\r\n" +
         "Content-Transfer-Encoding: base64\r\n" + "\r\n" + base64Lines(body);
}

std::unique_ptr<NotifyProvider> NewEmailProvider() { return std::make_unique<EmailProvider>(); }

}  // namespace corvanta::service
