/*
 * Keeps the stored download clients and the download manager's live registry in step while
 * answering over HTTP. A write goes to the database first and to the registry only after that
 * succeeded, so a failed write leaves the registry as it was. Handlers that take an id load the
 * stored row before acting and answer 404 when there is none. Secrets pass through a seal call
 * before they reach a row.
 */
#include "handler/download_client_handler.h"

#include <nlohmann/json.hpp>

#include "handler/response.h"
#include "model/json_form.h"
#include "platform/http/bind.h"
#include "service/download_manager_svc.h"

namespace corvanta::handler {

namespace {

// Create and Update both check against this list, so a new type must be added here to pass the
// binder.
const std::vector<std::string> kClientTypes = {"qbittorrent", "transmission", "aria2"};

const char* kNotFound = "客户端不存在";

}  // namespace

void DownloadClientHandler::List(http::Ctx& c) const {
  auto rows = downloadMgr_.ListClients(c.context());
  if (!rows) return Error(c, 500, CodeInternal, "查询失败");
  Success(c, model::toJson(*rows));
}

void DownloadClientHandler::Create(http::Ctx& c) const {
  model::DownloadClient row;
  // Bound apart from the row, since the row is to hold the sealed form only.
  std::string password;
  std::map<std::string, std::string> extra;
  auto st = http::Binder("createClientReq")
                .field("name", &row.Name, {http::required()})
                .field("type", &row.Type, {http::required(), http::oneOf(kClientTypes)})
                .field("host", &row.Host, {http::required()})
                .field("username", &row.Username)
                .field("password", &password)
                .field("is_default", &row.IsDefault)
                .field("extra", &extra)
                .bind(c.body());
  if (!st) return Error(c, 400, CodeBadRequest, st.error().message());
  row.Password = downloadMgr_.sealPassword(password);
  row.Extra = downloadMgr_.sealExtra(extra);
  // Create reads no such field from the body, so a new client starts enabled.
  row.Enabled = true;
  if (auto created = downloadMgr_.CreateClient(c.context(), row); !created)
    return Error(c, 500, CodeInternal, "创建失败: " + created.error().message());
  // Registering checks the connection, which may take the adapter's whole time-out: the
  // answer does not wait for it.
  downloadMgr_.HotAdd(stopContext_, row);
  Success(c, model::toJson(row));
}

void DownloadClientHandler::Get(http::Ctx& c) const {
  auto row = downloadMgr_.FindClient(c.context(), c.param("id"));
  if (!row || !*row) return Error(c, 404, CodeNotFound, kNotFound);
  Success(c, model::toJson(**row));
}

void DownloadClientHandler::Update(http::Ctx& c) const {
  std::string name, host, username, password;
  std::optional<std::string> type;  // checked only when sent
  bool isDefault = false;
  // Optional so that a sent false, which disables the client, differs from a field left out, which
  // changes nothing.
  std::optional<bool> enabled;
  std::map<std::string, std::string> extra;
  auto st = http::Binder("updateClientReq")
                .field("name", &name)
                .field("type", &type, {http::oneOf(kClientTypes)})
                .field("host", &host)
                .field("username", &username)
                .field("password", &password)
                .field("is_default", &isDefault)
                .field("enabled", &enabled)
                .field("extra", &extra)
                .bind(c.body());
  if (!st) return Error(c, 400, CodeBadRequest, st.error().message());
  auto found = downloadMgr_.FindClient(c.context(), c.param("id"));
  if (!found || !*found) return Error(c, 404, CodeNotFound, kNotFound);
  model::DownloadClient row = **found;
  // Empty text counts as not sent: a body of {"host": "nas"} changes the host and keeps the stored
  // name, user name and password.
  if (!name.empty()) row.Name = name;
  if (type && !type->empty()) row.Type = *type;
  if (!host.empty()) row.Host = host;
  if (!username.empty()) row.Username = username;
  if (!password.empty()) row.Password = downloadMgr_.sealPassword(password);
  // A default only moves to another client; false never clears it.
  if (isDefault) row.IsDefault = true;
  if (enabled) row.Enabled = *enabled;
  // Replaces the whole map without merging: sending one key drops the others stored before.
  if (!extra.empty()) row.Extra = downloadMgr_.sealExtra(extra);
  // isDefault goes along separately because row.IsDefault may be true from the stored row without
  // this request having asked for it.
  if (auto saved = downloadMgr_.SaveClient(c.context(), row, isDefault); !saved)
    return Error(c, 500, CodeInternal, "更新失败");
  downloadMgr_.HotUpdate(stopContext_, row);
  Success(c, model::toJson(row));
}

void DownloadClientHandler::Delete(http::Ctx& c) const {
  const std::string id = c.param("id");
  auto found = downloadMgr_.FindClient(c.context(), id);
  if (!found || !*found) return Error(c, 404, CodeNotFound, kNotFound);
  if (auto st = downloadMgr_.DeleteClient(c.context(), id); !st) return Error(c, 500, CodeInternal, "删除失败");
  // Reached only after the row was deleted; a failed delete returns above and the client stays
  // registered.
  downloadMgr_.RemoveClient(id);
  SuccessWithMessage(c, "已删除", nullptr);
}

void DownloadClientHandler::Test(http::Ctx& c) const {
  auto found = downloadMgr_.FindClient(c.context(), c.param("id"));
  if (!found || !*found) return Error(c, 404, CodeNotFound, kNotFound);
  // Tests the stored settings, not values from the body, under the request's own context.
  if (auto st = downloadMgr_.TestConnection(c.context(), **found); !st)
    return Error(c, 400, CodeUpstreamFailed, "连接测试失败: " + st.error().message());
  SuccessWithMessage(c, "连接成功", nullptr);
}

}  // namespace corvanta::handler
