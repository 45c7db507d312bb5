// The real voice library with one connection past "initserver" on a recording transport, fed commands as if
// from the server.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/ip/udp.hpp>

#include "velmora_client_lib/src/servercon_handshake.h"
#include "velmora_client_lib/src/vl3client_frame.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "velmora_client_lib/tests/mock/recording_transport.h"
#include "velmora_common_lib/src/packet/incomingpacket.h"

namespace velmora_bench {

// A library instance with one connection past initserver, fed commands as if from the server.
struct Connected_Library {
  // Shared with the transport the constructor sets up, so a benchmark can look at the recording
  // from outside.
  std::shared_ptr<com::velmora::client_test::Transport_Record> record =
      std::make_shared<com::velmora::client_test::Transport_Record>();
  uint64_t id = 0;
  std::shared_ptr<com::velmora::ServerConnectionHandler> handler;
  // Given as the sender of every delivered command; it matches the address and port passed to
  // vl3client_startConnection.
  com::velmora::VL_Endpoint_Both server = com::velmora::VL_Endpoint_Both::fromUdpEndpoint(
      boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 9987));

  // The order is fixed: the library must be initialised with the recording transport before a
  // handler is created, and the handler fetched before deliver can use it.
  Connected_Library(const ClientUIFunctions& functions, const ClientUIFunctionsRare& rare) {
    using namespace com::velmora;
    clientlib::Client_Lib_Neighbours neighbours;
    neighbours.transport = client_test::recording_transport_factory(record);
    clientlib::init_client_lib(&functions, &rare, 0, nullptr, nullptr, neighbours);
    char* identity = nullptr;
    vl3client_createIdentity(&identity);
    vl3client_createServerConnectionHandler(0, &id);
    vl3client_startConnection(id, identity, "127.0.0.1", 9987, "bench", nullptr, 0, "", "", "");
    // The library allocated this string, so it goes back through the library's own free function
    // once the start call has used it.
    freeMemory(identity);
    uint32_t error = 0;
    handler = clientlib::library_instance()->get_server_connection_handler(id, error);
    static_cast<I_Handshake_Host&>(*handler).sendClientInit();
    // The doubled backslash puts \s into the text, the escape for a blank; a bare blank would end
    // the version value after "3.13.0".
    deliver("initserver aclid=1 pv=8 acn=bench client_talk_power=50 "
            "virtualserver_version=3.13.0\\s[Build:\\s1573118010]");
  }
  ~Connected_Library() {
    // Members are destroyed after the destructor body, so without this reset the handler would
    // outlive the library.
    handler.reset();
    vl3client_destroyClientLib();
  }
  // A copy would shut the library down a second time.
  Connected_Library(const Connected_Library&) = delete;
  Connected_Library& operator=(const Connected_Library&) = delete;

  void deliver(const std::string& text) {
    handler->receiveCommand(com::velmora::IncomingPacket::makeLocalCommand(text, 1, server), nullptr, 0, 0);
  }
};

}  // namespace velmora_bench
