#include "binding/sync_redirects.h"

#include <memory>
#include <mutex>
#include <vector>

#include "shell/directories.h"

namespace com::velmora::client::ui {
namespace {

std::mutex g_lock;
// Replaced objects are kept, so that a reference handed out earlier stays valid.
std::vector<std::unique_ptr<ServiceRedirects>> g_redirects;
bool g_loaded = false;

}  // namespace

const ServiceRedirects& loadSyncRedirects(const std::filesystem::path& configDirectory) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (!g_loaded) {
    const std::filesystem::path directory =
        configDirectory.empty() ? GetConfigDirectory(*ProcessCommandLine()) : configDirectory;
    g_redirects.push_back(
        std::make_unique<ServiceRedirects>(ServiceRedirects::Load(directory / ServiceRedirects::kFileName)));
    g_loaded = true;
  }
  return *g_redirects.back();
}

void forgetSyncRedirects() {
  std::lock_guard<std::mutex> lock(g_lock);
  g_loaded = false;
}

}  // namespace com::velmora::client::ui
