#include "api/vl_binding_browser_ui.h"

#include <filesystem>
#include <string_view>
#include <utility>

#include "api/return_code_request.h"
#include "binding/vl_binding_browser.h"
#include "shell/directories.h"
#include "shell/main_context.h"
#include "shell/root_window_manager.h"
#include "velmora_client_lib/src/client_error_codes.h"

namespace com::velmora::client::ui {
namespace {

constexpr uint32_t kErrorOk = 0;
constexpr uint32_t kHighestDialogMode = static_cast<uint32_t>(cef::File_Dialog_Mode::Save);

RootWindowManager* rootWindowManager() {
  MainContext* context = MainContext::Get();
  return context ? context->GetRootWindowManager() : nullptr;
}

}  // namespace

void fileDialog::on_file_dialog_dismissed(std::vector<std::string> paths) {
  // The page may show what the user picked: "vlif" serves only files on the preview list.
  if (auto binding = VLBindingBrowser::instance()) binding->AddPreviewFiles(paths);
  m_done(kErrorOk, std::move(paths));
}

std::vector<std::string> VLBindingBrowserUi::acceptFilters(const std::vector<std::string>& filters) {
  std::vector<std::string> accepted;
  for (const auto& filter : filters) {
    std::string_view rest = filter;
    const size_t bar = rest.find('|');
    if (bar != std::string_view::npos && bar + 1 < rest.size()) rest.remove_prefix(bar + 1);
    size_t start = 0;
    for (size_t semicolon = rest.find(';'); semicolon != std::string_view::npos; semicolon = rest.find(';', start)) {
      accepted.emplace_back(rest.substr(start, semicolon - start));
      start = semicolon + 1;
    }
    accepted.emplace_back(rest.substr(start));
  }
  return accepted;
}

void VLBindingBrowserUi::showFileDialog(int32_t mode, std::string title, std::string defaultPath,
                                        std::vector<std::string> filters,
                                        Callback<uint32_t, std::vector<std::string>> done) {
  if (!m_binding) return;
  cef::Ref_Ptr<cef::Browser_Host> host;
  for (const auto& browser : m_binding->GetEventBroadcaster().browsers()) {
    host = browser->host();
    if (host) break;
  }
  // No window to carry the dialog, and no page left to tell.
  if (!host) return;
  if (static_cast<uint32_t>(mode) > kHighestDialogMode) {
    done(kErrorInvalidParameter, {});
    return;
  }
  // A page names a file to save by its name alone: the dialog starts in the download folder, not in whatever
  // folder the process was started from.
  if (!defaultPath.empty() && !std::filesystem::path(defaultPath).is_absolute()) {
    defaultPath = (m_binding->GetDownloadLocation() / defaultPath).string();
  }
  // A file to open with no place given starts in the home folder: the desktop's own start is its list of recent
  // files, empty on a new desktop and unrelated to the files a person sends.
  if (defaultPath.empty() && static_cast<cef::File_Dialog_Mode>(mode) != cef::File_Dialog_Mode::Save) {
    defaultPath = (GetHomeDirectory() / "").string();
  }
  host->run_file_dialog(static_cast<cef::File_Dialog_Mode>(mode), title, defaultPath, acceptFilters(filters),
                        cef::make_ref<fileDialog>(std::move(done)));
}

void VLBindingBrowserUi::checkHotkeyAccess(bool, Callback<bool> done) { done(false); }

void VLBindingBrowserUi::enableCompactWindowButtons(bool, Callback<uint32_t> done) { done(ERROR_not_implemented); }

void VLBindingBrowserUi::setBadgeText(std::string, Callback<uint32_t> done) { done(ERROR_not_implemented); }

void VLBindingBrowserUi::getActivePopupStartupUrls(Callback<uint32_t, std::vector<std::string>> done) {
  RootWindowManager* manager = rootWindowManager();
  done(kErrorOk, manager ? manager->GetPopupStartupUrls() : std::vector<std::string>());
}

void VLBindingBrowserUi::focusPopupWindow(std::string startUrl, Callback<uint32_t> done) {
  RootWindowManager* manager = rootWindowManager();
  auto window = manager ? manager->GetWindowForStartupUrl(startUrl) : nullptr;
  if (!window) {
    done(kErrorInvalidParameter);
    return;
  }
  window->Activate();
  done(kErrorOk);
}

void VLBindingBrowserUi::sendNavigationAction(const VariantType& target, const VariantType& mode,
                                              const VariantType& options) {
  if (!m_binding) return;
  PropertyMap payload;
  payload["target"] = target;
  payload["mode"] = mode;
  payload["options"] = options;
  m_binding->sendEventToFrame(kNavigationEvent, payload);
}

}  // namespace com::velmora::client::ui
