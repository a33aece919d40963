#pragma once
// Small pieces the download-client adapters share: the Authorization header of HTTP basic
// authentication, a number read from a JSON field that a client writes as a number or as
// text, and the info-hash named by a magnet link. Pure functions; thread-safe.
#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/client/http_client.h"
#include "platform/json/json.h"

namespace corvanta::service {

// The HTTP client options of an adapter: the total time-out per request, a jar if asked.
client::ClientOptions adapterClientOptions(std::chrono::milliseconds timeout, bool cookies);

// Adds "Authorization: Basic ..." when the user name is not empty.
void addBasicAuth(std::vector<client::Header>& headers, const std::string& user, const std::string& password);

// The field as a number: JSON numbers as they are, decimal text parsed, anything else 0.
double numberField(const json::Json& obj, const char* key);

// The lower-case hex info-hash of "magnet:?xt=urn:btih:<hash>", empty when there is none.
std::string magnetInfoHash(const std::string& magnet);

}  // namespace corvanta::service
