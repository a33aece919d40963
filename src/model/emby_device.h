#pragma once
// EmbyDevice: one signed-in Emby client application. The device token it was given is kept
// only as its SHA-256 digest; the row lives until the client logs out. LastUsedAt moves on
// every accepted request, so a token lapses after a long time unused. Plain data.
#include <string>

#include "model/entity.h"

namespace corvanta::model {

struct EmbyDevice {
  std::string ID;
  std::string UserID;
  std::string TokenHash;
  // As the client's MediaBrowser authorization header named itself.
  std::string Client;
  std::string Device;
  std::string DeviceID;
  std::string AppVersion;
  Time LastUsedAt;
  Time CreatedAt;
};

template <>
const Entity<EmbyDevice>& describe<EmbyDevice>();

}  // namespace corvanta::model
