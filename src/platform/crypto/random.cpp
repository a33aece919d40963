#include "platform/crypto/random.h"

#include <openssl/rand.h>
#include <sys/random.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace corvanta::crypto {

namespace {

bool opensslRandom(unsigned char* out, std::size_t n) {
  while (n > 0) {
    int chunk = n > std::size_t(INT_MAX) ? INT_MAX : int(n);
    if (RAND_bytes(out, chunk) != 1) return false;
    out += chunk;
    n -= std::size_t(chunk);
  }
  return true;
}

// Blocks only until the kernel pool is initialised once after boot; retried on interruption.
bool kernelRandom(unsigned char* out, std::size_t n) {
  while (n > 0) {
    ssize_t got = getrandom(out, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out += got;
    n -= std::size_t(got);
  }
  return true;
}

}  // namespace

Result<std::string> randomBytes(std::size_t n) {
  std::string out(n, '\0');
  if (!opensslRandom(reinterpret_cast<unsigned char*>(out.data()), n))
    return fail("random source failed");
  return out;
}

std::string newUUIDv4() {
  unsigned char b[16];
  if (!opensslRandom(b, sizeof b) && !kernelRandom(b, sizeof b)) {
    // Neither generator works: the machine cannot make secrets either, so stopping is the
    // only safe answer (a predictable identifier would collide).
    std::abort();
  }
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += digits[b[i] >> 4];
    out += digits[b[i] & 15];
  }
  return out;
}

}  // namespace corvanta::crypto
