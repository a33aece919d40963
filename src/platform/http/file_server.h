#pragma once
// Standard file serving on top of Ctx: Last-Modified (no entity tag of its own, but a handler's
// ETag header is honoured), If-Match / If-None-Match / If-Modified-Since / If-Unmodified-Since,
// If-Range, a single range as 206 with Content-Range, several ranges as multipart/byteranges,
// unsatisfiable ranges as 416, HEAD, Accept-Ranges, and Content-Type from a handler's header,
// else the extension, else sniffing. Content goes out through the Ctx's Transport (sendfile on
// a socket), never read whole into memory.
// Functions run on the handler's thread and touch only the Ctx they are given.
#include <chrono>
#include <cstdint>
#include <string_view>

#include "platform/http/ctx.h"

namespace corvanta::http {

// Serves the open descriptor `fd` (the caller keeps and closes it). `name` is the file name
// used for the type by extension. Size and modification time come from fstat.
void serveContent(Ctx& c, std::string_view name, int fd);
// The same with size and modification time supplied (a zero time point omits Last-Modified).
void serveContent(Ctx& c, std::string_view name, int fd, int64_t size, std::chrono::system_clock::time_point modTime);

// Writes a short plain-text error the way file serving does ("404 page not found\n").
void fileError(Ctx& c, int status, std::string_view message);

}  // namespace corvanta::http
