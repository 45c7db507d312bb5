#include "handlers/client_handler.h"

#include "binding/vl_binding_browser.h"
#include "cef/tasks.h"
#include "shell/main_context.h"
#include "shell/root_window_manager.h"

namespace com::velmora::client::ui {
namespace {

// True on the UI thread; elsewhere posts `work` there, holding a reference to the handler, and answers false.
template <class Work>
bool on_ui(ClientHandler* handler, Work&& work) {
  if (cef::currently_on(cef::Thread_Id::UI)) return true;
  cef::Ref_Ptr<ClientHandler> keep(handler);
  cef::post_task(cef::Thread_Id::UI, [keep, work = std::forward<Work>(work)]() mutable { work(); });
  return false;
}

cef::Ref_Ptr<VLBindingBrowser> binding() {
  MainContext* context = MainContext::Get();
  return context ? context->GetBindingBrowser() : nullptr;
}

}  // namespace

ClientHandler::ClientHandler(Delegate* delegate, std::string startup_url)
    : m_startup_url(std::move(startup_url)), m_delegate(delegate) {}

void ClientHandler::ClearDelegate() {
  if (!on_ui(this, [this] { ClearDelegate(); })) return;
  m_delegate = nullptr;
}

bool ClientHandler::on_process_message_received(cef::Ref_Ptr<cef::Browser> browser, cef::Ref_Ptr<cef::Frame> frame,
                                                cef::Process_Id source, cef::Ref_Ptr<cef::Process_Message> message) {
  if (m_delegate) m_delegate->NotifyProcessMessage(browser, frame, source, message);
  if (auto b = binding()) b->onProcessMessage(browser, frame, source, message);
  return true;
}

void ClientHandler::on_after_created(cef::Ref_Ptr<cef::Browser> browser) {
  if (!on_ui(this, [this, browser] { on_after_created(browser); })) return;
  if (auto b = binding()) b->addBrowser(browser);
  if (m_delegate) m_delegate->NotifyBrowserCreated(browser);
}

bool ClientHandler::do_close(cef::Ref_Ptr<cef::Browser> browser) {
  if (!on_ui(this, [this, browser] { do_close(browser); })) return false;
  if (auto b = binding()) b->removeBrowser(browser);
  if (m_delegate) m_delegate->NotifyBrowserClosing(browser);
  return false;
}

void ClientHandler::on_before_close(cef::Ref_Ptr<cef::Browser> browser) {
  if (!on_ui(this, [this, browser] { on_before_close(browser); })) return;
  if (auto b = binding()) b->onBrowserBeforeClose(browser);
  if (m_delegate) m_delegate->NotifyBrowserClosed(browser);
}

bool ClientHandler::on_before_popup(cef::Ref_Ptr<cef::Browser> browser, cef::Ref_Ptr<cef::Frame> frame,
                                    const std::string& target_url, const std::string& target_frame_name,
                                    cef::Window_Open_Disposition disposition, bool user_gesture,
                                    const cef::Popup_Features& features, cef::Ref_Ptr<cef::Client>& client,
                                    cef::Browser_Settings& settings, bool& no_javascript_access) {
  MainContext* context = MainContext::Get();
  RootWindowManager* manager = context ? context->GetRootWindowManager() : nullptr;
  if (manager && context->CheckEventTarget(target_url)) {
    manager->CreateRootWindowFromHandler(target_url, features, client, settings);
  }
  return true;
}

void ClientHandler::on_draggable_regions_changed(cef::Ref_Ptr<cef::Browser> browser, cef::Ref_Ptr<cef::Frame> frame,
                                                 const std::vector<cef::Draggable_Region>& regions) {
  if (!on_ui(this, [this, browser, frame, regions] { on_draggable_regions_changed(browser, frame, regions); })) return;
  if (m_delegate) m_delegate->NotifyDraggableRegions(regions);
}

void ClientHandler::on_fullscreen_mode_change(cef::Ref_Ptr<cef::Browser> browser, bool fullscreen) {
  MainContext* context = MainContext::Get();
  RootWindowManager* manager = context ? context->GetRootWindowManager() : nullptr;
  if (!manager || !browser) return;
  if (auto window = manager->GetWindowForBrowser(browser->identifier())) window->Show(RootWindow::ToggleFullscreen);
}

}  // namespace com::velmora::client::ui
