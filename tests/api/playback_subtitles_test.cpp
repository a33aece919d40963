// Sidecar subtitles through the router over real files: discovery cases (a table of small
// folders), conversion by extension, and subtitle paths that try to leave the video's folder.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "api/playback_fixture.h"

namespace corvanta::apitest {
namespace {

namespace fs = std::filesystem;

const char* kSecret = "SECRET-CONTENT 00:00:01,000 --> 00:00:02,000";

// Query-component encoding: everything but unreserved characters and "/".
std::string encode(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Bytes are taken as unsigned because a negative char would be invalid for isalnum() and would
  // index hex out of bounds. Each byte is encoded by itself, so a space becomes %20 and a letter
  // of two UTF-8 bytes becomes two escapes. A percent sign becomes %25, so text that is already
  // encoded must be joined on afterwards.
  for (unsigned char ch : s) {
    if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.' || ch == '~' || ch == '/') {
      out += char(ch);
    } else {
      out += '%';
      out += hex[ch >> 4];
      out += hex[ch & 15];
    }
  }
  return out;
}

class Subtitles : public PlaybackApiTest {
 protected:
  // A folder below the temporary directory with the video and the given files ("name/" is a
  // folder); returns the stored record.
  model::Media movieIn(const std::string& folder, const std::vector<std::string>& files,
                       const std::string& video = "Movie.mkv") {
    for (const auto& f : files) {
      // A name with a trailing slash becomes an empty folder, even if it ends in ".srt/", which is
      // how a folder is made to look like a subtitle.
      if (f.ends_with("/")) fs::create_directories(dir_.file(folder + "/" + f));
      else dir_.write(folder + "/" + f, "x");
    }
    // The video is plain text, so listing and serving subtitles can't depend on reading it. The
    // folder's name also becomes the record's title.
    dir_.write(folder + "/" + video, "not really a video");
    return addMedia(folder, dir_.file(folder + "/" + video));
  }
  Answer list(const std::string& mediaID) { return call("GET", "/api/media/" + mediaID + "/subtitles", "", alice_tok_); }
  Answer serve(const std::string& mediaID, const std::string& path) {
    return call("GET", "/api/subtitles/" + mediaID + "?path=" + encode(path), "", alice_tok_);
  }
};

TEST_F(Subtitles, DiscoveryCases) {
  struct Track {
    std::string lang, rel, codec;
  };
  struct Case {
    std::string name;
    std::vector<std::string> files;
    std::vector<Track> want;
  };
  // Within a folder the tracks follow the bytes of the file names: English.srt comes before
  // eng.srt because "E" sorts before "e", although "eng" as a language would come first. Matching
  // to the video ignores case, but "und" is given only when the stem equals the video's exactly,
  // so movie.VTT beside Movie.mkv has the language "movie". In the four sub-folders a name needn't
  // match the video at all.
  const Case cases[] = {
      {"names beside the video",
       {"Movie.srt", "Movie.en.srt", "Movie.zh-CN.ass", "Movie.Chinese.srt", "Other.srt", "Movie.txt", "Movie.nfo"},
       {{"chinese", "Movie.Chinese.srt", "srt"},
        {"en", "Movie.en.srt", "srt"},
        {"und", "Movie.srt", "srt"},
        {"zh-cn", "Movie.zh-CN.ass", "ass"}}},
      {"every subtitle of a subs folder", {"subs/English.srt", "subs/eng.srt", "subs/notes.txt"},
       {{"english", "subs/English.srt", "srt"}, {"eng", "subs/eng.srt", "srt"}}},
      {"names and extensions in lower case", {"MOVIE.EN.SRT", "movie.VTT", "Movi.srt"},
       {{"en", "MOVIE.EN.SRT", "srt"}, {"movie", "movie.VTT", "vtt"}}},
      {"the four folders in order", {"sub/a.srt", "Subs/b.ass", ".sub/c.vtt", "subs/d.ssa", "other/e.srt"},
       {{"d", "subs/d.ssa", "ssa"}, {"b", "Subs/b.ass", "ass"}, {"a", "sub/a.srt", "srt"}, {"c", ".sub/c.vtt", "vtt"}}},
      {"folders are not entered", {"Movie.dir.srt/", "subs/deeper/x.srt", "subs/Movie.dir.srt/"}, {}},
      {"nothing to find", {}, {}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    // A folder for each case keeps the files of one from turning up as tracks in the next.
    const std::string folder = "discover" + std::to_string(i);
    auto movie = movieIn(folder, c.files);
    auto a = list(movie.ID);
    ASSERT_EQ(a.status, 200) << c.name << " " << a.body;
    // With nothing found the list is null, not an empty array, so the whole body is compared as
    // text.
    if (c.want.empty()) {
      EXPECT_EQ(a.body, R"({"tracks":null})") << c.name;
      continue;
    }
    Json want = Json::array();
    for (const auto& t : c.want) {
      Json j = Json::object();
      j["lang"] = t.lang;
      // The label repeats the language, and the url is sent empty. A client plays a track by
      // giving its path back to the serving route.
      j["label"] = t.lang;
      j["path"] = dir_.file(folder + "/" + t.rel);
      j["url"] = "";
      j["codec"] = t.codec;
      want.push_back(j);
    }
    EXPECT_EQ(a.json()["tracks"], want) << c.name;
  }
}

TEST_F(Subtitles, DiscoveryLeavesOutLinksThatLeadOutside) {
  dir_.write("outside/Movie.srt", kSecret);
  dir_.write("outside/subs/x.srt", kSecret);
  // Has to run before the links are made, because it creates the folder they go into. real/y.srt
  // lies in a folder that isn't searched under its own name.
  auto movie = movieIn("linked", {"Movie.srt", "real/y.srt"});
  const std::string folder = dir_.file("linked");
  ASSERT_EQ(::symlink(dir_.file("outside/Movie.srt").c_str(), (folder + "/Movie.out.srt").c_str()), 0);
  // A link whose target stays inside the folder is listed, so links aren't refused as such; what
  // counts is where they lead.
  ASSERT_EQ(::symlink((folder + "/Movie.srt").c_str(), (folder + "/Movie.in.srt").c_str()), 0);
  // Here the folder itself is the link, so x.srt inside it is an ordinary file and can be ruled
  // out only by resolving the folder.
  ASSERT_EQ(::symlink(dir_.file("outside/subs").c_str(), (folder + "/subs").c_str()), 0);
  ASSERT_EQ(::symlink((folder + "/real").c_str(), (folder + "/sub").c_str()), 0);  // a folder link inside
  ASSERT_EQ(::symlink((folder + "/gone.srt").c_str(), (folder + "/Movie.dangling.srt").c_str()), 0);

  auto a = list(movie.ID);
  ASSERT_EQ(a.status, 200) << a.body;
  std::vector<std::string> paths;
  Json body = a.json();
  for (const auto& t : body["tracks"]) paths.push_back(t["path"]);
  // Tracks keep the path by which they were found: y.srt appears below "sub", the link, not below
  // "real".
  EXPECT_EQ(paths, (std::vector<std::string>{folder + "/Movie.in.srt", folder + "/Movie.srt", folder + "/sub/y.srt"}));
  // Listing and serving have to agree on links, or a listed track would fail when it is played.
  for (const auto& p : paths) EXPECT_EQ(serve(movie.ID, p).status, 200) << p;
}

TEST_F(Subtitles, ServedAsWebVTTByExtension) {
  // Conversion changes the CRLF line ends to LF, the comma in the times to a dot, and closes the
  // cue with an empty line.
  const std::string srt = "1\r\n00:00:01,000 --> 00:00:02,500\r\nHello, there\r\n";
  std::string ass = "[Script Info]\nTitle: x\nScriptType: v4.00+\n\n[V4+ Styles]\nFormat: Name\nStyle: Default\n\n[Events]\n";
  ass += "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
  ass += "Comment: 0,0:00:00.00,0:00:01.00,Default,,0,0,0,,no\n";
  // Has only four of the ten fields that Format names, so there is no text and no cue comes of it.
  // The Comment line above gives none either.
  ass += "Dialogue: 0,0:00:00.50,0:00:00.90,Default\n";
  // Text is the last field and has a comma of its own, so splitting must stop after nine commas or
  // "world" would be lost. The tags in braces are dropped.
  ass += "Dialogue: 0,0:00:01.50,0:00:03.00,Default,,0,0,0,,{\\i1}Hello, world{\\i0}\r\n";  // line 12
  // The cue number is the event's line counted from zero, with [Script Info] as 0 and the skipped
  // lines included. Hundredths of a second become thousandths: 1.50 turns into 01.500.
  const std::string assVTT = "WEBVTT\n\n12\n00:00:01.500 --> 00:00:03.000\nHello, world\n\n";
  // A file that is already WebVTT goes out byte for byte, so its short times and its tags stay.
  const std::string vtt = "WEBVTT\n\n00:01.000 --> 00:02.000\n<b>as is</b>\n";
  struct Case {
    std::string file, content, want;
  };
  const Case cases[] = {
      {"Movie.srt", srt, "WEBVTT\n\n1\n00:00:01.000 --> 00:00:02.500\nHello, there\n\n"},
      {"Movie.EN.SRT", "1\n00:00:03,000 --> 00:00:04,000\nBye\n", "WEBVTT\n\n1\n00:00:03.000 --> 00:00:04.000\nBye\n\n"},
      {"Movie.ass", ass, assVTT},
      {"subs/any.SSA", ass, assVTT},
      {"Movie.vtt", vtt, vtt},
  };
  auto movie = movieIn("convert", {});
  for (const auto& c : cases) {
    // Written after the record was stored, so serving must look at the disk for each request
    // instead of relying on a list made earlier.
    dir_.write("convert/" + c.file, c.content);
    auto a = serve(movie.ID, dir_.file("convert/" + c.file));
    ASSERT_EQ(a.status, 200) << c.file << " " << a.body;
    EXPECT_EQ(a.body, c.want) << c.file;
    EXPECT_EQ(a.header("Content-Type"), "text/vtt; charset=utf-8");
    EXPECT_EQ(a.header("Cache-Control"), "public, max-age=3600");
  }
}

TEST_F(Subtitles, ServeFailures) {
  auto movie = movieIn("fail", {"Movie.txt", "Movie.dir.srt/"});
  const std::string folder = dir_.file("fail");
  ASSERT_EQ(::mkfifo((folder + "/Movie.fifo.srt").c_str(), 0600), 0);  // must not block the worker
  struct Case {
    std::string path, error;
  };
  // Movie.txt exists and is still refused, because its extension isn't one that can be converted.
  // The other three have a good extension and fail on opening or reading, each with its own text.
  // Nobody opens the writing end of the FIFO, so an ordinary blocking open would wait for ever.
  const Case cases[] = {
      {folder + "/Movie.txt", "unsupported subtitle format"},
      {folder + "/Movie.missing.srt", "open " + folder + "/Movie.missing.srt: no such file or directory"},
      {folder + "/Movie.dir.srt", "read " + folder + "/Movie.dir.srt: is a directory"},
      {folder + "/Movie.fifo.srt", "read " + folder + "/Movie.fifo.srt: not a regular file"},
  };
  for (const auto& c : cases) {
    auto a = serve(movie.ID, c.path);
    EXPECT_EQ(a.status, 404) << c.path;
    EXPECT_EQ(a.json()["error"], c.error) << c.path;
    EXPECT_EQ(a.header("Content-Type"), "application/json; charset=utf-8") << c.path;
    EXPECT_EQ(a.header("Cache-Control"), "") << "an error is not cached: " << c.path;
  }

  auto noPath = call("GET", "/api/subtitles/" + movie.ID, "", alice_tok_);
  EXPECT_EQ(noPath.status, 400);
  EXPECT_EQ(noPath.body, R"({"error":"missing path"})");
  // An empty path is treated like an absent one.
  EXPECT_EQ(call("GET", "/api/subtitles/" + movie.ID + "?path=", "", alice_tok_).body, R"({"error":"missing path"})");

  // The file stays on disk while its record is trashed, so the 404 below can come only from the
  // record.
  auto binned = movieIn("binned", {"Movie.srt"});
  trash(binned);
  for (const std::string& id : {std::string("no-such-media"), binned.ID}) {
    auto l = list(id);
    EXPECT_EQ(l.status, 404);
    EXPECT_EQ(l.body, R"({"error":"media not found"})");
    auto s = serve(id, dir_.file("binned/Movie.srt"));
    EXPECT_EQ(s.status, 404);
    EXPECT_EQ(s.body, R"({"error":"media not found"})");
  }
}

TEST_F(Subtitles, PathsNeverReachOutsideTheVideoFolder) {
  dir_.write("secret.srt", kSecret);
  dir_.write("MovieX/a.srt", kSecret);  // a sibling whose name starts with the folder's
  dir_.write("elsewhere/subs/b.srt", kSecret);
  auto movie = movieIn("Movie", {"Movie.srt", "Movie.nfo", "subs/ok.srt"});
  const std::string folder = dir_.file("Movie");
  ASSERT_EQ(::symlink(dir_.file("secret.srt").c_str(), (folder + "/Movie.out.srt").c_str()), 0);
  // "Subs" is a link beside the real "subs", so both names exist and the file system has to tell
  // upper from lower case.
  ASSERT_EQ(::symlink(dir_.file("elsewhere/subs").c_str(), (folder + "/Subs").c_str()), 0);
  // Relative to the process's own directory, so opening the path just as given would reach the
  // secret file.
  const std::string secretRel = fs::relative(dir_.file("secret.srt"), fs::current_path()).string();

  struct Case {
    std::string name, target;  // target: the request after "?path=" (already encoded)
  };
  // The answer is the same whether or not the target exists or has a subtitle extension, so the
  // place is checked before either. The folder itself is refused too: a path must lie below it.
  // The encoded separators climb two levels, to the parent of the temporary directory, and come
  // back in through that directory's name to secret.srt.
  const Case cases[] = {
      {"absolute outside", encode(dir_.file("secret.srt"))},
      {"system file", encode("/etc/passwd")},
      {"dot-dot", encode(folder + "/../secret.srt")},
      {"dot-dot from a sub-folder", encode(folder + "/subs/../../secret.srt")},
      {"sibling with the same prefix", encode(dir_.file("MovieX/a.srt"))},
      {"the folder itself", encode(folder)},
      {"the folder with a slash", encode(folder + "/")},
      {"relative to the working directory", encode(secretRel)},
      {"encoded separators", encode(folder) + "%2F..%2F..%2F" + encode(fs::path(dir_.path()).filename().string()) +
                                 "%2Fsecret.srt"},
      {"encoded dots and separators", encode(folder) + "%2F%2E%2E%2Fsecret.srt"},
      {"NUL byte", encode(folder + "/Movie.nfo") + "%00.srt"},  // open() would stop at the NUL
      {"file link out of the folder", encode(folder + "/Movie.out.srt")},
      {"folder link out of the folder", encode(folder + "/Subs/b.srt")},
  };
  for (const auto& c : cases) {
    auto a = call("GET", "/api/subtitles/" + movie.ID + "?path=" + c.target, "", alice_tok_);
    EXPECT_EQ(a.status, 404) << c.name;
    EXPECT_EQ(a.body, R"({"error":"path escape"})") << c.name;
  }

  // Names that only look like escapes stay names inside the folder: nothing is found.
  for (const std::string& target : {encode(folder + "/") + "%252F..%252Fsecret.srt", encode(folder + "/..\\..\\secret.srt")}) {
    auto a = call("GET", "/api/subtitles/" + movie.ID + "?path=" + target, "", alice_tok_);
    EXPECT_EQ(a.status, 404) << target;
    // The query is decoded once, so %252F becomes the literal characters %2F and no separator;
    // decoding twice would turn the name into a climb. A backslash is an ordinary character in a
    // POSIX file name. The "open" error with the folder in front shows that the name was looked up
    // inside.
    EXPECT_TRUE(a.json()["error"].get<std::string>().starts_with("open " + folder + "/")) << a.body;
  }
  // The real tracks still work.
  EXPECT_EQ(serve(movie.ID, folder + "/subs/../Movie.srt").status, 200);
  // Dots and doubled slashes aren't refused for their looks. The path is judged by where it ends
  // up, and both of these end inside the folder.
  EXPECT_EQ(serve(movie.ID, folder + "//subs/./ok.srt").status, 200);
}

}  // namespace
}  // namespace corvanta::apitest
