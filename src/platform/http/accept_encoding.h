#pragma once
// Reading a client's Accept-Encoding: whether it takes a gzip body in preference to the plain
// one. Codings and parameter names are case-insensitive; "x-gzip" counts as gzip; "*" stands for
// every coding not named; identity wins only where the client ranks it above gzip. An element
// whose q-value is malformed is ignored, so a garbled header never earns a compressed answer.
#include <string_view>

#include "platform/http/ctx.h"

namespace corvanta::http {

// True when the field value (every Accept-Encoding line joined by commas) gives gzip a q above
// zero and no lower than identity's. An absent header is not passed here: it means plain.
bool prefersGzip(std::string_view acceptEncoding);

// prefersGzip over all Accept-Encoding lines of the request; false when there is none.
bool prefersGzip(const Ctx& c);

}  // namespace corvanta::http
