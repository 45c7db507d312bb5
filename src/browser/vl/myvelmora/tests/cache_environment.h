// A resource environment whose cache directory is the test's own (installed with SetResourceEnvironment), and
// an HTTP client when one is given; nothing else of the environment is used by the account's files and avatars.
#pragma once

#include <filesystem>
#include <memory>
#include <utility>

#include <spdlog/spdlog.h>

#include "resources/resource_environment.h"

namespace com::velmora::client::ui::test {

class Cache_Environment : public IResourceEnvironment {
 public:
  explicit Cache_Environment(std::filesystem::path cache, http_v2::Http_Client* http = nullptr)
      : m_cache(std::move(cache)), m_http(http) {}
  std::shared_ptr<spdlog::logger> GetLogger() override { return spdlog::default_logger(); }
  std::shared_ptr<AssetCache> GetAssetCache() override { return nullptr; }
  std::filesystem::path GetCacheDirectory() override { return m_cache; }
  std::filesystem::path GetExecutableDirectory() override { return {}; }
  std::filesystem::path GetExtensionsDirectory() override { return {}; }
  http_v2::Http_Client* GetHttpClient() override { return m_http; }
  std::shared_ptr<decentral::TokenCache> GetTokenCache() override { return nullptr; }
  std::shared_ptr<IServerImageSource> GetServerImageSource() override { return nullptr; }

 private:
  std::filesystem::path m_cache;
  http_v2::Http_Client* m_http;
};

}  // namespace com::velmora::client::ui::test
