/*
 * Searches TheTVDB for a series and turns the first result into a Match. SearchSeries obtains a
 * bearer token through Login, which answers from a mutex-guarded cache or performs a login
 * request, and then sends the search itself without holding the lock. Failures of the login, the
 * request or the decoding are passed up as errors, whereas an answer without results is an empty
 * optional.
 */
#include "service/thetvdb.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "platform/client/url.h"
#include "service/provider_http.h"

namespace corvanta::service {

TheTVDBProvider::TheTVDBProvider(const config::Config& cfg, log::Logger& log)
    : cfg_(cfg),
      log_(log),
      client_(provider::timeoutOnly(std::chrono::seconds(15))),
      base_(cfg.Endpoints.TheTVDBAPI) {}

Result<std::string> TheTVDBProvider::Login(const Context& ctx) {
  std::lock_guard lk(mu_);
  // The cached token is copied into the result while the lock is held, so a later login cannot
  // change what this caller uses.
  if (Clock::now() < tokenExp_ && !token_.empty()) return token_;
  client::Request req = provider::request("POST", base_ + "/v4/login");
  req.headers.push_back({"Content-Type", "application/json"});
  req.body = json::dump(json::Json{{"apikey", cfg_.Secrets.TheTVDBAPIKey}});
  auto answer =
      provider::fetchJSON(client_, ctx, req, [](long status) { return Error(fmt::format("thetvdb login: {}", status)); });
  if (!answer) return fail(answer.error());
  std::string token;
  auto st = provider::decode("thetvdb login", [&] { token = provider::str(provider::member(*answer, "data"), "token"); });
  if (!st) return fail(st.error());
  // An empty token is stored too; the next call logs in again.
  token_ = token;
  // The 24 hours count from the moment the answer has been decoded. A failed request or decode
  // returns earlier and leaves both cached values alone.
  tokenExp_ = Clock::now() + std::chrono::hours(24);
  return token;
}

Result<std::optional<Match>> TheTVDBProvider::SearchSeries(const Context& ctx, const std::string& query) {
  // Tested before Login, so a missing key or an empty query costs no request.
  if (cfg_.Secrets.TheTVDBAPIKey.empty() || query.empty()) return std::nullopt;
  auto token = Login(ctx);
  if (!token) return fail(token.error());
  client::Request req =
      provider::request("GET", base_ + "/v4/search?query=" + client::percentEscape(query) + "&type=series");
  req.headers.push_back({"Authorization", "Bearer " + *token});
  auto answer =
      provider::fetchJSON(client_, ctx, req, [](long status) { return Error(fmt::format("thetvdb search: {}", status)); });
  if (!answer) return fail(answer.error());
  std::optional<Match> out;
  auto st = provider::decode("thetvdb search", [&] {
    const json::Json* e = provider::first(*answer, "data");
    // Leaving the lambda here keeps out empty, which the caller sees as no match and not as an
    // error.
    if (!e) return;
    Match m;
    m.Title = provider::str(*e, "name");
    m.Overview = provider::str(*e, "overview");
    m.PosterURL = provider::str(*e, "image_url");
    m.Year = yearOf(provider::str(*e, "year"));
    out = std::move(m);
  });
  if (!st) return fail(st.error());
  return out;
}

}  // namespace corvanta::service
