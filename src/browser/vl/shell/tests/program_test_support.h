// What the tests of the program's shell share: the client on the fake engine with a main context (a
// private HOME, a start page the fake network serves, a renderer that notes the events it gets), and small
// helpers to reach its windows and pages.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "binding/vl_binding_browser.h"
#include "cef/fake/fake_engine.h"
#include "cef/process_message.h"
#include "renderer/client_app_renderer.h"
#include "shell/client_app_browser.h"
#include "shell/directories.h"
#include "shell/main_context.h"
#include "shell/main_message_loop.h"
#include "shell/root_window_manager.h"
#include "scoped_environment.h"
#include "test_tools.h"

namespace program_test {

namespace cef = com::velmora::cef;
namespace fake = com::velmora::cef::fake;
using namespace com::velmora::client::ui;

// The start page of the tests: the fake network serves it, and the main context takes it as its main URL.
inline constexpr char kStartPage[] = "http://ui.test/index.html";

using velmora_test::Scoped_Environment;

// Polls `done` until it holds or the limit passes; true when it held.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A private home with the XDG folders in a temporary folder, and a hand-over segment of this process.
class Private_Home {
 public:
  // Out of line (program_test_support.cpp), as the fixture's set-up below: compiled once for the tests.
  Private_Home();
  const std::filesystem::path& path() const { return m_dir.path(); }
  std::filesystem::path config() const { return m_dir.path() / ".config" / "Velmora" / "Default"; }
  std::filesystem::path logs() const { return m_dir.path() / ".cache" / "Velmora" / "Default" / "logs"; }
  Scoped_Environment& env() { return m_env; }

 private:
  velmora_test::Temp_Dir m_dir;
  Scoped_Environment m_env;
};

// The client's renderer application, noting every "vlclient_event" its pages get ([name, payload...]), every
// other message (by its name), and the descriptors the browser hands to its frames.
class Recording_Renderer : public ClientAppRenderer {
 public:
  struct Event {
    int browser = 0;
    std::string name;
    cef::Ref_Ptr<cef::List_Value> arguments;
  };
  struct Descriptor {
    int browser = 0;
    std::string frame;
    std::string name;
    int descriptor = -1;   // owned by the renderer until it ends
  };
  ~Recording_Renderer() override;
  bool on_process_message_received(cef::Ref_Ptr<cef::Browser> browser, cef::Ref_Ptr<cef::Frame> frame,
                                   cef::Process_Id source, cef::Ref_Ptr<cef::Process_Message> message) override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      auto arguments = message->argument_list()->copy();
      if (message->name() == "vlclient_event") {
        m_events.push_back({browser->identifier(), arguments->get_string(0), arguments});
      } else {
        m_messages.push_back({browser->identifier(), message->name(), arguments});
      }
    }
    return ClientAppRenderer::on_process_message_received(browser, frame, source, message);
  }
  void on_descriptor_received(cef::Ref_Ptr<cef::Browser> browser, cef::Ref_Ptr<cef::Frame> frame,
                              const std::string& name, int descriptor) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_descriptors.push_back({browser->identifier(), frame->identifier(), name, descriptor});
  }
  std::vector<Event> events(const std::string& name) const { return named(m_events, name); }
  // Every event, in arrival order.
  std::vector<Event> events() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
  }
  // Messages other than events, by message name ("vlclient_callback", ...).
  std::vector<Event> messages(const std::string& name) const { return named(m_messages, name); }
  // Every message other than events, in arrival order.
  std::vector<Event> messages() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages;
  }
  std::vector<Descriptor> descriptors() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_descriptors;
  }

 private:
  std::vector<Event> named(const std::vector<Event>& all, const std::string& name) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Event> out;
    for (auto& e : all) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }

  mutable std::mutex m_mutex;
  std::vector<Event> m_events;
  std::vector<Event> m_messages;
  std::vector<Descriptor> m_descriptors;
};

// The client on the fake engine: main context initialised (settings database, binding, root window
// manager), no window yet.
class Client_Test : public ::testing::Test {
 protected:
  fake::Fake_Config config;
  std::vector<std::string> switches{"--initial-url-override=" + std::string(kStartPage)};
  // Set before SetUp to open the settings database or write files first.
  std::function<void(const Private_Home&)> before_start;
  // The local end of a hotkey helper's pipe, handed to the context (-1: none).
  int hotkey_pipe = -1;

  Client_Test();
  ~Client_Test() override;
  void SetUp() override;
  void TearDown() override;

  static bool wait(const std::function<bool()>& done) { return fake::Fake_Engine::run_until(done); }
  static void pump() { fake::Fake_Engine::run_pending(); }

  RootWindowManager& manager() { return *context->GetRootWindowManager(); }
  cef::Ref_Ptr<VLBindingBrowser> binding() { return VLBindingBrowser::instance(); }

  // The main window with its page loaded (its browser created and its script context made).
  cef::Ref_Ptr<RootWindow> open_main_window(const std::string& url = "") {
    int contexts = engine->contexts_created();
    auto window = manager().CreateRootWindow("vl_main_window", {}, url);
    EXPECT_TRUE(wait([&] { return window->GetBrowser() && engine->contexts_created() > contexts; }));
    return window;
  }

  // The engine's window that shows the root window's browser.
  cef::Ref_Ptr<fake::Fake_Window> fake_window(const cef::Ref_Ptr<RootWindow>& window) {
    auto browser = window ? window->GetBrowser() : nullptr;
    auto view = browser ? engine->view_of(browser->identifier()) : nullptr;
    for (auto& w : engine->windows()) {
      for (auto& child : w->children()) {
        if (view && child.get() == view.get()) return w;
      }
    }
    return nullptr;
  }

  // Runs a page script in the root window's main frame and waits until it ran.
  bool run_in_page(const cef::Ref_Ptr<RootWindow>& window, std::function<void(fake::Fake_Page&)> script) {
    auto browser = window->GetBrowser();
    auto done = engine->run_script(browser->main_frame(), std::move(script));
    wait([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    bool ran = done.get();
    pump();
    return ran;
  }

  Private_Home home;
  std::shared_ptr<fake::Fake_Engine> engine;
  cef::Ref_Ptr<Recording_Renderer> renderer;
  std::unique_ptr<MainContext> context;
  std::unique_ptr<MainMessageLoop> loop;
  bool started = false;
};

}  // namespace program_test
