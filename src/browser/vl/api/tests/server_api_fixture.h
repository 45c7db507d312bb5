// What the server and permissions domains' tests share: the program's binding on the fake engine with its own
// domain operations and a recording account side, a page that calls the API, and the test voice server on
// loopback with a small channel tree (the own client 2 in channel 1; channel 5 protected by a password).
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/mock/in_memory_account_side.h"
#include "binding/property_map_values.h"
#include "binding/tests/binding_test_support.h"
#include "https_service_process.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "velmora_client_lib/tests/loopback_helpers.h"
#include "voice_server_process.h"
#include "scoped_environment.h"

namespace binding_test {

using nlohmann::json;
using com::velmora::client::ui::AccountIdentity;
using com::velmora::client::ui::InMemoryAccountSide;
using com::velmora::client::ui::PropertyMap;
namespace client_test = com::velmora::client_test;

inline json sessionTexts() {
  return json::array({"channellist cid=1 cpid=0 channel_name=Lobby channel_flag_permanent=1 channel_flag_default=1"
                      "|cid=2 cpid=0 channel_name=Two channel_flag_permanent=1"
                      "|cid=5 cpid=0 channel_name=Locked channel_flag_permanent=1 channel_flag_password=1",
                      "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=2 client_nickname=tester "
                      "client_unique_identifier=me= client_database_id=7",
                      "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=8 client_nickname=Bob "
                      "client_unique_identifier=bob= client_database_id=8",
                      "channellistfinished"});
}

inline std::string newIdentity() {
  char* text = nullptr;
  EXPECT_EQ(vl3client_createIdentity(&text), 0u);
  std::string out = text ? text : "";
  freeMemory(text);
  return out;
}

// The standard SHA-1/Base64 of a password, as Python's hashlib and base64 make it.
inline std::string pythonPasswordHash(const std::string& password) {
  const std::string command = "/usr/bin/python3 -c \"import base64,hashlib,sys; "
                              "print(base64.b64encode(hashlib.sha1(sys.argv[1].encode()).digest()).decode())\" '" +
                              password + "'";
  return commandOutput(command);
}

// The value of one parameter of a command text ("" when absent), escapes left as sent.
inline std::string parameter(const std::string& text, const std::string& name) {
  const std::string key = " " + name + "=";
  const auto at = text.find(key);
  if (at == std::string::npos) return text.find(" " + name + " ") != std::string::npos ? "" : "<absent>";
  const auto from = at + key.size();
  return text.substr(from, text.find(' ', from) - from);
}

class Server_Api_Test : public Binding_Test {
 protected:
  void SetUp() override {
    client_test::trust_test_root();
    Binding_Test::SetUp();
    // The program's own domain operations: the connect-status handling asks the server domain.
    binding()->setDomainOperations(nullptr);
    account = std::make_shared<InMemoryAccountSide>();
    binding()->setAccountSide(account);
    main = open_main_window();
  }

  static velmora_test::Voice_Server_Process::Options options(json handshake = json::object(),
                                                             const std::string& host = "127.0.0.1") {
    if (!handshake.contains("after_initserver")) handshake["after_initserver"] = sessionTexts();
    // The server sees the own client leave when it says goodbye, so the library ends the connection at once.
    handshake["replies"]["clientdisconnect"] =
        json::array({"notifyclientleftview cfid=1 ctid=0 reasonid=8 reasonmsg=bye clid=2"});
    auto o = client_test::accepting_server_options(handshake);
    o.host = host;
    return o;
  }

  // The process's HTTPS and object-store transfers load OpenSSL's default locations: called before SetUp, they
  // trust the test CA alone.
  static void trustTheTestStore() {
    velmora_test::set_environment_variable("SSL_CERT_FILE", velmora_test::test_pki().ca_file);
  }
  // The settings of the test voice server's HTTPS sides (configs "s3" and "httpft"): the test PKI's leaf.
  static json httpsSideSettings() {
    return {{"cert", velmora_test::test_pki().leaf.cert}, {"key", velmora_test::test_pki().leaf.key}};
  }

  uint64_t spawn() {
    auto answer = ask(main, "spawnNewServerConnectionHandler");
    EXPECT_TRUE(answer);
    if (!answer) return 0;
    EXPECT_EQ(answer->get_int(2), 0);
    return static_cast<uint64_t>(answer->get_double(3));
  }
  void start(uint64_t id, const PropertyMap& properties) {
    call(main, "VLClient.startConnection", [&](cef::List_Value& l) {
      l.set_double(0, static_cast<double>(id));
      l.set_dictionary(1, com::velmora::client::ui::propertyMapToDictionary(properties));
    });
  }
  // The status reports the page got for the connection: "status/error".
  std::vector<std::string> reports(uint64_t id) {
    std::vector<std::string> out;
    for (auto& e : renderer->events("connectStatusChanged")) {
      auto d = e.arguments->get_dictionary(1);
      if (d->get_double("connectionId") != static_cast<double>(id)) continue;
      out.push_back(std::to_string(d->get_int("status")) + "/" + std::to_string(d->get_int("error")));
    }
    return out;
  }
  bool reached(uint64_t id, const std::string& report) {
    return wait([&] {
      for (auto& r : reports(id)) {
        if (r == report) return true;
      }
      return false;
    });
  }
  // A handshake whose server answers an object-store listing with one file, "notes0.txt" of 3 bytes.
  static json objectStoreListHandshake() {
    json handshake = json::object();
    // {"files":[{"key":"notes0.txt","size":3}]} as Base64 (no character the command text escapes).
    handshake["replies"]["s3ft_list_files"] = json::array(
        {"notify_s3ft_file_list b64_json=eyJmaWxlcyI6W3sia2V5Ijoibm90ZXMwLnR4dCIsInNpemUiOjN9XX0= "
         "return_code={return_code}"});
    return handshake;
  }
  // Whether a listing's reply map holds that list as its payload.
  static ::testing::AssertionResult holdsTheListedFile(const cef::Ref_Ptr<cef::Dictionary_Value>& reply) {
    auto listed = reply ? reply->get_dictionary("payload") : nullptr;
    auto files = listed ? listed->get_list("files") : nullptr;
    if (!files || files->size() != 1) return ::testing::AssertionFailure() << "no list of one file";
    const std::string key = files->get_dictionary(0)->get_string("key");
    if (key != "notes0.txt") return ::testing::AssertionFailure() << "the file is " << key;
    return ::testing::AssertionSuccess();
  }
  static std::string received(velmora_test::Voice_Server_Process& server, const std::string& word) {
    auto e = server.wait_for("command", std::chrono::seconds(20), [&](const json& j) { return j["word"] == word; });
    return e ? (*e)["text"].get<std::string>() : "<none>";
  }
  void addIdentity(std::string uuid, std::string name, std::string nickname, bool isDefault, bool withData = true) {
    identities.push_back({std::move(uuid), std::move(name), std::move(nickname), "", isDefault,
                          withData ? newIdentity() : std::string()});
    account->setIdentities(identities);
  }

  // A handler connected to the server with the default identity; waits until it is established.
  uint64_t connectTo(velmora_test::Voice_Server_Process& server, const std::string& address = "127.0.0.1") {
    if (identities.empty()) addIdentity("u-main", "Main", "tester", true);
    const uint64_t id = spawn();
    PropertyMap properties;
    properties.emplace("address", address);
    properties.emplace("port", static_cast<int32_t>(server.port()));
    start(id, properties);
    EXPECT_TRUE(reached(id, "4/0")) << json(reports(id)).dump();
    return id;
  }
  // Calls the method with the connection id first, then `arguments`, and a fresh callback id; the answer's
  // values (from index 2), or null.
  cef::Ref_Ptr<cef::List_Value> askOn(uint64_t id, const std::string& method,
                                      std::function<void(cef::List_Value&)> arguments = nullptr) {
    return ask(main, method, [&](cef::List_Value& l) {
      l.set_double(0, static_cast<double>(id));
      if (arguments) arguments(l);
    });
  }
  // Sends the method without waiting for its answer; the page's callback id is `callbackId`.
  void send(uint64_t id, const std::string& method, int32_t callbackId,
            std::function<void(cef::List_Value&)> arguments = nullptr) {
    call(main, "VLClient." + method, [&](cef::List_Value& l) {
      l.set_double(0, static_cast<double>(id));
      if (arguments) arguments(l);
      l.set_int(l.size(), callbackId);
    });
  }
  // How many commands of that word the server received so far.
  static size_t commandCount(velmora_test::Voice_Server_Process& server, const std::string& word) {
    size_t count = 0;
    for (const auto& e : server.events("command")) count += e["word"] == word ? 1 : 0;
    return count;
  }
  // The last return code of a command text.
  static std::string returnCodeOf(const std::string& text) {
    const auto at = text.rfind("return_code=");
    if (at == std::string::npos) return "";
    const auto from = at + 12;
    return text.substr(from, text.find(' ', from) - from);
  }

  std::shared_ptr<InMemoryAccountSide> account;
  std::vector<AccountIdentity> identities;
  cef::Ref_Ptr<RootWindow> main;
};

}  // namespace binding_test
