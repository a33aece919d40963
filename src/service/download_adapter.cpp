/*
 * Helpers shared by the download adapters: the JSON form of a download, the state filter and the
 * clean-up of a host.
 */
#include "service/download_adapter.h"

#include <nlohmann/json.hpp>

namespace corvanta::service {

json::Json toJSON(const TorrentInfo& t) {
  json::Json j = json::Json::object();
  j["hash"] = t.Hash;
  j["name"] = t.Name;
  j["size"] = t.Size;
  j["progress"] = t.Progress;
  j["dl_speed"] = t.DLSpeed;
  j["up_speed"] = t.UPSpeed;
  j["state"] = t.State;
  j["save_path"] = t.SavePath;
  j["num_seeds"] = t.NumSeeds;
  j["num_leechs"] = t.NumLeechs;
  j["added_on"] = json::time(t.AddedOn);
  j["category"] = t.Category;
  j["tags"] = t.Tags;
  return j;
}

// The comparison is exact and case-sensitive; the order of the remaining downloads is kept.
std::vector<TorrentInfo> withState(std::vector<TorrentInfo> list, const std::string& state) {
  if (state.empty()) return list;
  std::erase_if(list, [&](const TorrentInfo& t) { return t.State != state; });
  return list;
}

std::string trimTrailingSlashes(std::string host) {
  while (!host.empty() && host.back() == '/') host.pop_back();
  return host;
}

}  // namespace corvanta::service
