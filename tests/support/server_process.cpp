/*
 * Runs the server as a child process and sends it plain HTTP requests over loopback. The child's
 * stderr comes through a non-blocking pipe that drain() empties into err_, so the log text grows
 * across calls and waitForLog() also finds lines from before it was called. Both waitForLog() and
 * waitExit() may reap the child; exited_ records that, so its PID is not waited for or signalled
 * again. Requests need a listening server, so waitListening() comes before httpRequest().
 */
#include "support/server_process.h"

#include <random>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace corvanta::testing {

// Below the kernel's ephemeral range (32768 and up by default), so a port handed out here is
// never given to the listeners tests open on port 0 between this check and the server's bind.
int freePort() {
  // Each process seeds its own generator, so test processes running side by side are unlikely to
  // try the same ports.
  static std::mt19937 pick(std::random_device{}());
  std::uniform_int_distribution<int> range(20000, 32000);
  for (int attempt = 0; attempt < 200; ++attempt) {
    int port = range(pick);
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    bool free = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    if (free) return port;
  }
  throw std::runtime_error("no free port below the ephemeral range");
}

HttpReply httpRequest(int port, const std::string& method, const std::string& target,
                      const std::map<std::string, std::string>& headers, const std::string& body,
                      std::chrono::milliseconds timeout) {
  HttpReply reply;
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return reply;
  }
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  for (auto& [k, v] : headers) req += k + ": " + v + "\r\n";
  // A POST, PUT or PATCH without a body still states a length of 0, so the server need not guess
  // whether one follows.
  if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH")
    req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n" + body;
  ::send(s, req.data(), req.size(), MSG_NOSIGNAL);

  std::string raw;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[65536];
  for (;;) {
    // The timeout covers the whole reply: each poll gets only the time still left, so a slow
    // trickle of data cannot stretch it.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{s, POLLIN, 0};
    if (::poll(&p, 1, int(left.count())) <= 0) break;
    ssize_t n = ::recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
    raw.append(buf, size_t(n));
  }
  ::close(s);

  auto headEnd = raw.find("\r\n\r\n");
  if (headEnd == std::string::npos || raw.compare(0, 5, "HTTP/") != 0) return reply;
  // In "HTTP/1.1 200 OK" the first digit of the status is at index 9.
  reply.status = std::atoi(raw.c_str() + 9);
  size_t pos = raw.find("\r\n") + 2;
  while (pos < headEnd) {
    auto eol = raw.find("\r\n", pos);
    auto line = raw.substr(pos, eol - pos);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      for (auto& ch : name) ch = char(std::tolower(static_cast<unsigned char>(ch)));
      auto value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      reply.headers[name] = value;
    }
    pos = eol + 2;
  }
  reply.body = raw.substr(headEnd + 4);
  if (reply.header("transfer-encoding") == "chunked") {
    std::string decoded, &b = reply.body;
    size_t i = 0;
    while (i < b.size()) {
      auto eol = b.find("\r\n", i);
      if (eol == std::string::npos) break;
      size_t len = std::stoul(b.substr(i, eol - i), nullptr, 16);
      if (len == 0) break;
      decoded += b.substr(eol + 2, len);
      // Skips the data and its closing CRLF. For "5\r\nhello\r\n0\r\n\r\n", eol is 1 and len is 5,
      // so the data starts at 3 and i becomes 10, the start of the final zero chunk.
      i = eol + 2 + len + 2;
    }
    reply.body = decoded;
  }
  return reply;
}

ServerProcess::ServerProcess(const std::string& workdir, std::map<std::string, std::string> env, int port) {
  port_ = port ? port : freePort();
  // A port named in env wins over the port argument, and port_ then follows it so that port()
  // matches what the server is told.
  if (!env.count("CORVANTA_APP_PORT")) env["CORVANTA_APP_PORT"] = std::to_string(port_);
  else port_ = std::atoi(env["CORVANTA_APP_PORT"].c_str());

  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto name = kv.substr(0, kv.find('='));
    // Settings inherited from the caller's shell are left out so they cannot change the test, and
    // names given in env are dropped here so that they do not appear twice.
    if (name.rfind("CORVANTA_", 0) == 0 || name == "ADMIN_INITIAL_PASSWORD" || env.count(name)) continue;
    envs.push_back(kv);
  }
  for (auto& [k, v] : env) envs.push_back(k + "=" + v);
  // envp points into the strings of envs, so envs must not change from here on.
  std::vector<char*> envp;
  for (auto& s : envs) envp.push_back(s.data());
  envp.push_back(nullptr);

  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The copy on descriptor 2 does not carry O_CLOEXEC, so the child keeps its stderr while the
  // original pipe ends close at exec.
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 2);
  posix_spawn_file_actions_addchdir_np(&fa, workdir.c_str());
  std::string bin = CORVANTA_BINARY;
  char* argv[] = {bin.data(), nullptr};
  if (posix_spawn(&pid_, bin.c_str(), &fa, nullptr, argv, envp.data()) != 0)
    throw std::runtime_error("spawn failed: " + bin);
  posix_spawn_file_actions_destroy(&fa);
  ::close(pipefd[1]);
  // Only the read end becomes non-blocking: drain() stops when the pipe is empty, while the
  // server's own writes are unaffected.
  errFd_ = pipefd[0];
  ::fcntl(errFd_, F_SETFL, O_NONBLOCK);
}

ServerProcess::~ServerProcess() {
  if (!exited_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (errFd_ >= 0) ::close(errFd_);
}

void ServerProcess::drain() {
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(errFd_, buf, sizeof buf);
    if (n <= 0) break;
    err_.append(buf, size_t(n));
  }
}

std::string ServerProcess::stderrText() {
  drain();
  return err_;
}

bool ServerProcess::waitForLog(const std::string& needle, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    drain();
    if (err_.find(needle) != std::string::npos) return true;
    if (!exited_) {
      int st;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        exited_ = true;
        exitStatus_ = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
      }
    }
    if (exited_) {
      // Output written between the last drain and the exit is still in the pipe.
      drain();
      return err_.find(needle) != std::string::npos;
    }
    pollfd p{errFd_, POLLIN, 0};
    ::poll(&p, 1, 20);
  }
  return false;
}

int ServerProcess::waitExit(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!exited_ && std::chrono::steady_clock::now() < deadline) {
    int st;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      exited_ = true;
      exitStatus_ = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
      break;
    }
    // Keeps the pipe from filling up, which would block a server that logs while shutting down.
    drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  drain();
  // -1000 means still running; it lies outside both the exit codes 0 to 255 and the negated signal
  // numbers.
  if (!exited_) return -1000;
  return exitStatus_;
}

int ServerProcess::stop(int sig, std::chrono::milliseconds timeout) {
  if (!exited_) ::kill(pid_, sig);
  return waitExit(timeout);
}

}  // namespace corvanta::testing
