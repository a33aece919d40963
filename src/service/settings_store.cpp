/*
 * Reads, writes and lists key/value settings, with one key test deciding which values pass through
 * the crypto service. Writing and reading share that test, so a value encrypted on the way in is
 * decrypted on the way out.
 */
#include "service/settings_store.h"

#include <array>

#include "repository/setting_repository.h"
#include "service/crypto.h"
#include "service/text.h"

namespace corvanta::service {

namespace {
// Keys are compared exactly. Taking one out would make ReadSetting return its stored encrypted
// text as it is.
constexpr std::array<std::string_view, 4> kCredentialKeys = {"qbittorrent.password", "notify.telegram.bot_token",
                                                             "notify.bark.key", "notify.wechat.sendkey"};
}  // namespace

bool isCredentialSetting(std::string_view key) {
  for (auto k : kCredentialKeys)
    if (k == key) return true;
  return false;
}

std::string maskSettingValue(std::string_view plain) {
  const size_t n = utf8Length(plain);
  // Lengths are in UTF-8 characters, not bytes. "abcdefghij" gives "abcd...ghij"; with 8
  // characters the two ends would show the whole value, hence "***".
  if (n > 8) return utf8Prefix(plain, 4) + "..." + utf8Suffix(plain, 4);
  if (n > 0) return "***";
  return {};
}

Result<std::vector<model::Setting>> ListSettings(const Context& ctx, const repository::SettingRepository& repo,
                                                 const CryptoService& crypto) {
  auto all = repo.All(ctx);
  if (!all) return fail(all.error());
  // Changes only the fetched list; the stored values stay encrypted.
  for (auto& s : *all)
    if (isCredentialSetting(s.Key)) s.Value = maskSettingValue(crypto.Decrypt(s.Value));
  return std::move(*all);
}

Status PutSetting(const Context& ctx, const repository::SettingRepository& repo, const CryptoService& crypto,
                  std::string_view key, std::string_view value) {
  if (isCredentialSetting(key)) return repo.Set(ctx, key, crypto.Encrypt(value));
  return repo.Set(ctx, key, value);
}

Result<std::string> ReadSetting(const Context& ctx, const repository::SettingRepository& repo,
                                const CryptoService& crypto, std::string_view key) {
  auto v = repo.Get(ctx, key);
  if (!v) return fail(v.error());
  if (isCredentialSetting(key)) return crypto.Decrypt(*v);
  return std::move(*v);
}

}  // namespace corvanta::service
