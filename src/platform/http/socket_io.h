#pragma once
// Blocking writes from a handler's thread onto a connected socket that the I/O side keeps in
// non-blocking mode: on EAGAIN they wait for writability with poll(2) in short slices, giving
// up when the peer is gone or the request's Context is cancelled. Used for file bodies
// (sendfile) and event streams. The caller must make sure nobody closes the descriptor while a
// call runs; the server only closes a socket after its exchange has ended.
#include <sys/uio.h>

#include <cstdint>
#include <span>

#include "platform/context.h"

namespace corvanta::http {

// Writes what the socket takes at once without waiting; the count, or -1 when it failed.
ssize_t writeSome(int sock, std::span<iovec> buffers);
// Writes every byte of the buffers; false when the connection failed or ctx was cancelled.
bool writeAll(int sock, std::span<iovec> buffers, const Context& ctx);
// Copies [offset, offset+length) of `file` to the socket with sendfile(2).
bool sendFileRange(int sock, int file, int64_t offset, int64_t length, const Context& ctx);

}  // namespace corvanta::http
