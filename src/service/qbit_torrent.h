#pragma once
// QBitTorrent: one torrent as the qBittorrent Web UI's torrent list reports it, with the same
// JSON keys for decoding that list and for the answers and hub events that pass it on; fields
// beyond these are ignored. Pure functions; thread-safe.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/json/json.h"
#include "service/download_adapter.h"

namespace corvanta::service {

struct QBitTorrent {
  std::string Hash;
  std::string Name;
  std::string State;
  float Progress = 0;
  int64_t DLSpeed = 0;
  int64_t UPSpeed = 0;
  int NumSeeds = 0;
  int NumLeechs = 0;
  int64_t Size = 0;
  std::string SavePath;
  // Read for the adapters' TorrentInfo; not part of the JSON form.
  int64_t AddedOn = 0;  // Unix seconds
  std::string Category;
  std::string Tags;
};

// The Web UI's JSON array; numbers may come as integers where fractions are possible.
Result<std::vector<QBitTorrent>> parseQBitTorrents(std::string_view body);
json::Json toJSON(const QBitTorrent& t);
json::Json toJSON(const std::vector<QBitTorrent>& list);

// The Web UI's state word in the adapters' common vocabulary.
std::string commonQBitState(const std::string& state);
TorrentInfo toTorrentInfo(const QBitTorrent& t);

}  // namespace corvanta::service
