#pragma once
// gzip (RFC 1952) compression of a whole body in memory, for answers sent with
// Content-Encoding: gzip.
#include <optional>
#include <string>
#include <string_view>

namespace corvanta::compress {

// The gzip member holding `plain`; nullopt when zlib fails (out of memory).
std::optional<std::string> gzip(std::string_view plain);

}  // namespace corvanta::compress
