/*
 * A thin layer over the user and setting repositories. Profile and role changes are normalised
 * first, then written, then the user is read back, so the caller gets the stored state and not an
 * echo of its input. A failed check or write returns before the read.
 */
#include "service/profile.h"

#include "repository/container.h"
#include "service/settings_store.h"
#include "service/text.h"

namespace corvanta::service {

ProfileService::ProfileService(log::Logger& log, repository::Container& repo, const CryptoService& crypto)
    : log_(log), repo_(repo), crypto_(crypto) {}

Result<std::optional<model::User>> ProfileService::Get(const Context& ctx, const std::string& userID) const {
  return repo_.User.FindByID(ctx, userID);
}

Result<std::optional<model::User>> ProfileService::UpdateProfile(const Context& ctx, const std::string& userID,
                                                                 const ProfileUpdate& update) const {
  if (userID.empty()) return fail(ErrMissingUserID);
  // Keeps absent apart from blank: nullopt stays nullopt, while "  " becomes "" and so clears the
  // field.
  auto trimmed = [](const std::optional<std::string>& v) -> std::optional<std::string> {
    if (!v) return std::nullopt;
    return std::string(trimSpace(*v));
  };
  if (auto st = repo_.User.UpdateContact(ctx, userID, trimmed(update.Email), trimmed(update.AvatarURL)); !st)
    return fail(st.error());
  return repo_.User.FindByID(ctx, userID);
}

Result<std::optional<model::User>> ProfileService::AdminUpdateRole(const Context& ctx, const std::string& userID,
                                                                   const std::string& role) const {
  // " Admin " becomes "admin" and passes; "owner" is refused before anything is written. The
  // normalised word is what gets stored.
  const std::string r = toLowerASCII(trimSpace(role));
  if (r != "admin" && r != "user") return fail(ErrInvalidRole);
  if (auto st = repo_.User.UpdateRole(ctx, userID, r); !st) return fail(st.error());
  return repo_.User.FindByID(ctx, userID);
}

Result<std::vector<model::Setting>> ProfileService::ListSettings(const Context& ctx) const {
  // The service:: qualifier is needed: the bare name would find this member function, not the free
  // one.
  return service::ListSettings(ctx, repo_.Setting, crypto_);
}

Status ProfileService::PutSetting(const Context& ctx, std::string_view key, std::string_view value) const {
  return service::PutSetting(ctx, repo_.Setting, crypto_, key, value);
}

}  // namespace corvanta::service
