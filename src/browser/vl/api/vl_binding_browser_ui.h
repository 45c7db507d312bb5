// The interface domain of the page's API, one part of the binding object: the native file dialog, the open
// popup windows (listed and brought to the front) and the window functions the Linux desktop lacks, which
// answer fixed values so that the page can tell they are absent. Every method runs on the UI thread and
// answers once, except a file dialog asked for while no browser is open.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "binding/callback.h"
#include "binding/vl_api_binding_base.h"
#include "cef/browser.h"
#include "shell/variant_type.h"

namespace com::velmora::client::ui {

class VLBindingBrowser;

// The completion of one file dialog: the chosen paths join the preview list and answer the page.
class fileDialog : public cef::File_Dialog_Callback {
 public:
  explicit fileDialog(Callback<uint32_t, std::vector<std::string>> done) : m_done(std::move(done)) {}
  // 0 and the paths in the dialog's order; a cancelled dialog gives 0 and none.
  void on_file_dialog_dismissed(std::vector<std::string> paths) override;

 private:
  Callback<uint32_t, std::vector<std::string>> m_done;
};

class VLBindingBrowserUi : public VLBindingBaseUi<VLBindingBrowserUi> {
 public:
  static constexpr char kNavigationEvent[] = "uiNavigationAction";

  // `binding` gives the open browsers and sends the events; not owned (null: no dialog opens, nothing is sent).
  explicit VLBindingBrowserUi(VLBindingBrowser* binding) : m_binding(binding) {}
  ~VLBindingBrowserUi() override = default;

  // Opens the dialog (modes 0 open, 1 open several, 2 folder, 3 save) on the first open browser; answered
  // when it closes. 1538 and no paths for another mode; no answer at all while no browser is open.
  void showFileDialog(int32_t mode, std::string title, std::string defaultPath, std::vector<std::string> filters,
                      Callback<uint32_t, std::vector<std::string>> done) override;
  // Global hotkeys need no permission here: false.
  void checkHotkeyAccess(bool, Callback<bool> done) override;
  // Not on this desktop: 2.
  void enableCompactWindowButtons(bool, Callback<uint32_t> done) override;
  void setBadgeText(std::string, Callback<uint32_t> done) override;
  // 0 and the start addresses of the open popups (none without a window manager).
  void getActivePopupStartupUrls(Callback<uint32_t, std::vector<std::string>> done) override;
  // Brings the window opened with exactly this address to the front: 0; 1538 when no window has it.
  void focusPopupWindow(std::string startUrl, Callback<uint32_t> done) override;

  // For native code: "uiNavigationAction" {"target", "mode", "options"} to the pages, the values as given.
  void sendNavigationAction(const VariantType& target, const VariantType& mode, const VariantType& options);

  // The filters a page gives, as the dialog takes them: a description before a bar is dropped (a bar that
  // ends the text keeps it whole), and texts are split at every semicolon (empty pieces kept).
  static std::vector<std::string> acceptFilters(const std::vector<std::string>& filters);

 private:
  VLBindingBrowser* const m_binding;
};

}  // namespace com::velmora::client::ui
