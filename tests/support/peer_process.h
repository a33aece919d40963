#pragma once
// Test support: one real download-client peer (qbittorrent-nox, transmission-daemon or aria2c)
// started on 127.0.0.1 through tests/peers/serve_peer.sh with a throw-away data folder, and
// stopped by PID (the script's process group) when the handle goes. The script also stops the
// peer by itself when the test process is gone.
#include <memory>
#include <string>

#include "platform/process/process.h"
#include "support/temp_dir.h"

namespace corvanta::testing {

// Known credentials of the peers.
inline constexpr const char* kPeerUser = "tester";
inline constexpr const char* kPeerPassword = "s3cret-Pass";

class PeerProcess {
 public:
  enum class Kind { QBittorrent, Transmission, Aria2 };

  // The peer, ready to answer; null with `why` filled when its program is not installed or
  // it did not come up (then the test skips or fails with that text).
  static std::unique_ptr<PeerProcess> start(Kind kind, const std::string& user, const std::string& password,
                                            std::string& why);
  ~PeerProcess();

  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  const TempDir& dir() const { return dir_; }

 private:
  PeerProcess() = default;
  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<process::Process> proc_;
};

// True when the program is on PATH.
bool programInstalled(const std::string& name);

}  // namespace corvanta::testing
