// What the resource handlers, frame extraction and the image caches take from the application shell: its
// logger, directories, shared caches and services. The main context installs its environment at start-up
// and removes it at shutdown; tests install their own. Everything here may be called from any thread.
#pragma once

#include <filesystem>
#include <memory>

namespace spdlog {
class logger;
}

namespace com::velmora::http_v2 {
class Http_Client;
}

namespace com::velmora::client::ui {

class AssetCache;
class IServerImageSource;

namespace decentral {
class TokenCache;
}

class IResourceEnvironment {
 public:
  virtual ~IResourceEnvironment() = default;

  // The UI side's logger; never null.
  virtual std::shared_ptr<spdlog::logger> GetLogger() = 0;
  // The process-wide asset cache; never null.
  virtual std::shared_ptr<AssetCache> GetAssetCache() = 0;
  // The per-user cache directory (created when missing); absolute.
  virtual std::filesystem::path GetCacheDirectory() = 0;
  // The directory of the running executable; the web UI lies in "html/client_ui" below it.
  virtual std::filesystem::path GetExecutableDirectory() = 0;
  // "extensions" in the configuration directory (not created here).
  virtual std::filesystem::path GetExtensionsDirectory() = 0;
  // The shell's HTTP client; null when it has none.
  virtual http_v2::Http_Client* GetHttpClient() = 0;
  // The client the badge and integration pictures download through: one of their own where the shell has
  // it, so a picture host that never answers holds no other request. The shell's client otherwise.
  virtual http_v2::Http_Client* GetImageHttpClient() { return GetHttpClient(); }
  // The chat-media token cache; null when the program holds none.
  virtual std::shared_ptr<decentral::TokenCache> GetTokenCache() = 0;
  // The voice side of server images (server identity, capabilities, file transfers); null when none.
  virtual std::shared_ptr<IServerImageSource> GetServerImageSource() = 0;
};

// Installs the environment (empty: removes it). Requests served meanwhile keep the one they took.
void SetResourceEnvironment(std::shared_ptr<IResourceEnvironment> environment);
// The installed environment; empty when none is installed (users then refuse their work).
std::shared_ptr<IResourceEnvironment> GetResourceEnvironment();
// The installed environment's logger, or a logger that drops every line when none is installed.
std::shared_ptr<spdlog::logger> ResourceLogger();

}  // namespace com::velmora::client::ui
