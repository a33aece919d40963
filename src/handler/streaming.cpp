#include "handler/streaming.h"

#include <nlohmann/json.hpp>

#include "handler/response.h"
#include "handler/url_query.h"
#include "middleware/auth.h"
#include "service/errors.h"
#include "service/stream.h"
#include "service/token_svc.h"
#include "service/transcoder.h"

namespace corvanta::handler {

http::HandlerFunc streamHandler(service::StreamService& stream) {
  return [&stream](http::Ctx& c) {
    auto served = stream.ServeFile(c, c.param("id"));
    if (served) return;
    if (is(served.error(), service::ErrMediaNotFound)) PlainError(c, 404, "not found");
    else PlainError(c, 500, served.error().message());
  };
}

http::HandlerFunc hlsPlaylistHandler(service::StreamService& stream, service::TokenService& tokens) {
  return [&stream, &tokens](http::Ctx& c) {
    std::string segmentQuery;
    if (middleware::TokenFromQuery(c)) {
      // A playback token is passed on as it is: re-issuing it would let it renew itself for ever.
      std::string token = c.query("token");
      if (!middleware::IsPlaybackToken(c)) {
        auto issued = tokens.IssuePlaybackToken(middleware::GetUserID(c), middleware::GetUserRole(c),
                                                middleware::GetUserTier(c), c.param("id"));
        if (!issued) return PlainError(c, 500, issued.error().message());
        token = std::move(issued->Token);
      }
      segmentQuery = tokenQuery(token);
    }
    auto served = stream.ServeHLSPlaylist(c, c.param("id"), segmentQuery);
    if (served) return;
    if (is(served.error(), service::ErrMediaNotFound)) PlainError(c, 404, "not found");
    else PlainError(c, statusOf(served.error()), served.error().message());
  };
}

http::HandlerFunc hlsSegmentHandler(service::StreamService& stream) {
  return [&stream](http::Ctx& c) {
    auto served = stream.ServeHLSSegment(c, c.param("id"), c.param("seg"));
    if (!served) PlainError(c, 404, served.error().message());
  };
}

http::HandlerFunc stopTranscodeHandler(service::TranscoderService& transcoder) {
  return [&transcoder](http::Ctx& c) {
    transcoder.StopJob(c.param("id"));
    c.noBody(204);
  };
}

}  // namespace corvanta::handler
