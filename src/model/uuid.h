#pragma once
// New record identifiers: random UUIDs (version 4) in their 36-character lower-case text
// form with hyphens. Thread-safe.
#include <string>

namespace corvanta::model {

std::string newUUID();

}  // namespace corvanta::model
