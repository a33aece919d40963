/*
 * Adds up how much media each library holds and renders the result as JSON. Compute lists the
 * libraries, asks the media repository for the usage of each and sums the answers into the totals,
 * then fetches the per-container figures separately; toJson turns the finished Breakdown into the
 * response object. Any failed call abandons the whole result, so a caller never gets partial
 * totals.
 */
#include "service/storage.h"

#include <nlohmann/json.hpp>

#include "platform/log/logger.h"
#include "repository/container.h"

namespace corvanta::service {

json::Json toJson(const Breakdown& b) {
  // Made arrays explicitly: a default Json value is null, and an empty breakdown would print null
  // instead of [].
  json::Json libs = json::Json::array(), containers = json::Json::array();
  for (const auto& u : b.ByLibrary)
    libs.push_back({{"library_id", u.LibraryID}, {"name", u.Name}, {"type", u.Type}, {"path", u.Path},
                    {"media_count", u.MediaCount}, {"total_bytes", u.TotalBytes}, {"total_seconds", u.TotalSeconds}});
  for (const auto& c : b.ByContainer)
    containers.push_back({{"container", c.Container}, {"count", c.Count}, {"bytes", c.Bytes}});
  return {{"total_bytes", b.TotalBytes}, {"total_seconds", b.TotalSeconds}, {"by_library", libs},
          {"by_container", containers}};
}

StorageService::StorageService(log::Logger& log, repository::Container& repo) : log_(log), repo_(repo) {}

Result<Breakdown> StorageService::Compute(const Context& ctx) const {
  auto libs = repo_.Library.List(ctx);
  if (!libs) return fail(libs.error());
  Breakdown out;
  for (const auto& lib : *libs) {
    LibraryUsage u{lib.ID, lib.Name, lib.Type, lib.Path};
    auto usage = repo_.Media.Usage(ctx, lib.ID);
    if (!usage) return fail(usage.error());
    u.MediaCount = usage->Count;
    u.TotalBytes = usage->Bytes;
    u.TotalSeconds = usage->Seconds;
    out.TotalBytes += u.TotalBytes;
    out.TotalSeconds += u.TotalSeconds;
    out.ByLibrary.push_back(std::move(u));
  }
  auto containers = repo_.Media.UsageByContainer(ctx);
  if (!containers) return fail(containers.error());
  out.ByContainer = std::move(*containers);
  return out;
}

}  // namespace corvanta::service
