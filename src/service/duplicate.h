#pragma once
// DuplicateService: finds media files that are the same content. Each file gets a cheap
// fingerprint (SparseFileHash: MD5 over three 1 MiB blocks, or the whole file when it is
// 3 MiB or smaller, followed by "-" and the size), stored in the record's file_hash so later
// runs hash only new records. Records with equal fingerprints form a group; one is chosen as
// the primary (pickPrimary) and the others are marked as duplicates of it. Nothing is deleted;
// Unmark clears every mark. Progress goes to the event hub under the topic "duplicate".
//
// Owned by the service container; stateless, so any thread may call it. A run works inside
// the caller's request, one file at a time; two runs at once write the same values.
#include <cstdint>
#include <string>
#include <vector>

#include "model/media.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/json/json.h"

namespace corvanta::log {
class Logger;
}
namespace corvanta::repository {
struct Container;
}

namespace corvanta::service {

class Hub;

// Files above this size are sampled in three blocks of kSampleBlock bytes.
inline constexpr int64_t kSparseHashThreshold = 3 * 1048576;
inline constexpr int64_t kSampleBlock = 1048576;

// "<md5 hex>-<size>"; errors of opening, reading and seeking are returned as they are.
Result<std::string> SparseFileHash(const std::string& path);

struct DuplicateGroup {
  std::string Hash;
  model::Media Primary;
  std::vector<model::Media> Duplicates;
};

struct DuplicateReport {
  int64_t TotalScanned = 0;
  int64_t GroupsFound = 0;
  int64_t ItemsMarked = 0;
  std::vector<DuplicateGroup> Groups;  // null in JSON when empty
};
json::Json toJson(const DuplicateReport& r);

// Sorts the group (stable): "matched" records first, then larger files, then smaller IDs;
// returns the first.
model::Media pickPrimary(std::vector<model::Media>& group);

class DuplicateService {
 public:
  DuplicateService(log::Logger& log, repository::Container& repo, Hub& hub);

  // Over the live records of one library, or of all when libraryID is empty. A cancelled ctx
  // ends the hashing: the report so far comes back with the context's error, no mark written.
  Result<DuplicateReport> Detect(const Context& ctx, const std::string& libraryID) const;
  // Clears is_duplicate and duplicate_of on the marked live records; returns how many.
  Result<int64_t> Unmark(const Context& ctx, const std::string& libraryID) const;

 private:
  // Marks every record of the group but the primary; returns how many were written.
  int64_t markGroup(const Context& ctx, const DuplicateGroup& g) const;

  log::Logger& log_;
  repository::Container& repo_;
  Hub& hub_;
};

}  // namespace corvanta::service
