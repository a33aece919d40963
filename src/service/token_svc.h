#pragma once
// TokenService: issues token pairs (a signed HS256 access token for 3600 s and an opaque
// refresh token for 30 days, stored only as its SHA-256 digest) and rotates them. It also
// issues playback tokens: signed like access tokens, but scoped to playing one media record,
// for players that can only carry a credential in the URL. Rotation is
// atomic: the presented refresh token is revoked by a conditional update that only changes an
// unrevoked row, and only the caller whose update changed the row gets a new pair, so a
// refresh token can be exchanged exactly once even when two requests race.
// Owned by the service container; stateless apart from its references, so any number of
// request workers may call it at once.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/json/json.h"
#include "platform/time.h"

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

inline constexpr std::string_view kTokenIssuer = "corvantasrv";
inline constexpr int64_t kAccessTokenSeconds = 3600;
inline constexpr std::chrono::seconds kRefreshTokenLifetime{30 * 24 * 3600};
inline constexpr int64_t kDefaultPlaybackTokenSeconds = 21600;

inline const Error ErrInvalidRefreshToken = Error::named("invalid refresh token");
inline const Error ErrTokenExpired = Error::named("token expired");
inline const Error ErrTokenRevoked = Error::named("token revoked");

struct TokenPair {
  std::string AccessToken;
  std::string RefreshToken;
  int64_t ExpiresIn = kAccessTokenSeconds;
  std::string TokenType = "Bearer";
};

struct PlaybackToken {
  std::string Token;
  Time ExpiresAt;
};

// {"access_token","refresh_token","expires_in","token_type"}, as login and registration answer.
json::Json toJson(const TokenPair& pair);

class TokenService {
 public:
  TokenService(const config::Config& cfg, log::Logger& log, repository::Container& repo);

  Result<TokenPair> IssuePair(const Context& ctx, const std::string& userID, const std::string& role,
                              const std::string& tier) const;
  // Exchanges a refresh token once. Errors: ErrInvalidRefreshToken (unknown token, or its
  // account is gone), ErrTokenRevoked (used before, logged out, or lost a race),
  // ErrTokenExpired, or a storage error.
  Result<TokenPair> Refresh(const Context& ctx, std::string_view refreshToken) const;
  // Revokes every refresh token of the user.
  Status Logout(const Context& ctx, const std::string& userID) const;

  Result<std::string> issueAccessToken(const std::string& userID, const std::string& role,
                                       const std::string& tier) const;
  // A token that only the play routes of mediaID accept, for playback.token_ttl_s seconds.
  Result<PlaybackToken> IssuePlaybackToken(const std::string& userID, const std::string& role,
                                           const std::string& tier, const std::string& mediaID) const;
  // 32 random bytes as 64 lower-case hexadecimal characters.
  static Result<std::string> generateRefreshToken();

 private:
  const config::Config& cfg_;
  log::Logger& log_;
  repository::Container& repo_;
};

}  // namespace corvanta::service
