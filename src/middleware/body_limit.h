#pragma once
// A tighter body limit for a group of routes than the server's own: a request whose body is
// larger is answered 413 without a body before any handler runs. Used on the routes anyone may
// call without signing in. Stateless.
#include <cstddef>

#include "platform/http/ctx.h"

namespace corvanta::middleware {

http::HandlerFunc BodyLimit(size_t maxBytes);

}  // namespace corvanta::middleware
