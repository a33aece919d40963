/*
 * Joins the AI service to the media library and the watch history. A search has the service turn
 * the user's text into an intent and then looks up that intent's query in the library;
 * recommendations send recently watched titles and return suggested ones. When the AI service
 * fails, either request ends with 500.
 */
#include "handler/ai.h"

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "handler/response.h"
#include "middleware/auth.h"
#include "model/json_form.h"
#include "platform/http/bind.h"
#include "service/ai.h"
#include "service/media.h"
#include "service/playback.h"
#include "service/text.h"

namespace corvanta::handler {

namespace {

constexpr int64_t kSearchLimit = 60;
constexpr int64_t kHistoryEntries = 10;
constexpr int kRecommendations = 8;

}  // namespace

void aiStatusHandler(const config::Config& cfg, const service::AIService& ai, http::Ctx& c) {
  json::Json out = json::Json::object();
  out["enabled"] = ai.Enabled();
  // Provider and model come from the configuration and are reported even when the service is not
  // enabled.
  out["provider"] = cfg.AI.Provider;
  out["model"] = cfg.AI.Model;
  c.json(200, out);
}

void smartSearchHandler(const service::MediaService& media, const service::AIService& ai, http::Ctx& c) {
  std::string query;
  auto bound = http::Binder("smartSearchReq").field("query", &query, {http::required()}).bind(c.body());
  if (!bound) return PlainError(c, 400, bound.error().message());
  auto intent = ai.SmartSearch(c.context(), query);
  if (!intent) return PlainError(c, 500, intent.error().message());
  // Only the query searches; the other fields are for the client to show.
  auto items = media.SearchMedia(c.context(), intent->Query, kSearchLimit);
  json::Json out = json::Json::object();
  out["intent"] = service::toJSON(*intent);
  // A failed library search is not reported as an error: items is null both then and when nothing
  // matched, and the intent is still sent.
  out["items"] = items && !items->empty() ? model::toJson(*items) : json::Json(nullptr);
  c.json(200, out);
}

void aiRecommendHandler(const service::PlaybackService& playback, const service::AIService& ai, http::Ctx& c) {
  auto history = playback.RecentHistory(c.context(), middleware::GetUserID(c), kHistoryEntries);
  if (!history) return PlainError(c, 500, history.error().message());
  std::vector<std::string> titles;
  // Entries without media or with a blank title are skipped, so Recommend may get fewer titles
  // than kHistoryEntries, or none at all.
  for (const auto& h : *history)
    if (h.Media && !service::trimSpace(h.Media->Title).empty()) titles.push_back(h.Media->Title);
  auto suggested = ai.Recommend(c.context(), titles, kRecommendations);
  if (!suggested) return PlainError(c, 500, suggested.error().message());
  json::Json out = json::Json::object();
  // A missing list and an empty one both answer null, not [].
  out["titles"] = *suggested && !(*suggested)->empty() ? json::Json(**suggested) : json::Json(nullptr);
  c.json(200, out);
}

}  // namespace corvanta::handler
