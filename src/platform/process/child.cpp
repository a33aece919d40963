#include "platform/process/child.h"

extern "C" {
#include <sys/pidfd.h>
}
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "platform/errno_text.h"

extern char** environ;

namespace corvanta::process::detail {

namespace {

// Both ends, moved above the standard descriptors (close-on-exec), so that dup2 onto 0, 1 or 2
// in the child always makes a fresh, inheritable copy.
Result<std::pair<UniqueFd, UniqueFd>> aboveStdio(const int fds[2], const char* what) {
  UniqueFd ends[2] = {UniqueFd(fds[0]), UniqueFd(fds[1])};
  for (auto& end : ends) {
    if (end.get() > 2) continue;
    int moved = fcntl(end.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return fail(std::string(what) + ": " + errnoText(errno));
    end.reset(moved);
  }
  return std::make_pair(std::move(ends[0]), std::move(ends[1]));
}

// A close-on-exec pipe above the standard descriptors; the read end does not block.
Result<std::pair<UniqueFd, UniqueFd>> makePipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return fail("pipe: " + errnoText(errno));
  auto ends = aboveStdio(fds, "pipe");
  if (ends && fcntl(ends->first.get(), F_SETFL, O_NONBLOCK) != 0) return fail("pipe: " + errnoText(errno));
  return ends;
}

// posix_spawn's attribute and file-action objects, destroyed on every path.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// A connected socket pair, both ends close-on-exec and above the standard descriptors.
Result<std::pair<UniqueFd, UniqueFd>> makeSocketPair() {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return fail("socketpair: " + errnoText(errno));
  return aboveStdio(fds, "socketpair");
}

Status checkCwd(const std::string& cwd) {
  if (cwd.empty()) return ok();
  struct stat st;
  if (stat(cwd.c_str(), &st) != 0) return fail("chdir " + cwd + ": " + errnoText(errno));
  if (!S_ISDIR(st.st_mode)) return fail("chdir " + cwd + ": " + errnoText(ENOTDIR));
  return ok();
}

}  // namespace

Result<Child> spawnChild(const ProcessOptions& options) {
  if (options.argv.empty() || options.argv[0].empty()) return fail("exec: no program given");
  const std::string& program = options.argv[0];
  const std::string quoted = "exec: \"" + program + "\"";
  if (auto st = checkCwd(options.cwd); !st) return fail(st.error());

  std::optional<std::pair<UniqueFd, UniqueFd>> outPipe, errPipe;
  if (options.captureStdout) {
    auto p = makePipe();
    if (!p) return fail(p.error());
    outPipe = std::move(*p);
  }
  if (options.captureStderr) {
    auto p = makePipe();
    if (!p) return fail(p.error());
    errPipe = std::move(*p);
  }

  std::optional<std::pair<UniqueFd, UniqueFd>> sockPair;
  if (options.stdioSocket) {
    auto p = makeSocketPair();
    if (!p) return fail(p.error());
    sockPair = std::move(*p);
  }

  SpawnSetup setup;
  auto& fa = setup.actions;
  int rc = sockPair ? posix_spawn_file_actions_adddup2(&fa, sockPair->second.get(), 0)
                    : posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) {
    if (sockPair) rc = posix_spawn_file_actions_adddup2(&fa, sockPair->second.get(), 1);
    else if (outPipe) rc = posix_spawn_file_actions_adddup2(&fa, outPipe->second.get(), 1);
    else rc = posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  }
  if (rc == 0) {
    if (errPipe) rc = posix_spawn_file_actions_adddup2(&fa, errPipe->second.get(), 2);
    else if (!options.stderrToParent) rc = posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  if (rc == 0 && !options.cwd.empty()) rc = posix_spawn_file_actions_addchdir_np(&fa, options.cwd.c_str());
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&fa, 3);

  // Own process group; no blocked signals and default dispositions, whatever the server's
  // threads block or ignore (a blocked SIGTERM would make terminate() wait for nothing).
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  if (rc == 0) rc = posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc == 0) rc = posix_spawnattr_setpgroup(&setup.attr, 0);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&setup.attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&setup.attr, &all);
  if (rc != 0) return fail(quoted + ": " + errnoText(rc));

  std::vector<char*> argv;
  argv.reserve(options.argv.size() + 1);
  for (const auto& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  bool search = program.find('/') == std::string::npos;
  rc = search ? posix_spawnp(&pid, program.c_str(), &fa, &setup.attr, argv.data(), environ)
              : posix_spawn(&pid, program.c_str(), &fa, &setup.attr, argv.data(), environ);
  if (rc == ENOENT) return fail(wrap(quoted, ErrProgramNotFound));
  if (rc != 0) return fail(quoted + ": " + errnoText(rc));

  Child child;
  child.pid = pid;
  int pidfd = pidfd_open(pid, 0);
  if (pidfd < 0) {
    int err = errno;
    // Without a pidfd the child cannot be waited for the way the rest of the layer does.
    killpg(pid, SIGKILL);
    reap(pid);
    return fail("pidfd_open: " + errnoText(err));
  }
  child.pidfd.reset(pidfd);
  // The write ends close here with the pipes' parent copies, so EOF follows the child's exit.
  if (outPipe) child.out = std::move(outPipe->first);
  if (errPipe) child.err = std::move(errPipe->first);
  if (sockPair) child.sock = std::move(sockPair->first);
  return child;
}

int pollTimeout(std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (!deadline) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now()).count();
  if (left <= 0) return 0;
  return left > INT_MAX ? INT_MAX : int(left);
}

bool waitReadable(int fd, int timeoutMs) {
  auto deadline = timeoutMs < 0 ? std::nullopt
                                : std::optional(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs));
  for (;;) {
    struct pollfd p = {fd, POLLIN, 0};
    int n = ::poll(&p, 1, pollTimeout(deadline));
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

UniqueFd makeWakeFd() { return UniqueFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)); }

void wake(int fd) {
  uint64_t one = 1;
  // A full counter already means "woken"; nothing else can go wrong with an eventfd write.
  [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
}

int reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace corvanta::process::detail
