#pragma once
// The webhook's header list: "headers_json" read by a plain split, not a JSON parser (a value
// holding "," is cut there). Pure function.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvanta::service {

// Pairs of canonical header name and value; empty unless the trimmed text is "{...}".
std::vector<std::pair<std::string, std::string>> parseHeadersJSON(std::string_view text);

}  // namespace corvanta::service
