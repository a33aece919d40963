#pragma once
// Test support: runs the real server binary in a temporary working directory and talks plain
// HTTP/1.1 to it over loopback. Every process started here is stopped by PID in the destructor.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>

#include "support/temp_dir.h"

namespace corvanta::testing {

int freePort();

struct HttpReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  std::string header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? "" : it->second;
  }
};

// One request on a new connection ("Connection: close"); status 0 when the exchange failed.
HttpReply httpRequest(int port, const std::string& method, const std::string& target,
                      const std::map<std::string, std::string>& headers = {}, const std::string& body = {},
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));

class ServerProcess {
 public:
  // Starts the binary in `workdir` with the extra environment; the port is set through
  // CORVANTA_APP_PORT unless env already names one.
  ServerProcess(const std::string& workdir, std::map<std::string, std::string> env = {}, int port = 0);
  ~ServerProcess();

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  // Waits until stderr shows `needle` (true) or the process exits / the time passes (false).
  bool waitForLog(const std::string& needle, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool waitListening() { return waitForLog("\"msg\":\"listening\""); }
  // Sends sig and waits for the exit; returns the exit status, or -signal when killed.
  int stop(int sig = 15, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  int waitExit(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  std::string stderrText();

 private:
  void drain();
  pid_t pid_ = -1;
  int port_ = 0;
  int errFd_ = -1;
  std::string err_;
  int exitStatus_ = 0;
  bool exited_ = false;
};

}  // namespace corvanta::testing
