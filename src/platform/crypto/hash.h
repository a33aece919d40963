#pragma once
// Message digests over bytes (OpenSSL EVP). Pure functions; thread-safe.
#include <string>
#include <string_view>

namespace corvanta::crypto {

std::string sha256(std::string_view data);  // 32 raw bytes
std::string sha1(std::string_view data);    // 20 raw bytes
std::string md5(std::string_view data);     // 16 raw bytes
std::string hex(std::string_view bytes);    // lower-case, high nibble first
inline std::string sha256Hex(std::string_view data) { return hex(sha256(data)); }

}  // namespace corvanta::crypto
