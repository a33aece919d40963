#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "config/config.h"
#include "config/read_file.h"
#include "platform/ascii_text.h"
#include "platform/crypto/hash.h"
#include "platform/unique_fd.h"

namespace corvanta::config {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSecretFile = ".jwt_secret";

// Lexically cleaned join, so "./data" + "corvanta.db" gives "data/corvanta.db".
std::string joinPath(const std::string& dir, const std::string& name) {
  return (fs::path(dir) / name).lexically_normal().string();
}

Status openSslRandom(std::span<unsigned char> out) {
  if (RAND_bytes(out.data(), int(out.size())) == 1) return ok();
  unsigned long code = ERR_get_error();
  char text[256] = "RAND_bytes failed";
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  return fail(text);
}

// Every missing level with 0755, like mkdir -p; an existing directory is success.
bool makeDirs(const fs::path& dir) {
  fs::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Written whole or not at all: a cut-short file would be read back at the next start as a
// shorter secret. So the secret goes to a temporary file first, renamed over the name once it
// is complete and on disk; a failure removes the temporary file.
void writeSecret(const fs::path& file, const std::string& secret) {
  std::string temp = file.string() + ".XXXXXX";
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));  // mode 0600
  if (!fd.valid()) return;
  size_t done = 0;
  while (done < secret.size()) {
    ssize_t n = ::write(fd.get(), secret.data() + done, secret.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  const bool written = done == secret.size() && ::fsync(fd.get()) == 0 && ::close(fd.release()) == 0;
  if (!written || ::rename(temp.c_str(), file.c_str()) != 0) ::unlink(temp.c_str());
}

// An endpoint set to "" (or an empty list) falls back to its default.
void defaultEmptyEndpoints(EndpointsConfig& e) {
  const EndpointsConfig defaults;
  for (auto field : {&EndpointsConfig::TMDbAPI, &EndpointsConfig::TMDbImage, &EndpointsConfig::BangumiAPI,
                     &EndpointsConfig::TheTVDBAPI, &EndpointsConfig::FanartAPI, &EndpointsConfig::HomePage,
                     &EndpointsConfig::TelegramAPI, &EndpointsConfig::ServerChanAPI, &EndpointsConfig::BarkAPI,
                     &EndpointsConfig::OpenAIAPI, &EndpointsConfig::DeepSeekAPI, &EndpointsConfig::SiliconFlowAPI,
                     &EndpointsConfig::QBittorrent, &EndpointsConfig::SSDP})
    if ((e.*field).empty()) e.*field = defaults.*field;
  std::erase(e.ImageHosts, std::string());
  if (e.ImageHosts.empty()) e.ImageHosts = defaults.ImageHosts;
}

}  // namespace

Status Config::normalize() { return normalize(Sources{}); }

Status Config::normalize(const Sources& sources) {
  if (App.DataDir.empty()) App.DataDir = "./data";
  if (Database.DBPath.empty()) Database.DBPath = joinPath(App.DataDir, "corvanta.db");
  if (Cache.CacheDir.empty()) Cache.CacheDir = joinPath(App.DataDir, "cache");
  defaultEmptyEndpoints(Endpoints);
  if (AI.APIBase.empty()) AI.APIBase = Endpoints.OpenAIAPI;
  if (!Secrets.JWTSecret.empty()) return ok();

  fs::path dataDir = fs::path(App.DataDir).is_absolute() ? fs::path(App.DataDir) : sources.workDir / App.DataDir;
  fs::path secretFile = dataDir / kSecretFile;
  if (auto stored = readFile(secretFile)) {
    std::string trimmed(trimSpace(*stored));
    if (!trimmed.empty()) {
      Secrets.JWTSecret = std::move(trimmed);
      return ok();
    }
  }

  unsigned char raw[32];
  Status drawn = sources.random ? sources.random(raw) : openSslRandom(raw);
  if (!drawn) return fail(wrap("generate jwt secret", drawn.error()));
  Secrets.JWTSecret = crypto::hex(std::string_view(reinterpret_cast<const char*>(raw), sizeof raw));
  // Failing to persist only means the next start generates another secret.
  if (makeDirs(dataDir)) writeSecret(secretFile, Secrets.JWTSecret);
  return ok();
}

}  // namespace corvanta::config
