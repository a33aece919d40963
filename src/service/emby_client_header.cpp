/*
 * Parses the authorization header of Emby clients into its named fields. The scheme word is
 * checked first, then a single pass cuts one name and value at a time off the front of the
 * remaining text. The pass works on views into the caller's text and copies a value only when its
 * name is known.
 */
#include "service/emby_client_header.h"

#include "service/text.h"

namespace corvanta::service {

namespace {

// Maps only A to Z, so the result does not depend on the locale and other bytes compare exactly.
char lower(char ch) { return ch >= 'A' && ch <= 'Z' ? char(ch - 'A' + 'a') : ch; }

// The text after the scheme word, or none when the value has another scheme.
std::optional<std::string_view> afterScheme(std::string_view value) {
  value = trimSpace(value);
  const size_t space = value.find(' ');
  const std::string_view scheme = value.substr(0, space);
  if (!equalsIgnoringCase(scheme, "MediaBrowser") && !equalsIgnoringCase(scheme, "Emby")) return std::nullopt;
  // A scheme word alone is accepted and leads to a header with every field empty, not to none.
  return space == std::string_view::npos ? std::string_view() : value.substr(space + 1);
}

std::string* slotFor(EmbyClientHeader& h, std::string_view name) {
  if (equalsIgnoringCase(name, "Client")) return &h.Client;
  if (equalsIgnoringCase(name, "Device")) return &h.Device;
  if (equalsIgnoringCase(name, "DeviceId")) return &h.DeviceId;
  if (equalsIgnoringCase(name, "Version")) return &h.Version;
  if (equalsIgnoringCase(name, "Token")) return &h.Token;
  return nullptr;
}

}  // namespace

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::optional<EmbyClientHeader> parseEmbyClientHeader(std::string_view value) {
  auto rest = afterScheme(value);
  if (!rest) return std::nullopt;
  EmbyClientHeader h;
  std::string_view s = *rest;
  // Each turn removes at least one "=", so the loop ends. For Client="A, B", Token=x the first
  // turn takes A, B and leaves Token=x for the second.
  while (!s.empty()) {
    const size_t eq = s.find('=');
    if (eq == std::string_view::npos) break;
    const std::string_view name = trimSpace(s.substr(0, eq));
    s = trimSpace(s.substr(eq + 1));
    std::string_view val;
    if (s.starts_with('"')) {
      // A quoted value may contain commas and ends at the next quote; backslashes have no special
      // meaning. Without a closing quote the value takes all the remaining text.
      const size_t close = s.find('"', 1);
      val = s.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
      s = close == std::string_view::npos ? std::string_view() : s.substr(close + 1);
    } else {
      val = trimSpace(s.substr(0, s.find(',')));
      // s was trimmed above, so val begins at its first character and its length is the right
      // amount to cut.
      s = s.substr(val.size());
    }
    const size_t comma = s.find(',');
    s = comma == std::string_view::npos ? std::string_view() : s.substr(comma + 1);
    // When a name occurs twice, the later value wins.
    if (std::string* slot = slotFor(h, name)) *slot = std::string(val);
  }
  return h;
}

}  // namespace corvanta::service
