// The requests a remote app may make of the client besides its buttons: "myvlAvatar", the avatar images of
// a client of a voice server as data URLs.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/account_side.h"
#include "remote_apps/websockets_server.h"
#include "shell/variant_type.h"

namespace com::velmora::client::ui {

class Websockets_Request_Handler : public Websockets_Server::WsRequestHandler {
 public:
  struct Environment {
    // Reads a client's avatar property: the library's error code and the text.
    std::function<std::pair<uint32_t, std::string>(uint64_t connection, uint16_t client)> read_avatar_property;
    // The account side that turns the property into avatar entries; none, or one without avatars: the
    // request is answered with status 1.
    std::function<std::shared_ptr<IAccountSide>()> account_side;
    std::function<std::filesystem::path()> cache_directory;
  };
  static Environment ProgramEnvironment();

  Websockets_Request_Handler(Websockets_Server& server, Environment environment);

  bool OnWebSocketRequest(cef::Server*, int, const std::string&, cef::Ref_Ptr<cef::Request>,
                          cef::Ref_Ptr<cef::Server_Request_Callback>) override {
    return true;
  }
  bool OnWebSocketConnected(cef::Server*, int) override { return true; }
  bool HandleMessage(cef::Server* server, int id, const void* data, size_t size) override;

 private:

  Websockets_Server& m_server;
  Environment m_env;
  std::shared_ptr<std::atomic<size_t>> m_in_flight = std::make_shared<std::atomic<size_t>>(0);
};

}  // namespace com::velmora::client::ui
