// Sidecar subtitle matching, language guessing and the conversions to WebVTT.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "service/subtitle_convert.h"

namespace corvanta::service {
namespace {

// The tag is what is left of the name once the base is taken off, in lower case. "Movie.en" leaves
// "en", while "Movie-English" keeps its dash because only a dot counts as the separator. With
// nothing left, as for "Movie" or an empty name, the answer is "und".
TEST(DetectLang, Table) {
  struct Case {
    const char* name;
    const char* base;
    const char* want;
  };
  const Case cases[] = {
      {"Movie", "Movie", "und"},
      {"Movie.en", "Movie", "en"},
      {"Movie.zh-CN", "Movie", "zh-cn"},
      {"Movie.pt_BR", "Movie", "pt_br"},
      {"Movie.Chinese", "Movie", "chinese"},       // too long for a tag: the whole suffix
      {"Movie.forced.en", "Movie", "en"},          // the tag at the end wins
      {"Movie-English", "Movie", "-english"},
      {"MOVIE.EN", "Movie", "en"},                 // prefix is case-sensitive; the tag still matches
      {"English", "Movie", "english"},
      {"eng", "Movie", "eng"},
      {"x", "Movie", "x"},
      {"", "Movie", "und"},
  };
  for (const auto& c : cases) EXPECT_EQ(detectLang(c.name, c.base), c.want) << c.name;
}

// With three parts the hour is padded on the left to two digits and the fraction on the right to
// three. The side matters: ".4" means 400 ms, so it has to become ".400" and not ".004".
TEST(NormaliseTimecode, Table) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"0:00:01.50", "00:00:01.500"},
      {" 1:02:03.4 ", "01:02:03.400"},
      {"10:00:00.123", "10:00:00.123"},
      {"0:00:05", "00:00:05"},      // no fraction to pad
      {"00:01.50", "00:01.50"},     // not three parts: as given, trimmed
      {"1:2:3:4", "1:2:3:4"},
  };
  for (const auto& c : cases) EXPECT_EQ(normaliseTimecode(c.in), c.want) << c.in;
}

// The first cue uses CRLF and the second LF, and both come out as LF. Only timing lines swap the
// comma for a dot, so "Hello, there" keeps its own. One line break is added at the end, which is
// why even an empty input gives a third "\n" after the header.
TEST(SrtToVTT, TimingCommasBecomeDotsAndTextIsKept) {
  const std::string srt =
      "1\r\n00:00:01,000 --> 00:00:02,500\r\nHello, there\r\n\r\n"
      "2\n00:00:03,000 --> 00:00:04,000\nBye\n";
  EXPECT_EQ(srtToVTT(srt),
            "WEBVTT\n\n"
            "1\n00:00:01.000 --> 00:00:02.500\nHello, there\n\n"
            "2\n00:00:03.000 --> 00:00:04.000\nBye\n\n");
  EXPECT_EQ(srtToVTT(""), "WEBVTT\n\n\n");
}

TEST(AssToVTT, DialogueLinesBecomeCuesNumberedByLine) {
  std::string ass;
  // Twelve lines, indexes 0 to 11, that must give no cue. The last is a Dialogue line with three
  // fields instead of ten, so it is dropped, yet it still counts towards the numbering of the cues
  // that follow.
  const char* head[] = {"[Script Info]", "Title: x", "ScriptType: v4.00+", "", "[V4+ Styles]",
                        "Format: Name, Fontname", "Style: Default,Arial", "", "[Events]",
                        "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text",
                        "Comment: 0,0:00:00.00,0:00:01.00,Default,,0,0,0,,not shown", "Dialogue: 0,0:00:01.00,short"};
  for (const char* line : head) ass += std::string(line) + "\r\n";
  ass += "Dialogue: 0,0:00:01.50,0:00:03.00,Default,,0,0,0,,{\\i1}Hello, world{\\i0}\r\n";  // index 12
  // Leading blanks do not hide a Dialogue line. The text is everything after the ninth comma, so
  // its own comma in "two, really" survives, while the override blocks in braces are removed.
  ass += "  Dialogue: 1,1:02:03.4,1:02:05.25,Sign,Bob,0,0,0,fx,Line one\\NLine two, {\\b1}really{\\b0}\n";
  EXPECT_EQ(assToVTT(ass),
            "WEBVTT\n\n"
            "12\n00:00:01.500 --> 00:00:03.000\nHello, world\n\n"
            "13\n01:02:03.400 --> 01:02:05.250\nLine one\\NLine two, really\n\n");
}

// The case of the extension is ignored, and a .vtt body is passed through untouched, without a
// second header.
TEST(ToWebVTT, ChosenByExtension) {
  const std::string srt = "1\n00:00:01,000 --> 00:00:02,000\nHi\n";
  const std::string ass = "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,Hi";
  EXPECT_EQ(toWebVTT("/m/a.SRT", srt).value(), srtToVTT(srt));
  EXPECT_EQ(toWebVTT("/m/a.vtt", "WEBVTT\n\nraw").value(), "WEBVTT\n\nraw");
  // The single Dialogue line has index 0, hence cue number 0. It needs no [Events] section before
  // it to be recognised.
  EXPECT_EQ(toWebVTT("/m/a.ssa", ass).value(), "WEBVTT\n\n0\n00:00:01.000 --> 00:00:02.000\nHi\n\n");
  EXPECT_EQ(toWebVTT("/m/a.Ass", ass).value(), assToVTT(ass));
  // In the last path ".srt" belongs to a folder and the file "a" has no extension, so only the
  // final path component may decide the format.
  for (const char* path : {"/m/a.txt", "/m/noext", "/m/x.srt/a"}) {
    auto r = toWebVTT(path, srt);
    ASSERT_FALSE(r) << path;
    EXPECT_TRUE(is(r.error(), ErrUnsupportedSubtitleFormat));
    EXPECT_EQ(r.error().message(), "unsupported subtitle format");
  }
}

// A directory tree held in memory; folders missing from the map cannot be read.
struct FakeTree {
  std::map<std::string, std::vector<DirEntry>> folders;
  // Every folder the code asks for, in order, including those that cannot be read.
  std::vector<std::string> asked;
  // The returned function holds a pointer to this tree, so the tree must stay alive and in place
  // while it is used.
  ListDir lister() {
    return [this](const std::string& folder) -> std::optional<std::vector<DirEntry>> {
      asked.push_back(folder);
      auto it = folders.find(folder);
      // An unreadable folder is reported as nullopt, which differs from a readable one with no
      // entries.
      if (it == folders.end()) return std::nullopt;
      return it->second;
    };
  }
};

// Beside the video a file must carry the video's base name; in the sub-folders any name with a
// subtitle extension will do.
TEST(DiscoverSidecars, NameRulesExtensionsAndOrder) {
  FakeTree tree;
  // Listed out of order on purpose of the sort check. "Other.srt" fails the name rule, .mkv and
  // .txt fail the extension rule, and "Movie.extras.srt" would pass both but is a folder.
  tree.folders["/lib/Movie"] = {
      {"Other.srt"},         {"Movie.zh-CN.ass"}, {"Movie.mkv"},  {"Movie.srt"},       {"Movie.txt"},
      {"Movie.en.srt"},      {"Movie.Chinese.srt"}, {"Movie.extras.srt", true}, {"subs", true},
  };
  tree.folders["/lib/Movie/subs"] = {{"eng.srt"}, {"notes.txt"}, {"English.srt"}, {"deeper", true}};
  // "Subs" and "sub" are missing: skipped.
  tree.folders["/lib/Movie/.sub"] = {{"x.SSA"}, {"y.VtT"}};

  auto tracks = discoverSidecars("/lib/Movie/Movie.mkv", tree.lister());
  // The video's own folder comes first, then the four sub-folder names in a fixed order. A missing
  // one does not end the search, or "/lib/Movie/.sub" would never be reached.
  EXPECT_EQ(tree.asked, (std::vector<std::string>{"/lib/Movie", "/lib/Movie/subs", "/lib/Movie/Subs",
                                                  "/lib/Movie/sub", "/lib/Movie/.sub"}));
  // Folders keep the order in which they were asked, and files are sorted by name within each. The
  // sort goes by character code, capitals first: "English.srt" precedes "eng.srt", and
  // "Movie.Chinese.srt" precedes "Movie.en.srt". The codec is the extension in lower case, while
  // the path keeps its spelling.
  const std::vector<SubtitleTrack> want = {
      {"chinese", "chinese", "/lib/Movie/Movie.Chinese.srt", "", "srt"},
      {"en", "en", "/lib/Movie/Movie.en.srt", "", "srt"},
      {"und", "und", "/lib/Movie/Movie.srt", "", "srt"},
      {"zh-cn", "zh-cn", "/lib/Movie/Movie.zh-CN.ass", "", "ass"},
      {"english", "english", "/lib/Movie/subs/English.srt", "", "srt"},
      {"eng", "eng", "/lib/Movie/subs/eng.srt", "", "srt"},
      {"x", "x", "/lib/Movie/.sub/x.SSA", "", "ssa"},
      {"y", "y", "/lib/Movie/.sub/y.VtT", "", "vtt"},
  };
  EXPECT_EQ(tracks, want);
}

TEST(DiscoverSidecars, NamesAndExtensionsCompareInLowerCase) {
  FakeTree tree;
  // "Movi.srt" is one letter short of the base name and is left out.
  tree.folders["/m"] = {{"MOVIE.EN.SRT"}, {"movie.ASS"}, {"Movi.srt"}};
  auto tracks = discoverSidecars("/m/Movie.mkv", tree.lister());
  const std::vector<SubtitleTrack> want = {
      {"en", "en", "/m/MOVIE.EN.SRT", "", "srt"},
      {"movie", "movie", "/m/movie.ASS", "", "ass"},  // matched in lower case; its language is its name
  };
  EXPECT_EQ(tracks, want);
}

TEST(DiscoverSidecars, NothingReadableGivesNoTracks) {
  FakeTree tree;
  EXPECT_TRUE(discoverSidecars("/gone/Movie.mkv", tree.lister()).empty());
  // The video's folder and all four sub-folders are tried, even though the first could not be
  // read.
  EXPECT_EQ(tree.asked.size(), 5u);
}

TEST(DiscoverSidecars, FolderAndBaseNameOfThePath) {
  struct Case {
    const char* path;
    const char* folder;
    const char* subs;
    const char* base;
  };
  // Only the last extension goes, so "Movie.2020.mkv" gives "Movie.2020". Doubled slashes
  // collapse, and a bare file name lives in ".", whose sub-folder is written "subs" without a
  // leading "./".
  const Case cases[] = {
      {"/lib/Movie/Movie.2020.mkv", "/lib/Movie", "/lib/Movie/subs", "Movie.2020"},
      {"/Movie.mkv", "/", "/subs", "Movie"},
      {"Movie.mkv", ".", "subs", "Movie"},
      {"/a//b/NoExt", "/a/b", "/a/b/subs", "NoExt"},
      {"/a/b\\c.d\\Movie", "/a", "/a/subs", "b\\c.d\\Movie"},  // a "\" after the dot: no extension
  };
  for (const auto& c : cases) {
    EXPECT_EQ(videoFolder(c.path), c.folder) << c.path;
    // Index 0 is the video's own folder, so index 1 is the first sub-folder.
    EXPECT_EQ(sidecarFolders(c.path).at(1), c.subs) << c.path;
    EXPECT_EQ(videoBaseName(c.path), c.base) << c.path;
  }
}

TEST(SubtitleTrackJSON, KeysInDeclarationOrder) {
  SubtitleTrack t{"en", "en", "/m/Movie.en.srt", "", "srt"};
  // Comparing the whole text fixes the key order and shows that an empty url is still written.
  EXPECT_EQ(json::dump(toJSON(t)), R"({"lang":"en","label":"en","path":"/m/Movie.en.srt","url":"","codec":"srt"})");
}

}  // namespace
}  // namespace corvanta::service
