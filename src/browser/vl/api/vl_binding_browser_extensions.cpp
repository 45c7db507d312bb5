/*
 * Answers the page's request for installed themes by walking one directory and trying each entry
 * as a theme folder. getInstalledThemes passes the entries to loadTheme, which turns a refusal or
 * a standard exception into an empty optional, so a bad folder costs only its own theme. A failure
 * of the walk itself discards what was gathered and answers an error code.
 */
#include "api/vl_binding_browser_extensions.h"

#include <system_error>

#include <spdlog/spdlog.h>

#include "api/api_log.h"
#include "resources/extension_manager.h"
#include "shell/main_context.h"

namespace com::velmora::client::ui {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kErrorFileIo = 2052;

void logThemeError(const std::string& what) {
  if (auto log = apiLogger()) log->error("Error loading themes: {}", what);
}

// The theme of one folder, or nothing: no readable directory, not a valid extension, or no manifest.
std::optional<std::pair<std::string, PropertyMap>> loadTheme(const fs::path& folder) {
  std::error_code error;
  const fs::file_status status = fs::status(folder, error);
  if (error || !fs::is_directory(status)) return std::nullopt;
  // Looks at the owner's read bit of the folder's mode: 0700 passes, 0300 is skipped.
  if ((status.permissions() & fs::perms::owner_read) == fs::perms::none) return std::nullopt;
  try {
    if (!ExtensionManager::isValidExtension(folder)) return std::nullopt;
    auto theme = ExtensionManager::loadThemesFromDirectory(folder);
    if (theme.first.empty() || theme.second.empty()) return std::nullopt;
    return theme;
  } catch (const std::exception& e) {
    // One broken theme must not hide the others.
    logThemeError(e.what());
    return std::nullopt;
  }
}

}  // namespace

VLBindingBrowserExtensions::VLBindingBrowserExtensions(VLBindingBrowser* binding, std::filesystem::path extensionsDirectory)
    : m_binding(binding), m_extensionsDirectory(std::move(extensionsDirectory)) {}

void VLBindingBrowserExtensions::getInstalledThemes(Callback<uint32_t, PropertyMap> done) {
  fs::path directory = m_extensionsDirectory;
  if (directory.empty()) {
    MainContext* context = MainContext::Get();
    if (context) directory = context->GetExtensionsDirectory();
  }
  PropertyMap themes;
  std::error_code error;
  fs::directory_iterator it(directory, error);
  // increment(error) reports through the code where ++ would throw. A failed step also ends the
  // walk, so the error is tested again after the loop to tell a broken listing from a finished
  // one.
  for (const fs::directory_iterator end; !error && it != end; it.increment(error)) {
    // The order of a directory walk is unspecified, so which of two folders with the same
    // identifier comes first is not fixed.
    if (auto theme = loadTheme(it->path())) themes.emplace(std::move(theme->first), std::move(theme->second));
  }
  if (error) {
    logThemeError(error.message());
    return done(kErrorFileIo, PropertyMap());
  }
  done(0u, std::move(themes));
}

}  // namespace com::velmora::client::ui
