#pragma once
// AIService: the optional assistant over an OpenAI-style chat-completions service. It turns a
// free-text search into a structured search intent and suggests titles from a watch history.
// Everything comes from the "ai" section of the configuration file; with the assistant off no
// request is sent (search falls back to the raw query, recommendations are none).
//
// Owned by the service container. No mutable state, so any thread may call it; every call
// makes its own request, bounded by the client's time-out (ai.timeout, 30 s when not
// positive) and the caller's context.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/client/http_client.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/json/json.h"

namespace corvanta::config {
struct AIConfig;
}
namespace corvanta::log {
class Logger;
}

namespace corvanta::service {

inline const Error ErrEmptyCompletion = Error::named("ai: empty completion");

struct SearchIntent {
  std::string Query;
  int64_t Year = 0;
  std::string Genre;
  std::string Type;
  std::string Sort;
  std::string Language;
};
json::Json toJSON(const SearchIntent& intent);

// Fills intent from a JSON object reply, keys matched without regard to case. Fails when the
// text is no JSON object or a value does not fit its field; the fields that fitted stay set.
Status decodeIntent(std::string_view reply, SearchIntent& intent);
// The titles of a comma-separated reply: each piece trimmed, then stripped of quotes and
// backticks at both ends; empty pieces dropped.
std::vector<std::string> splitTitles(std::string_view reply);

class AIService {
 public:
  AIService(const config::AIConfig& cfg, log::Logger& log);

  // On, with a key that is not blank.
  bool Enabled() const;
  // The intent of a free-text query (the raw query when off); the call's error when it fails.
  Result<SearchIntent> SmartSearch(const Context& ctx, const std::string& raw) const;
  // Suggested titles; none (no request) when off or without history.
  Result<std::optional<std::vector<std::string>>> Recommend(const Context& ctx,
                                                            const std::vector<std::string>& history,
                                                            int maximum) const;

  // One chat completion: the reply's text, trimmed.
  Result<std::string> complete(const Context& ctx, const std::string& system, const std::string& user) const;

 private:
  const config::AIConfig& cfg_;
  log::Logger& log_;
  client::HttpClient http_;
};

}  // namespace corvanta::service
