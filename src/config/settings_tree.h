#pragma once
// The loader's working form of configuration: a tree of maps (lower-cased keys), lists and
// scalar texts, built from defaults, YAML files and environment variables and merged in
// precedence order before it is decoded into a Config. Plain values; not shared between threads.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace corvanta::config {

struct SettingNode {
  enum class Kind { null, scalar, list, map };
  Kind kind = Kind::null;
  std::string scalar;
  std::vector<SettingNode> items;             // kind == list
  std::map<std::string, SettingNode> fields;  // kind == map

  static SettingNode text(std::string s) {
    SettingNode n;
    n.kind = Kind::scalar;
    n.scalar = std::move(s);
    return n;
  }
  static SettingNode map() {
    SettingNode n;
    n.kind = Kind::map;
    return n;
  }
};

// Parses YAML text whose top level is a mapping (an empty document is an empty mapping).
// Keys are lower-cased so they match without regard to case.
Result<SettingNode> parseYaml(std::string_view text);

// Lays src over dst: maps merge key by key, anything else replaces whole; null leaves the
// earlier value in place.
void mergeOver(SettingNode& dst, const SettingNode& src);

// Dotted names ("app.port") of every non-map value below a map, nulls included.
void collectLeafKeys(const SettingNode& root, std::vector<std::string>& out, const std::string& prefix = "");

// The node at a dotted name, or nullptr.
const SettingNode* find(const SettingNode& root, std::string_view dotted);
// Sets the node at a dotted name, making maps on the way (a non-map in the way is replaced).
void assign(SettingNode& root, std::string_view dotted, SettingNode value);

}  // namespace corvanta::config
