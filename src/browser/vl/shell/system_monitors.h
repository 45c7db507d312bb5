// The machine's state changes as signals: network connectivity coming and going, the system suspending
// and resuming, the session ending, locking and unlocking. The Linux monitors are no-ops that never raise
// anything; SystemMonitors, owned by the API binding object, makes one monitor of each kind, starts and
// stops them, and connects slots to their signals.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/signals2/signal.hpp>

namespace com::velmora {
namespace network_monitor {

class Network_Monitor {
 public:
  virtual ~Network_Monitor() = default;
  virtual void start() = 0;
  virtual void stop() = 0;
  bool running() const { return m_running; }

  boost::signals2::signal<void()> connected;
  boost::signals2::signal<void()> disconnected;

 protected:
  std::atomic<bool> m_running{false};
};

class Network_Monitor_Noop final : public Network_Monitor {
 public:
  void start() override { m_running = true; }
  void stop() override { m_running = false; }
};

class Power_Monitor {
 public:
  virtual ~Power_Monitor() = default;
  virtual void start() = 0;
  virtual void stop() = 0;
  bool running() const { return m_running; }

  boost::signals2::signal<void()> suspend;
  boost::signals2::signal<void()> resume;
  boost::signals2::signal<void()> session_end;
  boost::signals2::signal<void()> lock;
  boost::signals2::signal<void()> unlock;

 protected:
  std::atomic<bool> m_running{false};
};

class Power_Monitor_Noop final : public Power_Monitor {
 public:
  void start() override { m_running = true; }
  void stop() override { m_running = false; }
};

// The platform's monitors (on Linux the no-ops, which ignore their arguments).
std::unique_ptr<Network_Monitor> create_network_monitor(boost::asio::io_context& io);
std::unique_ptr<Power_Monitor> create_power_monitor(boost::asio::io_context& io, const std::wstring& window_title,
                                                    const std::wstring& window_class);

}  // namespace network_monitor

namespace client::ui {

class SystemMonitors {
 public:
  using Slot = std::function<void()>;

  // The network monitor, then the power monitor; both stopped. The texts name the hidden window that a
  // power monitor of another platform may need.
  SystemMonitors(boost::asio::io_context& io, const std::wstring& window_title, const std::wstring& window_class);
  // The power monitor goes first, then the network monitor; their slots are disconnected.
  ~SystemMonitors();
  SystemMonitors(const SystemMonitors&) = delete;
  SystemMonitors& operator=(const SystemMonitors&) = delete;

  void Start();
  void Stop();

  // Each slot is added after those already connected.
  boost::signals2::connection ConnectNetworkConnected(Slot slot);
  boost::signals2::connection ConnectNetworkDisconnected(Slot slot);
  boost::signals2::connection ConnectSuspend(Slot slot);
  boost::signals2::connection ConnectResume(Slot slot);
  boost::signals2::connection ConnectSessionEnd(Slot slot);
  boost::signals2::connection ConnectLock(Slot slot);
  boost::signals2::connection ConnectUnlock(Slot slot);

  network_monitor::Network_Monitor& NetworkMonitor() { return *m_network; }
  network_monitor::Power_Monitor& PowerMonitor() { return *m_power; }

 private:
  std::unique_ptr<network_monitor::Network_Monitor> m_network;
  std::unique_ptr<network_monitor::Power_Monitor> m_power;
};

}  // namespace client::ui
}  // namespace com::velmora
