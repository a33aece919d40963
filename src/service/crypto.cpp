/*
 * Seals secrets for storage and opens them again, using a text prefix to tell sealed values from
 * plain ones. The constructor derives the key once. Encrypt and Decrypt hand back their input when
 * they cannot do their work, so callers get no error.
 */
#include "service/crypto.h"

#include "platform/crypto/aes_gcm.h"
#include "platform/crypto/base64.h"
#include "platform/crypto/hash.h"
#include "platform/crypto/random.h"
#include "platform/log/logger.h"
#include "service/text.h"

namespace corvanta::service {

CryptoService::CryptoService(const std::string& secret, log::Logger& log) : log_(log) {
  // Only the blank test trims: the digest covers the secret as given, so an added space yields
  // another key.
  if (!trimSpace(secret).empty()) key_ = crypto::sha256(secret);
}

bool CryptoService::IsEncrypted(std::string_view value) { return value.starts_with(kEncryptedPrefix); }

std::string CryptoService::Encrypt(std::string_view plain) const {
  if (plain.empty() || !key_ || IsEncrypted(plain)) return std::string(plain);
  auto nonce = crypto::randomBytes(crypto::kAesGcmNonceBytes);
  if (!nonce) {
    log_.error("encrypt failed", {{"error", nonce.error()}});
    return std::string(plain);
  }
  auto sealed = crypto::aesGcmSeal(*key_, *nonce, plain);
  if (!sealed) {
    log_.error("encrypt failed", {{"error", sealed.error()}});
    return std::string(plain);
  }
  // The nonce goes in front because Decrypt cuts it off by its fixed length.
  return std::string(kEncryptedPrefix) + crypto::base64Encode(*nonce + *sealed);
}

std::string CryptoService::Decrypt(std::string_view stored) const {
  if (stored.empty() || !key_ || !IsEncrypted(stored)) return std::string(stored);
  auto raw = crypto::base64Decode(stored.substr(kEncryptedPrefix.size()));
  // Without the length test, the substr past the nonce could throw.
  if (!raw || raw->size() < crypto::kAesGcmNonceBytes) return std::string(stored);
  std::string_view bytes(*raw);
  auto opened =
      crypto::aesGcmOpen(*key_, bytes.substr(0, crypto::kAesGcmNonceBytes), bytes.substr(crypto::kAesGcmNonceBytes));
  if (!opened) return std::string(stored);
  return *opened;
}

std::string MaskAPIKey(std::string_view key) {
  std::string_view k = trimSpace(key);
  // With 7 bytes or fewer the two ends would overlap; "abcd1234wxyz" gives "abcd****wxyz".
  if (k.size() > 7) return std::string(k.substr(0, 4)) + "****" + std::string(k.substr(k.size() - 4));
  return "****";
}

}  // namespace corvanta::service
