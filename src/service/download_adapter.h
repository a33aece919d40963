#pragma once
// The common face of the registered download clients (qBittorrent, Transmission, aria2), so the
// registry can hold clients of any kind side by side. Initialize stores the connection
// settings and proves the client answers with them; Ping proves it again.
//
// The arguments mean the same for every kind:
//   AddMagnet(ctx, magnetLink, savePath), AddTorrent(ctx, torrentURL, savePath): an empty save
//     path leaves the client's default; the result is the client's identifier of the new
//     download (the info-hash for qBittorrent and Transmission, the GID for aria2; empty when
//     the client does not say, as qBittorrent for a torrent URL).
//   GetInfo(ctx, id), Pause(ctx, id), Resume(ctx, id), Remove(ctx, id, deleteFiles): id is such
//     an identifier; GetInfo gives none for an unknown one.
//   List(ctx, state): every download, or only those whose State equals state.
// State is one word for all kinds: downloading, seeding, paused, queued, checking, completed,
// error (a word the client uses beyond these is passed through).
//
// Every adapter serialises its own operations (the lock is held across the HTTP exchange);
// different adapters work independently. Adapters neither log nor retry.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/json/json.h"
#include "platform/time.h"

namespace corvanta::service {

struct DownloadClientConfig {
  std::string Host;  // the base URL as the user entered it
  std::string Username;
  std::string Password;  // the plain password, or aria2's RPC secret
  std::map<std::string, std::string> Extra;
};

struct TorrentInfo {
  std::string Hash;
  std::string Name;
  int64_t Size = 0;
  double Progress = 0;
  int64_t DLSpeed = 0;
  int64_t UPSpeed = 0;
  std::string State;
  std::string SavePath;
  int NumSeeds = 0;
  int NumLeechs = 0;
  Time AddedOn;
  std::string Category;
  std::string Tags;
};

json::Json toJSON(const TorrentInfo& t);

// Keeps only the downloads in that state (all of them for an empty state).
std::vector<TorrentInfo> withState(std::vector<TorrentInfo> list, const std::string& state);

class DownloadAdapter {
 public:
  virtual ~DownloadAdapter() = default;

  virtual Result<std::string> AddMagnet(const Context& ctx, const std::string& magnet, const std::string& savePath) = 0;
  virtual Result<std::string> AddTorrent(const Context& ctx, const std::string& torrentURL,
                                         const std::string& savePath) = 0;
  virtual Result<std::optional<TorrentInfo>> GetInfo(const Context& ctx, const std::string& id) = 0;
  virtual Status Initialize(const Context& ctx, const DownloadClientConfig& config) = 0;
  virtual Result<std::vector<TorrentInfo>> List(const Context& ctx, const std::string& state) = 0;
  virtual Status Pause(const Context& ctx, const std::string& id) = 0;
  virtual Status Ping(const Context& ctx) = 0;
  virtual Status Remove(const Context& ctx, const std::string& id, bool deleteFiles) = 0;
  virtual Status Resume(const Context& ctx, const std::string& id) = 0;
};

// The total time-out of every request an adapter makes.
inline constexpr std::chrono::seconds kDownloadClientTimeout{20};

// The host with every trailing "/" removed.
std::string trimTrailingSlashes(std::string host);

}  // namespace corvanta::service
