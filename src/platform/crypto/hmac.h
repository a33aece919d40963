#pragma once
// Keyed message authentication (HMAC, RFC 2104) over the SHA-2 digests, and comparison of
// secret bytes in constant time. Pure functions; thread-safe.
#include <string>
#include <string_view>

#include "platform/error.h"

namespace corvanta::crypto {

enum class HmacDigest { sha256, sha384, sha512 };

// Raw MAC bytes (32, 48 or 64). Fails only when the library refuses the key (a restrictive
// provider policy), never silently with a short or empty MAC.
Result<std::string> hmac(HmacDigest digest, std::string_view key, std::string_view data);
inline Result<std::string> hmacSha256(std::string_view key, std::string_view data) {
  return hmac(HmacDigest::sha256, key, data);
}

// True when a and b hold the same bytes. The time taken depends only on the lengths, never on
// where the first difference is, so a MAC or hash check leaks nothing to a timing observer.
bool constantTimeEquals(std::string_view a, std::string_view b);

}  // namespace corvanta::crypto
