/*
 * Runs the folder watcher against real file operations in a temp folder and compares the events it
 * hands out, as text, with the expected sequence. Tests add folders, change files and then pull
 * events one at a time through next(), whose deadline ends a wait for an event that does not come.
 * The later tests share one watcher between a blocked reader thread and the main thread, which
 * closes it, cancels the read or changes the watched set. Results written by the reader are read
 * only after join().
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/fswatch/watcher.h"

namespace corvanta::fswatch {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A temp folder with a watcher on hand. Every read is bounded by a deadline so a missing
// event fails the test instead of hanging it.
class WatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "corvanta-watch-XXXXXX").string();
    // mkdtemp replaces the X's in the string itself, so root_ can be set only after this call.
    ASSERT_TRUE(mkdtemp(tmpl.data()));
    root_ = tmpl;
    auto w = Watcher::create();
    ASSERT_TRUE(w) << w.error().message();
    watcher_ = std::move(*w);
  }
  void TearDown() override {
    // The watcher goes first, so removing the tree does not take place under live watches.
    watcher_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  std::string dir(const std::string& name) {
    std::string p = root_ + "/" + name;
    fs::create_directories(p);
    return p;
  }
  static void write(const std::string& path, const std::string& text = "x") { std::ofstream(path) << text; }

  // A deadline that runs out comes back as an error like a cancelled context does, so a test can
  // also use a short bound to show that no event is waiting.
  Result<Event> next(std::chrono::milliseconds bound = 10s) {
    return watcher_->next(Context::withTimeout(Context::background(), bound));
  }
  // The next event, failing the test on an error.
  Event mustNext() {
    auto e = next();
    EXPECT_TRUE(e) << e.error().message();
    // The placeholder lets the test carry on after the recorded failure, and its path matches no
    // expected event.
    return e ? *e : Event{"<error>", EventKind::attrib};
  }

  std::string root_;
  std::unique_ptr<Watcher> watcher_;
};

std::string describe(const Event& e) { return std::string(kindName(e.kind)) + " " + e.path; }

TEST_F(WatcherTest, ReportsCreateWriteRenameAndDeleteInOrder) {
  std::string d = dir("lib");
  ASSERT_TRUE(watcher_->add(d));
  // One write yields three events: created, modified and closed_write. With two for the rename and
  // one for the unlink, the loop below has six to read.
  write(d + "/a.mkv");
  ASSERT_EQ(std::rename((d + "/a.mkv").c_str(), (d + "/b.mkv").c_str()), 0);
  ASSERT_EQ(unlink((d + "/b.mkv").c_str()), 0);

  std::vector<std::string> seen;
  Event from{}, to{};
  for (int i = 0; i < 6; ++i) {
    Event e = mustNext();
    if (e.kind == EventKind::movedFrom) from = e;
    if (e.kind == EventKind::movedTo) to = e;
    seen.push_back(describe(e));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "created " + d + "/a.mkv",
                      "modified " + d + "/a.mkv",
                      "closed_write " + d + "/a.mkv",
                      "moved_from " + d + "/a.mkv",
                      "moved_to " + d + "/b.mkv",
                      "deleted " + d + "/b.mkv",
                  }));
  // The cookie ties the two halves of a rename together. The check for non-zero is needed because
  // two unset cookies would also be equal.
  EXPECT_NE(from.cookie, 0u);
  EXPECT_EQ(from.cookie, to.cookie);
}

TEST_F(WatcherTest, WatchesOneFolderNotItsSubFolders) {
  std::string d = dir("tv");
  ASSERT_TRUE(watcher_->add(d + "/./"));  // reported under the cleaned path
  ASSERT_EQ(mkdir((d + "/Show").c_str(), 0755), 0);
  // Had the sub-folder been watched as well, events for this file would be queued ahead of the
  // permission change.
  write(d + "/Show/e01.mkv");
  ASSERT_EQ(chmod((d + "/Show").c_str(), 0700), 0);

  Event created = mustNext();
  EXPECT_EQ(describe(created), "created " + d + "/Show");
  EXPECT_TRUE(created.isDir);
  // Nothing for the file inside the sub-folder: next comes the permission change.
  Event attrib = mustNext();
  EXPECT_EQ(describe(attrib), "attrib " + d + "/Show");
}

TEST_F(WatcherTest, RemovedWatchReportsNothing) {
  std::string a = dir("a"), b = dir("b");
  ASSERT_TRUE(watcher_->add(a));
  ASSERT_TRUE(watcher_->add(b));
  write(a + "/before");  // queued before the removal: dropped with the watch
  ASSERT_TRUE(watcher_->remove(a));
  write(a + "/after");
  write(b + "/f");
  // Events arrive in order, so getting b's event first proves that nothing from a, before or after
  // the removal, was delivered.
  EXPECT_EQ(describe(mustNext()), "created " + b + "/f");
  EXPECT_EQ(watcher_->watched(), std::vector<std::string>{b});

  auto again = watcher_->remove(a);
  ASSERT_FALSE(again);
  EXPECT_TRUE(is(again.error(), ErrNotWatched));
}

TEST_F(WatcherTest, AddingAMissingFolderFails) {
  std::string missing = root_ + "/missing";
  auto st = watcher_->add(missing);
  ASSERT_FALSE(st);
  // A failed add names the path and the system's reason, and must leave no entry in the watched
  // set.
  EXPECT_EQ(st.error().message(), "watch " + missing + ": no such file or directory");
  EXPECT_TRUE(watcher_->watched().empty());
}

TEST_F(WatcherTest, DeletingTheWatchedFolderEndsItsWatch) {
  std::string d = dir("gone");
  ASSERT_TRUE(watcher_->add(d));
  ASSERT_EQ(rmdir(d.c_str()), 0);
  EXPECT_EQ(describe(mustNext()), "deleted " + d);
  // The kernel's end-of-watch notice comes with it and yields no event.
  auto none = next(50ms);
  // The short deadline expires with nothing delivered, which shows up as the cancelled error. The
  // watched set has been emptied without a call to remove().
  ASSERT_FALSE(none);
  EXPECT_TRUE(is(none.error(), ErrWatchCancelled));
  EXPECT_TRUE(watcher_->watched().empty());
}

TEST_F(WatcherTest, CloseEndsABlockedReaderAndLaterCalls) {
  ASSERT_TRUE(watcher_->add(dir("x")));
  // The starting value is an error other than ErrWatcherClosed, so the check below cannot pass
  // unless the reader stored a result.
  Result<Event> got = fail("not run");
  std::thread reader([&] { got = next(); });
  std::this_thread::sleep_for(20ms);  // lets the reader block first; the result is the same either way
  watcher_->close();
  reader.join();
  ASSERT_FALSE(got);
  EXPECT_TRUE(is(got.error(), ErrWatcherClosed)) << got.error().message();

  // Closing is permanent: both reading and adding report it afterwards.
  EXPECT_TRUE(is(next().error(), ErrWatcherClosed));
  EXPECT_TRUE(is(watcher_->add(dir("y")).error(), ErrWatcherClosed));
  watcher_->close();  // idempotent
}

TEST_F(WatcherTest, CancellingTheContextEndsABlockedReader) {
  ASSERT_TRUE(watcher_->add(dir("x")));
  auto ctx = Context::withCancel(Context::background());
  Result<Event> got = fail("not run");
  std::thread reader([&] { got = watcher_->next(ctx); });
  // There is no pause before this, so the cancel may land before or during the read. next() has to
  // return in both cases.
  ctx.cancel();
  reader.join();
  ASSERT_FALSE(got);
  EXPECT_TRUE(is(got.error(), ErrWatchCancelled));
  // The watcher itself goes on.
  write(root_ + "/x/f");
  EXPECT_EQ(describe(mustNext()), "created " + root_ + "/x/f");
}

TEST_F(WatcherTest, AddAndRemoveWhileAReaderIsBlocked) {
  std::string a = dir("a"), b = dir("b"), c = dir("c");
  ASSERT_TRUE(watcher_->add(a));
  std::vector<std::string> seen;
  // Only this thread touches seen until join(). It stops at the last event of the "stop" file, or
  // at an error, which it records so that the comparison fails with the message visible.
  std::thread reader([&] {
    for (;;) {
      auto e = next();
      if (!e) {
        seen.push_back(std::string("error ") + e.error().message());
        return;
      }
      seen.push_back(describe(*e));
      if (e->path == a + "/stop" && e->kind == EventKind::closedWrite) return;
    }
  });
  // Churn on a third folder while the reader waits: must neither crash nor leak events.
  for (int i = 0; i < 500; ++i) {
    ASSERT_TRUE(watcher_->add(c));
    ASSERT_TRUE(watcher_->remove(c));
  }
  // This folder is added while the reader is already running, and its events must still reach that
  // reader.
  ASSERT_TRUE(watcher_->add(b));
  write(b + "/new");
  write(a + "/stop");
  reader.join();
  // Six events, three per written file, and none for c.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "created " + b + "/new",
                      "modified " + b + "/new",
                      "closed_write " + b + "/new",
                      "created " + a + "/stop",
                      "modified " + a + "/stop",
                      "closed_write " + a + "/stop",
                  }));
}

}  // namespace
}  // namespace corvanta::fswatch
