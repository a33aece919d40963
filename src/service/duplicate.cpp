/*
 * Finds records with equal content by fingerprinting their files, grouping equal fingerprints and
 * marking all but one record of a group as duplicates. Detect runs in strict phases: it fills in
 * missing fingerprints, groups the rows in memory, then picks a primary and writes the marks group
 * by group. Fingerprints are saved as they are made, so an interrupted run keeps its hashing work,
 * while marks are written only after all hashing is over. Failures on single records are logged
 * and skipped; a failed row query or a cancelled context ends the run.
 */
#include "service/duplicate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <map>

#include "model/json_form.h"
#include "platform/crypto/hash.h"
#include "platform/fs/file_ops.h"
#include "platform/log/logger.h"
#include "repository/container.h"
#include "service/ws_hub.h"

namespace corvanta::service {

namespace {

using model::Media;

// Exactly buf.size() bytes from offset; a short read is an error.
Status readBlock(int fd, const std::string& path, int64_t offset, std::string& buf) {
  // pread may deliver fewer bytes than asked, so the loop continues from what is done until the
  // block is full. Zero bytes means the file ended early, for example because it shrank after its
  // size was taken.
  size_t done = 0;
  while (done < buf.size()) {
    ssize_t n = ::pread(fd, buf.data() + done, buf.size() - done, off_t(offset + int64_t(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(fs::osError("read", path, errno));
    if (n == 0) return fail("read " + path + ": unexpected EOF");
    done += size_t(n);
  }
  return ok();
}

}  // namespace

Result<std::string> SparseFileHash(const std::string& path) {
  if (path.empty()) return fail("empty path");
  UniqueFd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!f.valid()) return fail(fs::osError("open", path, errno));
  struct stat st {};
  if (::fstat(f.get(), &st) != 0) return fail(fs::osError("stat", path, errno));
  const int64_t size = st.st_size;
  crypto::MD5Stream md5;
  std::string buf(size_t(kSampleBlock), '\0');  // one buffer for every block
  // Above the threshold the three blocks cannot overlap. A file of 4 MiB is read at offsets 0,
  // 1572864 and 3145728, each for 1048576 bytes. Changing either constant alone could make blocks
  // overlap or put an offset below zero.
  if (size > kSparseHashThreshold) {
    for (int64_t offset : {int64_t(0), size / 2 - kSampleBlock / 2, size - kSampleBlock}) {
      if (auto st = readBlock(f.get(), path, offset, buf); !st) return fail(st.error());
      md5.update(buf);
    }
  } else {
    for (;;) {
      ssize_t n = ::read(f.get(), buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(fs::osError("read", path, errno));
      if (n == 0) break;
      // Only the n bytes just read are hashed; the rest of the buffer may still hold an earlier
      // block.
      md5.update(std::string_view(buf.data(), size_t(n)));
    }
  }
  // The size keeps files of different length apart even when their sampled blocks are equal.
  // Stored fingerprints are compared as whole strings, so a change of this format or of the
  // sampling would stop new ones from matching old ones.
  return crypto::hex(md5.finish()) + "-" + std::to_string(size);
}

json::Json toJson(const DuplicateReport& r) {
  // Starts as null and becomes an array at the first push_back.
  json::Json groups = nullptr;
  for (const auto& g : r.Groups) {
    groups.push_back({{"hash", g.Hash}, {"primary", model::toJson(g.Primary)}, {"duplicates", model::toJson(g.Duplicates)}});
  }
  return {{"total_scanned", r.TotalScanned}, {"groups_found", r.GroupsFound}, {"items_marked", r.ItemsMarked},
          {"groups", groups}};
}

// A matched record of 1 GB wins over an unmatched one of 4 GB, because size counts only between
// records of equal match state. The ID settles the remaining ties, so the choice does not depend
// on row order. The caller's vector stays sorted afterwards.
Media pickPrimary(std::vector<Media>& group) {
  std::stable_sort(group.begin(), group.end(), [](const Media& a, const Media& b) {
    const bool am = a.ScrapeStatus == "matched", bm = b.ScrapeStatus == "matched";
    if (am != bm) return am;
    if (a.SizeBytes != b.SizeBytes) return a.SizeBytes > b.SizeBytes;
    return a.ID < b.ID;
  });
  return group.front();
}

DuplicateService::DuplicateService(log::Logger& log, repository::Container& repo, Hub& hub)
    : log_(log), repo_(repo), hub_(hub) {}

Result<DuplicateReport> DuplicateService::Detect(const Context& ctx, const std::string& libraryID) const {
  auto rows = repo_.Media.ListInLibrary(ctx, libraryID);
  if (!rows) return fail(rows.error());
  DuplicateReport report;
  report.TotalScanned = int64_t(rows->size());
  // Counts with the same condition the loop below uses to skip rows, so progress has a fixed
  // total. Files that fail to hash are not counted as done, so progress may end below that total.
  const int64_t toHash = std::count_if(rows->begin(), rows->end(),
                                       [](const Media& m) { return m.FileHash.empty() && !m.Path.empty(); });
  int64_t hashed = 0;
  for (auto& m : *rows) {
    // Cancellation is noticed between files, not within one.
    if (ctx.cancelled()) return fail(Error(ctx.reason()));
    if (!m.FileHash.empty() || m.Path.empty()) continue;
    auto fp = SparseFileHash(m.Path);
    if (!fp) {
      log_.debug("hash failed", {{"path", m.Path}, {"error", fp.error()}});
      continue;
    }
    m.FileHash = *fp;
    // If saving fails, the fingerprint still serves this run through the row in memory, and a
    // later run has to hash the file again.
    if (auto w = repo_.Media.SetFileHash(ctx, m.ID, m.FileHash); !w)
      log_.warn("hash persist failed", {{"error", w.error()}});
    ++hashed;
    hub_.Publish(std::string(topic::Duplicate), topic::duplicateProgress(hashed, toHash, m.Title));
  }

  // Groups in the order their first record came, records in row order inside each.
  std::map<std::string, size_t> groupOf;
  std::vector<std::vector<Media>> groups;
  for (const auto& m : *rows) {
    // Rows without a path or whose file could not be hashed are left out, or they would all form
    // one group under the empty fingerprint.
    if (m.FileHash.empty()) continue;
    // The map holds an index into groups, taken before the new group is appended. Fingerprints A,
    // B, A give A index 0 and B index 1, and the third row joins group 0.
    auto [it, fresh] = groupOf.try_emplace(m.FileHash, groups.size());
    if (fresh) groups.emplace_back();
    groups[it->second].push_back(m);
  }
  for (auto& members : groups) {
    if (members.size() < 2) continue;
    // pickPrimary reorders members, so the duplicates below follow in rank order, not row order.
    DuplicateGroup g{members.front().FileHash, pickPrimary(members), {}};
    for (const auto& m : members)
      if (m.ID != g.Primary.ID) g.Duplicates.push_back(m);
    // Marks are written before g is moved into the report. The group is reported even when some of
    // its marks fail; only ItemsMarked shows the difference.
    report.ItemsMarked += markGroup(ctx, g);
    report.Groups.push_back(std::move(g));
  }
  report.GroupsFound = int64_t(report.Groups.size());
  hub_.Publish(std::string(topic::Duplicate), topic::duplicateFinished(report.GroupsFound, report.ItemsMarked));
  return report;
}

int64_t DuplicateService::markGroup(const Context& ctx, const DuplicateGroup& g) const {
  int64_t marked = 0;
  for (const auto& m : g.Duplicates) {
    // One failed write does not stop the rest of the group; it is only missing from the count.
    if (auto w = repo_.Media.MarkDuplicate(ctx, m.ID, g.Primary.ID); !w) {
      log_.warn("dup mark failed", {{"error", w.error()}});
      continue;
    }
    ++marked;
  }
  return marked;
}

Result<int64_t> DuplicateService::Unmark(const Context& ctx, const std::string& libraryID) const {
  return repo_.Media.UnmarkDuplicates(ctx, libraryID);
}

}  // namespace corvanta::service
