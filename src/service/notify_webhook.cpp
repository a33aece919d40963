// Custom HTTP webhooks: a template or a JSON object, with extra headers from the channel.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "platform/http/url.h"
#include "service/notify_providers.h"
#include "service/notify_webhook.h"
#include "service/text.h"

namespace corvanta::service {
namespace {

// Cuts every leading and trailing character found in `chars` and keeps those in the middle: "  ab
// " with " " gives first 2, last 3 and so a length of 2.
std::string trim(std::string_view s, std::string_view chars) {
  size_t first = s.find_first_not_of(chars);
  // Text made up only of such characters, or empty text, has to leave here, because substr throws
  // when its start is npos.
  if (first == std::string_view::npos) return "";
  size_t last = s.find_last_not_of(chars);
  return std::string(s.substr(first, last - first + 1));
}

class WebhookProvider final : public NotifyProvider {
 public:
  Status ValidateConfig(const NotifyConfig& config) const override {
    if (setting(config, "url").empty()) return fail("webhook: url is required");
    return ok();
  }

  Status Send(const Context& ctx, const NotifyConfig& config, const NotifyEvent& event) const override {
    const std::string url = setting(config, "url");
    if (url.empty()) return fail("webhook: url is required");
    std::string method = setting(config, "method");
    // The lambda takes unsigned char because std::toupper is undefined for negative values, which
    // a plain char may hold.
    std::transform(method.begin(), method.end(), method.begin(), [](unsigned char c) { return std::toupper(c); });
    if (method.empty()) method = "POST";
    // all_of is true for an empty range, so the default has to be filled in before this test. A
    // method with a space or line break in it would spoil the request line.
    if (!std::all_of(method.begin(), method.end(), http::isTokenChar)) return fail("webhook: invalid method");

    std::string body;
    if (auto tmpl = setting(config, "body_template"); !tmpl.empty()) {
      // Only title, message and type have placeholders; the entries of event.Data reach the
      // receiver in the JSON form below and not through a template.
      body = replaceAll(replaceAll(replaceAll(tmpl, "{{title}}", event.Title), "{{message}}", event.Message),
                        "{{type}}", event.Type);
    } else {
      json::Json obj = json::Json::object();
      obj["type"] = event.Type;
      obj["title"] = event.Title;
      obj["message"] = event.Message;
      // Starting from an explicit object makes an event without data send "data": {} rather than
      // null.
      json::Json data = json::Json::object();
      for (const auto& [k, v] : event.Data) data[k] = v;
      obj["data"] = std::move(data);
      body = json::dump(obj);
    }
    JsonDelivery d = postJson(url, "", std::move(body));
    // Method and headers are set on the finished delivery, before deliver reads it. The headers
    // come from free text, and entries that cannot be used are dropped without failing the send.
    d.method = method;
    d.extraHeaders = parseHeadersJSON(setting(config, "headers_json"));
    auto answer = deliver(ctx, d);
    if (!answer) return fail(answer.error());
    if (answer->status >= 400) return fail(fmt::format("webhook error {}: {}", answer->status, answer->body));
    return ok();
  }
};

}  // namespace

// Walks the text between the braces piece by piece, cutting at commas and then at each piece's
// first colon. For {"X-A": "1", "X-B": "2"} the pieces are "X-A": "1" and "X-B": "2", which give
// two pairs in that order. A repeated name gives repeated pairs.
std::vector<std::pair<std::string, std::string>> parseHeadersJSON(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  // This string owns the characters that `inner` and `piece` point into, so it has to outlive the
  // loop.
  std::string trimmed = trim(text, " \t\r\n\v\f");
  // The size test goes first because front() and back() are undefined on an empty string. It also
  // keeps size() - 2 from wrapping; "{}" passes and yields no pairs.
  if (trimmed.size() < 2 || trimmed.front() != '{' || trimmed.back() != '}') return out;
  std::string_view inner(trimmed);
  inner = inner.substr(1, inner.size() - 2);
  while (true) {
    size_t comma = inner.find(',');
    std::string_view piece = inner.substr(0, comma);
    // Only the first colon separates, so a value may contain more of them: X:a:b gives the value
    // a:b. A piece without a colon is skipped.
    if (size_t colon = piece.find(':'); colon != std::string_view::npos) {
      // Two passes: blanks outside the quotes go first, then the quotes themselves, so blanks
      // inside the quotes are kept.
      std::string name = trim(trim(piece.substr(0, colon), " \t\r\n\v\f"), "\"");
      std::string value = trim(trim(piece.substr(colon + 1), " \t\r\n\v\f"), "\"");
      // A name or value that could not stand in a header line is left out.
      bool sound = !name.empty() && std::all_of(name.begin(), name.end(), http::isTokenChar) &&
                   value.find_first_of("\r\n") == std::string::npos;
      if (sound) out.emplace_back(http::canonicalHeaderKey(name), value);
    }
    // Tested after the piece is handled, so the last one is not lost. Going on with npos would add
    // 1, wrap to 0, remove nothing and loop forever.
    if (comma == std::string_view::npos) break;
    inner.remove_prefix(comma + 1);
  }
  return out;
}

std::unique_ptr<NotifyProvider> NewWebhookProvider() { return std::make_unique<WebhookProvider>(); }

}  // namespace corvanta::service
