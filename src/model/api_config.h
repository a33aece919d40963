#pragma once
// The two records over the api_configs table and the list of known providers.
// APIConfig is the admin key store's view (with Base, soft-deleted); ApiConfig is the provider
// configuration's view (no created_at/deleted_at, plus the last connection test). APIConfig is
// migrated first; ApiConfig then adds last_tested_at and test_result. Plain data.
#include <string>
#include <vector>

#include "model/base.h"
#include "model/entity.h"

namespace corvanta::model {

struct APIConfig : Base {
  std::string Provider;
  std::string APIKey;  // stored encrypted; never serialised
  std::string BaseURL;
  std::string Extra;
  bool Enabled = false;
  std::string Description;
};

struct ApiConfig {
  std::string ID;
  std::string Provider;
  std::string APIKey;  // stored encrypted; never serialised
  std::string BaseURL;
  std::string Extra;
  bool Enabled = false;
  std::string Description;
  Time LastTestedAt;  // optional
  std::string TestResult;
  Time UpdatedAt;
};

// A provider the system knows; not stored.
struct ApiProvider {
  std::string ID;
  std::string Name;
  std::string Description;
  bool HasAPIKey = false;
  bool HasBaseURL = false;
};

// The nine known providers, always in the same order.
const std::vector<ApiProvider>& PredefinedProviders();

template <>
const Entity<APIConfig>& describe<APIConfig>();
template <>
const Entity<ApiConfig>& describe<ApiConfig>();

}  // namespace corvanta::model
