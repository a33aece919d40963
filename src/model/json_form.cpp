/*
 * Writes records as JSON by walking their descriptions, so a new field shows up once it is
 * described. toJson applies the column's JSON rule, then fieldJson converts the member it points
 * to; lists go through the single-record form.
 */
#include "model/json_form.h"

#include <nlohmann/json.hpp>

#include "model/records.h"

namespace corvanta::model {

namespace {

template <class T>
json::Json fieldJson(const Entity<T>& e, const T& rec, size_t i) {
  const bool optionalTime = e.table.columns[i].kind == Kind::OptionalTime;
  return std::visit(
      [&](auto m) -> json::Json {
        const auto& v = rec.*m;
        using F = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<F, float>)
          return json::number(v);
        else if constexpr (std::is_same_v<F, Time>) {
          // Only an optional time turns into null; a zero value in a plain time column is still
          // written as a time.
          if (optionalTime && v.isZero()) return nullptr;
          return json::time(v);
        } else
          return v;
      },
      e.members[i]);
}

}  // namespace

template <class T>
json::Json toJson(const T& rec) {
  const auto& e = describe<T>();
  json::Json out = json::Json::object();
  for (size_t i = 0; i < e.table.columns.size(); ++i) {
    const auto& c = e.table.columns[i];
    if (c.json == JsonRule::Never) continue;
    // Skipping here leaves the key out altogether, whereas an absent time under NullWhenAbsent
    // goes on to fieldJson and appears as null.
    if (c.json == JsonRule::OmitEmpty && e.isZero(rec, i)) continue;
    out[c.jsonKey] = fieldJson(e, rec, i);
  }
  return out;
}

template <class T>
json::Json toJson(const std::vector<T>& recs) {
  json::Json out = json::Json::array();
  for (const auto& r : recs) out.push_back(toJson(r));
  return out;
}

// Providers are not stored and have no description, so the keys are spelled out by hand. The list
// template prefers this plain overload for its elements, which is how a provider list avoids
// describe().
json::Json toJson(const ApiProvider& p) {
  json::Json out = json::Json::object();
  out["id"] = p.ID;
  out["name"] = p.Name;
  out["description"] = p.Description;
  out["has_api_key"] = p.HasAPIKey;
  out["has_base_url"] = p.HasBaseURL;
  return out;
}

// The template bodies live in this source file, so other sources can link only against the forms
// instantiated here. A new record type needs its own line below, or its toJson calls fail at link
// time.
#define CORVANTA_JSON_FORM(T)              \
  template json::Json toJson<T>(const T&); \
  template json::Json toJson<T>(const std::vector<T>&);
CORVANTA_JSON_FORM(User)
CORVANTA_JSON_FORM(Library)
CORVANTA_JSON_FORM(Series)
CORVANTA_JSON_FORM(Media)
CORVANTA_JSON_FORM(PlaybackHistory)
CORVANTA_JSON_FORM(Favorite)
CORVANTA_JSON_FORM(Playlist)
CORVANTA_JSON_FORM(PlaylistItem)
CORVANTA_JSON_FORM(DownloadTask)
CORVANTA_JSON_FORM(Subscription)
CORVANTA_JSON_FORM(Setting)
CORVANTA_JSON_FORM(AccessLog)
CORVANTA_JSON_FORM(APIConfig)
CORVANTA_JSON_FORM(UserPermission)
CORVANTA_JSON_FORM(RefreshToken)
CORVANTA_JSON_FORM(ApiConfig)
CORVANTA_JSON_FORM(DownloadClient)
CORVANTA_JSON_FORM(NotifyChannel)
CORVANTA_JSON_FORM(Site)
CORVANTA_JSON_FORM(STRMRecord)
CORVANTA_JSON_FORM(EmbyDevice)
#undef CORVANTA_JSON_FORM
template json::Json toJson<ApiProvider>(const std::vector<ApiProvider>&);

}  // namespace corvanta::model
