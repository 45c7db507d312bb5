// What the tests of the binding object share: the client on the fake engine (program_test_support.h), a page
// that sends "VLClient.<method>" messages as the renderer bridge does, a recording log sink on the client's
// log, and recording stand-ins for the services that are not part of the program yet.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>


#include "binding/vl_binding_browser.h"
#include "decentral/s3_file_transfer.h"
#include "decentral/transfer_services.h"
#include "remote_apps/websockets_server.h"
#include "shell/app_log.h"
#include "shell/tests/program_test_support.h"
#include "velmora_client_lib/src/clientlib_private.h"
#include "velmora_client_lib/src/vl3client_frame.h"
#include "voice_bridge/token_cache.h"

namespace binding_test {

using namespace program_test;

// The client's application log as its daily files hold it (the log is written by a thread of its own).
class Log_Lines {
 public:
  explicit Log_Lines(std::filesystem::path logs) : m_logs(std::move(logs)) {}
  // True once a line holding `part` is in the files (waits a little for the log's thread).
  bool contains(const std::string& part) const {
    return wait_until(
        [&] {
          if (auto logger = com::velmora::client::ui::AppLogger()) logger->flush();
          for (const auto& line : velmora_test::client_log_lines(m_logs)) {
            if (line.find(part) != std::string::npos) return true;
          }
          return false;
        },
        std::chrono::seconds(5));
  }

 private:
  std::filesystem::path m_logs;
};

// What a shell command prints, without its last line breaks.
inline std::string commandOutput(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The first lines of a query's answer through the sqlite3 program.
inline std::string sqlite(const std::filesystem::path& database, const std::string& query) {
  return commandOutput("sqlite3 '" + database.string() + "' \"" + query + "\" 2>&1");
}

// The times this process's thread of that name gave up the processor by itself so far (its waits); none when
// there is no such thread. Being preempted on a loaded machine is no wake-up of its own and is not counted.
inline std::optional<uint64_t> switchesOfThread(const std::string& name) {
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (!std::getline(comm, line) || line != name) continue;
    std::ifstream status(task.path() / "status");
    uint64_t switches = 0;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) switches = std::stoull(line.substr(line.find(':') + 1));
    }
    return switches;
  }
  return std::nullopt;
}

// The remote-apps server's broadcast, recorded.
class Recording_Remote_Apps : public Websockets_Server {
 public:
  void Broadcast(const char* text, size_t length) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_texts.emplace_back(text, length);
  }
  std::vector<std::string> texts() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_texts;
  }

 private:
  mutable std::mutex m_lock;
  std::vector<std::string> m_texts;
};

// The HTTPS transfer store: how often it was cleared, and whether it reports a transfer.
class Recording_Transfer_Store : public com::velmora::client::ui::decentral::FiletransferStore {
 public:
  std::shared_ptr<com::velmora::client::ui::decentral::DecentralFiletransfer> get_for_connection(uint64_t) override {
    return nullptr;
  }
  bool hasActiveTransfers(bool) const override { return active.load(); }
  void clear() override { ++clears; }
  std::atomic<int> clears{0};
  std::atomic<bool> active{false};
};

// The media pipes: one end of a socket pair per browser goes to the renderer, the other stays here.
class Recording_Pipes : public VideoSessionCommunicationHandler {
 public:
  ~Recording_Pipes() override {
    for (auto& [id, fd] : kept) ::close(fd);
  }
  int openPipeForBrowser(int browserId) override {
    std::lock_guard<std::mutex> lock(m_lock);
    if (kept.count(browserId)) return -1;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return -1;
    kept[browserId] = ends[0];
    return ends[1];
  }
  void closePipeForBrowser(int browserId) override {
    std::lock_guard<std::mutex> lock(m_lock);
    closed.push_back(browserId);
  }
  int kept_end(int browserId) {
    std::lock_guard<std::mutex> lock(m_lock);
    return kept.count(browserId) ? kept[browserId] : -1;
  }
  std::map<int, int> kept;
  std::vector<int> closed;

 private:
  std::mutex m_lock;
};

// The domain operations, recorded as lines ("connectToNextAddress 5", ...).
class Recording_Domains : public I_Domain_Operations {
 public:
  Recording_Domains() = default;
  ~Recording_Domains() override;   // out of line (binding_test_support.cpp): its code is compiled once
  std::map<uint64_t, Attempt> attempts;
  Attempt pendingAttempt(uint64_t id) override {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = attempts.find(id);
    return it == attempts.end() ? Attempt::None : it->second;
  }
  void removePendingAttempt(uint64_t id) override {
    note("removePendingAttempt " + std::to_string(id));
    std::lock_guard<std::mutex> lock(m_lock);
    attempts.erase(id);
  }
  void connectToNextAddress(uint64_t id) override { note("connectToNextAddress " + std::to_string(id)); }
  void loadPermissionCaches(uint64_t build, uint64_t id, bool hotReload) override {
    note("loadPermissionCaches " + std::to_string(build) + " " + std::to_string(id) + (hotReload ? " replay" : ""));
  }
  void applyStoredClientAudioSettings(uint64_t id, const std::vector<uint16_t>& clients) override {
    std::string line = "applyStoredClientAudioSettings " + std::to_string(id);
    for (auto c : clients) line += " " + std::to_string(c);
    note(line);
  }
  void onChatLoginToken(uint64_t id, const std::string& token) override {
    note("onChatLoginToken " + std::to_string(id) + " " + token);
  }
  void refreshIntegrations(const std::vector<uint64_t>& ids) override {
    note("refreshIntegrations " + std::to_string(ids.empty() ? 0 : ids[0]));
  }
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lines;
  }
  bool has(const std::string& line) const {
    for (auto& l : lines()) {
      if (l == line) return true;
    }
    return false;
  }

 private:
  void note(std::string line) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_lines.push_back(std::move(line));
  }
  mutable std::mutex m_lock;
  std::vector<std::string> m_lines;
};

// The client with a page that calls the API: a recording log sink, the recording stand-ins installed.
class Binding_Test : public Client_Test {
 protected:
  // Out of line (binding_test_support.cpp), compiled once for the tests that use this fixture.
  Binding_Test();
  ~Binding_Test() override;
  void SetUp() override;
  void TearDown() override;

  // The page of the window's main frame (or of `frame`) sends "VLClient.<method>" with these arguments.
  void call(const cef::Ref_Ptr<RootWindow>& window, const std::string& name,
            std::function<void(cef::List_Value&)> arguments, cef::Ref_Ptr<cef::Frame> frame = nullptr) {
    auto target = frame ? frame : window->GetBrowser()->main_frame();
    auto done = engine->run_script(target, [name, arguments](fake::Fake_Page& page) {
      auto message = cef::Process_Message::create(name);
      if (arguments) arguments(*message->argument_list());
      page.context()->frame()->send_process_message(cef::Process_Id::Browser, message);
    });
    wait([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    pump();
  }
  // A popup of the web UI that the window's page opens (a window of its own, closed alone).
  cef::Ref_Ptr<RootWindow> open_popup(const cef::Ref_Ptr<RootWindow>& opener, const std::string& url = "http://ui.test/popup.html") {
    engine->script_response(url, {200, "text/html", {}, {"<html></html>"}});
    const int contexts = engine->contexts_created();
    fake::Popup_Request request;
    request.target_url = url;
    engine->inject_popup(opener->GetBrowser()->main_frame(), request);
    cef::Ref_Ptr<RootWindow> popup;
    EXPECT_TRUE(wait([&] {
      popup = manager().GetWindowForStartupUrl(url);
      return popup && popup->GetBrowser() && engine->contexts_created() > contexts;
    }));
    return popup;
  }
  // The page of `window` sends a transfer method of the connection with these texts (and the offset for a
  // download); result callback `callbackId`, progress `callbackId` + 1.
  void sendTransfer(const cef::Ref_Ptr<RootWindow>& window, uint64_t connectionId, const std::string& method,
                    int32_t callbackId, const std::vector<std::string>& values,
                    std::optional<double> offset = std::nullopt) {
    call(window, "VLClient." + method, [&](cef::List_Value& l) {
      l.set_double(0, static_cast<double>(connectionId));
      for (const auto& v : values) l.set_string(l.size(), v);
      if (offset) l.set_double(l.size(), *offset);
      l.set_int(l.size(), callbackId);
      l.set_int(l.size(), callbackId + 1);
    });
  }
  // The answers ("vlclient_callback") the page got for a callback id.
  std::vector<cef::Ref_Ptr<cef::List_Value>> answers(int32_t id) const {
    std::vector<cef::Ref_Ptr<cef::List_Value>> out;
    for (auto& m : renderer->messages("vlclient_callback")) {
      if (m.arguments->get_int(0) == id) out.push_back(m.arguments);
    }
    return out;
  }
  bool answered(int32_t id) { return wait([&] { return !answers(id).empty(); }); }
  // The reports of a progress callback: (file size, bytes done).
  std::vector<std::pair<double, double>> progressReports(int32_t progressId) const {
    std::vector<std::pair<double, double>> out;
    for (auto& m : renderer->messages("vlclient_persistent_callback")) {
      if (m.arguments->get_int(0) == progressId) out.emplace_back(m.arguments->get_double(2), m.arguments->get_double(3));
    }
    return out;
  }
  // Where the release of progress callback `progressId` stands among the page's messages relative to the
  // answer of `callbackId`: "release first", "answer first", or what is missing (waited for up to `limit`).
  std::string answerOrder(int32_t callbackId, int32_t progressId,
                          std::chrono::seconds limit = std::chrono::seconds(10)) const {
    const auto position = [&](const std::string& name, int32_t wanted) -> std::optional<size_t> {
      const auto all = renderer->messages();
      for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].name == name && all[i].arguments->get_int(0) == wanted) return i;
      }
      return std::nullopt;
    };
    std::optional<size_t> answer, release;
    fake::Fake_Engine::run_until(
        [&] {
          answer = position("vlclient_callback", callbackId);
          release = position("vlclient_persistent_callback_remove", progressId);
          return answer && release;
        },
        limit);
    if (!answer) return "no answer";
    if (!release) return "no release";
    return *release < *answer ? "release first" : "answer first";
  }
  // Calls the method from the window's page with these arguments and a fresh callback id last; the answer's
  // values after the id and flag, or null when no answer came.
  cef::Ref_Ptr<cef::List_Value> ask(const cef::Ref_Ptr<RootWindow>& window, const std::string& method,
                                    std::function<void(cef::List_Value&)> arguments = nullptr) {
    const int32_t id = ++m_next_callback;
    call(window, "VLClient." + method, [&](cef::List_Value& list) {
      if (arguments) arguments(list);
      list.set_int(list.size(), id);
    });
    if (!answered(id)) return nullptr;
    return answers(id)[0];
  }

  // Runs the voice library again with the callback tables the binding started it with and these neighbours
  // (a recording transport or screen-share manager in place of the real ones). The tables are kept from the
  // first restart, so the library may be destroyed in between.
  void restartLibrary(com::velmora::clientlib::Client_Lib_Neighbours neighbours) {
    if (auto* library = com::velmora::clientlib::library_instance()) {
      m_functions = library->functions();
      m_rare = library->rareFunctions();
      m_tables = true;
    }
    ASSERT_TRUE(m_tables) << "the binding did not start the library";
    vl3client_destroyClientLib();
    ASSERT_EQ(com::velmora::clientlib::init_client_lib(&m_functions, &m_rare, 0, nullptr, nullptr,
                                                        std::move(neighbours)),
              0u);
  }

  std::shared_ptr<Log_Lines> log;
  std::shared_ptr<Recording_Domains> domains;

 private:
  int32_t m_next_callback = 0;
  ClientUIFunctions m_functions{};
  ClientUIFunctionsRare m_rare{};
  bool m_tables = false;
};

}  // namespace binding_test
