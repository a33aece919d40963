// Two real Emby-protocol client libraries (tests/clients/emby, installed by the project's
// install step) against the real binary, on a scanned library of an mp4, an mkv and an avi
// clip: the Node script signs in, browses, plays, reports, probes the stream and the
// transcoded HLS to their end with ffprobe, and logs out. Skips when the packages are absent.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <algorithm>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "e2e/playback_server.h"
#include "platform/process/run.h"
#include "support/test_clips.h"

namespace corvanta::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kClients = std::string(CORVANTA_SOURCE_DIR) + "/tests/clients/emby";

bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  for (size_t start = 0; start <= dirs.size();) {
    const size_t colon = std::min(dirs.find(':', start), dirs.size());
    if (colon > start && ::access((dirs.substr(start, colon - start) + "/" + program).c_str(), X_OK) == 0) return true;
    start = colon + 1;
  }
  return false;
}

class EmbyClientsE2E : public PlaybackServerTest {};

TEST_F(EmbyClientsE2E, ClassicAndNewerClientsBrowsePlayAndLogOut) {
  if (!fs::exists(kClients + "/node_modules/@jellyfin/sdk") || !fs::exists(kClients + "/node_modules/jellyfin-apiclient"))
    GTEST_SKIP() << "tests/clients/emby/node_modules is absent: run scripts/install-deps.sh";
  if (!onPath("node")) GTEST_SKIP() << "node is not installed";

  const std::string library = dir_.file("library");
  fs::create_directories(library);
  for (const char* clip : {"av.mp4", "video_only.mkv", "av.avi"}) {
    const std::string made = testClip(clip);
    ASSERT_FALSE(made.empty()) << clip;
    fs::copy_file(made, library + "/" + clip);
  }
  start({{"CORVANTA_TRANSCODER_SEGMENT_SECONDS", "1"}, {"CORVANTA_TRANSCODER_MAX_HEIGHT", "180"}});
  const std::map<std::string, std::string> json{{"Authorization", "Bearer " + token_},
                                                {"Content-Type", "application/json"}};
  auto created = httpRequest(server_->port(), "POST", "/api/libraries", json,
                             nlohmann::json{{"name", "Clips"}, {"path", library}, {"type", "movie"}}.dump());
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string libraryID = nlohmann::json::parse(created.body)["id"];
  auto scanned = httpRequest(server_->port(), "POST", "/api/libraries/" + libraryID + "/scan", json, "", 60s);
  ASSERT_EQ(scanned.status, 200) << scanned.body;

  process::ProcessOptions opts;
  opts.argv = {"node", kClients + "/drive.mjs", "http://127.0.0.1:" + std::to_string(server_->port()) + "/emby",
               "admin", kAdminPassword};
  opts.captureStdout = true;
  opts.captureStderr = true;
  opts.timeout = 240s;
  auto run = process::run(Context::background(), opts);
  ASSERT_TRUE(run) << run.error().message();
  ASSERT_TRUE(run->status.success()) << run->errorOutput << "\n" << server_->stderrText();

  // The last line is the report; the classic client chats on standard output before it.
  std::string out = run->output;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  auto report = nlohmann::json::parse(out.substr(out.rfind('\n') + 1), nullptr, false);
  ASSERT_TRUE(report.is_object()) << run->output;
  // The first 64 KiB, or the whole file when it is smaller.
  for (const char* client : {"classic", "newer"}) {
    const auto& r = report[client];
    EXPECT_EQ(r["read"].get<int64_t>(), std::min<int64_t>(65536, r["size"].get<int64_t>())) << report.dump();
    EXPECT_GT(r["size"].get<int64_t>(), 0) << report.dump();
  }
  // Both streams of each clip read to their end: some 50 video frames and the audio packets.
  for (const auto& packets : {report["classic"]["packets"], report["newer"]["hlsPackets"]}) {
    ASSERT_EQ(packets.size(), 2u) << report.dump();
    for (const auto& n : packets) EXPECT_GE(n.get<int>(), 40) << report.dump();
  }
  // The device tokens never reached the log, in query or header form.
  EXPECT_EQ(server_->stderrText().find("api_key="), std::string::npos);
}

}  // namespace
}  // namespace corvanta::testing
