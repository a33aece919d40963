#pragma once
// ScraperService turns a media record whose title came from a file name into a record with a
// proper title, overview, artwork, rating, year and provider ids: it picks providers by the
// library's type (TheTVDB for "tv", Bangumi for "anime", then TMDb for every type), asks them
// in turn, prefers Fanart.tv artwork for TMDb matches, writes the result into the media row
// and publishes "scrape" events. The scanner hands every completed scan to EnrichLibrary.
//
// A provider that fails (unreachable, an error status, an undecodable answer) is not "no
// match": when no provider matched and one failed, the record stays "pending" for the next
// run, and a library run that meets kOutageRun such records in a row stops there.
//
// Owned by the service container. No lock and no mutable state besides the pause: any number
// of EnrichOne calls and library runs may overlap (the later write to a row wins).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "model/library.h"
#include "model/media.h"
#include "platform/context.h"
#include "platform/error.h"
#include "service/background_tasks.h"
#include "service/match.h"
#include "service/scanner.h"

namespace corvanta::config {
struct Config;
}
namespace corvanta::log {
class Logger;
}
namespace corvanta::repository {
struct Container;
}

namespace corvanta::service {

class Hub;
class TMDbProvider;
class BangumiProvider;
class TheTVDBProvider;
class FanartProvider;

struct ScraperProviders {
  TMDbProvider* TMDb = nullptr;  // any of them may be null: that provider is never asked
  BangumiProvider* Bangumi = nullptr;
  TheTVDBProvider* TheTVDB = nullptr;
  FanartProvider* Fanart = nullptr;
};

class ScraperService final : public LibraryEnricher {
 public:
  // Records failing in a row that end a library run.
  static constexpr int kOutageRun = 5;
  // Pause after every record that ended matched or unmatched; bounds the request rate.
  static constexpr std::chrono::milliseconds kPause{250};

  ScraperService(const config::Config& cfg, log::Logger& log, repository::Container& repo,
                 ScraperProviders providers, Hub& hub);

  // Scrapes one record whatever its status and writes the outcome. Errors: the library
  // lookup's or the row update's, and the provider's error when no provider matched and one
  // failed (the row is then left as it was).
  Status EnrichOne(const Context& ctx, const model::Media& media);
  // Walks the live "pending" records of the library (empty: of every library) one by one;
  // returns how many ended matched or unmatched. A cancelled context ends the walk with its
  // error and no "finished" event.
  Result<int64_t> EnrichLibrary(const Context& ctx, const std::string& libraryID) override;
  bool AnyEnabled() const override;
  // EnrichLibrary in a background task of its own; its result is discarded.
  void StartLibrary(const std::string& libraryID);

  // Tests and benchmarks shorten the pause.
  void setPause(std::chrono::milliseconds pause) { pause_.store(pause); }

 private:
  struct Lookup {
    std::optional<Match> match;
    Error failure;  // the last provider error; empty when none failed
  };
  enum class Outcome { Matched, NoMatch, ProviderFailed };
  struct Enriched {
    Outcome outcome;
    Error failure;  // set for ProviderFailed
  };

  Lookup lookup(const Context& ctx, const model::Library* library, const std::string& query, int year) const;
  Result<Enriched> enrich(const Context& ctx, const model::Media& media);
  void preferFanartArtwork(const Context& ctx, Match& m) const;

  const config::Config& cfg_;
  log::Logger& log_;
  repository::Container& repo_;
  const ScraperProviders providers_;
  Hub& hub_;
  std::atomic<std::chrono::milliseconds> pause_{kPause};
  BackgroundTasks tasks_;  // last: its destructor waits for runs that use the fields above
};

}  // namespace corvanta::service
