/*
 * Serves API configuration records through the Success and Error answers. Handlers for a single
 * provider first call provider, then the service. Service errors that the caller can act on get
 * their own status, while the rest are logged and answered as "internal error", which keeps their
 * text out of the reply.
 */
#include "handler/api_config_handler.h"

#include <nlohmann/json.hpp>

#include "handler/response.h"
#include "model/json_form.h"
#include "platform/http/bind.h"
#include "platform/log/logger.h"
#include "service/api_config_svc.h"

namespace corvanta::handler {

namespace {

// A record found (or made from the configuration file) as the two read routes answer it.
void answerRecord(http::Ctx& c, log::Logger& log, const Result<model::ApiConfig>& rec, const char* failure,
                  const std::string& provider) {
  if (rec) return Success(c, model::toJson(*rec));
  // A missing record is an expected outcome, so it answers 404 without a log entry.
  if (is(rec.error(), service::ErrApiConfigNotFound)) return Error(c, 404, CodeNotFound, "api config not found");
  log.error(failure, {{"error", rec.error()}, {"provider", provider}});
  Error(c, 500, CodeInternal, "internal error");
}

}  // namespace

// Either fills out and returns true, or sends the 400 itself and returns false. A caller must then
// return at once, or a second answer would follow.
bool ApiConfigHandler::provider(http::Ctx& c, std::string& out) const {
  out = c.param("provider");
  if (!out.empty()) return true;
  Error(c, 400, CodeBadRequest, "provider required");
  return false;
}

void ApiConfigHandler::ListApiConfigs(http::Ctx& c) const {
  auto rows = apiConfig_.List(c.context());
  if (!rows) {
    log_.error("list api configs failed", {{"error", rows.error()}});
    return Error(c, 500, CodeInternal, "internal error");
  }
  Success(c, model::toJson(*rows));
}

// Reads no stored records, so it has no failure answer and lists a provider whether or not it has
// been configured.
void ApiConfigHandler::ListProviders(http::Ctx& c) const {
  json::Json list = json::Json::array();
  for (const auto& p : model::PredefinedProviders()) list.push_back(model::toJson(p));
  Success(c, list);
}

void ApiConfigHandler::GetApiConfig(http::Ctx& c) const {
  std::string p;
  if (!provider(c, p)) return;
  answerRecord(c, log_, apiConfig_.GetByProvider(c.context(), p), "get api config failed", p);
}

void ApiConfigHandler::GetEffectiveConfig(http::Ctx& c) const {
  std::string p;
  if (!provider(c, p)) return;
  // Shares answerRecord with GetApiConfig, so the two routes keep the same status codes and differ
  // in the service call and the log text.
  answerRecord(c, log_, apiConfig_.GetEffectiveConfig(c.context(), p), "get effective config failed", p);
}

void ApiConfigHandler::UpsertApiConfig(http::Ctx& c) const {
  std::string p;
  if (!provider(c, p)) return;
  // No field is marked as required. Those left out reach Upsert as empty strings and false, so a
  // body without "enabled" asks for a disabled record.
  std::string apiKey, baseURL, extra;
  bool enabled = false;
  auto bound = http::Binder("upsertReq")
                   .field("api_key", &apiKey)
                   .field("base_url", &baseURL)
                   .field("extra", &extra)
                   .field("enabled", &enabled)
                   .bind(c.body());
  if (!bound) return Error(c, 400, CodeBadRequest, "invalid request");
  auto rec = apiConfig_.Upsert(c.context(), p, apiKey, baseURL, extra, enabled);
  if (!rec) {
    // Only this error is blamed on the request; any other one is logged and answered with 500.
    if (is(rec.error(), service::ErrInvalidProvider)) return Error(c, 400, CodeBadRequest, "invalid provider");
    log_.error("upsert api config failed", {{"error", rec.error()}, {"provider", p}});
    return Error(c, 500, CodeInternal, "internal error");
  }
  Success(c, model::toJson(*rec));
}

void ApiConfigHandler::DeleteApiConfig(http::Ctx& c) const {
  std::string p;
  if (!provider(c, p)) return;
  if (auto st = apiConfig_.Delete(c.context(), p); !st) {
    log_.error("delete api config failed", {{"error", st.error()}, {"provider", p}});
    return Error(c, 500, CodeInternal, "internal error");
  }
  Success(c, nullptr);
}

void ApiConfigHandler::TestApiConfig(http::Ctx& c) const {
  std::string p;
  if (!provider(c, p)) return;
  // The outcome is not a Result: a failed connection test still gets a success answer, with the
  // verdict in "result". The error text goes to the debug log only.
  auto outcome = apiConfig_.TestConnection(c.context(), p);
  if (!outcome.Err.empty()) log_.debug("test api config failed", {{"error", outcome.Err}, {"provider", p}});
  // A failure to store the result does not change the answer.
  (void)apiConfig_.UpdateTestResult(c.context(), p, outcome.Result);
  json::Json data = json::Json::object();
  data["result"] = outcome.Result;
  Success(c, data);
}

}  // namespace corvanta::handler
