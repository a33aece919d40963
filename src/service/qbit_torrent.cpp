/*
 * Converts qBittorrent's torrent list into QBitTorrent values, and those into either the JSON
 * passed on to clients or the adapters' TorrentInfo. The JSON form keeps the Web UI's own state
 * word; only toTorrentInfo translates it through commonQBitState. Parsing is strict about the
 * list's shape but lenient about its text fields.
 */
#include "service/qbit_torrent.h"

#include <nlohmann/json.hpp>

#include <map>

#include "service/adapter_http.h"

namespace corvanta::service {

namespace {

// A missing key and a value of another type both give "": a name sent as the number 5 reads as
// empty, so one odd field does not cost the whole list.
std::string textField(const json::Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// All or nothing: if the third entry is not an object, the two already read are dropped and the
// caller gets only the error.
Result<std::vector<QBitTorrent>> parseQBitTorrents(std::string_view body) {
  auto doc = json::parse(body);
  if (!doc) return fail(doc.error());
  if (!doc->is_array()) return fail("qbittorrent list: answer is not a JSON array");
  std::vector<QBitTorrent> out;
  for (const auto& item : *doc) {
    if (!item.is_object()) return fail("qbittorrent list: torrent is not a JSON object");
    QBitTorrent t;
    t.Hash = textField(item, "hash");
    t.Name = textField(item, "name");
    t.State = textField(item, "state");
    t.Progress = float(numberField(item, "progress"));
    t.DLSpeed = int64_t(numberField(item, "dlspeed"));
    t.UPSpeed = int64_t(numberField(item, "upspeed"));
    t.NumSeeds = int(numberField(item, "num_seeds"));
    t.NumLeechs = int(numberField(item, "num_leechs"));
    t.Size = int64_t(numberField(item, "size"));
    t.SavePath = textField(item, "save_path");
    t.AddedOn = int64_t(numberField(item, "added_on"));
    t.Category = textField(item, "category");
    t.Tags = textField(item, "tags");
    out.push_back(std::move(t));
  }
  return out;
}

// Feeding this output back through parseQBitTorrents does not restore AddedOn, Category and Tags,
// since they are not written.
json::Json toJSON(const QBitTorrent& t) {
  json::Json j = json::Json::object();
  j["hash"] = t.Hash;
  j["name"] = t.Name;
  j["state"] = t.State;
  j["progress"] = json::number(t.Progress);
  j["dlspeed"] = t.DLSpeed;
  j["upspeed"] = t.UPSpeed;
  j["num_seeds"] = t.NumSeeds;
  j["num_leechs"] = t.NumLeechs;
  j["size"] = t.Size;
  j["save_path"] = t.SavePath;
  return j;
}

// Starts from an explicit array so that an empty list is written as [] and not as null.
json::Json toJSON(const std::vector<QBitTorrent>& list) {
  json::Json arr = json::Json::array();
  for (const auto& t : list) arr.push_back(toJSON(t));
  return arr;
}

// The suffix decides for stopped torrents: "pausedDL" still lacks data and becomes "paused", while
// "pausedUP" has finished downloading and becomes "completed". Both the paused and the stopped
// spellings are mapped, to the same words.
std::string commonQBitState(const std::string& state) {
  static const std::map<std::string, std::string> words = {
      {"metaDL", "downloading"},     {"downloading", "downloading"},
      {"stalledDL", "downloading"},  {"forcedDL", "downloading"},
      {"allocating", "downloading"}, {"forcedMetaDL", "downloading"},
      {"uploading", "seeding"},      {"stalledUP", "seeding"},
      {"forcedUP", "seeding"},       {"pausedDL", "paused"},
      {"stoppedDL", "paused"},       {"pausedUP", "completed"},
      {"stoppedUP", "completed"},    {"queuedDL", "queued"},
      {"queuedUP", "queued"},        {"checkingDL", "checking"},
      {"checkingUP", "checking"},    {"checkingResumeData", "checking"},
      {"moving", "checking"},        {"error", "error"},
      {"missingFiles", "error"},
  };
  // The lookup is case-sensitive, and a word not in the table is returned unchanged, so callers
  // must expect states outside the common set.
  auto it = words.find(state);
  return it == words.end() ? state : it->second;
}

TorrentInfo toTorrentInfo(const QBitTorrent& t) {
  TorrentInfo info;
  info.Hash = t.Hash;
  info.Name = t.Name;
  info.Size = t.Size;
  info.Progress = json::float32(t.Progress);
  info.DLSpeed = t.DLSpeed;
  info.UPSpeed = t.UPSpeed;
  info.State = commonQBitState(t.State);
  info.SavePath = t.SavePath;
  info.NumSeeds = t.NumSeeds;
  info.NumLeechs = t.NumLeechs;
  // Seconds to nanoseconds: 2 becomes 2'000'000'000. Zero or a negative value leaves AddedOn at
  // its default, so a missing date does not turn into 1970.
  if (t.AddedOn > 0) info.AddedOn = Time::fromUnixNanos(t.AddedOn * 1'000'000'000);
  info.Category = t.Category;
  info.Tags = t.Tags;
  return info;
}

}  // namespace corvanta::service
