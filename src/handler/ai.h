#pragma once
// Route functions of the assistant: its status, the smart search and the recommendations from
// the caller's watch history. Plain convention answers.
#include "platform/http/ctx.h"

namespace corvanta::config {
struct Config;
}
namespace corvanta::service {
class AIService;
class MediaService;
class PlaybackService;
}  // namespace corvanta::service

namespace corvanta::handler {

void aiStatusHandler(const config::Config& cfg, const service::AIService& ai, http::Ctx& c);
void smartSearchHandler(const service::MediaService& media, const service::AIService& ai, http::Ctx& c);
void aiRecommendHandler(const service::PlaybackService& playback, const service::AIService& ai, http::Ctx& c);

}  // namespace corvanta::handler
