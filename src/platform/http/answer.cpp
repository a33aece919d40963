/*
 * Completes a buffered answer after the handlers: works out a missing Content-Type from the body
 * and hands an exception that escaped the router to answerUncaught.
 */
#include "platform/http/answer.h"

#include <exception>

#include "platform/http/mime.h"
#include "platform/http/recovery.h"
#include "platform/http/router.h"
#include "platform/http/status.h"

namespace corvanta::http {

std::string_view sniffedContentType(const Ctx& c) {
  if (c.responseBody().empty() || !statusAllowsBody(c.status())) return {};
  // A Content-Type header that is already there is kept, whatever its value.
  if (c.responseHeaders().find("Content-Type") != c.responseHeaders().end()) return {};
  return detectContentType(c.responseBody());
}

bool answerHasLength(int status) { return statusAllowsBody(status); }

void dispatchGuarded(const Router& router, Ctx& c, log::Logger* log) {
  try {
    router.dispatch(c);
  } catch (const std::exception& e) {
    answerUncaught(c, e.what(), log);
  } catch (...) {
    answerUncaught(c, "unknown exception", log);
  }
}

}  // namespace corvanta::http
