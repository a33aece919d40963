#include "platform/http/socket_io.h"

#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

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
    if (r == 0) continue;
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

bool sendFileRange(int sock, int file, int64_t offset, int64_t length, const Context& ctx) {
  off_t off = offset;
  int64_t left = length;
  while (left > 0) {
    ssize_t n = ::sendfile(sock, file, &off, size_t(std::min(left, kSendfileChunk)));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (!waitWritable(sock, ctx)) return false;
        continue;
      }
      return false;
    }
    if (n == 0) return false;  // the file is shorter than promised
    left -= n;
  }
  return true;
}

}  // namespace corvanta::http
