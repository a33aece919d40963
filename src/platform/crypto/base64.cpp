/*
 * One encoder and one decoder serve both text forms, driven by an Alphabet that holds the
 * characters, the reverse table and whether "=" padding applies. Encoding packs three bytes into
 * 24 bits and cuts them into four 6-bit indexes. Decoding strips and checks the padding first,
 * then shifts 6 bits in per character and takes a byte out whenever 8 are ready.
 */
#include "platform/crypto/base64.h"

#include <array>
#include <cstdint>

namespace corvanta::crypto {

namespace {

// The reverse table is built from chars, so the two directions cannot disagree. chars must outlive
// the object, which string literals do.
struct Alphabet {
  const char* chars;
  bool padded;
  std::array<int8_t, 256> values;  // -1 for bytes outside the alphabet

  Alphabet(const char* c, bool p) : chars(c), padded(p) {
    values.fill(-1);
    for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(chars[i])] = int8_t(i);
  }
};

const Alphabet& standard() {
  static const Alphabet a("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", true);
  return a;
}

const Alphabet& rawUrl() {
  static const Alphabet a("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", false);
  return a;
}

std::string encode(const Alphabet& a, std::string_view in) {
  std::string out;
  // Rounds up to whole groups of four, which is exact with padding and slightly generous without.
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto byte = [&](std::size_t k) { return uint32_t(static_cast<unsigned char>(in[k])); };
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += a.chars[v >> 18 & 63];
    out += a.chars[v >> 12 & 63];
    out += a.chars[v >> 6 & 63];
    out += a.chars[v & 63];
  }
  std::size_t rest = in.size() - i;
  if (rest == 1) {
    uint32_t v = byte(i) << 16;
    out += a.chars[v >> 18 & 63];
    out += a.chars[v >> 12 & 63];
    if (a.padded) out += "==";
  } else if (rest == 2) {
    // "Hi" is 0x48 0x69, so v = 0x486900 and the indexes are 18, 6 and 36: "SGk", then "=" when
    // padded.
    uint32_t v = byte(i) << 16 | byte(i + 1) << 8;
    out += a.chars[v >> 18 & 63];
    out += a.chars[v >> 12 & 63];
    out += a.chars[v >> 6 & 63];
    if (a.padded) out += '=';
  }
  return out;
}

Result<std::string> decode(const Alphabet& a, std::string_view in) {
  if (a.padded) {
    if (in.size() % 4 != 0) return fail(ErrInvalidBase64);
    std::size_t pad = 0;
    while (pad < 2 && pad < in.size() && in[in.size() - 1 - pad] == '=') ++pad;
    in.remove_suffix(pad);
    // "abc=" padding is only legal for a final group of 2 or 3 characters.
    if (pad > 0 && (in.size() % 4) + pad != 4) return fail(ErrInvalidBase64);
  }
  std::size_t tail = in.size() % 4;
  // A lone last character carries only 6 bits, too few for a byte.
  if (tail == 1) return fail(ErrInvalidBase64);

  std::string out;
  out.reserve(in.size() / 4 * 3 + 2);
  // Old bits fall off the top of acc harmlessly, since at most 12 are pending. "SGk" yields 'H'
  // after two characters and 'i' after three, leaving the two low bits of 'k' (36), which are
  // zero; "SGl" (37) leaves 01 and is refused.
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    int8_t v = a.values[static_cast<unsigned char>(c)];
    // "=" is outside both tables, so padding left in the middle, or present in the unpadded form,
    // fails here.
    if (v < 0) return fail(ErrInvalidBase64);
    acc = acc << 6 | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += char((acc >> bits) & 0xff);
    }
  }
  // Leftover bits (2 or 4) must be zero; otherwise two texts would decode alike.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return fail(ErrInvalidBase64);
  return out;
}

}  // namespace

std::string base64Encode(std::string_view bytes) { return encode(standard(), bytes); }
Result<std::string> base64Decode(std::string_view text) { return decode(standard(), text); }
std::string base64RawUrlEncode(std::string_view bytes) { return encode(rawUrl(), bytes); }
Result<std::string> base64RawUrlDecode(std::string_view text) { return decode(rawUrl(), text); }

}  // namespace corvanta::crypto
