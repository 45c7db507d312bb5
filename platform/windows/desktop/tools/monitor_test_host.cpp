// Scenarios of the Windows power and network monitors run under Wine by the Linux tree's tests. Each line on
// standard output is "<tag>\t<value>"; the monitors' own log lines come as "log\t<level>\t<text>".
#include <winsock2.h>
#include <windows.h>
#include <netlistmgr.h>
#include <wtsapi32.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "windows/desktop/network_monitor.h"
#include "windows/desktop/power_monitor.h"
#include "windows/desktop/tools/hand_clock_timer.h"
#include "host_output.h"
#include "windows/test_host_start.h"

using namespace com::velmora::network_monitor;

namespace {

void Log(Monitor_Level level, const std::string& text) {
  Line("log", std::string(level == Monitor_Level::error ? "error" : "info") + "\t" + text);
}

// Posts the system's messages to the hidden window and reports each signal; ends with WM_CLOSE.
int PowerScenario(bool close_window) {
  Power_Monitor_Windows monitor(L"VL5MessageWindow", L"VL5MessageWindowClass", Log);
  monitor.suspend.connect([] { Line("signal", "suspend"); });
  monitor.resume.connect([] { Line("signal", "resume"); });
  monitor.session_end.connect([] { Line("signal", "session_end"); });
  monitor.lock.connect([] { Line("signal", "lock"); });
  monitor.unlock.connect([] { Line("signal", "unlock"); });
  monitor.start();
  for (int i = 0; i < 500 && !monitor.running(); ++i) Sleep(10);
  Line("running", monitor.running() ? "1" : "0");
  const HWND window = FindWindowW(L"VL5MessageWindowClass", L"VL5MessageWindow");
  Line("window", window ? "1" : "0");
  if (!window) return 1;
  const LPARAM session = static_cast<LPARAM>(monitor.session_id());
  struct Post { UINT message; WPARAM wparam; LPARAM lparam; const char* what; };
  const Post posts[] = {
      {WM_POWERBROADCAST, PBT_APMSUSPEND, 0, "suspend"},
      {WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, 0, "resume-suspend"},
      {WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0, "resume-automatic"},
      {WM_POWERBROADCAST, PBT_APMPOWERSTATUSCHANGE, 0, "power-status"},
      {WM_ENDSESSION, FALSE, 0, "end-false"},
      {WM_ENDSESSION, TRUE, 0, "end-true"},
      {WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK, session + 1, "lock-other"},
      {WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK, session, "lock"},
      {WM_WTSSESSION_CHANGE, WTS_SESSION_LOGON, session, "logon"},
      {WM_WTSSESSION_CHANGE, WTS_SESSION_UNLOCK, session, "unlock"},
  };
  for (const Post& post : posts) {
    Line("post", post.what);
    // Sent, not posted, so each signal line comes before the next "post" line.
    SendMessageW(window, post.message, post.wparam, post.lparam);
  }
  Line("query-end-session", std::to_string(SendMessageW(window, WM_QUERYENDSESSION, 0, 0)));
  if (close_window) {
    SendMessageW(window, WM_CLOSE, 0, 0);
    for (int i = 0; i < 100 && monitor.running(); ++i) Sleep(10);
    Line("running-after-close", monitor.running() ? "1" : "0");
  }
  const auto before = std::chrono::steady_clock::now();
  monitor.stop();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before);
  Line("stop-ms", std::to_string(took.count()));
  Line("running-after-stop", monitor.running() ? "1" : "0");
  monitor.stop();  // a second stop does nothing
  return 0;
}

// The network list as Wine has it: construction, subscription, the sink's answers and the settling decision
// on the scenario's own clock.
int NetworkScenario() {
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  {
    auto owned = std::make_unique<velmora_test::Hand_Clock_Timer>([](const std::string& text) { Line("timer", text); });
    velmora_test::Hand_Clock_Timer& timer = *owned;
    Network_Monitor_Windows monitor(std::move(owned), Log);
    monitor.connected.connect([] { Line("signal", "connected"); });
    monitor.disconnected.connect([] { Line("signal", "disconnected"); });
    Line("connections", std::to_string(monitor.connection_ids().size()));
    Line("global", monitor.is_global_connected() ? "1" : "0");
    monitor.start();
    Line("running", monitor.running() ? "1" : "0");
    monitor.start();  // a second start subscribes nothing more

    auto* sink = new Network_Connection_Events(&monitor);
    void* out = nullptr;
    Line("qi-null", std::to_string(static_cast<long>(sink->QueryInterface(IID_IUnknown, nullptr))));
    Line("qi-events", std::to_string(static_cast<long>(sink->QueryInterface(IID_INetworkConnectionEvents, &out))));
    if (out) static_cast<IUnknown*>(out)->Release();
    Line("qi-other", std::to_string(static_cast<long>(sink->QueryInterface(IID_INetworkListManager, &out))));
    Line("property-changed", std::to_string(static_cast<long>(sink->NetworkConnectionPropertyChanged(GUID{}, {}))));

    // A connection that did not exist at construction: nothing logged, no wait.
    GUID unknown{};
    CoCreateGuid(&unknown);
    sink->NetworkConnectionConnectivityChanged(unknown, NLM_CONNECTIVITY_DISCONNECTED);
    Line("after-unknown", "-");
    if (!monitor.connection_ids().empty()) {
      const GUID known = monitor.connection_ids().front();
      Line("id", monitor.guid_to_string(known));
      sink->NetworkConnectionConnectivityChanged(known, NLM_CONNECTIVITY_DISCONNECTED);
      timer.advance(std::chrono::milliseconds(1000));
      sink->NetworkConnectionConnectivityChanged(known, NLM_CONNECTIVITY_IPV4_INTERNET);
      timer.advance(std::chrono::milliseconds(2999));
      timer.advance(std::chrono::milliseconds(1));
    }
    monitor.stop();
    Line("running-after-stop", monitor.running() ? "1" : "0");
    sink->detach();
    sink->Release();
  }
  CoUninitialize();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  velmora_test::say_host_started();
  const std::string scenario = argc > 1 ? argv[1] : "";
  try {
    if (scenario == "power") return PowerScenario(false);
    if (scenario == "power-close") return PowerScenario(true);
    if (scenario == "network") return NetworkScenario();
  } catch (const std::exception& e) {
    Line("exception", e.what());
    return 3;
  }
  std::fputs("unknown scenario\n", stderr);
  return 2;
}
