/*
 * Builds the Library table description on the first call and returns that same static object
 * afterwards, so references to it stay valid while the program runs.
 */
#include "model/library.h"

namespace corvanta::model {

template <>
const Entity<Library>& describe<Library>() {
  // clang-format off
  static const Entity<Library> e = EntityBuilder<Library>("Library")
      .base()
      .field("Name", &Library::Name).notNull()
      .field("Path", &Library::Path).notNull()
      .field("Type", &Library::Type).notNull().defaults("movie")
      .field("Enabled", &Library::Enabled).defaults(true)
      .build();
  // clang-format on
  return e;
}

}  // namespace corvanta::model
