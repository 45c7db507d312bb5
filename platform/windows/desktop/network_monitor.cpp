/*
 * Watches the Windows network list manager and reports changes of internet access through
 * connected() and disconnected(). Construction lists the connections, reads the overall state and
 * finds the connection point; start() registers a sink there and stop() withdraws it. An event
 * passes from the sink, under its lock, to on_connectivity_changed, which drops unlisted
 * connections and notifies the settler that holds the reporting callbacks. The sink is reference
 * counted and can outlive the monitor, so detach() cuts its pointer back first. When set-up fails,
 * the object remains but start() does nothing.
 */
#include "windows/desktop/network_monitor.h"

#include <cstring>

#include "windows/desktop/wide_text.h"

namespace com::velmora::network_monitor {

namespace {

// Releases a COM reference and clears the pointer; nothing for a null one.
template <typename T>
void release(T*& pointer) {
  if (pointer) pointer->Release();
  pointer = nullptr;
}

const char* text_of(bool value) { return value ? "true" : "false"; }

}  // namespace

void Asio_Settle_Timer::start(std::chrono::milliseconds delay, Done done) {
  m_timer.expires_after(delay);  // cancels a pending wait
  // The argument of done is true when the wait was cancelled or failed. With two starts in a row,
  // the first done gets true if its wait was still pending, and the second gets false once its own
  // delay has passed.
  m_timer.async_wait([done = std::move(done)](const boost::system::error_code& error) { done(bool(error)); });
}

HRESULT STDMETHODCALLTYPE Network_Connection_Events::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_INVALIDARG;
  if (IsEqualIID(iid, IID_INetworkConnectionEvents) || IsEqualIID(iid, IID_IUnknown)) {
    *out = static_cast<INetworkConnectionEvents*>(this);
    // COM requires the reference to be counted before the pointer is handed out; the caller
    // releases it.
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE Network_Connection_Events::AddRef() { return ++m_ref_count; }

ULONG STDMETHODCALLTYPE Network_Connection_Events::Release() {
  // The count is kept in a local because the member is gone after the delete.
  const ULONG left = --m_ref_count;
  if (left == 0) delete this;
  return left;
}

HRESULT STDMETHODCALLTYPE Network_Connection_Events::NetworkConnectionConnectivityChanged(
    GUID connection_id, NLM_CONNECTIVITY connectivity) {
  // The lock is held for the whole call, so detach() on another thread waits until a running event
  // has finished with the monitor. The work done under it, logging included, must not lead back to
  // detach() on this thread, since the mutex is not recursive.
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_monitor) m_monitor->on_connectivity_changed(connection_id, connectivity);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE Network_Connection_Events::NetworkConnectionPropertyChanged(GUID,
                                                                                      NLM_CONNECTION_PROPERTY_CHANGE) {
  return E_NOTIMPL;
}

void Network_Connection_Events::detach() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_monitor = nullptr;
}

Network_Monitor_Windows::Network_Monitor_Windows(boost::asio::io_context& io, Monitor_Log log)
    : Network_Monitor_Windows(std::make_unique<Asio_Settle_Timer>(io), std::move(log)) {}

Network_Monitor_Windows::Network_Monitor_Windows(std::unique_ptr<Settle_Timer> timer, Monitor_Log log)
    : m_log(std::move(log)), m_timer(std::move(timer)) {
  // COM must already be initialized on the calling thread, as nothing here does it; otherwise
  // creation fails and the monitor stays idle.
  const HRESULT created = CoCreateInstance(CLSID_NetworkListManager, nullptr, CLSCTX_ALL, IID_INetworkListManager,
                                           reinterpret_cast<void**>(&m_list_manager));
  if (FAILED(created) || !m_list_manager) {
    log(Monitor_Level::error, "Failed to create network list manager");
    release(m_list_manager);
    return;
  }
  get_all_connections();
  const bool initial = is_global_connected();
  // The settler starts from the state just read and must exist before start(), because events that
  // find no settler are dropped. Its callbacks capture this monitor, so it must not outlive it.
  m_settler = std::make_unique<Connectivity_Settler>(
      *m_timer, initial, [this] { return is_global_connected(); },
      [this](bool now) { now ? connected() : disconnected(); });

  IConnectionPointContainer* container = nullptr;
  if (FAILED(m_list_manager->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container))) ||
      !container) {
    log(Monitor_Level::error, "Failed to cast to IConnectionPointContainer");
    release(container);
    release(m_list_manager);
    return;
  }
  const HRESULT found = container->FindConnectionPoint(IID_INetworkConnectionEvents, &m_connection_point);
  release(container);
  if (FAILED(found) || !m_connection_point) {
    log(Monitor_Level::error, "Failed to find connection point");
    // start() tests both pointers, so clearing them makes it return at once.
    release(m_list_manager);
    release(m_connection_point);
  }
}

Network_Monitor_Windows::~Network_Monitor_Windows() {
  stop();
  // The settler goes before the references, so a wait that runs out now reads nothing.
  m_settler.reset();
  release(m_list_manager);
  release(m_connection_point);
  m_connection_ids.clear();
  // After stop() a sink is left only when an earlier Advise failed; it is cut off and released
  // here.
  if (m_events) m_events->detach();
  release(m_events);
  if (m_timer) m_timer->cancel();
}

void Network_Monitor_Windows::log(Monitor_Level level, const std::string& line) {
  if (m_log) m_log(level, line);
}

void Network_Monitor_Windows::start() {
  if (m_running || !m_list_manager || !m_connection_point) return;
  // A failed Advise keeps its sink in m_events, so a retry drops that one before making another.
  if (m_events) m_events->detach();
  release(m_events);
  m_events = new Network_Connection_Events(this);
  DWORD cookie = 0;
  if (FAILED(m_connection_point->Advise(m_events, &cookie))) {
    log(Monitor_Level::error, "Failed to advise");
    m_cookie = 0;
    return;
  }
  m_cookie = cookie;
  log(Monitor_Level::info, "*** Listening to network connectivity changes now ***");
  m_running = true;
}

void Network_Monitor_Windows::stop() {
  // Only a successful Advise sets m_running, so past this test the cookie, the connection point
  // and the sink are all valid. A second stop() does nothing.
  if (!m_running) return;
  m_connection_point->Unadvise(m_cookie);
  // Should the connection point keep the sink after all, its calls reach nothing from here on.
  m_events->detach();
  release(m_events);
  m_cookie = 0;
  m_running = false;
}

void Network_Monitor_Windows::get_all_connections() {
  IEnumNetworkConnections* connections = nullptr;
  if (FAILED(m_list_manager->GetNetworkConnections(&connections)) || !connections) {
    log(Monitor_Level::error, "Get network connections failed");
    release(connections);
    return;
  }
  for (;;) {
    INetworkConnection* connection = nullptr;
    ULONG fetched = 0;
    // Next answers S_FALSE at the end of the list, which is a success code, so the test is for
    // S_OK rather than for failure.
    if (connections->Next(1, &connection, &fetched) != S_OK || fetched == 0 || !connection) {
      release(connection);
      break;
    }
    GUID id{};
    if (FAILED(connection->GetConnectionId(&id))) {
      log(Monitor_Level::error, "Get connection id failed");
      release(connection);
      continue;
    }
    const std::string id_text = guid_to_string(id);
    const std::string name = get_adapter_name(id);
    VARIANT_BOOL internet = VARIANT_FALSE;
    bool connected = false;
    // A connection whose state cannot be read is still listed, logged as not connected; only one
    // without an id is skipped, since events are matched by id.
    if (FAILED(connection->get_IsConnectedToInternet(&internet))) {
      log(Monitor_Level::error, "is connected to internet failed");
    } else {
      // VARIANT_TRUE is -1, so the value is compared with the constant and not with 1.
      connected = internet == VARIANT_TRUE;
    }
    log(Monitor_Level::info, "+++ name=" + name + " id=" + id_text + " connected=" + text_of(connected));
    m_connection_ids.push_back(id);
    release(connection);
  }
  release(connections);
}

// Goes from the id to the connection, then its network, then that network's name, releasing each
// reference once the next step has been tried. A failure at any step gives an empty name, which
// only affects log lines.
std::string Network_Monitor_Windows::get_adapter_name(const GUID& id) {
  INetworkConnection* connection = nullptr;
  if (FAILED(m_list_manager->GetNetworkConnection(id, &connection)) || !connection) {
    release(connection);
    return {};
  }
  INetwork* network = nullptr;
  const HRESULT got = connection->GetNetwork(&network);
  release(connection);
  if (FAILED(got) || !network) {
    log(Monitor_Level::error, "GetNetwork failed");
    release(network);
    return {};
  }
  BSTR name = nullptr;
  const HRESULT named = network->GetName(&name);
  release(network);
  if (FAILED(named) || !name) {
    log(Monitor_Level::error, "GetName failed");
    if (name) SysFreeString(name);
    return {};
  }
  // The length comes from the BSTR itself, and the string belongs to the caller, who must free it
  // after the copy.
  std::string text = windows_text::wideToUtf8(name, static_cast<int>(SysStringLen(name)));
  SysFreeString(name);
  return text;
}

std::string Network_Monitor_Windows::guid_to_string(const GUID& id) {
  // A GUID in braces takes 38 characters, 39 with its NUL, so 40 units are enough. StringFromGUID2
  // then returns 39, and 38 units are converted.
  wchar_t text[40];
  const int units = StringFromGUID2(id, text, 40);
  if (units == 0) {
    log(Monitor_Level::error, "StringFromGUID2 failed");
    return {};
  }
  return windows_text::wideToUtf8(text, units - 1);  // without the terminating NUL
}

bool Network_Monitor_Windows::is_global_connected() {
  // The manager is null after a failed set-up, which counts as not connected.
  if (!m_list_manager) return false;
  VARIANT_BOOL internet = VARIANT_FALSE;
  if (FAILED(m_list_manager->IsConnectedToInternet(&internet))) {
    log(Monitor_Level::error, "Global IsConnected failed");
    return false;
  }
  return internet == VARIANT_TRUE;
}

// Asks about one connection, where is_global_connected asks about the whole machine. An id the
// manager no longer knows counts as not connected, without a log line.
bool Network_Monitor_Windows::is_connected(const GUID& id) {
  INetworkConnection* connection = nullptr;
  if (FAILED(m_list_manager->GetNetworkConnection(id, &connection)) || !connection) {
    release(connection);
    return false;
  }
  VARIANT_BOOL internet = VARIANT_FALSE;
  const HRESULT got = connection->get_IsConnectedToInternet(&internet);
  release(connection);
  if (FAILED(got)) {
    log(Monitor_Level::error, "IsConnected failed");
    return false;
  }
  return internet == VARIANT_TRUE;
}

void Network_Monitor_Windows::on_connectivity_changed(const GUID& id, NLM_CONNECTIVITY connectivity) {
  bool known = false;
  for (const GUID& listed : m_connection_ids) known = known || std::memcmp(&listed, &id, sizeof(GUID)) == 0;
  // Only ids stored by get_all_connections count; others leave before the queries below are made.
  if (!known || !m_settler) return;
  const std::string id_text = guid_to_string(id);
  const std::string name = get_adapter_name(id);
  const bool network_connected = is_connected(id);
  const bool global_connected = is_global_connected();
  log(Monitor_Level::info, "Connectivity changed: adapter=" + name + " id=" + id_text +
                               " connectivity=" + std::to_string(static_cast<int>(connectivity)) +
                               " network_connected=" + text_of(network_connected) +
                               " global_connected=" + text_of(global_connected));
  // The states read above serve the log line only. The settler is told that something changed, not
  // what, and has its own callback to read the overall state.
  m_settler->changed();
}

}  // namespace com::velmora::network_monitor
