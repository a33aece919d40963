/*
 * Looks a title up in Bangumi's search and turns the first hit into a Match. Transport and status
 * errors come from the fetch, errors in reading the answer from the decode step, and both are
 * returned as failures, whereas no hit is a success without a value.
 */
#include "service/bangumi.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "platform/client/url.h"
#include "service/episode_parser.h"
#include "service/provider_http.h"

namespace corvanta::service {

BangumiProvider::BangumiProvider(const config::Config& cfg, log::Logger& log)
    : cfg_(cfg),
      log_(log),
      client_(provider::timeoutOnly(std::chrono::seconds(15))),
      base_(cfg.Endpoints.BangumiAPI) {}

Result<std::optional<Match>> BangumiProvider::Search(const Context& ctx, const std::string& query) const {
  if (query.empty()) return std::nullopt;
  // The query is a single path segment, so a slash or question mark in a title has to be escaped.
  const std::string url = base_ + "/search/subject/" + client::pathEscape(query) + "?type=2&responseGroup=small";
  client::Request req = provider::request("GET", url);
  // The service asks clients to name themselves with a contact page.
  req.headers.push_back({"User-Agent", fmt::format("{} ({})", provider::kUserAgent, cfg_.Endpoints.HomePage)});
  const std::string token(text::trimSpace(cfg_.Secrets.BangumiToken));
  if (!token.empty()) req.headers.push_back({"Authorization", "Bearer " + token});
  auto answer =
      provider::fetchJSON(client_, ctx, req, [&](long status) { return Error(fmt::format("bangumi {}: {}", url, status)); });
  if (!answer) return fail(answer.error());
  std::optional<Match> out;
  // A return inside the lambda leaves only the lambda, with out still empty. out is assigned last,
  // so a half-filled Match is never returned.
  auto st = provider::decode("bangumi search", [&] {
    if (provider::integer(*answer, "results") == 0) return;
    const json::Json* s = provider::first(*answer, "list");
    if (!s) return;
    Match m;
    m.BangumiID = provider::integer(*s, "id");
    m.Title = provider::str(*s, "name_cn");
    // name_cn is preferred; name steps in only when that is empty.
    if (m.Title.empty()) m.Title = provider::str(*s, "name");
    m.Overview = provider::str(*s, "summary");
    m.PosterURL = provider::str(provider::member(*s, "images"), "large");
    m.Rating = provider::number(provider::member(*s, "rating"), "score");
    m.Year = yearOf(provider::str(*s, "air_date"));
    out = std::move(m);
  });
  if (!st) return fail(st.error());
  return out;
}

}  // namespace corvanta::service
