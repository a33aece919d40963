/*
 * Puts bytes on a socket in three ways: a single attempt (writeSome), a loop that waits until all
 * is out (writeAll), and a resumable queue of byte and file steps (FileTransfer). A transfer is
 * filled in send order and then pumped until it reports done or failed. Each step records its own
 * progress, so the next pump carries on at the byte where the last one stopped.
 */
#include "platform/http/socket_io.h"

#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace corvanta::http {

namespace {

constexpr int kPollSliceMs = 200;            // how often a stalled write looks at its Context
constexpr int64_t kSendfileChunk = 4 << 20;  // bytes per sendfile call

// Waits until the socket can take more bytes; false on a hang-up or a cancelled context.
bool waitWritable(int sock, const Context& ctx) {
  for (;;) {
    if (ctx.cancelled()) return false;
    pollfd p{sock, POLLOUT, 0};
    int r = ::poll(&p, 1, kPollSliceMs);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A timed-out slice only leads back to the cancel check, so a cancelled context is noticed
    // within about 200 ms even if the socket never drains.
    if (r == 0) continue;
    // Tested before POLLOUT because poll can report both at once.
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
    if (p.revents & POLLOUT) return true;
  }
}

}  // namespace

ssize_t writeSome(int sock, std::span<iovec> buffers) {
  msghdr msg{};
  msg.msg_iov = buffers.data();
  msg.msg_iovlen = buffers.size();
  for (;;) {
    ssize_t n = ::sendmsg(sock, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  }
}

bool writeAll(int sock, std::span<iovec> buffers, const Context& ctx) {
  size_t i = 0;
  while (i < buffers.size()) {
    if (buffers[i].iov_len == 0) {
      ++i;
      continue;
    }
    msghdr msg{};
    msg.msg_iov = &buffers[i];
    msg.msg_iovlen = buffers.size() - i;
    ssize_t n = ::sendmsg(sock, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (!waitWritable(sock, ctx)) return false;
        continue;
      }
      return false;
    }
    size_t left = size_t(n);
    // Steps over the buffers that went out whole. With buffers of 100 and 50 bytes and n = 120,
    // the first is passed, left is 20, and the second is cut to its last 30 bytes. The caller's
    // iovec entries are changed by this.
    while (i < buffers.size() && left >= buffers[i].iov_len) {
      left -= buffers[i].iov_len;
      ++i;
    }
    if (left) {
      buffers[i].iov_base = static_cast<char*>(buffers[i].iov_base) + left;
      buffers[i].iov_len -= left;
    }
  }
  return true;
}

CorkedWrites::CorkedWrites(int sock) : sock_(sock) {
  const int on = 1;
  corked_ = ::setsockopt(sock_, IPPROTO_TCP, TCP_CORK, &on, sizeof on) == 0;
}

CorkedWrites::~CorkedWrites() {
  const int off = 0;
  if (corked_) ::setsockopt(sock_, IPPROTO_TCP, TCP_CORK, &off, sizeof off);
}

void FileTransfer::addBytes(std::string bytes) {
  // An empty string must not be queued: pump tells the two kinds of step apart by whether bytes is
  // empty, and would take it for a file range.
  if (!bytes.empty()) steps_.push_back(Step{std::move(bytes)});
}

void FileTransfer::addRange(int64_t offset, int64_t length) {
  if (length > 0) steps_.push_back(Step{{}, 0, offset, length});
}

bool FileTransfer::adopt() {
  if (owned_.valid()) return true;
  // If the duplication fails, file_ still names the caller's descriptor.
  owned_.reset(::fcntl(file_, F_DUPFD_CLOEXEC, 0));
  if (!owned_.valid()) return false;
  file_ = owned_.get();
  return true;
}

FileTransfer::Result FileTransfer::pump(int sock, bool& moved) {
  moved = false;
  while (!steps_.empty()) {
    Step& st = steps_.front();
    ssize_t n;
    if (!st.bytes.empty()) {
      iovec v[1] = {{st.bytes.data() + st.sent, st.bytes.size() - st.sent}};
      n = writeSome(sock, v);
      if (n < 0) return Result::failed;
      if (n == 0) return Result::again;
      st.sent += size_t(n);
      moved = true;
      if (st.sent == st.bytes.size()) steps_.pop_front();
      continue;
    }
    off_t off = st.offset;
    // Given an offset pointer, sendfile leaves the descriptor's own position alone and advances
    // off instead. A 10 MiB range takes at least three calls, of up to 4, 4 and 2 MiB.
    n = ::sendfile(sock, file_, &off, size_t(std::min(st.length, kSendfileChunk)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK ? Result::again : Result::failed;
    }
    if (n == 0) return Result::failed;  // the file is shorter than promised
    moved = true;
    st.offset = off;
    st.length -= n;
    if (st.length == 0) steps_.pop_front();
  }
  return Result::done;
}

}  // namespace corvanta::http
