// The channel domain's fixture: the binding object on the fake engine with the voice library running over its
// recording transport, a connection brought up by hand with a small tree, the commands the library sends
// recorded and the server's answers handed to the connection.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/channel_domain.h"
#include "api/connection_lookup.h"
#include "api/tests/server_api_fixture.h"
#include "velmora_client_lib/src/clientlib_private.h"
#include "velmora_client_lib/src/servercon_handshake.h"
#include "velmora_client_lib/src/serverconnectionhandler.h"
#include "velmora_client_lib/src/vl3client_frame.h"
#include "velmora_client_lib/tests/mock/recording_transport.h"
#include "velmora_common_lib/src/packet/incomingpacket.h"
#include "voice_bridge/library_memory.h"
#include "voice_bridge/library_queries.h"

namespace binding_test {
namespace channel_fixture {

namespace clientlib = com::velmora::clientlib;
using com::velmora::client::ui::Connection;
using com::velmora::client::ui::VariantType;
using com::velmora::client::ui::readChannelId;
using client_test::Transport_Record;

inline constexpr char kBig[] = "9007199254740993";  // 2^53 + 1: no double holds it
inline constexpr uint32_t kIconPermission = 142;
inline constexpr uint16_t kOwnClient = 5;
inline constexpr char kInitserver[] =
    "initserver aclid=5 pv=8 acn=accepted client_talk_power=50 virtualserver_name=Test "
    "virtualserver_version=3.13.0\\s[Build:\\s1573118010] virtualserver_platform=Linux";

// Lobby (1, the own client's), Parent (4) with Child (12; clients 3 and 7) and Big (2^53 + 1, protected), and
// Empty (2), in that order at the top. The library puts each channel of the first list in front of its
// siblings, so the list names them from the last.
inline const char* const kTree[] = {
    "channellist cid=2 cpid=0 channel_name=Empty channel_flag_permanent=1"
    "|cid=4 cpid=0 channel_name=Parent channel_flag_permanent=1"
    "|cid=9007199254740993 cpid=4 channel_name=Big channel_flag_password=1"
    " channel_security_salt=salt channel_filepath=files\\/big channel_flag_permanent=1"
    "|cid=12 cpid=4 channel_name=Child channel_icon_id=4294967301 channel_codec_latency_factor=3"
    " channel_flag_permanent=1"
    "|cid=1 cpid=0 channel_name=Lobby channel_flag_default=1 channel_flag_permanent=1",
    "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=5 client_nickname=me",
    "notifycliententerview cfid=0 ctid=12 reasonid=0 clid=3 client_nickname=Ann",
    "notifycliententerview cfid=0 ctid=12 reasonid=0 clid=7 client_nickname=Bob",
    "channellistfinished"};

inline std::vector<std::string> strings(const cef::Ref_Ptr<cef::List_Value>& list) {
  std::vector<std::string> out;
  for (size_t i = 0; list && i < list->size(); ++i) out.push_back(list->get_string(i));
  return out;
}

inline std::vector<std::string> entryIds(const cef::Ref_Ptr<cef::List_Value>& entries) {
  std::vector<std::string> out;
  for (size_t i = 0; entries && i < entries->size(); ++i) out.push_back(entries->get_dictionary(i)->get_string("id"));
  return out;
}

class Channel_Api : public Binding_Test {
 protected:
  void SetUp() override {
    Binding_Test::SetUp();
    main = open_main_window();
    // The library runs again with the binding's tables over a transport that records what it sends.
    record = std::make_shared<Transport_Record>();
    clientlib::Client_Lib_Neighbours neighbours;
    neighbours.transport = client_test::recording_transport_factory(record);
    restartLibrary(std::move(neighbours));
    if (HasFatalFailure()) return;
    id = connected();
  }

  std::shared_ptr<com::velmora::ServerConnectionHandler> handler(uint64_t connection) {
    uint32_t error = 0;
    auto* library = clientlib::library_instance();
    return library ? library->get_server_connection_handler(connection, error) : nullptr;
  }
  // Hands `text` to the connection as a command from its server.
  void deliver(const std::string& text) {
    const auto sender = com::velmora::VL_Endpoint_Both::fromUdpEndpoint(
        boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 9987));
    handler(id)->receiveCommand(com::velmora::IncomingPacket::makeLocalCommand(text, 1, sender), nullptr, 0, 0);
  }
  // A connection the server accepted, with the tree above; the binding has its record and the catalogue
  // knows "i_icon_id". The record of sent commands starts empty.
  uint64_t connected() {
    uint64_t connection = 0;
    EXPECT_EQ(vl3client_createServerConnectionHandler(0, &connection), 0u);
    id = connection;
    EXPECT_EQ(vl3client_startConnection(connection, newIdentity().c_str(), "127.0.0.1", 9987, "me", nullptr, 0, "",
                                        "", "hw"),
              0u);
    EXPECT_EQ(static_cast<com::velmora::I_Handshake_Host&>(*handler(connection)).sendClientInit(), 0u);
    deliver(kInitserver);
    // The own client's entry carries the identity's unique identifier, as a server shows it.
    std::string ownUid;
    for (const char c : com::velmora::client::ui::clientlib::queryOwnClientText(connection, 0).second) {
      if (c == '/') ownUid += '\\';
      ownUid += c;
    }
    for (std::string text : kTree) {
      if (text.rfind("notifycliententerview", 0) == 0 && text.find(" clid=5 ") != std::string::npos) {
        text += " client_unique_identifier=" + ownUid;
      }
      deliver(text);
    }
    EXPECT_TRUE(wait([&] {
      for (auto& e : renderer->events("connectStatusChanged")) {
        auto d = e.arguments->get_dictionary(1);
        if (d->get_double("connectionId") == static_cast<double>(connection) && d->get_int("status") == 4) return true;
      }
      return false;
    }));
    EXPECT_TRUE(binding()->GetConnectionStore().withRecord(connection, [](Connection& r) {
      r.getPermissionStore().addPermissionInfo(kIconPermission, "i_icon_id", "Icon");
      r.getPermissionStore().publishPermissionList();
    }) == com::velmora::client::ui::ConnectionTable::Lookup::Found);
    record->clearSent();
    return connection;
  }

  // The method's answer (values from index 2) with the connection id first, then `arguments`.
  cef::Ref_Ptr<cef::List_Value> askOn(const std::string& method, std::function<void(cef::List_Value&)> arguments) {
    return ask(main, method, [&](cef::List_Value& l) {
      l.set_double(0, static_cast<double>(id));
      if (arguments) arguments(l);
    });
  }
  // The method sent with callback id `callbackId`, not waited for.
  void send(const std::string& method, int32_t callbackId, std::function<void(cef::List_Value&)> arguments) {
    call(main, "VLClient." + method, [&](cef::List_Value& l) {
      l.set_double(0, static_cast<double>(id));
      arguments(l);
      l.set_int(l.size(), callbackId);
    });
  }
  static std::function<void(cef::List_Value&)> texts(std::vector<std::string> values) {
    return [values](cef::List_Value& l) {
      for (const auto& v : values) l.set_string(l.size(), v);
    };
  }
  cef::Ref_Ptr<cef::List_Value> textsOn(const std::string& method, std::vector<std::string> values) {
    return askOn(method, texts(std::move(values)));
  }
  // The single code of an answer, or -1 without one.
  int codeOf(const std::string& method, std::vector<std::string> values) {
    auto answer = textsOn(method, std::move(values));
    return answer ? answer->get_int(2) : -1;
  }
  cef::Ref_Ptr<cef::Dictionary_Value> setProperties(const std::string& channel, const PropertyMap& properties) {
    auto answer = askOn("setChannelProperties", [&](cef::List_Value& l) {
      l.set_string(1, channel);
      l.set_dictionary(2, com::velmora::client::ui::propertyMapToDictionary(properties));
    });
    return answer ? answer->get_dictionary(2) : nullptr;
  }
  std::vector<std::string> sent() { return record->texts(); }
  // The last sent command of that word, or "<none>".
  std::string lastSent(const std::string& word) {
    const auto all = sent();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      if (it->rfind(word + " ", 0) == 0 || *it == word) return *it;
    }
    return "<none>";
  }
  // Answers the command with the server's error line under its return code.
  void answer(const std::string& command, int error) {
    deliver("error id=" + std::to_string(error) + " msg=x return_code=" + parameter(command, "return_code"));
  }

  // The password the connection remembers for a protected channel (empty when none), nothing for another one.
  std::optional<std::string> rememberedPassword(uint64_t channel) {
    std::optional<std::string> password;
    binding()->GetConnectionStore().withRecord(id, [&](Connection& r) { password = r.getCachedPassword(channel); });
    return password;
  }
  com::velmora::client::ui::VLBindingBrowserChannel& channels() {
    return static_cast<com::velmora::client::ui::VLBindingBrowserChannel&>(*binding());
  }

  const uint64_t big = readChannelId(kBig).first;
  std::shared_ptr<Transport_Record> record;
  cef::Ref_Ptr<RootWindow> main;
  uint64_t id = 0;
};

}  // namespace channel_fixture
}  // namespace binding_test
