// Season/episode numbers and search text from file names.
#include <gtest/gtest.h>

#include "service/episode_parser.h"

namespace corvanta::service {
namespace {

TEST(ParseEpisode, Forms) {
  struct Case {
    const char* path;
    EpisodeNumber want;
  };
  const Case cases[] = {
      {"/tv/Show/Show.S01E05.1080p.mkv", {1, 5}},
      {"Show 2x13.mp4", {2, 13}},
      {"Show - EP07.mkv", {1, 7}},
      {"Show E7.avi", {1, 7}},
      {"Show.Ep.3.mkv", {1, 3}},
      {"Show.s2e103.mkv", {2, 103}},
      {"Show.S01E02E03.mkv", {1, 2}},       // the first pair
      {"Show 1x02 S03E04.mkv", {3, 4}},     // S/E is tried before NxE
      {"Show.1920x1080.mkv", {20, 108}},    // a resolution reads as NxE
      {"第 12 集.mp4", {1, 12}},
      {"某剧 第12话.mkv", {1, 12}},
      {"[字幕组] 某番 第05話 [1080p].mp4", {1, 5}},
      {"Show - 07.mkv", {0, 0}},
      {"Show E1000.mkv", {0, 0}},           // four digits are no episode
      {"Episode 07.mkv", {0, 0}},
      {"/tv/Show.S02E01/Episode 07.mkv", {0, 0}},  // folders do not count
      {"Show.1x05", {0, 0}},                // ".1x05" is the extension
      {"", {0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseEpisode(c.path), c.want) << c.path;
}

TEST(CleanQuery, Table) {
  struct Case {
    const char* raw;
    const char* query;
    int year;
  };
  const Case cases[] = {
      {R"(D:\Movies\The.Matrix.1999.1080p.BluRay.x264-GROUP.mkv)", "the matrix group", 1999},
      {"Breaking.Bad.S01E02.720p.mkv", "breaking bad", 0},
      {"[SubGroup] Some Anime - 05 [1080p].mkv", "some anime 05", 0},
      {"2001.A.Space.Odyssey.1968.mkv", "a space odyssey 1968", 2001},
      {"Cobweb.2023.WEB-DL.mkv", "cob", 2023},
      {"Show 1x05.avi", "show", 0},
      {"某剧 第12集.mp4", "某剧", 0},
      // noise tokens in their order: "webrip" goes before "web" would leave "rip"
      {"Movie.WEBRip.x265.HEVC.mkv", "movie", 0},
      {"The.Movie.2010.Blu-ray.DTS.mkv", "the movie", 2010},
      // the year's digits go everywhere, also inside longer numbers; a second year stays
      {"Movie 1999 Part 19991.mkv", "movie part 1", 1999},
      {"Film.1984.2049.mkv", "film 2049", 1984},
      {"Movie.12005.mkv", "movie 12005", 0},
      {"/movies/Heat (1995)/", "heat", 1995},  // trailing separator: no extension to cut
      {"The Matrix", "the matrix", 0},         // a stored title
      {"Mr. Robot", "mr", 0},                  // ". Robot" counts as an extension
      {"AMÉLIE.2001.mkv", "amélie", 2001},
      {"ΣΠΑΡΤΗ.mkv", "σπαρτη", 0},
      {"某剧\u3000第1集\u00a0.mkv", "某剧", 0},  // Unicode white space splits
      {"Show_Name-Part_Two.mp4", "show name part two", 0},
      {"", "", 0},
  };
  for (const auto& c : cases) {
    auto got = CleanQuery(c.raw);
    EXPECT_EQ(got.Query, c.query) << c.raw;
    EXPECT_EQ(got.Year, c.year) << c.raw;
  }
}

TEST(TextRules, LowerAndTrim) {
  EXPECT_EQ(text::toLower("ÀÉÎ ÖÜ \u0130 \u03A9 \u212A Ａ"), "àéî öü i \u03C9 k ａ");
  EXPECT_EQ(text::toLower("Caf\xC3"), "caf\uFFFD");      // truncated sequence
  EXPECT_EQ(text::toLower("a\xC0\x80z"), "a\uFFFD\uFFFDz");  // overlong form
  EXPECT_EQ(text::trimSpace("\u00a0 \t x y\r\n\u3000"), "x y");
  EXPECT_EQ(text::trimSpace(" \u2003 "), "");
}

}  // namespace
}  // namespace corvanta::service
