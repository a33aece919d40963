#pragma once
// Whole-file reads for the configuration loader, with the system's reason on failure
// ("open ./config.yaml: Permission denied"). Stateless; thread-safe.
#include <filesystem>
#include <string>

#include "platform/error.h"

namespace corvanta::config {

Result<std::string> readFile(const std::filesystem::path& path);

}  // namespace corvanta::config
