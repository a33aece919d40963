#pragma once
// Route functions of the account area: sign-in, registration and the caller's own profile
// and password. Each answers in the plain convention (the record, or {"error": text}).
#include "handler/answer_cache.h"
#include "platform/http/router.h"

#include <memory>
#include <string>

namespace corvanta::database {
class Db;
}
namespace corvanta::service {
class AuditService;
class AuthService;
class LoginThrottle;
class ProfileService;
}  // namespace corvanta::service

namespace corvanta::handler {

// Answers 429 with Retry-After and returns true while the sign-in throttle holds this name
// and address back; both sign-ins (/api and /emby) ask it before checking the password.
bool refuseThrottled(http::Ctx& c, service::LoginThrottle& throttle, const std::string& username,
                     const std::string& ip);

void loginHandler(const service::AuthService& auth, service::LoginThrottle& throttle,
                  const service::AuditService& audit, http::Ctx& c);
void registerHandler(const service::AuthService& auth, http::Ctx& c);
// The caller's own account. Answers are kept per access token while the database is
// unchanged (newMeAnswers), and meAnswerReady lets a request whose answer is kept run on the
// I/O thread: a client polling its account then costs no hand-off and no read.
std::shared_ptr<AnswerCache> newMeAnswers();
http::InlineTest meAnswerReady(std::shared_ptr<const AnswerCache> answers, const database::Db& db);
void meHandler(const service::ProfileService& profile, const database::Db& db, AnswerCache& answers, http::Ctx& c);
void updateProfileHandler(const service::ProfileService& profile, http::Ctx& c);
void changePasswordHandler(const service::AuthService& auth, http::Ctx& c);

}  // namespace corvanta::handler
