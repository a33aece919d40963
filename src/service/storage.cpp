#include "service/storage.h"

#include <nlohmann/json.hpp>

#include "platform/log/logger.h"
#include "repository/container.h"

namespace corvanta::service {

json::Json toJson(const Breakdown& b) {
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
    auto st = repo_.DB->query(ctx,
                              "SELECT COUNT(*) as count, COALESCE(SUM(size_bytes),0) as size, "
                              "COALESCE(SUM(duration_sec),0) as seconds FROM media "
                              "WHERE library_id = ? AND deleted_at IS NULL",
                              {lib.ID}, [&](const database::Row& row) {
                                u.MediaCount = row.int64(0);
                                u.TotalBytes = row.int64(1);
                                u.TotalSeconds = row.int64(2);
                              });
    if (!st) return fail(st.error());
    out.TotalBytes += u.TotalBytes;
    out.TotalSeconds += u.TotalSeconds;
    out.ByLibrary.push_back(std::move(u));
  }
  auto containers = containerStats(ctx);
  if (!containers) return fail(containers.error());
  out.ByContainer = std::move(*containers);
  return out;
}

Result<std::vector<ContainerStat>> StorageService::containerStats(const Context& ctx) const {
  std::vector<ContainerStat> out;
  auto st = repo_.DB->query(ctx,
                            "SELECT COALESCE(NULLIF(container,''),'unknown') as container, COUNT(*) as count, "
                            "COALESCE(SUM(size_bytes),0) as bytes FROM media WHERE deleted_at IS NULL "
                            "GROUP BY container",
                            {}, [&](const database::Row& row) {
                              out.push_back({row.text(0), row.int64(1), row.int64(2)});
                            });
  if (!st) return fail(st.error());
  return out;
}

}  // namespace corvanta::service
