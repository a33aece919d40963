/*
 * Hands playback requests to the services and maps their failures to error answers. StreamService
 * is given the context and writes the successful answer itself, so the stream handlers write only
 * errors. The playlist handler also chooses the token its segment URIs carry, relying on the
 * identity, token source and scope that the guard stored on the request.
 */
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

void streamHandler(service::StreamService& stream, http::Ctx& c) {
  auto served = stream.ServeFile(c, c.param("id"));
  if (served) return;
  if (is(served.error(), service::ErrMediaNotFound))
    PlainError(c, 404, "not found");
  else
    PlainError(c, 500, served.error().message());
}

void hlsPlaylistHandler(service::StreamService& stream, const service::TokenService& token, http::Ctx& c) {
  // Stays empty when the token came in a header; the segment URIs then get no token.
  std::string segmentQuery;
  if (middleware::TokenFromQuery(c)) {
    // A playback token is passed on as it is: re-issuing it would let it renew itself for ever.
    std::string playToken = c.query("token");
    if (!middleware::IsPlaybackToken(c)) {
      // The path id goes into the new token as its media, which PlayAuthRequired later compares
      // with the id in the segment's path.
      auto issued = token.IssuePlaybackToken(middleware::GetUserID(c), middleware::GetUserRole(c),
                                             middleware::GetUserTier(c), c.param("id"));
      if (!issued) return PlainError(c, 500, issued.error().message());
      playToken = std::move(issued->Token);
    }
    // Escaped, because a raw token could change the query's meaning: "a+b" becomes "token=a%2Bb".
    segmentQuery = tokenQuery(playToken);
  }
  auto served = stream.ServeHLSPlaylist(c, c.param("id"), segmentQuery);
  if (served) return;
  if (is(served.error(), service::ErrMediaNotFound))
    PlainError(c, 404, "not found");
  else
    PlainError(c, statusOf(served.error()), served.error().message());
}

void hlsSegmentHandler(service::StreamService& stream, http::Ctx& c) {
  auto served = stream.ServeHLSSegment(c, c.param("id"), c.param("seg"));
  if (!served) PlainError(c, 404, served.error().message());
}

void stopTranscodeHandler(service::TranscoderService& transcoder, http::Ctx& c) {
  transcoder.StopJob(c.param("id"));
  c.noBody(204);
}

}  // namespace corvanta::handler
