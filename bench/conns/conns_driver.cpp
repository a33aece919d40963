// Holds thousands of connections of every kind open against a running server at once (idle
// ones, clients that send their headers a line a second, /api/events streams, WebSocket
// clients), spread over source addresses 127.0.0.2... so that no address passes the server's
// per-address cap, while one normal client asks GET /api/health every 20 ms. Prints the
// server's threads, resident memory and descriptors before, during and after, and the health
// latencies of each phase. Loopback only; every loop is bounded in time; it closes all it
// opened.
//
// usage: conns_driver PORT SERVER_PID TOKEN [IDLE=2000 SLOW=200 EVENTS=1000 WS=1000 HOLD_S=10]
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kPerAddress = 200;                   // below the server's default cap of 256
constexpr auto kOpenBudget = 90s;                  // for opening everything
constexpr auto kReleaseWait = 20s;                 // for the server to let go afterwards
constexpr auto kHealthEvery = 20ms;
constexpr timeval kHandshakeTimeout{5, 0};

struct ServerStats {
  long threads = 0, rssKiB = 0, fds = 0;
};

ServerStats sample(pid_t pid) {
  ServerStats s;
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("Threads:")) s.threads = std::atol(line.c_str() + 8);
    if (line.starts_with("VmRSS:")) s.rssKiB = std::atol(line.c_str() + 6);
  }
  if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++s.fds;
    closedir(d);
  }
  return s;
}

void print(const char* when, const ServerStats& s) {
  std::printf("%-8s threads %4ld  rss %7.1f MiB  fds %5ld\n", when, s.threads, s.rssKiB / 1024.0, s.fds);
  std::fflush(stdout);
}

// A connection to 127.0.0.1:port from 127.0.0.(2 + index / kPerAddress); -1 when it failed.
int connectFrom(int index, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in src{};
  src.sin_family = AF_INET;
  src.sin_addr.s_addr = htonl(0x7f000000u | uint32_t(2 + index / kPerAddress));
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(uint16_t(port));
  dst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &kHandshakeTimeout, sizeof kHandshakeTimeout);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool sendAll(int fd, const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += size_t(n);
  }
  return true;
}

// Reads up to the end of an answer's head (what follows it is left or dropped); empty on failure.
std::string readHead(int fd) {
  std::string got;
  char buf[4096];
  while (got.find("\r\n\r\n") == std::string::npos && got.size() < 16384) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return {};
    got.append(buf, size_t(n));
  }
  return got;
}

enum Kind { idle, slow, events, ws, kinds };
const char* const kKindName[kinds] = {"idle", "slow-header", "events", "websocket"};

struct Conn {
  int fd;
  Kind kind;
  bool open = true;
};

std::string requestFor(Kind kind, const std::string& token) {
  const std::string host = "Host: 127.0.0.1\r\n";
  switch (kind) {
    case slow: return "GET /api/health HTTP/1.1\r\n" + host;
    case events: return "GET /api/events HTTP/1.1\r\n" + host + "Authorization: Bearer " + token + "\r\n\r\n";
    case ws:
      return "GET /api/ws HTTP/1.1\r\n" + host + "Authorization: Bearer " + token +
             "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    default: return {};
  }
}

// Opens one connection of `kind`; for streams it waits for the server's answer head.
int openConn(Kind kind, int index, int port, const std::string& token) {
  int fd = connectFrom(index, port);
  if (fd < 0) return -1;
  std::string req = requestFor(kind, token);
  bool ok = req.empty() || sendAll(fd, req);
  if (ok && kind == events) ok = readHead(fd).starts_with("HTTP/1.1 200");
  if (ok && kind == ws) ok = readHead(fd).starts_with("HTTP/1.1 101");
  if (!ok) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

// The normal client: one kept-alive connection from 127.0.0.1, a request every kHealthEvery.
class HealthProbe {
 public:
  enum Phase { opening, holding, closing, phases };
  explicit HealthProbe(int port) : port_(port), thread_([this] { run(); }) {}
  ~HealthProbe() { stop(); }
  void setPhase(Phase p) { phase_ = p; }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  void report() {
    const char* names[phases] = {"opening", "holding", "closing"};
    std::lock_guard lk(mu_);
    for (int p = 0; p < phases; ++p) {
      auto& v = ms_[p];
      std::sort(v.begin(), v.end());
      auto at = [&](double q) { return v.empty() ? 0.0 : v[std::min(v.size() - 1, size_t(q * double(v.size())))]; };
      std::printf("health while %-8s %5zu requests  p50 %7.2f ms  p99 %7.2f ms  max %7.2f ms  failed %d\n", names[p],
                  v.size(), at(0.5), at(0.99), v.empty() ? 0.0 : v.back(), failed_[p]);
    }
  }
  // p99 over the phases in which the other connections are open.
  double p99WhileLoaded() {
    std::lock_guard lk(mu_);
    std::vector<double> all = ms_[opening];
    all.insert(all.end(), ms_[holding].begin(), ms_[holding].end());
    std::sort(all.begin(), all.end());
    return all.empty() ? 1e9 : all[std::min(all.size() - 1, size_t(0.99 * double(all.size())))];
  }
  int failures() {
    std::lock_guard lk(mu_);
    return failed_[opening] + failed_[holding] + failed_[closing];
  }

 private:
  bool ask(int fd) {
    if (!sendAll(fd, "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) return false;
    std::string got = readHead(fd);
    auto end = got.find("\r\n\r\n");
    if (end == std::string::npos || !got.starts_with("HTTP/1.1 200")) return false;
    auto cl = got.find("Content-Length: ");
    size_t want = cl == std::string::npos ? 0 : size_t(std::atol(got.c_str() + cl + 16));
    size_t have = got.size() - end - 4;
    char buf[256];
    while (have < want) {
      ssize_t n = ::recv(fd, buf, std::min(sizeof buf, want - have), 0);
      if (n <= 0) return false;
      have += size_t(n);
    }
    return true;
  }
  void run() {
    int fd = -1;
    while (!stop_) {
      if (fd < 0) fd = connectFrom(-kPerAddress, port_);  // from 127.0.0.1, an address of its own
      auto t0 = Clock::now();
      bool ok = fd >= 0 && ask(fd);
      double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      {
        std::lock_guard lk(mu_);
        if (ok)
          ms_[phase_].push_back(ms);
        else
          ++failed_[phase_];
      }
      if (!ok && fd >= 0) {
        ::close(fd);
        fd = -1;
      }
      std::this_thread::sleep_for(kHealthEvery);
    }
    if (fd >= 0) ::close(fd);
  }

  int port_;
  std::atomic<bool> stop_{false};
  std::atomic<Phase> phase_{opening};
  std::mutex mu_;
  std::vector<double> ms_[phases];
  int failed_[phases] = {};
  std::thread thread_;
};

// Reads and drops what the server sent (events, pings); marks connections it closed.
void drain(std::vector<Conn>& conns, int closedBy[kinds]) {
  char buf[4096];
  for (auto& c : conns) {
    if (!c.open || c.kind == idle) continue;
    for (;;) {
      ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      c.open = false;
      ++closedBy[c.kind];
      break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s PORT SERVER_PID TOKEN [IDLE SLOW EVENTS WS HOLD_S]\n", argv[0]);
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const pid_t pid = pid_t(std::atoi(argv[2]));
  const std::string token = argv[3];
  int want[kinds] = {2000, 200, 1000, 1000};
  for (int k = 0; k < kinds && 4 + k < argc; ++k) want[k] = std::atoi(argv[4 + k]);
  const auto hold = std::chrono::seconds(argc > 8 ? std::atoi(argv[8]) : 10);

  // Thousands of sockets: take all the descriptors the hard limit allows.
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0) {
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }

  HealthProbe probe(port);
  std::this_thread::sleep_for(200ms);
  const ServerStats before = sample(pid);
  print("before", before);
  ServerStats peak = before;
  auto keepPeak = [&] {
    ServerStats s = sample(pid);
    peak.threads = std::max(peak.threads, s.threads);
    peak.rssKiB = std::max(peak.rssKiB, s.rssKiB);
    peak.fds = std::max(peak.fds, s.fds);
  };

  std::vector<Conn> conns;
  int opened[kinds] = {}, refused[kinds] = {}, closedBy[kinds] = {};
  auto openUntil = Clock::now() + kOpenBudget;
  int index = 0;
  for (int k = 0; k < kinds; ++k) {
    for (int i = 0; i < want[k] && Clock::now() < openUntil; ++i, ++index) {
      int fd = openConn(Kind(k), index, port, token);
      if (fd < 0) {
        ++refused[k];
        continue;
      }
      conns.push_back({fd, Kind(k)});
      ++opened[k];
      if (index % 500 == 0) keepPeak();
    }
  }
  for (int k = 0; k < kinds; ++k)
    std::printf("opened %-12s %5d of %5d (%d failed)\n", kKindName[k], opened[k], want[k], refused[k]);

  probe.setPhase(HealthProbe::holding);
  auto holdUntil = Clock::now() + hold;
  auto nextLine = Clock::now();
  while (Clock::now() < holdUntil) {
    drain(conns, closedBy);
    if (Clock::now() >= nextLine) {
      // Slow clients go on sending headers, a line a second, never the blank line that ends them.
      for (auto& c : conns)
        if (c.open && c.kind == slow && !sendAll(c.fd, "X-Slow: 1\r\n")) {
          c.open = false;
          ++closedBy[slow];
        }
      nextLine += 1s;
      keepPeak();
    }
    std::this_thread::sleep_for(100ms);
  }
  drain(conns, closedBy);
  keepPeak();
  print("during", peak);
  for (int k = 0; k < kinds; ++k)
    if (closedBy[k]) std::printf("the server closed %d %s connections while held\n", closedBy[k], kKindName[k]);

  probe.setPhase(HealthProbe::closing);
  for (auto& c : conns) ::close(c.fd);
  conns.clear();
  auto releaseUntil = Clock::now() + kReleaseWait;
  ServerStats after = sample(pid);
  while (after.fds > before.fds && Clock::now() < releaseUntil) {
    std::this_thread::sleep_for(100ms);
    after = sample(pid);
  }
  probe.stop();
  print("after", after);
  probe.report();

  const long threadCap = 2L * long(std::thread::hardware_concurrency()) + 32;
  const double p99 = probe.p99WhileLoaded();
  bool held = opened[idle] + opened[slow] + opened[events] + opened[ws] == want[0] + want[1] + want[2] + want[3];
  std::printf("all connections opened: %s\n", held ? "yes" : "NO");
  std::printf("health p99 while loaded %.2f ms (goal < 50): %s; failed requests %d\n", p99, p99 < 50 ? "ok" : "ABOVE GOAL",
              probe.failures());
  std::printf("peak threads %ld (cap %ld): %s\n", peak.threads, threadCap, peak.threads < threadCap ? "ok" : "ABOVE CAP");
  std::printf("peak rss %.1f MiB (goal < 96): %s\n", peak.rssKiB / 1024.0, peak.rssKiB < 96 * 1024 ? "ok" : "ABOVE GOAL");
  std::printf("descriptors released: %s (%ld before, %ld after)\n", after.fds <= before.fds ? "ok" : "NO", before.fds,
              after.fds);
  return 0;
}
