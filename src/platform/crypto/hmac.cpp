/*
 * Computes a MAC with OpenSSL's one-shot call and compares byte strings without stopping at the
 * first difference. A caller checking a MAC computes the expected one with hmac() and passes both
 * to constantTimeEquals().
 */
#include "platform/crypto/hmac.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace corvanta::crypto {

Result<std::string> hmac(HmacDigest digest, std::string_view key, std::string_view data) {
  const EVP_MD* md = digest == HmacDigest::sha256   ? EVP_sha256()
                     : digest == HmacDigest::sha384 ? EVP_sha384()
                                                    : EVP_sha512();
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // HMAC() wants a non-null key pointer even for an empty key.
  static const unsigned char none = 0;
  const void* k = key.empty() ? static_cast<const void*>(&none) : key.data();
  // The length must also match the digest's size, so a truncated MAC becomes an error.
  if (!HMAC(md, k, int(key.size()), reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len) ||
      len != unsigned(EVP_MD_get_size(md)))
    return fail("hmac failed");
  return std::string(reinterpret_cast<char*>(out), len);
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Empty views may hold null pointers, which are kept away from the comparison.
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace corvanta::crypto
