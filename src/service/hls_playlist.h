#pragma once
// Rewriting an HLS playlist for players that carry their credential in the URL: a player
// resolves the relative segment names against the playlist's URL, which drops its query, so
// every segment line gets the query of its own. Pure functions; thread-safe.
#include <string>
#include <string_view>

namespace corvanta::service {

// The playlist with `query` ("token=...") appended to every URI line (a line that is neither
// empty nor a tag or comment), after "&" when the URI has a query already, else after "?".
// Line ends (LF or CR LF) and every other line are kept byte for byte.
std::string withSegmentQuery(std::string_view playlist, std::string_view query);

}  // namespace corvanta::service
