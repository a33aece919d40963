/*
 * Starts a download client through a shell script and waits until it is ready. start() checks
 * PATH, picks a port, spawns the script with a data folder and credentials, then polls for a file
 * named "ready" in that folder. The unique_ptr owns the half-started peer meanwhile, so a failing
 * return after the spawn also stops the process through the destructor.
 */
#include "support/peer_process.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "support/server_process.h"

namespace corvanta::testing {

bool programInstalled(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  // Empty PATH entries are skipped rather than taken as the current directory.
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && ::access((std::filesystem::path(dir) / name).c_str(), X_OK) == 0) return true;
  return false;
}

std::unique_ptr<PeerProcess> PeerProcess::start(Kind kind, const std::string& user, const std::string& password,
                                                std::string& why) {
  const char* program = kind == Kind::QBittorrent    ? "qbittorrent-nox"
                        : kind == Kind::Transmission ? "transmission-daemon"
                                                     : "aria2c";
  const char* name = kind == Kind::QBittorrent ? "qbt" : kind == Kind::Transmission ? "transmission" : "aria2";
  if (!programInstalled(program)) {
    why = std::string(program) + " is not installed (scripts/install-deps.sh installs it)";
    return nullptr;
  }
  // The constructor is private, so std::make_unique cannot be used here.
  std::unique_ptr<PeerProcess> peer(new PeerProcess());
  peer->port_ = freePort();
  process::ProcessOptions opts;
  opts.argv = {"bash",
               std::string(CORVANTA_SOURCE_DIR) + "/tests/peers/serve_peer.sh",
               name,
               peer->dir_.path().string(),
               std::to_string(peer->port_),
               user,
               password};
  opts.stderrToParent = true;
  auto proc = process::spawn(Context::background(), opts);
  if (!proc) {
    why = "cannot start " + std::string(program) + ": " + proc.error().message();
    return nullptr;
  }
  peer->proc_ = std::move(*proc);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(peer->dir_.path() / "ready")) {
    // A script that has exited will not create the file, so the loop ends without using up the 20
    // seconds.
    if (!peer->proc_->running() || std::chrono::steady_clock::now() > until) {
      why = std::string(program) + " did not come up on port " + std::to_string(peer->port_);
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return peer;
}

PeerProcess::~PeerProcess() {
  // proc_ is null when nothing was spawned. The process is stopped here, before the members go,
  // because dir_ then removes the data folder it works in.
  if (proc_) proc_->terminate(std::chrono::seconds(5));
}

}  // namespace corvanta::testing
