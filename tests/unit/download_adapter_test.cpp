// The three download-client adapters against the real programs (qbittorrent-nox,
// transmission-daemon, aria2c on loopback, one of each per test suite): the checks with right
// and wrong credentials and the URL forms, and the operations with one meaning across the
// three (add a magnet, list, look up, pause, resume, remove). What the real programs cannot be
// made to show (aria2's request ids) is checked against a recording fake.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <thread>

#include "service/aria2_adp.h"
#include "service/qbittorrent_adp.h"
#include "service/transmission_adp.h"
#include "support/fake_http_service.h"
#include "support/peer_process.h"
#include "support/server_process.h"

namespace corvanta::service {
namespace {

using testing::kPeerPassword;
using testing::kPeerUser;
using testing::PeerProcess;

const std::string kMagnet = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=corvanta-test-item";
const std::string kHash = "0123456789abcdef0123456789abcdef01234567";

DownloadClientConfig config(std::string host, std::string user = kPeerUser, std::string pass = kPeerPassword) {
  return {std::move(host), std::move(user), std::move(pass), {}};
}

std::string errorOf(const Status& st) { return st ? "" : st.error().message(); }

// Polls until the download's state is the wanted one (clients apply pause/resume a moment later).
std::string waitForState(DownloadAdapter& a, const std::string& id, const std::string& want) {
  std::string seen;
  for (int i = 0; i < 200; ++i) {
    auto info = a.GetInfo(Context::background(), id);
    if (!info) return "error: " + info.error().message();
    seen = *info ? (*info)->State : "<gone>";
    if (seen == want) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return seen;
}

// Add, list, look up, pause, resume, remove: the same sequence for every kind.
void exerciseOperations(DownloadAdapter& a, const std::string& savePath) {
  const Context ctx = Context::background();
  auto id = a.AddMagnet(ctx, kMagnet, savePath);
  ASSERT_TRUE(id) << id.error().message();
  ASSERT_FALSE(id->empty());
  // The clients take an addition in a moment (Transmission also starts it a moment later, and
  // would start it again after an early pause).
  ASSERT_EQ(waitForState(a, *id, "downloading"), "downloading");

  auto all = a.List(ctx, "");
  ASSERT_TRUE(all) << all.error().message();
  auto found = std::find_if(all->begin(), all->end(), [&](const TorrentInfo& t) { return t.Hash == *id; });
  ASSERT_NE(found, all->end());
  EXPECT_EQ(found->SavePath, savePath);
  auto none = a.List(ctx, "seeding");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  EXPECT_EQ(errorOf(a.Pause(ctx, *id)), "");
  EXPECT_EQ(waitForState(a, *id, "paused"), "paused");
  auto paused = a.List(ctx, "paused");
  ASSERT_TRUE(paused);
  EXPECT_EQ(paused->size(), 1u);
  EXPECT_EQ(errorOf(a.Resume(ctx, *id)), "");
  EXPECT_NE(waitForState(a, *id, "downloading"), "paused");

  EXPECT_EQ(errorOf(a.Remove(ctx, *id, false)), "");
  EXPECT_EQ(waitForState(a, *id, "<gone>"), "<gone>");
  auto unknown = a.GetInfo(ctx, "ffffffffffffffff");
  ASSERT_TRUE(unknown) << unknown.error().message();
  EXPECT_FALSE(unknown->has_value());
}

// One real peer per test suite.
template <PeerProcess::Kind K>
class PeerSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { peer_ = PeerProcess::start(K, kPeerUser, kPeerPassword, why_).release(); }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }
  void SetUp() override {
    if (!peer_) GTEST_SKIP() << why_;
  }
  static PeerProcess* peer_;
  static std::string why_;
};
template <PeerProcess::Kind K>
PeerProcess* PeerSuite<K>::peer_ = nullptr;
template <PeerProcess::Kind K>
std::string PeerSuite<K>::why_;

using QBitAdapterPeer = PeerSuite<PeerProcess::Kind::QBittorrent>;
using TransmissionAdapterPeer = PeerSuite<PeerProcess::Kind::Transmission>;
using Aria2AdapterPeer = PeerSuite<PeerProcess::Kind::Aria2>;

TEST_F(QBitAdapterPeer, CheckNeedsTheOkAnswer) {
  const std::string base = peer_->baseUrl();
  const std::string local = "http://localhost:" + std::to_string(peer_->port());
  struct Case {
    DownloadClientConfig cfg;
    std::string error;
  } cases[] = {
      {config(base + "/"), ""},  // trailing "/" dropped from the path and the Referer
      {config(local), ""},       // the Referer names the host as entered
      {config(base, kPeerUser, "wrong"), "qbittorrent login failed: Fails."},
      {config(base, "nobody"), "qbittorrent login failed: Fails."},
      {config(""), "qbittorrent host not configured"},
  };
  for (const auto& c : cases) {
    QBitAdapter a;
    EXPECT_EQ(errorOf(a.Initialize(Context::background(), c.cfg)), c.error) << c.cfg.Host;
    EXPECT_EQ(a.LoggedIn(), c.error.empty()) << c.cfg.Host;
  }
  QBitAdapter a;
  ASSERT_TRUE(a.Initialize(Context::background(), config(base)));
  EXPECT_EQ(errorOf(a.Ping(Context::background())), "");
}

TEST_F(QBitAdapterPeer, OperationsAndRefusedAdditions) {
  QBitAdapter a;
  ASSERT_TRUE(a.Initialize(Context::background(), config(peer_->baseUrl())));
  const std::string other = peer_->dir().file("other");
  exerciseOperations(a, other);
  // A link the Web UI cannot take comes back as 200 "Fails.": a refusal, not an addition.
  auto junk = a.AddMagnet(Context::background(), "hello", "");
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error().message(), "qbittorrent add: 200: Fails.");
}

TEST_F(TransmissionAdapterPeer, CheckTakes409AsReachable) {
  const std::string base = peer_->baseUrl();
  struct Case {
    DownloadClientConfig cfg;
    std::string error;
  } cases[] = {
      {config(base), ""},
      {config(base + "/transmission/rpc"), ""},
      {config(base + "/transmission/rpc/"), ""},
      {config(base, kPeerUser, "wrong"), "transmission rpc: 401"},
      {config(base, "", ""), "transmission rpc: 401"},  // no user name: no basic auth at all
  };
  for (const auto& c : cases) {
    TransmissionAdapter a;
    EXPECT_EQ(errorOf(a.Initialize(Context::background(), c.cfg)), c.error) << c.cfg.Host;
    EXPECT_EQ(a.SessionID().size(), c.error.empty() ? 48u : 0u) << c.cfg.Host;
  }
  // The check is sent without the stored session id (this daemon answers 405 to that).
  TransmissionAdapter a;
  ASSERT_TRUE(a.Initialize(Context::background(), config(base)));
  EXPECT_EQ(errorOf(a.Ping(Context::background())), "");
  EXPECT_EQ(errorOf(a.Ping(Context::background())), "");
}

TEST_F(TransmissionAdapterPeer, Operations) {
  TransmissionAdapter a;
  ASSERT_TRUE(a.Initialize(Context::background(), config(peer_->baseUrl())));
  exerciseOperations(a, peer_->dir().file("other"));
}

TEST_F(Aria2AdapterPeer, CheckSendsTheSecretAsToken) {
  const std::string base = peer_->baseUrl();
  for (const std::string& host : {base, base + "/jsonrpc", base + "/"}) {
    Aria2Adapter a;
    EXPECT_EQ(errorOf(a.Initialize(Context::background(), config(host, "", kPeerPassword))), "") << host;
  }
  Aria2Adapter wrong;  // aria2 delays every refusal by about 2 s; the 20-s time-out outlasts it
  EXPECT_EQ(errorOf(wrong.Initialize(Context::background(), config(base, "", "wrong"))), "aria2 rpc: 400");
}

TEST_F(Aria2AdapterPeer, Operations) {
  Aria2Adapter a;
  ASSERT_TRUE(a.Initialize(Context::background(), config(peer_->baseUrl(), "", kPeerPassword)));
  exerciseOperations(a, peer_->dir().file("other"));
}

TEST(Aria2AdapterTest, RequestIdsCountFromOneAfterEachInitialize) {
  testing::FakeHttpService fake([](http::Ctx& c) { c.data(200, "application/json-rpc", R"({"result":{}})"); });
  Aria2Adapter a;
  const Context ctx = Context::background();
  ASSERT_TRUE(a.Initialize(ctx, config(fake.baseUrl(), "", "")));
  ASSERT_TRUE(a.Ping(ctx));
  ASSERT_TRUE(a.Ping(ctx));
  ASSERT_TRUE(a.Initialize(ctx, config(fake.baseUrl(), "", "")));
  std::vector<std::string> ids;
  for (const auto& r : fake.requests()) {
    EXPECT_EQ(r.path, "/jsonrpc");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    ids.push_back(nlohmann::json::parse(r.body)["id"]);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"msg-1", "msg-2", "msg-3", "msg-1"}));
  // The exact body: key order fixed, the single parameter "token:" also without a secret.
  EXPECT_EQ(fake.requests()[0].body,
            R"({"jsonrpc":"2.0","method":"aria2.getVersion","id":"msg-1","params":["token:"]})");
}

TEST(DownloadAdapterTest, RpcUrlsAndTransportErrors) {
  EXPECT_EQ(TransmissionAdapter::rpcURL("http://h:9091"), "http://h:9091/transmission/rpc");
  EXPECT_EQ(TransmissionAdapter::rpcURL("http://h:9091//"), "http://h:9091/transmission/rpc");
  EXPECT_EQ(TransmissionAdapter::rpcURL("http://h:9091/custom/rpc/"), "http://h:9091/custom/rpc/");
  EXPECT_EQ(Aria2Adapter::rpcURL("http://h:6800/"), "http://h:6800/jsonrpc");
  EXPECT_EQ(Aria2Adapter::rpcURL("http://h:6800/jsonrpc"), "http://h:6800/jsonrpc");

  // Nothing listens on a freshly freed port: each check gives the transport error as it comes.
  const std::string dead = "http://127.0.0.1:" + std::to_string(testing::freePort());
  QBitAdapter q;
  TransmissionAdapter t;
  Aria2Adapter r;
  std::pair<DownloadAdapter*, std::string> cases[] = {{&q, "POST " + dead + "/api/v2/auth/login: "},
                                                      {&t, "GET " + dead + "/transmission/rpc: "},
                                                      {&r, "POST " + dead + "/jsonrpc: "}};
  for (auto& [a, prefix] : cases) {
    std::string err = errorOf(a->Initialize(Context::background(), config(dead)));
    EXPECT_TRUE(err.starts_with(prefix)) << err;
  }
}

}  // namespace
}  // namespace corvanta::service
