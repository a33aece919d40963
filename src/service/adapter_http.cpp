/*
 * Small helpers for HTTP adapters: client options, a Basic authorization header, lenient reading
 * of JSON numbers and the info hash of a magnet link. The two parsers report missing input by 0 or
 * "" instead of an error.
 */
#include "service/adapter_http.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdlib>

#include "platform/crypto/base64.h"

namespace corvanta::service {

client::ClientOptions adapterClientOptions(std::chrono::milliseconds timeout, bool cookies) {
  client::ClientOptions o;
  o.timeout = timeout;
  o.cookies = cookies;
  return o;
}

void addBasicAuth(std::vector<client::Header>& headers, const std::string& user, const std::string& password) {
  // An empty user means no header, even when a password is given.
  if (user.empty()) return;
  headers.push_back({"Authorization", "Basic " + crypto::base64Encode(user + ":" + password)});
}

double numberField(const json::Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return 0;
  if (it->is_number()) return it->get<double>();
  // strtod reads the leading number and ignores the rest: "12 GB" gives 12, "abc" gives 0.
  if (it->is_string()) return std::strtod(it->get_ref<const std::string&>().c_str(), nullptr);
  return 0;
}

std::string magnetInfoHash(const std::string& magnet) {
  static const std::string marker = "xt=urn:btih:";
  auto at = magnet.find(marker);
  if (!magnet.starts_with("magnet:") || at == std::string::npos) return "";
  std::string hash;
  // The hash ends at the first character that is no letter or digit:
  // "magnet:?xt=urn:btih:ABC1&dn=x" gives "abc1".
  for (size_t i = at + marker.size(); i < magnet.size() && std::isalnum(static_cast<unsigned char>(magnet[i])); ++i)
    hash += char(std::tolower(static_cast<unsigned char>(magnet[i])));
  return hash;
}

}  // namespace corvanta::service
