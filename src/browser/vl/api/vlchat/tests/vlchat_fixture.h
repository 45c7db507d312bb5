// What the chat domain's tests share: the program's binding on the fake engine with the stand-in chat library
// (opened by path before the binding starts, so its switches apply from the first call), recording account
// services, the test voice server, and page calls of the chat methods.
#pragma once

#include <dlfcn.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "api/tests/server_api_fixture.h"
#include "api/vlchat/mock/recording_account_services.h"
#include "api/vlchat/vlchat_domain.h"
#include "api/vlchat/vlchat_internal.h"

namespace binding_test {

using com::velmora::client::ui::VLBindingBrowserVLChat;
namespace vlchat_test = com::velmora::client::ui::vlchat_test;

// The stand-in's test controls (see platform/vlchat/stub/stub_vlchat.cpp).
class Chat_Stub {
 public:
  explicit Chat_Stub(const std::string& path) : m_handle(::dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL)) {}
  bool loaded() const { return m_handle != nullptr; }

  void set(const char* key, int value) { fn<void (*)(const char*, int)>("vlchat_stub_set")(key, value); }
  void setText(const char* key, const std::string& value) {
    fn<void (*)(const char*, const char*)>("vlchat_stub_set_text")(key, value.c_str());
  }
  void reset() { fn<void (*)()>("vlchat_stub_reset")(); }
  void join() { fn<void (*)()>("vlchat_stub_join")(); }
  void release() { fn<void (*)()>("vlchat_stub_release")(); }
  bool waitInside(int count) { return fn<int (*)(int, int)>("vlchat_stub_wait_inside")(count, 20000) == 1; }
  // Entry `entry` of the connection's table, from a library thread (data length -1: the text's own).
  void fire(int entry, uint32_t chatId, const char* data, int32_t length = -1, int32_t value = 0,
            const char* text = nullptr, const char* second = nullptr) {
    fn<int (*)(int, uint32_t, const char*, int32_t, int32_t, const char*, const char*)>("vlchat_stub_fire")(
        entry, chatId, data, length, value, text, second);
  }
  void log(int32_t level, const char* text) { fn<void (*)(int32_t, const char*)>("vlchat_stub_log")(level, text); }
  void contacts(int entry, const char* text = "", int32_t value = 0) {
    fn<void (*)(int, const char*, int32_t)>("vlchat_stub_contacts")(entry, text, value);
  }
  void account(int entry, const char* a = "", const char* b = "", const char* c = "", int32_t value = 0) {
    fn<void (*)(int, const char*, const char*, const char*, int32_t)>("vlchat_stub_account")(entry, a, b, c, value);
  }
  std::vector<std::string> calls() { return lines("vlchat_stub_calls"); }
  std::vector<std::string> serviceAnswers() { return lines("vlchat_stub_service_answers"); }
  // The recorded calls whose line starts with `prefix`.
  std::vector<std::string> calls(const std::string& prefix) {
    std::vector<std::string> out;
    for (auto& c : calls()) {
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    }
    return out;
  }

 private:
  template <class F>
  F fn(const char* name) {
    return reinterpret_cast<F>(::dlsym(m_handle, name));
  }
  std::vector<std::string> lines(const char* name) {
    auto read = fn<size_t (*)(char*, size_t)>(name);
    std::string all(read(nullptr, 0) + 1, '\0');
    all.resize(read(all.data(), all.size()));
    std::vector<std::string> out;
    for (size_t start = 0, end; (end = all.find('\n', start)) != std::string::npos; start = end + 1)
      out.push_back(all.substr(start, end - start));
    return out;
  }
  void* m_handle;   // never closed: the domain keeps the library for the process
};

class Chat_Test : public Server_Api_Test {
 protected:
  // The library the domain opens; switches the test sets before the domain starts.
  virtual std::string libraryPath() const { return VELMORA_VLCHAT_STUB; }
  virtual void beforeStart() {}

  void SetUp() override {
    stub = std::make_unique<Chat_Stub>(libraryPath());
    if (stub->loaded()) {
      stub->reset();
      beforeStart();
    }
    VLBindingBrowserVLChat::setLibraryPathForTesting(libraryPath());
    com::velmora::client::ui::vlchat_domain::resetChatLoggerForTesting();
    Server_Api_Test::SetUp();
    programServices = chat().accountServices();
    chat().setAccountServices({sync, facade, tokens});
  }
  void TearDown() override {
    Server_Api_Test::TearDown();
    if (stub->loaded()) stub->join();
    VLBindingBrowserVLChat::setLibraryPathForTesting({});
    VLBindingBrowserVLChat::setClockForTesting(nullptr);
    VLBindingBrowserVLChat::setServiceWaitForTesting(VLBindingBrowserVLChat::kServiceWait);
  }

  VLBindingBrowserVLChat& chat() { return *binding(); }

  // "vlchat_create" from the page: (code, chat id), or (-1, 0) without an answer.
  std::pair<int32_t, uint32_t> create(uint64_t voice, const std::string& serverIdentifier, const std::string& specifier,
                                      const std::string& endpoint) {
    auto answer = ask(main, "vlchat_create", [&](cef::List_Value& l) {
      l.set_double(0, static_cast<double>(voice));
      l.set_string(1, serverIdentifier);
      l.set_string(2, specifier);
      l.set_string(3, endpoint);
    });
    if (!answer) return {-1, 0};
    return {answer->get_int(2), static_cast<uint32_t>(answer->get_int(3))};
  }
  // "vlchat_connect": the code and the three texts, or {"no answer"}.
  std::vector<std::string> connect(uint32_t chatId, const std::string& displayName = "Tester",
                                   const std::string& presence = "online") {
    auto answer = ask(main, "vlchat_connect", [&](cef::List_Value& l) {
      l.set_int(0, static_cast<int32_t>(chatId));
      l.set_string(1, displayName);
      l.set_string(2, presence);
    });
    if (!answer) return {"no answer"};
    return {std::to_string(answer->get_int(2)), answer->get_string(3), answer->get_string(4), answer->get_string(5)};
  }
  // The code of a method that answers a code alone (destroy, start, stop).
  int32_t code(const std::string& method, uint32_t chatId) {
    auto answer = ask(main, method, [&](cef::List_Value& l) { l.set_int(0, static_cast<int32_t>(chatId)); });
    return answer ? answer->get_int(2) : -1;
  }

  // The chat log's lines as the file holds them.
  std::vector<std::string> chatLog() const {
    if (auto log = com::velmora::client::ui::vlchat_domain::chatLogger()) log->flush();
    std::ifstream in(home.logs() / "vlchat.log");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // Whether a line of the chat log ends with `text` after its level ("[info] text"), waiting a little.
  bool logged(const std::string& level, const std::string& text) const {
    return wait([&] {
      for (const auto& line : chatLog()) {
        const std::string tail = "[" + level + "] " + text;
        if (line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0) return true;
      }
      return false;
    });
  }
  bool logHolds(const std::string& part) const {
    for (const auto& line : chatLog()) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }

  // The page's chat events of that name.
  std::vector<cef::Ref_Ptr<cef::List_Value>> chatEvents(const std::string& name) {
    std::vector<cef::Ref_Ptr<cef::List_Value>> out;
    for (auto& e : renderer->events(name)) out.push_back(e.arguments);
    return out;
  }

  std::unique_ptr<Chat_Stub> stub;
  // The account side the binding made itself (its synchronised items in the settings database), before the
  // recording stand-ins below took its place.
  com::velmora::client::ui::myvelmora::VLChat_Account_Services programServices;
  std::shared_ptr<vlchat_test::Recording_VLChat_Sync> sync = std::make_shared<vlchat_test::Recording_VLChat_Sync>();
  std::shared_ptr<vlchat_test::Recording_VLChat_Facade> facade = std::make_shared<vlchat_test::Recording_VLChat_Facade>();
  std::shared_ptr<vlchat_test::Recording_Account_Tokens> tokens = std::make_shared<vlchat_test::Recording_Account_Tokens>();
};

}  // namespace binding_test
