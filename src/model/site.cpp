/*
 * Describes the Site and STRMRecord tables, each through a static built on the first call.
 */
#include "model/site.h"

namespace corvanta::model {

// Cookie, APIKey, AuthHeader and Extra are columns but stay out of the JSON form. LastCheckAt is
// optional without omitEmpty(), so its key is present with null until a time is set.
template <>
const Entity<Site>& describe<Site>() {
  // clang-format off
  static const Entity<Site> e = EntityBuilder<Site>("Site")
      .base()
      .field("Name", &Site::Name).notNull()
      .field("Type", &Site::Type).notNull()
      .field("URL", &Site::URL).notNull()
      .field("AuthType", &Site::AuthType).notNull()
      .field("Cookie", &Site::Cookie).never()
      .field("APIKey", &Site::APIKey).never()
      .field("AuthHeader", &Site::AuthHeader).never()
      .field("Enabled", &Site::Enabled).defaults(true)
      .field("IsDefault", &Site::IsDefault).defaults(false)
      .field("Extra", &Site::Extra).never()
      .field("LastError", &Site::LastError)
      .field("LastCheckAt", &Site::LastCheckAt).optional()
      .build();
  // clang-format on
  return e;
}

// tableName() gives strm_records for this record: the R after STRM is the last capital of its run
// and so starts a new word.
template <>
const Entity<STRMRecord>& describe<STRMRecord>() {
  // clang-format off
  static const Entity<STRMRecord> e = EntityBuilder<STRMRecord>("STRMRecord")
      .base()
      .field("Title", &STRMRecord::Title).notNull().index()
      .field("URL", &STRMRecord::URL).notNull()
      .field("FilePath", &STRMRecord::FilePath).notNull()
      .field("Protocol", &STRMRecord::Protocol).notNull()
      .field("FileSize", &STRMRecord::FileSize)
      .field("MediaID", &STRMRecord::MediaID).index()
      .field("MediaType", &STRMRecord::MediaType)
      .field("SeasonNum", &STRMRecord::SeasonNum)
      .field("EpisodeNum", &STRMRecord::EpisodeNum)
      .build();
  // clang-format on
  return e;
}

}  // namespace corvanta::model
