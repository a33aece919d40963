/*
 * Turns the byte stream of one inotify descriptor into Event values for watched folders. add() and
 * remove() keep two tables, path to watch descriptor and back, which translate() uses to name the
 * folder of each raw record. next() hands out queued items first, then reads more, and sleeps in
 * poll only when the kernel has nothing. Two eventfds end that sleep early, one written by close()
 * and one by the cancel hook. A reader takes readMu_ before mu_ and does not hold mu_ while it
 * sleeps, so the tables can change meanwhile.
 */
#include "platform/fswatch/watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>

#include "platform/errno_text.h"

namespace corvanta::fswatch {

namespace {

constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

// Lexical clean-up so that "lib/", "lib/." and "lib//" all name the watch "lib".
std::string cleanPath(const std::string& path) {
  bool rooted = !path.empty() && path[0] == '/';
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // ".." removes the name before it; with none left it is kept in a relative path and dropped
      // at the root. So "a/../../b" becomes "../b", while "/../b" becomes "/b".
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!rooted) parts.push_back(part);
      continue;
    }
    parts.push_back(std::move(part));
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  // A relative path that cancels out, such as "a/..", names the current folder.
  return out.empty() ? "." : out;
}

std::string join(const std::string& dir, const char* name) {
  // An event about the watched folder itself has no entry name, so its path is the watch path
  // without a trailing slash.
  if (!*name) return dir;
  return dir == "/" ? dir + name : dir + "/" + name;
}

// The first matching test decides, so a mask gives at most one kind. Bits without a kind, such as
// IN_UNMOUNT, give nullopt and the record is skipped.
std::optional<EventKind> kindOf(uint32_t mask) {
  if (mask & IN_CREATE) return EventKind::created;
  if (mask & (IN_DELETE | IN_DELETE_SELF)) return EventKind::deleted;
  if (mask & IN_MODIFY) return EventKind::modified;
  if (mask & IN_CLOSE_WRITE) return EventKind::closedWrite;
  if (mask & (IN_MOVED_FROM | IN_MOVE_SELF)) return EventKind::movedFrom;
  if (mask & IN_MOVED_TO) return EventKind::movedTo;
  if (mask & IN_ATTRIB) return EventKind::attrib;
  return std::nullopt;
}

void signalFd(int fd) {
  uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);  // a full counter is already "set"
}

int pollTimeout(const Context& ctx) {
  auto dl = ctx.deadline();
  if (!dl) return -1;
  // Rounded up so that poll does not wake just before the deadline and spin with a zero timeout:
  // 0.4 ms left waits 1 ms. Without a deadline, -1 above means no limit.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*dl - std::chrono::steady_clock::now()).count();
  return left <= 0 ? 0 : left > INT_MAX ? INT_MAX : int(left);
}

}  // namespace

const char* kindName(EventKind kind) {
  switch (kind) {
    case EventKind::created: return "created";
    case EventKind::deleted: return "deleted";
    case EventKind::modified: return "modified";
    case EventKind::closedWrite: return "closed_write";
    case EventKind::movedFrom: return "moved_from";
    case EventKind::movedTo: return "moved_to";
    case EventKind::attrib: return "attrib";
  }
  return "unknown";
}

Result<std::unique_ptr<Watcher>> Watcher::create() {
  // Non-blocking, because next() reads until EAGAIN and does its waiting in poll, where close and
  // cancel can also wake it.
  UniqueFd in(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!in.valid()) return fail("inotify init: " + errnoText(errno));
  UniqueFd cl(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!cl.valid()) return fail("eventfd: " + errnoText(errno));
  return std::unique_ptr<Watcher>(new Watcher(std::move(in), std::move(cl)));
}

Watcher::~Watcher() = default;

Status Watcher::add(const std::string& path) {
  std::string clean = cleanPath(path);
  std::lock_guard lk(mu_);
  if (closed_) return fail(ErrWatcherClosed);
  // The kernel identifies a watch by the folder, not by the path, so a folder already watched
  // gives back the same descriptor.
  int wd = inotify_add_watch(inotifyFd_.get(), clean.c_str(), kWatchMask);
  if (wd < 0) return fail("watch " + clean + ": " + errnoText(errno));
  // The path may now name another folder than its old watch did, and the folder may already
  // be watched under another path: keep the tables one-to-one.
  if (auto old = wds_.find(clean); old != wds_.end() && old->second != wd) {
    inotify_rm_watch(inotifyFd_.get(), old->second);
    paths_.erase(old->second);
  }
  // If "a" and "b" lead to the same folder, adding "b" after "a" returns a's descriptor; the entry
  // for "a" goes, and later events are reported under "b".
  if (auto other = paths_.find(wd); other != paths_.end() && other->second != clean) wds_.erase(other->second);
  paths_[wd] = clean;
  wds_[clean] = wd;
  return ok();
}

Status Watcher::remove(const std::string& path) {
  std::string clean = cleanPath(path);
  std::lock_guard lk(mu_);
  auto it = wds_.find(clean);
  if (it == wds_.end()) return fail(ErrNotWatched);
  inotify_rm_watch(inotifyFd_.get(), it->second);  // fails only if the kernel already dropped it
  paths_.erase(it->second);
  wds_.erase(it);
  return ok();
}

std::vector<std::string> Watcher::watched() const {
  std::lock_guard lk(mu_);
  std::vector<std::string> out;
  out.reserve(wds_.size());
  for (const auto& [path, wd] : wds_) out.push_back(path);
  return out;
}

void Watcher::close() {
  std::lock_guard lk(mu_);
  if (closed_) return;
  closed_ = true;
  signalFd(closeFd_.get());  // never drained: stays readable for every later poll
}

void Watcher::translate(const char* buf, std::size_t len) {
  std::lock_guard lk(mu_);
  // Records vary in length: a fixed header followed by ev.len bytes of name, padded with zeros.
  // off moves on before any continue below, so a skipped record cannot stall the loop.
  for (std::size_t off = 0; off + sizeof(inotify_event) <= len;) {
    inotify_event ev;
    std::memcpy(&ev, buf + off, sizeof ev);
    const char* name = buf + off + sizeof(inotify_event);
    off += sizeof(inotify_event) + ev.len;

    // Tested before the table lookup because an overflow record has descriptor -1, which belongs
    // to no watch. It is queued as an error in its place among the events.
    if (ev.mask & IN_Q_OVERFLOW) {
      queue_.push_back(fail(ErrEventOverflow));
      continue;
    }
    auto it = paths_.find(ev.wd);
    if (it == paths_.end()) continue;  // a watch removed meanwhile
    if (ev.mask & IN_IGNORED) {
      // The kernel ended the watch (its folder was deleted or unmounted).
      wds_.erase(it->second);
      // Erased second, since the line above still reads the path through it.
      paths_.erase(it);
      continue;
    }
    auto kind = kindOf(ev.mask);
    if (!kind) continue;
    // With ev.len zero there are no name bytes, and name would point at the next record or past
    // the data.
    Event out{join(it->second, ev.len ? name : ""), *kind, (ev.mask & IN_ISDIR) != 0, ev.cookie};
    queue_.push_back(std::move(out));
  }
}

Result<Event> Watcher::next(const Context& ctx) {
  std::lock_guard readLock(readMu_);
  // Shared with the cancel hook, which may still run after this call returned.
  std::shared_ptr<const UniqueFd> waker;
  std::optional<CancelHook> hook;
  alignas(inotify_event) char buf[65536];
  for (;;) {
    {
      std::lock_guard lk(mu_);
      // Checked before the queue, so events still queued when close() is called are not handed
      // out.
      if (closed_) return fail(ErrWatcherClosed);
    }
    if (!queue_.empty()) {
      Result<Event> item = std::move(queue_.front());
      queue_.pop_front();
      return item;
    }
    // Checked after the queue, so an event already read is delivered even if ctx has been
    // cancelled.
    if (ctx.cancelled()) return fail(ErrWatchCancelled);

    ssize_t n = ::read(inotifyFd_.get(), buf, sizeof buf);
    if (n > 0) {
      translate(buf, std::size_t(n));
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
      return fail("read inotify: " + errnoText(errno));

    // Made only when the call is about to wait, and once per call; a call served from the queue or
    // by the first read needs no extra descriptor.
    if (!waker) {
      waker = std::make_shared<const UniqueFd>(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
      if (!waker->valid()) return fail("eventfd: " + errnoText(errno));
      hook.emplace(ctx, [waker] { signalFd(waker->get()); });
    }
    struct pollfd fds[3] = {{inotifyFd_.get(), POLLIN, 0}, {closeFd_.get(), POLLIN, 0}, {waker->get(), POLLIN, 0}};
    // Which descriptor woke the call is not examined: a wake-up, a timeout or EINTR goes back to
    // the top, where each condition is tested again.
    if (::poll(fds, 3, pollTimeout(ctx)) < 0 && errno != EINTR) return fail("poll inotify: " + errnoText(errno));
  }
}

}  // namespace corvanta::fswatch
