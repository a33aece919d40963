#pragma once
// FileManagerService: a read-only folder browser confined to the allowed roots: the data and
// cache directories, the configured movies/tv/anime folders and every live library's folder,
// each kept only when it exists. The roots are an access right, so symbolic links are
// resolved in the roots and in the asked path before the within-roots check, and the folder
// actually opened is checked again: a link inside a root cannot reach outside every root.
//
// Owned by the service container; stateless, so any thread may call it.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/json/json.h"

namespace corvanta::config {
struct Config;
}
namespace corvanta::log {
class Logger;
}
namespace corvanta::repository {
struct Container;
}

namespace corvanta::service {

inline const Error ErrPathOutOfBounds = Error::named("path is outside the allowed roots");

inline constexpr int64_t kDefaultListLimit = 1000, kMaxListLimit = 5000;

struct Root {
  std::string Label;
  std::string Path;
};

struct Entry {
  std::string Name;
  std::string Path;
  bool IsDir = false;
  int64_t Size = 0;
  int64_t Modified = 0;  // Unix seconds
};

struct Listing {
  std::string Path;     // empty when only the roots are asked for
  std::string Parent;   // only when inside an allowed root
  std::vector<Root> Roots;
  std::vector<Entry> Entries;  // null in JSON when empty
};
json::Json toJson(const Listing& l);

// True when path, once its links are resolved, is one of the roots (also resolved) or lies
// below one. Roots map a label to an absolute folder.
bool withinAllowed(const std::string& path, const std::map<std::string, std::string>& roots);

class FileManagerService {
 public:
  FileManagerService(const config::Config& cfg, log::Logger& log, repository::Container& repo);

  // Only the roots for an empty path; else the folder's entries: hidden ones skipped, the
  // first `max` names examined (1..5000, else 1000), folders first, then by lower-cased name.
  Result<Listing> List(const Context& ctx, const std::string& path, int64_t max) const;
  // Label -> absolute folder of every root that exists.
  std::map<std::string, std::string> allowedRoots(const Context& ctx) const;

 private:
  const config::Config& cfg_;
  log::Logger& log_;
  repository::Container& repo_;
};

}  // namespace corvanta::service
