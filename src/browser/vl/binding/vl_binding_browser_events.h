// The binding's side of the voice library's events that the shell takes part in: three replaceable hooks
// (own-client property changed, connect status changed, own talk status changed; the tray sets them) and the
// connection records' life, which follows each connection's status.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "binding/safe_connection_store.h"
#include "voice_bridge/connection.h"

namespace com::velmora::client::ui {

class VLBindingBrowser_Events {
 public:
  using OwnPropertyChangedHook =
      std::function<void(uint64_t connection, size_t property, const std::string& old_value, const std::string& new_value)>;
  using ConnectStatusChangedHook = std::function<void(uint64_t connection, int status, uint32_t error, bool replay)>;
  using OwnTalkStatusChangedHook = std::function<void(uint64_t connection, int status)>;

  explicit VLBindingBrowser_Events(Safe_Connection_Store<Connection>& connections) : m_connections(connections) {}

  // Each replaces the hook of its kind (any thread); an empty one removes it.
  void SetOwnPropertyChangedHook(OwnPropertyChangedHook hook);
  void SetConnectStatusChangedHook(ConnectStatusChangedHook hook);
  void SetOwnTalkStatusChangedHook(OwnTalkStatusChangedHook hook);

  // An own-client property changed; the hook runs on the calling thread.
  void onOwnPropertyChanged(uint64_t connection, size_t property, const std::string& old_value,
                            const std::string& new_value);
  // A connection's status changed (0 to 4). Runs on the UI thread (posted there from elsewhere): status 1
  // (not replayed) makes the connection's record, 2 finishes its initialisation, 0 destroys it; then the hook.
  void onConnectStatusChanged(uint64_t connection, int status, uint32_t error, bool replay);
  // The own client started (1) or stopped (0) talking; the hook runs on the calling thread.
  void onOwnTalkStatusChanged(uint64_t connection, int status);

 private:
  Safe_Connection_Store<Connection>& m_connections;
  std::mutex m_mutex;   // guards the hooks
  OwnPropertyChangedHook m_own_property_changed;
  ConnectStatusChangedHook m_connect_status_changed;
  OwnTalkStatusChangedHook m_own_talk_status_changed;
};

}  // namespace com::velmora::client::ui
