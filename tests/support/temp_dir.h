/*
 * Ties a uniquely named directory to the lifetime of one object and gives helpers for files in it.
 * Names passed to the helpers must be relative, since joining an absolute one would replace path_
 * and lead outside the directory. Copying is disabled because two owners would both remove the
 * same directory.
 */
#pragma once
// A fresh temporary directory for one test, removed with its contents on destruction.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>

namespace corvanta::testing {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "corvanta-test-XXXXXX").string();
    // mkdtemp overwrites the X characters in place, so tmpl holds the real name afterwards.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& rel) const { return (path_ / rel).string(); }

  // Writes rel (parents made) with exactly the given bytes.
  void write(const std::string& rel, const std::string& content) const {
    auto p = path_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  std::optional<std::string> read(const std::string& rel) const {
    std::ifstream in(path_ / rel, std::ios::binary);
    // nullopt means the file could not be opened; an empty file gives an empty string.
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::filesystem::path path_;
};

}  // namespace corvanta::testing
