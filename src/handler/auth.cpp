/*
 * Binds and checks the request body, hands it to a service, and turns a service error into a
 * status by comparing it with known errors. Sign-in wraps the password check in the throttle: it
 * asks before and reports the outcome after. The caller's own account can come from a cache, which
 * an inline test searches first, passing a hit on to the handler.
 */
#include "handler/auth.h"

#include <nlohmann/json.hpp>

#include "database/db.h"
#include "handler/response.h"
#include "handler/user_json.h"
#include "middleware/auth.h"
#include "model/json_form.h"
#include "platform/http/bind.h"
#include "service/audit.h"
#include "service/auth.h"
#include "service/login_throttle.h"
#include "service/profile.h"

namespace corvanta::handler {

using http::required;

// Writes the refusal itself, so a caller that gets true must return without a second answer. A
// wait of 30 sends Retry-After: 30 with 429; 0 or less returns false and leaves the response
// untouched.
bool refuseThrottled(http::Ctx& c, service::LoginThrottle& throttle, const std::string& username,
                     const std::string& ip) {
  auto wait = throttle.retryAfter(username, ip);
  if (wait.count() <= 0) return false;
  c.setHeader("Retry-After", std::to_string(wait.count()));
  PlainError(c, 429, "too many login attempts");
  return true;
}

void loginHandler(const service::AuthService& auth, service::LoginThrottle& throttle,
                  const service::AuditService& audit, http::Ctx& c) {
  std::string username, password;
  auto bound = http::Binder("loginReq")
                   .field("username", &username, {required()})
                   .field("password", &password, {required()})
                   .bind(c.body());
  if (!bound) return PlainError(c, 400, bound.error().message());

  // Refused before the password is hashed, so guessing costs no CPU either.
  const std::string ip = c.clientIP();
  if (refuseThrottled(c, throttle, username, ip)) return;
  auto res = auth.Login(c.context(), username, password);
  if (!res) {
    // Only wrong credentials count against this name and address; an inactive account or a failing
    // service is answered without reporting to the throttle.
    if (is(res.error(), service::ErrInvalidCredentials)) {
      throttle.failed(username, ip);
      return PlainError(c, 401, "invalid credentials");
    }
    if (is(res.error(), service::ErrUserInactive)) return PlainError(c, 403, "user account is inactive");
    return PlainError(c, 500, res.error().message());
  }
  throttle.succeeded(username, ip);
  c.json(200, service::toJson(*res));
  // Recorded once the answer is set, under the name stored on the account, not the one typed.
  audit.Record(c.context(), res->User.ID, "auth.login", res->User.Username, ip, "");
}

void registerHandler(const service::AuthService& auth, http::Ctx& c) {
  std::string username, password;
  auto bound = http::Binder("registerReq")
                   .field("username", &username, {required(), http::max(64), http::noControl()})
                   .field("password", &password, {required(), http::min(6)})
                   .bind(c.body());
  if (!bound) return PlainError(c, 400, bound.error().message());

  auto res = auth.Register(c.context(), username, password);
  if (!res) {
    if (is(res.error(), service::ErrUsernameTaken)) return PlainError(c, 409, "username taken");
    return PlainError(c, 400, res.error().message());
  }
  json::Json body = json::Json::object();
  body["user"] = model::toJson(res->User);
  // The key is present even without tokens, as null, so clients find the same two fields either
  // way.
  body["tokens"] = res->Tokens ? service::toJson(*res->Tokens) : json::Json(nullptr);
  c.json(200, body);
}

std::shared_ptr<AnswerCache> newMeAnswers() { return std::make_shared<AnswerCache>(1024, size_t(1) << 20); }

// The returned test shares ownership of the cache but holds the database by reference, so the
// database must outlive it. It searches with the current write generation; a hit is left on the
// request for meHandler, a miss returns false.
http::InlineTest meAnswerReady(std::shared_ptr<const AnswerCache> answers, const database::Db& db) {
  return [answers = std::move(answers), &db](http::Ctx& c) {
    auto body = answers->find(middleware::extractToken(c), db.writeGeneration());
    if (!body) return false;
    c.keepFound(std::move(body));
    return true;
  };
}

void meHandler(const service::ProfileService& profile, const database::Db& db, AnswerCache& answers, http::Ctx& c) {
  // Found before the guard ran, for the token it has accepted since.
  if (auto found = c.found<CachedAnswer>()) return sendAnswer(c, *found);
  // Keyed by the token the guard has just accepted: it names the one account it answers for.
  answerCached(c, db, answers, middleware::extractToken(c), [&]() -> AnswerCache::Body {
    // An error gives 500 and a missing user 404. Both have written their answer by then, so no
    // body is returned to be kept.
    auto user = profile.Get(c.context(), middleware::GetUserID(c));
    if (user && *user) return bodyOf(model::toJson(**user));
    if (user)
      PlainError(c, 404, "not found");
    else
      PlainError(c, 500, user.error().message());
    return nullptr;
  });
}

void updateProfileHandler(const service::ProfileService& profile, http::Ctx& c) {
  service::ProfileUpdate update;
  auto bound = http::Binder("ProfileUpdate")
                   .field("email", &update.Email, {http::max(128), http::noControl()})
                   .field("avatar_url", &update.AvatarURL, {http::noControl()})
                   .named("AvatarURL")
                   .bind(c.body());
  if (!bound) return PlainError(c, 400, bound.error().message());

  // The account comes from the sign-in, not from the body, so a request reaches just the caller's
  // own profile.
  auto user = profile.UpdateProfile(c.context(), middleware::GetUserID(c), update);
  if (!user) return PlainError(c, 400, user.error().message());
  c.json(200, userOrNull(*user));
}

void changePasswordHandler(const service::AuthService& auth, http::Ctx& c) {
  std::string oldPassword, newPassword;
  // Only the new password has a minimum length, so an old one shorter than 6 is not stopped here.
  auto bound = http::Binder("changePwdReq")
                   .field("old_password", &oldPassword, {required()})
                   .field("new_password", &newPassword, {required(), http::min(6)})
                   .bind(c.body());
  if (!bound) return PlainError(c, 400, bound.error().message());

  auto st = auth.ChangePassword(c.context(), middleware::GetUserID(c), oldPassword, newPassword);
  if (!st) return PlainError(c, 400, st.error().message());
  c.noBody(204);
}

}  // namespace corvanta::handler
