/*
 * Describes the table of kept probe results, building the description once on first use.
 */
#include "model/media_probe.h"

namespace corvanta::model {

// base() is not called, so Path itself is the primary key: the table holds at most one row for a
// path, and a new probe has to replace the old row.
template <>
const Entity<MediaProbe>& describe<MediaProbe>() {
  // clang-format off
  static const Entity<MediaProbe> e = EntityBuilder<MediaProbe>("MediaProbe")
      .field("Path", &MediaProbe::Path).primaryKey()
      .field("SizeBytes", &MediaProbe::SizeBytes)
      .field("ModTimeNs", &MediaProbe::ModTimeNs)
      .field("DurationSec", &MediaProbe::DurationSec)
      .field("Width", &MediaProbe::Width)
      .field("Height", &MediaProbe::Height)
      .field("VideoCodec", &MediaProbe::VideoCodec)
      .field("AudioCodec", &MediaProbe::AudioCodec)
      .field("Container", &MediaProbe::Container)
      .field("UpdatedAt", &MediaProbe::UpdatedAt)
      .build();
  // clang-format on
  return e;
}

}  // namespace corvanta::model
