#pragma once
// The reason for an errno value in lower case, as every error text of this system reads
// ("no such file or directory").
#include <cctype>
#include <cstring>
#include <string>

namespace corvanta {

inline std::string errnoText(int err) {
  std::string s = std::strerror(err);
  if (!s.empty()) s[0] = char(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

}  // namespace corvanta
