#pragma once
// The runtime key/value settings as the services and the administrators' settings routes use
// them. The credential keys ("qbittorrent.password", "notify.telegram.bot_token",
// "notify.bark.key", "notify.wechat.sendkey") are stored in the encrypted form of
// CryptoService and shown masked in listings; readers get them decrypted (a value stored in
// plain text earlier reads back unchanged). Stateless functions over the repository and the
// crypto service; thread-safe.
#include <string>
#include <string_view>
#include <vector>

#include "model/setting.h"
#include "platform/context.h"
#include "platform/error.h"

namespace corvanta::repository {
class SettingRepository;
}

namespace corvanta::service {

class CryptoService;

bool isCredentialSetting(std::string_view key);

// Longer than 8 characters: first 4, "...", last 4; a shorter non-empty value "***"; "" stays.
std::string maskSettingValue(std::string_view plain);

// Every setting in storage order, credential values decrypted and masked.
Result<std::vector<model::Setting>> ListSettings(const Context& ctx, const repository::SettingRepository& repo,
                                                 const CryptoService& crypto);
// Stores the value, encrypted when the key is a credential.
Status PutSetting(const Context& ctx, const repository::SettingRepository& repo, const CryptoService& crypto,
                  std::string_view key, std::string_view value);
// The value of a key ("" when unset), decrypted when the key is a credential.
Result<std::string> ReadSetting(const Context& ctx, const repository::SettingRepository& repo,
                                const CryptoService& crypto, std::string_view key);

}  // namespace corvanta::service
