/*
 * Runs commands to their end through run and checks the collected output, the exit status and the
 * errors. A child that starts and ends by itself gives a result even when it fails or dies from a
 * signal; one that cannot start, runs out of time or is cancelled gives an error. The tests of
 * killed groups read the pids from a file the script wrote, because an error carries no output to
 * learn them from. The last test looks at all children of this process, so it relies on the
 * earlier runs having reaped theirs.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "platform/process/run.h"
#include "process_test_support.h"

namespace corvanta::process {
namespace {

using namespace std::chrono_literals;
using namespace proctest;

TEST(ProcessRun, CapturesEachStreamSeparately) {
  auto r = run(Context::background(), captured({"sh", "-c", "printf out; printf err >&2"}));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->output, "out");
  EXPECT_EQ(r->errorOutput, "err");
  EXPECT_TRUE(r->status.success());
}

// The child keeps standard output open while it fills standard error, since "end" is still to
// come. A parent reading the first stream to its end before the second would wait for the child
// while the child waits for it.
TEST(ProcessRun, ReadsBothStreamsAtOnceSoAFullPipeNeverStallsTheChild) {
  // Far more than a pipe buffer on each stream, written one after the other.
  auto r = run(Context::background(),
               captured({"sh", "-c", "head -c 400000 /dev/zero; head -c 300000 /dev/zero >&2; printf end"}));
  ASSERT_TRUE(r) << r.error().message();
  // 400000 zero bytes plus the three letters of "end".
  EXPECT_EQ(r->output.size(), 400003u);
  EXPECT_TRUE(r->output.ends_with("end"));
  EXPECT_EQ(r->errorOutput.size(), 300000u);
}

TEST(ProcessRun, PassesArgumentsUnchangedWithoutAShell) {
  // printf repeats its format for each argument, so six arguments give six pieces ending in "|",
  // and the empty last one shows as the second bar of "||". A shell would have expanded "$(id)"
  // and "*" and split the command at ";".
  auto r = run(Context::background(), captured({"printf", "%s|", "a b", "$(id)", ";", "*", "'q'", ""}));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->output, "a b|$(id)|;|*|'q'||");
}

// An exit fills code and leaves signal at 0; death by a signal sets signal and makes code -1.
// Neither is an error of run itself, so the result is present in all four cases.
TEST(ProcessRun, ReportsHowTheChildEnded) {
  struct Case {
    std::vector<std::string> argv;
    int code, signal;
    const char* text;
  } cases[] = {
      {{"true"}, 0, 0, "exit status 0"},
      {{"sh", "-c", "exit 3"}, 3, 0, "exit status 3"},
      {{"sh", "-c", "kill -KILL $$"}, -1, SIGKILL, "signal: killed"},
      {{"sh", "-c", "kill -TERM $$"}, -1, SIGTERM, "signal: terminated"},
  };
  for (const auto& c : cases) {
    auto r = run(Context::background(), captured(c.argv));
    ASSERT_TRUE(r) << c.text << ": " << r.error().message();
    EXPECT_EQ(r->status.code, c.code) << c.text;
    EXPECT_EQ(r->status.signal, c.signal) << c.text;
    EXPECT_EQ(r->status.text(), c.text);
    EXPECT_EQ(r->status.success(), c.code == 0);
  }
}

TEST(ProcessRun, StartFailuresAreErrors) {
  TempDir dir;
  std::ofstream(dir.file("script")) << "#!/bin/sh\necho hi\n";  // not executable

  auto missing = run(Context::background(), captured({"corvanta-no-such-program"}));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(is(missing.error(), ErrProgramNotFound));
  EXPECT_EQ(missing.error().message(), "exec: \"corvanta-no-such-program\": executable file not found");

  auto missingPath = run(Context::background(), captured({dir.file("nothing")}));
  ASSERT_FALSE(missingPath);
  EXPECT_TRUE(is(missingPath.error(), ErrProgramNotFound));

  auto denied = run(Context::background(), captured({dir.file("script")}));
  ASSERT_FALSE(denied);
  // A file that exists but may not be executed is told apart from one that is not there.
  EXPECT_FALSE(is(denied.error(), ErrProgramNotFound));
  EXPECT_NE(denied.error().message().find("permission denied"), std::string::npos) << denied.error().message();

  // An empty argument list names no program and is refused.
  EXPECT_FALSE(run(Context::background(), captured({})));

  // The program exists here, so the error must name the folder that could not be entered.
  auto o = captured({"pwd"});
  o.cwd = dir.file("absent");
  auto noDir = run(Context::background(), o);
  ASSERT_FALSE(noDir);
  EXPECT_EQ(noDir.error().message(), "chdir " + dir.file("absent") + ": no such file or directory");
}

TEST(ProcessRun, RunsInTheGivenFolder) {
  TempDir dir;
  auto o = captured({"pwd", "-P"});
  o.cwd = dir.path();
  auto r = run(Context::background(), o);
  ASSERT_TRUE(r) << r.error().message();
  // "pwd -P" prints the path with links resolved, and the temporary folder may lie behind a link,
  // so the expected path is resolved too.
  char real[PATH_MAX];
  ASSERT_TRUE(realpath(dir.path().c_str(), real));
  EXPECT_EQ(r->output, std::string(real) + "\n");
}

TEST(ProcessRun, StandardInputAndUncapturedOutputAreTheNullDevice) {
  ProcessOptions o;
  // The shell's own descriptors, read while no redirection of its is in force.
  o.argv = {"sh", "-c", "links=$(readlink /proc/$$/fd/0 /proc/$$/fd/1); echo \"$links\" >&2"};
  // Standard output is under test and must stay uncaptured, so the answer travels over standard
  // error.
  o.captureStderr = true;
  auto r = run(Context::background(), o);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->errorOutput, "/dev/null\n/dev/null\n");
}

TEST(ProcessRun, KeepsAtMostTheCaptureLimitAndStillDrainsTheRest) {
  auto o = captured({"head", "-c", "1000000", "/dev/zero"});
  o.maxCaptureBytes = 1000;
  auto r = run(Context::background(), o);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->output.size(), 1000u);
  EXPECT_TRUE(r->outputTruncated);
  EXPECT_FALSE(r->errorOutputTruncated);
  // The child can only succeed if its remaining 999000 bytes were read as well: with reading
  // stopped at the limit, head would block on a full pipe or fail on a closed one.
  EXPECT_TRUE(r->status.success());
}

TEST(ProcessRun, InheritedDescriptorsDoNotLeakIntoTheChild) {
  // Open descriptors the way a careless library would: without close-on-exec.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int sock = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  // F_DUPFD picks the lowest free descriptor from 100 up and leaves close-on-exec off. Such high
  // numbers cannot be confused with the few that ls opens itself.
  int leaks[] = {fcntl(fds[0], F_DUPFD, 100), fcntl(fds[1], F_DUPFD, 100), fcntl(sock, F_DUPFD, 100)};
  for (int fd : leaks) ASSERT_GE(fd, 100);
  ASSERT_EQ(fcntl(leaks[0], F_GETFD) & FD_CLOEXEC, 0);

  auto r = run(Context::background(), captured({"ls", "/proc/self/fd"}));
  // Closed before the result is asserted, so that a failure here does not leave them open for
  // later tests.
  for (int fd : {fds[0], fds[1], sock, leaks[0], leaks[1], leaks[2]}) close(fd);
  ASSERT_TRUE(r) << r.error().message();

  std::set<int> seen;
  std::istringstream in(r->output);
  for (int fd; in >> fd;) seen.insert(fd);
  // 0-2 are the standard streams; ls itself holds one more for the listing.
  EXPECT_TRUE(seen.count(0) && seen.count(1) && seen.count(2)) << r->output;
  for (int fd : seen) EXPECT_LE(fd, 3) << "leaked descriptor " << fd;
}

// The background subshell inherits standard output and holds it open after the shell has exited.
// Collecting therefore goes on until the stream ends, not just until the child does, or "late"
// would be lost.
TEST(ProcessRun, WaitsForOutputOfWhatTheChildLeftRunning) {
  auto r = run(Context::background(), captured({"sh", "-c", "(sleep 0.2; printf late) & printf early"}));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->output, "earlylate");
}

// A child that starts a grandchild and records both pids.
ProcessOptions twoSleepers(const std::string& pidFile) {
  ProcessOptions o;
  // The word "sh" after the script fills $0, which makes the pid file $1. The grandchild's pid is
  // written first, then the shell's own, and "wait" keeps the shell alive so that both are there
  // to be killed.
  o.argv = {"sh", "-c", "sleep 30 & echo $! > \"$1\"; echo $$ >> \"$1\"; wait", "sh", pidFile};
  o.captureStdout = true;
  return o;
}

void expectAllDead(const std::vector<pid_t>& pids) {
  // Without this count an empty pid file would pass, as the loop would have nothing to check.
  ASSERT_EQ(pids.size(), 2u);
  for (pid_t pid : pids) EXPECT_TRUE(eventually([&] { return isDead(pid); })) << "pid " << pid << " survived";
}

TEST(ProcessRun, TimeoutKillsTheWholeGroup) {
  TempDir dir;
  auto o = twoSleepers(dir.file("pids"));
  // Long enough for the script to record both pids before the kill, and far shorter than its
  // 30-second sleep.
  o.timeout = 1000ms;
  auto r = run(Context::background(), o);
  ASSERT_FALSE(r);
  EXPECT_TRUE(is(r.error(), ErrProcessTimeout)) << r.error().message();
  expectAllDead(readPids(dir.file("pids")));
}

// A deadline carried by the context gives the same error as the timeout option.
TEST(ProcessRun, ContextDeadlineCountsAsTimeout) {
  auto ctx = Context::withTimeout(Context::background(), 100ms);
  auto r = run(ctx, captured({"sleep", "30"}));
  ASSERT_FALSE(r);
  EXPECT_TRUE(is(r.error(), ErrProcessTimeout)) << r.error().message();
}

TEST(ProcessRun, CancellationKillsTheWholeGroup) {
  TempDir dir;
  const std::string pidFile = dir.file("pids");
  auto ctx = Context::withCancel(Context::background());
  // run blocks this thread, so the cancellation has to come from another. It waits for both pids
  // so that the grandchild exists by then, and it cancels even if they do not appear in time, so
  // run still ends.
  std::thread canceller([&] {
    eventually([&] { return readPids(pidFile).size() == 2; });
    ctx.cancel();
  });
  auto r = run(ctx, twoSleepers(pidFile));
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(is(r.error(), ErrProcessCancelled)) << r.error().message();
  expectAllDead(readPids(pidFile));
}

TEST(ProcessRun, CancelledContextStartsNothing) {
  TempDir dir;
  auto ctx = Context::withCancel(Context::background());
  ctx.cancel();
  auto r = run(ctx, captured({"touch", dir.file("started")}));
  ASSERT_FALSE(r);
  EXPECT_TRUE(is(r.error(), ErrProcessCancelled));
  // The missing file is the proof: touch would have created it had the child run.
  EXPECT_FALSE(std::ifstream(dir.file("started")).good());
}

TEST(ProcessRun, LeavesNoZombiesAfterManyRuns) {
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([t] {
      for (int i = 0; i < 40; ++i) {
        // Runs 0, 10, 20 and 30 of each worker time out, so killed and normal children are reaped
        // side by side: 16 and 144 of the 160.
        if (i % 10 == 0) {
          auto o = captured({"sleep", "5"});
          o.timeout = 10ms;
          EXPECT_FALSE(run(Context::background(), o));
        } else {
          // i stays below 100, so each number is unique across the workers (t = 2, i = 7 gives
          // 207), and output that reached the wrong caller would show.
          auto r = run(Context::background(), captured({"sh", "-c", "echo " + std::to_string(t * 100 + i)}));
          ASSERT_TRUE(r);
          EXPECT_EQ(r->output, std::to_string(t * 100 + i) + "\n");
        }
      }
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_TRUE(proctest::zombieChildren().empty());
  // And nothing alive either: every child was reaped, so the kernel knows of none.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace corvanta::process
