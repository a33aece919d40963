// The pure rules of the Emby item answers: ticks against seconds and milliseconds, the short
// container name, comma lists, and which containers a device profile plays directly.
#include <gtest/gtest.h>

#include "model/media.h"
#include "service/emby_compat.h"

namespace corvanta::service {
namespace {

TEST(EmbyTicks, Arithmetic) {
  // Checked at compile time, which also requires secondsToTicks to stay usable in constant
  // expressions.
  static_assert(secondsToTicks(1) == 10'000'000);
  EXPECT_EQ(secondsToTicks(5400), 54'000'000'000);
  EXPECT_EQ(secondsToTicks(40LL * 3600 * 24 * 365), 12'614'400'000'000'000);  // 40 years fit
  EXPECT_EQ(msToTicks(123'456), 1'234'560'000);
  // A millisecond is 10,000 ticks and the remainder is dropped: 1,234,567,891 gives 123,456.
  // Negative ticks give 0, not -1.
  for (auto [ticks, ms] : {std::pair<int64_t, int64_t>{0, 0}, {9'999, 0}, {10'000, 1}, {1'234'567'891, 123'456},
                           {-10'000, 0}, {54'000'000'000, 5'400'000}})
    EXPECT_EQ(ticksToMs(ticks), ms) << ticks;
  EXPECT_EQ(msToTicks(ticksToMs(secondsToTicks(7))), secondsToTicks(7));
}

TEST(EmbyContainer, ShortNameFromTheExtension) {
  struct Case {
    const char *path, *prober, *want;
  } cases[] = {
      {"/m/a.mp4", "mov,mp4,m4a,3gp,3g2,mj2", "mp4"},
      {"/m/b.MKV", "matroska,webm", "mkv"},
      {"/m/c.avi", "avi", "avi"},
      {"/m/d.e/f", "matroska,webm", "matroska"},
      {"/m/noext", "", ""},
      {"/m/trailing.", "avi", "avi"},
  };
  // A file extension wins and is lower-cased. Without one, the first name of the prober's list is
  // used as it stands, hence "matroska" and not "mkv" for /m/d.e/f, where the dot belongs to the
  // folder.
  for (const auto& c : cases) {
    model::Media m;
    m.Path = c.path;
    m.Container = c.prober;
    EXPECT_EQ(embyContainer(m), c.want) << c.path;
  }
}

TEST(EmbyList, SplitsTrimsAndDropsEmpties) {
  EXPECT_EQ(embyList(" Movie, Episode ,,"), (std::vector<std::string>{"Movie", "Episode"}));
  EXPECT_TRUE(embyList("").empty());
  EXPECT_EQ(embyList("one"), std::vector<std::string>{"one"});
}

TEST(EmbyDeviceProfile, DirectPlayContainers) {
  struct Case {
    const char* body;
    std::vector<std::pair<const char*, bool>> accepts;
  } cases[] = {
      {"", {{"avi", true}}},
      {"not json", {{"avi", true}}},
      {R"({"MaxStreamingBitrate":1})", {{"avi", true}}},
      {R"({"DeviceProfile":{}})", {{"mp4", false}}},
      {R"({"DeviceProfile":{"DirectPlayProfiles":[{"Container":"mp4, M4V","Type":"Video"},{"Container":"mkv"}]}})",
       {{"mp4", true}, {"m4v", true}, {"mkv", true}, {"avi", false}}},
      {R"({"DeviceProfile":{"DirectPlayProfiles":[{"Container":"avi","Type":"Audio"},{"Type":"Video"}]}})",
       {{"avi", true}, {"webm", true}}},
      {R"({"DeviceProfile":{"DirectPlayProfiles":[{"Container":"avi","Type":"Audio"},7,{"Container":3}]}})",
       {{"avi", true}, {"mp4", true}}},
      {R"({"DeviceProfile":{"DirectPlayProfiles":[{"Container":"avi","Type":"Audio"}]}})", {{"avi", false}}},
  };
  // With no readable DeviceProfile everything is accepted, but a profile without direct play
  // entries accepts nothing. An entry without a Type counts as video and one without a Container
  // matches any container. Audio entries do not count: alone, the avi one leaves avi refused.
  // Entries of the wrong JSON type do not make the parse fail.
  for (const auto& c : cases) {
    const auto profile = parseDeviceProfile(c.body);
    for (auto [container, want] : c.accepts) EXPECT_EQ(profile.accepts(container), want) << c.body << " " << container;
  }
}

}  // namespace
}  // namespace corvanta::service
