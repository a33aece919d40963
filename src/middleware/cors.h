#pragma once
// Cross-origin answers for browsers. An empty origin list allows every origin ("*"); otherwise
// only listed origins (exact match, trimmed when built) are echoed with credentials allowed.
// OPTIONS on any path ends the request with 204. Stateless after construction.
#include <string>
#include <vector>

#include "platform/http/ctx.h"

namespace corvanta::middleware {

http::HandlerFunc CORS(const std::vector<std::string>& origins);

}  // namespace corvanta::middleware
