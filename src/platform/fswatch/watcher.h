#pragma once
// File-change notification (inotify) for single folders: a watch on a folder reports changes to
// the entries directly inside it, not inside its sub-folders (a new sub-folder itself is
// reported). Events carry the watched path as it was added (lexically cleaned: no trailing
// slash, no "." or ".." parts) joined with the entry's name.
//
// Thread-safety: add(), remove(), watched() and close() may be called from any thread, also
// while another thread is blocked in next(). Concurrent next() calls are serialised; each event
// goes to one of them. The destructor must not race any other call.
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/unique_fd.h"

namespace corvanta::fswatch {

inline const Error ErrWatcherClosed = Error::named("watcher closed");
inline const Error ErrWatchCancelled = Error::named("watch wait cancelled");
// The kernel dropped events because they were not read fast enough; the watcher goes on.
inline const Error ErrEventOverflow = Error::named("file change event queue overflowed");
inline const Error ErrNotWatched = Error::named("path is not watched");

enum class EventKind {
  created,      // entry created (a file, folder, link or node)
  deleted,      // entry deleted; also the watched folder itself (path = watched path)
  modified,     // file content written
  closedWrite,  // a file open for writing was closed
  movedFrom,    // entry renamed or moved away; also the watched folder itself
  movedTo,      // entry renamed or moved in
  attrib,       // permissions, owner, times or links changed
};

// "created", "deleted", "modified", "closed_write", "moved_from", "moved_to", "attrib".
const char* kindName(EventKind kind);

struct Event {
  std::string path;
  EventKind kind;
  bool isDir = false;
  std::uint32_t cookie = 0;  // equal on the movedFrom/movedTo pair of one rename
};

class Watcher {
 public:
  static Result<std::unique_ptr<Watcher>> create();
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Starts watching path ("watch <path>: no such file or directory" when that fails). Adding a
  // watched path again keeps one watch.
  Status add(const std::string& path);
  // Stops watching path; events already queued for it are dropped. ErrNotWatched otherwise.
  Status remove(const std::string& path);
  std::vector<std::string> watched() const;

  // The next event, blocking until one comes. Errors: ErrWatcherClosed once close() was
  // called, ErrWatchCancelled when ctx is cancelled or its deadline passes, ErrEventOverflow
  // (then call again), or a read failure.
  Result<Event> next(const Context& ctx);

  // Ends every next() call promptly, now and later. Idempotent.
  void close();

 private:
  Watcher(UniqueFd inotifyFd, UniqueFd closeFd) : inotifyFd_(std::move(inotifyFd)), closeFd_(std::move(closeFd)) {}
  // Turns the raw bytes of one read into queued items; takes mu_.
  void translate(const char* buf, std::size_t len);

  const UniqueFd inotifyFd_;
  const UniqueFd closeFd_;  // an eventfd made readable by close(), so blocked readers wake

  mutable std::mutex mu_;  // guards the watch tables and closed_
  std::unordered_map<int, std::string> paths_;  // watch descriptor -> watched path
  std::unordered_map<std::string, int> wds_;    // watched path -> watch descriptor
  bool closed_ = false;

  std::mutex readMu_;  // serialises readers; guards queue_
  std::deque<Result<Event>> queue_;  // read from the kernel, not yet handed out
};

}  // namespace corvanta::fswatch
