/*
 * Answers with a record's subtitle tracks or with one track's text, both obtained from
 * SubtitleService by the record id in the path.
 */
#include "handler/subtitle.h"

#include <nlohmann/json.hpp>

#include "handler/response.h"
#include "service/subtitle.h"

namespace corvanta::handler {

void listSubtitlesHandler(const service::SubtitleService& subtitle, http::Ctx& c) {
  auto tracks = subtitle.Discover(c.context(), c.param("id"));
  if (!tracks) return PlainError(c, 404, tracks.error().message());
  // push_back turns the null into an array at the first track, so a record without tracks answers
  // "tracks": null, not [].
  json::Json list = nullptr;
  for (const auto& t : *tracks) list.push_back(service::toJSON(t));
  json::Json body = json::Json::object();
  body["tracks"] = std::move(list);
  c.json(200, body);
}

void serveSubtitleHandler(const service::SubtitleService& subtitle, http::Ctx& c) {
  std::string path = c.query("path");
  if (path.empty()) return PlainError(c, 400, "missing path");
  // Output of Serve, sent only once Serve has succeeded; on failure it is dropped and the error
  // text goes out instead.
  std::string vtt;
  if (auto st = subtitle.Serve(c.context(), c.param("id"), path, vtt); !st)
    return PlainError(c, 404, st.error().message());
  // Only a served track may be cached; an error answer stays JSON and uncached.
  c.setHeader("Cache-Control", "public, max-age=3600");
  c.data(200, "text/vtt; charset=utf-8", std::move(vtt));
}

}  // namespace corvanta::handler
