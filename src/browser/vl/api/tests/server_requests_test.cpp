// The server domain's requests as the page makes them, against the test voice server on loopback: what reaches
// the server, what the page is answered, and that every waiting request is answered exactly once.
#include "api/tests/client_db_list.h"
#include "api/tests/https_transfer_stand_ins.h"
#include "api/tests/server_api_fixture.h"
#include "shell/settings_database.h"

namespace binding_test {
namespace {

// Drives the page's server requests through the binding and checks three places: the command text
// that reaches the test server, the answer list the page gets, and the log. Most tests start a
// server process, connect to it and issue calls under that connection's id; the transfer limit
// tests call the main window directly. Commands named in the "hold" option get no reply from the
// server itself, so a test can keep requests pending and write the notifications and "error" lines
// by hand. An answer's own values begin at index 2, usually with the error code. In calls made for
// a connection, index 0 is the connection, so the lambdas start at 1.
class Server_Requests : public Server_Api_Test {
 protected:
  // The page's "setTransferLimit"; its code.
  int set(const std::string& up, const std::string& down) {
    auto answer = ask(main, "setTransferLimit", [&](cef::List_Value& l) {
      l.set_string(0, up);
      l.set_string(1, down);
    });
    // -1 stands for a missing answer. It matches none of the codes expected below, so a lost
    // answer fails the comparison instead of dereferencing null.
    return answer ? answer->get_int(2) : -1;
  }
};

// The type of each value matters to the tests: the creation test needs its order of 3 to arrive as
// a number and not as text.
cef::Ref_Ptr<cef::Dictionary_Value> dictionary(const PropertyMap& map) {
  return com::velmora::client::ui::propertyMapToDictionary(map);
}

TEST_F(Server_Requests, ServerPropertiesAreSetKeyByKeyAndTheFlushIsAnsweredByTheServer) {
  velmora_test::Voice_Server_Process server(options());
  const uint64_t id = connectTo(server);
  PropertyMap properties;
  properties.emplace("foo", 1);
  properties.emplace("name", "Renamed");
  auto answer = askOn(id, "setServerProperties", [&](cef::List_Value& l) {
    l.set_dictionary(1, dictionary(properties));
    l.set_bool(2, true);
  });
  ASSERT_TRUE(answer);
  auto map = answer->get_dictionary(2);
  EXPECT_EQ(map->get_int("foo"), 1540);  // the bridge's answer for a name that is no server property
  EXPECT_EQ(map->get_int("name"), 0);
  // "flush" is no property: it is an extra entry with the server's result for the whole command,
  // beside the result of each key. The refused "foo" does not stop "name" from being sent.
  EXPECT_EQ(map->get_int("flush"), 0);
  EXPECT_EQ(parameter(received(server, "serveredit"), "virtualserver_name"), "Renamed");

  // Without a flush nothing is sent and the answer comes at once.
  auto local = askOn(id, "setServerProperties", [&](cef::List_Value& l) {
    l.set_dictionary(1, dictionary(PropertyMap{}));
    l.set_bool(2, false);
  });
  ASSERT_TRUE(local);
  // An empty map also shows that "flush" is left out when no flush was asked for.
  EXPECT_EQ(local->get_dictionary(2)->size(), 0u);
}

TEST_F(Server_Requests, CreationsInFlightGetTheChannelIdsInTheOrderTheServerReportedTheOwnCreations) {
  // With the command held, both creations are pending together and the test decides when each
  // notification and each result arrives.
  velmora_test::Voice_Server_Process server(options({{"hold", json::array({"channelcreate"})}}));
  const uint64_t id = connectTo(server);
  for (int32_t callbackId : {11, 12}) {
    PropertyMap properties;
    properties.emplace("name", "New " + std::to_string(callbackId));
    properties.emplace("flagPermanent", true);
    properties.emplace("order", 3);  // a number: no order is set
    send(id, "createChannel", callbackId, [&](cef::List_Value& l) {
      // The trailing letter is dropped for the parent: "1x" reaches the server as cpid=1. The
      // channel id of deleteChannel is stricter and refuses "12abc".
      l.set_string(1, "1x");
      l.set_dictionary(2, dictionary(properties));
    });
  }
  // Each call takes the next matching command, so the order of these two lines ties first to
  // callback 11 and second to callback 12. Their return codes are needed later to finish each
  // request by itself.
  const std::string first = received(server, "channelcreate");
  const std::string second = received(server, "channelcreate");
  EXPECT_EQ(parameter(first, "cpid"), "1");
  EXPECT_EQ(parameter(first, "channel_order"), "<absent>");
  EXPECT_EQ(parameter(first, "channel_flag_permanent"), "1");
  // Both notifications go out before either result. Taking the latest created id would give 41 to
  // callback 11, so the ids must be kept in order and handed out one by one: 40, then 41. "\s" is
  // the escaped space of "New 11".
  for (const char* text : {"notifychannelcreated cid=40 cpid=1 channel_name=New\\s11 invokerid=2 invokername=tester invokeruid=me=",
                                  "notifychannelcreated cid=41 cpid=1 channel_name=New\\s12 invokerid=2 invokername=tester invokeruid=me="}) {
    ASSERT_TRUE(server.request({{"cmd", "send"}, {"text", text}}));
  }
  ASSERT_TRUE(server.request({{"cmd", "send"}, {"text", "error id=0 msg=ok return_code=" + returnCodeOf(first)}}));
  ASSERT_TRUE(answered(11));
  EXPECT_EQ(answers(11)[0]->get_string(3), "40") << "error " << answers(11)[0]->get_int(2) << json(reports(id)).dump();
  ASSERT_TRUE(server.request({{"cmd", "send"}, {"text", "error id=0 msg=ok return_code=" + returnCodeOf(second)}}));
  ASSERT_TRUE(answered(12));
  EXPECT_EQ(answers(12)[0]->get_string(3), "41");
}

TEST_F(Server_Requests, NonWholeIdsAreRefusedBeforeAnythingIsSent) {
  velmora_test::Voice_Server_Process server(options());
  const uint64_t id = connectTo(server);
  struct Case {
    const char* method;
    std::function<void(cef::List_Value&)> arguments;
    int error;
  };
  // Each row is one call with the code it must get. A new row for another method also needs its
  // command word in the list at the end of this test, or a sent command would go unnoticed.
  const std::vector<Case> cases = {
      {"deleteChannel", [](cef::List_Value& l) { l.set_string(1, "12abc"); l.set_bool(2, false); }, 768},
      {"requestClientMove",
       [](cef::List_Value& l) {
         auto ids = cef::List_Value::create();
         // A valid client id, which leaves "5x" as the reason for 768. The next row turns this
         // round: the channel is valid and the client list is empty, which gives 1538.
         ids->set_int(0, 8);
         l.set_list(1, ids);
         l.set_string(2, "5x");
         l.set_string(3, "");
       },
       768},
      {"requestClientMove",
       [](cef::List_Value& l) {
         l.set_list(1, cef::List_Value::create());
         l.set_string(2, "5");
         l.set_string(3, "");
       },
       1538},
      {"addPrivilegeKey",
       [](cef::List_Value& l) { l.set_int(1, 0); l.set_string(2, "-6"); l.set_string(3, ""); l.set_string(4, "d"); },
       1538},
      {"addPrivilegeKey",
       [](cef::List_Value& l) { l.set_int(1, 1); l.set_string(2, "6"); l.set_string(3, "x"); l.set_string(4, "d"); },
       768},
      {"createBan",
       [](cef::List_Value& l) {
         // The four leading texts and the one at index 5 are all empty here. The ban accepted in
         // the list request test fills index 2 and gives "0" at index 5.
         for (int i = 1; i <= 4; ++i) l.set_string(i, "");
         l.set_string(5, "");
         l.set_string(6, "reason");
       },
       1540},
      {"getAllClients", [](cef::List_Value& l) { l.set_string(1, "-1"); l.set_int(2, 10); }, 1538},
      {"deleteClient", [](cef::List_Value& l) { l.set_string(1, ""); }, 1538},
      {"addTemporaryPassword",
       [](cef::List_Value& l) {
         l.set_string(1, "temp");
         l.set_double(2, 60);
         l.set_string(3, "abc");
         l.set_string(4, "");
         l.set_string(5, "");
       },
       1540},
  };
  for (const auto& c : cases) {
    auto answer = askOn(id, c.method, c.arguments);
    ASSERT_TRUE(answer) << c.method;
    EXPECT_EQ(answer->get_int(2), c.error) << c.method;
  }
  // A command that the server always answers shows that none of the refused ones was sent before it.
  ASSERT_TRUE(askOn(id, "deleteAllBans"));
  for (const auto& e : server.events("command")) {
    for (const char* word : {"channeldelete", "clientmove", "tokenadd", "banadd", "clientdblist", "clientdbdelete",
                             "servertemppasswordadd"}) {
      EXPECT_NE(e["word"], word) << e["text"];
    }
  }
}

TEST_F(Server_Requests, AMoveIntoAProtectedChannelKeepsTheSavedPasswordInStepWithTheServersAnswers) {
  velmora_test::Voice_Server_Process server(options({{"hold", json::array({"clientmove"})}}));
  const uint64_t id = connectTo(server);
  // Returns the command as the server received it while the request is still pending. The caller
  // then chooses the result by passing that command to answer.
  const auto move = [&](int32_t callbackId, const std::string& password) {
    send(id, "requestClientMove", callbackId, [&](cef::List_Value& l) {
      auto ids = cef::List_Value::create();
      ids->set_int(0, 8);
      l.set_list(1, ids);
      l.set_string(2, "5");
      l.set_string(3, password);
    });
    return received(server, "clientmove");
  };
  // The password's digest as the command text carries it ("/" escaped).
  const auto digest = [](const std::string& password) {
    std::string out;
    for (const char c : pythonPasswordHash(password)) out += c == '/' ? std::string("\\/") : std::string(1, c);
    return out;
  };
  const auto answer = [&](const std::string& command, int error) {
    // A failing ASSERT_TRUE leaves just this lambda, not the test, and requires that the lambda
    // returns nothing. The test itself then stops at the answered check that follows each call.
    ASSERT_TRUE(server.request(
        {{"cmd", "send"}, {"text", "error id=" + std::to_string(error) + " msg=x return_code=" + returnCodeOf(command)}}));
  };

  // The page's password is sent and, accepted, saved: the next move without one sends it.
  std::string sent = move(21, "pagepw");
  EXPECT_EQ(parameter(sent, "cpw"), digest("pagepw"));
  answer(sent, 0);
  // The wait comes before the next move because the password is saved or forgotten when the result
  // is handled. Moving earlier could still see the previous state.
  ASSERT_TRUE(answered(21));
  sent = move(22, "");
  EXPECT_EQ(parameter(sent, "cpw"), digest("pagepw"));
  // The saved one is refused: it is forgotten, so the next move sends the page's own again.
  answer(sent, 781);
  ASSERT_TRUE(answered(22));
  EXPECT_EQ(answers(22)[0]->get_int(2), 781);
  sent = move(23, "other");
  EXPECT_EQ(parameter(sent, "cpw"), digest("other"));
  answer(sent, 0);
  ASSERT_TRUE(answered(23));
  // The first password was used twice, from the page and from the saved copy, and its clear text
  // may appear in the log on neither path.
  EXPECT_FALSE(log->contains("pagepw"));
}

TEST_F(Server_Requests, JoinedKeyListRequestsSendOneTokenlistAndBothGetTheKeys) {
  velmora_test::Voice_Server_Process server(options({{"hold", json::array({"tokenlist"})}}));
  const uint64_t id = connectTo(server);
  send(id, "requestPrivilegeKeys", 31);
  // Sent while the first request is still held, so it joins that one instead of causing a second
  // command.
  send(id, "requestPrivilegeKeys", 32);
  const std::string list = received(server, "tokenlist");
  // The rows carry no return code. They are collected first, and the "error" line with the code of
  // the single tokenlist then completes both requests. The last row has a description key without
  // a value, which must not lose the row.
  ASSERT_TRUE(server.request(
      {{"cmd", "send"},
       {"text", "notifytokenlist token=secretkey1 token_type=0 token_id1=6 token_id2=0 token_created=1600000000 "
                "token_description=admins|token=secretkey2 token_type=1 token_id1=5 token_id2=3 token_created=7 "
                "token_description"}}));
  ASSERT_TRUE(server.request({{"cmd", "send"}, {"text", "error id=0 msg=ok return_code=" + returnCodeOf(list)}}));
  ASSERT_TRUE(answered(31));
  ASSERT_TRUE(answered(32));
  for (int32_t callbackId : {31, 32}) {
    auto keys = answers(callbackId)[0]->get_list(3);
    ASSERT_EQ(keys->size(), 2u) << callbackId;
    EXPECT_EQ(keys->get_dictionary(0)->get_string("key"), "secretkey1");
    EXPECT_EQ(keys->get_dictionary(1)->get_string("channelId"), "3");
  }
  // Counted after both answers, when a second command would have had its chance to be sent.
  EXPECT_EQ(commandCount(server, "tokenlist"), 1u);
  EXPECT_FALSE(log->contains("secretkey"));
}

TEST_F(Server_Requests, ListRequestsSendTheirCountsAndPatternsAsTheServerReadsThem) {
  velmora_test::Voice_Server_Process server(options());
  const uint64_t id = connectTo(server);
  auto bans = askOn(id, "getBanList", [](cef::List_Value& l) {
    l.set_int(1, 0);
    // 70000 does not fit in 16 bits. The expected 65535 shows that it is capped, where plain
    // truncation would give 4464.
    l.set_double(2, 70000);
  });
  ASSERT_TRUE(bans);
  EXPECT_EQ(bans->get_int(2), 0);
  EXPECT_EQ(parameter(received(server, "banlist"), "duration"), "65535");
  // A percent sign is added just at the end that lacks one: "%ab" gains the closing one and "%x%"
  // stays as it is. The empty pattern becomes a single "%", not "%%".
  for (const auto& [pattern, sent] : std::vector<std::pair<std::string, std::string>>{
           {"ab", "%ab%"}, {"", "%"}, {"%ab", "%ab%"}, {"%x%", "%x%"}}) {
    auto found = askOn(id, "searchDatabaseClient", [&](cef::List_Value& l) {
      l.set_string(1, pattern);
      l.set_bool(2, false);
    });
    ASSERT_TRUE(found);
    EXPECT_EQ(parameter(received(server, "clientdbfind"), "pattern"), sent) << pattern;
  }
  auto ban = askOn(id, "createBan", [](cef::List_Value& l) {
    l.set_string(1, "");
    l.set_string(2, "Bob");
    l.set_string(3, "");
    l.set_string(4, "");
    l.set_string(5, "0");
    l.set_string(6, "");
  });
  ASSERT_TRUE(ban);
  const std::string added = received(server, "banadd");
  EXPECT_EQ(parameter(added, "name"), "Bob");
  // A time of "0" is left out of the command instead of being sent as time=0.
  EXPECT_EQ(parameter(added, "time"), "<absent>");
}

TEST_F(Server_Requests, TransferLimitsAreStoredRaisedToTheSmallestLimitAndAnUnchangedOneIsNotWritten) {
  const auto database = home.config() / com::velmora::client::ui::SettingsDatabase::kFileName;
  // 1 is raised to 5760, while 0 is kept as it is. The row is then read straight from the database
  // file, so the check does not depend on values held in memory.
  EXPECT_EQ(set("1", "0"), 0);
  EXPECT_EQ(json::parse(sqlite(database, "SELECT value FROM json_blobs WHERE key='filetransfer'")),
            json({{"upload_speed", 5760}, {"download_speed", 0}}));
  // 100 is raised to 5760 too, which equals the stored value, hence 3 for "unchanged". The
  // comparison is made after raising, not on the text the page gave.
  EXPECT_EQ(set("100", "0"), 3);
  EXPECT_EQ(set("x", "0"), 1540);
  // The refused "x" must have left the stored pair alone. The limits are numbers in the database
  // but texts in the page's answer.
  auto limits = ask(main, "getTransferLimit");
  ASSERT_TRUE(limits);
  EXPECT_EQ(limits->get_string(2), "5760");
  EXPECT_EQ(limits->get_string(3), "0");
}

TEST_F(Server_Requests, TransferLimitsReachTheObjectStoreAndTheHttpsTransfers) {
  auto objects = std::make_shared<binding_test::https_stand_ins::Recording_Object_Store>();
  auto store = std::make_shared<binding_test::https_stand_ins::Recording_Store>();
  com::velmora::client::ui::s3::S3FileTransfer::set_instance(objects);
  com::velmora::client::ui::decentral::FiletransferStore::set_instance(store);
  ASSERT_EQ(set("200000", "1000"), 0);
  // The pair is upload, then download: 200000 passes and 1000 is raised to 5760. The recorded
  // value is empty until a limit arrives, so equality also proves that the service was called.
  EXPECT_EQ(objects->limits.get(), std::make_pair(uint64_t(200000), uint64_t(5760)));
  EXPECT_EQ(store->limits.get(), std::make_pair(uint64_t(200000), uint64_t(5760)));
  ASSERT_EQ(set("0", "0"), 0);
  EXPECT_EQ(objects->limits.get(), std::make_pair(uint64_t(0), uint64_t(0)));
  EXPECT_EQ(store->limits.get(), std::make_pair(uint64_t(0), uint64_t(0)));
}

// Services installed after the limits were set (or that lost them) get the stored limits again once a connection
// is established.
TEST_F(Server_Requests, TheStoredTransferLimitsAreAppliedAgainWhenAConnectionIsEstablished) {
  // Set before the recorders exist, so they can get these limits from the connection alone.
  ASSERT_EQ(set("200000", "1000"), 0);
  auto objects = std::make_shared<binding_test::https_stand_ins::Recording_Object_Store>();
  auto store = std::make_shared<binding_test::https_stand_ins::Recording_Store>();
  com::velmora::client::ui::s3::S3FileTransfer::set_instance(objects);
  com::velmora::client::ui::decentral::FiletransferStore::set_instance(store);
  velmora_test::Voice_Server_Process server(options());
  connectTo(server);
  const auto applied = std::make_optional(std::make_pair(uint64_t(200000), uint64_t(5760)));
  // The limits may arrive after connectTo returns, hence the wait. On failure the message tells a
  // service that got nothing from one that got other values.
  EXPECT_TRUE(wait([&] { return objects->limits.get() == applied && store->limits.get() == applied; }))
      << "object store " << objects->limits.get().has_value() << ", HTTPS transfers " << store->limits.get().has_value();
}

TEST_F(Server_Requests, EveryHeldRequestIsAnsweredOnceWhenItsConnectionGoes) {
  velmora_test::Voice_Server_Process server(
      options({{"hold", json::array({"banlist", "tokenlist", "serveredit", "clientdblist", "servergrouppermlist"})}}));
  const uint64_t id = connectTo(server);
  send(id, "getBanList", 41, [](cef::List_Value& l) {
    l.set_int(1, 0);
    l.set_int(2, 10);
  });
  send(id, "requestPrivilegeKeys", 42);
  PropertyMap properties;
  properties.emplace("name", "Held");
  send(id, "setServerProperties", 43, [&](cef::List_Value& l) {
    l.set_dictionary(1, dictionary(properties));
    l.set_bool(2, true);
  });
  send(id, "getAllClients", 44, [](cef::List_Value& l) {
    l.set_string(1, "0");
    l.set_int(2, 10);
  });
  // Called without the connection helper, so the test places everything itself: the connection id
  // at index 1, as a double because list integers have 32 bits, and the callback id at the end.
  call(main, "VLClient.requestPermissions", [&](cef::List_Value& l) {
    l.set_int(0, 0);
    l.set_double(1, static_cast<double>(id));
    l.set_string(2, "6");
    l.set_string(3, "");
    l.set_int(4, 45);
  });
  // Each command must have reached the server before the stop. Otherwise the test could pass with
  // requests that were never sent.
  for (const char* word : {"banlist", "tokenlist", "serveredit", "clientdblist", "servergrouppermlist"}) {
    EXPECT_NE(received(server, word), "<none>") << word;
  }
  auto stop = askOn(id, "stopConnection", [](cef::List_Value& l) { l.set_string(1, ""); });
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->get_int(2), 0);
  for (int32_t callbackId : {41, 42, 43, 44, 45}) ASSERT_TRUE(answered(callbackId)) << callbackId;
  // answered is satisfied by a first answer. Pumping once more lets a duplicate arrive before the
  // sizes are compared with 1.
  pump();
  for (int32_t callbackId : {41, 42, 44, 45}) {
    ASSERT_EQ(answers(callbackId).size(), 1u) << callbackId;
    EXPECT_EQ(answers(callbackId)[0]->get_int(2), 1794) << callbackId;
  }
  // Checked apart from the others because this answer has a dictionary at index 2, with the code
  // under "flush".
  ASSERT_EQ(answers(43).size(), 1u);
  EXPECT_EQ(answers(43)[0]->get_dictionary(2)->get_int("flush"), 1794);
}

TEST_F(Server_Requests, AListOfTenThousandClientsIsAnsweredOnceForEachCallAndHoldsOnlyItsOwnRows) {
  // The server's answer: one command of 10,000 rows (the first naming the total), thousands of fragments, then
  // its "error" (the fixture's server sends that after the replies).
  constexpr int kRows = 10000;
  const std::string list = velmora_test::clientDatabaseList(kRows);
  velmora_test::Voice_Server_Process server(options({{"replies", {{"clientdblist", json::array({list})}}}}));
  const uint64_t id = connectTo(server);
  // Twice on one connection: the second answer is its own (a stale answer, or the first one's rows again,
  // would show here).
  for (int32_t callbackId : {61, 62}) {
    send(id, "getAllClients", callbackId, [](cef::List_Value& l) {
      l.set_string(1, "0");
      l.set_int(2, kRows);
    });
    // The list gets its own limit of two minutes, since 10,000 rows take far longer to arrive and
    // parse than a usual answer.
    ASSERT_TRUE(fake::Fake_Engine::run_until([&] { return !answers(callbackId).empty(); }, std::chrono::minutes(2)))
        << callbackId;
    pump();
    ASSERT_EQ(answers(callbackId).size(), 1u) << callbackId;
    const auto answer = answers(callbackId)[0];
    ASSERT_EQ(answer->get_int(2), 0) << callbackId;
    const auto result = answer->get_dictionary(3);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->get_double("totalClients"), kRows);
    EXPECT_FALSE(result->get_bool("truncated"));
    const auto clients = result->get_list("clients");
    ASSERT_TRUE(clients);
    // Rows left over from the first call would make the second list longer than 10,000.
    ASSERT_EQ(clients->size(), static_cast<size_t>(kRows)) << callbackId;
    // The last row, "Client 9999", shows that the order was kept and that the final fragment was
    // read.
    EXPECT_EQ(clients->get_dictionary(kRows - 1)->get_string("lastNickname"), "Client " + std::to_string(kRows - 1));
  }
}

TEST_F(Server_Requests, AServerWithoutTheCapabilitiesHasNoWellKnownDocument) {
  velmora_test::Voice_Server_Process server(options());
  const uint64_t id = connectTo(server);
  auto answer = askOn(id, "getWellKnown");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->get_int(2), 2);
  auto count = askOn(id, "setTotalActiveOrPendingUiTransfers", [](cef::List_Value& l) { l.set_double(1, 2); });
  ASSERT_TRUE(count);
  EXPECT_EQ(count->get_int(2), 0);
  // The count of 2 reported by the page just above is what makes this true; no transfer was
  // started in this test.
  EXPECT_TRUE(binding()->hasActiveTransfers(false));
  auto unknown = ask(main, "setTotalActiveOrPendingUiTransfers", [](cef::List_Value& l) {
    // Index 0 is filled by hand here with an id that no connection has, so the call is refused
    // with 1538.
    l.set_double(0, 424242);
    l.set_double(1, 0);
  });
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->get_int(2), 1538);
}

}  // namespace
}  // namespace binding_test
