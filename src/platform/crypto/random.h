#pragma once
// Bytes from the operating system's cryptographic random source, and random identifiers built
// on it. Pure functions; thread-safe.
#include <cstddef>
#include <string>

#include "platform/error.h"

namespace corvanta::crypto {

// n random bytes; fails only when the random source does.
Result<std::string> randomBytes(std::size_t n);

// A random (version 4, RFC 4122 variant) UUID in its 36-character lower-case text form,
// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx". Record identifiers are made on every insert and that
// must never fail, so this falls back to the kernel's getrandom when OpenSSL's generator
// reports an error.
std::string newUUIDv4();

}  // namespace corvanta::crypto
