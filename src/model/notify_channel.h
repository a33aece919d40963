#pragma once
// NotifyChannel: one notification target (Telegram, Server酱, Bark, webhook, e-mail) with
// its provider configuration as JSON text. Plain data.
#include <string>

#include "model/base.h"
#include "model/entity.h"

namespace corvanta::model {

struct NotifyChannel : Base {
  std::string Name;
  std::string Type;
  bool Enabled = false;  // stored as given on insert (not replaced by the default)
  std::string Config;    // never serialised: holds credentials
  std::string Events;
};

template <>
const Entity<NotifyChannel>& describe<NotifyChannel>();

}  // namespace corvanta::model
