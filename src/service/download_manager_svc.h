#pragma once
// DownloadManager: the registry of configured download clients. At start (LoadAll) every
// enabled client row becomes a live adapter, checked with its settings; the registry then
// follows the API's additions, changes and deletions, and tests a row's connection on request.
// Passwords and extra settings are stored encrypted and decrypted only to build an adapter's
// configuration.
//
// Owned by the service container. `mu_` (shared for reads, exclusive for writes) guards both
// maps; LoadAll holds it across its checks, AddClient only to store the result. The hot
// add/update tasks run on their own threads, counted so the destructor waits for them (they
// end quickly once the context they were given is cancelled). Each change of a client (an
// addition, an update, a removal) takes the next generation of its id when it is made; a
// check that ends after a later change of the same client stores nothing, so a slow earlier
// check can neither undo a later update nor bring back a deleted client. Thread-safe.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "model/download_client.h"
#include "platform/context.h"
#include "platform/error.h"
#include "service/download_adapter.h"

namespace corvanta {
namespace log {
class Logger;
}
namespace repository {
struct Container;
}
}  // namespace corvanta

namespace corvanta::service {

class CryptoService;

class DownloadManager {
 public:
  // crypto may be null: then nothing is encrypted or decrypted.
  DownloadManager(log::Logger& log, repository::Container& repo, const CryptoService* crypto,
                  std::chrono::milliseconds clientTimeout = kDownloadClientTimeout);
  ~DownloadManager();
  DownloadManager(const DownloadManager&) = delete;
  DownloadManager& operator=(const DownloadManager&) = delete;

  // The adapter of a type ("qbittorrent", "transmission", "aria2"); null for any other.
  std::unique_ptr<DownloadAdapter> newAdapter(const std::string& type) const;
  // Never fails: a password or extra text that does not decrypt is used as stored, an extra
  // text that is no JSON object of strings gives no extra settings.
  DownloadClientConfig buildConfig(const model::DownloadClient& client) const;
  // The stored forms of a password and an extra map (keys sorted); empty stays empty.
  std::string sealPassword(const std::string& plain) const;
  std::string sealExtra(const std::map<std::string, std::string>& extra) const;

  // The stored client rows, for the registry routes; the live adapters follow through the
  // Hot*/RemoveClient calls.
  Result<std::vector<model::DownloadClient>> ListClients(const Context& ctx) const;
  Result<std::optional<model::DownloadClient>> FindClient(const Context& ctx, const std::string& id) const;
  // Stores a new row; a default one first takes the default from the others (best effort).
  Status CreateClient(const Context& ctx, model::DownloadClient& client) const;
  // Saves the row; when it takes the default, the others lose it first (best effort).
  Status SaveClient(const Context& ctx, model::DownloadClient& client, bool takesDefault) const;
  Status DeleteClient(const Context& ctx, const std::string& id) const;

  Status LoadAll(const Context& ctx);
  Status AddClient(const Context& ctx, const model::DownloadClient& client);
  void RemoveClient(const std::string& id);
  Status UpdateClient(const Context& ctx, const model::DownloadClient& client);
  Status TestConnection(const Context& ctx, const model::DownloadClient& client) const;

  // AddClient / UpdateClient on a thread of their own with ctx; failures are logged.
  void HotAdd(const Context& ctx, model::DownloadClient client);
  void HotUpdate(const Context& ctx, model::DownloadClient client);

  // The registered client ids, sorted; the configuration one was initialised with.
  std::vector<std::string> RegisteredIDs() const;
  std::optional<DownloadClientConfig> ConfigOf(const std::string& id) const;

 private:
  void detached(std::function<void()> task);
  uint64_t nextGeneration(const std::string& id);
  // Checks the client and registers it unless a later change of it was made meanwhile.
  Status addClient(const Context& ctx, const model::DownloadClient& client, uint64_t generation);

  log::Logger& log_;
  repository::Container& repo_;
  const CryptoService* const crypto_;
  const std::chrono::milliseconds clientTimeout_;

  mutable std::shared_mutex mu_;
  std::map<std::string, std::shared_ptr<DownloadAdapter>> clients_;  // guarded by mu_
  std::map<std::string, DownloadClientConfig> configs_;              // guarded by mu_
  std::map<std::string, uint64_t> generations_;                      // guarded by mu_

  std::mutex tasksMu_;
  std::condition_variable tasksDone_;
  int runningTasks_ = 0;  // guarded by tasksMu_
};

}  // namespace corvanta::service
