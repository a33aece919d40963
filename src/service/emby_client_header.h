#pragma once
// The authorization header Emby client applications send (Authorization or
// X-Emby-Authorization): `MediaBrowser Client="…", Device="…", DeviceId="…", Version="…",
// Token="…"`. Pure functions; thread-safe.
#include <optional>
#include <string>
#include <string_view>

namespace corvanta::service {

struct EmbyClientHeader {
  std::string Client;
  std::string Device;
  std::string DeviceId;
  std::string Version;
  std::string Token;
};

// None unless the value starts with the "MediaBrowser" or "Emby" scheme. Parameter names
// ignore case; unknown ones and malformed pieces are skipped.
std::optional<EmbyClientHeader> parseEmbyClientHeader(std::string_view value);

// Whether two ASCII names are equal ignoring letter case.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace corvanta::service
