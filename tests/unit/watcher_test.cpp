// The folder watcher over real inotify in a temporary folder, with a short quiet period and a
// scanner stand-in that records which libraries were rescanned and when.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ops_db_fixture.h"
#include "ops_fixtures.h"
#include "platform/context.h"
#include "service/watcher.h"

namespace corvanta::service {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using opstest::eventually;
namespace fs = std::filesystem;

// Given to the watcher and used again in the timing check, so the two cannot drift apart.
constexpr auto kQuiet = 200ms;

// The watcher calls this from its own task while the test reads it from another thread, so every
// access to the list and the flag takes the mutex.
class RecordingScanner {
 public:
  struct Call {
    std::string libraryID;
    Clock::time_point at;
  };
  // The function keeps a pointer to this object, so the scanner must outlive the watcher that
  // calls it.
  LibraryRescan fn() {
    return [this](const Context&, const std::string& id) -> Status {
      std::lock_guard lk(mu_);
      // Recorded before the failure is returned, so failed rescans are counted too.
      calls_.push_back({id, Clock::now()});
      if (failing_) return fail("probe exploded");
      return ok();
    };
  }
  // Returns a copy made under the lock; the caller can look through it while new calls arrive.
  std::vector<Call> calls() const {
    std::lock_guard lk(mu_);
    return calls_;
  }
  // Takes the lock through calls(), so it must not be used while mu_ is already held.
  size_t count() const { return calls().size(); }
  void failing(bool f) {
    std::lock_guard lk(mu_);
    failing_ = f;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Call> calls_;
  bool failing_ = false;
};

// Members are destroyed in reverse order, so the watcher goes before the database, log and scanner
// it uses. Each test starts it itself, after preparing the libraries it needs.
class WatcherServiceTest : public ::testing::Test {
 protected:
  opstest::DbFixture db;
  testing::LogRecorder log;
  RecordingScanner scanner;
  std::unique_ptr<WatcherService> watcher =
      std::make_unique<WatcherService>(log, db.repo, scanner.fn(), WatcherOptions{kQuiet});
  Context ctx = Context::withCancel(Context::background());

  std::string folder(const std::string& name) {
    std::string p = db.dir.file(name);
    fs::create_directories(p);
    return p;
  }
  // Appending creates the file when it is missing. The temporary stream closes at the end of the
  // statement, so the text has reached the file system on return.
  void write(const std::string& path, const std::string& text = "frame") { std::ofstream(path, std::ios::app) << text; }

  // Waits until the debouncer has made `n` more passes, so every change older than the quiet
  // period has been looked at.
  void letDebouncerPass(int n = 2) {
    // A pass may already be under way when the counter is read, so the first one to finish may
    // have missed the latest change. With two, at least one begins after this call.
    const auto start = watcher->DebouncePasses();
    ASSERT_TRUE(eventually([&] { return watcher->DebouncePasses() >= start + n; }));
  }

  // Wait comes last so that no task still uses the fixture when its members are destroyed. It also
  // runs after tests that never called Start.
  void TearDown() override {
    ctx.cancel();
    watcher->Stop();
    watcher->Wait();
  }
};

TEST_F(WatcherServiceTest, BurstOfWritesGivesOneRescanAfterTheQuietPeriod) {
  const std::string movies = folder("movies");
  const std::string id = db.addLibrary(movies);
  ASSERT_TRUE(watcher->Start(ctx));

  // Writes for longer than the quiet period, each well inside it.
  Clock::time_point lastWrite;
  // 40 writes with 10 ms pauses last at least 400 ms, twice the quiet period. A timer that ran
  // from the first write would fire in the middle; one restarted by each write fires once, after
  // the last.
  for (int i = 0; i < 40; ++i) {
    write(movies + "/film.mkv");
    lastWrite = Clock::now();
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(eventually([&] { return scanner.count() >= 1; }));
  // A second rescan would show up in these extra passes; checking the count at once could miss it.
  letDebouncerPass();

  auto calls = scanner.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].libraryID, id);
  EXPECT_GE(calls[0].at, lastWrite + kQuiet);
  auto triggered = log.named("watcher triggered rescan");
  ASSERT_EQ(triggered.size(), 1u);
  EXPECT_EQ(triggered[0].field("library_id"), id);
}

TEST_F(WatcherServiceTest, WatchesTopFoldersOfEnabledLibrariesOnly) {
  const std::string on = folder("on"), off = folder("off");
  const std::string onID = db.addLibrary(on);
  db.addLibrary(off, /*enabled=*/false);
  ASSERT_TRUE(watcher->Start(ctx));
  // The map goes from folder path to library ID.
  EXPECT_EQ(watcher->Watched(), (std::map<std::string, std::string>{{on, onID}}));

  write(off + "/film.mkv");
  // That nothing happened can only be judged once the debouncer has had its chance to act.
  letDebouncerPass();
  EXPECT_EQ(scanner.count(), 0u);
}

TEST_F(WatcherServiceTest, ChangesInsideSubFoldersAndPermissionChangesTriggerNothing) {
  const std::string tv = folder("tv");
  // The sub-folder and the file exist before Start, so their creation is not among the changes
  // seen. inotify does not descend into sub-folders, which is why the new episode goes unnoticed.
  fs::create_directory(tv + "/Show");
  write(tv + "/existing.mkv");
  db.addLibrary(tv);
  ASSERT_TRUE(watcher->Start(ctx));

  write(tv + "/Show/S01E01.mkv");
  ASSERT_EQ(::chmod((tv + "/existing.mkv").c_str(), 0600), 0);
  letDebouncerPass(3);
  EXPECT_EQ(scanner.count(), 0u);

  // Renaming the sub-folder itself is a change of the top folder.
  fs::rename(tv + "/Show", tv + "/Show (2020)");
  EXPECT_TRUE(eventually([&] { return scanner.count() == 1; }));
}

TEST_F(WatcherServiceTest, RefreshPicksUpNewLibrariesAndDropsDeletedOnes) {
  const std::string first = folder("first"), second = folder("second");
  const std::string firstID = db.addLibrary(first);
  ASSERT_TRUE(watcher->Start(ctx));

  const std::string secondID = db.addLibrary(second);
  ASSERT_TRUE(db.repo.Library.Delete(Context::background(), firstID));
  // Neither the added nor the deleted library reaches the watcher through the repository alone;
  // Refresh compares the stored list with the current watches.
  ASSERT_TRUE(watcher->Refresh(Context::background()));
  EXPECT_EQ(watcher->Watched(), (std::map<std::string, std::string>{{second, secondID}}));

  // Written before the other file, so a watch left on the dropped folder would give a second call
  // by the time the passes are over.
  write(first + "/gone.mkv");
  write(second + "/new.mkv");
  ASSERT_TRUE(eventually([&] { return scanner.count() >= 1; }));
  letDebouncerPass();
  auto calls = scanner.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].libraryID, secondID);
}

TEST_F(WatcherServiceTest, RefreshSoonRunsInTheBackground) {
  ASSERT_TRUE(watcher->Start(ctx));
  const std::string added = folder("added");
  const std::string id = db.addLibrary(added);
  watcher->RefreshSoon();
  // The watch must be in place before the file is written, since inotify reports nothing that
  // happened earlier.
  EXPECT_TRUE(eventually([&] { return watcher->Watched() == std::map<std::string, std::string>{{added, id}}; }));
  write(added + "/film.mkv");
  EXPECT_TRUE(eventually([&] { return scanner.count() == 1; }));
}

TEST_F(WatcherServiceTest, FolderThatCannotBeWatchedIsRetriedAtTheNextRefresh) {
  // Only the path is made here, not the folder, so adding the watch fails. Start still succeeds:
  // one bad folder is logged and does not keep the watcher from running.
  const std::string later = db.dir.file("not-yet");
  const std::string id = db.addLibrary(later);
  ASSERT_TRUE(watcher->Start(ctx));
  EXPECT_TRUE(watcher->Watched().empty());
  auto failed = log.named("watch add failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].field("path"), later);
  EXPECT_FALSE(failed[0].field("error").empty());

  fs::create_directory(later);
  ASSERT_TRUE(watcher->Refresh(Context::background()));
  EXPECT_EQ(watcher->Watched(), (std::map<std::string, std::string>{{later, id}}));
  write(later + "/film.mkv");
  EXPECT_TRUE(eventually([&] { return scanner.count() == 1; }));
}

TEST_F(WatcherServiceTest, FailedRescanIsLoggedAndNotRequeued) {
  const std::string movies = folder("movies");
  db.addLibrary(movies);
  scanner.failing(true);
  ASSERT_TRUE(watcher->Start(ctx));
  write(movies + "/film.mkv");
  ASSERT_TRUE(eventually([&] { return !log.named("watcher rescan failed").empty(); }));
  // A requeued library would be scanned again during these passes and raise the count to 2.
  letDebouncerPass();
  EXPECT_EQ(scanner.count(), 1u);
  EXPECT_EQ(log.named("watcher rescan failed")[0].field("error"), "probe exploded");
}

TEST_F(WatcherServiceTest, StopAndCancellationEachEndBothTasks) {
  for (bool byCancel : {false, true}) {
    SCOPED_TRACE(byCancel ? "context cancelled" : "stopped");
    // The quiet period of an hour is far beyond the 10 s limit below, so a task that slept through
    // it instead of waking on the stop would be caught.
    WatcherService w(log, db.repo, scanner.fn(), WatcherOptions{1h});
    auto c = Context::withCancel(Context::background());
    ASSERT_TRUE(w.Start(c));
    if (byCancel)
      c.cancel();
    else
      w.Stop();
    // Wait runs on another thread so that a hang appears as a failed check after 10 s.
    auto waited = std::async(std::launch::async, [&] { w.Wait(); });
    EXPECT_EQ(waited.wait_for(10s), std::future_status::ready);
    waited.wait();
  }
}

// The library is enabled and its folder exists, so the empty map comes only from the missing
// Start. Refresh still reports success.
TEST_F(WatcherServiceTest, RefreshBeforeStartListsButWatchesNothing) {
  db.addLibrary(folder("movies"));
  EXPECT_TRUE(watcher->Refresh(Context::background()));
  EXPECT_TRUE(watcher->Watched().empty());
}

}  // namespace
}  // namespace corvanta::service
