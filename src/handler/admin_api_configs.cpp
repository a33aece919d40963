/*
 * Maps the admin API-key routes onto APIConfigService, with the provider taken from the path.
 * Views are written by service::toJSON, so no handler chooses which fields of a record are shown.
 */
#include "handler/admin_api_configs.h"

#include <nlohmann/json.hpp>

#include "handler/response.h"
#include "platform/http/bind.h"
#include "service/api_config.h"

namespace corvanta::handler {

void listAPIConfigsHandler(const service::APIConfigService& apiConfig, http::Ctx& c) {
  auto views = apiConfig.List(c.context());
  if (!views) return PlainError(c, 500, views.error().message());
  // Starting from an array makes an empty store answer {"items": []} rather than null.
  json::Json items = json::Json::array();
  for (const auto& v : *views) items.push_back(service::toJSON(v));
  json::Json out = json::Json::object();
  out["items"] = std::move(items);
  c.json(200, out);
}

void getAPIConfigHandler(const service::APIConfigService& apiConfig, http::Ctx& c) {
  auto view = apiConfig.Get(c.context(), c.param("provider"));
  if (!view) return PlainError(c, 500, view.error().message());
  // The result has two layers: a failed lookup was answered with 500 above, and a lookup that
  // worked but found nothing is the 404 here.
  if (!*view) return PlainError(c, 404, "not found");
  c.json(200, service::toJSON(**view));
}

void updateAPIConfigHandler(const service::APIConfigService& apiConfig, http::Ctx& c) {
  // The binder writes straight into the patch. A new patch member has to be listed below too, or
  // the value sent for it does not reach Update.
  service::APIConfigPatch patch;
  auto bound = http::Binder("APIConfigPatch")
                   .field("api_key", &patch.APIKey)
                   .field("base_url", &patch.BaseURL)
                   .field("extra", &patch.Extra)
                   .field("description", &patch.Description)
                   .field("enabled", &patch.Enabled)
                   .bind(c.body());
  if (!bound) return PlainError(c, 400, bound.error().message());
  auto view = apiConfig.Update(c.context(), c.param("provider"), patch);
  if (!view) return PlainError(c, 400, view.error().message());
  c.json(200, service::toJSON(*view));
}

void deleteAPIConfigHandler(const service::APIConfigService& apiConfig, http::Ctx& c) {
  if (auto st = apiConfig.Delete(c.context(), c.param("provider")); !st)
    return PlainError(c, 500, st.error().message());
  c.noBody(204);
}

}  // namespace corvanta::handler
