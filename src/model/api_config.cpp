/*
 * Describes the two records kept over one table and holds the fixed provider list. Both
 * descriptions keep the key column stored but out of the JSON, and both make the provider name
 * unique.
 */
#include "model/api_config.h"

namespace corvanta::model {

template <>
const Entity<APIConfig>& describe<APIConfig>() {
  // clang-format off
  static const Entity<APIConfig> e = EntityBuilder<APIConfig>("APIConfig")
      .base()
      .field("Provider", &APIConfig::Provider).notNull().uniqueIndex()
      .field("APIKey", &APIConfig::APIKey).never()
      .field("BaseURL", &APIConfig::BaseURL).omitEmpty()
      .field("Extra", &APIConfig::Extra).omitEmpty()
      .field("Enabled", &APIConfig::Enabled).defaults(true)
      .field("Description", &APIConfig::Description).omitEmpty()
      .build();
  // clang-format on
  return e;
}

// Lists ID and UpdatedAt by hand because the record does not derive from Base. With no deleted_at
// column, deletedAt stays -1 and softDelete() is false, unlike the description above. For
// LastTestedAt, optional() stores a zero time as NULL and omitEmpty() then drops its key from the
// JSON.
template <>
const Entity<ApiConfig>& describe<ApiConfig>() {
  // clang-format off
  static const Entity<ApiConfig> e = EntityBuilder<ApiConfig>("ApiConfig")
      .field("ID", &ApiConfig::ID).primaryKey()
      .field("Provider", &ApiConfig::Provider).notNull().uniqueIndex()
      .field("APIKey", &ApiConfig::APIKey).never()
      .field("BaseURL", &ApiConfig::BaseURL).omitEmpty()
      .field("Extra", &ApiConfig::Extra).omitEmpty()
      .field("Enabled", &ApiConfig::Enabled).defaults(true)
      .field("Description", &ApiConfig::Description).omitEmpty()
      .field("LastTestedAt", &ApiConfig::LastTestedAt).optional().omitEmpty()
      .field("TestResult", &ApiConfig::TestResult).omitEmpty()
      .field("UpdatedAt", &ApiConfig::UpdatedAt)
      .build();
  // clang-format on
  return e;
}

const std::vector<ApiProvider>& PredefinedProviders() {
  // The last two values are HasAPIKey and HasBaseURL: tmdb has both, douban only the first. The
  // list is built on the first call, so the returned reference stays valid afterwards.
  static const std::vector<ApiProvider> providers{
      {"tmdb", "TMDb", "The Movie Database - 电影/剧集元数据", true, true},
      {"douban", "豆瓣", "豆瓣电影/音乐/书籍数据", true, false},
      {"bangumi", "Bangumi", "番剧/动漫数据库", true, false},
      {"thetvdb", "TheTVDB", "TV Series Database", true, false},
      {"fanart", "Fanart.tv", "影视海报/背景图", true, false},
      {"openai", "OpenAI", "GPT 系列模型", true, true},
      {"deepseek", "DeepSeek", "DeepSeek 大模型", true, true},
      {"siliconflow", "SiliconFlow", "AI 模型聚合 API", true, true},
      {"adult", "Adult API", "Adult 内容元数据（需额外权限）", true, false},
  };
  return providers;
}

}  // namespace corvanta::model
