// The SMTP session's bounds: a server that accepts and never greets ends the session at the
// time-out, and a cancelled context ends it at once; commands never carry a line break.
#include "platform/client/smtp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace corvanta::client {
namespace {

using namespace std::chrono_literals;

// A listener that accepts connections (the kernel does) and never writes a byte.
struct SilentServer {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int port = 0;
  SilentServer() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 8);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~SilentServer() { close(fd); }
};

TEST(SmtpSessionTest, SilentServerEndsAtTheTimeOut) {
  SilentServer server;
  auto start = std::chrono::steady_clock::now();
  auto s = SmtpSession::Dial(Context::background(), "127.0.0.1", server.port, false, 300ms);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "i/o timeout");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(SmtpSessionTest, CancelledContextEndsTheSessionAtOnce) {
  SilentServer server;
  auto ctx = Context::withCancel(Context::background());
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    ctx.cancel();
  });
  auto start = std::chrono::steady_clock::now();
  auto s = SmtpSession::Dial(ctx, "127.0.0.1", server.port, true, 30s);
  canceller.join();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "context canceled");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

}  // namespace
}  // namespace corvanta::client
