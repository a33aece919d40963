#pragma once
// Reason phrases of HTTP status codes, as written in status lines and short error bodies.
// A constant table; safe to read from any thread.
#include <string_view>

namespace corvanta::http {

// The standard phrase, or "" for an unknown code.
std::string_view statusText(int status);
// False for statuses that never carry a body (1xx, 204, 304).
inline bool statusAllowsBody(int status) { return !(status / 100 == 1 || status == 204 || status == 304); }

}  // namespace corvanta::http
