/*
 * Maps token service results to envelope answers. Refreshing works from the token in the body
 * alone, while signing out takes the user ID that the guard put in the request context.
 */
#include "handler/refresh_handler.h"

#include <nlohmann/json.hpp>

#include "handler/response.h"
#include "middleware/auth.h"
#include "platform/http/bind.h"
#include "platform/log/logger.h"
#include "service/token_svc.h"

namespace corvanta::handler {

void RefreshHandler::RefreshToken(http::Ctx& c) const {
  std::string token;
  auto bound = http::Binder("RefreshTokenRequest").field("refresh_token", &token, {http::required()}).bind(c.body());
  if (!bound) return Error(c, 400, CodeBadRequest, "refresh_token required");

  auto pair = token_.Refresh(c.context(), token);
  if (!pair) {
    const auto& err = pair.error();
    log_.debug("token refresh failed", {{"error", err}});
    // Three known causes share status 401, but expired and revoked have codes of their own, so a
    // client can tell them apart. Anything else is a 500 with a fixed text, the real cause going
    // only to the debug log.
    if (is(err, service::ErrInvalidRefreshToken)) return Error(c, 401, CodeUnauthorized, "invalid refresh token");
    if (is(err, service::ErrTokenExpired)) return Error(c, 401, CodeRefreshExpired, "refresh token expired");
    if (is(err, service::ErrTokenRevoked)) return Error(c, 401, CodeRefreshRevoked, "refresh token revoked");
    return Error(c, 500, CodeInternal, "internal error");
  }
  json::Json data = json::Json::object();
  data["token"] = pair->AccessToken;
  data["refresh_token"] = pair->RefreshToken;
  data["expires_in"] = pair->ExpiresIn;
  data["token_type"] = pair->TokenType;
  Success(c, data);
}

void RefreshHandler::Logout(http::Ctx& c) const {
  const std::string userID = middleware::GetUserID(c);
  // A failure here is logged with the user's ID and does not change the answer.
  if (auto st = token_.Logout(c.context(), userID); !st)
    log_.warn("logout failed", {{"error", st.error()}, {"user_id", userID}});
  Success(c, nullptr);
}

}  // namespace corvanta::handler
