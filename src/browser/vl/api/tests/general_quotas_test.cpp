// The general domain's quotas and the HTTPS file service's stores as the page asks for them, through the binding
// object on the fake engine with the voice library over its recording transport: the "permeffective" request
// and the server's answers (0, 2, 2568, another error, the connection's loss), the mebibyte values, the token of
// the channel or store and the service's counters from a recording transfer object, and the early refusals.
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/tests/channel_api_fixture.h"
#include "api/tests/https_transfer_stand_ins.h"
#include "velmora_client_lib/src/client_error_codes.h"

namespace binding_test {
namespace {

using namespace channel_fixture;
using namespace https_stand_ins;
using nlohmann::json;

class General_Quotas : public Channel_Api {
 protected:
  void SetUp() override {
    Channel_Api::SetUp();
    if (HasFatalFailure()) return;
    deliver("notifychannelcreated cid=20 cpid=0 channel_name=Files channel_flag_permanent=1 "
            "channel_unique_identifier=files-uid-20 invokerid=0 invokername=server");
    deliver("notifyserverupdated virtualserver_unique_identifier=srvuid= virtualserver_upload_quota=1 "
            "virtualserver_download_quota=3 virtualserver_capability_extensions=HTTPFT");
    deliver("notifyclientupdated clid=5 client_database_id=7");
    decentral::FiletransferStore::set_instance(store);
    decentral::setTokenCache(tokens);
    PropertyMap counters;
    counters["bytes-stored"] = uint64_t(2097152);
    counters["bytes-written"] = int32_t(1048576);
    counters["bytes-read"] = 0.0;
    store->transfer->meta["server"] = counters;
    store->transfer->meta["channel"] = counters;
    store->transfer->meta["user"] = counters;
  }
  void TearDown() override {
    decentral::FiletransferStore::set_instance(nullptr);
    decentral::setTokenCache(nullptr);
    Channel_Api::TearDown();
  }
  // Sends getTransferQuota with callback `callbackId`.
  void quota(int32_t callbackId, const std::string& channel, uint16_t client) {
    call(main, "VLClient.getTransferQuota", [&](cef::List_Value& l) {
      l.set_double(0, static_cast<double>(id));
      l.set_string(1, channel);
      l.set_int(2, client);
      l.set_int(3, callbackId);
    });
  }
  // The (code, map) answer of that callback, the map as JSON.
  std::pair<int, json> result(int32_t callbackId) {
    if (!answered(callbackId)) return {-1, nullptr};
    const auto a = answers(callbackId)[0];
    return {a->get_int(2), dictionaryJson(a->get_dictionary(3))};
  }
  std::pair<int, json> ask(const std::string& method, std::function<void(cef::List_Value&)> arguments) {
    const auto answer = askOn(method, std::move(arguments));
    if (!answer) return {-1, nullptr};
    return {answer->get_int(2), dictionaryJson(answer->get_dictionary(3))};
  }
  static json dictionaryJson(const cef::Ref_Ptr<cef::Dictionary_Value>& d) {
    if (!d) return nullptr;
    return json(com::velmora::client::ui::dictionaryToPropertyMap(*d));
  }
  // The return code the permission request went out with.
  std::string permissionCode() {
    const std::string text = lastSent("permeffective");
    const auto at = text.find("return_code=");
    return at == std::string::npos ? std::string() : text.substr(at + 12, text.find(' ', at) - at - 12);
  }

  std::shared_ptr<Recording_Store> store = std::make_shared<Recording_Store>();
  std::shared_ptr<Recording_Tokens> tokens = std::make_shared<Recording_Tokens>();
};

TEST_F(General_Quotas, ThePermissionsAnswerAndTheServicesCountersMakeTheQuota) {
  quota(10, "20", 0);
  const std::string sent = lastSent("permeffective");
  EXPECT_NE(sent.find("cldbid=7"), std::string::npos) << sent;
  EXPECT_NE(sent.find("cid=20"), std::string::npos) << sent;
  EXPECT_NE(sent.find("permid=252"), std::string::npos) << sent;
  EXPECT_NE(sent.find("permid=253"), std::string::npos) << sent;
  const std::string code = permissionCode();
  ASSERT_EQ(code.rfind("quota_", 0), 0u) << sent;
  deliver("notifyeffectivepermissions cldbid=7 cid=20 p=252 v=-1 return_code=" + code + "|p=253 v=100|p=9 v=1");
  const auto [status, map] = result(10);
  ASSERT_EQ(status, 0) << map;
  EXPECT_EQ(map["clientId"], kOwnClient);
  EXPECT_EQ(map["channelId"], "20");
  EXPECT_EQ(map["server"]["uploadQuota"], 1.0);
  EXPECT_EQ(map["server"]["downloadQuota"], 3.0);
  EXPECT_EQ(map["client"]["downloadQuota"], 2147483647);
  EXPECT_EQ(map["client"]["uploadQuota"], 100);
  for (const char* part : {"server", "channel", "client"}) {
    EXPECT_EQ(map[part]["stored"], 2.0) << part;
    EXPECT_EQ(map[part]["uploaded"], 1.0) << part;
    EXPECT_EQ(map[part]["downloaded"], 0.0) << part;
  }
  EXPECT_EQ(tokens->takeKeys(), std::vector<std::string>{"0 files-uid-20 []"});
  const auto calls = store->transfer->takeCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].rfind("meta tok chanuser/files-uid-20/", 0), 0u) << calls[0];
}

TEST_F(General_Quotas, AServerThatWillNotTellThePermissionsStillGetsAnAnswerAndOtherErrorsFail) {
  const std::vector<std::pair<int, int>> cases{{2, 0}, {2568, 0}, {1796, 1796}};
  int32_t callback = 20;
  for (const auto& [answer, expected] : cases) {
    SCOPED_TRACE(answer);
    quota(++callback, "20", kOwnClient);
    // The counters are answered once the server's answer has been handed over (a stand-in that answered from
    // inside it would wait on the library while the library waits on it).
    store->transfer->holdMeta = true;
    deliver("error id=" + std::to_string(answer) + " msg=no return_code=" + permissionCode());
    store->transfer->releaseMeta();
    const auto [status, map] = result(callback);
    EXPECT_EQ(status, expected);
    if (expected == 0) {
      EXPECT_FALSE(map["client"].contains("downloadQuota")) << map;
      EXPECT_EQ(map["server"]["stored"], 2.0);
    } else {
      EXPECT_TRUE(map.empty()) << map;
    }
  }
  // The connection's loss answers a waiting request once.
  quota(++callback, "20", 0);
  binding()->getReturnCodeManager().completeOwner(id, 1794, std::string(), PropertyMap());
  EXPECT_EQ(result(callback).first, 1794);
  EXPECT_EQ(answers(callback).size(), 1u);
}

TEST_F(General_Quotas, RequestsThatCannotBeAnsweredAreRefusedFirst) {
  const std::vector<std::tuple<std::string, uint16_t, int>> cases{
      {"12a", 0, 1540}, {"-5", 0, 1540}, {"+5", 0, 1540}, {"20", 9, 512}, {"0", 0, 1538}, {"", 3, 512}};
  int32_t callback = 40;
  for (const auto& [channel, client, code] : cases) {
    SCOPED_TRACE(channel + " " + std::to_string(client));
    quota(++callback, channel, client);
    EXPECT_EQ(result(callback).first, code);
  }
  EXPECT_EQ(lastSent("permeffective"), "<none>");
  // Without a transfer object the answer comes without the service's counters or a token.
  store->transfer.reset();
  quota(++callback, "", 0);
  deliver("notifyeffectivepermissions cldbid=7 cid=1 p=253 v=4 return_code=" + permissionCode());
  const auto [status, map] = result(callback);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(map["channelId"], "1");
  EXPECT_FALSE(map["server"].contains("stored"));
  EXPECT_EQ(map["client"]["uploadQuota"], 4);
  EXPECT_TRUE(tokens->takeKeys().empty());
}

// The connection id arrives whole as 64 bits: 2^32 above the real id is another connection, not the real one
// cut to 32 bits, and -1 or an entry of no number is every bit set.
TEST_F(General_Quotas, TheConnectionIdIsReadAsSixtyFourBits) {
  using Fill = std::function<void(cef::List_Value&)>;
  const std::vector<std::pair<std::string, Fill>> unknown{
      {"double id + 2^32", [&](cef::List_Value& l) { l.set_double(0, 4294967296.0 + static_cast<double>(id)); }},
      {"int -1", [](cef::List_Value& l) { l.set_int(0, -1); }},
      {"null", [](cef::List_Value& l) { l.set_null(0); }},
  };
  int32_t callback = 60;
  for (const auto& [what, first] : unknown) {
    SCOPED_TRACE(what);
    call(main, "VLClient.getTransferQuota", [&](cef::List_Value& l) {
      first(l);
      l.set_string(1, "20");
      l.set_int(2, 0);
      l.set_int(3, ++callback);
    });
    EXPECT_EQ(result(callback).first, static_cast<int>(com::velmora::ERROR_not_connected));
  }
  EXPECT_EQ(lastSent("permeffective"), "<none>");
  // The same double without the 2^32 is the connection.
  quota(++callback, "20", 0);
  EXPECT_NE(lastSent("permeffective"), "<none>");
}

TEST_F(General_Quotas, TheStoresCountersAndTheUsersFilesComeBehindTheirTokens) {
  for (int kind : {0, 4}) {
    EXPECT_EQ(ask("getExtraQuota", [&](cef::List_Value& l) { l.set_int(1, kind); }).first, 1538) << kind;
  }
  const std::vector<std::pair<int, std::string>> stores{{1, kAvatars}, {2, kIcons},
                                                        {3, "a543a0b8-fb30-8468-dc47-b5ff80eb9497"}};
  // The stand-in answers the map it holds: here the counters of the store.
  PropertyMap top;
  top["bytes-stored"] = uint64_t(2097152);
  top["bytes-written"] = uint64_t(0);
  top["bytes-read"] = 524288.9;
  store->transfer->meta = top;
  for (const auto& [kind, container] : stores) {
    SCOPED_TRACE(kind);
    const auto [status, map] = ask("getExtraQuota", [&](cef::List_Value& l) { l.set_int(1, kind); });
    ASSERT_EQ(status, 0);
    EXPECT_EQ(map, json({{"stored", 2.0}, {"uploaded", 0.0}, {"downloaded", 0.5}}));
    EXPECT_EQ(tokens->takeKeys(), std::vector<std::string>{std::to_string(kind) + " " + container + " []"});
    EXPECT_EQ(store->transfer->takeCalls(), std::vector<std::string>{"meta tok chan/" + container});
  }
  // A counter no int64 holds is no number of bytes: the answer is 1538, not a wrapped figure.
  const std::vector<std::pair<const char*, VariantType>> outside = {
      {"1e300", 1e300}, {"-1e19", -1e19}, {"2^63", 9223372036854775808.0}, {"2^64 - 1", std::numeric_limits<uint64_t>::max()}};
  for (const auto& [name, value] : outside) {
    PropertyMap counters = top;
    counters["bytes-stored"] = value;
    store->transfer->meta = counters;
    EXPECT_EQ(ask("getExtraQuota", [&](cef::List_Value& l) { l.set_int(1, 1); }).first, 1538) << name;
    tokens->takeKeys();
    store->transfer->takeCalls();
  }
  PropertyMap lowest = top;
  lowest["bytes-stored"] = -9223372036854775808.0;  // -2^63 is an int64
  store->transfer->meta = lowest;
  EXPECT_EQ(ask("getExtraQuota", [&](cef::List_Value& l) { l.set_int(1, 1); }).first, 0);
  tokens->takeKeys();
  store->transfer->takeCalls();
  store->transfer->meta = top;

  // The user's files: the own client only (0 does not stand for it), the service's answer as it is.
  EXPECT_EQ(ask("getUserFiles", [](cef::List_Value& l) { l.set_int(1, 0); }).first, 512);
  const auto [status, files] = ask("getUserFiles", [](cef::List_Value& l) { l.set_int(1, kOwnClient); });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(files["bytes-stored"], 2097152);
  EXPECT_EQ(tokens->takeKeys(), std::vector<std::string>{"4 FAKE_NOT_A_CHANNEL_listuserfiles []"});
  // Without the service: 2; without a token cache: 1796.
  decentral::setTokenCache(nullptr);
  EXPECT_EQ(ask("getExtraQuota", [](cef::List_Value& l) { l.set_int(1, 1); }).first, 1796);
  decentral::FiletransferStore::set_instance(nullptr);
  EXPECT_EQ(ask("getExtraQuota", [](cef::List_Value& l) { l.set_int(1, 1); }).first, 2);
  EXPECT_EQ(ask("getUserFiles", [](cef::List_Value& l) { l.set_int(1, kOwnClient); }).first, 2);
}

}  // namespace
}  // namespace binding_test
