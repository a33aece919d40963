#pragma once
// Rules both transports apply to a buffered answer when the chain has returned, so in-process
// tests see the headers a socket client sees. Pure functions over a finished Ctx; they touch
// only the Ctx they are given, on the thread that runs its chain.
#include <string>
#include <string_view>

#include "platform/http/ctx.h"

namespace corvanta::log {
class Logger;
}

namespace corvanta::http {

class Router;

// The Content-Type to add to a body written without one (sniffed), or "" when none is needed.
std::string_view sniffedContentType(const Ctx& c);
// Whether a Content-Length header goes with the answer (not for 1xx, 204, 304).
bool answerHasLength(int status);

// Runs the router for c, turning an exception that escaped the chain into an empty 500 and
// noting it on `log` (standard error when null).
void dispatchGuarded(const Router& router, Ctx& c, log::Logger* log = nullptr);

}  // namespace corvanta::http
