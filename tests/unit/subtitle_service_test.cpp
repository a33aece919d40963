// SubtitleService over a real store and real files, for what the routes cannot show: the
// error identities, a failed lookup told apart from a missing record, the output left alone
// on failure; and the path rules the confinement rests on.
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/log/logger.h"
#include "repository_fixture.h"
#include "service/confined_files.h"
#include "service/subtitle.h"

namespace corvanta::service {
namespace {

// One movie in its own folder, with a subtitle and a text file beside it. "secret.srt" lies one
// level higher: a valid subtitle type that must stay out of reach.
class SubtitleServiceTest : public testing::RepositoryTest {
 protected:
  void SetUp() override {
    RepositoryTest::SetUp();
    dir.write("Movie/Movie.mkv", "video");
    dir.write("Movie/Movie.en.srt", "1\n00:00:01,000 --> 00:00:02,000\nHi\n");
    dir.write("Movie/Movie.txt", "notes");
    dir.write("secret.srt", "secret");
    movie.Title = "Movie";
    movie.Path = dir.file("Movie/Movie.mkv");
    // The tests look the record up by movie.ID, which is not assigned here, so they rely on it
    // being filled in once this call returns.
    ASSERT_TRUE(repos->Media.Upsert(ctx, movie));
  }
  std::shared_ptr<log::Logger> logger = log::nop();
  model::Media movie;
};

TEST_F(SubtitleServiceTest, ServeWritesOnlyOnSuccessAndNamesItsErrors) {
  SubtitleService svc(*logger, *repos);
  struct Case {
    std::string mediaID, path;
    const Error* want;  // null: success
  };
  // Each failing row breaks one rule. The third path begins with the movie's folder as plain text,
  // and only resolving ".." shows that it leaves it. "Movie.txt" is inside the folder, so it gets
  // as far as the format check.
  const Case cases[] = {
      {movie.ID, dir.file("Movie/Movie.en.srt"), nullptr},
      {movie.ID, dir.file("secret.srt"), &ErrPathEscape},
      {movie.ID, dir.file("Movie/../secret.srt"), &ErrPathEscape},
      {movie.ID, dir.file("Movie/Movie.txt"), &ErrUnsupportedSubtitleFormat},
      {"no-such-id", dir.file("Movie/Movie.en.srt"), &ErrMediaNotFound},
  };
  for (const auto& c : cases) {
    // The text already in the output shows two things: success appends to it, and a failure leaves
    // it exactly as it was.
    std::string out = "kept|";
    auto st = svc.Serve(ctx, c.mediaID, c.path, out);
    if (!c.want) {
      ASSERT_TRUE(st) << c.path << ": " << st.error().message();
      EXPECT_EQ(out, "kept|WEBVTT\n\n1\n00:00:01.000 --> 00:00:02.000\nHi\n\n");
      continue;
    }
    ASSERT_FALSE(st) << c.path;
    EXPECT_TRUE(is(st.error(), *c.want)) << c.path << ": " << st.error().message();
    EXPECT_EQ(out, "kept|") << c.path;
  }
}

TEST_F(SubtitleServiceTest, AFailedLookupIsNotAMissingRecordForDiscover) {
  SubtitleService svc(*logger, *repos);
  auto found = svc.Discover(ctx, movie.ID);
  ASSERT_TRUE(found) << found.error().message();
  // Just one track: "Movie.txt" has no subtitle extension and "secret.srt" is in a folder that is
  // not searched.
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].Path, dir.file("Movie/Movie.en.srt"));

  auto missing = svc.Discover(ctx, "no-such-id");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(is(missing.error(), ErrMediaNotFound));

  // The record exists, so with a cancelled context the lookup itself is what fails. Cancelling a
  // derived context leaves ctx usable.
  auto cancelled = Context::withCancel(ctx);
  cancelled.cancel();
  auto failed = svc.Discover(cancelled, movie.ID);
  ASSERT_FALSE(failed);
  EXPECT_FALSE(is(failed.error(), ErrMediaNotFound)) << failed.error().message();
  // Serve reports any failed lookup as a missing record.
  std::string out;
  auto served = svc.Serve(cancelled, movie.ID, dir.file("Movie/Movie.en.srt"), out);
  ASSERT_FALSE(served);
  EXPECT_TRUE(is(served.error(), ErrMediaNotFound));
}

// Below means strictly inside, judged at a folder boundary: "/lib/MovieX/a.srt" starts with the
// letters of "/lib/Movie" but is not in it. The root "/" already ends in a slash, so adding
// another before comparing would reject "/a.srt".
TEST(ConfinedPaths, BelowAndClean) {
  struct Case {
    const char* root;
    const char* path;
    bool below;
  };
  const Case cases[] = {
      {"/lib/Movie", "/lib/Movie/a.srt", true},
      {"/lib/Movie", "/lib/Movie/subs/a.srt", true},
      {"/lib/Movie", "/lib/Movie", false},    // the folder itself
      {"/lib/Movie", "/lib/MovieX/a.srt", false},
      {"/lib/Movie", "/lib/Movi", false},
      {"/lib/Movie", "/lib", false},
      {"/", "/a.srt", true},
      {"/", "/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isBelow(c.root, c.path), c.below) << c.root << " " << c.path;

  // Step by step: "a", "b", then ".." drops "b", "c" is added, "." and the empty parts are
  // skipped, and "d" ends it, giving "/a/c/d". At the root ".." has nothing to drop.
  EXPECT_EQ(absoluteClean("/a/b/../c/./d//"), "/a/c/d");
  EXPECT_EQ(absoluteClean("/../.."), "/");
  char cwd[4096];
  ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
  // A relative path is resolved against the working directory. The root is handled apart because
  // joining it with "/y.srt" would double the slash.
  EXPECT_EQ(absoluteClean("x/../y.srt"), std::string(cwd) == "/" ? "/y.srt" : std::string(cwd) + "/y.srt");
}

}  // namespace
}  // namespace corvanta::service
