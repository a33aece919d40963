#pragma once
// ProfileService: the caller's own profile (e-mail, avatar), and for administrators role
// changes and the runtime settings (kept as settings_store.h describes). Owned by the service
// container; stateless, thread-safe.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/setting.h"
#include "model/user.h"
#include "platform/context.h"
#include "platform/error.h"

namespace corvanta::log {
class Logger;
}
namespace corvanta::repository {
struct Container;
}

namespace corvanta::service {

class CryptoService;

inline const Error ErrMissingUserID = Error::named("missing user id");
inline const Error ErrInvalidRole = Error::named("role must be admin or user");

// Each key optional: absent means unchanged; a present value is stored trimmed ("" clears).
struct ProfileUpdate {
  std::optional<std::string> Email;
  std::optional<std::string> AvatarURL;
};

class ProfileService {
 public:
  ProfileService(log::Logger& log, repository::Container& repo, const CryptoService& crypto);

  // The live user with that id; none when absent.
  Result<std::optional<model::User>> Get(const Context& ctx, const std::string& userID) const;
  // Writes the present keys, then returns the live user (none when absent).
  Result<std::optional<model::User>> UpdateProfile(const Context& ctx, const std::string& userID,
                                                   const ProfileUpdate& update) const;
  // Role trimmed and lower-cased, "admin" or "user"; no other check (an administrator may
  // demote anyone, themselves and the last administrator included).
  Result<std::optional<model::User>> AdminUpdateRole(const Context& ctx, const std::string& userID,
                                                     const std::string& role) const;

  // Every setting, credential values masked.
  Result<std::vector<model::Setting>> ListSettings(const Context& ctx) const;
  // Stores the value, encrypted when the key is a credential.
  Status PutSetting(const Context& ctx, std::string_view key, std::string_view value) const;

 private:
  log::Logger& log_;
  repository::Container& repo_;
  const CryptoService& crypto_;
};

}  // namespace corvanta::service
