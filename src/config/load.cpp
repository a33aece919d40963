/*
 * Builds a Config from layers of rising precedence: defaults, the main YAML file, the extra YAML
 * files and the environment, all merged into one tree. The list of known keys grows alongside the
 * tree and decides which variables are looked up, so the environment has to come after the files.
 * The merged tree is then decoded and normalized. A main file that cannot be read or parsed ends
 * the load, as does a value that does not decode.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <set>

#include "config/config.h"
#include "config/config_keys.h"
#include "config/read_file.h"
#include "config/settings_tree.h"

namespace corvanta::config {
namespace {

namespace fs = std::filesystem;

// Only the parse error is wrapped with the path; readFile's message already contains it.
Result<SettingNode> readYamlFile(const fs::path& path) {
  auto text = readFile(path);
  if (!text) return fail(text.error());
  auto tree = parseYaml(*text);
  if (!tree) return fail(wrap(path.string(), tree.error()));
  return tree;
}

// stat follows symbolic links, so a link to a file counts and a dangling link does not.
bool existsAsNonDirectory(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// config.yaml in the working directory, else in ./config; the first one found wins.
Status readMainFile(const fs::path& workDir, SettingNode& tree, std::vector<std::string>& known) {
  for (const fs::path& dir : {workDir, workDir / "config"}) {
    fs::path file = dir / "config.yaml";
    if (!existsAsNonDirectory(file)) continue;
    auto main = readYamlFile(file);
    if (!main) return fail(wrap("read main config", main.error()));
    collectLeafKeys(*main, known);
    mergeOver(tree, *main);
    return ok();
  }
  return ok();
}

// Every ./config/*.yaml in name order, each over the ones before; unusable files are skipped.
void mergeExtraFiles(const fs::path& workDir, SettingNode& tree, std::vector<std::string>& known) {
  std::error_code ec;
  fs::directory_iterator it(workDir / "config", ec);
  if (ec) return;
  std::vector<fs::path> files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    // config.yaml matches as well, so ./config/config.yaml is merged here even when the working
    // directory's file was the main one.
    if (!p.filename().string().ends_with(".yaml")) continue;
    std::error_code dirEc;
    if (it->is_directory(dirEc)) continue;
    files.push_back(p);
  }
  // Directory order is unspecified; sorting makes precedence repeatable. Names compare as text, so
  // "10.yaml" comes before "2.yaml" and loses to it.
  std::sort(files.begin(), files.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  for (const auto& file : files) {
    auto extra = readYamlFile(file);
    if (!extra) continue;
    collectLeafKeys(*extra, known);
    mergeOver(tree, *extra);
  }
}

// "app.data_dir" becomes "CORVANTA_APP_DATA_DIR".
std::string envName(const std::string& key) {
  std::string name = "CORVANTA_";
  for (char c : key) name += c == '.' ? '_' : char(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

std::optional<std::string> processEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

// Only keys the loader knows can come from the environment; an empty variable counts as unset.
void applyEnvironment(const EnvLookup& env, const std::vector<std::string>& known, SettingNode& tree) {
  std::set<std::string> seen;
  for (const auto& key : known) {
    // A key set by both defaults and a file is in known twice; one lookup is enough.
    if (!seen.insert(key).second) continue;
    auto value = env ? env(envName(key)) : processEnv(envName(key));
    if (value && !value->empty()) assign(tree, key, SettingNode::text(*value));
  }
}

}  // namespace

Result<Config> Load() { return Load(Sources{}); }

Result<Config> Load(const Sources& sources) {
  SettingNode tree = SettingNode::map();
  std::vector<std::string> known;
  setDefaults(tree, known);
  if (auto st = readMainFile(sources.workDir, tree, known); !st) return fail(st.error());
  mergeExtraFiles(sources.workDir, tree, known);
  applyEnvironment(sources.env, known, tree);

  Config cfg;
  if (auto st = decode(tree, cfg); !st) return fail(wrap("decode config", st.error()));
  if (auto st = cfg.normalize(sources); !st) return fail(st.error());
  return cfg;
}

}  // namespace corvanta::config
