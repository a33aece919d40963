/*
 * Ties configuration keys to Config fields through one static table, in which a row pairs a dotted
 * name with an accessor returning a reference to the field. Going in, setDefaults turns the fields
 * of a default Config into tree nodes through toNode; coming out, decode looks up each key's node
 * and hands it to the read overload for the field's type. Both use std::visit on the accessor, so
 * a new field type needs a variant alternative, a toNode overload and a read overload. Conversion
 * failures come back as an Error that names the key.
 */
#include "config/config_keys.h"

#include <charconv>
#include <string_view>
#include <variant>

namespace corvanta::config {
namespace {

using StringField = std::string& (*)(Config&);
using IntField = int64_t& (*)(Config&);
using BoolField = bool& (*)(Config&);
using ListField = std::vector<std::string>& (*)(Config&);

// One row of the table. The name has to be in lower case: parseYaml lower-cases the keys of a file
// and find compares exactly, so a capital letter here would never match a file's key.
struct Key {
  std::string_view name;
  // Keys without a default stay unknown to the environment until a file mentions them.
  bool hasDefault;
  // The member's type picks the alternative when the table is built: an accessor returning
  // int64_t& can only become an IntField. A member of a type outside the four, a plain int for
  // example, fits none of them and does not compile.
  std::variant<StringField, IntField, BoolField, ListField> field;
};

// Unary + turns the capture-less lambda into a plain function pointer of the field's type.
#define CORVANTA_KEY(name, member, hasDefault)                      \
  Key {                                                             \
    name, hasDefault, +[](Config & c) -> auto& { return c.member; } \
  }

// Built on the first call and shared by later ones; C++ makes the initialisation of a local static
// thread-safe, and the rows are const afterwards. Row order matters a little: setDefaults fills
// known in this order, and decode reports the first bad value in this order.
const std::vector<Key>& table() {
  static const std::vector<Key> keys = {
      CORVANTA_KEY("app.port", App.Port, true),
      CORVANTA_KEY("app.debug", App.Debug, true),
      CORVANTA_KEY("app.env", App.Env, true),
      CORVANTA_KEY("app.data_dir", App.DataDir, true),
      CORVANTA_KEY("app.web_dir", App.WebDir, true),
      CORVANTA_KEY("app.ffmpeg_path", App.FFmpegPath, true),
      CORVANTA_KEY("app.ffprobe_path", App.FFprobePath, true),
      CORVANTA_KEY("app.vaapi_device", App.VAAPIDevice, true),
      CORVANTA_KEY("app.cors_origins", App.CORSOrigins, true),
      CORVANTA_KEY("app.server_url", App.ServerURL, true),
      CORVANTA_KEY("app.trusted_proxies", App.TrustedProxies, true),
      CORVANTA_KEY("app.max_body_bytes", App.MaxBodyBytes, true),
      CORVANTA_KEY("app.body_timeout_s", App.BodyTimeoutS, true),
      CORVANTA_KEY("app.write_timeout_s", App.WriteTimeoutS, true),
      CORVANTA_KEY("app.idle_timeout_s", App.IdleTimeoutS, true),
      CORVANTA_KEY("app.max_conns", App.MaxConns, true),
      CORVANTA_KEY("app.max_conns_per_ip", App.MaxConnsPerIP, true),
      CORVANTA_KEY("app.max_workers", App.MaxWorkers, true),

      CORVANTA_KEY("database.db_path", Database.DBPath, true),
      CORVANTA_KEY("database.wal_mode", Database.WALMode, true),
      CORVANTA_KEY("database.busy_timeout", Database.BusyTimeout, true),
      CORVANTA_KEY("database.cache_size", Database.CacheSize, true),
      CORVANTA_KEY("database.max_open_conns", Database.MaxOpenConns, true),
      CORVANTA_KEY("database.max_idle_conns", Database.MaxIdleConns, true),
      CORVANTA_KEY("database.max_read_conns", Database.MaxReadConns, true),

      CORVANTA_KEY("secrets.jwt_secret", Secrets.JWTSecret, true),
      CORVANTA_KEY("secrets.tmdb_api_key", Secrets.TMDbAPIKey, false),
      CORVANTA_KEY("secrets.tmdb_api_proxy", Secrets.TMDbAPIProxy, false),
      CORVANTA_KEY("secrets.tmdb_image_proxy", Secrets.TMDbImageProxy, false),
      CORVANTA_KEY("secrets.bangumi_access_token", Secrets.BangumiToken, false),
      CORVANTA_KEY("secrets.thetvdb_api_key", Secrets.TheTVDBAPIKey, false),
      CORVANTA_KEY("secrets.fanart_tv_api_key", Secrets.FanartAPIKey, false),
      CORVANTA_KEY("secrets.douban_cookie", Secrets.DoubanCookie, false),
      CORVANTA_KEY("secrets.encryption_key", Secrets.EncryptionKey, false),
      // Registered with an empty default so the environment alone can set it.
      CORVANTA_KEY("secrets.admin_initial_password", Secrets.AdminInitialPassword, true),

      CORVANTA_KEY("logging.level", Logging.Level, true),
      CORVANTA_KEY("logging.format", Logging.Format, true),
      CORVANTA_KEY("logging.output_path", Logging.OutputPath, false),
      CORVANTA_KEY("logging.enable_rotation", Logging.EnableRotation, false),
      CORVANTA_KEY("logging.max_size_mb", Logging.MaxSizeMB, true),
      CORVANTA_KEY("logging.max_age_days", Logging.MaxAgeDays, true),
      CORVANTA_KEY("logging.max_backups", Logging.MaxBackups, true),

      CORVANTA_KEY("cache.cache_dir", Cache.CacheDir, true),
      CORVANTA_KEY("cache.max_disk_usage_mb", Cache.MaxDiskUsageMB, false),
      CORVANTA_KEY("cache.ttl_hours", Cache.TTLHours, false),
      CORVANTA_KEY("cache.auto_cleanup", Cache.AutoCleanup, false),
      CORVANTA_KEY("cache.cleanup_interval_min", Cache.CleanupIntervalMin, true),

      CORVANTA_KEY("media.movies_dir", Media.MoviesDir, false),
      CORVANTA_KEY("media.tv_dir", Media.TVDir, false),
      CORVANTA_KEY("media.anime_dir", Media.AnimeDir, false),
      CORVANTA_KEY("media.probe_workers", Media.ProbeWorkers, true),
      CORVANTA_KEY("media.prober", Media.Prober, true),
      CORVANTA_KEY("media.probe_helper_path", Media.ProbeHelperPath, true),
      CORVANTA_KEY("media.reprobe_unchanged", Media.ReprobeUnchanged, true),

      CORVANTA_KEY("transcoder.encoder", Transcoder.Encoder, true),
      CORVANTA_KEY("transcoder.preset", Transcoder.Preset, true),
      CORVANTA_KEY("transcoder.video_bitrate", Transcoder.VideoBitrate, true),
      CORVANTA_KEY("transcoder.max_rate", Transcoder.MaxRate, true),
      CORVANTA_KEY("transcoder.buf_size", Transcoder.BufSize, true),
      CORVANTA_KEY("transcoder.max_height", Transcoder.MaxHeight, true),
      CORVANTA_KEY("transcoder.segment_seconds", Transcoder.SegmentSeconds, true),
      CORVANTA_KEY("transcoder.max_jobs", Transcoder.MaxJobs, true),

      CORVANTA_KEY("playback.token_ttl_s", Playback.TokenTTLSeconds, true),

      CORVANTA_KEY("ai.enabled", AI.Enabled, true),
      CORVANTA_KEY("ai.provider", AI.Provider, true),
      CORVANTA_KEY("ai.api_base", AI.APIBase, true),
      CORVANTA_KEY("ai.api_key", AI.APIKey, false),
      CORVANTA_KEY("ai.model", AI.Model, true),
      CORVANTA_KEY("ai.timeout", AI.Timeout, true),
      CORVANTA_KEY("ai.max_concurrent", AI.MaxConcurrent, true),

      CORVANTA_KEY("api_config.auto_encrypt", ApiConfig.AutoEncrypt, true),
      CORVANTA_KEY("api_config.default_timeout", ApiConfig.DefaultTimeout, true),

      CORVANTA_KEY("endpoints.tmdb_api", Endpoints.TMDbAPI, true),
      CORVANTA_KEY("endpoints.tmdb_image", Endpoints.TMDbImage, true),
      CORVANTA_KEY("endpoints.bangumi_api", Endpoints.BangumiAPI, true),
      CORVANTA_KEY("endpoints.thetvdb_api", Endpoints.TheTVDBAPI, true),
      CORVANTA_KEY("endpoints.fanart_api", Endpoints.FanartAPI, true),
      CORVANTA_KEY("endpoints.home_page", Endpoints.HomePage, true),
      CORVANTA_KEY("endpoints.image_hosts", Endpoints.ImageHosts, true),
      CORVANTA_KEY("endpoints.telegram_api", Endpoints.TelegramAPI, true),
      CORVANTA_KEY("endpoints.serverchan_api", Endpoints.ServerChanAPI, true),
      CORVANTA_KEY("endpoints.bark_api", Endpoints.BarkAPI, true),
      CORVANTA_KEY("endpoints.openai_api", Endpoints.OpenAIAPI, true),
      CORVANTA_KEY("endpoints.deepseek_api", Endpoints.DeepSeekAPI, true),
      CORVANTA_KEY("endpoints.siliconflow_api", Endpoints.SiliconFlowAPI, true),
      CORVANTA_KEY("endpoints.qbittorrent", Endpoints.QBittorrent, true),
      CORVANTA_KEY("endpoints.ssdp", Endpoints.SSDP, true),
  };
  return keys;
}

#undef CORVANTA_KEY

// The toNode overloads give a default the same text form a file would have. Defaults are decoded
// again later, so each text must be one that the matching read overload accepts: 300 becomes "300"
// and is read back as 300. An empty string becomes a scalar with no text, not a null node.
SettingNode toNode(const std::string& v) { return SettingNode::text(v); }
SettingNode toNode(int64_t v) { return SettingNode::text(std::to_string(v)); }
SettingNode toNode(bool v) { return SettingNode::text(v ? "true" : "false"); }
SettingNode toNode(const std::vector<std::string>& v) {
  SettingNode n;
  // Set even when v is empty: a list without items decodes to an empty vector, while a node left
  // null would be skipped by decode.
  n.kind = SettingNode::Kind::list;
  for (const auto& s : v) n.items.push_back(SettingNode::text(s));
  return n;
}

// Words for the "got" half of a mismatch message, article included, so they can follow "got "
// directly.
const char* kindName(SettingNode::Kind k) {
  switch (k) {
    case SettingNode::Kind::null:
      return "nothing";
    case SettingNode::Kind::scalar:
      return "a scalar";
    case SettingNode::Kind::list:
      return "a list";
    case SettingNode::Kind::map:
      return "a mapping";
  }
  // Reached only by a value outside the enum; the switch names every kind.
  return "?";
}

Error mismatch(std::string_view key, std::string_view want, const SettingNode& got) {
  return Error(std::string(key) + ": expected " + std::string(want) + ", got " + kindName(got.kind));
}

// For a scalar whose text does not convert. The text is quoted as it was written, which makes
// stray spaces visible.
Error unparsable(std::string_view key, std::string_view text, std::string_view want) {
  return Error(std::string(key) + ": cannot parse \"" + std::string(text) + "\" as " + std::string(want));
}

// Like the other read overloads, writes out only on success, so a refused value leaves the field
// as it was. The text is taken unchanged: an unquoted 007 in a file arrives as "007", not as a
// number.
Status read(std::string_view key, const SettingNode& n, std::string& out) {
  if (n.kind != SettingNode::Kind::scalar) return fail(mismatch(key, "a text", n));
  out = n.scalar;
  return ok();
}

// Decimal only, and the whole text has to be a number: "0x10", "1_000" and "5 " are all refused. A
// value outside the int64_t range is an error too and is not clamped.
Status read(std::string_view key, const SettingNode& n, int64_t& out) {
  if (n.kind != SettingNode::Kind::scalar) return fail(mismatch(key, "an integer", n));
  std::string_view s = n.scalar;
  // Empty text means zero. In Load this comes from a quoted empty value in a file, because
  // applyEnvironment drops empty variables before they reach the tree.
  if (s.empty()) {
    out = 0;
    return ok();
  }
  // from_chars takes a leading '-' but not '+'.
  std::string_view digits = s.front() == '+' ? s.substr(1) : s;
  // With the plus removed, "+-5" would otherwise parse as -5. A lone "+" leaves digits empty and
  // is refused by the check below.
  bool doubleSign = s.front() == '+' && !digits.empty() && digits.front() == '-';
  int64_t v = 0;
  // A good ec is not enough: for "80x" from_chars succeeds with 80 and stops at the x, so end must
  // also have reached the end of digits.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (digits.empty() || doubleSign || ec != std::errc() || end != digits.data() + digits.size())
    return fail(unparsable(key, s, "an integer"));
  out = v;
  return ok();
}

// Compares with fixed spellings and does not fold case: "True" is accepted, "tRUE", "yes" and "on"
// are errors. Empty text is false, matching the zero that an integer field gets.
Status read(std::string_view key, const SettingNode& n, bool& out) {
  if (n.kind != SettingNode::Kind::scalar) return fail(mismatch(key, "a bool", n));
  static constexpr std::string_view yes[] = {"1", "t", "T", "true", "TRUE", "True"};
  static constexpr std::string_view no[] = {"", "0", "f", "F", "false", "FALSE", "False"};
  // The comma expression in the return assigns out first and then returns ok().
  for (auto y : yes)
    if (n.scalar == y) return out = true, ok();
  for (auto f : no)
    if (n.scalar == f) return out = false, ok();
  return fail(unparsable(key, n.scalar, "a bool"));
}

// Collects into a local vector and moves it to out at the end, so a bad item halfway leaves the
// field untouched. The new list replaces the old one; nothing is appended.
Status read(std::string_view key, const SettingNode& n, std::vector<std::string>& out) {
  std::vector<std::string> list;
  if (n.kind == SettingNode::Kind::scalar) {
    // Environment values arrive as one string: split at every comma, spaces kept.
    if (!n.scalar.empty()) {
      // Empty pieces are kept: "a,,b" gives "a", "" and "b", and "a," gives "a" and "". Only a
      // wholly empty text gives an empty list.
      size_t start = 0;
      while (true) {
        size_t comma = n.scalar.find(',', start);
        // For "a, b" the first pass finds the comma at 1 and takes "a"; the second starts at 2 and
        // takes " b". There comma is npos, so the count is far too large and substr cuts it at the
        // end of the text.
        list.push_back(n.scalar.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    }
  } else if (n.kind == SettingNode::Kind::list) {
    // A null item becomes an empty string and so keeps its place in the list. A nested list or
    // mapping fails the whole key, and the message gives the kind of that item.
    for (const auto& item : n.items) {
      if (item.kind == SettingNode::Kind::null)
        list.emplace_back();
      else if (item.kind == SettingNode::Kind::scalar)
        list.push_back(item.scalar);
      else
        return fail(mismatch(key, "a list of texts", item));
    }
  } else {
    // A mapping ends here. A null node would too, but decode filters those out before calling.
    return fail(mismatch(key, "a list", n));
  }
  out = std::move(list);
  return ok();
}

}  // namespace

// Reads the values from a default-constructed Config, so they are not repeated in the table. It
// has to run before the files are merged, since assign overwrites whatever the tree already holds
// at a key.
void setDefaults(SettingNode& tree, std::vector<std::string>& known) {
  Config defaults;
  for (const Key& k : table()) {
    if (!k.hasDefault) continue;
    // The lambda is instantiated once per accessor type. field(defaults) is a typed reference,
    // which lets overload resolution choose toNode without a switch.
    std::visit([&](auto field) { assign(tree, k.name, toNode(field(defaults))); }, k.field);
    known.emplace_back(k.name);
  }
}

// These are the only names decode looks up; a setting outside this list has no effect on Config.
std::vector<std::string> allKeys() {
  std::vector<std::string> out;
  for (const Key& k : table()) out.emplace_back(k.name);
  return out;
}

// Stops at the first value that does not convert. Fields read before it have already changed, so
// on failure out is a mixture and should be dropped, as Load does. A key missing from the tree
// leaves its field at the value out came with.
Status decode(const SettingNode& tree, Config& out) {
  for (const Key& k : table()) {
    const SettingNode* node = find(tree, k.name);
    // A null value (a key with nothing after the colon) leaves the field as it is.
    if (!node || node->kind == SettingNode::Kind::null) continue;
    // The accessor is applied to out here, so one reference both selects the read overload and
    // receives the converted value.
    Status st = std::visit([&](auto field) { return read(k.name, *node, field(out)); }, k.field);
    if (!st) return st;
  }
  return ok();
}

}  // namespace corvanta::config
