/*
 * Turns matches into JSON and reads the year from the start of a provider's date text.
 */
#include "service/match.h"

#include <nlohmann/json.hpp>

namespace corvanta::service {

json::Json toJson(const Match& m) {
  return {{"tmdb_id", m.TMDbID},       {"bangumi_id", m.BangumiID},     {"title", m.Title},
          {"overview", m.Overview},    {"poster_url", m.PosterURL},     {"backdrop_url", m.BackdropURL},
          {"year", m.Year},            {"rating", json::number(m.Rating)}};
}

json::Json toJson(const std::vector<Match>& list) {
  json::Json out = json::Json::array();
  for (const auto& m : list) out.push_back(toJson(m));
  return out;
}

int yearOf(std::string_view date) {
  if (date.size() < 4) return 0;
  // Read like a decimal number: an optional sign, then digits; anything else gives 0.
  std::string_view head = date.substr(0, 4);
  // All four characters must fit: "2019-05-01" gives 2019 and "-044" gives -44, but "201-" gives 0
  // because of its last character. Four characters at most also keep the value far from
  // overflowing.
  size_t i = (head[0] == '+' || head[0] == '-') ? 1 : 0;
  if (i == head.size()) return 0;
  int value = 0;
  for (; i < head.size(); ++i) {
    if (head[i] < '0' || head[i] > '9') return 0;
    value = value * 10 + (head[i] - '0');
  }
  return head[0] == '-' ? -value : value;
}

}  // namespace corvanta::service
