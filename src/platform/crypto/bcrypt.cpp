#include "platform/crypto/bcrypt.h"

#include <crypt.h>
#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/crypto/hmac.h"
#include "platform/crypto/random.h"

namespace corvanta::crypto {

namespace {

// The scratch area is 32 KiB, too big for the stacks of worker threads, and holds a copy of
// the password: it lives on the heap and is wiped before it is freed.
struct Wipe {
  void operator()(crypt_data* d) const {
    OPENSSL_cleanse(d, sizeof(crypt_data));
    delete d;
  }
};
using Scratch = std::unique_ptr<crypt_data, Wipe>;
Scratch newScratch() { return Scratch(new crypt_data()); }

// A terminated copy of the password for crypt, wiped when it goes.
struct Phrase {
  std::string text;
  explicit Phrase(std::string_view p) : text(p) {}
  ~Phrase() { OPENSSL_cleanse(text.data(), text.size()); }
};

bool hashable(std::string_view password) {
  return password.size() <= kBcryptMaxPasswordBytes && password.find('\0') == std::string_view::npos;
}

bool isBcryptHash(std::string_view hash) {
  return hash.size() == 60 && (hash.starts_with("$2a$") || hash.starts_with("$2b$") || hash.starts_with("$2y$"));
}

}  // namespace

Result<std::string> bcryptHash(std::string_view password, int cost) {
  if (password.size() > kBcryptMaxPasswordBytes) return fail(ErrBcryptPasswordTooLong);
  if (!hashable(password)) return fail("bcrypt: password contains a NUL byte");
  if (cost < 4 || cost > 31) return fail("bcrypt: cost out of range");

  auto salt = randomBytes(16);
  if (!salt) return fail(wrap("bcrypt", salt.error()));
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (!crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), salt->data(), int(salt->size()), setting,
                        sizeof setting))
    return fail(std::string("bcrypt: make salt: ") + std::strerror(errno));

  Phrase phrase(password);
  auto scratch = newScratch();
  const char* out = crypt_rn(phrase.text.c_str(), setting, scratch.get(), sizeof(crypt_data));
  if (!out || out[0] == '*') return fail("bcrypt: hashing failed");
  return std::string(out);
}

bool bcryptVerify(std::string_view hash, std::string_view password) {
  if (!isBcryptHash(hash) || !hashable(password)) return false;
  std::string setting(hash);
  Phrase phrase(password);
  auto scratch = newScratch();
  const char* out = crypt_rn(phrase.text.c_str(), setting.c_str(), scratch.get(), sizeof(crypt_data));
  if (!out || out[0] == '*') return false;
  return constantTimeEquals(out, hash);
}

}  // namespace corvanta::crypto
