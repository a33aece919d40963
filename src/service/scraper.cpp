/*
 * Enriches media rows with metadata from online providers. A single-record call and a library walk
 * both go through enrich, which derives a query and year from the row, has lookup ask the
 * providers, and then either stores the match and publishes it, marks the row "no_match", or
 * reports a provider failure without touching the row. The library walk adds pacing, counting and
 * the stop on a run of provider failures.
 */
#include "service/scraper.h"

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "platform/log/logger.h"
#include "repository/container.h"
#include "service/bangumi.h"
#include "service/episode_parser.h"
#include "service/fanart.h"
#include "service/thetvdb.h"
#include "service/tmdb.h"
#include "service/ws_hub.h"

namespace corvanta::service {

using model::Media;

ScraperService::ScraperService(const config::Config& cfg, log::Logger& log, repository::Container& repo,
                               ScraperProviders providers, Hub& hub)
    : cfg_(cfg), log_(log), repo_(repo), providers_(providers), hub_(hub) {}

// Bangumi counts without a key, while TMDb and TheTVDB need one. Fanart is left out because it
// only replaces artwork on a match that another provider found.
bool ScraperService::AnyEnabled() const {
  return (providers_.TMDb && !cfg_.Secrets.TMDbAPIKey.empty()) || providers_.Bangumi ||
         (providers_.TheTVDB && !cfg_.Secrets.TheTVDBAPIKey.empty());
}

ScraperService::Lookup ScraperService::lookup(const Context& ctx, const model::Library* library,
                                              const std::string& query, int year) const {
  Lookup out;
  // No provider can match an empty query; asking them would only count as a failure.
  if (query.empty()) return out;
  // Gives true once a match is held, which ends the search. A failure is kept even if a later
  // provider answers: when TheTVDB fails and TMDb finds nothing, the caller still sees the failure
  // and not a plain miss.
  auto consider = [&](Result<std::optional<Match>> r) {
    if (!r) out.failure = r.error();
    else if (*r) out.match = std::move(**r);
    return out.match.has_value();
  };
  // A row whose library is not found gets an empty type and so goes straight to TMDb.
  const std::string type = library ? library->Type : std::string();
  if (type == "tv" && providers_.TheTVDB && !cfg_.Secrets.TheTVDBAPIKey.empty() &&
      consider(providers_.TheTVDB->SearchSeries(ctx, query)))
    return out;
  if (type == "anime" && providers_.Bangumi && consider(providers_.Bangumi->Search(ctx, query))) return out;
  if (providers_.TMDb && !cfg_.Secrets.TMDbAPIKey.empty()) consider(providers_.TMDb->SearchMovie(ctx, query, year));
  return out;
}

void ScraperService::preferFanartArtwork(const Context& ctx, Match& m) const {
  if (!providers_.Fanart || cfg_.Secrets.FanartAPIKey.empty() || m.TMDbID <= 0) return;
  auto art = providers_.Fanart->MovieArtwork(ctx, m.TMDbID);
  // A failure keeps the search's own artwork.
  if (!art || !*art) return;
  // Each picture is replaced on its own, so a missing poster or backdrop leaves the search's one
  // in place.
  if (!(*art)->Poster.empty()) m.PosterURL = (*art)->Poster;
  if (!(*art)->Backdrop.empty()) m.BackdropURL = (*art)->Backdrop;
}

Result<ScraperService::Enriched> ScraperService::enrich(const Context& ctx, const Media& media) {
  auto library = repo_.Library.FindByID(ctx, media.LibraryID);
  if (!library) return fail(library.error());
  const CleanedQuery fromPath = CleanQuery(media.Path);
  const std::string query = media.Title.empty() ? fromPath.Query : CleanQuery(media.Title).Query;
  // The path's year is used even when the query comes from the title; a stored year of 0 counts as
  // unknown.
  const int year = media.Year != 0 ? media.Year : fromPath.Year;

  Lookup found = lookup(ctx, *library ? &**library : nullptr, query, year);
  if (!found.match) {
    // Must be tested before "no_match" is written, since that status would take the row out of the
    // pending ones.
    if (!found.failure.empty()) return Enriched{Outcome::ProviderFailed, found.failure};
    // Best effort: the record simply stays as it was when this write fails.
    (void)repo_.Media.SetScrapeStatus(ctx, media.ID, "no_match");
    return Enriched{Outcome::NoMatch, {}};
  }

  Match& m = *found.match;
  preferFanartArtwork(ctx, m);
  // Empty texts and a zero year are written too: the match replaces what the file name gave.
  const repository::MatchedMetadata stored{m.Title, m.Overview, m.PosterURL, m.BackdropURL,
                                           m.Rating, m.Year,     m.TMDbID,    m.BangumiID};
  if (auto r = repo_.Media.StoreMatch(ctx, media.ID, stored); !r) return fail(r.error());
  hub_.Publish(std::string(topic::Scrape), topic::scrapeMatched(media.ID, m.Title, m.TMDbID, m.BangumiID));
  return Enriched{Outcome::Matched, {}};
}

Status ScraperService::EnrichOne(const Context& ctx, const Media& media) {
  auto r = enrich(ctx, media);
  if (!r) return fail(r.error());
  if (r->outcome == Outcome::ProviderFailed) return fail(r->failure);
  return ok();
}

Result<int64_t> ScraperService::EnrichLibrary(const Context& ctx, const std::string& libraryID) {
  auto rows = repo_.Media.ListPendingScrape(ctx, libraryID);
  if (!rows) return fail(rows.error());

  int64_t count = 0, failed = 0;
  int failedInRow = 0;
  for (const auto& row : *rows) {
    if (ctx.cancelled()) return fail(Error(ctx.reason()));
    auto r = enrich(ctx, row);
    // Repository errors neither raise nor reset the failure run, and they are not part of the
    // "failed" total.
    if (!r) {
      log_.warn("enrich failed", {{"media", row.ID}, {"error", r.error()}});
      continue;
    }
    if (r->outcome == Outcome::ProviderFailed) {
      log_.warn("enrich failed", {{"media", row.ID}, {"error", r->failure}});
      ++failed;
      // The providers look unreachable: leave the rest "pending" for a later run.
      if (++failedInRow >= kOutageRun) {
        log_.warn("enrich stopped", {{"library_id", libraryID}, {"failed", failed}});
        break;
      }
      continue;
    }
    // Only consecutive failures count: four failures, one match and four more do not stop the
    // walk.
    failedInRow = 0;
    ctx.sleepFor(pause_.load());
    ++count;
  }
  // Also reached after an early stop, so listeners get the counts up to that point.
  hub_.Publish(std::string(topic::Scrape), topic::scrapeFinished(libraryID, count, failed));
  return count;
}

void ScraperService::StartLibrary(const std::string& libraryID) {
  tasks_.start([this, libraryID](const Context& ctx) { (void)EnrichLibrary(ctx, libraryID); });
}

}  // namespace corvanta::service
