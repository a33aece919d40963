/*
 * Works out from a record and its library where the media file belongs, moves it there and stores
 * the new path. A library run lists the records and hands each one to the single-record operation,
 * which builds the target, creates its folder, moves the file and only then updates the record.
 * That order means a failed move leaves the record pointing at the old path. A record already at
 * its target is left alone, so repeating a run is harmless for files that were placed before.
 */
#include "service/organizer.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "platform/fs/file_ops.h"
#include "platform/log/logger.h"
#include "repository/container.h"
#include "service/text.h"
#include "service/errors.h"

namespace corvanta::service {

namespace {

// The buffer holds 63 characters, enough for the short patterns used here. A pattern with one
// number ignores `b`. "%02d" pads but does not cut, so season 3 gives "03" and 112 stays "112".
std::string format2(const char* fmt, int a, int b = 0) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, a, b);
  return buf;
}

Error targetExists(const std::string& target) { return Error("target already exists: " + target); }

}  // namespace

json::Json toJson(const OrganizeResult& r) {
  json::Json out = {{"organized", r.Organized}, {"skipped", r.Skipped}};
  if (!r.Errors.empty()) out["errors"] = r.Errors;
  return out;
}

std::string sanitizeFilename(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '/':
      case '\\':
      case ':':
        out += ' ';
        break;
      case '*':
      case '?':
      case '"':
      case '<':
      case '>':
      case '|':
        break;
      default:
        out += c;
    }
  }
  return std::string(trimSpace(out));
}

std::string organizedPath(const model::Library& lib, const model::Media& m) {
  std::string name = sanitizeFilename(m.Title);
  if (name.empty()) name = "Unknown";
  // The extension includes its dot and keeps its case; it is empty for a file without one.
  const std::string ext = std::filesystem::path(m.Path).extension().string();
  std::filesystem::path target(lib.Path);
  if (lib.Type == "tv" || lib.Type == "anime") {
    target /= name;
    target /= format2("Season %02d", m.SeasonNum);
    target /= name + " - " + format2("S%02dE%02d", m.SeasonNum, m.EpisodeNum) + ext;
  } else {
    // A year of 0 or less counts as unknown and is left out: "Heat" with 1995 gives "Heat
    // (1995)/Heat (1995).mkv", without a year "Heat/Heat.mkv".
    const std::string folder = m.Year > 0 ? name + " (" + std::to_string(m.Year) + ")" : name;
    target /= folder;
    target /= folder + ext;
  }
  // Normalising works on the text alone and does not touch the disk. OrganizeMedia compares this
  // string with the stored path to see whether there is anything to move.
  return target.lexically_normal().string();
}

Status moveFile(const std::string& source, const std::string& target) {
  auto renamed = fs::renameNoReplace(source, target);
  // errno still belongs to the rename here; a call placed in between could overwrite it and send
  // the code down the wrong branch.
  if (!renamed && errno == EEXIST) return fail(targetExists(target));
  // Only EXDEV, source and target on different file systems, goes on to the copy; success and
  // other failures are returned as they are.
  if (renamed || errno != EXDEV) return renamed;
  auto staged = fs::copyBeside(source, target, 0644);
  if (!staged) return fail(staged.error());
  if (auto placed = fs::renameNoReplace(*staged, target); !placed) {
    // Saved before the unlink of the staged copy, which may change errno.
    const int err = errno;
    ::unlink(staged->c_str());
    return err == EEXIST ? fail(targetExists(target)) : placed;
  }
  (void)fs::syncDir(std::filesystem::path(target).parent_path().string());
  // The source goes last, once the copy is under its final name. If removing it fails, both files
  // exist, and OrganizeMedia returns before changing the record, which still names the source.
  if (::unlink(source.c_str()) != 0) return fail(fs::osError("remove", source, errno));
  return ok();
}

OrganizerService::OrganizerService(const config::Config&, log::Logger& log, repository::Container& repo)
    : log_(log), repo_(repo) {}

Result<std::string> OrganizerService::OrganizeMedia(const Context& ctx, const std::string& mediaID) const {
  auto media = repo_.Media.FindByID(ctx, mediaID);
  if (!media || !*media) return fail(ErrMediaNotFound);
  const model::Media& m = **media;
  auto lib = repo_.Library.FindByID(ctx, m.LibraryID);
  if (!lib || !*lib) return fail(ErrLibraryNotFound);
  const std::string target = organizedPath(**lib, m);
  // Returning the unchanged path is how OrganizeLibrary recognises a skipped record.
  if (target == m.Path) return target;
  std::error_code ec;
  const auto folder = std::filesystem::path(target).parent_path();
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(fs::osError("mkdir", folder.string(), ec.value()));
  if (auto moved = moveFile(m.Path, target); !moved) return fail(moved.error());
  if (auto updated = repo_.Media.SetPath(ctx, m.ID, target); !updated) return fail(updated.error());
  log_.info("organized", {{"media", m.ID}, {"from", m.Path}, {"to", target}});
  return target;
}

Result<OrganizeResult> OrganizerService::OrganizeLibrary(const Context& ctx, const std::string& libraryID) const {
  auto rows = repo_.Media.ListInLibrary(ctx, libraryID);
  if (!rows) return fail(rows.error());
  OrganizeResult res;
  // One record's failure is noted and the run goes on. `m` comes from the list read beforehand, so
  // m.Path is still the old path after a move and tells moved from skipped.
  for (const auto& m : *rows) {
    auto target = OrganizeMedia(ctx, m.ID);
    if (!target)
      res.Errors.push_back(m.Title + ": " + target.error().message());
    else if (*target == m.Path)
      ++res.Skipped;
    else
      ++res.Organized;
  }
  return res;
}

}  // namespace corvanta::service
