/*
 * Runs the repositories for API configs, download clients, notify channels, downloads and
 * subscriptions against a real database. Each test writes through the container that the fixture
 * builds, then reads back through a repository or through the fixture's plain SQL helpers, column
 * and rows. Plain SQL also sets up states directly, such as a disabled or soft-deleted config.
 * googletest builds a new fixture for each test, so no test sees another's rows, but the steps
 * inside one test build on each other and must keep their order.
 */
#include "repository_fixture.h"

namespace corvanta::repository {
namespace {

using corvanta::testing::RepositoryTest;

class ConfigRepo : public RepositoryTest {
 protected:
  // The lookup result has two layers: r says whether the query worked, and *r whether a row was
  // found. A miss fails the test without stopping it, and the empty config returned instead keeps
  // the caller from dereferencing nothing.
  model::ApiConfig stored(const std::string& provider) {
    auto r = repos->ApiConfig.FindByProvider(ctx, provider);
    EXPECT_TRUE(r && *r);
    return r && *r ? **r : model::ApiConfig{};
  }
};

// Upsert finds the row by provider. On an existing row an empty key or a false flag means "not
// given", and the record passed in is refreshed from the stored row.
TEST_F(ConfigRepo, ApiConfigUpsertKeepsWhatIsNotGiven) {
  model::ApiConfig cfg;
  cfg.Provider = "tmdb";
  cfg.APIKey = "enc:v1:first";
  cfg.BaseURL = "http://127.0.0.1:1";
  cfg.Description = "films";
  ASSERT_TRUE(repos->ApiConfig.Upsert(ctx, cfg));
  // The flag is cleared with plain SQL because Upsert reads a false Enabled as "not given" and so
  // cannot switch a config off.
  ASSERT_TRUE(db->exec(ctx, "UPDATE api_configs SET enabled = 0 WHERE provider = 'tmdb'"));

  struct Step {
    const char* name;
    std::string apiKey;
    bool enabled;
    std::string wantKey;
    bool wantEnabled;
  } steps[] = {
      {"empty key, false flag", "", false, "enc:v1:first", false},
      {"new key", "enc:v1:second", false, "enc:v1:second", false},
      {"enable", "", true, "enc:v1:second", true},
      {"false keeps enabled", "", false, "enc:v1:second", true},
  };
  // The steps share one row, so each expects what the last one left. The key goes first, second,
  // second, second and the flag 0, 0, 1, 1; reordering the table breaks the expected values.
  for (const auto& s : steps) {
    model::ApiConfig u;
    u.Provider = "tmdb";
    u.APIKey = s.apiKey;
    u.Enabled = s.enabled;
    // The update path leaves the description alone even when one is given, so "films" from the
    // first insert must come back.
    u.Description = "ignored on update";
    ASSERT_TRUE(repos->ApiConfig.Upsert(ctx, u)) << s.name;
    EXPECT_EQ(u.APIKey, s.wantKey) << s.name;
    EXPECT_EQ(u.Enabled, s.wantEnabled) << s.name;
    // u was sent without an ID, so a match shows that Upsert copied the stored identity back into
    // it.
    EXPECT_EQ(u.ID, cfg.ID) << s.name;
    EXPECT_EQ(u.Description, "films") << s.name;
    EXPECT_EQ(u.BaseURL, "http://127.0.0.1:1") << s.name;
  }
  EXPECT_EQ(rows("api_configs"), 1);
  EXPECT_EQ(column("api_configs", "created_at", cfg.ID), "") << "this view leaves created_at null";
}

TEST_F(ConfigRepo, ApiConfigTestResultListAndDelete) {
  // The providers are inserted out of alphabetical order, so the sorted list expected below cannot
  // come from insertion order.
  for (const char* p : {"tmdb", "bangumi", "openai"}) {
    model::ApiConfig c;
    c.Provider = p;
    ASSERT_TRUE(repos->ApiConfig.Upsert(ctx, c));
  }
  ASSERT_TRUE(repos->ApiConfig.UpdateTestResult(ctx, "openai", "success"));
  auto openai = stored("openai");
  EXPECT_EQ(openai.TestResult, "success");
  EXPECT_FALSE(openai.LastTestedAt.isZero());
  // Only the openai row was tested; a time on tmdb would mean the update was not limited to its
  // provider.
  EXPECT_TRUE(stored("tmdb").LastTestedAt.isZero());

  auto list = repos->ApiConfig.List(ctx);
  ASSERT_TRUE(list);
  std::vector<std::string> providers;
  for (const auto& c : *list) providers.push_back(c.Provider);
  EXPECT_EQ(providers, (std::vector<std::string>{"bangumi", "openai", "tmdb"}));

  // A row the key store soft-deleted is still seen here; Delete removes it for good.
  ASSERT_TRUE(db->exec(ctx, "UPDATE api_configs SET deleted_at = ? WHERE provider = 'tmdb'", {Time::now()}));
  // FindByProvider does not filter on deleted_at, unlike the lookups of users, media and notify
  // channels.
  EXPECT_TRUE(repos->ApiConfig.FindByProvider(ctx, "tmdb")->has_value());
  ASSERT_TRUE(repos->ApiConfig.Delete(ctx, "tmdb"));
  EXPECT_EQ(rows("api_configs", "provider = 'tmdb'"), 0);
}

TEST_F(ConfigRepo, DownloadClientsListSaveAndClearDefault) {
  std::vector<model::DownloadClient> clients(3);
  for (int i = 0; i < 3; ++i) {
    auto& c = clients[size_t(i)];
    c.Name = "c" + std::to_string(i);
    c.Type = "qbittorrent";
    c.Host = "http://127.0.0.1:1";
    // c0 and c2 start as defaults and c1 does not, which leaves one default to delete and one to
    // clear.
    c.IsDefault = i != 1;
    c.CreatedAt = at(i);
    ASSERT_TRUE(repos->DownloadClient.Create(ctx, c));
  }
  clients[1].Enabled = false;  // Update writes zero values too
  clients[1].Password = "enc:v1:pw";
  ASSERT_TRUE(repos->DownloadClient.Update(ctx, clients[1]));
  EXPECT_EQ(column("download_clients", "enabled", clients[1].ID), "0");
  // Update writes the whole record, so the creation time survives because clients[1] still carries
  // at(1).
  EXPECT_EQ(column("download_clients", "created_at", clients[1].ID), at(1).sqlText());

  // The delete has to come before ClearDefault: c2 must already be soft-deleted while its
  // is_default is still 1, to show that the clearing passes over it.
  ASSERT_TRUE(repos->DownloadClient.Delete(ctx, clients[2].ID));
  ASSERT_TRUE(repos->DownloadClient.ClearDefault(ctx));
  EXPECT_EQ(column("download_clients", "is_default", clients[0].ID), "0");
  EXPECT_EQ(column("download_clients", "is_default", clients[2].ID), "1") << "deleted clients are not touched";

  auto all = repos->DownloadClient.List(ctx);
  auto enabled = repos->DownloadClient.ListEnabled(ctx);
  ASSERT_TRUE(all && enabled);
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].Name, "c0");
  EXPECT_EQ((*all)[1].Password, "enc:v1:pw");
  // c1 was disabled and c2 deleted, so c0 is the one client left of three.
  ASSERT_EQ(enabled->size(), 1u);
  EXPECT_EQ((*enabled)[0].Name, "c0");
}

TEST_F(ConfigRepo, SaveOfAnUnknownIdentifierInsertsIt) {
  model::NotifyChannel ch;
  ch.ID = "chosen-id";
  ch.Name = "hook";
  ch.Type = "webhook";
  ch.Config = "{}";
  // No row has this ID yet, so Update has to insert one, and it fills in the creation time that ch
  // leaves unset.
  ASSERT_TRUE(repos->NotifyChannel.Update(ctx, ch));
  auto found = repos->NotifyChannel.FindByID(ctx, "chosen-id");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->Config, "{}");
  EXPECT_FALSE((*found)->CreatedAt.isZero());

  // A soft-deleted row with the identifier is overwritten and live again.
  ASSERT_TRUE(repos->NotifyChannel.Delete(ctx, "chosen-id"));
  EXPECT_FALSE(repos->NotifyChannel.FindByID(ctx, "chosen-id")->has_value());
  ch.Name = "revived";
  ch.Enabled = true;
  ASSERT_TRUE(repos->NotifyChannel.Update(ctx, ch));
  auto revived = repos->NotifyChannel.FindByID(ctx, "chosen-id");
  ASSERT_TRUE(revived && *revived);
  EXPECT_EQ((*revived)->Name, "revived");
  // The count includes soft-deleted rows, so 1 shows that the old row was reused and not joined by
  // a second.
  EXPECT_EQ(rows("notify_channels"), 1);
}

TEST_F(ConfigRepo, DownloadsAndSubscriptionsListNewestFirst) {
  // Rows are created oldest first, so finding u2 and s2 in front shows that the lists sort by
  // creation time, descending.
  for (int i : {1, 2}) {
    model::DownloadTask t;
    t.UserID = "u" + std::to_string(i);
    t.Source = "magnet";
    t.URL = "magnet:?xt=" + std::to_string(i);
    t.CreatedAt = at(i);
    ASSERT_TRUE(repos->Download.Create(ctx, t));
    model::Subscription s;
    s.Name = "s" + std::to_string(i);
    s.FeedURL = "http://127.0.0.1/" + std::to_string(i);
    s.CreatedAt = at(i);
    ASSERT_TRUE(repos->Subscription.Create(ctx, s));
  }
  auto tasks = repos->Download.List(ctx);
  auto subs = repos->Subscription.List(ctx);
  ASSERT_TRUE(tasks && subs);
  ASSERT_EQ(tasks->size(), 2u);
  EXPECT_EQ((*tasks)[0].UserID, "u2");
  ASSERT_EQ(subs->size(), 2u);
  EXPECT_EQ((*subs)[0].Name, "s2");
  // The NULL in the column reads back as a zero Time, so a subscription that has not run needs no
  // special case when loaded.
  EXPECT_EQ((*subs)[0].LastRunAt, Time());
  EXPECT_EQ(column("subscriptions", "last_run_at", (*subs)[0].ID), "") << "absent optional time is NULL";
}

}  // namespace
}  // namespace corvanta::repository
