/*
 * Asks a chat-completions service for search intents and title suggestions and turns its free-form
 * replies into typed values. SmartSearch and Recommend build a prompt and pass it to complete,
 * which does the HTTP exchange and extracts the reply text; decodeIntent or splitTitles then reads
 * that text. Transport and HTTP failures reach the caller as errors, while a search reply that is
 * not the requested JSON is still used as a query. The configuration is held by reference and read
 * at each call.
 */
#include "service/ai.h"

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "service/text.h"

namespace corvanta::service {

namespace {

// decodeIntent looks for exactly the keys named here, so a key added or renamed must change in
// both places.
constexpr const char* kSearchPrompt =
    "You are a media-library search assistant. Read the user's query and output a JSON object with the keys: "
    "query (string), year (int, optional), genre (string, optional), type (movie|tv|anime|music, optional), "
    "sort (recent|rating|random, optional), language (zh|en, optional). Respond with JSON only, no commentary.";
constexpr int kDefaultRecommendations = 8;
constexpr int kMaxRecommendations = 20;

std::string recommendPrompt(int count) {
  return "You are a film / TV recommendation assistant. Reply with " + std::to_string(count) +
         " comma-separated titles only, no commentary, in the same language as the input.";
}

client::ClientOptions clientOptions(const config::AIConfig& cfg) {
  client::ClientOptions o;
  o.timeout = std::chrono::seconds(cfg.Timeout > 0 ? cfg.Timeout : 30);
  return o;
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? std::string(sep) : "") + items[i];
  return out;
}

}  // namespace

json::Json toJSON(const SearchIntent& intent) {
  json::Json out = json::Json::object();
  out["query"] = intent.Query;
  if (intent.Year != 0) out["year"] = intent.Year;
  if (!intent.Genre.empty()) out["genre"] = intent.Genre;
  if (!intent.Type.empty()) out["type"] = intent.Type;
  if (!intent.Sort.empty()) out["sort"] = intent.Sort;
  if (!intent.Language.empty()) out["language"] = intent.Language;
  return out;
}

Status decodeIntent(std::string_view reply, SearchIntent& intent) {
  auto doc = json::parse(reply);
  if (!doc) return fail(doc.error());
  if (!doc->is_object()) return fail("reply is no JSON object");
  // A value that does not fit does not end the loop: the remaining keys are still read, and the
  // last failure is the one returned.
  Status result = ok();
  for (const auto& [rawKey, value] : doc->items()) {
    if (value.is_null()) continue;
    const std::string key = toLowerASCII(rawKey);
    // Null for year and for unknown keys; the unknown ones match no branch below and are ignored.
    std::string* text = key == "query"      ? &intent.Query
                        : key == "genre"    ? &intent.Genre
                        : key == "type"     ? &intent.Type
                        : key == "sort"     ? &intent.Sort
                        : key == "language" ? &intent.Language
                                            : nullptr;
    if (text) {
      if (value.is_string()) *text = value.get<std::string>();
      else result = fail("cannot decode " + key);
    } else if (key == "year") {
      // 2021 is taken; 2021.0 and the text "2021" are not JSON integers and fail.
      if (value.is_number_integer()) intent.Year = value.get<int64_t>();
      else result = fail("cannot decode year");
    }
  }
  return result;
}

std::vector<std::string> splitTitles(std::string_view reply) {
  std::vector<std::string> out;
  size_t start = 0;
  // A start equal to the size gives one last, empty piece: "Dune," yields "Dune" and then an empty
  // text that is dropped. The final piece sets start to size + 1, which ends the loop.
  while (start <= reply.size()) {
    size_t end = reply.find(',', start);
    if (end == std::string_view::npos) end = reply.size();
    std::string_view piece = trimSpace(reply.substr(start, end - start));
    constexpr std::string_view quotes = "\"'`";
    while (!piece.empty() && quotes.find(piece.front()) != std::string_view::npos) piece.remove_prefix(1);
    while (!piece.empty() && quotes.find(piece.back()) != std::string_view::npos) piece.remove_suffix(1);
    if (!piece.empty()) out.emplace_back(piece);
    start = end + 1;
  }
  return out;
}

// cfg must outlive the service. Its time-out is fixed here, when the client is built; the other
// settings are read later.
AIService::AIService(const config::AIConfig& cfg, log::Logger& log)
    : cfg_(cfg), log_(log), http_(clientOptions(cfg)) {}

bool AIService::Enabled() const { return cfg_.Enabled && !trimSpace(cfg_.APIKey).empty(); }

Result<std::string> AIService::complete(const Context& ctx, const std::string& system, const std::string& user) const {
  // Keys in alphabetical order, as the service's examples write them.
  json::Json body = json::Json::object();
  body["messages"] = json::Json::array({json::Json({{"content", system}, {"role", "system"}}),
                                        json::Json({{"content", user}, {"role", "user"}})});
  body["model"] = cfg_.Model;
  body["temperature"] = 0.2;

  std::string base = cfg_.APIBase;
  while (!base.empty() && base.back() == '/') base.pop_back();
  client::Request req;
  req.method = "POST";
  req.url = base + "/chat/completions";
  req.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + cfg_.APIKey}};
  req.body = json::dump(body);
  auto resp = http_.Do(ctx, req);
  if (!resp) return fail(resp.error());
  // Checked before parsing, since an error body need not be JSON; its trimmed text goes into the
  // error.
  if (resp->status >= 400)
    return fail("ai " + std::to_string(resp->status) + ": " + std::string(trimSpace(resp->body)));

  auto doc = json::parse(resp->body);
  if (!doc) return fail(doc.error());
  if (!doc->is_object()) return fail("ai: answer is no JSON object");
  auto choices = doc->find("choices");
  if (choices == doc->end() || choices->is_null()) return fail(ErrEmptyCompletion);
  if (!choices->is_array()) return fail("ai: choices is no list");
  if (choices->empty()) return fail(ErrEmptyCompletion);
  const json::Json& first = (*choices)[0];
  std::string content;
  // A missing message or content is no error and leaves the text empty. contains comes first
  // because operator[] on a const object needs a key that exists.
  if (first.is_object() && first.contains("message") && first["message"].is_object()) {
    const auto& message = first["message"];
    if (auto c = message.find("content"); c != message.end() && !c->is_null()) {
      if (!c->is_string()) return fail("ai: content is no text");
      content = c->get<std::string>();
    }
  }
  return std::string(trimSpace(content));
}

Result<SearchIntent> AIService::SmartSearch(const Context& ctx, const std::string& raw) const {
  SearchIntent intent;
  intent.Query = raw;
  if (!Enabled()) return intent;
  auto reply = complete(ctx, kSearchPrompt, raw);
  if (!reply) return fail(reply.error());
  SearchIntent decoded;
  // A reply of plain words, such as space films, becomes the query itself; an empty reply falls
  // back to the raw text in the next step.
  if (!decodeIntent(*reply, decoded)) decoded.Query = std::string(trimSpace(*reply));
  if (decoded.Query.empty()) decoded.Query = raw;
  return decoded;
}

Result<std::optional<std::vector<std::string>>> AIService::Recommend(const Context& ctx,
                                                                     const std::vector<std::string>& history,
                                                                     int maximum) const {
  // None is distinct from an empty list, which means that the service answered without a usable
  // title.
  if (!Enabled() || history.empty()) return std::optional<std::vector<std::string>>();
  // Out-of-range values take the default, not the nearest limit: 20 stays 20, while 0 and 21 both
  // give 8.
  const int count = maximum >= 1 && maximum <= kMaxRecommendations ? maximum : kDefaultRecommendations;
  auto reply = complete(ctx, recommendPrompt(count), "I recently watched: " + join(history, "; "));
  if (!reply) return fail(reply.error());
  return std::optional<std::vector<std::string>>(splitTitles(*reply));
}

}  // namespace corvanta::service
