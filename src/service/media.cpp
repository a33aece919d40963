/*
 * Checks and normalises what callers pass in, then hands the work to the library and media
 * repositories. Library paths are made absolute and cleaned before they are stored, listing sizes
 * out of range are replaced by defaults, and stream addresses go through one shared check before
 * they are saved. Repository errors go back to the caller, except that SetSTRM and Reprobe report
 * a failed lookup as a missing record. Where an operation makes two repository calls, their order
 * decides what a failure leaves behind.
 */
#include "service/media.h"

#include <algorithm>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <limits>

#include "config/config.h"
#include "model/json_form.h"
#include "platform/log/logger.h"
#include "repository/container.h"
#include "service/episode_parser.h"
#include "service/ffprobe.h"

namespace corvanta::service {

namespace {

using model::Library;
using model::Media;

// A value out of range takes the fallback, not the nearest bound: a page size of 500 becomes 50,
// not 200.
int64_t clampOr(int64_t v, int64_t max, int64_t fallback) { return v < 1 || v > max ? fallback : v; }

// "/a/./b/../c/" -> "/a/c": no "." or ".." elements, no repeated or trailing separators.
std::string cleanAbsolute(const std::filesystem::path& p) {
  // Works on the text alone and does not look at the disk, so ".." removes the element before it
  // even when that element is a symbolic link. Both loops below stop at one character, which keeps
  // "/" itself intact.
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  // POSIX leaves "//" at the start implementation-defined; Linux treats it as "/".
  while (s.size() > 1 && s[0] == '/' && s[1] == '/') s.erase(0, 1);
  return s;
}

}  // namespace

json::Json toJson(const SeasonGroup& g) { return {{"season", g.Season}, {"episodes", model::toJson(g.Episodes)}}; }

Result<std::string> absolutePath(const std::string& path) {
  // The system would read the text only up to the NUL: another folder than the one asked for.
  if (path.find('\0') != std::string::npos) return fail(wrap("invalid path", Error("NUL byte in path")));
  std::filesystem::path p(path);
  if (p.is_relative()) {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (ec) return fail(wrap("invalid path", Error(ec.message())));
    p = cwd / p;
  }
  return cleanAbsolute(p);
}

MediaService::MediaService(const config::Config&, log::Logger& log, repository::Container& repo)
    : log_(log), repo_(repo) {}

Result<Library> MediaService::CreateLibrary(const Context& ctx, const std::string& name, const std::string& path,
                                            const std::string& kind) const {
  if (name.empty() || path.empty()) return fail("name and path required");
  auto abs = absolutePath(path);
  if (!abs) return fail(abs.error());
  // The folder is checked before the insert, so a mistyped path is refused without leaving a
  // library row. The message names the absolute path, which shows the caller what a relative one
  // was resolved to.
  struct stat st {};
  if (::stat(abs->c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return fail("path is not an accessible directory: " + *abs);

  Library lib;
  lib.Name = name;
  // The cleaned form is stored, so "/srv/films/" and "/srv/./films" both end up as "/srv/films".
  lib.Path = *abs;
  lib.Type = kind.empty() ? "movie" : kind;
  lib.Enabled = true;
  if (auto st2 = repo_.Library.Create(ctx, lib); !st2) return fail(st2.error());
  return lib;
}

Result<std::vector<Library>> MediaService::ListLibraries(const Context& ctx) const { return repo_.Library.List(ctx); }

Status MediaService::DeleteLibrary(const Context& ctx, const std::string& libraryID) const {
  // Media first: if this step fails, the library row is still there and the deletion can be
  // repeated.
  if (auto st = repo_.Media.DeleteByLibrary(ctx, libraryID); !st) return st;
  return repo_.Library.Delete(ctx, libraryID);
}

Result<MediaListing> MediaService::ListMedia(const Context& ctx, const std::string& libraryID, int64_t page,
                                             int64_t pageSize) const {
  // Must come before the offset is computed: it guarantees a page size of at least 1, and the
  // overflow check divides by it. Page 3 with size 50 gives offset 100.
  pageSize = clampOr(pageSize, kMaxPageSize, kDefaultPageSize);
  if (page <= 0) page = 1;
  // A page far beyond the end is just empty; keep the offset from overflowing.
  const int64_t offset = page - 1 > std::numeric_limits<int64_t>::max() / pageSize ? std::numeric_limits<int64_t>::max()
                                                                                   : (page - 1) * pageSize;
  auto listed = repo_.Media.ListByLibrary(ctx, libraryID, offset, pageSize);
  if (!listed) return fail(listed.error());
  return MediaListing{std::move(listed->Items), listed->Total};
}

Result<std::vector<Media>> MediaService::SearchMedia(const Context& ctx, const std::string& query,
                                                     int64_t limit) const {
  return repo_.Media.Search(ctx, query, clampOr(limit, kMaxSearchLimit, kDefaultSearchLimit));
}

Result<std::optional<Media>> MediaService::GetMedia(const Context& ctx, const std::string& mediaID) const {
  return repo_.Media.FindByID(ctx, mediaID);
}

Status MediaService::SoftDelete(const Context& ctx, const std::string& mediaID) const {
  return repo_.Media.SoftDelete(ctx, mediaID);
}

Status MediaService::RestoreDeleted(const Context& ctx, const std::string& mediaID) const {
  return repo_.Media.Restore(ctx, mediaID);
}

Result<std::vector<Media>> MediaService::ListRecycleBin(const Context& ctx, int64_t limit) const {
  return repo_.Media.ListDeleted(ctx, clampOr(limit, kMaxRecycleLimit, kDefaultRecycleLimit));
}

Status MediaService::PurgeDeleted(const Context& ctx, const std::string& mediaID) const {
  return repo_.Media.Purge(ctx, mediaID);
}

Result<std::vector<SeasonGroup>> MediaService::ListSeasons(const Context& ctx, const std::string& libraryID) const {
  auto rows = repo_.Media.ListBySeason(ctx, libraryID);
  if (!rows) return fail(rows.error());
  // Rows arrive ordered by season, so each season's rows are one run.
  std::vector<SeasonGroup> groups;
  // Only the last group is compared, so seasons 1, 1, 2 give two groups, while unordered rows 1,
  // 2, 1 would give three. The records are moved out of the rows, which must not be read
  // afterwards.
  for (auto& m : *rows) {
    if (groups.empty() || groups.back().Season != m.SeasonNum) groups.push_back(SeasonGroup{m.SeasonNum, {}});
    groups.back().Episodes.push_back(std::move(m));
  }
  return groups;
}

namespace {

// Every STRM address is played by ffmpeg and redirected to: only web addresses, and nothing
// that could break a header line.
Result<std::string> strmAddress(const std::string& url) {
  std::string address(text::trimSpace(url));
  if (!address.starts_with("http://") && !address.starts_with("https://")) return fail(ErrSTRMScheme);
  // The cast matters where char is signed: bytes of UTF-8 text from 0x80 up would be negative
  // there and count as control characters.
  if (std::any_of(address.begin(), address.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
    return fail(ErrSTRMControl);
  return address;
}

}  // namespace

Result<std::string> MediaService::SetSTRM(const Context& ctx, const std::string& mediaID,
                                          const std::string& url) const {
  auto checked = strmAddress(url);
  if (!checked) return fail(checked.error());
  const std::string& address = *checked;
  auto found = repo_.Media.FindByID(ctx, mediaID);
  // A lookup that fails and a record that does not exist give the same error here.
  if (!found || !*found) return fail(ErrMediaNotFound);
  if (auto set = repo_.Media.SetSTRMURL(ctx, mediaID, address); !set) return fail(set.error());
  return address;
}

Status MediaService::ClearSTRM(const Context& ctx, const std::string& mediaID) const {
  // Goes straight to the repository, because strmAddress would refuse an empty address.
  return repo_.Media.SetSTRMURL(ctx, mediaID, std::string());
}

Result<Media> MediaService::ImportSTRM(const Context& ctx, const std::string& libraryID, const std::string& title,
                                       const std::string& url) const {
  auto address = strmAddress(url);
  if (!address) return fail(address.error());
  Media m;
  m.LibraryID = libraryID;
  m.Title = title;
  // There is no local file, so the address also serves as the path; Reprobe later hands that path
  // to the prober.
  m.Path = *address;
  m.STRMURL = *address;
  m.Container = "strm";
  if (auto st = repo_.Media.Insert(ctx, m); !st) return fail(st.error());
  return m;
}

Status MediaService::Reprobe(const Context& ctx, const std::string& mediaID, const Prober* prober) const {
  auto found = repo_.Media.FindByID(ctx, mediaID);
  if (!found || !*found) return fail(ErrMediaNotFound);
  // The probe runs before anything is written, so its failure cannot leave a half-updated record.
  auto probed = probeWith(prober, ctx, (*found)->Path);
  if (!probed) return fail(probed.error());
  model::MediaProbe fields;
  fields.DurationSec = probed->DurationSec;
  fields.Width = probed->Width;
  fields.Height = probed->Height;
  fields.VideoCodec = probed->VideoCodec;
  fields.AudioCodec = probed->AudioCodec;
  fields.Container = probed->Container;
  return repo_.Media.SetProbed(ctx, mediaID, fields);
}

}  // namespace corvanta::service
