// Memory a hostile client can make the real server spend: requests that name huge files as
// subtitles, and deeply nested JSON, each many at once; the server's peak resident size
// (VmHWM) must stay within a bound of where it started.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <vector>

#include "e2e/playback_server.h"
#include "platform/client/url.h"

namespace corvanta::testing {
namespace {

constexpr int64_t kBoundKiB = 64 << 10;  // 64 MiB over the starting peak

// A field of /proc/<pid>/status in KiB ("VmHWM", "VmRSS").
int64_t statusKiB(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field + ":")) return std::stoll(line.substr(field.size() + 1));
  return -1;
}

void sparseFile(const std::string& path, off_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

class HostileInputE2E : public PlaybackServerTest {};

TEST_F(HostileInputE2E, HugeFilesNamedAsSubtitlesAreRefusedUnread) {
  start();
  std::filesystem::create_directories(dir_.file("media"));
  sparseFile(dir_.file("media/film.mkv"), off_t(1) << 30);
  sparseFile(dir_.file("media/film.srt"), off_t(1) << 30);
  const std::string id = addMedia(dir_.file("media/film.mkv"));
  const int64_t before = statusKiB(server_->pid(), "VmHWM");
  ASSERT_GT(before, 0);

  struct Case {
    std::string file, error;
  } cases[] = {{"film.mkv", "unsupported subtitle format"}, {"film.srt", "subtitle file too large"}};
  for (const auto& c : cases) {
    std::vector<std::future<HttpReply>> replies;
    const std::string target = "/api/subtitles/" + id + "?path=" + client::queryEscape(dir_.file("media/" + c.file));
    for (int i = 0; i < 4; ++i) replies.push_back(std::async(std::launch::async, [&] { return get(target); }));
    for (auto& r : replies) {
      auto reply = r.get();
      EXPECT_EQ(reply.status, 404) << c.file;
      EXPECT_EQ(reply.body, "{\"error\":\"" + c.error + "\"}") << c.file;
    }
  }
  EXPECT_LT(statusKiB(server_->pid(), "VmHWM") - before, kBoundKiB);
}

TEST_F(HostileInputE2E, DeeplyNestedBodiesCostNoMemory) {
  start();
  const int64_t before = statusKiB(server_->pid(), "VmHWM");
  const std::string body(1000 * 1000, '[');
  std::vector<std::future<HttpReply>> replies;
  for (int i = 0; i < 64; ++i)
    replies.push_back(std::async(std::launch::async, [&] {
      return httpRequest(server_->port(), "PATCH", "/api/me",
                         {{"Authorization", "Bearer " + token_}, {"Content-Type", "application/json"}}, body,
                         std::chrono::seconds(60));
    }));
  for (auto& r : replies) {
    auto reply = r.get();
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, "{\"error\":\"json: nesting deeper than 64 levels\"}");
  }
  // Each body is held while it is read (64 MB in all); parsing it must add nothing on top.
  EXPECT_LT(statusKiB(server_->pid(), "VmHWM") - before, kBoundKiB + 64 * 1000);
}

}  // namespace
}  // namespace corvanta::testing
