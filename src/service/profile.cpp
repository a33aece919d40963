#include "service/profile.h"

#include "repository/container.h"
#include "repository/record_store.h"
#include "service/text.h"

namespace corvanta::service {

ProfileService::ProfileService(log::Logger& log, repository::Container& repo) : log_(log), repo_(repo) {}

Result<std::optional<model::User>> ProfileService::Get(const Context& ctx, const std::string& userID) const {
  return repo_.User.FindByID(ctx, userID);
}

Result<std::optional<model::User>> ProfileService::UpdateProfile(const Context& ctx, const std::string& userID,
                                                                 const ProfileUpdate& update) const {
  if (userID.empty()) return fail(ErrMissingUserID);
  repository::Assignments sets;
  if (update.Email) sets.emplace_back("email", std::string(trimSpace(*update.Email)));
  if (update.AvatarURL) sets.emplace_back("avatar_url", std::string(trimSpace(*update.AvatarURL)));
  if (!sets.empty()) {
    auto r = repository::updateColumns<model::User>(*repo_.DB, ctx, {"`id` = ?", {userID}}, std::move(sets));
    if (!r) return fail(r.error());
  }
  return repo_.User.FindByID(ctx, userID);
}

Result<std::optional<model::User>> ProfileService::AdminUpdateRole(const Context& ctx, const std::string& userID,
                                                                   const std::string& role) const {
  const std::string r = toLowerASCII(trimSpace(role));
  if (r != "admin" && r != "user") return fail(ErrInvalidRole);
  auto changed = repository::updateColumns<model::User>(*repo_.DB, ctx, {"`id` = ?", {userID}}, {{"role", r}});
  if (!changed) return fail(changed.error());
  return repo_.User.FindByID(ctx, userID);
}

}  // namespace corvanta::service
