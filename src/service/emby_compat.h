#pragma once
// EmbyService: the read-only answers of the /emby surface, so Emby client applications can
// sign in, browse the libraries and play files through the normal stream endpoint. Answers
// are JSON objects with Emby's key names, keys in alphabetical order. Nothing is written.
//
// Owned by the service container. Stateless; every call reads the database on its own.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/json/json.h"

namespace corvanta::config {
struct Config;
}
namespace corvanta::log {
class Logger;
}
namespace corvanta::model {
struct Media;
}
namespace corvanta::repository {
struct Container;
}

namespace corvanta::service {

inline constexpr const char* kEmbyServerID = "corvanta-srv";

// The paging rules of the item lists: a limit outside 1..200 becomes 50, a negative offset 0.
int64_t embyLimit(int64_t limit);
int64_t embyOffset(int64_t offset);
// A decimal query value; 0 when it does not parse.
int64_t embyNumber(std::string_view text);

class EmbyService {
 public:
  EmbyService(const config::Config& cfg, log::Logger& log, repository::Container& repo);

  json::Json SystemInfo() const;
  // Live users, newest first.
  Result<json::Json> ListUsers(const Context& ctx) const;
  // {"Items": live libraries oldest first, "TotalRecordCount"}.
  Result<json::Json> Views(const Context& ctx) const;
  // {"Items", "StartIndex", "TotalRecordCount"}: live media newest first, of one library or
  // (libraryID empty) of all; the total counts every match, not the page.
  Result<json::Json> Items(const Context& ctx, std::string_view libraryID, int64_t limit, int64_t offset) const;
  // None when no live media has that id.
  Result<std::optional<json::Json>> PlaybackInfo(const Context& ctx, std::string_view mediaID) const;

  static json::Json itemPayload(const model::Media& m);

 private:
  const config::Config& cfg_;
  log::Logger& log_;
  repository::Container& repo_;
};

}  // namespace corvanta::service
