// ScannerService over real temporary trees, a real migrated database and the real event hub;
// probes by the installed ffprobe on tiny clips, or by a stand-in prober where a test needs to
// control timing (out-of-order completion, overlapping scans, a killed process).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <random>
#include <set>
#include <sys/stat.h>
#include <fcntl.h>

#include "config/config.h"
#include "model/json_form.h"
#include "repository/record_store.h"
#include "service/ffprobe.h"
#include "service/media.h"
#include "service/scanner.h"
#include "support/media_test_env.h"

namespace corvanta::service {
namespace {

using namespace std::chrono_literals;
using testing::placeClip;
using testing::LogRecorder;
using testing::writeFile;
namespace fs = std::filesystem;

// A prober that answers from the file name ("f017.mkv" -> width 17) after a short pseudo-random
// pause, counting how many of its probes run at once.
class PacedProber final : public Prober {
 public:
  // With the default of zero there is no pause at all, so tests that do not care about timing run
  // at full speed.
  explicit PacedProber(std::chrono::milliseconds maxPause = 0ms) : maxPause_(maxPause) {}
  // Set it before a scan starts: the probing threads read it without a lock. It may be called from
  // several threads at once when there is more than one worker.
  std::function<void(const std::string& path)> before;  // runs first, on the probing thread

  // The hook runs before the probe is counted as running, and the pause falls between counting up
  // and counting down, so overlapping pauses are what raises the peak. A cancelled probe is still
  // added to calls_.
  Result<ProbeResult> Probe(const Context& ctx, const std::string& path) const override {
    if (before) before(path);
    int now = ++running_;
    // Raises peak_ to now without a lock. A failed exchange reloads seen, so the loop ends once
    // another thread has stored an equal or higher value: with now 3 and seen 2, a rival writing 4
    // makes seen 4, and 3 > 4 stops it.
    for (int seen = peak_.load(); now > seen && !peak_.compare_exchange_weak(seen, now);) {
    }
    if (maxPause_.count() > 0) {
      // Seeding from the path makes the pause depend on the file alone, whichever thread probes it
      // and in whatever order. The + 1 makes the limit inclusive: 15ms gives pauses from 0 to 15.
      std::minstd_rand rng(unsigned(std::hash<std::string>{}(path)));
      std::this_thread::sleep_for(std::chrono::milliseconds(rng() % (maxPause_.count() + 1)));
    }
    --running_;
    ++calls_;
    // Checked after the hook and the pause, so a context cancelled by the hook already fails that
    // same probe.
    if (ctx.cancelled()) return fail("cancelled");
    ProbeResult r;
    r.DurationSec = 60;
    // Ties the answer to its file, so a result stored on the wrong row shows up as a wrong width.
    r.Width = numberIn(path);
    r.Height = 1;
    r.VideoCodec = "h264";
    r.Container = "matroska,webm";
    return r;
  }
  int peak() const { return peak_; }
  int calls() const { return calls_; }

  // Folder and extension are dropped first, so digits in a folder such as d1 do not count. For
  // f017.mkv the search stops at the 0 and atoi reads 017 as decimal 17. The base name must
  // contain a digit, as the search result is used as an offset unchecked.
  static int numberIn(const std::string& path) {
    auto base = fs::path(path).stem().string();
    return std::atoi(base.c_str() + base.find_first_of("0123456789"));
  }

 private:
  std::chrono::milliseconds maxPause_;
  // Mutable because Probe is const in the interface, atomic because several workers update the
  // counters at once.
  mutable std::atomic<int> running_{0}, peak_{0}, calls_{0};
};

// Wraps the real ffprobe with a side effect that runs before each probe.
class HookedProber final : public Prober {
 public:
  // Keeps a reference to the real prober, which must therefore outlive this object.
  HookedProber(const Prober& real, std::function<void(const std::string&)> before) : real_(real), before_(before) {}
  Result<ProbeResult> Probe(const Context& ctx, const std::string& path) const override {
    // Runs to its end before ffprobe is started on the file, on the same thread, so the probe sees
    // its effects.
    before_(path);
    return real_.Probe(ctx, path);
  }

 private:
  const Prober& real_;
  std::function<void(const std::string&)> before_;
};

// A metadata provider that notes which libraries it was asked to enrich, and can be switched off
// or made to fail.
class RecordingEnricher final : public LibraryEnricher {
 public:
  bool enabled = true;
  bool failing = false;
  bool AnyEnabled() const override { return enabled; }
  Result<int64_t> EnrichLibrary(const Context&, const std::string& libraryID) override {
    // The service calls this from its own task while a test may be reading calls, so both sides
    // take mu. The ID is recorded before failing is looked at, so a failed attempt counts as a
    // call too.
    std::lock_guard lk(mu);
    calls.push_back(libraryID);
    cv.notify_all();
    if (failing) return fail("provider down");
    return int64_t(1);
  }
  // Public together with cv so that a test can wait for a call itself, with the lock held while it
  // reads calls.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> calls;
};

// Gives each test its own database, event hub, log and empty library folder. Tests build their
// scanners as locals after their probers, so a scanner is gone before the prober and the fixture
// members it points to.
class ScannerTest : public ::testing::Test {
 protected:
  // Members are built in the order they are declared, not the order listed here: log_ has to exist
  // before hub_ takes a reference to it, and hub_ before tap_. Moving the declarations would break
  // this.
  ScannerTest() : log_(std::make_shared<LogRecorder>()), store_(log::nop()), hub_(*log_), tap_(hub_) {
    hub_.Start();
    // One level below the temporary folder, which leaves room for tests to put files beside the
    // library but outside it.
    root_ = fs::path(store_.dir.path()) / "library";
    fs::create_directories(root_);
  }

  // The ID handed back is read from lib after Create; nothing here sets it.
  std::string addLibrary(const std::string& type, const fs::path& path) {
    model::Library lib;
    lib.Name = "test";
    lib.Path = path.string();
    lib.Type = type;
    lib.Enabled = true;
    auto st = store_.repo->Library.Create(Context::background(), lib);
    EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().message());
    return lib.ID;
  }

  // All scanners of one test share the same database, log and hub, so a second one sees the rows
  // of the first and its events reach the same tap. The prober and enricher are passed as plain
  // pointers and stay owned by the test.
  std::unique_ptr<ScannerService> scanner(const Prober* prober, int64_t workers = 0,
                                          LibraryEnricher* enricher = nullptr) {
    return std::make_unique<ScannerService>(ScannerOptions{workers}, *log_, *store_.repo, hub_, prober, enricher);
  }

  // One scan, and all of its events received.
  ScanResult scan(ScannerService& s, const std::string& libraryID, const Context& ctx = Context::background()) {
    // Taken before the scan so that the wait below is for this scan's final event and not that of
    // an earlier one. On a second scan it is 1, and the wait is for the count to reach 2.
    const size_t before = tap_.finishedCount(libraryID);
    auto r = s.ScanLibrary(ctx, libraryID);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    // The outer result carries an error; the inner optional is empty when there is no such
    // library.
    EXPECT_TRUE(r && r->has_value());
    EXPECT_TRUE(tap_.waitFinished(libraryID, before + 1));
    // After a failure the caller gets zero counts, so its own checks fail instead of an empty
    // value being dereferenced.
    return r && *r ? **r : ScanResult{};
  }

  // The empty condition matches the whole table, whatever the library. Recycled rows are left out
  // unless withDeleted is set.
  std::vector<model::Media> rows(bool withDeleted = false) {
    repository::Where all{"", {}, withDeleted};
    auto r = repository::listWhere<model::Media>(*store_.db, Context::background(), all, {.orderBy = "`path` ASC"});
    EXPECT_TRUE(r.has_value());
    return r ? *r : std::vector<model::Media>{};
  }
  // Searches live rows only, so a recycled file gives nullopt just like one that was not stored.
  std::optional<model::Media> row(const fs::path& path) {
    for (auto& m : rows())
      if (m.Path == path.string()) return m;
    return std::nullopt;
  }

  // The "scan" events of one library, without the final one.
  std::vector<json::Json> progress(const std::string& libraryID) {
    // Kept in the order of arrival and collected over all scans so far; a test that scans
    // repeatedly has to skip the events of earlier scans.
    std::vector<json::Json> out;
    for (auto& e : tap_.payloads("scan"))
      if (e["library_id"] == libraryID && !e.contains("finished")) out.push_back(e);
    return out;
  }
  // Gives the first final event of the library, so after several scans it still describes the
  // first one, and null if none has come.
  json::Json finished(const std::string& libraryID) {
    for (auto& e : tap_.payloads("scan"))
      if (e["library_id"] == libraryID && e.contains("finished")) return e;
    return nullptr;
  }

  // n empty files f000.mkv, f001.mkv, ... spread over a few folders, in walk order.
  std::vector<std::string> emptyFiles(int n) {
    // Ten files go into each folder. The list agrees with name order for up to 100 files; beyond
    // that d10 sorts before d2, so tests that compare positions must stay below it.
    std::vector<std::string> paths;
    for (int i = 0; i < n; ++i) {
      char rel[64];
      // The zero padding keeps name order equal to number order, and numberIn can read i back: 35
      // becomes d3/f035.mkv, which yields width 35.
      std::snprintf(rel, sizeof rel, "d%d/f%03d.mkv", i / 10, i);
      writeFile(root_ / rel, "");
      paths.push_back((root_ / rel).string());
    }
    return paths;
  }

  std::shared_ptr<LogRecorder> log_;
  testing::TestStore store_;
  Hub hub_;
  testing::EventTap tap_;
  fs::path root_;
  // The installed ffprobe with default options. Tests that use it begin with REQUIRE_CLIPS.
  FFprobeService ffprobe_{FFprobeOptions{}, *log::nop()};
};

// Eight files are laid out and six count as videos: the extension is matched without regard to
// case and .strm is included, while the .jpg and .txt files are passed over. Counts, events and
// rows are then checked against each other.
TEST_F(ScannerTest, StoresVideoFilesInWalkOrderWithRunningCounts) {
  REQUIRE_CLIPS();
  placeClip("video_only.mkv", root_ / "MOVIE.MKV");
  // Placed before episode 1, so the expected order cannot come from the order of creation.
  placeClip("video_only.mkv", root_ / "Show" / "Season 1" / "Show.S01E02.1080p.mkv");
  placeClip("video_only.mkv", root_ / "Show" / "Season 1" / "Show.S01E01.1080p.mkv");
  placeClip("av.mp4", root_ / "Show 2x13.mp4");
  writeFile(root_ / "cover.jpg", "not a video");
  writeFile(root_ / "notes.txt", "not a video");
  // This file is stored but cannot be probed, which is why six files are added and only five
  // probed.
  writeFile(root_ / "remote.strm", "http://127.0.0.1:9/stream\n");
  placeClip("av.mp4", root_ / "\xe7\xac\xac 12 \xe9\x9b\x86.mp4");  // 第 12 集.mp4
  const std::string id = addLibrary("tv", root_);

  // With two workers a later probe may finish first, yet the events below must still follow the
  // walk.
  auto s = scanner(&ffprobe_, 2);
  ScanResult r = scan(*s, id);
  EXPECT_EQ(r.LibraryID, id);
  EXPECT_EQ(r.Visited, 6);
  EXPECT_EQ(r.Added, 6);
  EXPECT_EQ(r.Probed, 5);

  // Names are compared byte by byte within a folder: M, S, r, then the UTF-8 bytes. The folder
  // Show comes before Show 2x13.mp4 because the names of entries are compared; in a sort of full
  // paths the space would come before the slash.
  const std::vector<std::string> order = {
      "MOVIE.MKV",   "Show/Season 1/Show.S01E01.1080p.mkv", "Show/Season 1/Show.S01E02.1080p.mkv", "Show 2x13.mp4",
      "remote.strm", "\xe7\xac\xac 12 \xe9\x9b\x86.mp4"};
  // The count stays at 4 for the fifth file, remote.strm, whose probe fails, and goes on to 5 with
  // the sixth.
  const int probedSoFar[] = {1, 2, 3, 4, 4, 5};
  auto events = progress(id);
  ASSERT_EQ(events.size(), order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    SCOPED_TRACE(order[i]);
    // Both added and visited equal i + 1 because no store fails here, not even for the file
    // without probe data.
    EXPECT_EQ(events[i], (json::Json{{"added", i + 1},
                                     {"library_id", id},
                                     {"path", (root_ / order[i]).string()},
                                     {"probed", probedSoFar[i]},
                                     {"visited", i + 1}}));
  }
  EXPECT_EQ(finished(id),
            (json::Json{{"added", 6}, {"finished", true}, {"library_id", id}, {"probed", 5}, {"visited", 6}}));

  struct Want {
    std::string rel, title, container;
    int season, episode, width;
  };
  // Containers come from the probe, except for remote.strm, where the extension is all there is.
  // The last name gives just an episode number, and season 1 is expected for it.
  const Want want[] = {
      {"MOVIE.MKV", "movie", "matroska,webm", 0, 0, 640},
      {"Show/Season 1/Show.S01E01.1080p.mkv", "show", "matroska,webm", 1, 1, 640},
      {"Show 2x13.mp4", "show", "mov,mp4,m4a,3gp,3g2,mj2", 2, 13, 640},
      // a .strm file is catalogued without being read; its probe fails
      {"remote.strm", "remote", "strm", 0, 0, 0},
      // nothing of the name is left after cleaning: the base name is the title
      {"\xe7\xac\xac 12 \xe9\x9b\x86.mp4", "\xe7\xac\xac 12 \xe9\x9b\x86", "mov,mp4,m4a,3gp,3g2,mj2", 1, 12, 640},
  };
  for (const auto& w : want) {
    SCOPED_TRACE(w.rel);
    auto m = row(root_ / w.rel);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->LibraryID, id);
    EXPECT_EQ(m->Title, w.title);
    EXPECT_EQ(m->Container, w.container);
    EXPECT_EQ(m->SeasonNum, w.season);
    EXPECT_EQ(m->EpisodeNum, w.episode);
    EXPECT_EQ(m->Width, w.width);
    // The size comes from the file system and not from the probe, so it is right for remote.strm
    // as well.
    EXPECT_EQ(m->SizeBytes, int64_t(fs::file_size(root_ / w.rel)));
    EXPECT_EQ(m->ScrapeStatus, "pending");
  }
  auto failed = log_->named("ffprobe failed", log::Level::debug);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].field("path"), (root_ / "remote.strm").string());
  // Only the start of the message is compared, since the rest depends on what the installed
  // ffprobe reports.
  EXPECT_TRUE(failed[0].field("error").starts_with("ffprobe " + (root_ / "remote.strm").string() + ": "));
}

// Of the six video entries only two are taken. A leading dot excludes a folder with its contents
// but not a file, and links to folders and to files are both passed over.
TEST_F(ScannerTest, MovieLibrariesSkipHiddenFoldersAndLinksAndKeepEpisodeZero) {
  REQUIRE_CLIPS();
  // Lies beside the library, so linked.mkv can be reached only through the two links.
  const fs::path outside = fs::path(store_.dir.path()) / "outside";
  placeClip("video_only.mkv", outside / "linked.mkv");
  placeClip("video_only.mkv", root_ / "Movie.S01E05.mkv");
  placeClip("video_only.mkv", root_ / ".cache" / "thumb.mkv");
  placeClip("video_only.mkv", root_ / ".x.mkv");
  fs::create_directory_symlink(outside, root_ / "linked_dir");
  fs::create_symlink(outside / "linked.mkv", root_ / "linked_file.mkv");
  const std::string id = addLibrary("movie", root_);

  auto s = scanner(&ffprobe_);
  ScanResult r = scan(*s, id);
  EXPECT_EQ(r.Visited, 2);
  auto stored = rows();
  ASSERT_EQ(stored.size(), 2u);
  // Sorted by path, the dot of .x.mkv comes before the M.
  EXPECT_EQ(stored[0].Path, (root_ / ".x.mkv").string());
  EXPECT_EQ(stored[1].Path, (root_ / "Movie.S01E05.mkv").string());
  // The name says S01E05, but in a movie library the season and episode are not taken from it.
  EXPECT_EQ(stored[1].SeasonNum, 0);
  EXPECT_EQ(stored[1].EpisodeNum, 0);
}

// The rule for hidden folders applies to the library's own folder too. The scan still succeeds and
// sends its final event, with all counts at zero.
TEST_F(ScannerTest, HiddenLibraryFolderScansNothingButStillFinishes) {
  const fs::path hidden = fs::path(store_.dir.path()) / ".library";
  writeFile(hidden / "a.mkv", "");
  const std::string id = addLibrary("tv", hidden);
  auto s = scanner(nullptr);
  ScanResult r = scan(*s, id);
  EXPECT_EQ(r.Visited + r.Added + r.Probed, 0);
  EXPECT_TRUE(progress(id).empty());
  EXPECT_EQ(finished(id),
            (json::Json{{"added", 0}, {"finished", true}, {"library_id", id}, {"probed", 0}, {"visited", 0}}));
  EXPECT_TRUE(rows().empty());
}

// A deleted library is treated like an ID that never existed: the call succeeds with an empty
// optional, which is not an error.
TEST_F(ScannerTest, UnknownOrDeletedLibraryGivesNoResultAndNoEvents) {
  const std::string id = addLibrary("movie", root_);
  ASSERT_TRUE(store_.repo->Library.Delete(Context::background(), id).has_value());
  auto s = scanner(nullptr);
  for (const std::string& unknown : {id, std::string("no-such-id")}) {
    auto r = s->ScanLibrary(Context::background(), unknown);
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->has_value());
  }
  // A marker sent after both calls. The hub passes events on in order, so once the marker is seen,
  // a scan event sent earlier would have arrived too; no fixed sleep is needed to show that there
  // was none.
  hub_.Publish("probe-end", json::Json::object());
  ASSERT_TRUE(tap_.waitFor([](const json::Json& e) { return e.is_object() && e.empty(); }));
  EXPECT_TRUE(tap_.payloads("scan").empty());
}

// The row of f001 is edited the way a scraper would do it, then scanned again. Only what derives
// from the file is overwritten; poster, scrape status and external ID stay.
TEST_F(ScannerTest, RescanRefreshesTheSameRowsAndKeepsScrapedFields) {
  auto files = emptyFiles(3);
  const std::string id = addLibrary("movie", root_);
  PacedProber prober;
  auto s = scanner(&prober, 2);
  scan(*s, id);
  auto first = rows();
  ASSERT_EQ(first.size(), 3u);
  auto edited = repository::updateColumns<model::Media>(*store_.db, Context::background(), {"`path` = ?", {files[1]}},
                                                        {{"title", "A Scraped Title"},
                                                         {"poster_url", "http://img/p.jpg"},
                                                         {"scrape_status", "matched"},
                                                         {"tm_db_id", 42}});
  ASSERT_TRUE(edited.has_value());

  ScanResult again = scan(*s, id);
  // Added counts refreshed rows as well as new ones, so it is 3 again although no row was created.
  EXPECT_EQ(again.Added, 3);
  auto second = rows();
  ASSERT_EQ(second.size(), 3u);
  // Unchanged IDs show that rows are updated in place and not deleted and inserted again.
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(second[i].ID, first[i].ID);
  EXPECT_EQ(second[1].Title, "f001");  // back to the name-derived title
  EXPECT_EQ(second[1].PosterURL, "http://img/p.jpg");
  EXPECT_EQ(second[1].ScrapeStatus, "matched");
  EXPECT_EQ(second[1].TMDbID, 42);
}

// Records the paths a prober was asked for, answering as PacedProber does.
class ListingProber final : public Prober {
 public:
  Result<ProbeResult> Probe(const Context& ctx, const std::string& path) const override {
    {
      // The lock covers only the insert and is released before the inner probe, so probes can
      // still overlap.
      std::lock_guard lk(mu_);
      asked_.insert(path);
    }
    return inner_.Probe(ctx, path);
  }
  std::set<std::string> take() {
    std::lock_guard lk(mu_);
    // Hands over the set and empties it in one step, so each call reports the paths asked for
    // since the previous call.
    return std::exchange(asked_, {});
  }

 private:
  PacedProber inner_;
  mutable std::mutex mu_;
  // Being a set, it hides the order and any repeated probe of the same path.
  mutable std::set<std::string> asked_;
};

// UTIME_OMIT leaves the access time as it is; the modification time is set to the nanosecond.
void setModTime(const std::string& path, timespec mtime) {
  timespec times[2] = {{0, UTIME_OMIT}, mtime};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value; on failure the
// zeroed struct gives time 0.
timespec modTime(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mtim;
}

// Every column but updated_at, which any refresh sets to its own time.
std::vector<json::Json> withoutTimes(const std::vector<model::Media>& rows) {
  // Comparing the whole JSON form means that a change in any other serialised column is noticed,
  // not just in those a test names.
  std::vector<json::Json> out;
  for (const auto& m : rows) {
    json::Json j = model::toJson(m);
    j.erase("updated_at");
    out.push_back(std::move(j));
  }
  return out;
}

// A stored probe result is reused while the file's size and modification time both match. Each
// case changes one thing and names the files that must then be probed; events and rows must equal
// those of a scan that probes everything.
TEST_F(ScannerTest, RescansProbeOnlyFilesWithoutAFittingStoredResult) {
  std::vector<std::string> files;
  for (int i = 0; i < 4; ++i) {
    files.push_back((root_ / ("f00" + std::to_string(i) + ".mkv")).string());
    writeFile(files.back(), "content");
  }
  const std::string id = addLibrary("movie", root_);
  ListingProber prober;
  // The two services differ only in the second option, which turns reuse off. They share database
  // and prober, so a result stored by one can be reused by the other.
  auto reusing = std::make_unique<ScannerService>(ScannerOptions{2, false}, *log_, *store_.repo, hub_, &prober, nullptr);
  auto probingAll = std::make_unique<ScannerService>(ScannerOptions{2, true}, *log_, *store_.repo, hub_, &prober, nullptr);
  MediaService media(config::Config{}, *log::nop(), *store_.repo);

  struct Case {
    const char* name;
    std::function<void()> change;
    bool reprobeSetting;
    bool viaRoute;  // POST /api/media/:id/probe of files[0] instead of a scan
    std::set<std::string> wantProbed;
  };
  // The cases build on one another: each scan stores fresh results, so the next case starts with
  // nothing outstanding. After f001 was probed for its new size, the following case expects f002
  // alone.
  const Case cases[] = {
      {"unchanged", [] {}, false, false, {}},
      {"size changed, same mtime",
       [&] {
         // Writing moves the modification time, so the old one is put back. Only the size is left
         // to differ, 7 bytes before and 17 after.
         timespec before = modTime(files[1]);
         writeFile(files[1], "content plus more");
         setModTime(files[1], before);
       },
       false, false, {files[1]}},
      {"mtime changed by 1 ns, same size",
       [&] {
         timespec t = modTime(files[2]);
         // At the top of the range it wraps to 0 without touching the seconds, which is still a
         // different time. A comparison in whole seconds would miss either change.
         t.tv_nsec = t.tv_nsec == 999999999 ? 0 : t.tv_nsec + 1;
         setModTime(files[2], t);
       },
       false, false, {files[2]}},
      {"probe data missing", [&] { ASSERT_TRUE(store_.repo->MediaProbe.Delete(Context::background(), files[3])); },
       false, false, {files[3]}},
      {"re-probe route", [] {}, false, true, {files[0]}},
      {"media.reprobe_unchanged on", [] {}, true, false, {files.begin(), files.end()}},
  };

  // The reference: a scan that probes every file, and what it publishes and stores.
  scan(*probingAll, id);
  // The scan above creates the rows; the one below is the reference, so it is a rescan like the
  // cases. Dropping the first scan's paths keeps them out of the next check.
  prober.take();
  const size_t eventsBefore = progress(id).size();
  scan(*probingAll, id);
  EXPECT_EQ(prober.take().size(), files.size());
  const auto reference = progress(id);
  // The list holds the events of both scans, so the first four are skipped and the four of the
  // reference scan remain.
  const auto fullEvents = std::vector<json::Json>(reference.begin() + long(eventsBefore), reference.end());
  const auto fullRows = withoutTimes(rows());

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    if (c.viaRoute) {
      // The stored result for this file still fits, yet an explicit request probes it again. No
      // scan runs here, so there are no events or counts to compare.
      ASSERT_TRUE(media.Reprobe(Context::background(), row(files[0])->ID, &prober).has_value());
      EXPECT_EQ(prober.take(), c.wantProbed);
      continue;
    }
    const size_t before = progress(id).size();
    ScanResult r = scan(c.reprobeSetting ? *probingAll : *reusing, id);
    EXPECT_EQ(prober.take(), c.wantProbed);
    // Reused results count as probed: the scan reports, announces and stores what a full one does.
    EXPECT_EQ(r.Visited, 4);
    EXPECT_EQ(r.Added, 4);
    EXPECT_EQ(r.Probed, 4);
    auto all = progress(id);
    auto events = std::vector<json::Json>(all.begin() + long(before), all.end());
    EXPECT_EQ(events, fullEvents);
    auto stored = withoutTimes(rows());
    // Left out in every case, since the file stays longer once the second case has rewritten it.
    for (auto& j : stored) j.erase("size_bytes");  // files[1] grew
    auto want = fullRows;
    for (auto& j : want) j.erase("size_bytes");
    EXPECT_EQ(stored, want);
  }
  // A second scan after a change finds the fresh result stored: nothing left to probe.
  scan(*reusing, id);
  EXPECT_EQ(prober.take(), std::set<std::string>{});
}

// The stored probe row is altered directly while the file stays untouched, so size and time still
// fit and the next scan has to use the altered values.
TEST_F(ScannerTest, AStoredResultIsAppliedAsAFreshProbeWouldBe) {
  writeFile(root_ / "f007.mkv", "content");
  const std::string path = (root_ / "f007.mkv").string();
  const std::string id = addLibrary("movie", root_);
  ListingProber prober;
  auto s = scanner(&prober, 1);
  scan(*s, id);
  // What the stored result says wins over what the record holds, container included (else
  // the extension would turn "matroska,webm" back into "mkv").
  auto stored = store_.repo->MediaProbe.Find(Context::background(), path);
  ASSERT_TRUE(stored && *stored);
  model::MediaProbe changed = **stored;
  changed.Width = 999;
  changed.AudioCodec = "opus";
  ASSERT_TRUE(store_.repo->MediaProbe.Save(Context::background(), changed));
  prober.take();

  scan(*s, id);
  EXPECT_TRUE(prober.take().empty());
  auto m = row(path);
  ASSERT_TRUE(m);
  // A fresh probe would have given 7, from the name f007, so 999 can only come from the stored
  // result.
  EXPECT_EQ(m->Width, 999);
  EXPECT_EQ(m->Height, 1);
  EXPECT_EQ(m->DurationSec, 60);
  EXPECT_EQ(m->VideoCodec, "h264");
  EXPECT_EQ(m->AudioCodec, "opus");
  EXPECT_EQ(m->Container, "matroska,webm");
}

// A recycled row still holds its path. The scan visits the file but its store fails with a
// warning; restoring brings back the same row, while purging frees the path for a new one.
TEST_F(ScannerTest, RecycledPathIsNotAddedBackUntilRestoredOrPurged) {
  auto files = emptyFiles(2);
  const std::string id = addLibrary("movie", root_);
  PacedProber prober;
  auto s = scanner(&prober);
  MediaService media(config::Config{}, *log::nop(), *store_.repo);
  scan(*s, id);
  const std::string binnedID = row(files[0])->ID;
  ASSERT_TRUE(media.SoftDelete(Context::background(), binnedID).has_value());

  ScanResult blocked = scan(*s, id);
  EXPECT_EQ(blocked.Visited, 2);
  EXPECT_EQ(blocked.Added, 1);
  auto warnings = log_->named("upsert media failed", log::Level::warn);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].field("path"), files[0]);
  auto events = progress(id);
  ASSERT_EQ(events.size(), 3u);  // 2 from the first scan, 1 from the second
  EXPECT_EQ(events[2]["path"], files[1]);
  EXPECT_EQ(events[2]["added"], 1);
  // The recycled file comes first in the walk and counts as visited but sends no event, so the
  // single event already shows two visited and one added.
  EXPECT_EQ(events[2]["visited"], 2);

  ASSERT_TRUE(media.RestoreDeleted(Context::background(), binnedID).has_value());
  EXPECT_EQ(scan(*s, id).Added, 2);
  EXPECT_EQ(row(files[0])->ID, binnedID);

  ASSERT_TRUE(media.SoftDelete(Context::background(), binnedID).has_value());
  ASSERT_TRUE(media.PurgeDeleted(Context::background(), binnedID).has_value());
  EXPECT_EQ(scan(*s, id).Added, 2);
  ASSERT_TRUE(row(files[0]));
  // After the purge nothing of the old row is left to update, so the file gets a new ID.
  EXPECT_NE(row(files[0])->ID, binnedID);
  EXPECT_EQ(rows(true).size(), 2u);
}

TEST_F(ScannerTest, BrokenAndVanishingFilesDoNotStopTheScan) {
  REQUIRE_CLIPS();
  placeClip("video_only.mkv", root_ / "a.mkv");
  // These five fill the look-ahead window, so that gone.mkv is not examined before the first probe
  // has run. The count of 7 probed files below depends on them too.
  for (int i = 1; i <= 5; ++i) placeClip("video_only.mkv", root_ / ("b" + std::to_string(i) + ".mkv"));
  placeClip("broken.mp4", root_ / "broken.mp4");
  placeClip("video_only.mkv", root_ / "gone.mkv");
  placeClip("video_only.mkv", root_ / "last.mkv");
  const std::string id = addLibrary("movie", root_);
  // One probe at a time with a look-ahead of 4: gone.mkv (8th) is examined only after a.mkv's
  // probe has removed it, and after the folder was listed.
  HookedProber prober(ffprobe_, [&](const std::string& path) {
    if (path == (root_ / "a.mkv").string()) fs::remove(root_ / "gone.mkv");
  });
  auto s = scanner(&prober, 1);
  ScanResult r = scan(*s, id);

  auto last = row(root_ / "last.mkv");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->Width, 640);
  auto broken = row(root_ / "broken.mp4");
  ASSERT_TRUE(broken);
  // With no probe result the container falls back to the extension, while the size still comes
  // from the file system.
  EXPECT_EQ(broken->Container, "mp4");
  EXPECT_EQ(broken->DurationSec, 0);
  EXPECT_EQ(broken->SizeBytes, 4096);
  std::set<std::string> failedPaths;
  for (auto& e : log_->named("ffprobe failed", log::Level::debug)) failedPaths.insert(e.field("path"));
  EXPECT_TRUE(failedPaths.count((root_ / "broken.mp4").string()));
  // Either outcome is accepted for the vanished file: it may have no row, or a row without data.
  if (auto gone = row(root_ / "gone.mkv")) {
    // Listed but gone before it was examined: stored like any file whose information and
    // probe fail (size 0, no probe data).
    EXPECT_EQ(gone->SizeBytes, 0);
    EXPECT_EQ(gone->Width, 0);
    EXPECT_TRUE(failedPaths.count((root_ / "gone.mkv").string()));
  }
  // These are a.mkv, the five b files and last.mkv; broken.mp4 and gone.mkv yield no result.
  EXPECT_EQ(r.Probed, 7);
  // Compared with each other and not with a number, because the total depends on whether gone.mkv
  // was counted.
  EXPECT_EQ(r.Added, r.Visited);
}

// Once the context is cancelled, each probe and each store fails and is logged, but the walk goes
// on to the end and the final event is still sent. Progress events are missing because they go
// with a successful store.
TEST_F(ScannerTest, CancelledContextDoesNotStopTheWalk) {
  auto files = emptyFiles(4);
  const std::string id = addLibrary("movie", root_);
  Context ctx = Context::withCancel(Context::background());
  PacedProber prober;
  // The hook runs before the prober looks at the context, so even the first file fails, giving
  // four failures of each kind for four files.
  prober.before = [&](const std::string&) { ctx.cancel(); };  // the client goes away mid-scan
  auto s = scanner(&prober, 1);
  ScanResult r = scan(*s, id, ctx);
  EXPECT_EQ(r.Visited, 4);
  EXPECT_EQ(r.Added, 0);
  EXPECT_EQ(r.Probed, 0);
  EXPECT_EQ(log_->named("ffprobe failed", log::Level::debug).size(), 4u);
  EXPECT_EQ(log_->named("upsert media failed", log::Level::warn).size(), 4u);
  EXPECT_TRUE(progress(id).empty());
  EXPECT_EQ(finished(id)["visited"], 4);
}

// Uneven pauses make probes finish out of order. Events must still follow the walk, with counts
// rising by one each time.
TEST_F(ScannerTest, ProbesRunAheadButRecordsAreStoredInWalkOrder) {
  auto files = emptyFiles(40);
  const std::string id = addLibrary("movie", root_);
  PacedProber prober(15ms);
  auto s = scanner(&prober, 4);
  ScanResult r = scan(*s, id);
  EXPECT_EQ(r.Added, 40);
  EXPECT_EQ(r.Probed, 40);
  auto events = progress(id);
  ASSERT_EQ(events.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(events[i]["path"], files[i]);
    EXPECT_EQ(events[i]["visited"], i + 1);
    EXPECT_EQ(events[i]["probed"], i + 1);
  }
  for (auto& m : rows()) EXPECT_EQ(m.Width, PacedProber::numberIn(m.Path)) << m.Path;  // no mixed-up results
  EXPECT_LE(prober.peak(), 4);
  // The upper bound checks the worker limit; this lower one shows that probes really did overlap.
  EXPECT_GE(prober.peak(), 2);
}

// Two scans run at once on one service. The limit of 3 holds for both together, not for each, and
// where both store the same path there must be one row in the end.
TEST_F(ScannerTest, OverlappingScansShareTheProbeLimitAndSettleInsertsByPath) {
  auto files = emptyFiles(30);
  const std::string id = addLibrary("movie", root_);
  PacedProber prober(10ms);
  auto s = scanner(&prober, 3);
  ScanResult a, b;
  // ScanLibrary is called directly because scan() waits by counting final events per library, and
  // here either scan's event could satisfy the other's wait.
  std::thread other([&] { a = *s->ScanLibrary(Context::background(), id).value(); });
  b = *s->ScanLibrary(Context::background(), id).value();
  other.join();

  // Includes recycled rows, so a duplicate hidden that way would be counted too.
  auto stored = rows(true);
  ASSERT_EQ(stored.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(stored[i].Path, files[i]);
    EXPECT_EQ(stored[i].Width, PacedProber::numberIn(files[i]));
  }
  EXPECT_EQ(a.Visited, 30);
  EXPECT_EQ(b.Visited, 30);
  // Every store either succeeded or was logged.
  const auto lost = int64_t(log_->named("upsert media failed", log::Level::warn).size());
  // Two scans of 30 files make 60 stores, so those that succeeded and those logged as lost must
  // add up to that.
  EXPECT_EQ(a.Added + b.Added + lost, 60);
  EXPECT_LE(prober.peak(), 3);
}

// A null prober means that no probe is tried: nothing counts as probed, no failure is logged, and
// the container is taken from the extension.
TEST_F(ScannerTest, WithoutAProberFilesAreStoredWithoutProbeData) {
  auto files = emptyFiles(2);
  const std::string id = addLibrary("movie", root_);
  auto s = scanner(nullptr);
  ScanResult r = scan(*s, id);
  EXPECT_EQ(r.Added, 2);
  EXPECT_EQ(r.Probed, 0);
  EXPECT_EQ(row(files[0])->Container, "mkv");
  EXPECT_TRUE(log_->named("ffprobe failed", log::Level::debug).empty());
}

// Enrichment runs in the background after the scan, so the test first waits for the call and then
// destroys the service, which waits for the task, before it reads the log.
TEST_F(ScannerTest, EnrichmentFollowsWhenAProviderIsUsable) {
  emptyFiles(1);
  const std::string id = addLibrary("movie", root_);
  RecordingEnricher enricher;
  enricher.failing = true;
  {
    auto s = scanner(nullptr, 1, &enricher);
    scan(*s, id);
    // Declared after s and therefore released before s is destroyed. The destructor waits for a
    // task that may still need this mutex, so the other order could deadlock.
    std::unique_lock lk(enricher.mu);
    ASSERT_TRUE(enricher.cv.wait_for(lk, 10s, [&] { return !enricher.calls.empty(); }));
    EXPECT_EQ(enricher.calls, std::vector<std::string>{id});
  }  // the service waits for its enrichment task
  auto warned = log_->named("scraper enrich failed", log::Level::warn);
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field("error"), "provider down");

  enricher.enabled = false;
  auto s = scanner(nullptr, 1, &enricher);
  scan(*s, id);
  // Destroying the service ends its background work, so calls can be read below without the lock.
  // One entry means that the disabled provider was not asked.
  s.reset();
  EXPECT_EQ(enricher.calls.size(), 1u);
}

// A scan killed with SIGKILL part-way leaves a sound database whose rows are all complete.
TEST_F(ScannerTest, KilledScanLeavesOnlyWholeRows) {
  // Pauses of up to 20ms, two at a time, make the full scan last well over a second, so 20 rows
  // are reached long before it ends and the kill lands part-way.
  auto files = emptyFiles(300);
  const std::string id = addLibrary("tv", root_);
  const std::string dbPath = store_.dir.file("test.db");
  // The child opens the database file itself; an SQLite connection must not be carried across a
  // fork.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only this thread exists here: build everything afresh and scan until killed.
    database::Options opts;
    opts.DBPath = dbPath;
    auto db = database::Open(opts, log::nop());
    // _exit skips destructors and exit handlers, so the child does not tear down the fixture or
    // run on into the rest of the tests.
    if (!db) ::_exit(2);
    repository::Container repo(*db);
    Hub hub(*log::nop());
    PacedProber slow(20ms);
    ScannerService s(ScannerOptions{2}, *log::nop(), repo, hub, &slow, nullptr);
    (void)s.ScanLibrary(Context::background(), id);
    ::_exit(0);
  }
  auto count = [&] {
    auto v = store_.db->queryValue(Context::background(), "SELECT count(*) FROM `media`");
    // A failed query gives -1, which is below 20, so the polling just carries on.
    return v && *v ? (*v)->asInt() : -1;
  };
  // Waits at most about 10 seconds (2000 times 5ms). If the rows do not come, the size check below
  // fails instead of the test hanging.
  for (int i = 0; i < 2000 && count() < 20; ++i) std::this_thread::sleep_for(5ms);
  ::kill(child, SIGKILL);
  int status = 0;
  // Returns once the child is gone, so no further row can appear during the checks.
  ASSERT_EQ(::waitpid(child, &status, 0), child);

  auto check = store_.db->queryValue(Context::background(), "PRAGMA integrity_check");
  ASSERT_TRUE(check && *check);
  EXPECT_EQ((*check)->asText(), "ok");
  auto stored = rows();
  // More rows may be stored between the last count and the kill, hence a lower bound.
  EXPECT_GE(stored.size(), 20u);
  for (auto& m : stored) {
    SCOPED_TRACE(m.Path);
    EXPECT_EQ(m.LibraryID, id);
    EXPECT_FALSE(m.Title.empty());
    // This value comes from the probe; the extension alone would give mkv. A row written before
    // its probe data was filled in would show here.
    EXPECT_EQ(m.Container, "matroska,webm");
    EXPECT_EQ(m.DurationSec, 60);
    EXPECT_EQ(m.Width, PacedProber::numberIn(m.Path));
    EXPECT_FALSE(m.CreatedAt.isZero());
  }
}

}  // namespace
}  // namespace corvanta::service
