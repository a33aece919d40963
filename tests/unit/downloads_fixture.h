#pragma once
// The download queue over a migrated temporary database, a real hub and a recording logger,
// with its QBitClient pointed wherever a test says (a fake Web UI, or a real qbittorrent-nox).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "database_test_support.h"
#include "platform/json/json.h"
#include "repository/container.h"
#include "service/crypto.h"
#include "service/downloads.h"
#include "service/qbittorrent.h"
#include "service/ws_hub.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

namespace corvanta::service {

class DownloadsTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  std::shared_ptr<database::Db> db = testing::openSchema(dir);
  repository::Container repo{db};
  testing::LogRecorder log;
  Hub hub{log};
  CryptoService crypto{"downloads-test-secret", log};
  QBitClient qbit{log, "http://127.0.0.1:1"};
  std::unique_ptr<DownloadService> downloads =
      std::make_unique<DownloadService>(log, repo, hub, qbit, crypto, std::chrono::milliseconds(50));
  std::shared_ptr<Subscriber> events;
  Context ctx = Context::withCancel(Context::background());

  void SetUp() override {
    hub.Start();
    events = hub.Subscribe("test");
  }
  void TearDown() override { ctx.cancel(); }

  // Stores the connection settings (the password encrypted, as the settings routes do) and
  // reloads them.
  void connect(const std::string& url, const std::string& user, const std::string& password) {
    ASSERT_TRUE(repo.Setting.Set(ctx, "qbittorrent.url", url));
    ASSERT_TRUE(repo.Setting.Set(ctx, "qbittorrent.username", user));
    ASSERT_TRUE(repo.Setting.Set(ctx, "qbittorrent.password", crypto.Encrypt(password)));
    ASSERT_TRUE(downloads->ReloadConfig(ctx));
  }

  // The next event of that topic within the time; null when none comes.
  json::Json nextEvent(std::string_view topic, std::chrono::milliseconds within = std::chrono::seconds(5)) {
    const auto until = std::chrono::steady_clock::now() + within;
    Event ev;
    while (events->Out.pop(ev, {}, until) == BoundedQueue<Event>::Wait::Item)
      if (ev.Topic == topic) return ev.Payload ? *ev.Payload : json::Json();
    return {};
  }
};

}  // namespace corvanta::service
