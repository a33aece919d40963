#pragma once
// Middleware that keeps a stray exception in a handler from reaching the server: the rest of
// the chain runs inside a try block; an exception is written to the logger (standard error in
// the process) and answered with 500 and an empty body, unless the handler had already taken
// the connection over, in which case nothing more is written. Stateless; safe on any thread.
#include "platform/http/ctx.h"

namespace corvanta::log {
class Logger;
}

namespace corvanta::http {

HandlerFunc recovery(log::Logger& log);

// What recovery and the server do with an exception that escaped a chain: note it on the
// logger (or standard error when log is null) and turn the answer into an empty 500.
void answerUncaught(Ctx& c, std::string_view what, log::Logger* log);

}  // namespace corvanta::http
