// The client on the fake engine for benchmarks of the page's API: a private home, the main context (settings
// database, binding object with the voice library and its tables, root window manager) and the web UI's main
// window, whose page gets the events; one default identity, and connections made through the server domain to
// the test voice server. The bench's thread is the UI thread; `run_until` runs its tasks.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <map>

#include <nlohmann/json.hpp>

#include "api/mock/in_memory_account_side.h"
#include "binding/vl_binding_browser.h"
#include "cef/fake/fake_engine.h"
#include "renderer/client_app_renderer.h"
#include "shell/client_app_browser.h"
#include "shell/main_context.h"
#include "shell/main_message_loop.h"
#include "shell/root_window_manager.h"
#include "test_tools.h"
#include "velmcrypto/src/keychain/built_in_roots.h"
#include "velmcrypto/src/keychain/ed25519.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "voice_server_process.h"

namespace velmora_bench {

// The test server's chain root, which the client is made to trust.
inline constexpr char kTestRootPrivateHex[] = "1f2e3d4c5b6a79880102030405060708090a0b0c0d0e0f101112131415161718";

// A test voice server that accepts the client (signed by the trusted root) into channel 1 of a tree of two,
// with a second client in view, lets the own client leave at once when it says goodbye, and takes `handshake`'s
// members besides ("hold", "replies" and the like).
inline velmora_test::Voice_Server_Process::Options acceptingServer(const nlohmann::json& handshake,
                                                                    nlohmann::json config = nlohmann::json::object()) {
  nlohmann::json settings = {
      {"mode", 3},
      {"root_private_hex", kTestRootPrivateHex},
      {"after_initserver",
       {"channellist cid=1 cpid=0 channel_name=Lobby channel_flag_permanent=1 channel_flag_default=1"
        "|cid=2 cpid=0 channel_name=Two channel_flag_permanent=1",
        "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=2 client_nickname=bench"
        " client_unique_identifier=me= client_database_id=7",
        "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=8 client_nickname=Bob"
        " client_unique_identifier=bob= client_database_id=8",
        "channellistfinished"}},
      {"replies", {{"clientdisconnect", {"notifyclientleftview cfid=1 ctid=0 reasonid=8 reasonmsg=bye clid=2"}}}}};
  settings.update(handshake);
  velmora_test::Voice_Server_Process::Options options;
  options.max_seconds = 900;
  config["init"] = {{"level", 50}};
  config["handshake"] = settings;
  options.config = config;
  return options;
}

class Fake_Client {
 public:
  static constexpr char kStartPage[] = "http://ui.test/index.html";

  Fake_Client() {
    namespace cef = com::velmora::cef;
    namespace ui = com::velmora::client::ui;
    for (auto sub : {".config", ".cache"}) std::filesystem::create_directories(m_home.path() / sub);
    setenv("HOME", m_home.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (m_home.path() / ".config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (m_home.path() / ".cache").c_str(), 1);
    setenv("VELMORA_SINGLE_INSTANCE_SEGMENT", ("velmora-bench-" + std::to_string(getpid())).c_str(), 1);
    // No sound server: the voice library must not reach the machine's own.
    setenv("PULSE_SERVER", ("unix:" + (m_home.path() / "no-sound-server").string()).c_str(), 1);

    engine = cef::fake::Fake_Engine::install();
    cef::set_renderer_app_factory([]() -> cef::Ref_Ptr<cef::App> { return cef::make_ref<ui::ClientAppRenderer>(); });
    engine->script_response(kStartPage, {200, "text/html", {}, {"<html><title>Velmora</title></html>"}});
    const std::vector<std::string> args{"velmora", std::string("--initial-url-override=") + kStartPage};
    auto commandLine = cef::Command_Line::create();
    commandLine->init_from_argv(args);
    context = std::make_unique<ui::MainContext>(commandLine, 0);
    cef::Settings settings;
    context->PopulateSettings(settings);
    m_loop = std::make_unique<ui::MainMessageLoop>();
    context->SetApiBindingFactory(&ui::VLBindingBrowser::makeForMainContext);
    if (!context->InitializeBrowserProcess(cef::Main_Args(args), settings, cef::make_ref<ui::ClientAppBrowser>(), -1)) {
      end();
      throw std::runtime_error("the client did not start on the fake engine");
    }
    const int contexts = engine->contexts_created();
    window = context->GetRootWindowManager()->CreateRootWindow("vl_main_window", {}, "");
    if (!run_until([&] { return window->GetBrowser() && engine->contexts_created() > contexts; })) {
      end();
      throw std::runtime_error("the main window did not load");
    }

    const std::string scalar = velmora_test::from_hex(kTestRootPrivateHex);
    com::velmora3::vl3cert::Trust_Anchor_Settings anchors;
    com::velmora3::vl3cert::public_from_private(anchors.root.data, reinterpret_cast<const uint8_t*>(scalar.data()));
    com::velmora3::vl3cert::apply_trust_anchor_settings(anchors);
    char* text = nullptr;
    vl3client_createIdentity(&text);
    identity = text ? text : "";
    freeMemory(text);
    ui::AccountIdentity own;
    own.uuid = "u-bench";
    own.name = "Bench";
    own.nickname = "bench";
    own.isDefault = true;
    own.identityData = identity;
    account->setIdentities({own});
    binding()->setAccountSide(account);
    binding()->GetEvents().setConnectStatusCallback(
        [this](uint64_t id, int status, uint32_t, bool) { reports[id] = {status, Clock::now()}; });
  }
  ~Fake_Client() { end(); }
  Fake_Client(const Fake_Client&) = delete;
  Fake_Client& operator=(const Fake_Client&) = delete;

  com::velmora::cef::Ref_Ptr<com::velmora::client::ui::VLBindingBrowser> binding() const {
    return com::velmora::client::ui::VLBindingBrowser::instance();
  }
  // Runs the UI thread's tasks until `done` holds; false when it did not within the limit.
  static bool run_until(const std::function<bool()>& done,
                        std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    return com::velmora::cef::fake::Fake_Engine::run_until(done, limit);
  }

  using Clock = std::chrono::steady_clock;
  static uint64_t newHandler() {
    uint64_t id = 0;
    return vl3client_createServerConnectionHandler(0, &id) == 0 ? id : 0;
  }
  static int32_t libraryStatus(uint64_t id) {
    int32_t status = -1;
    return vl3client_getConnectionStatus(id, &status) == 0 ? status : -1;
  }
  // The page's startConnection of `address` and `port` on the handler, through the server domain, timed to the
  // binding's report of status 4 (after its own work at status 4); -1 when the connection ended instead or
  // nothing came within a minute.
  double startConnection(uint64_t id, const std::string& address, uint16_t port) {
    com::velmora::client::ui::PropertyMap properties;
    properties.emplace("address", address);
    properties.emplace("port", static_cast<int32_t>(port));
    reports.erase(id);
    const auto start = Clock::now();
    binding()->startConnection(id, properties);
    if (!run_until([&] {
          const auto it = reports.find(id);
          return it != reports.end() && (it->second.status == 4 || it->second.status == 0);
        })) {
      return -1;
    }
    const Report report = reports[id];
    return report.status == 4 ? std::chrono::duration<double>(report.at - start).count() : -1;
  }
  // Ends the connection and waits until both the library and the binding saw it end.
  bool stop(uint64_t id) {
    vl3client_stopConnection(id, "");
    return run_until([&] {
      const auto it = reports.find(id);
      return libraryStatus(id) == 0 && (it == reports.end() || it->second.status == 0);
    });
  }

  // The binding's last status report per connection and when it came (UI thread only).
  struct Report {
    int status = -1;
    Clock::time_point at;
  };
  std::map<uint64_t, Report> reports;
  std::shared_ptr<com::velmora::client::ui::InMemoryAccountSide> account =
      std::make_shared<com::velmora::client::ui::InMemoryAccountSide>();
  std::string identity;  // the default identity's data
  std::shared_ptr<com::velmora::cef::fake::Fake_Engine> engine;
  std::unique_ptr<com::velmora::client::ui::MainContext> context;
  com::velmora::cef::Ref_Ptr<com::velmora::client::ui::RootWindow> window;

 private:
  void end() {
    namespace cef = com::velmora::cef;
    window = nullptr;
    if (auto b = com::velmora::client::ui::VLBindingBrowser::instance()) b->GetEvents().setConnectStatusCallback(nullptr);
    if (auto* manager = context ? context->GetRootWindowManager() : nullptr) {
      manager->CloseAllWindows(true);
      run_until([&] { return engine->windows().empty() && engine->browsers().empty(); }, std::chrono::seconds(10));
    }
    if (context && cef::is_initialized()) context->Shutdown();
    m_loop.reset();
    context.reset();
    cef::set_renderer_app_factory(nullptr);
    cef::set_engine(nullptr);
    engine.reset();
  }

  velmora_test::Temp_Dir m_home;
  std::unique_ptr<com::velmora::client::ui::MainMessageLoop> m_loop;
};

}  // namespace velmora_bench
