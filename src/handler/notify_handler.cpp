/*
 * Manages notification channels over HTTP: the body is bound, the configuration is checked against
 * the channel's type and encoded to text, and the channel goes to the notification service to be
 * stored. Create and Update look at the body a second time through present, because a bound
 * variable cannot tell a missing key from one sent as false or empty. Nothing is stored until the
 * checks have passed. The last function stands apart from the channels: it sends through the
 * notifier and answers in the plain convention.
 */
#include "handler/notify_handler.h"

#include <nlohmann/json.hpp>

#include "handler/response.h"
#include "model/json_form.h"
#include "platform/http/bind.h"
#include "platform/log/logger.h"
#include "service/notifier.h"
#include "service/notify_svc.h"

namespace corvanta::handler {
namespace {

// The types Create accepts. GetTypes reports the service's own list instead, so a new type has to
// be added in both places to be offered and accepted.
const std::vector<std::string> kTypes = {"telegram", "wechat", "bark", "webhook", "email"};

// The stored text of an "events" list: its JSON form, "null" when none was sent.
std::string eventsText(const std::optional<std::vector<std::string>>& events) {
  // Keeps "not sent" apart from "sent empty": no list gives the text null, an empty list gives [],
  // and a list of a and b gives ["a","b"].
  if (!events) return "null";
  json::Json list = json::Json::array();
  for (const auto& e : *events) list.push_back(e);
  return json::dump(list);
}

// Whether the body names a key with a value (a null counts as absent).
bool present(std::string_view body, const char* key) {
  // For "enabled", the body {"enabled": false} gives true, while {} and {"enabled": null} give
  // false. A body that does not parse, or is no object, gives false too. contains is asked before
  // the key is indexed, since indexing a missing key would insert it.
  auto parsed = json::parse(body);
  return parsed && parsed->is_object() && parsed->contains(key) && !(*parsed)[key].is_null();
}

}  // namespace

void NotifyHandler::List(http::Ctx& c) const {
  auto channels = notify_.List(c.context());
  if (!channels) {
    // The detail goes to the log, and the client gets a fixed text.
    log_.error("list notify channels failed", {{"error", channels.error()}});
    return Error(c, 500, CodeInternal, "查询失败");
  }
  Success(c, model::toJson(*channels));
}

void NotifyHandler::GetTypes(http::Ctx& c) const {
  json::Json list = json::Json::array();
  for (const auto& t : service::NotifyService::Types())
    list.push_back(json::Json{{"type", t.Type}, {"name", t.Name}, {"description", t.Description}});
  Success(c, list);
}

void NotifyHandler::Create(http::Ctx& c) const {
  model::NotifyChannel ch;
  std::map<std::string, std::string> config;
  std::vector<std::string> events;
  auto bound = http::Binder("createNotifyChannelReq")
                   .field("name", &ch.Name, {http::required(), http::max(128), http::noControl()})
                   .field("type", &ch.Type, {http::required(), http::oneOf(kTypes)})
                   .field("enabled", &ch.Enabled)
                   .field("config", &config, {http::required()})
                   .field("events", &events)
                   .bind(c.body());
  if (!bound) return Error(c, 400, CodeBadRequest, bound.error().message());
  // The rules depend on the type, so this has to follow the binding that checked it.
  if (auto st = notify_.ValidateChannelConfig(ch.Type, config); !st)
    return Error(c, 400, CodeBadRequest, "配置验证失败: " + st.error().message());
  ch.Config = notify_.EncodeConfig(config);
  // The vector alone would be empty both for a missing key and for [], so present decides which of
  // the two is stored.
  ch.Events = eventsText(present(c.body(), "events") ? std::optional(events) : std::nullopt);
  if (auto st = notify_.Create(c.context(), ch); !st)
    return Error(c, 500, CodeInternal, "创建失败: " + st.error().message());
  Success(c, model::toJson(ch));
}

void NotifyHandler::Get(http::Ctx& c) const {
  auto ch = notify_.Get(c.context(), c.param("id"));
  // A failed lookup and an unknown id get the same 404.
  if (!ch || !*ch) return Error(c, 404, CodeNotFound, "通知渠道不存在");
  Success(c, model::toJson(**ch));
}

void NotifyHandler::Update(http::Ctx& c) const {
  std::string name;
  bool enabled = false;
  std::map<std::string, std::string> config;
  std::vector<std::string> events;
  auto bound = http::Binder("updateNotifyChannelReq")
                   .field("name", &name, {http::max(128), http::noControl()})
                   .field("enabled", &enabled)
                   .field("config", &config)
                   .field("events", &events)
                   .bind(c.body());
  if (!bound) return Error(c, 400, CodeBadRequest, bound.error().message());
  auto found = notify_.Get(c.context(), c.param("id"));
  if (!found || !*found) return Error(c, 404, CodeNotFound, "通知渠道不存在");
  // The stored channel is the base, and the steps below overwrite just what the body gave. The
  // type is not bound at all, so it cannot be changed here.
  model::NotifyChannel ch = std::move(**found);
  // An empty name counts as not sent, so this route cannot clear a name.
  if (!name.empty()) ch.Name = name;
  // false is a real choice here, so presence decides and not the value: {"enabled": false}
  // switches the channel off, {} leaves it as it was.
  if (present(c.body(), "enabled")) ch.Enabled = enabled;
  // An empty map counts as not sent: {"config": {}} keeps the stored configuration.
  if (!config.empty()) {
    // The type stays; a new configuration replaces the old one whole.
    if (auto st = notify_.ValidateChannelConfig(ch.Type, config); !st)
      return Error(c, 400, CodeBadRequest, "配置验证失败: " + st.error().message());
    ch.Config = notify_.EncodeConfig(config);
  }
  // Unlike the configuration, an empty list is a change: [] replaces the stored events, while null
  // or no key keeps them.
  if (present(c.body(), "events")) ch.Events = eventsText(events);
  // Until this call the changes exist only in the local channel, so a rejected configuration
  // leaves the stored one untouched, even if a new name came with it.
  if (auto st = notify_.Save(c.context(), ch); !st) {
    log_.error("update notify channel failed", {{"error", st.error()}});
    return Error(c, 500, CodeInternal, "更新失败");
  }
  Success(c, model::toJson(ch));
}

void NotifyHandler::Delete(http::Ctx& c) const {
  const std::string id = c.param("id");
  // Looked up first so that an unknown id is answered with 404 before any delete is tried.
  auto found = notify_.Get(c.context(), id);
  if (!found || !*found) return Error(c, 404, CodeNotFound, "通知渠道不存在");
  if (auto st = notify_.Delete(c.context(), id); !st) {
    log_.error("delete notify channel failed", {{"error", st.error()}});
    return Error(c, 500, CodeInternal, "删除失败");
  }
  SuccessWithMessage(c, "已删除", nullptr);
}

void NotifyHandler::Test(http::Ctx& c) const {
  // Any failure of SendTest ends in this one answer, with its reason passed on to the
  // administrator.
  if (auto st = notify_.SendTest(c.context(), c.param("id")); !st)
    return Error(c, 400, CodeUpstreamFailed, "测试通知发送失败: " + st.error().message());
  SuccessWithMessage(c, "测试通知已发送", nullptr);
}

void notifyTestHandler(const service::NotifierService& notifier, http::Ctx& c) {
  std::string title, body;
  auto bound = http::Binder("notifyTestReq")
                   .field("title", &title, {http::required()})
                   .field("body", &body, {http::required()})
                   .bind(c.body());
  if (!bound) return PlainError(c, 400, bound.error().message());
  // No outcome is looked at, so the 200 below says that the message was handed over, not that it
  // was delivered.
  notifier.Send(c.context(), title, body, "test");
  c.json(200, json::Json{{"message", "notification dispatched"}});
}

}  // namespace corvanta::handler
