// The Windows network connectivity monitor: the system's network list reports connectivity events of each
// network connection; those of the connections that existed at construction re-arm a 3-second settling wait,
// after which the machine's Internet connectivity is read again and a change raises `connected` or
// `disconnected` on the I/O context's thread. COM must be initialised on the owner's thread.
#pragma once

// Boost's I/O context needs the sockets header before the rest of the system's.
#include <winsock2.h>
#include <windows.h>
#include <netlistmgr.h>
#include <ocidl.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "browser/vl/shell/system_monitors.h"
#include "windows/desktop/common/connectivity_settler.h"
#include "windows/desktop/power_monitor.h"

namespace com::velmora::network_monitor {

class Network_Monitor_Windows;

// The settling wait on an I/O context's steady clock.
class Asio_Settle_Timer final : public Settle_Timer {
 public:
  explicit Asio_Settle_Timer(boost::asio::io_context& io) : m_timer(io) {}
  void start(std::chrono::milliseconds delay, Done done) override;
  void cancel() override { m_timer.cancel(); }

 private:
  boost::asio::steady_timer m_timer;
};

// The event sink the network list calls. It reports to its monitor until `detach`, so a sink the connection
// point still holds after a failed unadvise reaches nothing.
class Network_Connection_Events final : public INetworkConnectionEvents {
 public:
  explicit Network_Connection_Events(Network_Monitor_Windows* monitor) : m_monitor(monitor) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE NetworkConnectionConnectivityChanged(GUID connection_id,
                                                                 NLM_CONNECTIVITY connectivity) override;
  HRESULT STDMETHODCALLTYPE NetworkConnectionPropertyChanged(GUID connection_id,
                                                             NLM_CONNECTION_PROPERTY_CHANGE flags) override;
  void detach();

 private:
  ~Network_Connection_Events() = default;
  std::mutex m_lock;
  Network_Monitor_Windows* m_monitor;
  std::atomic<ULONG> m_ref_count{1};
};

class Network_Monitor_Windows final : public Network_Monitor {
 public:
  // Creates the network list, lists the connections and finds the event connection point; a failure is
  // logged and leaves the monitor inert (start does nothing). Never throws for a COM failure.
  Network_Monitor_Windows(boost::asio::io_context& io, Monitor_Log log = {});
  // The same with the settling wait given (tests drive it on their own clock).
  Network_Monitor_Windows(std::unique_ptr<Settle_Timer> timer, Monitor_Log log = {});
  ~Network_Monitor_Windows() override;
  Network_Monitor_Windows(const Network_Monitor_Windows&) = delete;
  Network_Monitor_Windows& operator=(const Network_Monitor_Windows&) = delete;

  // Subscribes a new event sink; nothing when running or inert, and a failed subscription leaves it stopped.
  void start() override;
  // Unsubscribes the sink. A settling wait already pending still reports.
  void stop() override;

  // The connections listed at construction, in enumeration order.
  const std::vector<GUID>& connection_ids() const { return m_connection_ids; }
  // The braced 38-character form of `id`; empty on failure.
  std::string guid_to_string(const GUID& id);
  // The name of the network `id` belongs to; empty on failure.
  std::string get_adapter_name(const GUID& id);
  // The machine's Internet connectivity; false on failure.
  bool is_global_connected();
  // One connection's Internet connectivity; false on failure.
  bool is_connected(const GUID& id);
  // A connectivity event of the sink: ignored for a connection not listed at construction, else logged and
  // the settling wait started again.
  void on_connectivity_changed(const GUID& id, NLM_CONNECTIVITY connectivity);

 private:
  void get_all_connections();
  void log(Monitor_Level level, const std::string& line);

  Monitor_Log m_log;
  std::unique_ptr<Settle_Timer> m_timer;
  INetworkListManager* m_list_manager = nullptr;
  IConnectionPoint* m_connection_point = nullptr;
  Network_Connection_Events* m_events = nullptr;
  DWORD m_cookie = 0;
  std::vector<GUID> m_connection_ids;
  std::unique_ptr<Connectivity_Settler> m_settler;
};


}  // namespace com::velmora::network_monitor
