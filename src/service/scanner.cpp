#include "service/scanner.h"

#include <nlohmann/json.hpp>

#include <array>
#include <deque>
#include <vector>
#include <utility>

#include "config/config.h"
#include "model/media.h"
#include "model/media_probe.h"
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

// Records written per transaction: one commit per batch rather than per file.
constexpr size_t kStoreBatch = 64;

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

// What is kept of a fresh probe, with the fingerprint the file had when the walk met it.
model::MediaProbe probeRecord(const std::string& path, int64_t size, int64_t modTimeNs, const ProbeResult& p) {
  model::MediaProbe r;
  r.Path = path;
  r.SizeBytes = size;
  r.ModTimeNs = modTimeNs;
  r.DurationSec = p.DurationSec;
  r.Width = p.Width;
  r.Height = p.Height;
  r.VideoCodec = p.VideoCodec;
  r.AudioCodec = p.AudioCodec;
  r.Container = p.Container;
  r.UpdatedAt = Time::now();
  return r;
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
    : ScannerService(ScannerOptions{cfg.Media.ProbeWorkers, cfg.Media.ReprobeUnchanged}, log, repo, hub, prober,
                     enricher) {}

ScannerService::ScannerService(ScannerOptions options, log::Logger& log, repository::Container& repo, Hub& hub,
                               const Prober* prober, LibraryEnricher* enricher)
    : log_(log),
      repo_(repo),
      hub_(hub),
      prober_(prober),
      enricher_(enricher),
      workers_(resolveWorkers(options.ProbeWorkers)),
      reprobeUnchanged_(options.ReprobeUnchanged),
      slots_(workers_) {}

ScannerService::~ScannerService() {
  std::lock_guard lk(tasksMu_);
  for (auto& t : tasks_) t.thread.join();
}

// One scan's walk, probes and stores. Files move through three stages in walk order: queued
// (probe submitted, or a stored result reused), taken (probe outcome applied, counted in
// Visited and Probed), stored (written in batches, counted in Added and announced with the
// counts each file had when taken, so the events are the same as one write per file).
using repository::ScannedFile;

class ScannerService::Run {
 public:
  Run(ScannerService& svc, const Context& ctx, const model::Library& library)
      : svc_(svc), ctx_(ctx), library_(library), walk_(library.Path) {
    res_.LibraryID = library.ID;
    if (svc.prober_) pipeline_.emplace(*svc.prober_, ctx, svc.slots_, svc.workers_, svc.workers_ * kLookaheadPerWorker);
    window_ = pipeline_ ? svc.workers_ * kLookaheadPerWorker : 1;
  }

  ScanResult run() {
    for (fill(); !queued_.empty(); fill()) {
      take();
      if (batch_.size() >= kStoreBatch) store();
    }
    store();
    pipeline_.reset();
    return std::move(res_);
  }

 private:
  struct Queued {
    model::Media media;
    int64_t modTimeNs = 0;
    std::optional<ProbeResult> reused;  // the stored result of an unchanged file
  };
  struct Counts {
    int64_t visited = 0, probed = 0;
  };

  // Walks on until the look-ahead window is full; bounded, so memory does not grow with the
  // library.
  void fill() {
    while (walking_ && queued_.size() < window_) {
      auto file = walk_.next();
      if (!file) {
        walking_ = false;
        return;
      }
      std::string ext = scanExtension(file->Path);
      if (!isVideoExtension(ext)) continue;
      Queued q{recordFor(library_, *file, ext), file->ModTimeNs, std::nullopt};
      if (pipeline_) {
        q.reused = storedProbe(*file);
        if (!q.reused) pipeline_->submit(file->Path);
      }
      queued_.push_back(std::move(q));
    }
  }

  std::optional<ProbeResult> storedProbe(const WalkedFile& file) const {
    if (svc_.reprobeUnchanged_) return std::nullopt;
    auto stored = svc_.repo_.MediaProbe.Find(ctx_, file.Path);
    if (!stored || !*stored) return std::nullopt;
    const model::MediaProbe& p = **stored;
    if (p.SizeBytes != file.SizeBytes || p.ModTimeNs != file.ModTimeNs) return std::nullopt;
    return ProbeResult{p.DurationSec, p.Width, p.Height, p.VideoCodec, p.AudioCodec, p.Container};
  }

  void take() {
    Queued q = std::move(queued_.front());
    queued_.pop_front();
    ++res_.Visited;
    ScannedFile file{std::move(q.media), std::nullopt};
    if (q.reused) {
      applyProbe(file.Media, *q.reused);
      ++res_.Probed;
    } else if (pipeline_) {
      // Nothing to do but wait: write what is ready first, so events do not lag behind.
      if (!pipeline_->headReady()) store();
      auto probed = pipeline_->takeNext();
      if (probed) {
        applyProbe(file.Media, *probed);
        file.Probe = probeRecord(file.Media.Path, file.Media.SizeBytes, q.modTimeNs, *probed);
        ++res_.Probed;
      } else {
        svc_.log_.debug("ffprobe failed", {{"path", file.Media.Path}, {"error", probed.error()}});
      }
    }
    batch_.push_back(std::move(file));
    counts_.push_back({res_.Visited, res_.Probed});
  }

  void store() {
    if (batch_.empty()) return;
    (void)svc_.repo_.Media.UpsertScanned(ctx_, batch_);
    for (size_t i = 0; i < batch_.size(); ++i) {
      const auto& f = batch_[i];
      if (!f.Stored) {
        svc_.log_.warn("upsert media failed", {{"path", f.Media.Path}, {"error", f.Stored.error()}});
        continue;
      }
      ++res_.Added;
      svc_.hub_.Publish(std::string(topic::Scan),
                        topic::scanProgress(res_.LibraryID, f.Media.Path, counts_[i].visited, res_.Added,
                                            counts_[i].probed));
    }
    batch_.clear();
    counts_.clear();
  }

  ScannerService& svc_;
  const Context& ctx_;
  const model::Library& library_;
  ScanResult res_;
  LibraryWalk walk_;
  std::optional<ProbePipeline> pipeline_;
  size_t window_ = 1;
  bool walking_ = true;
  std::deque<Queued> queued_;
  std::vector<ScannedFile> batch_;
  std::vector<Counts> counts_;  // parallel to batch_
};

Result<std::optional<ScanResult>> ScannerService::ScanLibrary(const Context& ctx, const std::string& libraryID) {
  auto found = repo_.Library.FindByID(ctx, libraryID);
  if (!found) return fail(found.error());
  if (!*found) return std::optional<ScanResult>();
  const model::Library library = std::move(**found);

  ScanResult res = Run(*this, ctx, library).run();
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
