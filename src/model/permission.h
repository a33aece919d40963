#pragma once
// UserPermission: one row per user with the nineteen feature flags; no soft deletion.
// Plain data.
#include <string>

#include "model/entity.h"

namespace corvanta::model {

struct UserPermission {
  std::string ID;
  std::string UserID;
  bool CanViewDashboard = false;
  bool CanPlayMedia = false;
  bool CanCast = false;
  bool CanExternalPlayer = false;
  bool CanFavorite = false;
  bool CanViewHistory = false;
  bool CanEditMedia = false;
  bool CanRescrape = false;
  bool CanUseAI = false;
  bool CanCaptureFrames = false;
  bool CanManageDownloads = false;
  bool CanViewDiscover = false;
  bool CanManageSubscriptions = false;
  bool CanManageSites = false;
  bool CanUseAIAssistant = false;
  bool CanManageUsers = false;
  bool CanManageFiles = false;
  bool CanManageStrm = false;
  bool CanAccessSettings = false;
  Time CreatedAt;
  Time UpdatedAt;
};

// A fresh record for the user with a new identifier and the column defaults: the six
// viewing flags true, the other thirteen false. Times are set on insert.
UserPermission NewDefaultPermission(const std::string& userID);

// Positions of the nineteen flags in the description (between user_id and created_at).
inline constexpr size_t kFirstPermissionFlag = 2;
inline constexpr size_t kPermissionFlagCount = 19;

template <>
const Entity<UserPermission>& describe<UserPermission>();

}  // namespace corvanta::model
