#include "model/naming.h"

#include <array>
#include <cctype>

namespace corvanta::model {

namespace {

bool upper(char c) { return c >= 'A' && c <= 'Z'; }
bool lowerOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Rewrites the initialisms as capitalised words, so "STRMURL" reads as "STRMUrl" and "APIKey"
// as "ApiKey"; longer runs first so "URL" is not taken apart.
std::string capitaliseInitialisms(std::string_view name) {
  static constexpr std::array<std::string_view, 4> kInitialisms{"URL", "API", "ID", "IP"};
  std::string out(name);
  for (auto word : kInitialisms) {
    for (size_t at = out.find(word); at != std::string::npos; at = out.find(word, at + word.size())) {
      for (size_t i = 1; i < word.size(); ++i) out[at + i] = char(std::tolower(out[at + i]));
    }
  }
  return out;
}

}  // namespace

std::string columnName(std::string_view field) {
  const std::string s = capitaliseInitialisms(field);
  std::string out;
  out.reserve(s.size() + 4);
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (upper(c) && i > 0) {
      bool afterLower = lowerOrDigit(s[i - 1]);
      // The last capital of an upper-case run starts the next word: "TMDb" -> "TM", "Db".
      bool endsRun = upper(s[i - 1]) && i + 1 < s.size() && lowerOrDigit(s[i + 1]);
      if (afterLower || endsRun) out += '_';
    }
    out += char(std::tolower(c));
  }
  return out;
}

std::string tableName(std::string_view record) {
  std::string name = columnName(record);
  auto endsWith = [&](std::string_view tail) { return name.ends_with(tail); };
  // Words whose plural is the word itself.
  if (endsWith("media") || endsWith("series")) return name;
  if (name.size() >= 2 && name.back() == 'y' &&
      std::string_view("aeiou").find(name[name.size() - 2]) == std::string::npos) {
    name.pop_back();
    return name + "ies";
  }
  if (endsWith("s") || endsWith("x") || endsWith("z") || endsWith("ch") || endsWith("sh")) return name + "es";
  return name + "s";
}

}  // namespace corvanta::model
