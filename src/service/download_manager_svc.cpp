/*
 * Keeps the live download adapters in step with the stored client rows. The row methods only read
 * and write the repository; the registry, clients_ and configs_ under mu_, changes through
 * LoadAll, AddClient, UpdateClient, RemoveClient and the Hot variants. Connecting a single client
 * happens outside the lock, so a generation number per id decides whether its result may still be
 * registered. The Hot variants do that work on detached threads, which the destructor waits for.
 */
#include "service/download_manager_svc.h"

#include <nlohmann/json.hpp>

#include <thread>

#include "platform/log/logger.h"
#include "repository/container.h"
#include "service/aria2_adp.h"
#include "service/crypto.h"
#include "service/qbittorrent_adp.h"
#include "service/transmission_adp.h"

namespace corvanta::service {

DownloadManager::DownloadManager(log::Logger& log, repository::Container& repo, const CryptoService* crypto,
                                 std::chrono::milliseconds clientTimeout)
    : log_(log), repo_(repo), crypto_(crypto), clientTimeout_(clientTimeout) {}

// The detached tasks use this object's members, so destruction blocks until the last one has
// finished, including any connection attempt it is in.
DownloadManager::~DownloadManager() {
  std::unique_lock lk(tasksMu_);
  tasksDone_.wait(lk, [&] { return runningTasks_ == 0; });
}

// Type names must match exactly; any other gives null, which each caller checks before Initialize.
std::unique_ptr<DownloadAdapter> DownloadManager::newAdapter(const std::string& type) const {
  if (type == "qbittorrent") return std::make_unique<QBitAdapter>(clientTimeout_);
  if (type == "transmission") return std::make_unique<TransmissionAdapter>(clientTimeout_);
  if (type == "aria2") return std::make_unique<Aria2Adapter>(clientTimeout_);
  return nullptr;
}

// Undoes sealPassword and sealExtra. Without a crypto service the stored values are taken as plain
// text.
DownloadClientConfig DownloadManager::buildConfig(const model::DownloadClient& client) const {
  DownloadClientConfig cfg;
  cfg.Host = client.Host;
  cfg.Username = client.Username;
  cfg.Password = crypto_ && !client.Password.empty() ? crypto_->Decrypt(client.Password) : client.Password;
  if (!client.Extra.empty()) {
    const std::string text = crypto_ ? crypto_->Decrypt(client.Extra) : client.Extra;
    auto doc = json::parse(text);
    if (doc && doc->is_object()) {
      std::map<std::string, std::string> extra;
      bool strings = true;
      for (const auto& [k, v] : doc->items()) {
        if (!v.is_string())
          strings = false;
        else
          extra[k] = v.get<std::string>();
      }
      // All or nothing: {"a":"x","b":1} leaves Extra empty, because b is no string. Text that is
      // no JSON object also leaves it empty, without an error.
      if (strings) cfg.Extra = std::move(extra);
    }
  }
  return cfg;
}

// An empty password stays empty and is not encrypted; buildConfig likewise skips decryption for
// it.
std::string DownloadManager::sealPassword(const std::string& plain) const {
  return crypto_ && !plain.empty() ? crypto_->Encrypt(plain) : plain;
}

std::string DownloadManager::sealExtra(const std::map<std::string, std::string>& extra) const {
  // Stored as "", not as "{}", which lets buildConfig skip decryption and parsing.
  if (extra.empty()) return "";
  json::Json obj = json::Json::object();
  for (const auto& [k, v] : extra) obj[k] = v;  // a std::map: keys in sorted order
  return sealPassword(json::dump(obj));
}

Result<std::vector<model::DownloadClient>> DownloadManager::ListClients(const Context& ctx) const {
  return repo_.DownloadClient.List(ctx);
}

Result<std::optional<model::DownloadClient>> DownloadManager::FindClient(const Context& ctx,
                                                                         const std::string& id) const {
  return repo_.DownloadClient.FindByID(ctx, id);
}

Status DownloadManager::CreateClient(const Context& ctx, model::DownloadClient& client) const {
  // Cleared before the row is written; done afterwards, it would also take the flag from the new
  // row.
  if (client.IsDefault) (void)repo_.DownloadClient.ClearDefault(ctx);
  return repo_.DownloadClient.Create(ctx, client);
}

Status DownloadManager::SaveClient(const Context& ctx, model::DownloadClient& client, bool takesDefault) const {
  if (takesDefault) (void)repo_.DownloadClient.ClearDefault(ctx);
  return repo_.DownloadClient.Update(ctx, client);
}

Status DownloadManager::DeleteClient(const Context& ctx, const std::string& id) const {
  return repo_.DownloadClient.Delete(ctx, id);
}

// Rebuilds the whole registry from the enabled rows. A client of unknown type or one that does not
// answer is logged and skipped, so ok() does not mean that every row is registered.
Status DownloadManager::LoadAll(const Context& ctx) {
  auto rows = repo_.DownloadClient.ListEnabled(ctx);
  // Returns before anything is cleared, so a failed read leaves the current registry in place.
  if (!rows) return fail(rows.error());
  // Held through all the Initialize calls: readers see the old registry or the finished new one,
  // but wait while the clients are contacted.
  std::unique_lock lk(mu_);
  clients_.clear();
  configs_.clear();
  for (const auto& row : *rows) {
    auto adapter = newAdapter(row.Type);
    if (!adapter) {
      log_.warn("unknown download client type", {{"type", row.Type}, {"id", row.ID}});
      continue;
    }
    auto cfg = buildConfig(row);
    if (auto st = adapter->Initialize(ctx, cfg); !st) {
      log_.warn("failed to initialize download client", {{"id", row.ID}, {"name", row.Name}, {"error", st.error()}});
      continue;
    }
    clients_[row.ID] = std::move(adapter);
    configs_[row.ID] = std::move(cfg);
    log_.info("download client initialized", {{"id", row.ID}, {"name", row.Name}, {"type", row.Type}});
  }
  return ok();
}

// The first change of an id gets 1. Numbers only rise and RemoveClient keeps the entry; restarting
// the count would let an old task match a new change.
uint64_t DownloadManager::nextGeneration(const std::string& id) {
  std::unique_lock lk(mu_);
  return ++generations_[id];
}

Status DownloadManager::AddClient(const Context& ctx, const model::DownloadClient& client) {
  return addClient(ctx, client, nextGeneration(client.ID));
}

// Connects first and registers last, so a client that fails to initialise leaves the registry
// untouched.
Status DownloadManager::addClient(const Context& ctx, const model::DownloadClient& client, uint64_t generation) {
  auto cfg = buildConfig(client);
  auto adapter = newAdapter(client.Type);
  if (!adapter) return fail("unknown download client type: " + client.Type);
  if (auto st = adapter->Initialize(ctx, cfg); !st) return st;
  std::unique_lock lk(mu_);
  // Initialize ran without the lock, so another change may have come in between. With generation 2
  // in hand and 3 stored, this adapter is dropped, and ok() is returned because being overtaken is
  // no failure.
  if (generations_[client.ID] != generation) return ok();  // a later change of this client decides
  clients_[client.ID] = std::move(adapter);
  configs_[client.ID] = std::move(cfg);
  return ok();
}

void DownloadManager::RemoveClient(const std::string& id) {
  std::unique_lock lk(mu_);
  // Raising the number also defeats an add still in progress, which would otherwise bring the
  // removed client back.
  ++generations_[id];
  clients_.erase(id);
  configs_.erase(id);
}

// The old adapter goes first, so if the new settings fail the client stays unregistered.
Status DownloadManager::UpdateClient(const Context& ctx, const model::DownloadClient& client) {
  RemoveClient(client.ID);
  return AddClient(ctx, client);
}

// Works on a temporary adapter and leaves the registry alone. The password and Extra must be in
// their stored, sealed form, as buildConfig decrypts them.
Status DownloadManager::TestConnection(const Context& ctx, const model::DownloadClient& client) const {
  auto cfg = buildConfig(client);
  auto adapter = newAdapter(client.Type);
  if (!adapter) return fail("unknown download client type: " + client.Type);
  return adapter->Initialize(ctx, cfg);
}

void DownloadManager::detached(std::function<void()> task) {
  {
    // Counted before the thread starts; counted inside it, the destructor could see zero while a
    // task was still about to run.
    std::lock_guard lk(tasksMu_);
    ++runningTasks_;
  }
  std::thread([this, task = std::move(task)] {
    task();
    std::lock_guard lk(tasksMu_);
    // Notified with the lock held: the waiting destructor needs tasksMu_ to go on, so it cannot
    // destroy the condition variable during this call.
    if (--runningTasks_ == 0) tasksDone_.notify_all();
  }).detach();
}

// The generation is taken now, in the order the changes were made, not when the task runs.
void DownloadManager::HotAdd(const Context& ctx, model::DownloadClient client) {
  // The id is read here also because client is moved into the task below.
  const uint64_t generation = nextGeneration(client.ID);
  detached([this, ctx, generation, client = std::move(client)] {
    if (auto st = addClient(ctx, client, generation); !st)
      log_.warn("failed to hot-add download client", {{"error", st.error()}});
  });
}

void DownloadManager::HotUpdate(const Context& ctx, model::DownloadClient client) {
  RemoveClient(client.ID);
  const uint64_t generation = nextGeneration(client.ID);
  detached([this, ctx, generation, client = std::move(client)] {
    if (auto st = addClient(ctx, client, generation); !st)
      log_.warn("failed to hot-update download client", {{"error", st.error()}});
  });
}

std::vector<std::string> DownloadManager::RegisteredIDs() const {
  std::shared_lock lk(mu_);
  std::vector<std::string> ids;
  for (const auto& [id, _] : clients_) ids.push_back(id);
  return ids;
}

// Returns a copy made under the lock, so it stays valid when the client is changed or removed. It
// holds the decrypted password.
std::optional<DownloadClientConfig> DownloadManager::ConfigOf(const std::string& id) const {
  std::shared_lock lk(mu_);
  auto it = configs_.find(id);
  if (it == configs_.end()) return std::nullopt;
  return it->second;
}

}  // namespace corvanta::service
