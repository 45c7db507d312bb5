#include "binding/vl_binding_browser_events.h"

#include "cef/tasks.h"
#include "binding/vl_binding_browser.h"
#include "shell/app_log.h"
#include "shell/main_context.h"

namespace com::velmora::client::ui {

void VLBindingBrowser_Events::SetOwnPropertyChangedHook(OwnPropertyChangedHook hook) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_own_property_changed = std::move(hook);
}

void VLBindingBrowser_Events::SetConnectStatusChangedHook(ConnectStatusChangedHook hook) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_connect_status_changed = std::move(hook);
}

void VLBindingBrowser_Events::SetOwnTalkStatusChangedHook(OwnTalkStatusChangedHook hook) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_own_talk_status_changed = std::move(hook);
}

void VLBindingBrowser_Events::onOwnPropertyChanged(uint64_t connection, size_t property, const std::string& old_value,
                                                   const std::string& new_value) {
  OwnPropertyChangedHook hook;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    hook = m_own_property_changed;
  }
  if (hook) hook(connection, property, old_value, new_value);
}

void VLBindingBrowser_Events::onConnectStatusChanged(uint64_t connection, int status, uint32_t error, bool replay) {
  namespace cef = com::velmora::cef;
  if (!cef::currently_on(cef::Thread_Id::UI)) {
    // The binding may be gone by the time the task runs: it is looked up again there.
    cef::post_task(cef::Thread_Id::UI, [connection, status, error, replay] {
      MainContext* context = MainContext::Get();
      if (auto binding = context ? context->GetBindingBrowser() : nullptr) {
        binding->GetEvents().onConnectStatusChanged(connection, status, error, replay);
      }
    });
    return;
  }
  if (status == 1 && !replay) {
    try {
      m_connections.insert(connection, std::make_unique<Connection>(connection));
    } catch (const std::exception& e) {
      if (auto log = AppLogger()) log->error("No record for connection {}: {}", connection, e.what());
    }
  } else if (status == 2) {
    m_connections.with(connection, [](Connection& record) { record.onConnected(true); });
  } else if (status == 0) {
    m_connections.erase(connection);
  }
  ConnectStatusChangedHook hook;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    hook = m_connect_status_changed;
  }
  if (hook) hook(connection, status, error, replay);
}

void VLBindingBrowser_Events::onOwnTalkStatusChanged(uint64_t connection, int status) {
  OwnTalkStatusChangedHook hook;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    hook = m_own_talk_status_changed;
  }
  if (hook) hook(connection, status);
}

}  // namespace com::velmora::client::ui
