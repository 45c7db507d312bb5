// Account methods over the account side: the member when its object exists, the fallback at once when not;
// the account side's results reach the page through the stored continuation; the account data and
// voice-server maps.
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "binding/account_result_values.h"
#include "binding/call_or_fallback.h"
#include "binding/callback.h"
#include "binding/mock/recording_frame.h"
#include "velmcloud_common/myvelmora_user.pb.h"


namespace {

using namespace com::velmora::client::ui;
using velmora_binding_test::Recording_Frame;
namespace cef = com::velmora::cef;
using com::velmora::myvelmora::proto::user::ErrorReturnCode;
using com::velmora::myvelmora::proto::user::UserAccountData;

UserAccountData accountData(const std::string& text) {
  UserAccountData data;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &data)) << text;
  return data;
}

// A recording account object with members in the account side's shapes.
struct Recording_Account {
  int calls = 0;
  std::function<void(std::string)> usernameAnswer;
  std::vector<std::string> cachedArguments;
  void getAccountUsername(std::function<void(std::string)> done) {
    ++calls;
    usernameAnswer = std::move(done);
  }
  void updateTwoFactorAuthType(uint32_t type, std::function<void(ErrorReturnCode)> done) {
    ++calls;
    done(type == 2 ? com::velmora::myvelmora::proto::user::ERROR_SESSION_EXPIRED
                   : com::velmora::myvelmora::proto::user::UNKNOWN_ERRORRETURNCODE);
  }
  void isAttachmentCached(std::string a, std::string b, std::string c, std::string d,
                          std::function<void(bool, const std::string&, const std::string&)> done) {
    cachedArguments = {a, b, c, d};
    a = "changed";   // its own copy
    done(true, "/tmp/file", "");
  }
};

// The answers on the frame as text: id then the values.
std::vector<std::string> answers(const Recording_Frame& frame) {
  std::vector<std::string> out;
  for (auto& m : frame.sent()) {
    auto a = m->argument_list();
    std::string line = std::to_string(a->get_int(0));
    for (size_t i = 2; i < a->size(); ++i) {
      switch (a->kind(i)) {
      case cef::Value_Kind::Int: line += " " + std::to_string(a->get_int(i)); break;
      case cef::Value_Kind::Bool: line += a->get_bool(i) ? " true" : " false"; break;
      case cef::Value_Kind::String: line += " \"" + a->get_string(i) + "\""; break;
      default: line += " ?";
      }
    }
    out.push_back(line);
  }
  return out;
}

TEST(CallOrFallback, AbsentObjectAnswersAtOnceWithTheFallbackAnyNumberOfTimes) {
  auto frame = Recording_Frame::create();
  Recording_Account* absent = nullptr;
  const auto fallback = wrap_callback<Callback<std::string>>(std::string());
  call_or_fallback(absent, &Recording_Account::getAccountUsername, fallback, Callback<std::string>(frame, cef::Process_Id::Renderer, 1));
  call_or_fallback(absent, &Recording_Account::getAccountUsername, fallback, Callback<std::string>(frame, cef::Process_Id::Renderer, 2));
  EXPECT_EQ(answers(*frame), (std::vector<std::string>{"1 \"\"", "2 \"\""}));
}

TEST(CallOrFallback, PresentObjectGetsTheContinuationAndAnswersLaterOrAtOnce) {
  auto frame = Recording_Frame::create();
  auto account = std::make_unique<Recording_Account>();
  const auto fallback = wrap_callback<Callback<std::string>>(std::string("unused"));
  call_or_fallback(account, &Recording_Account::getAccountUsername, fallback, Callback<std::string>(frame, cef::Process_Id::Renderer, 3));
  EXPECT_EQ(account->calls, 1);
  EXPECT_TRUE(frame->sent().empty());   // the fallback was not used; the account answers later
  account->usernameAnswer("alice");
  EXPECT_EQ(answers(*frame), std::vector<std::string>{"3 \"alice\""});

  // An error enumeration of the account side reaches a Callback<uint32> as its number.
  frame->clear();
  const auto codeFallback = wrap_callback<Callback<uint32_t>>(int32_t(0));
  call_or_fallback(account, &Recording_Account::updateTwoFactorAuthType, codeFallback,
                   Callback<uint32_t>(frame, cef::Process_Id::Renderer, 4), uint32_t(2));
  EXPECT_EQ(answers(*frame), std::vector<std::string>{"4 109"});

  // The attachment-cache query: the member works on its own copies of the four strings.
  frame->clear();
  const std::string room = "!room", event = "$event", file = "f.png", kind = "image";
  const auto cacheFallback = wrap_callback<Callback<bool, std::string, std::string>>(false, std::string(), std::string());
  call_or_fallback(account.get(), &Recording_Account::isAttachmentCached, cacheFallback,
                   Callback<bool, std::string, std::string>(frame, cef::Process_Id::Renderer, 5), room, event, file, kind);
  EXPECT_EQ(room, "!room");
  EXPECT_EQ(account->cachedArguments, (std::vector<std::string>{"!room", "$event", "f.png", "image"}));
  EXPECT_EQ(answers(*frame), std::vector<std::string>{"5 true \"/tmp/file\" \"\""});
}

TEST(AccountResultValues, VoiceServerMapHasItsThirteenKeysAlsoForAnEmptyRecord) {
  com::velmora::server_provisioning::Voice_Server_Data server;
  server.unique_identifier = "uid=";
  server.hostname = "voice.example";
  server.port = 9987;
  server.max_clients = 32;
  server.clients_online = 3;
  server.total_ping = 12;
  server.uptime = 4000000000u;
  server.status = "online";
  const PropertyMap expected{{"clients", uint32_t(3)},   {"hostname", "voice.example"}, {"location", ""},
                             {"max_clients", uint32_t(32)}, {"name", ""},             {"password", ""},
                             {"ping", uint32_t(12)},      {"port", uint32_t(9987)},      {"status", "online"},
                             {"token", ""},               {"uptime", uint32_t(4000000000u)}, {"uuid", ""},
                             {"welcome_message", ""}};
  EXPECT_EQ(voiceServerToPropertyMap(server), expected);
  const PropertyMap empty = voiceServerToPropertyMap({});
  EXPECT_EQ(empty.size(), 13u);
  EXPECT_EQ(empty.at("port"), VariantType(uint32_t(0)));
  EXPECT_EQ(empty.count("unique_identifier"), 0u);

  PropertyMap list{stringEntry("server_address", "voice.example:9987"), mapListEntry("servers", {PropertyMap()})};
  EXPECT_EQ(list.at("server_address"), VariantType("voice.example:9987"));
  EXPECT_EQ(list.at("servers"), VariantType(std::vector<PropertyMap>{PropertyMap()}));
}

TEST(AccountResultValues, AccountDataMapCarriesEveryReadFieldWithItsKind) {
  // Bytes fields hold a NUL and a byte that is no UTF-8; the registration date lies beyond 2^53; the fields the
  // map does not read are set too.
  const UserAccountData data = accountData(R"(
    return_code { success: true }
    username: "alice" email_address: "a@example.org" vl_chat_id: "@alice:chat" description: "hi"
    registration_date: 9007199254740993 last_login: -5 last_update: 1700000000123 author_name: "Al" phone: "+1"
    badges { uuid: "b1" received: 42 name: "First" description: "d1" url: "https://badge/1" }
    badges { uuid: "b2" }
    namedservers { user { uuid: "u" session: "s" } server_name: "dom" target { domain_name: "voice.example" } session: "ns" }
    namedservers { server_name: "ip" target { ip_address { ipv4: "192.0.2.1" ipv6: "::1" } } }
    namedservers { server_name: "none" }
    authenticated_devices { device_id: "d" device_name: "laptop" first_login: 1 last_login: 2 region: "EU" expiry: 3 }
    avatarInfo { map { state: AVATAR_STATE_ONLINE name: "a.png" } map { name: "b.png" } }
    integrations { integrations { binding_status: 1 integration_text: "t" type: 2 integration_id: "\000\377id" } }
    chat_contacts { contacts { vl_chat_identifier: "c" note: "n" matrix_id: "@m:x" matrix_id_history {} } }
    email_change { email: "new@example.org" session: "es" validationKey: "vk" key: "\001\000\376" newPw: "secret1" currentPw: "secret2" }
    vl_chat_identifier_list_active { vl_chat_identifier_mapping { vl_chat_identifier: "i1" matrix_id: "@i1:x" primary: true } }
    vl_chat_identifier_list_allowed { vl_chat_identifier_mapping { vl_chat_identifier: "i2" } vl_chat_identifier_mapping { matrix_id: "@i3:x" } }
    last_password_change: 7 last_username_change: 8 user_metadata { metadata { key: "k" value: "v" } }
  )");
  using Maps = std::vector<PropertyMap>;
  const auto identifier = [](const char* id, const char* matrix, bool primary) {
    return PropertyMap{{"vl_chat_identifier", id}, {"matrix_id", matrix}, {"primary", primary}};
  };
  const PropertyMap expected{
      {"username", "alice"},
      {"email_address", "a@example.org"},
      {"vl_chat_id", "@alice:chat"},
      {"registration_date", int64_t(9007199254740993)},
      {"description", "hi"},
      {"badges", Maps{{{"uuid", "b1"}, {"received", int64_t(42)}, {"name", "First"}, {"description", "d1"}, {"url", "https://badge/1"}},
                      {{"uuid", "b2"}, {"received", int64_t(0)}, {"name", ""}, {"description", ""}, {"url", ""}}}},
      {"namedservers",
       Maps{{{"user", PropertyMap{{"uuid", "u"}, {"session", "s"}}}, {"server_name", "dom"},
             {"target", PropertyMap{{"domain_name", "voice.example"}}}, {"session", "ns"}},
            {{"user", PropertyMap{{"uuid", ""}, {"session", ""}}}, {"server_name", "ip"},
             {"target", PropertyMap{{"ip_address", PropertyMap{{"ipv4", "192.0.2.1"}, {"ipv6", "::1"}}}}}, {"session", ""}},
            {{"user", PropertyMap{{"uuid", ""}, {"session", ""}}}, {"server_name", "none"},
             {"target", PropertyMap{{"ip_address", PropertyMap{{"ipv4", ""}, {"ipv6", ""}}}}}, {"session", ""}}}},
      {"last_login", int64_t(-5)},
      {"last_update", int64_t(1700000000123)},
      {"author_name", "Al"},
      {"phone", "+1"},
      {"authenticated_devices", Maps{{{"device_id", "d"}, {"device_name", "laptop"}, {"first_login", int64_t(1)},
                                      {"last_login", int64_t(2)}, {"region", "EU"}, {"expiry", int64_t(3)}}}},
      {"avatar", PropertyMap{{"map", Maps{{{"state", int32_t(2)}, {"name", "a.png"}}, {{"state", int32_t(0)}, {"name", "b.png"}}}}}},
      {"integrations", PropertyMap{{"integrations", Maps{{{"binding_status", int32_t(1)}, {"integration_text", "t"},
                                                          {"type", int32_t(2)}, {"integration_id", std::string("\0\xffid", 4)}}}}}},
      {"chat_contacts", PropertyMap{{"contacts", Maps{{{"vl_chat_identifier", "c"}, {"note", "n"}, {"matrix_id", "@m:x"}}}}}},
      {"email_change", PropertyMap{{"email", "new@example.org"}, {"session", "es"}, {"validationKey", "vk"},
                                   {"key", std::string("\1\0\xfe", 3)}}},
      {"vl_chat_identifier_list_active", PropertyMap{{"vl_chat_identifier_mapping", Maps{identifier("i1", "@i1:x", true)}}}},
      {"vl_chat_identifier_list_allowed",
       PropertyMap{{"vl_chat_identifier_mapping", Maps{identifier("i2", "", false), identifier("", "@i3:x", false)}}}},
  };
  const PropertyMap map = accountDataToPropertyMap(data);
  EXPECT_EQ(map, expected);
  for (const auto& [key, value] : expected)
    EXPECT_EQ(map.count(key) ? map.at(key) : VariantType(), value) << key;   // names the entry that differs
}

TEST(AccountResultValues, AccountDataMapHasTwelveKeysWithoutSubMessagesAndAKeyForEachPresentOne) {
  using Maps = std::vector<PropertyMap>;
  const PropertyMap twelve{{"username", ""},  {"email_address", ""},         {"vl_chat_id", ""},
                           {"registration_date", int64_t(0)}, {"description", ""}, {"badges", Maps{}},
                           {"namedservers", Maps{}}, {"last_login", int64_t(0)}, {"last_update", int64_t(0)},
                           {"author_name", ""}, {"phone", ""},               {"authenticated_devices", Maps{}}};
  EXPECT_EQ(accountDataToPropertyMap(UserAccountData()), twelve);
  // Fields the map does not read add nothing.
  EXPECT_EQ(accountDataToPropertyMap(accountData(R"(return_code { success: true } communities {} sync_items {}
                                                    user_metadata {} usernameChangeAllowance {} last_password_change: 1)")),
            twelve);

  // Present but empty: the key with empty contents (the email change's passwords never appear).
  struct Case {
    const char* text;
    const char* key;
    PropertyMap value;
  };
  const Case cases[] = {
      {"avatarInfo {}", "avatar", {{"map", Maps{}}}},
      {"integrations {}", "integrations", {{"integrations", Maps{}}}},
      {"permissions {}", "permissions", {{"permission", std::vector<std::string>{}}}},
      {R"(permissions { permission: "b" permission: "a" })", "permissions", {{"permission", std::vector<std::string>{"b", "a"}}}},
      {"chat_contacts {}", "chat_contacts", {{"contacts", Maps{}}}},
      {R"(email_change { newPw: "x" currentPw: "y" })", "email_change", {{"email", ""}, {"session", ""}, {"validationKey", ""}, {"key", ""}}},
      {"vl_chat_identifier_list_active {}", "vl_chat_identifier_list_active", {{"vl_chat_identifier_mapping", Maps{}}}},
      {"vl_chat_identifier_list_allowed {}", "vl_chat_identifier_list_allowed", {{"vl_chat_identifier_mapping", Maps{}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    PropertyMap expected = twelve;
    expected.emplace(c.key, c.value);
    EXPECT_EQ(accountDataToPropertyMap(accountData(c.text)), expected);
  }
}

}  // namespace
