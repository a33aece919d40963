/*
 * Sealing and opening both get a ready cipher context from start(), feed the text through it in
 * one update and then finalise. The sealed form is ciphertext followed by the tag, so a 5-byte
 * message becomes 21 bytes with the tag at offset 5. Opening splits at the same point and releases
 * the plain text only after the tag has matched.
 */
#include "platform/crypto/aes_gcm.h"

#include <openssl/evp.h>

#include <climits>
#include <memory>

namespace corvanta::crypto {

namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// OpenSSL receives the key and nonce as bare pointers without lengths, so a short one would be
// read past its end; the size checks must come first. The smart pointer frees the context on the
// early returns.
Result<CipherCtx> start(std::string_view key, std::string_view nonce, bool encrypt) {
  if (key.size() != kAesGcmKeyBytes) return fail("aes-gcm: key must be 32 bytes");
  if (nonce.size() != kAesGcmNonceBytes) return fail("aes-gcm: nonce must be 12 bytes");
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx) return fail("aes-gcm: out of memory");
  // The default GCM nonce length is 12 bytes, so no IV-length control is needed.
  int okInit = encrypt ? EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce))
                       : EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce));
  if (okInit != 1) return fail("aes-gcm: init failed");
  return ctx;
}

}  // namespace

Result<std::string> aesGcmSeal(std::string_view key, std::string_view nonce, std::string_view plain) {
  // OpenSSL takes lengths as int, and the output is longer than the input by the tag.
  if (plain.size() > std::size_t(INT_MAX) - kAesGcmTagBytes) return fail("aes-gcm: message too long");
  auto ctx = start(key, nonce, true);
  if (!ctx) return fail(ctx.error());
  std::string out(plain.size() + kAesGcmTagBytes, '\0');
  int len = 0;
  // Empty input skips the update, as an empty view may carry a null pointer.
  if (!plain.empty() && EVP_EncryptUpdate(ctx->get(), bytes(out), &len, bytes(plain), int(plain.size())) != 1)
    return fail("aes-gcm: encrypt failed");
  int fin = 0;
  // GCM adds no padding, so finalising writes no more bytes, but the tag can be read only after
  // it.
  if (EVP_EncryptFinal_ex(ctx->get(), bytes(out) + len, &fin) != 1) return fail("aes-gcm: encrypt failed");
  if (EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_GET_TAG, int(kAesGcmTagBytes), bytes(out) + plain.size()) != 1)
    return fail("aes-gcm: tag failed");
  return out;
}

Result<std::string> aesGcmOpen(std::string_view key, std::string_view nonce, std::string_view sealed) {
  // Exactly 16 bytes is valid input: a sealed empty message, with n = 0.
  if (sealed.size() < kAesGcmTagBytes) return fail(ErrAesGcmAuthFailed);
  if (sealed.size() > std::size_t(INT_MAX)) return fail("aes-gcm: message too long");
  auto ctx = start(key, nonce, false);
  if (!ctx) return fail(ctx.error());
  std::size_t n = sealed.size() - kAesGcmTagBytes;
  std::string out(n, '\0');
  int len = 0;
  if (n > 0 && EVP_DecryptUpdate(ctx->get(), bytes(out), &len, bytes(sealed), int(n)) != 1)
    return fail("aes-gcm: decrypt failed");
  // The tag is only read by the library, but the control takes a non-const pointer.
  std::string tag(sealed.substr(n));
  // The expected tag must be set before the final call, which compares it.
  if (EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_SET_TAG, int(kAesGcmTagBytes), tag.data()) != 1)
    return fail("aes-gcm: decrypt failed");
  int fin = 0;
  // Until this succeeds, out holds unauthenticated text, so a failure drops it.
  if (EVP_DecryptFinal_ex(ctx->get(), bytes(out) + len, &fin) != 1) return fail(ErrAesGcmAuthFailed);
  return out;
}

}  // namespace corvanta::crypto
