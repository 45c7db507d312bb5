// The chat homebase from the page: the stored record read back (and a central login turned into the central
// record), setting none, the central chat or a voice server's chat (the test voice server's homebase side and
// its well-known document), the voice server's homebase questions, private chat requests, and the credentials
// text with its token waits; and the record as the program's own synchronised items keep it in the settings
// database, read there with the sqlite3 program.
#include <cctype>
#include <optional>

#include "api/vlchat/tests/vlchat_fixture.h"
#include "decentral/well_known_cache.h"
#include "shell/settings_database.h"
#include "sync/item_serialisation.h"
#include "sync/persistent_item_storage.h"
#include "sync/record_seal.h"
#include "sync/sync_controller.h"
#include "velmcloud_sync_client_lib/src/lib/std_wrappers.h"
#include "velmora_common_lib/src/io_context_worker.h"
#include "test_tools.h"
#include "velmprotobufrpc/http/http_client.h"
#include "voice_bridge/mock/memory_secret_store.h"

namespace binding_test {
namespace {

using com::velmora::client::ui::dictionaryToPropertyMap;
using com::velmora::client::ui::propertyMapToDictionary;
using com::velmora::client::ui::VariantType;
using com::velmora::sync::Chat_Credentials;
using com::velmora::sync::VLCHAT_DE_Data;

constexpr char kLoginToken[] = "login.token-for-alice";

// Python's compact, key-sorted JSON of the object given as JSON text.
std::string pythonCompact(const json& object) {
  auto r = velmora_test::run_python(
      "import json,sys; print(json.dumps(json.loads(sys.argv[1]), sort_keys=True, separators=(',', ':')))",
      {object.dump()});
  return r.out.substr(0, r.out.find('\n'));
}

class Chat_Homebase : public Chat_Test {
 protected:
  void TearDown() override {
    VLBindingBrowserVLChat::setWellKnownCacheForTesting(nullptr);
    Chat_Test::TearDown();
    wellKnown.reset();
    http.reset();
  }

  json homebaseData() {
    auto answer = ask(main, "vlchat_getHomebaseData");
    if (!answer) return "no answer";
    return json(dictionaryToPropertyMap(*answer->get_dictionary(2)));
  }
  int32_t set(const PropertyMap& request) {
    auto answer = ask(main, "vlchat_homebaseSet",
                      [&](cef::List_Value& l) { l.set_dictionary(0, propertyMapToDictionary(request)); });
    return answer ? answer->get_int(2) : -1;
  }
  // (code, text) of "vlchat_getHomebaseCredentials", or (-1, "") without an answer.
  std::pair<int32_t, std::string> credentials(uint64_t voice) {
    auto answer = askOn(voice, "vlchat_getHomebaseCredentials");
    if (!answer) return {-1, ""};
    return {answer->get_int(2), answer->get_string(3)};
  }
  // The page's type-1 request for the voice connection.
  static PropertyMap decentralRequest(uint64_t voice) {
    PropertyMap request;
    request["type"] = int32_t{1};
    request["matrixId"] = std::string("@vl_me_srv:chat.loopback");
    request["vlChatId"] = int32_t{3};
    request["scHandlerId"] = static_cast<double>(voice);
    request["clientDatabaseId"] = int32_t{7};
    request["identity"] = std::string("Main");
    request["serverId"] = std::string("server-1");
    return request;
  }
  static PropertyMap typed(VariantType type) {
    PropertyMap request;
    request["type"] = std::move(type);
    return request;
  }
  // A voice server with the homebase and HTTPS file sides, its well-known document `document`.
  std::unique_ptr<velmora_test::Voice_Server_Process> homebaseServer(json homebase = json::object()) {
    json handshake = json::object();
    handshake["initserver"] = {{"virtualserver_port", "9987"}, {"virtualserver_name", "Loopback"}};
    auto o = options(handshake);
    o.config["homebase"] = homebase;
    o.config["httpft"] = httpsSideSettings();
    return std::make_unique<velmora_test::Voice_Server_Process>(o);
  }
  // A fresh well-known cache (documents are cached per domain) for the domain's decentral requests.
  void freshWellKnownCache() {
    com::velmora::http_v2::Client_Settings settings;
    settings.timeout_seconds = 20;
    settings.ca_file = velmora_test::test_pki().ca_file;
    VLBindingBrowserVLChat::setWellKnownCacheForTesting(nullptr);
    wellKnown.reset();
    http = std::make_unique<com::velmora::http_v2::Http_Client>(io.GetIoContext(), settings);
    wellKnown = std::make_shared<com::velmora::client::ui::decentral::WellKnownCache>(
        http.get(), std::make_shared<spdlog::logger>("well-known"));
    VLBindingBrowserVLChat::setWellKnownCacheForTesting(wellKnown);
  }
  static void control(velmora_test::Voice_Server_Process& server, json request) {
    EXPECT_TRUE(server.request(request, std::chrono::seconds(20))) << request.dump();
  }

  com::velmora::IoContextWorker io;
  std::unique_ptr<com::velmora::http_v2::Http_Client> http;
  std::shared_ptr<com::velmora::client::ui::decentral::WellKnownCache> wellKnown;
};

TEST_F(Chat_Homebase, TheStoredRecordIsReadBackAsThePageSeesIt) {
  // Nothing stored: type 0 and nothing written.
  EXPECT_EQ(homebaseData(), json({{"type", 0}}));
  EXPECT_EQ(sync->count("set_homebases "), 0u);

  struct Row {
    std::string url, serverId, port;
    int type;
    int portNumber;
  };
  const std::vector<Row> rows = {{"", "server-1", "9987", 1, 9987},     {"chat.loopback", "server-1", "70000", 1, 0},
                                 {"chat.loopback", "s", "-1", 1, 0},     {"x", "s", "12ab", 1, 12},
                                 {"x", "", "1", 0, 1},                   {"__CENTRAL__", "", "", 2, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url + "/" + row.serverId + "/" + row.port);
    sync->setHomebases({VLCHAT_DE_Data{row.url, "Main", "alice", row.serverId, "127.0.0.1", row.port, "Loopback"}});
    EXPECT_EQ(homebaseData(), json({{"type", row.type},
                                    {"url", row.url},
                                    {"identity", "Main"},
                                    {"username", "alice"},
                                    {"serverId", row.serverId},
                                    {"display_name", "Loopback"},
                                    {"address", "127.0.0.1"},
                                    {"port", row.portNumber}}));
  }
}

TEST_F(Chat_Homebase, AStoredCentralLoginBecomesTheCentralRecord) {
  sync->setCredentials({"chat.example", "alice", "secret"});
  const json central = {{"type", 2},      {"url", "__CENTRAL__"}, {"identity", ""}, {"username", ""},
                        {"serverId", ""}, {"display_name", ""},   {"address", ""},  {"port", 0}};
  EXPECT_EQ(homebaseData(), central);
  EXPECT_EQ(sync->homebases(), (std::vector<VLCHAT_DE_Data>{{"__CENTRAL__", "", "", "", "", "", ""}}));
  EXPECT_EQ(homebaseData(), central);
  EXPECT_EQ(sync->count("set_homebases "), 1u);
}

TEST_F(Chat_Homebase, RequestsThatCannotBeMadeAreRefusedAndWriteNothing) {
  PropertyMap noServerId = decentralRequest(5);
  noServerId.erase("serverId");
  PropertyMap textChatId = decentralRequest(5);
  textChatId["vlChatId"] = std::string("3");
  struct Row {
    const char* name;
    PropertyMap request;
    std::function<void()> prepare;
    int32_t code;
  };
  const std::vector<Row> rows = {
      {"type as text", typed(std::string("2")), nullptr, 1538},
      {"no type", PropertyMap(), nullptr, 1538},
      {"unknown type", typed(int32_t{7}), nullptr, 1538},
      {"type 1 without serverId", noServerId, nullptr, 1538},
      {"type 1 with a text chat id", textChatId, nullptr, 1538},
      {"no user name", typed(int32_t{2}), [&] { tokens->username.clear(); }, 1538},
      {"logged out", typed(int32_t{2}), [&] { facade->session = false; }, 4610},
      {"no chat service", typed(int32_t{2}), [&] { chat().setAccountServices({sync, nullptr, tokens}); }, 4610},
      {"no account", typed(int32_t{0}), [&] { chat().setAccountServices({sync, facade, nullptr}); }, 1796},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.prepare) row.prepare();
    EXPECT_EQ(set(row.request), row.code);
    chat().setAccountServices({sync, facade, tokens});
    facade->session = true;
    tokens->username = "alice";
  }
  EXPECT_EQ(sync->count("set_homebases "), 0u);
  EXPECT_TRUE(stub->calls("vlchat_updateHomebase").empty());
}

TEST_F(Chat_Homebase, NoneStoresOneEmptyRecordAndTellsTheLibrary) {
  sync->setHomebases({VLCHAT_DE_Data{"__CENTRAL__", "", "", "", "", "", ""}});
  EXPECT_EQ(set(typed(0.0)), 0);   // a double is a number too
  EXPECT_EQ(sync->homebases(), (std::vector<VLCHAT_DE_Data>{VLCHAT_DE_Data{}}));
  EXPECT_EQ(stub->calls("vlchat_updateHomebase"), (std::vector<std::string>{"vlchat_updateHomebase 0"}));
  EXPECT_EQ(homebaseData()["type"], 0);
  EXPECT_EQ(homebaseData()["url"], "");
}

TEST_F(Chat_Homebase, TheCentralChatBecomesTheHomeWithTheStoredOrANewlyMadeAccount) {
  // Stored credentials: the record, the library, the chat service, in this order. The library's failure is
  // logged only; the chat service's answer is the page's, the record written either way.
  sync->setCredentials({"chat.example", "alice", "secret"});
  stub->set("result.vlchat_updateHomebase", 5);
  facade->moveResult = 1;
  EXPECT_EQ(set(typed(int32_t{2})), 1);
  EXPECT_EQ(sync->homebases(), (std::vector<VLCHAT_DE_Data>{{"__CENTRAL__", "", "", "", "", "", ""}}));
  EXPECT_EQ(stub->calls("vlchat_updateHomebase"), (std::vector<std::string>{"vlchat_updateHomebase 0"}));
  EXPECT_EQ(facade->count("move_home @alice:chat.example"), 1u);
  EXPECT_TRUE(logged("error", "Failed to update homebase: 5"));
  EXPECT_TRUE(logged("error", "Failed to move homebase to central: 1"));
  facade->moveResult = 0;
  EXPECT_EQ(set(typed(int32_t{2})), 0);
  EXPECT_EQ(facade->count("move_home @alice:chat.example"), 2u);

  // No credentials: the central account is made first; made without a user name or not at all: 7, nothing
  // written.
  sync->setCredentials({});
  sync->setHomebases({});
  sync->addRenewal({true, Chat_Credentials{"chat.example", "", "pw"}});
  EXPECT_EQ(set(typed(int32_t{2})), 7);
  EXPECT_TRUE(logged("error", "Missing central credentials after creating central account"));
  sync->setCredentials({});
  EXPECT_EQ(set(typed(int32_t{2})), 7);
  EXPECT_TRUE(logged("error", "Failed to create central matrix account"));
  EXPECT_TRUE(sync->homebases().empty());
  sync->addRenewal({true, Chat_Credentials{"chat.example", "bob", "pw"}});
  EXPECT_EQ(set(typed(int32_t{2})), 0);
  EXPECT_EQ(facade->count("move_home @bob:chat.example"), 1u);
  EXPECT_EQ(sync->homebases().size(), 1u);
}

TEST_F(Chat_Homebase, ASignOutBeforeTheMoveKeepsTheRecordAndAsksForTheAccount) {
  sync->setCredentials({"chat.example", "alice", "secret"});
  sync->afterSet = [&] { facade->session = false; };
  EXPECT_EQ(set(typed(int32_t{2})), 4610);
  EXPECT_EQ(sync->homebases(), (std::vector<VLCHAT_DE_Data>{{"__CENTRAL__", "", "", "", "", "", ""}}));
  EXPECT_EQ(facade->count("move_home @alice:chat.example"), 0u);
}

TEST_F(Chat_Homebase, AVoiceServersChatBecomesTheHomeByItsWellKnownDocument) {
  auto server = homebaseServer();
  const uint64_t voice = connectTo(*server);

  struct Row {
    const char* name;
    json wellKnown;
    int32_t code;
  };
  const std::vector<Row> rows = {
      {"no document", {{"status", 404}}, 1},
      {"empty domain", {{"chat", {{"domain", ""}}}}, 1538},
      {"no domain", {{"chat", json::object()}}, 1540},
      {"chat a text", {{"chat", "chat.loopback"}}, 1540},
      {"numeric domain", {{"chat", {{"domain", 5}}}}, 1540},
      {"an array", json::array({json{{"chat", {{"domain", "chat.loopback"}}}}}), 1540},
      {"not JSON", "{chat: domain", 1540},
      {"extra members", {{"chat", {{"domain", "chat.loopback"}}}, {"files", {{"x", 1}}}}, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    sync->setHomebases({});
    freshWellKnownCache();
    control(*server, {{"cmd", "httpft"}, {"well_known", row.wellKnown}});
    EXPECT_EQ(set(decentralRequest(voice)), row.code);
    EXPECT_EQ(sync->homebases().empty(), row.code != 0);
  }
  // The voice server has the own client (database id 7) as a member; the record names the server.
  EXPECT_EQ(commandCount(*server, "homebaseset"), rows.size());
  EXPECT_EQ(parameter(received(*server, "homebaseset"), "cldbid"), "7");
  ASSERT_EQ(sync->homebases().size(), 1u);
  const auto record = sync->homebases().front();
  EXPECT_EQ(record, (VLCHAT_DE_Data{"chat.loopback", "Main", "alice", "server-1", "127.0.0.1", "9987", "Loopback"}));
  EXPECT_EQ(homebaseData()["type"], 1);
  EXPECT_EQ(homebaseData()["port"], 9987);
  EXPECT_EQ(stub->calls("vlchat_updateHomebase").back(), "vlchat_updateHomebase 3");
  EXPECT_EQ(facade->count("move_home @vl_me_srv:chat.loopback"), 1u);
  // The chat service refuses the move: the page hears it, the record is written.
  facade->moveResult = 1;
  sync->setHomebases({});
  EXPECT_EQ(set(decentralRequest(voice)), 1);
  EXPECT_EQ(sync->homebases().size(), 1u);
  EXPECT_TRUE(logged("error", "Failed to move homebase to decentral: 1"));
  facade->moveResult = 0;

  // "No update" goes on as success; a refusal is answered and writes nothing.
  control(*server, {{"cmd", "homebase"}, {"set_answer", 3}});
  sync->setHomebases({});
  EXPECT_EQ(set(decentralRequest(voice)), 0);
  EXPECT_EQ(sync->homebases().size(), 1u);
  control(*server, {{"cmd", "homebase"}, {"set_answer", 2568}});
  sync->setHomebases({});
  EXPECT_EQ(set(decentralRequest(voice)), 2568);
  EXPECT_TRUE(sync->homebases().empty());
  // Without a serverId nothing reaches the voice server.
  const size_t sent = commandCount(*server, "homebaseset");
  PropertyMap incomplete = decentralRequest(voice);
  incomplete.erase("serverId");
  EXPECT_EQ(set(incomplete), 1538);
  EXPECT_EQ(commandCount(*server, "homebaseset"), sent);
}

TEST_F(Chat_Homebase, TheVoiceServerIsAskedAboutListsAndRemovesMembers) {
  auto server = homebaseServer({{"members", {{"8", 1700000000}}}});
  const uint64_t voice = connectTo(*server);
  auto isSet = [&](uint64_t member) {
    auto a = askOn(voice, "vlchat_homebaseIsSet", [&](cef::List_Value& l) { l.set_double(1, double(member)); });
    return a ? std::to_string(a->get_int(2)) + "/" + (a->get_bool(3) ? "true" : "false") : "no answer";
  };
  auto del = [&](uint64_t member) {
    auto a = askOn(voice, "vlchat_homebaseDel", [&](cef::List_Value& l) { l.set_double(1, double(member)); });
    return a ? a->get_int(2) : -1;
  };
  EXPECT_EQ(isSet(8), "0/true");
  EXPECT_EQ(isSet(9), "0/false");   // the server's 1281
  auto list = askOn(voice, "vlchat_homebaseList");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->get_int(2), 0);
  EXPECT_EQ(json(dictionaryToPropertyMap(*list->get_dictionary(3))),
            json({{"homebaseClients", {{{"clientDatabaseId", 8}, {"since", 1700000000}}}}}));
  EXPECT_EQ(del(8), 0);
  EXPECT_EQ(del(8), 1281);
  EXPECT_EQ(isSet(8), "0/false");

  auto privateChat = askOn(voice, "vlchat_requestPrivateChat", [&](cef::List_Value& l) { l.set_int(1, 8); });
  ASSERT_TRUE(privateChat);
  EXPECT_EQ(privateChat->get_int(2), 0);
  const std::string request = received(*server, "requestchat");
  EXPECT_EQ(parameter(request, "type"), "private");
  EXPECT_EQ(parameter(request, "clid"), "8");

  // On an unknown connection the library's refusal is the answer.
  EXPECT_EQ(askOn(voice + 100, "vlchat_homebaseDel", [&](cef::List_Value& l) { l.set_double(1, 8.0); })->get_int(2),
            1799);
}

TEST_F(Chat_Homebase, TheCredentialsTextCarriesTheAccountsAndTheVoiceServersTokens) {
  EXPECT_EQ(credentials(5), std::make_pair(4, std::string()));   // no homebase

  // Central: the authentication token alone, asked for the chat service's identifier.
  sync->setHomebases({VLCHAT_DE_Data{"__CENTRAL__", "", "", "", "", "", ""}});
  const auto central = credentials(0);
  EXPECT_EQ(central.first, 0);
  EXPECT_EQ(central.second, pythonCompact({{"m", "auth-token-1"}}));
  ASSERT_EQ(tokens->calls().size(), 1u);
  const std::string serviceId = tokens->calls().front().substr(std::string("request_auth_token ").size());
  EXPECT_EQ(serviceId.size(), 24u);
  for (char c : serviceId) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << serviceId;
  tokens->authToken.clear();
  EXPECT_EQ(credentials(0), std::make_pair(1, std::string()));
  tokens->authToken = "auth-token-1";

  // Decentral: the voice server's chat login token first.
  auto server = homebaseServer({{"token", kLoginToken}});
  const uint64_t voice = connectTo(*server);
  sync->setHomebases({VLCHAT_DE_Data{"chat.loopback", "Main", "alice", "server-1", "127.0.0.1", "9987", "L"}});
  EXPECT_EQ(credentials(0), std::make_pair(12, std::string()));
  const auto decentral = credentials(voice);
  EXPECT_EQ(decentral.first, 0);
  EXPECT_EQ(decentral.second, pythonCompact({{"m", "auth-token-1"}, {"d", kLoginToken}}));
  EXPECT_EQ(decentral.second.substr(0, 5), "{\"d\":");
  EXPECT_FALSE(logHolds(kLoginToken));
  EXPECT_FALSE(logHolds("auth-token-1"));
}

TEST_F(Chat_Homebase, ACredentialsRequestWaitsForItsTokenOneAtATimeAndNotForEver) {
  std::atomic<int64_t> offset{0};
  const auto base = std::chrono::steady_clock::now();
  VLBindingBrowserVLChat::setClockForTesting([&] { return base + std::chrono::seconds(offset.load()); });
  auto server = homebaseServer();   // no token answered
  const uint64_t voice = connectTo(*server);
  sync->setHomebases({VLCHAT_DE_Data{"chat.loopback", "Main", "alice", "server-1", "127.0.0.1", "9987", "L"}});

  send(voice, "vlchat_getHomebaseCredentials", 901);
  ASSERT_TRUE(wait([&] { return commandCount(*server, "chatlogintoken") == 1; }));
  EXPECT_EQ(credentials(voice), std::make_pair(9, std::string()));
  offset = 29;
  chat().expirePendingConnects();
  EXPECT_TRUE(answers(901).empty());
  offset = 30;
  chat().expirePendingConnects();
  ASSERT_TRUE(wait([&] { return answered(901); }));
  EXPECT_EQ(answers(901)[0]->get_int(2), 1);

  // The next request waits again, and is answered 1794 when its voice connection goes.
  send(voice, "vlchat_getHomebaseCredentials", 902);
  ASSERT_TRUE(wait([&] { return commandCount(*server, "chatlogintoken") == 2; }));
  chat().onVoiceConnectionStatus(voice, 0);
  ASSERT_TRUE(wait([&] { return answered(902); }));
  EXPECT_EQ(answers(902)[0]->get_int(2), 1794);
  EXPECT_EQ(answers(902).size(), 1u);
}

// ---- the record in the settings database ----

namespace ui = com::velmora::client::ui;
using ui::sync::Record_Seal;

// The homebase kept by the binding's own synchronised items (its settings database, its records sealed under a
// secret in the test's keyring), after an earlier run left the central chat's login in the configuration item.
class Chat_Homebase_Stored : public Chat_Homebase {
 protected:
  void SetUp() override {
    ui::sync::set_record_seal(std::make_shared<Record_Seal>(keyring, keyFile(), nothingStored));
    before_start = [this](const auto& h) { storeCentralLogin(h.config() / ui::SettingsDatabase::kFileName); };
    Chat_Homebase::SetUp();
    ASSERT_TRUE(programServices.sync);
    chat().setAccountServices({programServices.sync, facade, tokens});
  }
  void TearDown() override {
    Chat_Homebase::TearDown();
    ui::sync::set_record_seal(nullptr);
  }

  std::filesystem::path keyFile() const { return home.config() / Record_Seal::kKeyFileName; }
  // What the settings database stores when the seal looks its secret up: nothing yet (the earlier run's records
  // are sealed under it afterwards, and later seals find the secret in the keyring).
  static std::optional<std::vector<std::string>> nothingStored() { return std::vector<std::string>{}; }

  // The configuration item of an earlier run: the central chat's login, no homebase.
  void storeCentralLogin(const std::filesystem::path& file) {
    ui::SettingsDatabase database;
    ASSERT_TRUE(database.Open(file));
    ui::sync::Config config;
    config.uuid = ui::sync::kConfigItemId;
    config.location = ui::sync::Sync_Location::local;
    ui::sync::Item_Serialisation serialisation;
    ui::sync::Item_Data data;
    serialisation.write_item_envelope(config, data);
    data.set_manipulated(ui::sync::Item_Data::ITEM_ADDED);   // as the library keeps an item added here
    auto& login = *data.mutable_config()->mutable_vlchat_credentials();
    login.set_domain("chat.example");
    login.set_username("alice");
    login.set_password("secret");
    const std::vector<std::string> items{serialisation.config_to_string(data, config)};
    ui::sync::PersistentItemStorage_Desktop storage([&] { return &database; }, ui::sync::get_record_seal());
    ASSERT_TRUE(storage.save_items(com::velmora::interfaces::make_const_string_list(items)));
  }

  // The configuration item as the settings file holds it now: its records read with the sqlite3 program and
  // opened with a seal over the test's keyring, as the next run opens them.
  std::optional<com::velmora::sync::proto::Config_data> storedConfig() {
    const auto file = home.config() / ui::SettingsDatabase::kFileName;
    const auto r = velmora_test::run_process({"sqlite3", "-cmd", ".timeout 10000", file.string(),
                                              "SELECT hex(CAST(value AS BLOB)) FROM ProtobufItems WHERE key <> 'Checksum'"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    Record_Seal opener(keyring, keyFile(), nothingStored);
    for (const auto& line : velmora_test::tab_fields(r.out)) {
      const auto plain = opener.open(velmora_test::from_hex(line.at(0)));
      EXPECT_TRUE(plain.has_value()) << "a stored record does not open";
      ui::sync::Item_Data data;
      if (plain && data.ParseFromString(*plain) && data.item_uuid() == ui::sync::kConfigItemId) return data.config();
    }
    return std::nullopt;
  }
  // Its homebase records, each as its seven texts.
  std::vector<VLCHAT_DE_Data> storedHomebases() {
    std::vector<VLCHAT_DE_Data> out;
    if (const auto config = storedConfig()) {
      for (const auto& r : config->vlchat_de_data())
        out.push_back({r.url(), r.identity(), r.username(), r.server_id(), r.address(), r.port(), r.name()});
    }
    return out;
  }

  std::shared_ptr<ui::Memory_Secret_Store> keyring = std::make_shared<ui::Memory_Secret_Store>();
};

TEST_F(Chat_Homebase_Stored, TheCentralRecordIsStoredBesideTheLoginItCameFrom) {
  ASSERT_TRUE(storedConfig());
  EXPECT_TRUE(storedHomebases().empty());
  EXPECT_TRUE(keyring->item(Record_Seal::kItemName).has_value()) << "the records' secret lives in the keyring";
  EXPECT_FALSE(std::filesystem::exists(keyFile()));
  const std::vector<VLCHAT_DE_Data> central{{"__CENTRAL__", "", "", "", "", "", ""}};

  // Asked for the homebase, the stored login's domain makes the central chat the home, in the file at once.
  EXPECT_EQ(homebaseData()["type"], 2);
  EXPECT_EQ(storedHomebases(), central);
  const auto login = storedConfig()->vlchat_credentials();
  EXPECT_EQ(login.domain() + " " + login.username() + " " + login.password(), "chat.example alice secret");

  // None leaves the one empty record; the central chat again moves the login's account home.
  EXPECT_EQ(set(typed(int32_t{0})), 0);
  EXPECT_EQ(storedHomebases(), std::vector<VLCHAT_DE_Data>{VLCHAT_DE_Data{}});
  EXPECT_EQ(set(typed(int32_t{2})), 0);
  EXPECT_EQ(storedHomebases(), central);
  EXPECT_EQ(storedConfig()->vlchat_credentials().domain(), "chat.example");
  EXPECT_EQ(facade->count("move_home @alice:chat.example"), 1u);
}

TEST_F(Chat_Homebase_Stored, AVoiceServersChatIsStoredWithItsSevenTextsAndLoadsInTheNextRun) {
  auto server = homebaseServer();
  const uint64_t voice = connectTo(*server);
  freshWellKnownCache();
  control(*server, {{"cmd", "httpft"}, {"well_known", {{"chat", {{"domain", "chat.loopback"}}}}}});
  EXPECT_EQ(set(decentralRequest(voice)), 0);
  const std::vector<VLCHAT_DE_Data> stored{{"chat.loopback", "Main", "alice", "server-1", "127.0.0.1", "9987", "Loopback"}};
  EXPECT_EQ(storedHomebases(), stored);

  // A refusal of the voice server writes nothing; nor does removing a member from the server's homebase list,
  // which is the server's own (the own client's, here).
  control(*server, {{"cmd", "homebase"}, {"set_answer", 2568}});
  PropertyMap other = decentralRequest(voice);
  other["serverId"] = std::string("server-2");
  EXPECT_EQ(set(other), 2568);
  auto del = askOn(voice, "vlchat_homebaseDel", [](cef::List_Value& l) { l.set_double(1, 7.0); });
  ASSERT_TRUE(del);
  EXPECT_EQ(del->get_int(2), 0);
  EXPECT_EQ(storedHomebases(), stored);

  // The next run of the account side reads the record back from the file.
  binding()->restartAccountServices({});
  programServices = chat().accountServices();
  ASSERT_TRUE(programServices.sync);
  chat().setAccountServices({programServices.sync, facade, tokens});
  EXPECT_EQ(homebaseData(), json({{"type", 1},
                                  {"url", "chat.loopback"},
                                  {"identity", "Main"},
                                  {"username", "alice"},
                                  {"serverId", "server-1"},
                                  {"display_name", "Loopback"},
                                  {"address", "127.0.0.1"},
                                  {"port", 9987}}));
  EXPECT_EQ(storedHomebases(), stored);
}

}  // namespace
}  // namespace binding_test
