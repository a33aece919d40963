/*
 * Issues signed access and playback tokens, and exchanges refresh tokens for new pairs. Signed
 * tokens carry their claims and expiry themselves; a refresh token is a random string whose hash
 * is stored in the repository with an expiry and a revoked flag. Refresh looks up that hash,
 * checks the row and its user, revokes the row and then goes through IssuePair, so a refresh token
 * is good for one exchange.
 */
#include "service/token_svc.h"

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "model/refresh_token.h"
#include "platform/crypto/hash.h"
#include "platform/crypto/jwt.h"
#include "platform/crypto/random.h"
#include "platform/log/logger.h"
#include "platform/time.h"
#include "repository/container.h"
#include "service/claims.h"

namespace corvanta::service {

json::Json toJson(const TokenPair& pair) {
  json::Json j = json::Json::object();
  j["access_token"] = pair.AccessToken;
  j["refresh_token"] = pair.RefreshToken;
  j["expires_in"] = pair.ExpiresIn;
  j["token_type"] = pair.TokenType;
  return j;
}

TokenService::TokenService(const config::Config& cfg, log::Logger& log, repository::Container& repo)
    : cfg_(cfg), log_(log), repo_(repo) {}

namespace {

// Shared by both signed token kinds. The user id fills both UserID and Subject; now and lifetime
// are in seconds.
Claims holderClaims(const std::string& userID, const std::string& role, const std::string& tier, int64_t now,
                    int64_t lifetime) {
  Claims c;
  c.UserID = userID;
  c.Role = role;
  c.Tier = tier;
  c.Issuer = std::string(kTokenIssuer);
  c.Subject = userID;
  c.IssuedAt = now;
  c.ExpiresAt = now + lifetime;
  return c;
}

// Integer division drops the fraction, giving whole seconds for the claims.
int64_t nowSeconds() { return Time::now().unixNanos() / 1'000'000'000; }

}  // namespace

Result<std::string> TokenService::issueAccessToken(const std::string& userID, const std::string& role,
                                                   const std::string& tier) const {
  return crypto::jwt::sign(claimsJson(holderClaims(userID, role, tier, nowSeconds(), kAccessTokenSeconds)),
                           cfg_.Secrets.JWTSecret);
}

Result<PlaybackToken> TokenService::IssuePlaybackToken(const std::string& userID, const std::string& role,
                                                      const std::string& tier, const std::string& mediaID) const {
  // A configured lifetime of zero or less selects the default, so a token is not issued already
  // expired.
  const int64_t ttl = cfg_.Playback.TokenTTLSeconds > 0 ? cfg_.Playback.TokenTTLSeconds : kDefaultPlaybackTokenSeconds;
  Claims c = holderClaims(userID, role, tier, nowSeconds(), ttl);
  c.MediaID = mediaID;
  c.Scope = std::string(kPlaybackScope);
  auto token = crypto::jwt::sign(claimsJson(c), cfg_.Secrets.JWTSecret);
  if (!token) return fail(token.error());
  // Derived from the claim and not from a second clock reading, so the reported expiry is exactly
  // the signed one.
  return PlaybackToken{std::move(*token), Time::fromUnixNanos(c.ExpiresAt * 1'000'000'000)};
}

Result<std::string> TokenService::generateRefreshToken() {
  // 32 random bytes become 64 hexadecimal characters.
  auto bytes = crypto::randomBytes(32);
  if (!bytes) return fail(bytes.error());
  return crypto::hex(*bytes);
}

Result<TokenPair> TokenService::IssuePair(const Context& ctx, const std::string& userID, const std::string& role,
                                          const std::string& tier) const {
  // Both tokens are made before the database is touched, so a failure in signing or random
  // generation leaves no row behind.
  auto access = issueAccessToken(userID, role, tier);
  if (!access) return fail(access.error());
  auto refresh = generateRefreshToken();
  if (!refresh) return fail(refresh.error());
  model::RefreshToken row;
  row.UserID = userID;
  // The row holds the hash alone; the plain token leaves only in the returned pair and cannot be
  // read back later.
  row.TokenHash = repository::HashToken(*refresh);
  row.ExpiresAt = Time::now().add(kRefreshTokenLifetime);
  if (auto st = repo_.RefreshToken.Create(ctx, row); !st) return fail(st.error());
  TokenPair pair;
  pair.AccessToken = std::move(*access);
  pair.RefreshToken = std::move(*refresh);
  return pair;
}

Result<TokenPair> TokenService::Refresh(const Context& ctx, std::string_view refreshToken) const {
  const std::string hash = repository::HashToken(refreshToken);
  auto found = repo_.RefreshToken.FindByHash(ctx, hash);
  if (!found) return fail(found.error());
  if (!*found) return fail(ErrInvalidRefreshToken);
  const model::RefreshToken& row = **found;
  if (row.Revoked) return fail(ErrTokenRevoked);
  if (row.IsExpired()) return fail(ErrTokenExpired);

  // The user is read again, so the new pair carries the current role and tier, and a user who no
  // longer exists gets no tokens.
  auto user = repo_.User.FindByID(ctx, row.UserID);
  if (!user) return fail(user.error());
  if (!*user) return fail(ErrInvalidRefreshToken);

  // Only an unrevoked row changes; the one caller that changed it wins the exchange. A failed
  // revoke stops the refresh: going on would leave the old token usable.
  auto revoked = repo_.RefreshToken.RevokeUnrevoked(ctx, hash);
  if (!revoked) {
    log_.warn("failed to revoke old refresh token", {{"error", revoked.error()}});
    return fail(revoked.error());
  }
  // Two calls with the same token can both pass the Revoked test above; the one that finds the row
  // already changed ends here without a pair.
  if (!*revoked) return fail(ErrTokenRevoked);

  // The old token is revoked by now, so if this fails the caller has no usable refresh token from
  // this exchange.
  return IssuePair(ctx, (*user)->ID, (*user)->Role, (*user)->Tier);
}

// Acts on stored refresh tokens; a signed access token has no row here and runs until its own
// expiry.
Status TokenService::Logout(const Context& ctx, const std::string& userID) const {
  return repo_.RefreshToken.RevokeByUserID(ctx, userID);
}

}  // namespace corvanta::service
