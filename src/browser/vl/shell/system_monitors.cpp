/*
 * Supplies the no-op monitors through factory functions and forwards starts, stops and slots to
 * them. SystemMonitors gets both monitors in its constructor and keeps them until its destructor,
 * so its other methods use the pointers without a null check. Slots may be connected before or
 * after Start, since the signals exist as soon as the monitors do.
 */
#include "shell/system_monitors.h"

namespace com::velmora {
namespace network_monitor {

std::unique_ptr<Network_Monitor> create_network_monitor(boost::asio::io_context&) {
  return std::make_unique<Network_Monitor_Noop>();
}

std::unique_ptr<Power_Monitor> create_power_monitor(boost::asio::io_context&, const std::wstring&, const std::wstring&) {
  return std::make_unique<Power_Monitor_Noop>();
}

}  // namespace network_monitor

namespace client::ui {

SystemMonitors::SystemMonitors(boost::asio::io_context& io, const std::wstring& window_title,
                               const std::wstring& window_class)
    : m_network(network_monitor::create_network_monitor(io)),
      m_power(network_monitor::create_power_monitor(io, window_title, window_class)) {}

// The explicit resets keep this order even if the two members come to be declared the other way
// round.
SystemMonitors::~SystemMonitors() {
  m_power.reset();
  m_network.reset();
}

void SystemMonitors::Start() {
  m_network->start();
  m_power->start();
}

void SystemMonitors::Stop() {
  m_network->stop();
  m_power->stop();
}

// Dropping the returned connection leaves the slot connected, here and in the methods below. A
// caller whose slot captures something shorter-lived than this object must keep the connection and
// disconnect it.
boost::signals2::connection SystemMonitors::ConnectNetworkConnected(Slot slot) { return m_network->connected.connect(std::move(slot)); }
boost::signals2::connection SystemMonitors::ConnectNetworkDisconnected(Slot slot) {
  return m_network->disconnected.connect(std::move(slot));
}
boost::signals2::connection SystemMonitors::ConnectSuspend(Slot slot) { return m_power->suspend.connect(std::move(slot)); }
boost::signals2::connection SystemMonitors::ConnectResume(Slot slot) { return m_power->resume.connect(std::move(slot)); }
boost::signals2::connection SystemMonitors::ConnectSessionEnd(Slot slot) { return m_power->session_end.connect(std::move(slot)); }
boost::signals2::connection SystemMonitors::ConnectLock(Slot slot) { return m_power->lock.connect(std::move(slot)); }
boost::signals2::connection SystemMonitors::ConnectUnlock(Slot slot) { return m_power->unlock.connect(std::move(slot)); }

}  // namespace client::ui
}  // namespace com::velmora
