#pragma once
// Route closures of the assistant: its status, the smart search and the recommendations from
// the caller's watch history. Plain convention answers.
#include "platform/http/ctx.h"

namespace corvanta::service {
class Container;
}

namespace corvanta::handler {

http::HandlerFunc aiStatusHandler(service::Container& svc);
http::HandlerFunc smartSearchHandler(service::Container& svc);
http::HandlerFunc aiRecommendHandler(service::Container& svc);

}  // namespace corvanta::handler
