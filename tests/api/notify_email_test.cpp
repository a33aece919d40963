// E-mail channels against a real SMTP server (aiosmtpd) in its three modes: STARTTLS offered,
// TLS from the first byte, and clear without STARTTLS; each message is read back from the
// server's folder.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "api/notify_fixture.h"
#include "platform/crypto/base64.h"
#include "support/spawned_program.h"
#include "support/server_process.h"

namespace corvanta::apitest {
namespace {

// Sends test notifications through the API to a mail server run as a child process, then checks
// the answer and what the server stored. SetUp makes a certificate, startServer launches the
// server on a fresh port and records port_ and maildir_, and emailChannel creates a channel aimed
// at that port. startServer therefore has to run before emailChannel, since the port is written
// into the channel's configuration. The delivery test reads the message and its JSON metadata back
// from maildir_, while the failure test looks at the answers and the log.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class NotifyEmailTest : public NotifyApiTest {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp at once and GoogleTest then leaves out the test body, so
    // nothing below may be needed for a skip. The import is tried as well, because an installed
    // python3 does not imply the module.
    if (access("/usr/bin/python3", X_OK) != 0 || access("/usr/bin/openssl", X_OK) != 0 ||
        testing::runProgram({"/usr/bin/python3", "-c", "import aiosmtpd"}) != 0)
      GTEST_SKIP() << "python3-aiosmtpd or openssl missing (scripts/install-deps.sh installs them)";
    NotifyApiTest::SetUp();
    ASSERT_EQ(testing::runProgram({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30",
                                   "-subj", "/CN=localhost", "-addext",
                                   "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1", "-keyout", dir_.file("key.pem"),
                                   "-out", dir_.file("cert.pem")}),
              0);
    // The server's certificate is trusted the way an operator would trust a private CA.
    setenv("SSL_CERT_FILE", dir_.file("cert.pem").c_str(), 1);
  }

  // Starts the mail server in a mode; false when it did not come up.
  bool startServer(const std::string& mode) {
    port_ = testing::freePort();
    // The counter keeps folders apart when a mode repeats: the delivery test uses starttls1,
    // smtps2, smtps3 and plain4. Message 0001 is thus always from the current run.
    const std::string run = dir_.file(mode + std::to_string(++runs_));
    mkdir(run.c_str(), 0755);
    maildir_ = run + "/mail";
    // The new server is started before the assignment drops the previous one, so both can exist
    // for a moment; separate ports and folders keep them from clashing.
    peer_ = std::make_unique<testing::SpawnedProgram>(
        std::vector<std::string>{"/usr/bin/python3", std::string(CORVANTA_SOURCE_DIR) + "/tests/peers/smtp_peer.py",
                                 "--port", std::to_string(port_), "--mode", mode, "--user", "tester", "--password",
                                 "s3cret-Pass", "--maildir", maildir_, "--cert", dir_.file("cert.pem"), "--key",
                                 dir_.file("key.pem")},
        run);
    return peer_->waitForOutput("READY");
  }

  std::string emailChannel(const std::string& tls, const std::string& password = "s3cret-Pass") {
    Json config = {{"smtp_host", "127.0.0.1"},
                   {"smtp_port", std::to_string(port_)},
                   {"username", "tester"},
                   {"password", password},
                   {"from", "noreply@corvanta.test"},
                   {"to", "admin@corvanta.test, ops@corvanta.test"}};
    // An empty argument leaves the key out entirely, which is how the tests cover a channel with
    // no TLS setting.
    if (!tls.empty()) config["tls"] = tls;
    return createChannel({{"name", "mail"}, {"type", "email"}, {"config", config}});
  }

  int port_ = 0;
  int runs_ = 0;
  std::string maildir_;
  std::unique_ptr<testing::SpawnedProgram> peer_;
};

TEST_F(NotifyEmailTest, DeliversInEveryModeTheSettingsSelect) {
  struct Case {
    std::string serverMode, tlsSetting;
    bool encrypted;
  } cases[] = {
      {"starttls", "false", true},  // clear connection, upgraded because the server offers it
      {"smtps", "", true},          // TLS from the first byte
      {"smtps", "FALSE", true},     // only the exact lower-case words select a clear connection
      {"plain", "no", false},       // clear, PLAIN to the local machine only
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serverMode + " tls=" + c.tlsSetting);
    ASSERT_TRUE(startServer(c.serverMode)) << peer_->errors();
    auto a = test(emailChannel(c.tlsSetting));
    ASSERT_EQ(a.status, 200) << a.body;
    std::string eml = slurp(maildir_ + "/0001.eml");
    auto meta = Json::parse(slurp(maildir_ + "/0001.json"));
    // The metadata is the server's own view of the session, so a client that wrongly stayed in the
    // clear would be noticed here.
    EXPECT_EQ(meta["tls"], c.encrypted);
    EXPECT_EQ(meta["mail_from"], "noreply@corvanta.test");
    EXPECT_EQ(meta["rcpt_tos"], (Json{"admin@corvanta.test", "ops@corvanta.test"}));
    EXPECT_EQ(meta["auth_login"], "tester");
    auto blank = eml.find("\r\n\r\n");
    ASSERT_NE(blank, std::string::npos);
    // Comparing the whole header block fixes the order too, and an extra header fails the test.
    // The last line has no line break because the cut falls before the blank line.
    EXPECT_EQ(eml.substr(0, blank),
              "From: \"Corvanta\" <noreply@corvanta.test>\r\n"
              "To: <admin@corvanta.test>, <ops@corvanta.test>\r\n"
              "Subject: [Corvanta] Corvanta 测试通知\r\n"
              "MIME-Version: 1.0\r\n"
              "Content-Type: text/plain; charset=\"utf-8\"\r\n"
              "Content-Transfer-Encoding: base64");
    // Skips the four characters of the two line breaks; the breaks inside the base64 text are then
    // removed before decoding.
    std::string encoded = eml.substr(blank + 4);
    std::erase(encoded, '\r');
    std::erase(encoded, '\n');
    EXPECT_EQ(crypto::base64Decode(encoded).value(), "这是一条测试通知，如果您看到此消息，说明通知渠道配置正确。");
    peer_.reset();
  }
}

TEST_F(NotifyEmailTest, FailuresNameTheirStepAndNeverThePassword) {
  ASSERT_TRUE(startServer("smtps"));
  auto wrong = test(emailChannel("", "wrong-Pass"));
  EXPECT_EQ(wrong.status, 400);
  // The text is built up from a fixed prefix, the step that failed and the server's own reply.
  EXPECT_EQ(wrong.json()["message"], "测试通知发送失败: email auth: 535 5.7.8 Authentication credentials invalid");
  EXPECT_EQ(wrong.body.find("wrong-Pass"), std::string::npos);

  ASSERT_TRUE(startServer("plain"));
  auto tlsToPlain = test(emailChannel(""));
  EXPECT_EQ(tlsToPlain.status, 400);
  // Only the start is compared, since the rest is the detail of the failed TLS handshake.
  EXPECT_TRUE(tlsToPlain.json()["message"].get<std::string>().starts_with("测试通知发送失败: email tls dial: "))
      << tlsToPlain.body;
  EXPECT_EQ(log_->text().find("s3cret-Pass"), std::string::npos);
}

}  // namespace
}  // namespace corvanta::apitest
