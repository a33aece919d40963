#pragma once
// AuthService: accounts and passwords. Seeds the first administrator at start-up, registers
// accounts (the first one on a database without administrator becomes one), signs users in
// with their bcrypt-hashed password (cost 10), changes passwords, and lists and deletes
// accounts for administrators. Passwords longer than bcrypt's 72-byte limit are refused at
// registration and password change rather than silently cut; signing in with one fails like
// any wrong password.
// Owned by the service container; keeps no state of its own, so any worker may call it.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/user.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/json/json.h"
#include "service/token_svc.h"

namespace corvanta::config {
struct Config;
}
namespace corvanta::log {
class Logger;
}
namespace corvanta::repository {
struct Container;
}

namespace corvanta::service {

class PermissionService;

inline const Error ErrCredentialsRequired = Error::named("username and password required");
inline const Error ErrUsernameTaken = Error::named("username already taken", ErrorKind::Conflict);
inline const Error ErrInvalidCredentials = Error::named("invalid username or password");
inline const Error ErrUserInactive = Error::named("user account is inactive");
inline const Error ErrPasswordTooLong = Error::named("password must not be longer than 72 bytes");
inline const Error ErrNoInitialPassword =
    Error::named("no initial admin password: set ADMIN_INITIAL_PASSWORD or secrets.admin_initial_password");

// Where the seeded administrator's password comes from, as the start-up log names it.
inline constexpr const char* kInitialPasswordSource =
    "ADMIN_INITIAL_PASSWORD environment variable, else secrets.admin_initial_password";

struct LoginResponse {
  model::User User;
  TokenPair Tokens;
};
json::Json toJson(const LoginResponse& r);

struct Registration {
  model::User User;
  std::optional<TokenPair> Tokens;  // none when issuing failed
};

// The live, active account with that name and password. Errors: ErrInvalidCredentials,
// ErrUserInactive, or a storage error.
Result<model::User> checkCredentials(const repository::Container& repo, const Context& ctx,
                                     const std::string& username, const std::string& password);

// Reads an environment variable; nullopt when unset.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

class AuthService {
 public:
  // env: where ADMIN_INITIAL_PASSWORD is read; empty means the process environment.
  AuthService(const config::Config& cfg, log::Logger& log, repository::Container& repo, TokenService& tokens,
              PermissionService& permissions, EnvLookup env = {});

  // Creates "admin" (role admin, tier plus) when no live administrator exists.
  Status SeedAdmin(const Context& ctx) const;
  Result<Registration> Register(const Context& ctx, const std::string& username, const std::string& password) const;
  Result<LoginResponse> Login(const Context& ctx, const std::string& username, const std::string& password) const;
  Status ChangePassword(const Context& ctx, const std::string& userID, const std::string& oldPassword,
                        const std::string& newPassword) const;
  // Every live user, newest first.
  Result<std::vector<model::User>> ListUsers(const Context& ctx) const;
  // Soft deletion; no error when there is no such user.
  Status DeleteUser(const Context& ctx, const std::string& userID) const;

 private:
  const config::Config& cfg_;
  log::Logger& log_;
  repository::Container& repo_;
  TokenService& tokens_;
  PermissionService& permissions_;
  EnvLookup env_;
};

}  // namespace corvanta::service
