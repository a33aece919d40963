#pragma once
// Base64 in the two forms the system needs (RFC 4648): the standard alphabet with "=" padding
// (stored secrets, mail, HTTP basic credentials) and the URL-safe alphabet without padding
// (JSON Web Tokens). Decoding is strict: no white space, padding exactly where the form
// requires it, and the unused low bits of the last character must be zero, so each byte
// string has exactly one accepted text. Pure functions; thread-safe.
#include <string>
#include <string_view>

#include "platform/error.h"

namespace corvanta::crypto {

inline const Error ErrInvalidBase64 = Error::named("illegal base64 data");

std::string base64Encode(std::string_view bytes);        // "+/" alphabet, padded
Result<std::string> base64Decode(std::string_view text);  // padding required

std::string base64RawUrlEncode(std::string_view bytes);        // "-_" alphabet, no padding
Result<std::string> base64RawUrlDecode(std::string_view text);  // padding refused

}  // namespace corvanta::crypto
