#pragma once
// The table that ties each configuration key ("app.port") to its Config field, and the two
// things the loader does with it: register the built-in defaults, and decode a merged settings
// tree into a Config with the lenient conversions environment values need. Stateless.
#include <string>
#include <vector>

#include "config/config.h"
#include "config/settings_tree.h"

namespace corvanta::config {

// Writes every key that has a built-in default into tree (the values of a default Config)
// and appends its name to known.
void setDefaults(SettingNode& tree, std::vector<std::string>& known);

// Every key of the table, defaulted or not, in declaration order.
std::vector<std::string> allKeys();

// Reads every key of the table that the tree holds into out. Conversion: "true"/"1"/... to
// bool, integer text to int, a single string for a list split at ",". Unknown keys are ignored.
Status decode(const SettingNode& tree, Config& out);

}  // namespace corvanta::config
