#pragma once
// Pruning of the HLS output tree: files older than a cut-off are removed, then the folders
// that were already old when the walk found them and are empty afterwards. A folder's own
// time is read before anything inside it is removed (removing a file renews it), so a folder
// whose old files were all pruned still goes, while a job folder created a moment ago and not
// yet written to stays. The folder of a running transcoding job always stays.
//
// Free functions without shared state; concurrent calls on the same tree are harmless (every
// removal error is ignored).
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/context.h"
#include "platform/time.h"

namespace corvanta::service {

// Asked right before a folder is removed: true when path is the folder of a transcoding job
// running now, or lies inside one (a job folder is created empty and ffmpeg fills it a moment
// later). The transcoder answers it from its job table; an empty function means no job runs.
using JobDirCheck = std::function<bool(std::string_view path)>;

struct PruneResult {
  int64_t filesRemoved = 0;
  int64_t dirsRemoved = 0;
};

// Walks root in lexical order without following symbolic links: regular files modified before
// cutoff are removed at once; after the walk the folders below root are removed deepest first
// when their modification time, read when the walk found them, is before cutoff, when they are
// empty by then and when isJobDir does not claim them. Root itself is never removed. A missing or
// unreadable root, and unreadable entries, are skipped. A cancelled ctx ends the walk and
// removes no folder.
PruneResult walkAndPrune(const Context& ctx, const std::string& root, Time cutoff, const JobDirCheck& isJobDir = {});

inline constexpr std::chrono::hours kTranscodeCacheMaxAge{24};

// The HLS tree of the cache directory, cacheDir + "/hls", pruned with the cut-off now minus
// 24 hours; an empty cacheDir touches nothing.
PruneResult cleanTranscodeCache(const Context& ctx, const std::string& cacheDir, Time now, const JobDirCheck& isJobDir);

}  // namespace corvanta::service
