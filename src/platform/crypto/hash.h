#pragma once
// Message digests over bytes (OpenSSL EVP). Pure functions; thread-safe.
#include <string>
#include <string_view>

namespace corvanta::crypto {

std::string sha256(std::string_view data);  // 32 raw bytes
std::string sha1(std::string_view data);    // 20 raw bytes
std::string md5(std::string_view data);     // 16 raw bytes
std::string hex(std::string_view bytes);    // lower-case, high nibble first
// MD5 fed piece by piece, for content too large to hold at once. One thread at a time.
class MD5Stream {
 public:
  MD5Stream();
  ~MD5Stream();
  MD5Stream(const MD5Stream&) = delete;
  MD5Stream& operator=(const MD5Stream&) = delete;
  void update(std::string_view data);
  std::string finish();  // 16 raw bytes; the stream is spent afterwards

 private:
  void* ctx_;  // EVP_MD_CTX, kept out of this header
};

inline std::string sha256Hex(std::string_view data) { return hex(sha256(data)); }

}  // namespace corvanta::crypto
