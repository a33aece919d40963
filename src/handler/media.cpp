/*
 * Translates library and media requests into service calls, and the results into plain answers.
 * The catalogue reads (a page, the seasons, one record, a search) go through answerCached with a
 * key built from the request's values and a lambda that computes the body, or answers the error
 * itself and returns null. The other handlers read or bind their input, call the service, leave at
 * the first failure and then answer. Creating and deleting a library also write an audit record
 * and ask the watcher to refresh, both after the service has succeeded.
 */
#include "handler/media.h"

#include "service/watcher.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <limits>
#include <memory>

#include "database/db.h"
#include "handler/answer_cache.h"
#include "handler/response.h"
#include "model/json_form.h"
#include "platform/http/bind.h"
#include "repository/container.h"
#include "service/audit.h"
#include "service/media.h"
#include "service/scanner.h"

namespace corvanta::handler {

namespace {

// The query value, or the default when the key is absent (an empty value stays empty).
std::string queryOr(const http::Ctx& c, std::string_view key, const char* fallback) {
  auto v = c.queryOpt(key);
  return v ? *v : std::string(fallback);
}

// The acting user is taken from the "ctx_user_id" value of the request. Nothing is returned, so
// the callers go on to their answer whatever becomes of the record.
void recordAudit(http::Ctx& c, const service::AuditService& audit, const std::string& action, const std::string& target,
                 const std::string& detail) {
  audit.Record(c.context(), toString(c, "ctx_user_id"), action, target, c.clientIP(), detail);
}

json::Json itemsOf(const std::vector<model::Media>& media) { return {{"items", model::toJson(media)}}; }

// A failed compute: answers the error and leaves no body to keep.
AnswerCache::Body failed(http::Ctx& c, const corvanta::Error& err, int status = 500) {
  PlainError(c, status, err.message());
  return nullptr;
}

// Ends each part with a zero byte so that neighbours cannot run together: page 1 with size 23
// gives "1\0" "23\0" and page 12 with size 3 gives "12\0" "3\0", where bare joining would give
// "123" for both.
std::string keyOf(std::initializer_list<std::string_view> parts) {
  std::string key;
  for (auto p : parts) key.append(p).push_back('\0');
  return key;
}

}  // namespace

// A season list of a large library is a megabyte, a page a few dozen kilobytes.
std::shared_ptr<AnswerCache> newAnswerCache() { return std::make_shared<AnswerCache>(256, size_t(16) << 20); }

int64_t queryNumber(const std::string& text) {
  size_t i = 0;
  bool negative = false;
  // Just one leading sign is taken: "-5" gives -5, while in "--5" the second sign meets the digit
  // test below and the result is 0.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Catches the empty text and a lone sign, neither of which has a digit to read.
  if (i == text.size()) return 0;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  int64_t value = 0;
  // Overflow is noted instead of returned at once, because a later character that is no digit must
  // still turn the whole text into 0.
  bool overflow = false;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    int digit = text[i] - '0';
    // Tested before multiplying, so the signed arithmetic stays in range. With value
    // 922337203685477580, digit 7 passes because (kMax - 7) / 10 equals value, while digit 8 gives
    // a quotient one lower and sets overflow.
    if (!overflow && value > (kMax - digit) / 10) overflow = true;
    if (!overflow) value = value * 10 + digit;
  }
  // The lowest 64-bit number also lands here, since its magnitude is kMax + 1, and still comes out
  // exact because the limit returned is that number.
  if (overflow) return negative ? std::numeric_limits<int64_t>::min() : kMax;
  return negative ? -value : value;
}

void listLibrariesHandler(const service::MediaService& media, http::Ctx& c) {
  auto libs = media.ListLibraries(c.context());
  if (!libs) return PlainError(c, 500, libs.error().message());
  c.json(200, model::toJson(*libs));
}

void createLibraryHandler(const service::MediaService& media, service::WatcherService& watcher,
                          const service::AuditService& audit, http::Ctx& c) {
  std::string name, path, type;
  auto bound = http::Binder("createLibraryReq")
                   .field("name", &name, {http::required(), http::max(128), http::noControl()})
                   .field("path", &path, {http::required(), http::noControl()})
                   .field("type", &type, {http::max(16)})
                   .bind(c.body());
  if (!bound) return PlainError(c, 400, bound.error().message());
  // The type may be left out, as it is bound with a length limit alone. A refusal by the service
  // counts as a bad request, hence 400 and not 500.
  auto lib = media.CreateLibrary(c.context(), name, path, type);
  if (!lib) return PlainError(c, 400, lib.error().message());
  // Reached only once the library exists, so a refused request leaves no audit entry. The entry
  // takes its id and path from the created record, not from the request.
  recordAudit(c, audit, "library.create", lib->ID, lib->Path);
  watcher.RefreshSoon();  // start watching the new folder in the background
  c.json(200, model::toJson(*lib));
}

void deleteLibraryHandler(const service::MediaService& media, service::WatcherService& watcher,
                          const service::AuditService& audit, http::Ctx& c) {
  const std::string id = c.param("id");
  if (auto st = media.DeleteLibrary(c.context(), id); !st) return PlainError(c, 500, st.error().message());
  recordAudit(c, audit, "library.delete", id, "");
  // The library's folder no longer needs watching, so the watcher is refreshed here as it is after
  // a create.
  watcher.RefreshSoon();
  c.noBody(204);
}

void scanLibraryHandler(service::ScannerService& scan, http::Ctx& c) {
  auto res = scan.ScanLibrary(c.context(), c.param("id"));
  if (!res) return PlainError(c, 500, res.error().message());
  // A scan call can succeed and still carry no result, which is answered as 200 with a JSON null.
  c.json(200, *res ? service::toJson(**res) : json::Json(nullptr));
}

void listMediaHandler(const service::MediaService& media, const database::Db& db, AnswerCache& cache, http::Ctx& c) {
  // The default stands in for an absent key only: no "page" asks for page 1, but "?page=" is
  // present and empty, so queryNumber makes it 0.
  const int64_t page = queryNumber(queryOr(c, "page", "1"));
  const int64_t pageSize = queryNumber(queryOr(c, "page_size", "50"));
  const std::string id = c.param("id");
  // The parsed numbers form the key, so "page=1" and "page=+1" share an answer. The id goes last:
  // the numbers contain no zero byte, so the first two separators are clear whatever the id holds.
  answerCached(c, db, cache, keyOf({std::to_string(page), std::to_string(pageSize), id}), [&]() -> AnswerCache::Body {
    auto listed = media.ListMedia(c.context(), id, page, pageSize);
    if (!listed) return failed(c, listed.error());
    // page and page_size echo what was asked, before clamping.
    return bodyOf(
        {{"items", model::toJson(listed->Items)}, {"total", listed->Total}, {"page", page}, {"page_size", pageSize}});
  });
}

void listSeasonsHandler(const service::MediaService& media, const database::Db& db, AnswerCache& cache, http::Ctx& c) {
  const std::string id = c.param("id");
  // The bare id is enough while this route has a cache to itself. getMediaHandler uses the same
  // form of key, so one cache for both would mix season lists with single records.
  answerCached(c, db, cache, id, [&]() -> AnswerCache::Body {
    auto groups = media.ListSeasons(c.context(), id);
    if (!groups) return failed(c, groups.error());
    // Made an array up front, so that a library without seasons answers [] and not null.
    json::Json seasons = json::Json::array();
    for (const auto& g : *groups) seasons.push_back(service::toJson(g));
    return bodyOf({{"seasons", std::move(seasons)}});
  });
}

void getMediaHandler(const service::MediaService& media, const database::Db& db, AnswerCache& cache, http::Ctx& c) {
  const std::string id = c.param("id");
  answerCached(c, db, cache, id, [&]() -> AnswerCache::Body {
    auto m = media.GetMedia(c.context(), id);
    if (!m) return failed(c, m.error());
    // The lookup worked but found nothing. Going through failed means that the 404 leaves no body
    // to keep.
    if (!*m) return failed(c, corvanta::Error("not found"), 404);
    return bodyOf(model::toJson(**m));
  });
}

void searchMediaHandler(const service::MediaService& media, const database::Db& db, AnswerCache& cache, http::Ctx& c) {
  const std::string query = c.query("q");
  const int64_t limit = queryNumber(queryOr(c, "limit", "50"));
  // The free text comes after the number for the same reason as the id in listMediaHandler. The
  // strings made by std::to_string live until the whole call ends, so the views in the list stay
  // valid.
  answerCached(c, db, cache, keyOf({std::to_string(limit), query}), [&]() -> AnswerCache::Body {
    auto found = media.SearchMedia(c.context(), query, limit);
    if (!found) return failed(c, found.error());
    return bodyOf(itemsOf(*found));
  });
}

void reprobeHandler(const service::MediaService& media, const service::Prober& mediaProber, http::Ctx& c) {
  auto st = media.Reprobe(c.context(), c.param("id"), &mediaProber);
  // Must come before the general test below, which would answer an unknown id with 500.
  if (!st && is(st.error(), service::ErrMediaNotFound)) return PlainError(c, 404, "not found");
  if (!st) return PlainError(c, 500, st.error().message());
  c.noBody(204);
}

// The three recycle-bin actions share their shape: one call, 204 or 500.
template <Status (service::MediaService::*Action)(const Context&, const std::string&) const>
void binAction(const service::MediaService& media, http::Ctx& c) {
  // Action is fixed at compile time, so a route only names its service method. A method fits if it
  // is const, takes the context and an id, and returns a Status.
  if (auto st = (media.*Action)(c.context(), c.param("id")); !st) return PlainError(c, 500, st.error().message());
  c.noBody(204);
}

void deleteMediaHandler(const service::MediaService& media, http::Ctx& c) {
  binAction<&service::MediaService::SoftDelete>(media, c);
}
void restoreMediaHandler(const service::MediaService& media, http::Ctx& c) {
  binAction<&service::MediaService::RestoreDeleted>(media, c);
}
void purgeMediaHandler(const service::MediaService& media, http::Ctx& c) {
  binAction<&service::MediaService::PurgeDeleted>(media, c);
}
// Not an action of the recycle bin, but it has the same shape and so reuses binAction.
void clearSTRMHandler(const service::MediaService& media, http::Ctx& c) {
  binAction<&service::MediaService::ClearSTRM>(media, c);
}

void setSTRMHandler(service::MediaService& media, http::Ctx& c) {
  std::string url;
  auto bound = http::Binder("strmReq").field("url", &url, {http::required()}).bind(c.body());
  if (!bound) return PlainError(c, 400, bound.error().message());
  auto stored = media.SetSTRM(c.context(), c.param("id"), url);
  // The status depends on the kind of error here, through statusOf, where the neighbouring
  // handlers use a fixed code.
  if (!stored) return PlainError(c, statusOf(stored.error()), stored.error().message());
  // Answers with the address SetSTRM returned, not with the text of the request.
  c.json(200, {{"strm_url", *stored}});
}

void importSTRMHandler(const service::MediaService& media, http::Ctx& c) {
  std::string libraryID, title, url;
  auto bound = http::Binder("importSTRMReq")
                   .field("library_id", &libraryID, {http::required()})
                   .field("title", &title, {http::required(), http::max(255), http::noControl()})
                   .field("url", &url, {http::required(), http::noControl()})
                   .bind(c.body());
  if (!bound) return PlainError(c, 400, bound.error().message());
  auto m = media.ImportSTRM(c.context(), libraryID, title, url);
  if (!m) return PlainError(c, 400, m.error().message());
  c.json(200, model::toJson(*m));
}

void listRecycleHandler(const service::MediaService& media, http::Ctx& c) {
  // The route shows at most 200 rows of the bin.
  auto binned = media.ListRecycleBin(c.context(), 200);
  if (!binned) return PlainError(c, 500, binned.error().message());
  c.json(200, itemsOf(*binned));
}

}  // namespace corvanta::handler
