#pragma once
// Query text for the URLs the play routes hand out. Pure functions; thread-safe.
#include <string>
#include <string_view>

namespace corvanta::handler {

// Percent-encodes everything but the unreserved characters (letters, digits, "-._~").
std::string queryEscape(std::string_view s);
// "token=" and the escaped token.
std::string tokenQuery(std::string_view token);

}  // namespace corvanta::handler
