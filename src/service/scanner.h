#pragma once
// ScannerService turns the files of one library folder into media records: it walks the
// folder (LibraryWalk), keeps the files with a video extension, derives title, year and for
// "tv"/"anime" libraries season and episode from the name, probes each file, stores the record
// by path (MediaRepository::Upsert), publishes "scan" events with the running counts, and
// after the walk hands the library to the metadata enrichment in the background.
//
// Records are stored and announced in walk order on the caller's thread, written in batches of
// one transaction each (a process killed mid-scan leaves whole rows only); probes run ahead of
// that on up to `ProbeWorkers` threads (media.probe_workers, 0 = one per core), a limit shared
// by every scan this service runs at once. A file whose size and modification time match its
// last successful probe (media_probes) is not probed again: the stored result is applied as a
// fresh one would be (media.reprobe_unchanged turns this off). Scans hold no lock: two scans
// of one library may overlap, and a path both try to insert is settled by its unique index
// (one insert fails and is logged).
//
// Owned by the service container; ScanLibrary may be called from any number of threads. The
// destructor waits for enrichment tasks that are still running.
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/json/json.h"
#include "service/ffprobe.h"
#include "service/probe_pipeline.h"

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

struct ScanResult {
  std::string LibraryID;
  int64_t Visited = 0;  // video files met by the walk
  int64_t Added = 0;    // video files stored, new or refreshed
  int64_t Probed = 0;   // video files the prober read
};

json::Json toJson(const ScanResult& r);

// The 13 extensions taken as video, lower case with the dot.
bool isVideoExtension(std::string_view ext);
// The text from the last "." after the last "/" or "\" to the end, lower-cased; empty if none.
std::string scanExtension(std::string_view path);

// What runs after a scan: the metadata scraper's library enrichment.
class LibraryEnricher {
 public:
  virtual ~LibraryEnricher() = default;
  // At least one metadata provider can be asked.
  virtual bool AnyEnabled() const = 0;
  // Enriches the library's records still "pending"; the number matched.
  virtual Result<int64_t> EnrichLibrary(const Context& ctx, const std::string& libraryID) = 0;
};

struct ScannerOptions {
  int64_t ProbeWorkers = 0;       // probes at once; 0 or less: one per core
  bool ReprobeUnchanged = false;  // probe files whose stored result still fits them too
};

class ScannerService {
 public:
  // prober and enricher may be null: files are then stored without probe data, and no
  // enrichment follows a scan. Everything given must outlive the service.
  ScannerService(const config::Config& cfg, log::Logger& log, repository::Container& repo, Hub& hub,
                 const Prober* prober, LibraryEnricher* enricher);
  ScannerService(ScannerOptions options, log::Logger& log, repository::Container& repo, Hub& hub, const Prober* prober,
                 LibraryEnricher* enricher);
  ~ScannerService();
  ScannerService(const ScannerService&) = delete;
  ScannerService& operator=(const ScannerService&) = delete;

  // Synchronous. None (and no error) when no live library has the ID; the lookup's error is
  // returned as is; failures met during the walk are logged and never returned. A cancelled
  // context does not stop the walk: probes and stores then fail one by one.
  Result<std::optional<ScanResult>> ScanLibrary(const Context& ctx, const std::string& libraryID);

  size_t probeWorkers() const { return workers_; }

 private:
  class Run;
  void startEnrichment(const std::string& libraryID);

  log::Logger& log_;
  repository::Container& repo_;
  Hub& hub_;
  const Prober* prober_;
  LibraryEnricher* enricher_;
  const size_t workers_;
  const bool reprobeUnchanged_;
  ProbeSlots slots_;

  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex tasksMu_;
  std::list<Task> tasks_;  // guarded by tasksMu_: enrichment tasks, finished ones pruned
};

}  // namespace corvanta::service
