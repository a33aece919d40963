#pragma once
// A scratch working directory for configuration tests, removed with everything in it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "config/config.h"
#include "support/temp_dir.h"

namespace corvanta::config::testing {

class TempDir : public corvanta::testing::TempDir {
 public:
  // Sources reading this directory and the given variables only.
  Sources sources(std::map<std::string, std::string> env = {}) const {
    Sources s;
    s.workDir = path();
    s.env = [env = std::move(env)](const std::string& name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    return s;
  }
};

}  // namespace corvanta::config::testing
