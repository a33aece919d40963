#pragma once
// Download bookkeeping: queued download tasks and RSS subscriptions. Plain data.
#include <string>

#include "model/base.h"
#include "model/entity.h"

namespace corvanta::model {

struct DownloadTask : Base {
  std::string UserID;
  std::string Source;
  std::string URL;
  std::string SavePath;
  std::string Status;
  float Progress = 0;
};

struct Subscription : Base {
  std::string UserID;
  std::string Name;
  std::string FeedURL;
  std::string Filter;
  bool Enabled = false;  // stored as given on insert (not replaced by the default)
  Time LastRunAt;        // optional
};

template <>
const Entity<DownloadTask>& describe<DownloadTask>();
template <>
const Entity<Subscription>& describe<Subscription>();

}  // namespace corvanta::model
