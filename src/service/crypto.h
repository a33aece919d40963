#pragma once
// CryptoService: encryption at rest of the secrets administrators store (provider keys,
// download-client passwords, notification credentials). The stored form is "enc:v1:" followed
// by standard base64 of nonce (12 bytes) + ciphertext + GCM tag (16 bytes), AES-256-GCM under
// the SHA-256 digest of secrets.jwt_secret, no additional data. It never fails loudly: without
// key material, or for values it cannot open, values pass through unchanged, so plain values
// stored earlier keep working. Also MaskAPIKey, the rule for showing a key partially.
// Immutable after construction; every method may run on any number of threads at once.
#include <optional>
#include <string>
#include <string_view>

namespace corvanta::log {
class Logger;
}

namespace corvanta::service {

inline constexpr std::string_view kEncryptedPrefix = "enc:v1:";

class CryptoService {
 public:
  CryptoService(const std::string& secret, log::Logger& log);

  // The stored form of plain; plain itself when it is empty, already encrypted, or there is
  // no key (or the random source failed, which is logged).
  std::string Encrypt(std::string_view plain) const;
  // The plain text of a stored form; the input unchanged when it is no stored form, does not
  // decode, or does not authenticate under this key.
  std::string Decrypt(std::string_view stored) const;
  static bool IsEncrypted(std::string_view value);
  bool HasKey() const { return key_.has_value(); }

 private:
  log::Logger& log_;
  std::optional<std::string> key_;  // the 32-byte AES key; none without key material
};

// NewCryptoService of the container's construction table.
inline CryptoService NewCryptoService(const std::string& secret, log::Logger& log) {
  return CryptoService(secret, log);
}

// Trimmed key longer than 7 bytes: first 4 bytes, "****", last 4 bytes; otherwise "****".
std::string MaskAPIKey(std::string_view key);

}  // namespace corvanta::service
