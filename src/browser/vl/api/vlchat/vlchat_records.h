// What the chat domain keeps: one record per chat connection, the connects that wait for a voice server's
// login token, and the guard through which continuations on other threads reach the domain while it lives.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "binding/callback.h"
#include "vlchat/vlchat_types.h"

namespace com::velmora::client::ui {

class VLBindingBrowserVLChat;

namespace vlchat_domain {

// The page's connect callback, shared by the connect task, a retry and the token path: whichever ends the
// call answers it, once.
using ConnectCallback = std::shared_ptr<Callback<uint32_t, std::string, std::string, std::string>>;

// The endpoint that names the account's central chat.
inline constexpr char kCentralEndpoint[] = "__CENTRAL__";

// One library connection, made when vlchat_create returned 0.
struct Connection_Data {
  std::unique_ptr<vlchat_connection_callbacks> events;   // handed to the library; lives as long as the record
  std::string endpoint;
  std::string specifier;
  std::string serverIdentifier;
  uint64_t voiceConnection = 0;   // 0: none
  int32_t decentral = 0;          // 1 a voice server's chat, 0 the central chat
  std::string displayName;
  uint32_t tokenRequests = 0;     // never reset while the record lives
  std::string homeServer;
  std::string connectResult2;     // the own chat user id
  std::string connectResult3;
  std::string presence;
  std::string status = "{}";
};

// A connect waiting for its voice connection's login token.
struct Pending_Connect {
  uint32_t chatId = 0;
  ConnectCallback done;
  std::string presence;
  std::chrono::steady_clock::time_point since;
};

// Continuations that run on the account side's or the library's threads reach the domain through this:
// `with` runs the step while the domain lives (the shutdown waits for it), nothing afterwards.
struct Guard {
  explicit Guard(VLBindingBrowserVLChat* d) : domain(d) {}
  template <class F>
  bool with(F&& step) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!domain) return false;
    step(*domain);
    return true;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex);
    domain = nullptr;
  }
  std::mutex mutex;
  VLBindingBrowserVLChat* domain;
};

}  // namespace vlchat_domain
}  // namespace com::velmora::client::ui
