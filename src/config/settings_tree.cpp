/*
 * Turns YAML text into SettingNode trees and merges, lists, reads and writes them by dotted name.
 * parseYaml checks the top level and fromYaml copies the document recursively, so the result does
 * not depend on yaml-cpp. The other functions treat each dot as one map level: "app.port" is the
 * entry port inside the map app. Only parsing lower-cases keys; find and assign use names exactly
 * as given.
 */
#include "config/settings_tree.h"

#include <yaml-cpp/yaml.h>

#include "platform/ascii_text.h"

namespace corvanta::config {
namespace {

SettingNode fromYaml(const YAML::Node& node) {
  SettingNode out;
  switch (node.Type()) {
    case YAML::NodeType::Scalar:
      out.kind = SettingNode::Kind::scalar;
      out.scalar = node.Scalar();
      break;
    case YAML::NodeType::Sequence:
      out.kind = SettingNode::Kind::list;
      for (const auto& item : node) out.items.push_back(fromYaml(item));
      break;
    case YAML::NodeType::Map:
      out.kind = SettingNode::Kind::map;
      for (const auto& kv : node) {
        // Only scalar keys can name a setting; complex keys cannot match anything.
        if (!kv.first.IsScalar()) continue;
        // Keys that differ only in case share one entry, and the later one wins.
        out.fields[toLowerASCII(kv.first.Scalar())] = fromYaml(kv.second);
      }
      break;
    // Null values keep the kind null, which mergeOver and decode pass over.
    default:
      break;
  }
  return out;
}

}  // namespace

Result<SettingNode> parseYaml(std::string_view text) {
  YAML::Node doc;
  try {
    doc = YAML::Load(std::string(text));
  } catch (const YAML::Exception& e) {
    return fail(e.what());
  }
  if (doc.IsNull() || !doc.IsDefined()) return SettingNode::map();
  if (!doc.IsMap()) return fail("top level of the document is not a mapping");
  return fromYaml(doc);
}

void mergeOver(SettingNode& dst, const SettingNode& src) {
  if (src.kind == SettingNode::Kind::null) return;
  if (src.kind == SettingNode::Kind::map && dst.kind == SettingNode::Kind::map) {
    for (const auto& [key, value] : src.fields) {
      auto it = dst.fields.find(key);
      if (it == dst.fields.end())
        dst.fields.emplace(key, value);
      else
        mergeOver(it->second, value);
    }
    return;
  }
  // Lists are not joined: [c] laid over [a, b] leaves [c].
  dst = src;
}

// An empty map contributes no name, since only its entries would be listed.
void collectLeafKeys(const SettingNode& root, std::vector<std::string>& out, const std::string& prefix) {
  for (const auto& [key, value] : root.fields) {
    std::string name = prefix.empty() ? key : prefix + "." + key;
    if (value.kind == SettingNode::Kind::map)
      collectLeafKeys(value, out, name);
    else
      out.push_back(std::move(name));
  }
}

const SettingNode* find(const SettingNode& root, std::string_view dotted) {
  const SettingNode* node = &root;
  while (true) {
    if (node->kind != SettingNode::Kind::map) return nullptr;
    size_t dot = dotted.find('.');
    // At the last part dot is npos, and substr then takes all that remains.
    auto it = node->fields.find(std::string(dotted.substr(0, dot)));
    if (it == node->fields.end()) return nullptr;
    node = &it->second;
    if (dot == std::string_view::npos) return node;
    dotted.remove_prefix(dot + 1);
  }
}

void assign(SettingNode& root, std::string_view dotted, SettingNode value) {
  SettingNode* node = &root;
  while (true) {
    // An entry just created by operator[] is null, so this also turns new levels into maps.
    if (node->kind != SettingNode::Kind::map) *node = SettingNode::map();
    size_t dot = dotted.find('.');
    SettingNode& child = node->fields[std::string(dotted.substr(0, dot))];
    if (dot == std::string_view::npos) {
      child = std::move(value);
      return;
    }
    node = &child;
    dotted.remove_prefix(dot + 1);
  }
}

}  // namespace corvanta::config
