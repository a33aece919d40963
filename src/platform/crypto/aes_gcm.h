#pragma once
// AES-256-GCM sealing and opening as bare primitives: the caller supplies the 32-byte key and
// the 12-byte nonce (which must never repeat under one key) and owns the stored layout. No
// additional authenticated data. Pure functions; thread-safe.
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace corvanta::crypto {

inline constexpr std::size_t kAesGcmKeyBytes = 32;
inline constexpr std::size_t kAesGcmNonceBytes = 12;
inline constexpr std::size_t kAesGcmTagBytes = 16;

inline const Error ErrAesGcmAuthFailed = Error::named("message authentication failed");

// Ciphertext (as long as plain) followed by the 16-byte tag.
Result<std::string> aesGcmSeal(std::string_view key, std::string_view nonce, std::string_view plain);
// The plain text of ciphertext + tag; ErrAesGcmAuthFailed when the key, nonce or any byte is wrong.
Result<std::string> aesGcmOpen(std::string_view key, std::string_view nonce, std::string_view sealed);

}  // namespace corvanta::crypto
