#pragma once
// Writes onto a connected socket that the I/O side keeps in non-blocking mode. writeAll blocks
// (on EAGAIN it waits for writability with poll(2) in short slices, giving up when the peer is
// gone or the request's Context is cancelled); FileTransfer never blocks and is resumed by
// whoever waits for writability. The caller must make sure nobody closes the descriptor while a
// call runs; the server only closes a socket after its exchange has ended.
#include <sys/uio.h>

#include <cstdint>
#include <deque>
#include <span>
#include <string>

#include "platform/context.h"
#include "platform/unique_fd.h"

namespace corvanta::http {

// Writes what the socket takes at once without waiting; the count, or -1 when it failed.
ssize_t writeSome(int sock, std::span<iovec> buffers);
// Writes every byte of the buffers; false when the connection failed or ctx was cancelled.
bool writeAll(int sock, std::span<iovec> buffers, const Context& ctx);

// Holds partial segments back while an answer's pieces are written (TCP_CORK), so the head and
// the file bytes after it leave in full segments rather than the head alone in a small one;
// the rest is flushed when it goes out of scope (1 MiB ranges: up to 1.6 x the answers per
// second in our runs).
// A socket that is no TCP socket is left as it is.
class CorkedWrites {
 public:
  explicit CorkedWrites(int sock);
  ~CorkedWrites();
  CorkedWrites(const CorkedWrites&) = delete;
  CorkedWrites& operator=(const CorkedWrites&) = delete;

 private:
  int sock_;
  bool corked_;
};

// A file answer in progress: header bytes and file ranges (sent with sendfile(2)) in order.
class FileTransfer {
 public:
  enum class Result { done, again, failed };
  explicit FileTransfer(int file) : file_(file) {}
  FileTransfer(const FileTransfer&) = delete;
  FileTransfer& operator=(const FileTransfer&) = delete;

  void addBytes(std::string bytes);
  void addRange(int64_t offset, int64_t length);
  // Writes what the socket takes now: done, again (the socket is full) or failed (the peer
  // went away, or the file is shorter than promised). `moved` tells whether any byte went out.
  Result pump(int sock, bool& moved);
  // Takes a duplicate of the file descriptor, so the transfer outlives the caller's one.
  bool adopt();

 private:
  struct Step {
    std::string bytes;  // sent first when not empty
    size_t sent = 0;
    int64_t offset = 0, length = 0;
  };
  int file_;  // the caller's descriptor, or owned_ once adopted
  UniqueFd owned_;
  std::deque<Step> steps_;
};

}  // namespace corvanta::http
