#include "binding/vl_binding_browser.h"

#include "binding/property_map_values.h"
#include "cef/process_message.h"
#include "cef/tasks.h"
#include "shell/directories.h"
#include "shell/main_context.h"
#include "shell/root_window_manager.h"

namespace com::velmora::client::ui {
namespace {

constexpr char kEventMessage[] = "vlclient_event";
// The hidden window a power monitor of another platform makes.
constexpr wchar_t kMonitorWindowTitle[] = L"Velmora Power Monitor";
constexpr wchar_t kMonitorWindowClass[] = L"VelmoraPowerMonitorWindow";

cef::Ref_Ptr<cef::Process_Message> event_message(const std::string& name, size_t entries) {
  auto message = cef::Process_Message::create(kEventMessage);
  auto list = message->argument_list();
  list->set_size(entries);
  list->set_string(0, name);
  return message;
}

}  // namespace

VLBindingBrowser::VLBindingBrowser(boost::asio::io_context& io, const std::filesystem::path& config_directory) {
  m_hand_over = connect_ipc::create_ipc_server();
  m_prefs = std::make_unique<PrefRegistry>(config_directory);
  m_prefs->AddObserver(this);
  m_prefs->RegisterPref("keybind.require_exact_match", false);
  m_prefs->RegisterPref("filetransfer.download_location", GetDownloadsDirectory().string());
  m_prefs->RegisterPref("application.minimize_to_tray", false);
  m_prefs->RegisterPref("application.ignore_exit_request", false);
  m_prefs->RegisterPref("application.mute_mic_on_lock", true);
  m_prefs->RegisterPref("application.language", std::string());
  m_prefs->RegisterPref("video.openh264_support", true);
  m_prefs->Load();
  m_monitors = std::make_unique<SystemMonitors>(io, kMonitorWindowTitle, kMonitorWindowClass);
  m_monitors->Start();
  m_connect_request = m_hand_over->received.connect([this](std::string text) { OnConnectRequest(text); });
}

VLBindingBrowser::~VLBindingBrowser() {
  m_shutting_down = true;
  m_connect_request.disconnect();
  m_hand_over.reset();
  m_monitors->Stop();
  m_monitors.reset();
  m_prefs->ClearObservers();
  m_prefs.reset();
}

bool VLBindingBrowser::HandOverListening() const {
  auto* server = dynamic_cast<connect_ipc::IPC_Server_Shmem*>(m_hand_over.get());
  return server && server->Listening();
}

std::optional<VariantType> VLBindingBrowser::GetPref(const std::string& name) const { return m_prefs->Get(name); }

void VLBindingBrowser::OnPrefChanged(const std::string& name) {
  if (m_shutting_down) return;
  auto value = GetPref(name);
  broadcastEventWithValues("prefValueChanged", name, value ? *value : VariantType(std::string()));
}

void VLBindingBrowser::OnPrefsLoaded(bool) {
  PrefRegistry::PrefMap values = m_prefs->GetAll();
  PropertyMap all(values.begin(), values.end());
  for (auto& [name, value] : m_prefs->GetAllDefaults()) all.emplace(name, value);
  sendEventToFrame("prefValuesLoaded", all);
}

void VLBindingBrowser::addBrowser(cef::Ref_Ptr<cef::Browser> browser) {
  if (!browser) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_browsers[browser->identifier()] = browser;
}

void VLBindingBrowser::removeBrowser(cef::Ref_Ptr<cef::Browser> browser) {
  if (!browser) return;
  cef::Ref_Ptr<cef::Browser> gone;   // released outside the lock
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_browsers.find(browser->identifier());
  if (it == m_browsers.end()) return;
  gone = std::move(it->second);
  m_browsers.erase(it);
  if (m_browsers.empty()) m_no_browsers_left = true;
}

bool VLBindingBrowser::noBrowsers() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_no_browsers_left;
}

void VLBindingBrowser::SendToWebUiPages(cef::Ref_Ptr<cef::Process_Message> message) {
  std::vector<cef::Ref_Ptr<cef::Browser>> browsers;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_no_browsers_left) return;
    for (auto& [id, browser] : m_browsers) browsers.push_back(browser);
  }
  MainContext* context = MainContext::Get();
  if (!context) return;
  for (auto& browser : browsers) {
    auto frame = browser->main_frame();
    if (frame && context->CheckEventTarget(frame->url())) {
      frame->send_process_message(cef::Process_Id::Renderer, message->copy());
    }
  }
}

void VLBindingBrowser::sendEventToFrame(const std::string& name, const PropertyMap& payload) {
  if (noBrowsers()) return;
  auto message = event_message(name, 2);
  listSetPropertyMap(message->argument_list(), 1, payload);
  SendToWebUiPages(message);
}

void VLBindingBrowser::broadcastEvent(const std::string& name) {
  if (noBrowsers()) return;
  SendToWebUiPages(event_message(name, 1));
}

void VLBindingBrowser::broadcastEventWithValues(const std::string& name, const std::string& text) {
  if (noBrowsers()) return;
  auto message = event_message(name, 2);
  message->argument_list()->set_string(1, text);
  SendToWebUiPages(message);
}

void VLBindingBrowser::broadcastEventWithValues(const std::string& name, const std::string& text,
                                                const VariantType& value) {
  if (noBrowsers()) return;
  auto message = event_message(name, 3);
  message->argument_list()->set_string(1, text);
  message->argument_list()->set_value(2, variantToCefValue(value));
  SendToWebUiPages(message);
}

bool VLBindingBrowser::hasActiveTransfers(bool include_pending) const {
  bool active = false;
  m_connections.for_each([&](uint64_t, const Connection& record) {
    active |= record.getFiletransferManager().hasActiveTransfers(include_pending) || record.getActiveUiTransfers() != 0;
  });
  return active;
}

std::vector<std::string> VLBindingBrowser::GetPreviewFiles() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_preview_files;
}

void VLBindingBrowser::SetPreviewFiles(std::vector<std::string> files) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_preview_files = std::move(files);
}

void VLBindingBrowser::OnConnectRequest(const std::string& text) {
  if (!IsClientUrl(text) || m_shutting_down) return;
  // On the UI thread the binding is looked up again: it may have gone meanwhile.
  cef::post_task(cef::Thread_Id::UI, [text] {
    MainContext* context = MainContext::Get();
    auto binding = context ? context->GetBindingBrowser() : nullptr;
    if (!binding || binding->m_shutting_down) return;
    binding->broadcastEventWithValues("vlinvite_onConnectRequested", text);
    int first = 0;
    {
      std::lock_guard<std::mutex> lock(binding->m_mutex);
      if (binding->m_browsers.empty()) return;
      first = binding->m_browsers.begin()->first;
    }
    RootWindowManager* manager = context->GetRootWindowManager();
    if (auto window = manager ? manager->GetWindowForBrowser(first) : nullptr) window->Show(RootWindow::ShowNormal);
  });
}

}  // namespace com::velmora::client::ui
