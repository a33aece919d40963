#include "service/emby_compat.h"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "model/user.h"
#include "repository/container.h"
#include "service/auth.h"
#include "service/emby_client_header.h"
#include "service/token_svc.h"

namespace corvanta::service {

namespace {

constexpr int64_t kDefaultLimit = 50;
constexpr int64_t kMaxLimit = 200;
// A device's last use is only written again after this long, so requests do not all write.
constexpr std::chrono::hours kDeviceTouchInterval{1};
// Emby counts time in 100-nanosecond ticks.
constexpr int64_t kTicksPerSecond = 10'000'000;

using Members = std::vector<std::pair<std::string, json::Json>>;

// An object with its keys in alphabetical order, as Emby clients are used to.
json::Json sortedObject(Members members) {
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  json::Json out = json::Json::object();
  for (auto& [k, v] : members) out[k] = std::move(v);
  return out;
}

std::string collectionType(const std::string& libraryType) {
  if (libraryType == "tv") return "tvshows";
  if (libraryType == "music") return "music";
  return "movies";
}

}  // namespace

int64_t embyLimit(int64_t limit) { return limit < 1 || limit > kMaxLimit ? kDefaultLimit : limit; }
int64_t embyOffset(int64_t offset) { return std::max<int64_t>(offset, 0); }

int64_t embyNumber(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty() ? v : 0;
}

EmbyService::EmbyService(const config::Config& cfg, log::Logger& log, repository::Container& repo)
    : cfg_(cfg), log_(log), repo_(repo) {}

json::Json EmbyService::SystemInfo() const {
  return sortedObject({{"ServerName", "Corvanta"},
                       {"Version", kEmbyProtocolVersion},
                       {"Id", kEmbyServerID},
                       {"OperatingSystem", "Linux"},
                       {"ProductName", "Corvanta"}});
}

json::Json EmbyService::userPayload(const model::User& u) {
  json::Json policy = sortedObject({{"IsAdministrator", u.Role == "admin"},
                                    {"IsHidden", false},
                                    {"IsDisabled", false},
                                    {"EnableUserPreferenceAccess", true}});
  return sortedObject({{"Id", u.ID},
                       {"Name", u.Username},
                       {"ServerId", kEmbyServerID},
                       {"HasPassword", true},
                       {"HasConfiguredEasyPassword", false},
                       {"Policy", std::move(policy)}});
}

json::Json EmbyService::PublicSystemInfo(const std::string& localAddress) const {
  return sortedObject({{"Id", kEmbyServerID},
                       {"ServerName", "Corvanta"},
                       {"Version", kEmbyProtocolVersion},
                       {"LocalAddress", localAddress},
                       {"ProductName", "Corvanta"}});
}

Result<json::Json> EmbyService::ListUsers(const Context& ctx) const {
  auto users = repo_.User.List(ctx);
  if (!users) return fail(users.error());
  json::Json out = json::Json::array();
  for (const auto& u : *users) out.push_back(userPayload(u));
  return out;
}

Result<json::Json> EmbyService::Views(const Context& ctx) const {
  auto libs = repo_.Library.List(ctx);
  if (!libs) return fail(libs.error());
  json::Json items = json::Json::array();
  for (const auto& l : *libs)
    items.push_back(sortedObject({{"Id", l.ID},
                                  {"Name", l.Name},
                                  {"CollectionType", collectionType(l.Type)},
                                  {"ServerId", kEmbyServerID},
                                  {"Type", "CollectionFolder"}}));
  const size_t total = items.size();
  return sortedObject({{"Items", std::move(items)}, {"TotalRecordCount", total}});
}

json::Json EmbyService::itemPayload(const model::Media& m) {
  json::Json source = sortedObject(
      {{"Id", m.ID}, {"Path", m.Path}, {"Container", m.Container}, {"Size", m.SizeBytes}});
  return sortedObject({{"Id", m.ID},
                       {"Name", m.Title},
                       {"ServerId", kEmbyServerID},
                       {"Type", m.SeasonNum > 0 || m.EpisodeNum > 0 ? "Episode" : "Movie"},
                       {"ProductionYear", m.Year},
                       {"ParentIndexNumber", m.SeasonNum},
                       {"IndexNumber", m.EpisodeNum},
                       {"Overview", m.Overview},
                       {"RunTimeTicks", int64_t(m.DurationSec) * kTicksPerSecond},
                       {"CommunityRating", json::number(m.Rating)},
                       {"MediaSources", json::Json::array({std::move(source)})}});
}

Result<json::Json> EmbyService::Items(const Context& ctx, std::string_view libraryID, int64_t limit,
                                      int64_t offset) const {
  const int64_t start = embyOffset(offset);
  auto page = repo_.Media.ListAll(ctx, libraryID, start, embyLimit(limit));
  if (!page) return fail(page.error());
  json::Json items = json::Json::array();
  for (const auto& m : page->Items) items.push_back(itemPayload(m));
  return sortedObject({{"Items", std::move(items)}, {"TotalRecordCount", page->Total}, {"StartIndex", start}});
}

Result<std::optional<json::Json>> EmbyService::Item(const Context& ctx, std::string_view mediaID) const {
  auto media = repo_.Media.FindByID(ctx, mediaID);
  if (!media) return fail(media.error());
  if (!*media) return std::optional<json::Json>();
  return std::optional<json::Json>(itemPayload(**media));
}

Result<std::optional<json::Json>> EmbyService::PlaybackInfo(const Context& ctx, std::string_view mediaID) const {
  auto media = repo_.Media.FindByID(ctx, mediaID);
  if (!media) return fail(media.error());
  if (!*media) return std::optional<json::Json>();
  const model::Media& m = **media;
  const std::string url = m.STRMURL.empty() ? "/api/stream/" + m.ID : m.STRMURL;
  json::Json source = sortedObject({{"Id", m.ID},
                                    {"Path", url},
                                    {"Protocol", "Http"},
                                    {"DirectStreamUrl", url},
                                    {"Container", m.Container},
                                    {"Size", m.SizeBytes}});
  return std::optional<json::Json>(
      sortedObject({{"MediaSources", json::Json::array({std::move(source)})}, {"PlaySessionId", m.ID}}));
}

Result<json::Json> EmbyService::AuthenticateByName(const Context& ctx, const std::string& username,
                                                   const std::string& password, const EmbyClientHeader& client) const {
  auto user = checkCredentials(repo_, ctx, username, password);
  if (!user) return fail(user.error());
  auto token = TokenService::generateRefreshToken();
  if (!token) return fail(token.error());
  model::EmbyDevice device;
  device.UserID = user->ID;
  device.TokenHash = repository::HashToken(*token);
  device.Client = client.Client;
  device.Device = client.Device;
  device.DeviceID = client.DeviceId;
  device.AppVersion = client.Version;
  device.LastUsedAt = now_();
  if (auto st = repo_.EmbyDevice.Create(ctx, device); !st) return fail(st.error());
  json::Json session = sortedObject(
      {{"Id", device.ID}, {"UserId", user->ID}, {"DeviceId", device.DeviceID}, {"Client", device.Client}});
  return sortedObject({{"User", userPayload(*user)},
                       {"AccessToken", std::move(*token)},
                       {"ServerId", kEmbyServerID},
                       {"SessionInfo", std::move(session)}});
}

Result<std::optional<model::User>> EmbyService::DeviceUser(const Context& ctx, std::string_view token) const {
  auto device = repo_.EmbyDevice.FindByHash(ctx, repository::HashToken(token));
  if (!device) return fail(device.error());
  const Time now = now_();
  if (!*device || now > (*device)->LastUsedAt.add(kEmbyDeviceIdleLimit)) return std::optional<model::User>();
  auto user = repo_.User.FindByID(ctx, (*device)->UserID);
  if (!user) return fail(user.error());
  if (!*user || !(*user)->IsActive) return std::optional<model::User>();
  if (now > (*device)->LastUsedAt.add(kDeviceTouchInterval)) (void)repo_.EmbyDevice.Touch(ctx, (*device)->ID, now);
  return user;
}

Status EmbyService::Logout(const Context& ctx, std::string_view token) const {
  return repo_.EmbyDevice.DeleteByHash(ctx, repository::HashToken(token));
}

}  // namespace corvanta::service
