// The download queue: what QBitClient sends (paths, Referer, sorted forms, multipart, login
// only when needed), how the Web UI's answers become results (the "Fails." refusal included),
// AddDownload's save path and rows, and the poll worker's "download" events; then the same
// against a real qbittorrent-nox.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <thread>

#include "downloads_fixture.h"
#include "platform/crypto/hash.h"
#include "support/fake_http_service.h"
#include "support/fake_qbittorrent.h"
#include "support/peer_process.h"

namespace corvanta::service {
namespace {

using testing::FakeQBittorrent;
using testing::multipartField;

const std::string kMagnet = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=corvanta-test-item";

// The error text of any result; empty for a success.
template <class R>
std::string errorOf(const R& r) {
  return r ? "" : r.error().message();
}

TEST_F(DownloadsTest, ClientRequestsOnTheWire) {
  FakeQBittorrent webui("user", "p&ss=1");
  // A base URL with a trailing "/": paths without a doubled "/", the Referer as configured.
  connect(webui.baseUrl() + "/", "user", "p&ss=1");
  ASSERT_EQ(errorOf(qbit.AddTorrent(ctx, kMagnet, "")), "");
  ASSERT_EQ(errorOf(qbit.AddTorrent(ctx, "http://x/a.torrent?k=1", "/data/other")), "");
  ASSERT_EQ(errorOf(qbit.Delete(ctx, "abc", false)), "");
  auto list = qbit.List(ctx, "downloading");
  ASSERT_TRUE(list) << list.error().message();

  auto reqs = webui.http().requests();
  ASSERT_EQ(reqs.size(), 5u);  // one login for all four operations
  EXPECT_EQ(reqs[0].target, "/api/v2/auth/login");
  EXPECT_EQ(reqs[0].body, "password=p%26ss%3D1&username=user");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/x-www-form-urlencoded");
  for (const auto& r : reqs) EXPECT_EQ(r.header("Referer"), webui.baseUrl() + "/") << r.target;
  EXPECT_TRUE(reqs[1].header("Content-Type").starts_with("multipart/form-data; boundary="))
      << reqs[1].header("Content-Type");
  EXPECT_EQ(multipartField(reqs[1].body, "urls"), kMagnet);
  EXPECT_EQ(reqs[1].body.find("name=\"savepath\""), std::string::npos);
  EXPECT_EQ(multipartField(reqs[2].body, "urls"), "http://x/a.torrent?k=1");
  EXPECT_EQ(multipartField(reqs[2].body, "savepath"), "/data/other");
  EXPECT_EQ(reqs[3].body, "deleteFiles=false&hashes=abc");
  EXPECT_EQ(reqs[4].target, "/api/v2/torrents/info?filter=downloading");
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ(
      json::dump(toJSON((*list)[0])),
      R"({"hash":"h0","name":"magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567\u0026dn=corvanta-test-item","state":"metaDL","progress":0,"dlspeed":0,"upspeed":0,"num_seeds":0,"num_leechs":0,"size":0,"save_path":""})");

  // A reload empties the jar: the next request logs in again.
  ASSERT_TRUE(downloads->ReloadConfig(ctx));
  ASSERT_TRUE(qbit.List(ctx, ""));
  EXPECT_EQ(webui.count("/api/v2/auth/login"), 2u);
}

TEST_F(DownloadsTest, RefusalsAndLoginFailures) {
  FakeQBittorrent webui("user", "right");
  connect(webui.baseUrl(), "user", "right");
  ASSERT_TRUE(downloads->AddDownload(ctx, "u1", kMagnet, ""));
  // A duplicate or junk link: 200 "Fails." is a refusal, and no row is written.
  for (const std::string& link : {kMagnet, std::string("bad:link")}) {
    auto again = downloads->AddDownload(ctx, "u1", link, "");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "qbittorrent add: 200: Fails.");
    EXPECT_TRUE(is(again.error(), ErrQBitAddRefused));
  }
  webui.failAdditions(500, "boom\n");
  auto broken = downloads->AddDownload(ctx, "u1", "magnet:?xt=urn:btih:ff", "");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "qbittorrent add: 500: boom");
  EXPECT_FALSE(is(broken.error(), ErrQBitAddRefused));
  EXPECT_EQ(errorOf(downloads->AddDownload(ctx, "u1", "", "")), "empty url");
  auto rows = repo.Download.List(ctx);
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), 1u);

  // Wrong credentials: every operation fails with the Web UI's body, and tries again each time.
  connect(webui.baseUrl(), "user", "wrong");
  EXPECT_EQ(errorOf(qbit.AddTorrent(ctx, "magnet:?xt=urn:btih:aa", "")), "qbittorrent login failed: Fails.");
  EXPECT_EQ(errorOf(qbit.Delete(ctx, "h0", true)), "qbittorrent login failed: Fails.");
  auto list = downloads->List(ctx);
  ASSERT_TRUE(list);
  EXPECT_FALSE(list->Torrents.has_value());
  EXPECT_EQ(list->Tasks.size(), 1u);
  EXPECT_EQ(webui.count("/api/v2/auth/login"), 4u);  // the first right one, then three refused
  EXPECT_EQ(log.named("qbittorrent list failed").size(), 1u);

  // No base URL: no request at all.
  const size_t before = webui.http().requests().size();
  connect("", "", "");
  EXPECT_EQ(errorOf(qbit.AddTorrent(ctx, kMagnet, "")), "qbittorrent base url not configured");
  EXPECT_EQ(webui.http().requests().size(), before);
}

TEST_F(DownloadsTest, SavePathSettingIsReadAtEveryAddition) {
  FakeQBittorrent webui("user", "pw");
  connect(webui.baseUrl(), "user", "pw");
  auto first = downloads->AddDownload(ctx, "u1", "magnet:?xt=urn:btih:01", "");
  ASSERT_TRUE(repo.Setting.Set(ctx, "qbittorrent.savepath", "/data/default"));
  auto second = downloads->AddDownload(ctx, "u2", "magnet:?xt=urn:btih:02", "");
  auto third = downloads->AddDownload(ctx, "u2", "magnet:?xt=urn:btih:03", "/data/mine");
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(first->SavePath, "");
  EXPECT_EQ(second->SavePath, "/data/default");
  EXPECT_EQ(third->SavePath, "/data/mine");
  auto reqs = webui.http().requests();
  EXPECT_EQ(multipartField(reqs.back().body, "savepath"), "/data/mine");
  EXPECT_EQ(multipartField(reqs[reqs.size() - 2].body, "savepath"), "/data/default");
  EXPECT_EQ(third->UserID, "u2");
  EXPECT_EQ(third->Source, "qbittorrent");
  EXPECT_EQ(third->Status, "queued");
  auto rows = repo.Download.List(ctx);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0].URL, "magnet:?xt=urn:btih:03");  // newest first
}

TEST_F(DownloadsTest, PollPublishesOnceStartedAndEndsOnStop) {
  FakeQBittorrent webui("user", "pw");
  ASSERT_TRUE(repo.Setting.Set(ctx, "qbittorrent.url", webui.baseUrl()));
  ASSERT_TRUE(repo.Setting.Set(ctx, "qbittorrent.username", "user"));
  ASSERT_TRUE(repo.Setting.Set(ctx, "qbittorrent.password", crypto.Encrypt("pw")));
  downloads->Start(ctx);
  auto ev = nextEvent("download");
  EXPECT_EQ(json::dump(ev), R"({"torrents":[]})");
  // A second Start reads nothing: the emptied URL would stop every list.
  ASSERT_TRUE(repo.Setting.Set(ctx, "qbittorrent.url", ""));
  downloads->Start(ctx);
  ASSERT_TRUE(downloads->AddDownload(ctx, "u1", kMagnet, ""));
  // Events of turns made before the addition may still be queued.
  for (int i = 0; i < 20 && ev["torrents"].size() != 1u; ++i) ev = nextEvent("download");
  ASSERT_EQ(ev["torrents"].size(), 1u);
  downloads->Stop();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const size_t lists = webui.count("/api/v2/torrents/info");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(webui.count("/api/v2/torrents/info"), lists);
  EXPECT_EQ(webui.count("/api/v2/auth/login"), 1u);
}

// ---- against a real qbittorrent-nox ----

class DownloadsPeerTest : public DownloadsTest {
 protected:
  static void SetUpTestSuite() {
    peer_ = testing::PeerProcess::start(testing::PeerProcess::Kind::QBittorrent, testing::kPeerUser,
                                        testing::kPeerPassword, why_)
                .release();
  }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }
  void SetUp() override {
    if (!peer_) GTEST_SKIP() << why_;
    DownloadsTest::SetUp();
    connect(peer_->baseUrl(), testing::kPeerUser, testing::kPeerPassword);
  }
  // The Web UI adds and deletes in the background: its list may lag the answer by a moment,
  // so wait (bounded) until the torrent is there, or gone when `present` is false.
  std::optional<QBitTorrent> torrent(const std::string& hash, bool present = true) {
    std::optional<QBitTorrent> found;
    for (int i = 0; i < 100; ++i) {
      found.reset();
      auto list = qbit.List(ctx, "");
      EXPECT_TRUE(list) << list.error().message();
      if (list)
        for (const auto& t : *list)
          if (t.Hash == hash) found = t;
      if (found.has_value() == present) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return found;
  }
  static testing::PeerProcess* peer_;
  static std::string why_;
};
testing::PeerProcess* DownloadsPeerTest::peer_ = nullptr;
std::string DownloadsPeerTest::why_;

TEST_F(DownloadsPeerTest, AddListDeleteAndRefusals) {
  const std::string hash = "0123456789abcdef0123456789abcdef01234567";
  auto task = downloads->AddDownload(ctx, "u1", kMagnet, "");
  ASSERT_TRUE(task) << task.error().message();
  auto t = torrent(hash);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Name, "corvanta-test-item");
  EXPECT_TRUE(t->State == "metaDL" || t->State == "queuedDL") << t->State;  // no peers: never further
  EXPECT_EQ(t->Progress, 0.0f);
  EXPECT_EQ(t->SavePath, peer_->dir().file("downloads"));

  // The setting, then an explicit path, decide where a second and third torrent go.
  ASSERT_TRUE(repo.Setting.Set(ctx, "qbittorrent.savepath", peer_->dir().file("other")));
  const std::string second = "magnet:?xt=urn:btih:1123456789abcdef0123456789abcdef01234567&dn=two";
  const std::string third = "magnet:?xt=urn:btih:2123456789abcdef0123456789abcdef01234567&dn=three";
  ASSERT_TRUE(downloads->AddDownload(ctx, "u1", second, ""));
  ASSERT_TRUE(downloads->AddDownload(ctx, "u1", third, peer_->dir().file("mine")));
  auto secondTorrent = torrent("1123456789abcdef0123456789abcdef01234567");
  auto thirdTorrent = torrent("2123456789abcdef0123456789abcdef01234567");
  ASSERT_TRUE(secondTorrent && thirdTorrent);
  EXPECT_EQ(secondTorrent->SavePath, peer_->dir().file("other"));
  EXPECT_EQ(thirdTorrent->SavePath, peer_->dir().file("mine"));

  // The same magnet again is refused by the Web UI with 200 "Fails.": no second row.
  auto again = downloads->AddDownload(ctx, "u1", kMagnet, "");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "qbittorrent add: 200: Fails.");
  EXPECT_EQ(repo.Download.List(ctx)->size(), 3u);

  ASSERT_EQ(errorOf(downloads->Delete(ctx, hash, false)), "");
  EXPECT_FALSE(torrent(hash, false));
  EXPECT_EQ(errorOf(downloads->Delete(ctx, "ffffffffffffffffffffffffffffffffffffffff", false)), "");
}

// A trackerless torrent of one file of 64 KiB of zeros, bencoded.
std::string sampleTorrent() {
  const std::string piece(16384, '\0');
  std::string pieces;
  for (int i = 0; i < 4; ++i) pieces += crypto::sha1(piece);
  return "d4:infod6:lengthi65536e4:name10:sample.bin12:piece lengthi16384e6:pieces80:" + pieces + "ee";
}

TEST_F(DownloadsPeerTest, TorrentUrlIsFetchedAsGiven) {
  testing::FakeHttpService files([](http::Ctx& c) {
    if (c.path() == "/dir/sample.torrent") return c.data(200, "application/x-bittorrent", sampleTorrent());
    c.string(404, "");
  });
  // All of the data is already in the save folder: the list then reports it complete (1).
  const std::string folder = peer_->dir().file("seed");
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/sample.bin", std::ios::binary) << std::string(65536, '\0');
  const std::string url = files.baseUrl() + "/dir/sample.torrent?x=1&y=a%20b";
  ASSERT_TRUE(downloads->AddDownload(ctx, "u1", url, folder));
  std::optional<QBitTorrent> t;
  for (int i = 0; i < 200 && !(t && t->Progress == 1.0f); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto list = qbit.List(ctx, "");
    ASSERT_TRUE(list);
    for (const auto& x : *list)
      if (x.Name == "sample.bin") t = x;
  }
  ASSERT_TRUE(t) << "the torrent never showed";
  EXPECT_EQ(t->Size, 65536);
  EXPECT_EQ(t->Progress, 1.0f);
  EXPECT_EQ(toJSON(*t)["progress"], 1);
  auto fetched = files.requests();
  ASSERT_GE(fetched.size(), 1u);
  EXPECT_EQ(fetched[0].target, "/dir/sample.torrent?x=1&y=a%20b");  // the link reached it unchanged
}

TEST_F(DownloadsPeerTest, WrongPasswordThenReload) {
  connect(peer_->baseUrl(), testing::kPeerUser, "wrong");
  for (int i = 0; i < 2; ++i) EXPECT_EQ(errorOf(qbit.List(ctx, "")), "qbittorrent login failed: Fails.");
  connect(peer_->baseUrl(), testing::kPeerUser, testing::kPeerPassword);
  EXPECT_TRUE(qbit.List(ctx, ""));
}

}  // namespace
}  // namespace corvanta::service
