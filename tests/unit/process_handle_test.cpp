/*
 * Starts real child processes through spawn and checks how the returned handle ends them, waits
 * for them and reports their status. Each outcome is compared with the kernel's view, through
 * kill, getpgid or /proc, where the handle's word alone would prove little. Scripts with a
 * grandchild write both pids to a file, and the tests wait for both before they signal, or the
 * signal could come before the grandchild exists. The 30-second sleeps far outlast the waits, so
 * an early end is the handle's doing.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <thread>

#include "platform/process/process.h"
#include "process_test_support.h"

namespace corvanta::process {
namespace {

using namespace std::chrono_literals;
using namespace proctest;

// A failed spawn is recorded here and comes back as null, so callers must check the pointer with
// ASSERT_TRUE before using it. ASSERT macros cannot be used in this function because it returns a
// value.
std::unique_ptr<Process> start(const ProcessOptions& o, const Context& ctx = Context::background()) {
  auto p = spawn(ctx, o);
  EXPECT_TRUE(p) << (p ? "" : p.error().message());
  return p ? std::move(*p) : nullptr;
}

// The script appends its pids in two steps, so a single read could see only the first.
bool fileHasPids(const std::string& path, std::size_t n) {
  return eventually([&] { return readPids(path).size() >= n; });
}

TEST(ProcessHandle, RunsInItsOwnGroupAndTerminateEndsIt) {
  auto p = start(args({"sleep", "30"}));
  ASSERT_TRUE(p);
  EXPECT_GT(p->pid(), 0);
  // The child leads a group named by its own pid and separate from the test's, so a signal to that
  // group reaches its descendants but not the test runner.
  EXPECT_EQ(getpgid(p->pid()), p->pid());
  EXPECT_NE(getpgid(p->pid()), getpgrp());
  EXPECT_TRUE(p->running());

  ExitStatus st = p->terminate(5s);
  EXPECT_EQ(st.signal, SIGTERM);
  EXPECT_FALSE(p->running());
  EXPECT_EQ(kill(p->pid(), 0), -1) << "reaped, so the pid is gone";
  // Later calls report the same end and signal nothing.
  EXPECT_EQ(p->wait(Context::background()).value().signal, SIGTERM);
  EXPECT_EQ(p->waitFor(0ms)->signal, SIGTERM);
  p->kill();
}

TEST(ProcessHandle, TerminateFallsBackToKillAndEndsGrandchildren) {
  TempDir dir;
  const std::string pids = dir.file("pids");
  // Both shell and grandchild ignore SIGTERM (ignored signals survive exec).
  auto p = start(args({"sh", "-c", "trap '' TERM; sleep 30 & echo $! > \"$1\"; echo $$ >> \"$1\"; wait", "sh", pids}));
  ASSERT_TRUE(p);
  ASSERT_TRUE(fileHasPids(pids, 2));

  // SIGTERM is ignored by both processes, so the 100 ms grace period runs out and SIGKILL has to
  // finish the job.
  ExitStatus st = p->terminate(100ms);
  EXPECT_EQ(st.signal, SIGKILL);
  for (pid_t pid : readPids(pids)) EXPECT_TRUE(eventually([&] { return isDead(pid); })) << pid;
}

TEST(ProcessHandle, WaitReportsTheExitCodeAndWaitForGivesUp) {
  TempDir dir;
  auto p = start(args({"sh", "-c", "while [ ! -e \"$1\" ]; do sleep 0.01; done; exit 7", "sh", dir.file("go")}));
  ASSERT_TRUE(p);
  // The script loops until the file "go" exists, so this short wait is certain to give up while
  // the child still runs. Creating the file then releases it to exit with 7.
  EXPECT_FALSE(p->waitFor(20ms));
  EXPECT_TRUE(p->running());
  std::ofstream(dir.file("go")) << "";
  auto st = p->wait(Context::background());
  ASSERT_TRUE(st);
  EXPECT_EQ(st->code, 7);
  EXPECT_EQ(st->text(), "exit status 7");
  EXPECT_FALSE(p->running());
}

// A context given to wait limits that wait alone. An expired deadline and a cancellation give
// different errors, and the child survives both.
TEST(ProcessHandle, WaitGivesUpWithTheContextWithoutKilling) {
  auto p = start(args({"sleep", "30"}));
  ASSERT_TRUE(p);
  auto timedOut = p->wait(Context::withTimeout(Context::background(), 50ms));
  ASSERT_FALSE(timedOut);
  EXPECT_TRUE(is(timedOut.error(), ErrProcessTimeout));

  auto ctx = Context::withCancel(Context::background());
  std::thread canceller([&] { ctx.cancel(); });
  auto cancelled = p->wait(ctx);
  canceller.join();
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(is(cancelled.error(), ErrProcessCancelled));
  EXPECT_TRUE(p->running());
}

// Here the context is the one given to spawn, which governs the child's life: cancelling it kills
// the whole group, and a wait under another context still gets the status.
TEST(ProcessHandle, CancellingTheSpawningContextKillsTheGroup) {
  TempDir dir;
  const std::string pids = dir.file("pids");
  auto ctx = Context::withCancel(Context::background());
  auto p = start(args({"sh", "-c", "sleep 30 & echo $! > \"$1\"; echo $$ >> \"$1\"; wait", "sh", pids}), ctx);
  ASSERT_TRUE(p);
  ASSERT_TRUE(fileHasPids(pids, 2));
  ctx.cancel();
  auto st = p->wait(Context::background());
  ASSERT_TRUE(st);
  EXPECT_EQ(st->signal, SIGKILL);
  for (pid_t pid : readPids(pids)) EXPECT_TRUE(eventually([&] { return isDead(pid); })) << pid;
}

TEST(ProcessHandle, DestructorKillsAndReaps) {
  auto p = start(args({"sleep", "30"}));
  ASSERT_TRUE(p);
  pid_t pid = p->pid();
  p.reset();
  // Signal 0 only tests for existence and still succeeds on a zombie, so ESRCH shows that the
  // child was reaped as well as killed.
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_TRUE(proctest::zombieChildren().empty());
}

TEST(ProcessHandle, ConcurrentWaitersAndKillerAgree) {
  auto p = start(args({"sleep", "30"}));
  ASSERT_TRUE(p);
  std::vector<std::thread> waiters;
  // Each waiter writes only its own slot, so no lock is needed. The starting 0 remains if a wait
  // fails and then fails the final comparison.
  std::vector<int> signals(4, 0);
  for (int i = 0; i < 4; ++i)
    waiters.emplace_back([&, i] {
      auto st = p->wait(Context::background());
      if (st) signals[i] = st->signal;
    });
  std::thread runningPoller([&] {
    while (p->running()) std::this_thread::yield();
  });
  // Some waiters may not have reached wait yet; early or late, they must see the same SIGKILL.
  p->kill();
  for (auto& w : waiters) w.join();
  runningPoller.join();
  for (int s : signals) EXPECT_EQ(s, SIGKILL);
}

TEST(ProcessHandle, StandardErrorCanGoToTheServersOwn) {
  // Stand in for the server's standard error with a pipe for the length of the test.
  int saved = dup(2);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(dup2(fds[1], 2), 2);
  // Descriptor 2 is now this process's only write end of the pipe.
  close(fds[1]);

  auto o = args({"sh", "-c", "printf 'to parent' >&2"});
  o.stderrToParent = true;
  auto shown = start(o);
  auto quiet = start(args({"sh", "-c", "printf 'discarded' >&2"}));
  if (shown) (void)shown->wait(Context::background());
  if (quiet) (void)quiet->wait(Context::background());

  // Restoring descriptor 2 closes that last write end. With both children finished, the read below
  // then meets end of file instead of blocking, even if nothing was written.
  dup2(saved, 2);
  close(saved);
  char buf[64] = {};
  ssize_t n = read(fds[0], buf, sizeof buf - 1);
  close(fds[0]);
  EXPECT_EQ(std::string(buf, n > 0 ? std::size_t(n) : 0), "to parent");
}

TEST(ProcessHandle, SpawnRefusals) {
  auto missing = spawn(Context::background(), args({"corvanta-no-such-program"}));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(is(missing.error(), ErrProgramNotFound));

  auto ctx = Context::withCancel(Context::background());
  ctx.cancel();
  auto cancelled = spawn(ctx, args({"sleep", "30"}));
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(is(cancelled.error(), ErrProcessCancelled));

  // Capturing output and setting a timeout are options that spawn refuses; run accepts both.
  auto capture = args({"true"});
  capture.captureStdout = true;
  EXPECT_FALSE(spawn(Context::background(), capture));
  auto timeout = args({"true"});
  timeout.timeout = 1s;
  EXPECT_FALSE(spawn(Context::background(), timeout));
}

}  // namespace
}  // namespace corvanta::process
