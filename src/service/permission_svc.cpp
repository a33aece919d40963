/*
 * Answers which features a user may use, from the stored row or from the defaults, and keeps the
 * resulting flag maps in memory. A map request tries the cache first, then reads the row and
 * converts it outside the lock. Each method that writes a row drops the user's cached map after
 * the store call, whether or not that call succeeded. A generation counter shared by all users
 * ties the two paths together.
 */
#include "service/permission_svc.h"

#include "repository/container.h"

namespace corvanta::service {

// Built once, on the first call, which C++ makes thread-safe for a local static; the reference
// stays valid until the program ends. Names are read by position, so the flags have to stay one
// unbroken run of columns starting at kFirstPermissionFlag.
const std::vector<std::string>& PermissionFlagNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    const auto& cols = model::describe<model::UserPermission>().table.columns;
    for (size_t k = 0; k < model::kPermissionFlagCount; ++k) out.push_back(cols[model::kFirstPermissionFlag + k].name);
    return out;
  }();
  return names;
}

// Name and value are both taken at offset `k` from the first flag, which is what keeps them
// paired.
PermissionMap permissionMapOf(const model::UserPermission& p) {
  const auto& e = model::describe<model::UserPermission>();
  PermissionMap m;
  for (size_t k = 0; k < model::kPermissionFlagCount; ++k)
    m[PermissionFlagNames()[k]] = e.get(p, model::kFirstPermissionFlag + k).asBool();
  return m;
}

PermissionService::PermissionService(const config::Config&, log::Logger& log, repository::Container& repo)
    : log_(log), repo_(repo) {}

Result<model::UserPermission> PermissionService::GetByUserID(const Context& ctx, const std::string& userID) const {
  auto found = repo_.Permission.FindByUserID(ctx, userID);
  if (!found) return fail(found.error());
  if (*found) return std::move(**found);
  return model::NewDefaultPermission(userID);
}

Result<model::UserPermission> PermissionService::EnsureForUser(const Context& ctx, const std::string& userID) const {
  auto found = repo_.Permission.FindByUserID(ctx, userID);
  if (!found) return fail(found.error());
  if (*found) return std::move(**found);
  auto fresh = model::NewDefaultPermission(userID);
  auto st = repo_.Permission.Upsert(ctx, fresh);
  // Comes before the status check so that a failed write drops the entry too; the worst outcome is
  // one extra read.
  invalidate(userID);
  if (!st) return fail(st.error());
  return fresh;
}

Status PermissionService::Update(const Context& ctx, const std::string& userID,
                                 const std::map<std::string, bool>& flags) const {
  // The row has to exist first, so that flags not named in `flags` have their stored or default
  // values.
  if (auto ensured = EnsureForUser(ctx, userID); !ensured) return fail(ensured.error());
  auto st = repo_.Permission.Update(ctx, userID, flags);
  invalidate(userID);
  return st;
}

Status PermissionService::ResetToDefault(const Context& ctx, const std::string& userID) const {
  auto fresh = model::NewDefaultPermission(userID);
  auto st = repo_.Permission.Upsert(ctx, fresh);
  invalidate(userID);
  return st;
}

Result<PermissionMap> PermissionService::GetPermissionMap(const Context& ctx, const std::string& userID) const {
  uint64_t generation;
  {
    std::lock_guard lk(cacheMu_);
    if (auto it = cache_.find(userID); it != cache_.end()) return it->second;
    // Noted before the lock is released for the database read. If it was 4 and a write makes it 5
    // meanwhile, the map just read may be stale: it is still returned to this caller but not
    // cached.
    generation = generation_;
  }
  auto p = GetByUserID(ctx, userID);
  if (!p) return fail(p.error());
  PermissionMap m = permissionMapOf(*p);
  std::lock_guard lk(cacheMu_);
  if (generation == generation_) {
    // A full cache is emptied as a whole instead of dropping single entries, so it never holds
    // more than kMaxCached maps.
    if (cache_.size() >= kMaxCached) cache_.clear();
    cache_.emplace(userID, m);
  }
  return m;
}

void PermissionService::invalidate(const std::string& userID) const {
  std::lock_guard lk(cacheMu_);
  cache_.erase(userID);
  // Raised even when the user had no entry, since a read may be under way at that moment. It also
  // stops reads for other users from being cached, which costs them only another read later.
  ++generation_;
}

void PermissionService::InvalidateAll() const {
  std::lock_guard lk(cacheMu_);
  cache_.clear();
  ++generation_;
}

// Either condition is enough, and the comparison is exact. The flag rows play no part in the
// answer.
bool PermissionService::IsSuperUser(std::string_view role, std::string_view tier) {
  return role == "admin" || tier == "plus";
}

}  // namespace corvanta::service
