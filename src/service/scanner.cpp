#include "service/scanner.h"

#include <nlohmann/json.hpp>

#include <array>
#include <deque>
#include <utility>

#include "config/config.h"
#include "model/media.h"
#include "platform/log/logger.h"
#include "repository/container.h"
#include "service/episode_parser.h"
#include "service/library_walk.h"
#include "service/ws_hub.h"

namespace corvanta::service {

namespace {

constexpr std::array<std::string_view, 13> kVideoExtensions{
    ".mkv", ".mp4", ".m4v", ".avi", ".mov", ".webm", ".ts", ".rmvb", ".rm", ".3gp", ".mpg", ".mpeg", ".strm",
};

// Paths submitted ahead of the one being stored, per probe worker: enough to keep every worker
// busy while one slow file holds up the head of the line.
constexpr size_t kLookaheadPerWorker = 4;

// The extension as written: from the last "." after the last "/" or "\" to the end.
std::string_view rawExtension(std::string_view path) {
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return {};
  size_t sep = path.find_first_of("/\\", dot);
  return sep == std::string_view::npos ? path.substr(dot) : std::string_view{};
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

std::string_view baseName(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

size_t resolveWorkers(int64_t configured) {
  if (configured > 0) return size_t(configured);
  unsigned cores = std::thread::hardware_concurrency();
  return cores ? cores : 1;
}

// The record the walk derives from a file name, before probing.
model::Media recordFor(const model::Library& library, const WalkedFile& file, std::string_view ext) {
  model::Media m;
  m.LibraryID = library.ID;
  auto cleaned = CleanQuery(file.Path);
  m.Title = cleaned.Query;
  if (m.Title.empty()) {
    std::string_view base = baseName(file.Path);
    std::string_view raw = rawExtension(file.Path);
    if (base.ends_with(raw)) base.remove_suffix(raw.size());
    m.Title = std::string(base);
  }
  m.Year = cleaned.Year;
  m.Path = file.Path;
  m.SizeBytes = file.SizeBytes;
  m.Container = std::string(ext.substr(1));
  if (library.Type == "tv" || library.Type == "anime") {
    auto ep = ParseEpisode(file.Path);
    m.SeasonNum = ep.Season;
    m.EpisodeNum = ep.Episode;
  }
  return m;
}

void applyProbe(model::Media& m, const ProbeResult& p) {
  m.DurationSec = int(p.DurationSec);
  m.Width = int(p.Width);
  m.Height = int(p.Height);
  m.VideoCodec = p.VideoCodec;
  m.AudioCodec = p.AudioCodec;
  if (!p.Container.empty()) m.Container = p.Container;
}

}  // namespace

json::Json toJson(const ScanResult& r) {
  return {{"library_id", r.LibraryID}, {"visited", r.Visited}, {"added", r.Added}, {"probed", r.Probed}};
}

bool isVideoExtension(std::string_view ext) {
  for (auto known : kVideoExtensions)
    if (ext == known) return true;
  return false;
}

std::string scanExtension(std::string_view path) {
  std::string ext(rawExtension(path));
  for (char& c : ext) c = asciiLower(c);
  return ext;
}

ScannerService::ScannerService(const config::Config& cfg, log::Logger& log, repository::Container& repo, Hub& hub,
                               const Prober* prober, LibraryEnricher* enricher)
    : ScannerService(ScannerOptions{cfg.Media.ProbeWorkers}, log, repo, hub, prober, enricher) {}

ScannerService::ScannerService(ScannerOptions options, log::Logger& log, repository::Container& repo, Hub& hub,
                               const Prober* prober, LibraryEnricher* enricher)
    : log_(log),
      repo_(repo),
      hub_(hub),
      prober_(prober),
      enricher_(enricher),
      workers_(resolveWorkers(options.ProbeWorkers)),
      slots_(workers_) {}

ScannerService::~ScannerService() {
  std::lock_guard lk(tasksMu_);
  for (auto& t : tasks_) t.thread.join();
}

Result<std::optional<ScanResult>> ScannerService::ScanLibrary(const Context& ctx, const std::string& libraryID) {
  auto found = repo_.Library.FindByID(ctx, libraryID);
  if (!found) return fail(found.error());
  if (!*found) return std::optional<ScanResult>();
  const model::Library library = std::move(**found);

  ScanResult res;
  res.LibraryID = library.ID;

  LibraryWalk walk(library.Path);
  std::optional<ProbePipeline> pipeline;
  if (prober_) pipeline.emplace(*prober_, ctx, slots_, workers_, workers_ * kLookaheadPerWorker);

  // Records in walk order whose probes (if any) have been submitted; the front is stored next.
  std::deque<model::Media> queued;
  bool walking = true;
  auto fill = [&] {
    while (walking && (pipeline ? !pipeline->full() : queued.empty())) {
      auto file = walk.next();
      if (!file) {
        walking = false;
        break;
      }
      std::string ext = scanExtension(file->Path);
      if (!isVideoExtension(ext)) continue;
      queued.push_back(recordFor(library, *file, ext));
      if (pipeline) pipeline->submit(queued.back().Path);
    }
  };

  for (fill(); !queued.empty(); fill()) {
    model::Media m = std::move(queued.front());
    queued.pop_front();
    ++res.Visited;
    if (pipeline) {
      auto probed = pipeline->takeNext();
      if (probed) {
        applyProbe(m, *probed);
        ++res.Probed;
      } else {
        log_.debug("ffprobe failed", {{"path", m.Path}, {"error", probed.error()}});
      }
    }
    if (auto st = repo_.Media.Upsert(ctx, m); !st) {
      log_.warn("upsert media failed", {{"path", m.Path}, {"error", st.error()}});
      continue;
    }
    ++res.Added;
    hub_.Publish(std::string(topic::Scan),
                 topic::scanProgress(res.LibraryID, m.Path, res.Visited, res.Added, res.Probed));
  }
  pipeline.reset();

  hub_.Publish(std::string(topic::Scan), topic::scanFinished(res.LibraryID, res.Visited, res.Added, res.Probed));
  if (enricher_ && enricher_->AnyEnabled()) startEnrichment(res.LibraryID);
  return std::optional<ScanResult>(std::move(res));
}

void ScannerService::startEnrichment(const std::string& libraryID) {
  std::lock_guard lk(tasksMu_);
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  // Outlives the request: its own context, never cancelled.
  std::thread t([this, libraryID, done] {
    auto matched = enricher_->EnrichLibrary(Context::background(), libraryID);
    if (!matched) log_.warn("scraper enrich failed", {{"error", matched.error()}});
    done->store(true);
  });
  tasks_.push_back(Task{std::move(t), std::move(done)});
}

}  // namespace corvanta::service
