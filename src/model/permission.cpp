/*
 * Describes the permission table and builds the starting record for a new user. The defaults exist
 * twice, as column defaults in the description and as assignments in NewDefaultPermission, and the
 * two sets must agree.
 */
#include "model/permission.h"

#include "platform/crypto/random.h"

namespace corvanta::model {

// The order of the fields matters. ID and UserID take positions 0 and 1, so the flags run from
// kFirstPermissionFlag = 2 to 2 + 19 - 1 = 20, and CreatedAt sits at 21. A new flag belongs before
// CreatedAt and raises kPermissionFlagCount.
template <>
const Entity<UserPermission>& describe<UserPermission>() {
  // clang-format off
  using P = UserPermission;
  static const Entity<P> e = EntityBuilder<P>("UserPermission")
      .field("ID", &P::ID).primaryKey()
      .field("UserID", &P::UserID).notNull().uniqueIndex()
      .field("CanViewDashboard", &P::CanViewDashboard).defaults(true)
      .field("CanPlayMedia", &P::CanPlayMedia).defaults(true)
      .field("CanCast", &P::CanCast).defaults(true)
      .field("CanExternalPlayer", &P::CanExternalPlayer).defaults(true)
      .field("CanFavorite", &P::CanFavorite).defaults(true)
      .field("CanViewHistory", &P::CanViewHistory).defaults(true)
      .field("CanEditMedia", &P::CanEditMedia).defaults(false)
      .field("CanRescrape", &P::CanRescrape).defaults(false)
      .field("CanUseAI", &P::CanUseAI).defaults(false)
      .field("CanCaptureFrames", &P::CanCaptureFrames).defaults(false)
      .field("CanManageDownloads", &P::CanManageDownloads).defaults(false)
      .field("CanViewDiscover", &P::CanViewDiscover).defaults(false)
      .field("CanManageSubscriptions", &P::CanManageSubscriptions).defaults(false)
      .field("CanManageSites", &P::CanManageSites).defaults(false)
      .field("CanUseAIAssistant", &P::CanUseAIAssistant).defaults(false)
      .field("CanManageUsers", &P::CanManageUsers).defaults(false)
      .field("CanManageFiles", &P::CanManageFiles).defaults(false)
      .field("CanManageStrm", &P::CanManageStrm).defaults(false)
      .field("CanAccessSettings", &P::CanAccessSettings).defaults(false)
      .field("CreatedAt", &P::CreatedAt)
      .field("UpdatedAt", &P::UpdatedAt)
      .build();
  // clang-format on
  return e;
}

UserPermission NewDefaultPermission(const std::string& userID) {
  UserPermission p;
  p.ID = crypto::newUUIDv4();
  p.UserID = userID;
  // Flags not named here stay false from their member initialisers, so a new flag is off until it
  // is added to this line.
  p.CanViewDashboard = p.CanPlayMedia = p.CanCast = p.CanExternalPlayer = p.CanFavorite = p.CanViewHistory = true;
  return p;
}

}  // namespace corvanta::model
