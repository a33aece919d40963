/*
 * Compares the body's size with a limit fixed at construction; a body of exactly maxBytes still
 * passes.
 */
#include "middleware/body_limit.h"

namespace corvanta::middleware {

http::HandlerFunc BodyLimit(size_t maxBytes) {
  return [maxBytes](http::Ctx& c) {
    if (c.body().size() > maxBytes) return c.abortWithStatus(413);
    c.next();
  };
}

}  // namespace corvanta::middleware
