#include "binding/sync_redirects.h"

#include <memory>
#include <mutex>
#include <vector>

#include "shell/app_log.h"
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
    const auto commandLine = ProcessCommandLine();
    std::filesystem::path file;
    if (commandLine->has_switch(kSyncRedirectFileSwitch)) {
      file = commandLine->switch_value(kSyncRedirectFileSwitch);
      std::error_code error;
      if (auto log = AppLogger()) {
        if (std::filesystem::is_regular_file(file, error)) {
          log->info("The online services' addresses come from {}", file.string());
        } else {
          log->warn("--{} names no file ({}): the online services keep their addresses", kSyncRedirectFileSwitch,
                    file.string());
        }
      }
    } else {
      file = (configDirectory.empty() ? GetConfigDirectory(*commandLine) : configDirectory) / ServiceRedirects::kFileName;
    }
    g_redirects.push_back(std::make_unique<ServiceRedirects>(ServiceRedirects::Load(file)));
    g_loaded = true;
  }
  return *g_redirects.back();
}

void forgetSyncRedirects() {
  std::lock_guard<std::mutex> lock(g_lock);
  g_loaded = false;
}

}  // namespace com::velmora::client::ui
