// The permissions domain as the page uses it, against the test voice server on loopback: permission lists of
// every target kind and their changes, group requests, and the catalogue kept per server build in
// "settings.db".
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "api/tests/server_api_fixture.h"
#include "shell/settings_database.h"
#include "voice_bridge/library_queries.h"

namespace binding_test {
namespace {

using Permissions = Server_Api_Test;

constexpr char kBuild[] = "1700000000";  // the test server's build

TEST_F(Permissions, EachKindAsksForItsListAndEqualRequestsShareOneListAndOneMap) {
  velmora_test::Voice_Server_Process server(options({{"hold", json::array({"servergrouppermlist"})}}));
  const uint64_t id = connectTo(server);
  const auto request = [&](int32_t kind, const std::string& first, const std::string& second, int32_t callbackId) {
    call(main, "VLClient.requestPermissions", [&](cef::List_Value& l) {
      l.set_int(0, kind);
      l.set_double(1, static_cast<double>(id));
      l.set_string(2, first);
      l.set_string(3, second);
      l.set_int(4, callbackId);
    });
  };
  // Equal ids however the page writes them.
  request(0, "6", "", 51);
  request(0, "06", "", 52);
  const std::string list = received(server, "servergrouppermlist");
  EXPECT_EQ(parameter(list, "sgid"), "6");
  ASSERT_TRUE(server.request({{"cmd", "send"},
                              {"text", "notifyservergrouppermlist sgid=6 permid=75 permvalue=20 permnegated=0 "
                                       "permskip=1|permid=76 permvalue=-1 permnegated=1 permskip=0"}}));
  ASSERT_TRUE(server.request({{"cmd", "send"}, {"text", "error id=0 msg=ok return_code=" + returnCodeOf(list)}}));
  ASSERT_TRUE(answered(51));
  ASSERT_TRUE(answered(52));
  for (int32_t callbackId : {51, 52}) {
    auto map = answers(callbackId)[0]->get_dictionary(3);
    ASSERT_EQ(map->size(), 2u) << callbackId;
    EXPECT_EQ(map->get_dictionary("75")->get_int("value"), 20);
    EXPECT_FALSE(map->get_dictionary("75")->get_bool("negated"));
    EXPECT_TRUE(map->get_dictionary("75")->get_bool("skip"));
    EXPECT_TRUE(map->get_dictionary("76")->get_bool("negated"));
  }
  EXPECT_EQ(commandCount(server, "servergrouppermlist"), 1u);
  // Answered: the shared answer is not kept for the domain's life.
  EXPECT_EQ(binding()->sharedListAnswers(), 0u);

  // The other kinds' requests, and a kind that does not exist.
  struct Case {
    int32_t kind;
    const char* first;
    const char* second;
    const char* word;
    const char* parameterName;
    const char* value;
  };
  for (const Case& c : std::vector<Case>{{1, "3", "", "channelgrouppermlist", "cgid", "3"},
                                         {2, "2", "", "channelpermlist", "cid", "2"},
                                         {3, "7", "", "clientpermlist", "cldbid", "7"},
                                         {4, "2", "7", "channelclientpermlist", "cldbid", "7"}}) {
    auto answer = ask(main, "requestPermissions", [&](cef::List_Value& l) {
      l.set_int(0, c.kind);
      l.set_double(1, static_cast<double>(id));
      l.set_string(2, c.first);
      l.set_string(3, c.second);
    });
    ASSERT_TRUE(answer) << c.kind;
    EXPECT_EQ(answer->get_int(2), 0) << c.kind;
    EXPECT_EQ(parameter(received(server, c.word), c.parameterName), c.value) << c.kind;
  }
  auto refused = ask(main, "requestPermissions", [&](cef::List_Value& l) {
    l.set_int(0, 7);
    l.set_double(1, static_cast<double>(id));
    l.set_string(2, "1");
    l.set_string(3, "");
  });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->get_int(2), 1538);
  EXPECT_EQ(refused->get_dictionary(3)->size(), 0u);
}

// Lists asked one after another while the answers to the earlier ones arrive: the answers come on the
// library's receive thread, which holds the connection while it hands them over, so a request that sent with
// a lock of its own held could wait on that thread while the thread waited on the lock.
TEST_F(Permissions, ListsAskedWhileEarlierOnesAreAnsweredAllComeBack) {
  velmora_test::Voice_Server_Process server(options());
  const uint64_t id = connectTo(server);
  // A deadlock ends the run with a failure rather than hanging it.
  std::atomic<bool> over{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 600 && !over; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (over) return;
    std::fprintf(stderr, "the list requests never came back: the page's calls are stuck\n");
    std::_Exit(1);
  });
  constexpr int32_t kRequests = 1000;
  for (int32_t i = 0; i < kRequests; ++i) {
    call(main, "VLClient.requestPermissions", [&](cef::List_Value& l) {
      l.set_int(0, 1 + i % 4);
      l.set_double(1, static_cast<double>(id));
      l.set_string(2, std::to_string(1 + i % 7));
      l.set_string(3, "1");
      l.set_int(4, 1000 + i);
    });
  }
  for (int32_t i = 0; i < kRequests; ++i) {
    ASSERT_TRUE(answered(1000 + i)) << i;
    EXPECT_EQ(answers(1000 + i)[0]->get_int(2), 0) << i;
  }
  over = true;
  watchdog.join();
  EXPECT_EQ(binding()->sharedListAnswers(), 0u);
}

TEST_F(Permissions, AddedEntriesAreCheckedAndRemovedIdsPassAsTheServerReadsThem) {
  velmora_test::Voice_Server_Process server(options());
  const uint64_t id = connectTo(server);
  const auto add = [&](bool continueOnError) {
    auto permissions = cef::Dictionary_Value::create();
    auto good = cef::Dictionary_Value::create();
    good->set_double("value", 2.9);
    good->set_bool("negated", false);
    good->set_bool("skip", true);
    permissions->set_dictionary("75", good);
    auto bad = cef::Dictionary_Value::create();
    bad->set_int("value", 1);
    bad->set_bool("negated", false);
    bad->set_bool("skip", false);
    permissions->set_dictionary("abc", bad);
    auto answer = ask(main, "requestPermissionsAdd", [&](cef::List_Value& l) {
      l.set_int(0, 0);
      l.set_double(1, static_cast<double>(id));
      l.set_string(2, "6");
      l.set_string(3, "");
      l.set_bool(4, continueOnError);
      l.set_dictionary(5, permissions);
    });
    return answer ? answer->get_int(2) : -1;
  };
  EXPECT_EQ(add(false), 1538);
  EXPECT_EQ(add(true), 0);
  const std::string sent = received(server, "servergroupaddperm");
  EXPECT_EQ(parameter(sent, "permid"), "75");
  EXPECT_EQ(parameter(sent, "permvalue"), "2");
  EXPECT_EQ(sent.find("abc"), std::string::npos);

  auto removed = ask(main, "requestPermissionsDel", [&](cef::List_Value& l) {
    l.set_int(0, 2);
    l.set_double(1, static_cast<double>(id));
    l.set_string(2, "2");
    l.set_string(3, "");
    l.set_bool(4, false);
    auto ids = cef::List_Value::create();
    ids->set_int(0, -1);
    ids->set_int(1, 7);
    l.set_list(5, ids);
  });
  ASSERT_TRUE(removed);
  const std::string del = received(server, "channeldelperm");
  // The member got 4294967295 and 7; the library sends its ids as signed 32-bit values.
  EXPECT_NE(del.find("permid=-1|permid=7"), std::string::npos) << del;
}

TEST_F(Permissions, GroupRequestsCheckTheirIdsAndKindsBeforeSending) {
  velmora_test::Voice_Server_Process server(options());
  const uint64_t id = connectTo(server);
  struct Case {
    const char* method;
    std::function<void(cef::List_Value&)> arguments;
    int error;
    const char* word;  // sent on success
  };
  const std::vector<Case> cases = {
      {"requestGroupAdd", [](cef::List_Value& l) { l.set_int(1, 2); l.set_string(2, "G"); l.set_int(3, 1); }, 1538, nullptr},
      {"requestGroupAdd", [](cef::List_Value& l) { l.set_int(1, 1); l.set_string(2, "G"); l.set_int(3, 1); }, 0,
       "channelgroupadd"},
      {"requestGroupDel", [](cef::List_Value& l) { l.set_int(1, 0); l.set_string(2, "12x"); l.set_bool(3, true); }, 1538,
       nullptr},
      {"requestGroupCopy",
       [](cef::List_Value& l) {
         l.set_int(1, 0);
         l.set_string(2, "Copy");
         l.set_int(3, 1);
         l.set_string(4, "5");
         l.set_string(5, "0");
       },
       0, "servergroupcopy"},
      {"requestServerGroupClientAction",
       [](cef::List_Value& l) { l.set_bool(1, false); l.set_string(2, "6"); l.set_string(3, "7"); }, 0,
       "servergroupdelclient"},
      {"requestChannelGroupClientSet",
       [](cef::List_Value& l) {
         auto a = cef::List_Value::create();
         a->set_string(0, " 7");
         a->set_string(1, "8");
         auto b = cef::List_Value::create();
         b->set_string(0, "1");
         b->set_string(1, "2");
         auto c = cef::List_Value::create();
         c->set_string(0, "7x");
         l.set_list(1, a);
         l.set_list(2, b);
         l.set_list(3, c);
       },
       1538, nullptr},
      {"requestChannelGroupClientList",
       [](cef::List_Value& l) { l.set_string(1, "3"); l.set_string(2, "0"); l.set_string(3, "9"); }, 0,
       "channelgroupclientlist"},
      {"requestEffectivePermissions",
       [](cef::List_Value& l) { l.set_string(1, ""); l.set_string(2, "7"); l.set_list(3, cef::List_Value::create()); },
       1540, nullptr},
  };
  for (const auto& c : cases) {
    auto answer = askOn(id, c.method, c.arguments);
    ASSERT_TRUE(answer) << c.method;
    EXPECT_EQ(answer->get_int(2), c.error) << c.method;
    if (!c.word) continue;
    const std::string sent = received(server, c.word);
    EXPECT_NE(sent, "<none>") << c.word;
    if (std::string(c.word) == "channelgroupclientlist") {
      EXPECT_EQ(parameter(sent, "cid") + " " + parameter(sent, "cldbid") + " " + parameter(sent, "cgid"), "3 0 9");
    }
  }
}

TEST_F(Permissions, TheStoredCatalogueOfTheBuildIsSentAndADamagedOneIsIgnoredForTheServersAnswer) {
  const auto database = home.config() / com::velmora::client::ui::SettingsDatabase::kFileName;
  velmora_test::Voice_Server_Process server(options());
  const uint64_t id = connectTo(server);
  // Connecting without a stored catalogue asked the server for it.
  EXPECT_NE(received(server, "permissionlist"), "<none>");

  // Asks for the catalogue; the "permissionList" event it brought (waited for when `expected`), or null.
  const auto retrieve = [&](bool expected) -> cef::Ref_Ptr<cef::Dictionary_Value> {
    const size_t before = renderer->events("permissionList").size();
    call(main, "VLClient.retrievePermissions", [&](cef::List_Value& l) { l.set_double(0, static_cast<double>(id)); });
    if (expected) wait([&] { return renderer->events("permissionList").size() > before; });
    pump();
    const auto events = renderer->events("permissionList");
    return events.size() > before ? events.back().arguments->get_dictionary(1) : nullptr;
  };
  // Stored under the server's build and identity.
  const std::string key = com::velmora::client::ui::clientlib::permissionCatalogueKey(id);
  EXPECT_EQ(key.rfind(std::string(kBuild) + " ", 0), 0u) << key;
  context->GetSettingsDatabase().SetValueTx("permissionLists", key, "1:a:with\\:colon:2:b:d");
  context->GetSettingsDatabase().SetValueTx("groupEndIDs", key, "2");
  auto stored = retrieve(true);
  ASSERT_TRUE(stored) << sqlite(database, "SELECT key, value FROM permissionLists") << " / "
                      << sqlite(database, "SELECT key, value FROM groupEndIDs");
  auto data = stored->get_list("data");
  ASSERT_EQ(data->size(), 2u);
  EXPECT_EQ(data->get_dictionary(0)->get_string("description"), "with:colon");
  EXPECT_EQ(data->get_dictionary(1)->get_int("id"), 2);
  EXPECT_EQ(stored->get_list("groupEndIds")->get_int(0), 2);
  EXPECT_FALSE(renderer->events("neededPermissions").empty());

  // A catalogue that does not read as whole entries is not shown: the server is asked.
  sqlite(database, "UPDATE permissionLists SET value='1:a:c:x:b' WHERE key='" + key + "'");
  const size_t shown = renderer->events("permissionList").size();
  retrieve(false);
  EXPECT_NE(received(server, "permissionlist"), "<none>");
  pump();
  EXPECT_EQ(renderer->events("permissionList").size(), shown);
}

// Two servers of one build with different catalogues: each keeps its own, and an id the client looks up itself
// (the channel icon's "i_icon_id") is the connected server's, even where a stored catalogue said otherwise.
TEST_F(Permissions, ServersOfOneBuildKeepTheirOwnCataloguesAndTheClientUsesTheConnectedOnesIds) {
  // A server's identity comes from its key, which the test server draws from its seed.
  const auto serverWith = [&](int seed, const std::vector<std::string>& names) {
    json handshake = json::object();
    handshake["seed"] = seed;
    std::string catalogue = "notifypermissionlist ";
    for (int i = 0; i < 26; ++i) catalogue += (i ? "|" : "") + std::string("group_id_end=") + std::to_string(i + 1);
    for (const auto& name : names) catalogue += "|permname=" + name + " permdesc=";
    handshake["replies"]["permissionlist"] = json::array({catalogue});
    return std::make_unique<velmora_test::Voice_Server_Process>(options(handshake));
  };
  // The catalogue event of a connection that names "i_icon_id", and that id.
  const auto iconIdShown = [&](uint64_t connection) -> std::optional<int> {
    for (const auto& event : renderer->events("permissionList")) {
      auto payload = event.arguments->get_dictionary(1);
      if (payload->get_double("connectionId") != static_cast<double>(connection)) continue;
      auto data = payload->get_list("data");
      for (size_t i = 0; i < data->size(); ++i) {
        if (data->get_dictionary(i)->get_string("name") == "i_icon_id") return data->get_dictionary(i)->get_int("id");
      }
    }
    return std::nullopt;
  };
  auto first = serverWith(1, {"i_icon_id", "i_channel_join"});
  const uint64_t one = connectTo(*first);
  ASSERT_TRUE(wait([&] { return iconIdShown(one).has_value(); }));
  auto second = serverWith(2, {"i_channel_join", "i_icon_id"});
  const uint64_t two = connectTo(*second);
  EXPECT_NE(com::velmora::client::ui::clientlib::permissionCatalogueKey(one),
            com::velmora::client::ui::clientlib::permissionCatalogueKey(two));
  // The second server was asked for its own catalogue, although one of its build is stored.
  EXPECT_NE(received(*second, "permissionlist"), "<none>");
  ASSERT_TRUE(wait([&] { return iconIdShown(two).has_value(); }));
  EXPECT_EQ(iconIdShown(one), 1);
  EXPECT_EQ(iconIdShown(two), 2);

  // A stored catalogue under the second server's key that names another id: the connected server's list wins.
  const std::string key = com::velmora::client::ui::clientlib::permissionCatalogueKey(two);
  context->GetSettingsDatabase().SetValueTx("permissionLists", key, "99:i_icon_id:");
  context->GetSettingsDatabase().SetValueTx("groupEndIDs", key, "");
  call(main, "VLClient.retrievePermissions", [&](cef::List_Value& l) { l.set_double(0, static_cast<double>(two)); });
  auto icon = cef::Dictionary_Value::create();
  icon->set_int("iconId", 7);
  auto answer = askOn(two, "setChannelProperties", [&](cef::List_Value& l) {
    l.set_string(1, "1");
    l.set_dictionary(2, icon);
  });
  ASSERT_TRUE(answer);
  const std::string added = received(*second, "channeladdperm");
  EXPECT_EQ(parameter(added, "permid"), "2") << added;
  EXPECT_EQ(parameter(added, "permvalue"), "7") << added;
}

}  // namespace
}  // namespace binding_test
