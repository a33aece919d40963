#pragma once
// DownloadClient: a registered qBittorrent, Transmission or aria2 instance. Plain data.
#include <string>

#include "model/base.h"
#include "model/entity.h"

namespace corvanta::model {

struct DownloadClient : Base {
  std::string Name;
  std::string Type;
  std::string Host;
  std::string Username;
  std::string Password;  // stored encrypted; never serialised
  bool IsDefault = false;
  bool Enabled = false;
  std::string Extra;
};

template <>
const Entity<DownloadClient>& describe<DownloadClient>();

}  // namespace corvanta::model
