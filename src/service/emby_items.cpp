// The browsing and playing half of EmbyService: library views, item lists and single items
// with the caller's marks, playback information per device profile, posters, progress
// reports and favourites.
#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <utility>

#include "database/sql_text.h"
#include "model/media.h"
#include "platform/crypto/hash.h"
#include "repository/container.h"
#include "service/emby_client_header.h"
#include "service/emby_compat.h"
#include "service/text.h"

namespace corvanta::service {

namespace {

// Only "tv" and "music" are matched, with exact case. Any other library type, an empty one
// included, is reported as "movies".
std::string collectionType(const std::string& libraryType) {
  if (libraryType == "tv") return "tvshows";
  if (libraryType == "music") return "music";
  return "movies";
}

// One number above zero is enough, so a special stored as season 0, episode 5 still counts as an
// episode. A record with both at 0 is shown as a movie.
bool isEpisode(const model::Media& m) { return m.SeasonNum > 0 || m.EpisodeNum > 0; }

// The SortBy names the lists know and the column each sorts by; other names are skipped.
constexpr std::pair<std::string_view, std::string_view> kSortColumns[] = {
    {"SortName", "`title` COLLATE NOCASE"}, {"Name", "`title` COLLATE NOCASE"},          {"DateCreated", "`created_at`"},
    {"ProductionYear", "`year`"},   {"PremiereDate", "`year`"},   {"CommunityRating", "`rating`"},
    {"Runtime", "`duration_sec`"},  {"Random", "random()"},
};

// Request names only pick entries of kSortColumns, so no request text reaches the SQL. With
// Descending set, {"Name", "Foo", "Runtime"} gives "`title` COLLATE NOCASE DESC, `duration_sec`
// DESC, `created_at` DESC": "Foo" is skipped and the request's order is kept.
std::string orderBy(const EmbyItemQuery& q) {
  std::string out;
  for (const auto& name : q.SortBy)
    for (auto [key, column] : kSortColumns)
      if (equalsIgnoringCase(name, key)) {
        if (!out.empty()) out += ", ";
        out += column;
        // A direction would mean nothing on a random order, so random() goes in bare.
        if (column != "random()") out += q.Descending ? " DESC" : " ASC";
      }
  // Newest first without a known order, and as the tie-breaker of one.
  return out.empty() ? "`created_at` DESC" : out + ", `created_at` DESC";
}

// Which records the IncludeItemTypes list admits: nullopt inside means both kinds; false as
// the outer value means none (only kinds this server has no records of).
std::pair<bool, std::optional<bool>> admittedKinds(const std::vector<std::string>& types) {
  if (types.empty()) return {true, std::nullopt};
  bool movies = false, episodes = false;
  for (const auto& t : types) {
    movies = movies || equalsIgnoringCase(t, "Movie") || equalsIgnoringCase(t, "Video");
    episodes = episodes || equalsIgnoringCase(t, "Episode");
  }
  // Equal flags mean both kinds or neither, and the outer value tells them apart: {"Movie",
  // "Episode"} gives {true, nullopt}, {"Series"} gives {false, nullopt}.
  if (movies == episodes) return {movies, std::nullopt};
  // Exactly one flag is set here, so episodes alone names the kind: true for {"Episode"}, false
  // for {"Video"}.
  return {true, episodes};
}

// The short form used in item payloads: one source that shares the record's own ID. PlaybackInfo
// builds a longer source itself, with protocol and stream addresses.
json::Json mediaSources(const model::Media& m) {
  return json::Json::array({embyObject(
      {{"Id", m.ID}, {"Path", m.Path}, {"Container", embyContainer(m)}, {"Size", m.SizeBytes}})});
}

using database::concat;

std::string streamPath(const model::Media& m, std::string_view container) {
  return concat({"/emby/Videos/", m.ID, "/stream.", container, "?Static=true&mediaSourceId=", m.ID});
}

// The address the transcoder's HLS of the record is played from.
std::string transcodingURL(const model::Media& m, std::string_view credentialQuery) {
  // PlaySessionId is the record ID, the same value PlaybackInfo returns beside the source.
  // credentialQuery is appended as it stands, so it has to arrive as finished query text without a
  // leading "&".
  return concat({"/emby/Videos/", m.ID, "/hls/index.m3u8?MediaSourceId=", m.ID, "&PlaySessionId=", m.ID,
                 credentialQuery.empty() ? "" : "&", credentialQuery});
}

}  // namespace

// Pieces are trimmed and empty ones dropped, so " mkv, ,mp4" gives {"mkv", "mp4"} and an empty
// text gives an empty list.
std::vector<std::string> embyList(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    // Without a further comma, find returns npos and min turns it into the text's size. The last
    // piece then ends at the end of the text, and start becomes size + 1, which stops the loop.
    const size_t comma = std::min(text.find(',', start), text.size());
    if (auto piece = trimSpace(text.substr(start, comma - start)); !piece.empty()) out.emplace_back(piece);
    start = comma + 1;
  }
  return out;
}

// Without a profile everything is accepted. With one, an empty entry stands for any container,
// while an empty list refuses them all. The comparison is exact and relies on parseDeviceProfile
// and embyContainer both lower-casing their names.
bool EmbyDeviceProfile::accepts(std::string_view container) const {
  if (!Given) return true;
  return std::any_of(Containers.begin(), Containers.end(),
                     [&](const std::string& c) { return c.empty() || c == container; });
}

EmbyDeviceProfile parseDeviceProfile(std::string_view body) {
  EmbyDeviceProfile profile;
  // With exceptions turned off, a malformed body yields a discarded value. That is not an object,
  // so the next check returns the profile as if none had been sent.
  json::Json j = json::Json::parse(body, nullptr, false);
  if (!j.is_object()) return profile;
  auto dp = j.find("DeviceProfile");
  if (dp == j.end() || !dp->is_object()) return profile;
  // Set before the list is read: a DeviceProfile without a DirectPlayProfiles array counts as
  // given with no containers, so accepts() refuses every local file and PlaybackInfo offers the
  // transcoder.
  profile.Given = true;
  auto list = dp->find("DirectPlayProfiles");
  if (list == dp->end() || !list->is_array()) return profile;
  for (const auto& p : *list) {
    if (!p.is_object()) continue;
    auto type = p.find("Type");
    // An entry without a Type is taken as video. One whose Type is not a string, or names another
    // kind such as "Audio", is skipped.
    if (type != p.end() && !(type->is_string() && equalsIgnoringCase(type->get<std::string>(), "Video"))) continue;
    auto container = p.find("Container");
    auto names = embyList(container != p.end() && container->is_string() ? container->get<std::string>() : "");
    if (names.empty()) names.emplace_back();  // no container named: any
    // One entry may name several containers: "MKV,mp4" adds "mkv" and "mp4". Entries are merged
    // into one list, since accepts() needs only a single match.
    for (auto& n : names) profile.Containers.push_back(toLowerASCII(n));
  }
  return profile;
}

// The file extension wins over the stored container: "/m/Film.MKV" gives "mkv". "/m/v1.2/film" has
// its last dot in a folder name, so a stored "mov,mp4,m4a" is used and cut to "mov".
std::string embyContainer(const model::Media& m) {
  const std::string_view path = m.Path;
  const size_t dot = path.rfind('.');
  const size_t slash = path.rfind('/');
  // The dot must come after the last slash and have text behind it; a name ending in "." falls
  // through to the stored container.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash) && dot + 1 < path.size())
    return toLowerASCII(path.substr(dot + 1));
  return toLowerASCII(std::string_view(m.Container).substr(0, m.Container.find(',')));
}

json::Json userDataPayload(const EmbyUserData& d) {
  return embyObject({{"PlaybackPositionTicks", msToTicks(d.PositionMs)},
                     {"Played", d.Played},
                     {"IsFavorite", d.IsFavorite}});
}

// A null marks leaves UserData out, which is how Items and Item answer when there is no user. A
// known user without history gets a UserData with nothing set instead.
json::Json EmbyService::itemPayload(const model::Media& m, const EmbyUserData* marks) {
  json::Json images = json::Json::object();
  // The tag changes with the poster, so clients refetch a new one.
  if (!m.PosterURL.empty()) images["Primary"] = crypto::hex(crypto::sha1(m.PosterURL)).substr(0, 16);
  std::vector<std::pair<std::string, json::Json>> members = {
      {"Id", m.ID},
      {"Name", m.Title},
      {"ServerId", kEmbyServerID},
      {"Type", isEpisode(m) ? "Episode" : "Movie"},
      {"MediaType", "Video"},
      {"IsFolder", false},
      {"ProductionYear", m.Year},
      {"ParentIndexNumber", m.SeasonNum},
      {"IndexNumber", m.EpisodeNum},
      {"Overview", m.Overview},
      {"RunTimeTicks", secondsToTicks(m.DurationSec)},
      {"CommunityRating", json::number(m.Rating)},
      {"ImageTags", std::move(images)},
      {"MediaSources", mediaSources(m)},
  };
  if (marks) members.emplace_back("UserData", userDataPayload(*marks));
  return embyObject(std::move(members));
}

Result<json::Json> EmbyService::Views(const Context& ctx) const {
  auto libs = repo_.Library.List(ctx);
  if (!libs) return fail(libs.error());
  json::Json items = json::Json::array();
  for (const auto& l : *libs)
    items.push_back(embyObject({{"Id", l.ID},
                                {"Name", l.Name},
                                {"CollectionType", collectionType(l.Type)},
                                {"IsFolder", true},
                                {"ServerId", kEmbyServerID},
                                {"Type", "CollectionFolder"}}));
  // Counted before the list is moved into the answer; afterwards items would no longer hold its
  // entries.
  const size_t total = items.size();
  return embyObject({{"Items", std::move(items)}, {"TotalRecordCount", total}});
}

// The filter does the paging and sorting in the repository, then the user's marks are joined to
// the page in memory. Both mark lists are read once for the page rather than once per record.
Result<json::Json> EmbyService::Items(const Context& ctx, std::string_view userID, const EmbyItemQuery& q) const {
  const int64_t start = embyOffset(q.StartIndex);
  auto [any, episodes] = admittedKinds(q.IncludeItemTypes);
  repository::MediaFilter filter{.LibraryID = q.ParentID,
                                 .TitleLike = std::string(trimSpace(q.SearchTerm)),
                                 .Episodes = episodes,
                                 .OrderBy = orderBy(q),
                                 .Offset = start,
                                 .Limit = any ? embyLimit(q.Limit) : 0};
  auto page = repo_.Media.ListFiltered(ctx, filter);
  if (!page) return fail(page.error());
  // The filter cannot say "neither kind", because nullopt in Episodes does not narrow the search.
  // The query therefore asks for 0 rows and the total is cleared here.
  if (!any) page->Total = 0;

  std::map<std::string, EmbyUserData, std::less<>> marks;
  if (!userID.empty() && !page->Items.empty()) {
    auto history = repo_.History.ListByUser(ctx, userID, -1);
    if (!history) return fail(history.error());
    // This replaces the whole entry and sets IsFavorite to false, so history has to be read before
    // the favourites.
    for (const auto& h : *history) marks[h.MediaID] = {h.PositionMs, h.Completed, false};
    auto favourites = repo_.Favorite.ListByUser(ctx, userID);
    if (!favourites) return fail(favourites.error());
    // Indexing creates the entry when a favourite was never played, leaving its position and
    // Played at their defaults.
    for (const auto& f : *favourites) marks[f.MediaID].IsFavorite = true;
  }
  const EmbyUserData none;
  json::Json items = json::Json::array();
  for (const auto& m : page->Items) {
    auto it = marks.find(m.ID);
    // Three cases: no user gives no UserData, a user without marks on this record gets the shared
    // none, and otherwise the map entry is used. The map is not changed during the loop, so the
    // pointers stay valid.
    items.push_back(itemPayload(m, userID.empty() ? nullptr : it == marks.end() ? &none : &it->second));
  }
  return embyObject({{"Items", std::move(items)}, {"TotalRecordCount", page->Total}, {"StartIndex", start}});
}

// Finds one record's marks by going through the user's full history and favourites. A record in
// neither list keeps the default marks, which is not an error.
Result<EmbyUserData> EmbyService::userData(const Context& ctx, std::string_view userID,
                                           std::string_view mediaID) const {
  EmbyUserData d;
  auto history = repo_.History.ListByUser(ctx, userID, -1);
  if (!history) return fail(history.error());
  for (const auto& h : *history)
    if (h.MediaID == mediaID) d = {h.PositionMs, h.Completed, false};
  auto favourites = repo_.Favorite.ListByUser(ctx, userID);
  if (!favourites) return fail(favourites.error());
  d.IsFavorite = std::any_of(favourites->begin(), favourites->end(), [&](const auto& f) { return f.MediaID == mediaID; });
  return d;
}

// A failed lookup is an error, while an unknown ID is a success holding nullopt, so callers must
// check both levels. The marks are read only once the record is found and a user is given.
Result<std::optional<json::Json>> EmbyService::Item(const Context& ctx, std::string_view userID,
                                                    std::string_view mediaID) const {
  auto media = repo_.Media.FindByID(ctx, mediaID);
  if (!media) return fail(media.error());
  if (!*media) return std::optional<json::Json>();
  if (userID.empty()) return std::optional<json::Json>(itemPayload(**media));
  auto marks = userData(ctx, userID, mediaID);
  if (!marks) return fail(marks.error());
  return std::optional<json::Json>(itemPayload(**media, &*marks));
}

Result<std::optional<json::Json>> EmbyService::PlaybackInfo(const Context& ctx, std::string_view mediaID,
                                                            const EmbyDeviceProfile& profile,
                                                            std::string_view credentialQuery) const {
  auto media = repo_.Media.FindByID(ctx, mediaID);
  if (!media) return fail(media.error());
  if (!*media) return std::optional<json::Json>();
  const model::Media& m = **media;
  const std::string container = embyContainer(m);
  std::vector<std::pair<std::string, json::Json>> source = {
      {"Id", m.ID},
      {"Container", container},
      {"Size", m.SizeBytes},
      {"RunTimeTicks", secondsToTicks(m.DurationSec)},
  };
  // The profile is not consulted for a remote address: direct play is offered whatever the device
  // listed, and transcoding is not.
  if (!m.STRMURL.empty()) {
    // A remote address: the client fetches it itself.
    source.insert(source.end(), {{"Path", m.STRMURL},
                                 {"Protocol", "Http"},
                                 {"DirectStreamUrl", m.STRMURL},
                                 {"SupportsDirectPlay", true},
                                 {"SupportsDirectStream", true},
                                 {"SupportsTranscoding", false}});
  } else {
    // A profile listing only "mp4" refuses "Film.mkv": both direct flags become false and the HLS
    // address is added below. DirectStreamUrl is sent in either case.
    const bool direct = profile.accepts(container);
    source.insert(source.end(), {{"Path", m.Path},
                                 {"Protocol", "File"},
                                 {"DirectStreamUrl", streamPath(m, container)},
                                 {"SupportsDirectPlay", direct},
                                 {"SupportsDirectStream", direct},
                                 {"SupportsTranscoding", true}});
    if (!direct)
      source.insert(source.end(), {{"TranscodingUrl", transcodingURL(m, credentialQuery)},
                                   {"TranscodingSubProtocol", "hls"},
                                   {"TranscodingContainer", "ts"}});
  }
  return std::optional<json::Json>(embyObject(
      {{"MediaSources", json::Json::array({embyObject(std::move(source))})}, {"PlaySessionId", m.ID}}));
}

// nullopt means there is no such record; an empty string means the record exists but has no
// poster.
Result<std::optional<std::string>> EmbyService::PosterURL(const Context& ctx, std::string_view mediaID) const {
  auto media = repo_.Media.FindByID(ctx, mediaID);
  if (!media) return fail(media.error());
  if (!*media) return std::optional<std::string>();
  return std::optional<std::string>((*media)->PosterURL);
}

// Returns false for an unknown record, and nothing is recorded then.
Result<bool> EmbyService::ReportPosition(const Context& ctx, std::string_view userID, std::string_view mediaID,
                                         int64_t positionTicks) const {
  auto media = repo_.Media.FindByID(ctx, mediaID);
  if (!media) return fail(media.error());
  if (!*media) return false;
  // Widened before multiplying, so the product is computed in 64 bits: 5400 seconds become 5400000
  // ms.
  const int64_t durationMs = int64_t((*media)->DurationSec) * 1000;
  if (auto st = playback_.RecordProgress(ctx, userID, mediaID, ticksToMs(positionTicks), durationMs); !st)
    return fail(st.error());
  return true;
}

Result<std::optional<json::Json>> EmbyService::SetFavourite(const Context& ctx, std::string_view userID,
                                                            std::string_view mediaID, bool favourite) const {
  auto media = repo_.Media.FindByID(ctx, mediaID);
  if (!media) return fail(media.error());
  if (!*media) return std::optional<json::Json>();
  auto marks = userData(ctx, userID, mediaID);
  if (!marks) return fail(marks.error());
  // The playback call flips the mark instead of setting it, so it runs only when the stored state
  // differs. Asking twice for the same state leaves it in place.
  if (marks->IsFavorite != favourite) {
    auto now = playback_.ToggleFavourite(ctx, userID, mediaID);
    if (!now) return fail(now.error());
    // The answer carries the state the toggle reported, along with the position and Played read
    // before.
    marks->IsFavorite = *now;
  }
  return std::optional<json::Json>(userDataPayload(*marks));
}

}  // namespace corvanta::service
