// Catalogue benchmark filler: 50 "tv" libraries of 2,000 media records each (100,000 rows),
// inserted through the repositories into a database file, as a scan and its enrichment would
// leave them: 20 shows per library, 4 seasons of 25 episodes, probe data and a metadata match
// filled in. Rows left "pending" would be enriched by the scan the scheduler starts shortly
// after the server starts, and those writes (and the provider calls) would run during the
// reads measured. Prints one JSON line with
// a library ID, a media ID and a show title for the read benchmarks.
//
//   catalogue_fill --db FILE [--libraries 50] [--per-library 2000]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "database/db.h"
#include "database/migrate.h"
#include "platform/log/logger.h"
#include "repository/container.h"

using namespace corvanta;

namespace {

// Three letters per show, "aab", "aac", ...: no digits, so no year or episode in a title.
std::string showName(int i) {
  const char* letters = "abcdefghijklmnopqrstuvwxyz";
  return {letters[i / 676 % 26], letters[i / 26 % 26], letters[i % 26]};
}

}  // namespace

int main(int argc, char** argv) {
  std::string dbPath;
  int libraries = 50, perLibrary = 2000;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--db") dbPath = v;
    else if (k == "--libraries") libraries = std::atoi(v.c_str());
    else if (k == "--per-library") perLibrary = std::atoi(v.c_str());
  }
  if (dbPath.empty() || libraries < 1 || perLibrary < 1) {
    std::fprintf(stderr, "usage: %s --db FILE [--libraries N] [--per-library N]\n", argv[0]);
    return 2;
  }
  database::Options opts;
  opts.DBPath = dbPath;
  auto db = database::Open(opts, log::nop());
  if (!db) return std::fprintf(stderr, "open: %s\n", db.error().what()), 1;
  if (auto st = database::AutoMigrate(**db); !st) return std::fprintf(stderr, "migrate: %s\n", st.error().what()), 1;
  repository::Container repo(*db);
  const Context ctx = Context::background();

  constexpr int kPerShow = 100, kPerSeason = 25;
  std::string sampleLibrary, sampleMedia, sampleTitle;
  for (int l = 0; l < libraries; ++l) {
    model::Library lib;
    lib.Name = "Library " + std::to_string(l + 1);
    lib.Path = "/catalogue/lib" + std::to_string(l + 1);
    lib.Type = "tv";
    lib.Enabled = true;
    if (auto st = repo.Library.Create(ctx, lib); !st) return std::fprintf(stderr, "library: %s\n", st.error().what()), 1;
    std::vector<repository::ScannedFile> batch;
    for (int e = 0; e < perLibrary; ++e) {
      const int show = l * ((perLibrary + kPerShow - 1) / kPerShow) + e / kPerShow;
      const int season = e % kPerShow / kPerSeason + 1, episode = e % kPerSeason + 1;
      const std::string name = showName(show);
      char rel[128];
      std::snprintf(rel, sizeof rel, "/Show %s/Season %02d/Show.%s.S%02dE%02d.mkv", name.c_str(), season, name.c_str(),
                    season, episode);
      model::Media m;
      m.LibraryID = lib.ID;
      m.Title = "show " + name;
      m.Path = lib.Path + rel;
      m.SizeBytes = 734003200 + e;
      m.DurationSec = 1440;
      m.Width = 1920;
      m.Height = 1080;
      m.VideoCodec = "h264";
      m.AudioCodec = "aac";
      m.Container = "matroska,webm";
      m.SeasonNum = season;
      m.EpisodeNum = episode;
      m.PosterURL = "https://image.tmdb.org/t/p/w500/" + name + ".jpg";
      m.Rating = 7.5f;
      m.Year = 2000 + show % 25;
      m.TMDbID = 10000 + show;
      m.ScrapeStatus = "matched";
      batch.push_back({std::move(m), std::nullopt});
    }
    if (auto st = repo.Media.UpsertScanned(ctx, batch); !st) return std::fprintf(stderr, "media: %s\n", st.error().what()), 1;
    if (l == libraries / 2) {
      sampleLibrary = lib.ID;
      sampleMedia = batch[batch.size() / 2].Media.ID;
      sampleTitle = batch[batch.size() / 2].Media.Title;
    }
  }
  std::printf("{\"library_id\":\"%s\",\"media_id\":\"%s\",\"title\":\"%s\"}\n", sampleLibrary.c_str(),
              sampleMedia.c_str(), sampleTitle.c_str());
  return 0;
}
