/*
 * Creates accounts, checks passwords against their bcrypt hashes and hands out token pairs. Login
 * relies on checkCredentials for the whole decision and asks the token service for a pair only
 * after it succeeds. SeedAdmin and Register follow the same path: hash the password, store the
 * user, then set up permissions for the stored ID. Failures before the user is stored are returned
 * to the caller, while a failed permission setup is ignored and leaves the account in place.
 */
#include "service/auth.h"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "config/config.h"
#include "model/json_form.h"
#include "platform/crypto/bcrypt.h"
#include "platform/log/logger.h"
#include "repository/container.h"
#include "service/permission_svc.h"
#include "service/text.h"

namespace corvanta::service {

namespace {

// Keeps "unset" (nullopt) apart from "set but empty" (an empty string); the value is copied
// because the environment may change later.
std::optional<std::string> processEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

// Counts bytes, not characters: 40 letters of two UTF-8 bytes each make 80 bytes and are too long,
// while exactly 72 bytes still pass.
bool tooLong(const std::string& password) { return password.size() > crypto::kBcryptMaxPasswordBytes; }

// A cost-10 hash of a password nobody has: verifying against it makes a login for an unknown
// user take as long as one for a known user, so names cannot be told apart by timing.
constexpr const char* kTimingHash = "$2b$10$B3.2fzgUEfiuvHdxCW6qeeG8dkVLpgNM7QZv9oUaoxRCbgLgE/kh.";

bool passwordMatches(const model::User& user, const std::string& password) {
  // bcrypt would compare only the first 72 bytes; a longer password was never accepted.
  return !tooLong(password) && crypto::bcryptVerify(user.PasswordHash, password);
}

}  // namespace

Result<model::User> checkCredentials(const repository::Container& repo, const Context& ctx,
                                     const std::string& username, const std::string& password) {
  // Two layers: a failed Result is a storage error and is passed on as such, while a successful
  // but empty optional means there is no such user.
  auto found = repo.User.FindByUsername(ctx, username);
  if (!found) return fail(found.error());
  if (!*found) {
    (void)crypto::bcryptVerify(kTimingHash, password.substr(0, crypto::kBcryptMaxPasswordBytes));
    return fail(ErrInvalidCredentials);
  }
  if (!(*found)->IsActive) return fail(ErrUserInactive);
  if (!passwordMatches(**found, password)) return fail(ErrInvalidCredentials);
  return std::move(**found);
}

json::Json toJson(const LoginResponse& r) {
  json::Json j = json::Json::object();
  j["user"] = model::toJson(r.User);
  j["tokens"] = toJson(r.Tokens);
  return j;
}

// Config, logger, repositories and services are kept as references, so they must outlive this
// object.
AuthService::AuthService(const config::Config& cfg, log::Logger& log, repository::Container& repo, TokenService& tokens,
                         PermissionService& permissions, EnvLookup env)
    : cfg_(cfg),
      log_(log),
      repo_(repo),
      tokens_(tokens),
      permissions_(permissions),
      env_(env ? std::move(env) : EnvLookup(processEnv)) {}

// Can run at every start, since one existing administrator ends it early. A failed count is
// returned as an error and not taken for zero, so a storage problem cannot lead to a second admin.
Status AuthService::SeedAdmin(const Context& ctx) const {
  auto admins = repo_.User.CountAdmins(ctx);
  if (!admins) return fail(admins.error());
  if (*admins > 0) return ok();

  const std::string fallback = cfg_.Secrets.AdminInitialPassword;
  std::string password = env_("ADMIN_INITIAL_PASSWORD").value_or("");
  // An unset variable and an empty one both arrive here as "", so either falls back to the
  // configured password.
  if (password.empty()) password = fallback;
  if (password.empty()) return fail(ErrNoInitialPassword);

  auto hash = crypto::bcryptHash(password, crypto::kBcryptDefaultCost);
  if (!hash) return fail(hash.error());

  model::User admin;
  admin.Username = "admin";
  admin.PasswordHash = std::move(*hash);
  admin.Role = "admin";
  admin.Tier = "plus";
  // Compares the values, not their source: with "a1" configured, a variable that also holds "a1"
  // still forces a reset, while "b2" does not.
  admin.ForcePasswordReset = password == fallback;
  admin.IsActive = true;
  if (auto st = repo_.User.Create(ctx, admin); !st) return fail(st.error());
  (void)permissions_.EnsureForUser(ctx, admin.ID);
  log_.warn("default admin created — change the password after first login",
            {{"username", "admin"}, {"password_source", kInitialPasswordSource}});
  return ok();
}

Result<Registration> AuthService::Register(const Context& ctx, const std::string& username,
                                           const std::string& password) const {
  // Only the name is trimmed, so a name of nothing but spaces counts as missing; the password is
  // kept exactly as typed.
  const std::string name(trimSpace(username));
  if (name.empty() || password.empty()) return fail(ErrCredentialsRequired);
  if (tooLong(password)) return fail(ErrPasswordTooLong);

  auto existing = repo_.User.FindByUsername(ctx, name);
  if (!existing) return fail(existing.error());
  if (*existing) return fail(ErrUsernameTaken);

  auto hash = crypto::bcryptHash(password, crypto::kBcryptDefaultCost);
  if (!hash) return fail(hash.error());

  auto admins = repo_.User.CountAdmins(ctx);
  model::User user;
  user.Username = name;
  user.PasswordHash = std::move(*hash);
  // A failed count yields "user": the admin role is given only when the count succeeded and is
  // zero.
  user.Role = admins && *admins == 0 ? "admin" : "user";
  user.Tier = "free";
  user.IsActive = true;
  if (auto st = repo_.User.Create(ctx, user); !st) return fail(st.error());
  (void)permissions_.EnsureForUser(ctx, user.ID);

  Registration out{user, std::nullopt};
  // The account is already stored, so a failure to issue tokens is not reported as a failed
  // registration; Tokens just stays empty and the user can sign in through Login.
  if (auto pair = tokens_.IssuePair(ctx, user.ID, user.Role, user.Tier)) out.Tokens = std::move(*pair);
  return out;
}

Result<LoginResponse> AuthService::Login(const Context& ctx, const std::string& username,
                                         const std::string& password) const {
  auto checked = checkCredentials(repo_, ctx, username, password);
  if (!checked) return fail(checked.error());
  const model::User& user = *checked;
  auto pair = tokens_.IssuePair(ctx, user.ID, user.Role, user.Tier);
  if (!pair) return fail(pair.error());
  (void)repo_.User.TouchLogin(ctx, user.ID);
  // The user returned was read before TouchLogin ran, so it does not reflect this sign-in.
  return LoginResponse{user, std::move(*pair)};
}

Status AuthService::ChangePassword(const Context& ctx, const std::string& userID, const std::string& oldPassword,
                                   const std::string& newPassword) const {
  if (tooLong(newPassword)) return fail(ErrPasswordTooLong);
  auto found = repo_.User.FindByID(ctx, userID);
  if (!found) return fail(found.error());
  // An unknown ID and a wrong old password give the same error.
  if (!*found || !passwordMatches(**found, oldPassword)) return fail(ErrInvalidCredentials);
  auto hash = crypto::bcryptHash(newPassword, crypto::kBcryptDefaultCost);
  if (!hash) return fail(hash.error());
  return repo_.User.UpdatePassword(ctx, userID, *hash);
}

Result<std::vector<model::User>> AuthService::ListUsers(const Context& ctx) const { return repo_.User.List(ctx); }

Status AuthService::DeleteUser(const Context& ctx, const std::string& userID) const {
  // If this fails the devices are left alone. If the device deletion fails afterwards, the account
  // is already gone, but the call can be repeated because deleting a missing user is no error.
  if (auto st = repo_.User.Delete(ctx, userID); !st) return st;
  // Signed-in Emby clients of the account end with it.
  return repo_.EmbyDevice.DeleteByUser(ctx, userID);
}

}  // namespace corvanta::service
