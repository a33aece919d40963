#pragma once
// MediaProbe: the last successful probe of one file, kept with the file's size and
// modification time at that probe, so a rescan can tell an unchanged file and reuse the result
// instead of probing it again. Keyed by path; no soft deletion. Plain data.
#include <cstdint>
#include <string>

#include "model/entity.h"

namespace corvanta::model {

struct MediaProbe {
  std::string Path;
  int64_t SizeBytes = 0;
  int64_t ModTimeNs = 0;  // nanoseconds since the epoch
  int64_t DurationSec = 0;
  int64_t Width = 0;
  int64_t Height = 0;
  std::string VideoCodec;
  std::string AudioCodec;
  std::string Container;
  Time UpdatedAt;
};

template <>
const Entity<MediaProbe>& describe<MediaProbe>();

}  // namespace corvanta::model
