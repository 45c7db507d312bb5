// The client domain as the page calls it, against the test voice server on loopback: client properties and
// connection statistics, the own client's variables with the stamped user tag, kicks, bans, talk power and chat
// typing reports. The server's record of the commands it received is the witness; every waiting request is
// answered exactly once, also when its connection goes.
#include <atomic>
#include <chrono>
#include <thread>

#include "api/tests/server_api_fixture.h"

namespace binding_test {
namespace {

using com::velmora::client::ui::propertyMapToDictionary;
using com::velmora::client::ui::VariantType;
using Args = std::function<void(cef::List_Value&)>;

// The account side with a token service that answers "tok" at once.
class Token_Account_Side : public InMemoryAccountSide {
 public:
  // Runs the callback before it returns, so a request that needs the token goes on without
  // waiting. The count rises first, so it is already up to date when the token arrives.
  void requestIdentifierToken(std::function<void(const std::string&)> done) override {
    ++requests;
    done("tok");
  }
  // Atomic, so the test body may read and reset it whichever thread the request comes on.
  std::atomic<int> requests{0};
};

// Requests made through askOn fill their arguments from slot 1 on, slot 0 being the connection id;
// those made through ask fill slot 0 themselves. In the answers the result code or the map starts
// at slot 2, and further results follow from slot 3.
class Client_Api : public Server_Api_Test {
 protected:
  // The next command of that word the server received (its "params" and "text"), or null.
  static json command(velmora_test::Voice_Server_Process& server, const std::string& word) {
    // Each call moves on past the command it returned: two calls with "banclient" after a ban of
    // two clients give the one for client 8, then the one for client 9. A test therefore has to
    // read commands of one word in the order they were sent. After 20 seconds without a match the
    // result is a null json, which values() takes as a command with no parameters.
    auto e = server.wait_for("command", std::chrono::seconds(20), [&](const json& j) { return j["word"] == word; });
    return e ? *e : json();
  }
  // Every value of `key` in the command's groups, in order; the first one alone by value().
  static std::vector<std::string> values(const json& command, const std::string& key) {
    // The parameters are groups of [key, value] pairs, so a key repeated over the groups gives one
    // entry per group: a kick of 8 and 6 gives {"8", "6"} for "clid". A key sent without a value
    // counts as an empty text and is not skipped.
    std::vector<std::string> out;
    if (!command.is_object()) return out;
    for (const auto& group : command["params"]) {
      for (const auto& pair : group) {
        if (pair[0] == key) out.push_back(pair[1].is_null() ? "" : pair[1].get<std::string>());
      }
    }
    return out;
  }
  static std::string value(const json& command, const std::string& key) {
    // "<absent>" keeps a key that was not sent apart from one sent empty, which gives "". A
    // command that never came gives "<absent>" too, so a check for absence belongs beside one that
    // finds another key in the same command.
    const auto all = values(command, key);
    return all.empty() ? "<absent>" : all.front();
  }
  // The posted message that lists channel 1's object-store files on the connection.
  static PropertyMap objectStoreList(uint64_t id) {
    // The connection is named inside the nested payload and not beside "cmd". Its id is a double,
    // as in the argument lists, while the channel id is a text.
    PropertyMap payload;
    payload.emplace("connectionId", static_cast<double>(id));
    payload.emplace("channelId", "1");
    payload.emplace("channelPassword", "");
    PropertyMap list;
    list.emplace("cmd", "s3ListFiles");
    list.emplace("payload", payload);
    return list;
  }
  static cef::Ref_Ptr<cef::List_Value> ids(std::initializer_list<int> list) {
    // Each number is set at the index equal to the current size, which appends it: {5, 0, 7} fills
    // slots 0 to 2 in that order, the zero included.
    auto out = cef::List_Value::create();
    for (int id : list) out->set_int(out->size(), id);
    return out;
  }
  // setClientSelfVariables with the map and flush flag; the answer's map.
  cef::Ref_Ptr<cef::Dictionary_Value> setSelf(uint64_t id, const PropertyMap& variables, bool flush) {
    // The answer's map holds one code per key that was handled, and "flush" beside them when a
    // flush took place. Without an answer the result is null, so callers assert it before they
    // read a code.
    auto answer = askOn(id, "setClientSelfVariables", [&](cef::List_Value& l) {
      l.set_dictionary(1, propertyMapToDictionary(variables));
      l.set_bool(2, flush);
    });
    return answer ? answer->get_dictionary(2) : nullptr;
  }
  // A member of the JSON text as Python's json module reads it ("" for none).
  static std::string pythonMember(const std::string& text, const std::string& member) {
    // Reading the text with a second JSON implementation checks that what was sent is valid JSON
    // by more than this program's own parser. Both arguments stand in single quotes on a shell
    // command line, so neither may contain a single quote.
    const std::string command = "/usr/bin/python3 -c \"import json,sys; v=json.loads(sys.argv[1]).get(sys.argv[2]); "
                                "print('' if v is None else v)\" '" + text + "' '" + member + "'";
    return commandOutput(command);
  }
  // Wall-clock time in milliseconds since the epoch, the scale on which the stamped tag's
  // "updated" member is compared; a steady clock would have no common zero with it.
  static int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
};

TEST_F(Client_Api, ClientInformationIsReadFromTheLibraryAndAnUnknownClientGivesAnEmptyMap) {
  velmora_test::Voice_Server_Process server(options());
  const uint64_t id = connectTo(server);
  struct Case {
    int client;
    const char* nickname;
    const char* uid;
  };
  // Client 2 is the own client and 8 is Bob. The database ids checked below are 7 and 8, so for
  // the own client a mix-up of client id and database id would show.
  for (const Case& c : {Case{2, "tester", "me="}, Case{8, "Bob", "bob="}}) {
    auto answer = askOn(id, "getClientInfo", [&](cef::List_Value& l) { l.set_int(1, c.client); });
    ASSERT_TRUE(answer) << c.client;
    EXPECT_EQ(answer->get_int(2), 0);
    auto map = answer->get_dictionary(3);
    EXPECT_EQ(map->get_string("nickname"), c.nickname);
    EXPECT_EQ(map->get_string("uniqueIdentifier"), c.uid);
    EXPECT_EQ(map->get_string("databaseId"), std::to_string(c.client == 2 ? 7 : 8));
  }
  auto unknown = askOn(id, "getClientInfo", [](cef::List_Value& l) { l.set_int(1, 99); });
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->get_int(2), 0);
  // The code for an unknown client is 0 as well, so only the empty map tells the page that there
  // is no such client. The keys are printed on failure to show what was filled in.
  EXPECT_EQ(unknown->get_dictionary(3)->size(), 0u) << json(unknown->get_dictionary(3)->keys()).dump();
}

TEST_F(Client_Api, ServerRequestsForPropertiesNamesAndConnectionFiguresAreAnsweredByTheServer) {
  auto handshake = json::object();
  // Replies are scripted per command word. The figures checked further down come from these texts:
  // connection_ping=23.5000 is read as the number 23.5, the port 50001 as an integer and the
  // address as a text.
  handshake["replies"]["clientgetnamefromuid"] =
      json::array({"notifyclientnamefromuid cluid=bob= cldbid=8 name=Bob return_code={return_code}"});
  handshake["replies"]["getconnectioninfo"] = json::array(
      {"notifyconnectioninfo clid=8 connection_ping=23.5000 connection_client_ip=198.51.100.7 "
       "connection_client_port=50001 connection_packets_sent_total=1234 connection_connected_time=60000"});
  velmora_test::Voice_Server_Process server(options(handshake));
  const uint64_t id = connectTo(server);

  // A client the library does not hold is refused at once; nothing is sent.
  auto refused = askOn(id, "requestClientProperties", [](cef::List_Value& l) { l.set_int(1, 99); });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->get_int(2), 512);
  auto properties = askOn(id, "requestClientProperties", [](cef::List_Value& l) { l.set_int(1, 8); });
  ASSERT_TRUE(properties);
  EXPECT_EQ(properties->get_int(2), 0);
  const json variables = command(server, "clientgetvariables");
  EXPECT_EQ(values(variables, "clid"), std::vector<std::string>{"8"});
  // Counted after the command for client 8 has arrived: a command for client 99, asked for
  // earlier, would have made it two.
  EXPECT_EQ(commandCount(server, "clientgetvariables"), 1u);

  auto name = askOn(id, "requestClientNamefromUID", [](cef::List_Value& l) { l.set_string(1, "bob="); });
  ASSERT_TRUE(name);
  EXPECT_EQ(name->get_int(2), 0);
  EXPECT_EQ(value(command(server, "clientgetnamefromuid"), "cluid"), "bob=");
  // The answer carries only the code. The name itself reaches the page as an event of its own,
  // which has to be waited for.
  ASSERT_TRUE(wait([&] { return !renderer->events("clientNamefromUID").empty(); }));
  EXPECT_EQ(renderer->events("clientNamefromUID")[0].arguments->get_dictionary(1)->get_string("nickname"), "Bob");

  // The fresh figures come with the answer, and the library keeps them until they are cleaned up.
  auto fresh = askOn(id, "requestConnectionInfo", [](cef::List_Value& l) { l.set_int(1, 8); });
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->get_int(2), 0);
  EXPECT_EQ(value(command(server, "getconnectioninfo"), "clid"), "8");
  auto figures = fresh->get_dictionary(3);
  EXPECT_DOUBLE_EQ(figures->get_double("ping"), 23.5);
  EXPECT_EQ(figures->get_string("clientIp"), "198.51.100.7");
  EXPECT_EQ(figures->get_int("clientPort"), 50001);
  auto cached = askOn(id, "getConnectionInfo", [](cef::List_Value& l) { l.set_int(1, 8); });
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->get_int(2), 0);
  EXPECT_EQ(cached->get_dictionary(3)->get_string("clientIp"), "198.51.100.7");
  // The first cleanup finds the figures and gives 0, the second finds nothing left and gives 512.
  // The cached read has to come before this loop and the one that expects no figures after it.
  for (int expected : {0, 512}) {
    auto cleanup = askOn(id, "cleanupConnectionInfo", [](cef::List_Value& l) { l.set_int(1, 8); });
    ASSERT_TRUE(cleanup);
    EXPECT_EQ(cleanup->get_int(2), expected);
  }
  auto forgotten = askOn(id, "getConnectionInfo", [](cef::List_Value& l) { l.set_int(1, 8); });
  ASSERT_TRUE(forgotten);
  // Reading figures that are gone is no error: the code stays 0, and the missing "clientIp" is
  // what shows that they were dropped.
  EXPECT_EQ(forgotten->get_int(2), 0);
  EXPECT_FALSE(forgotten->get_dictionary(3)->has_key("clientIp"));

  // A handler that is not connected: the library's refusal with an empty map.
  const uint64_t idle = spawn();
  auto early = askOn(idle, "requestConnectionInfo", [](cef::List_Value& l) { l.set_int(1, 8); });
  ASSERT_TRUE(early);
  EXPECT_NE(early->get_int(2), 0);
  EXPECT_EQ(early->get_dictionary(3)->size(), 0u);
  // An id that no handler has gives 1799, unlike the spawned handler above, which exists and is
  // refused by the library for not being connected.
  auto nowhere = ask(main, "cleanupConnectionInfo", [](cef::List_Value& l) {
    l.set_double(0, 424242);
    l.set_int(1, 8);
  });
  ASSERT_TRUE(nowhere);
  EXPECT_EQ(nowhere->get_int(2), 1799);
}

TEST_F(Client_Api, OwnVariablesAreRecordedKeyByKeyAndFlushedInOneUpdate) {
  velmora_test::Voice_Server_Process server(options());
  const uint64_t id = connectTo(server);

  // Nothing to set: nothing is sent, even with a flush.
  auto empty = setSelf(id, PropertyMap{}, true);
  ASSERT_TRUE(empty);
  // Not even "flush" is in the map, although the flag was set: with no variables the flush is not
  // attempted.
  EXPECT_EQ(empty->size(), 0u);

  // Recorded without a flush, sent by the next one; then nothing is pending.
  PropertyMap away;
  away.emplace("awayMessage", "brb");
  auto recorded = setSelf(id, away, false);
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->get_int("awayMessage"), 0);
  EXPECT_FALSE(recorded->has_key("flush"));
  // The first flush sends the recorded away message and gives 0; the second has nothing pending
  // and gives 3 without sending.
  for (int expected : {0, 3}) {
    auto flushed = askOn(id, "flushClientSelfUpdates");
    ASSERT_TRUE(flushed);
    EXPECT_EQ(flushed->get_int(2), expected);
  }
  EXPECT_EQ(value(command(server, "clientupdate"), "client_away_message"), "brb");
  // One update in all covers three things: the empty set sent none, recording alone sent none, and
  // the second flush sent none.
  EXPECT_EQ(commandCount(server, "clientupdate"), 1u);

  // Numbers are clamped to 32 bits, doubles truncated; lists and properties the client may not set are refused.
  PropertyMap mixed;
  mixed.emplace("away", 3.9);
  mixed.emplace("inputMuted", 1e10);
  mixed.emplace("outputMuted", std::vector<PropertyMap>{});
  mixed.emplace("securityHash", "forged");
  mixed.emplace("noSuchProperty", 1);
  auto answer = setSelf(id, mixed, true);
  // Each key gets its own code, and a refused key does not hold back the others: "away" and
  // "inputMuted" are recorded and flushed with 0 while the other three are refused. A known
  // property that may not be set, or not with a list, gives 1538; an unknown name gives 1540.
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->get_int("away"), 0);
  EXPECT_EQ(answer->get_int("inputMuted"), 0);
  EXPECT_EQ(answer->get_int("outputMuted"), 1538);
  EXPECT_EQ(answer->get_int("securityHash"), 1538);
  EXPECT_EQ(answer->get_int("noSuchProperty"), 1540);
  EXPECT_EQ(answer->get_int("flush"), 0);
  // This is the second update, since the one with "brb" was read above. 3.9 arrives as 3, and 1e10
  // as 2147483647, the largest signed 32-bit number. The refused keys are looked for in the same
  // command, so "<absent>" means they were left out of an update that did arrive.
  const json update = command(server, "clientupdate");
  EXPECT_EQ(value(update, "client_away"), "3");
  EXPECT_EQ(value(update, "client_input_muted"), "2147483647");
  EXPECT_EQ(value(update, "client_security_hash"), "<absent>");
  EXPECT_EQ(value(update, "client_output_muted"), "<absent>");

  // Only refused keys with a flush: their codes and "flush" 3, nothing sent.
  PropertyMap refused;
  refused.emplace("securityHash", "x");
  auto nothing = setSelf(id, refused, true);
  ASSERT_TRUE(nothing);
  EXPECT_EQ(nothing->get_int("securityHash"), 1538);
  EXPECT_EQ(nothing->get_int("flush"), 3);
  // Still the two updates from before, "brb" and the mixed one.
  EXPECT_EQ(commandCount(server, "clientupdate"), 2u);

  // The description is sent as an edit of the own client; its answer replaces the set's.
  PropertyMap description;
  description.emplace("description", "About me");
  // No flush is asked for, yet the edit goes out: the description does not wait among the recorded
  // variables as the away message did. The request is answered once the server has answered the
  // edit.
  auto edited = setSelf(id, description, false);
  ASSERT_TRUE(edited);
  EXPECT_EQ(edited->get_int("description"), 0);
  const json edit = command(server, "clientedit");
  EXPECT_EQ(value(edit, "clid"), "2");
  EXPECT_EQ(value(edit, "client_description"), "About me");

  // Not connected: the edit is refused under "description", the flush under "flush"; nothing is sent.
  const uint64_t idle = spawn();
  auto early = setSelf(idle, description, true);
  ASSERT_TRUE(early);
  EXPECT_EQ(early->get_int("description"), 1794);
  // 1794 and not 3: a missing connection is reported by the flush even though the description
  // leaves nothing recorded to send.
  EXPECT_EQ(early->get_int("flush"), 1794);
  EXPECT_EQ(commandCount(server, "clientedit"), 1u);
}

TEST_F(Client_Api, AUserTagIsStampedWithTheAccountsTokenAndTheMetaDataFollowOnlyOnOlderServers) {
  const std::string tag = R"({"tag":"Gamer"})";
  auto side = std::make_shared<Token_Account_Side>();
  // Set before the connections are made and kept for both rounds, so the one counter is set back
  // to zero at the start of each.
  binding()->setAccountSide(side);
  account = side;
  for (int pv : {8, 7}) {
    SCOPED_TRACE(pv);
    side->requests = 0;
    auto handshake = json::object();
    // The protocol version is given to the server's "initserver" as a text. With 8 only the user
    // tag is sent; with 7 the meta data carry it as well.
    handshake["initserver"] = {{"pv", std::to_string(pv)}};
    velmora_test::Voice_Server_Process server(options(handshake));
    const uint64_t id = connectTo(server);
    PropertyMap variables;
    variables.emplace("userTag", tag);
    variables.emplace("metaData", tag);
    // The two times enclose the whole request. As setSelf returns only after the answer, the stamp
    // made in between has to lie from `before` to `after`, both included.
    const int64_t before = nowMs();
    auto answer = setSelf(id, variables, true);
    const int64_t after = nowMs();
    ASSERT_TRUE(answer);
    EXPECT_EQ(side->requests.load(), 1);
    EXPECT_EQ(answer->get_int("userTag"), 0);
    EXPECT_EQ(answer->get_int("flush"), 0);
    const json update = command(server, "clientupdate");
    const std::string sent = value(update, "client_user_tag");
    // The stamp adds members to the page's object and keeps those it had: "tag" is still "Gamer"
    // beside the token and the time.
    EXPECT_EQ(pythonMember(sent, "myvl_token"), "tok");
    EXPECT_EQ(pythonMember(sent, "tag"), "Gamer");
    // The leading "0" keeps std::stoll from throwing when the member is missing: "" becomes "0",
    // and the comparison with `before` then fails as an ordinary expectation. Before a real number
    // the zero changes nothing.
    const int64_t updated = std::stoll("0" + pythonMember(sent, "updated"));
    EXPECT_GE(updated, before);
    EXPECT_LE(updated, after);
    if (pv == 8) {
      // The meta data are left out without a code of their own, neither accepted nor refused, so
      // the page finds no "metaData" key at all.
      EXPECT_FALSE(answer->has_key("metaData"));
      EXPECT_EQ(value(update, "client_meta_data"), "<absent>");
    } else {
      EXPECT_EQ(answer->get_int("metaData"), 0);
      // What goes out as meta data is the stamped tag, token and time included, and not the text
      // the page passed under "metaData". One token request serves both properties.
      EXPECT_EQ(value(update, "client_meta_data"), sent);
    }
    // Each round has its own server, which ends with the loop body; the connection is stopped
    // first so that it does not outlive its server.
    ASSERT_TRUE(askOn(id, "stopConnection", [](cef::List_Value& l) { l.set_string(1, ""); }));
  }
  // Checked after both rounds: the stamped text holds the account's token, so it must not be
  // written to the log.
  EXPECT_FALSE(log->contains("myvl_token"));
}

TEST_F(Client_Api, AUserTagThatCannotBeStampedIsRefusedAndOnlyATextAsksForTheToken) {
  velmora_test::Voice_Server_Process server(options());
  const uint64_t id = connectTo(server);
  // One refused tag per row, with the code the page gets and the number of token requests made
  // before the refusal.
  struct Case {
    const char* what;
    VariantType tag;
    int code;
    int tokenRequests;  // on the token account side
  };
  // The rows show the order of the steps. A value that is no text is refused before the token is
  // asked for, hence 0 requests; any text, even an empty one, costs one request and is judged
  // afterwards. Text that is no JSON gives 1540, and JSON that is no object gives 1538.
  const Case cases[] = {
      {"a number", VariantType(int32_t(5)), 1541, 0},
      {"the empty text", VariantType(std::string()), 1541, 1},
      {"no JSON", VariantType(std::string("{tag")), 1540, 1},
      {"an array", VariantType(std::string("[1]")), 1538, 1},
  };
  auto side = std::make_shared<Token_Account_Side>();
  binding()->setAccountSide(side);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    side->requests = 0;
    PropertyMap variables;
    variables.emplace("userTag", c.tag);
    auto answer = setSelf(id, variables, false);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->get_int("userTag"), c.code);
    EXPECT_EQ(side->requests.load(), c.tokenRequests);
  }
  // The program's stand-in has no token: the stamped tag carries an empty one, which is refused.
  binding()->setAccountSide(std::make_shared<InMemoryAccountSide>());
  // "{}" is a valid object, so of the tag's own checks none applies and the refusal comes from the
  // empty token alone.
  PropertyMap variables;
  variables.emplace("userTag", "{}");
  auto answer = setSelf(id, variables, true);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->get_int("userTag"), 1538);
  // The refused tag was not recorded, so the flush finds nothing pending. The count below covers
  // the four rows above too: none of them sent an update.
  EXPECT_EQ(answer->get_int("flush"), 3);
  EXPECT_EQ(commandCount(server, "clientupdate"), 0u);
}

TEST_F(Client_Api, KicksSendTheIdsUpToTheFirstZeroWithTheirReasonIds) {
  velmora_test::Voice_Server_Process server(options());
  const uint64_t id = connectTo(server);
  auto fromServer = askOn(id, "kickFromServer", [](cef::List_Value& l) {
    l.set_list(1, ids({5, 0, 7}));
    l.set_string(2, "go away");
  });
  ASSERT_TRUE(fromServer);
  EXPECT_EQ(fromServer->get_int(2), 0);
  const json serverKick = command(server, "clientkick");
  // The reason id tells the two kicks apart, as both use the command "clientkick": 5 for the
  // server, 4 for the channel below.
  EXPECT_EQ(value(serverKick, "reasonid"), "5");
  EXPECT_EQ(value(serverKick, "reasonmsg"), "go away");
  // The zero ends the list, so client 7 behind it is neither kicked nor reported.
  EXPECT_EQ(values(serverKick, "clid"), std::vector<std::string>{"5"});

  // The page's list as the binding converts it: 6.7 is 6, a text 65535, 70000 its low 16 bits.
  auto fromChannel = askOn(id, "kickFromChannel", [](cef::List_Value& l) {
    // The list starts with one entry, and the next three are set at the index just past its end,
    // each with another type. 70000 - 65536 = 4464 is what remains of the last one.
    auto list = ids({8});
    list->set_double(1, 6.7);
    list->set_string(2, "x");
    list->set_int(3, 70000);
    l.set_list(1, list);
    l.set_string(2, "");
  });
  ASSERT_TRUE(fromChannel);
  EXPECT_EQ(fromChannel->get_int(2), 0);
  const json channelKick = command(server, "clientkick");
  EXPECT_EQ(value(channelKick, "reasonid"), "4");
  EXPECT_EQ(values(channelKick, "clid"), (std::vector<std::string>{"8", "6", "65535", "4464"}));

  // An entry that is no list is an empty list: a kick of nobody, answered by the server.
  auto nobody = askOn(id, "kickFromServer", [](cef::List_Value& l) {
    l.set_string(1, "5");
    l.set_string(2, "r");
  });
  ASSERT_TRUE(nobody);
  EXPECT_EQ(nobody->get_int(2), 0);
  EXPECT_TRUE(values(command(server, "clientkick"), "clid").empty());

  auto unknown = ask(main, "kickFromChannel", [](cef::List_Value& l) {
    l.set_double(0, 424242);
    l.set_list(1, ids({8}));
    l.set_string(2, "r");
  });
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->get_int(2), 1799);
}

TEST_F(Client_Api, ABanGoesToEveryVisibleClientOfTheIdentifierOrToTheIdentifierItself) {
  auto handshake = json::object();
  // The server refuses each ban with 2568. A page that gets this code therefore has the server's
  // own answer, which cannot be confused with the codes 1540 and 1799 given further down without
  // asking the server.
  handshake["errors"]["banclient"] = {{"id", 2568}, {"msg", "insufficient client permissions"}};
  velmora_test::Voice_Server_Process server(options(handshake));
  const uint64_t id = connectTo(server);
  // A second client with Bob's identifier comes into view.
  ASSERT_TRUE(server.request({{"cmd", "send"},
                              {"text", "notifycliententerview cfid=0 ctid=2 reasonid=0 clid=9 client_nickname=Bob2 "
                                       "client_unique_identifier=bob= client_database_id=8"}}));
  bool inView = false;
  // The notification arrives on its own time, so the client is polled for up to 400 times 50 ms,
  // 20 seconds plus the requests themselves. Banning earlier could find only client 8 and send one
  // command instead of two. Until client 9 is known its map is empty and the nickname does not
  // match.
  for (int attempt = 0; attempt < 400 && !inView; ++attempt) {
    auto info = askOn(id, "getClientInfo", [](cef::List_Value& l) { l.set_int(1, 9); });
    inView = info && info->get_dictionary(3)->get_string("nickname") == "Bob2";
    if (!inView) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(inView);
  // The answer's slot 2 is the code and slot 3 tells whether the ban went to visible clients (true
  // for "bob=") or not (false for "zed=" and for refusals made before sending).
  const auto ban = [&](uint64_t on, const std::string& uid, const std::string& duration) {
    return ask(main, "banClient", [&](cef::List_Value& l) {
      l.set_double(0, static_cast<double>(on));
      l.set_string(1, uid);
      l.set_string(2, "spam");
      l.set_string(3, duration);
    });
  };
  auto both = ban(id, "bob=", "0");
  ASSERT_TRUE(both);
  EXPECT_EQ(both->get_int(2), 2568);
  EXPECT_TRUE(both->get_bool(3));
  const json first = command(server, "banclient");
  const json second = command(server, "banclient");
  EXPECT_EQ(value(first, "clid"), "8");
  EXPECT_EQ(value(second, "clid"), "9");
  // A duration of "0" is sent by leaving "time" out, whereas "600" below is sent as it is.
  EXPECT_EQ(value(first, "time"), "<absent>");
  EXPECT_EQ(value(first, "banreason"), "spam");
  // Both commands share one return code because they belong to one request of the page, which gets
  // a single answer for the two.
  EXPECT_EQ(value(first, "return_code"), value(second, "return_code"));

  auto byUid = ban(id, "zed=", "600");
  ASSERT_TRUE(byUid);
  EXPECT_EQ(byUid->get_int(2), 2568);
  EXPECT_FALSE(byUid->get_bool(3));
  const json uidBan = command(server, "banclient");
  EXPECT_EQ(value(uidBan, "uid"), "zed=");
  EXPECT_EQ(value(uidBan, "time"), "600");
  EXPECT_EQ(value(uidBan, "clid"), "<absent>");

  // The duration has to be an unsigned 64-bit number with nothing around it: a trailing letter, a
  // sign and an empty text are refused, and 18446744073709551616 is 2 to the power of 64, one more
  // than fits.
  for (const char* duration : {"1x", "-5", "", "18446744073709551616"}) {
    auto refused = ban(id, "bob=", duration);
    ASSERT_TRUE(refused) << duration;
    EXPECT_EQ(refused->get_int(2), 1540) << duration;
    EXPECT_FALSE(refused->get_bool(3));
  }
  // A connection whose client list cannot be read answers the read's code.
  auto nowhere = ban(424242, "bob=", "0");
  ASSERT_TRUE(nowhere);
  EXPECT_EQ(nowhere->get_int(2), 1799);
  EXPECT_FALSE(nowhere->get_bool(3));
  const uint64_t idle = spawn();
  auto notConnected = ban(idle, "bob=", "0");
  ASSERT_TRUE(notConnected);
  EXPECT_NE(notConnected->get_int(2), 0);
  EXPECT_FALSE(notConnected->get_bool(3));
  // Two commands for "bob=" and one for "zed=": none of the refused durations or unusable
  // connections sent a ban.
  EXPECT_EQ(commandCount(server, "banclient"), 3u);
}

TEST_F(Client_Api, TalkPowerAndChatReportsReachTheServerAsItReadsThem) {
  velmora_test::Voice_Server_Process server(options());
  const uint64_t id = connectTo(server);
  // The client id 70000 arrives as its low 16 bits, 12.9 as 12.
  auto talker = askOn(id, "requestClientSetIsTalker", [](cef::List_Value& l) {
    l.set_int(1, 70000);
    l.set_bool(2, true);
  });
  ASSERT_TRUE(talker);
  EXPECT_EQ(talker->get_int(2), 0);
  const json edit = command(server, "clientedit");
  // 70000 - 65536 = 4464; the id is cut down without an error, and the request is still answered
  // with 0.
  EXPECT_EQ(value(edit, "clid"), "4464");
  EXPECT_EQ(value(edit, "client_is_talker"), "1");

  auto request = askOn(id, "requestIsTalker", [](cef::List_Value& l) {
    l.set_bool(1, false);
    l.set_string(2, "");
  });
  ASSERT_TRUE(request);
  EXPECT_EQ(request->get_int(2), 0);
  const json update = command(server, "clientupdate");
  EXPECT_EQ(value(update, "client_talk_request"), "0");
  // The empty message is sent as an empty value and not left out, in which case this would be
  // "<absent>".
  EXPECT_EQ(value(update, "client_talk_request_msg"), "");

  auto composing = askOn(id, "chatComposing", [](cef::List_Value& l) { l.set_double(1, 12.9); });
  ASSERT_TRUE(composing);
  EXPECT_EQ(composing->get_int(2), 0);
  EXPECT_EQ(value(command(server, "clientchatcomposing"), "clid"), "12");

  // Here the unique identifier comes first and the client id second; the server gets both.
  auto closed = askOn(id, "chatClosed", [](cef::List_Value& l) {
    l.set_string(1, "bob=");
    l.set_int(2, 8);
  });
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->get_int(2), 0);
  const json close = command(server, "clientchatclosed");
  EXPECT_EQ(value(close, "clid"), "8");
  EXPECT_EQ(value(close, "cluid"), "bob=");

  // Not connected yet: refused at once.
  const uint64_t idle = spawn();
  auto early = askOn(idle, "chatComposing", [](cef::List_Value& l) { l.set_int(1, 8); });
  ASSERT_TRUE(early);
  EXPECT_EQ(early->get_int(2), 1794);
}

// An object-store list posted by the page goes to the server as "s3ft_list_files" under a return code of its
// own; the server's list that comes back under that code is the command's reply, the decoded list its payload.
TEST_F(Client_Api, APostedObjectStoreListIsAnsweredWithTheServersList) {
  velmora_test::Voice_Server_Process server(options(objectStoreListHandshake()));
  const uint64_t id = connectTo(server);
  const PropertyMap list = objectStoreList(id);
  // A posted message has no slot for a connection: the map is slot 0 and names its connection in
  // the payload, so this goes through ask and not askOn.
  auto answer = ask(main, "postMessage", [&](cef::List_Value& l) { l.set_dictionary(0, propertyMapToDictionary(list)); });
  ASSERT_TRUE(answer);
  auto reply = answer->get_dictionary(2);
  ASSERT_TRUE(reply);
  // The number may reach the page as an integer or as a double, so it is read by the kind it has.
  EXPECT_EQ(reply->kind("err") == cef::Value_Kind::Int ? reply->get_int("err") : reply->get_double("err"), 0);
  EXPECT_TRUE(holdsTheListedFile(reply));
  const json sent = command(server, "s3ft_list_files");
  ASSERT_FALSE(sent.is_null());
  EXPECT_EQ(value(sent, "chid"), "1");
  EXPECT_EQ(value(sent, "return_code").size(), 5u);
}

TEST_F(Client_Api, PostedMessagesGetTheirCommandsReplyAndARefusalItsErrorNumber) {
  velmora_test::Voice_Server_Process server(options());
  const uint64_t id = connectTo(server);
  // Gives the reply map, or null when no answer came.
  const auto post = [&](const PropertyMap& message) {
    auto answer = ask(main, "postMessage", [&](cef::List_Value& l) { l.set_dictionary(0, propertyMapToDictionary(message)); });
    return answer ? answer->get_dictionary(2) : nullptr;
  };
  PropertyMap payload;
  payload.emplace("connectionId", static_cast<double>(id));
  payload.emplace("subscribe", true);
  PropertyMap subscribe;
  subscribe.emplace("cmd", "setStreamInfoSubscribe");
  subscribe.emplace("payload", payload);
  auto reply = post(subscribe);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->has_key("err"));
  // The reply consists of its error number and nothing else. The number is not fixed here, only
  // that it is there.
  EXPECT_EQ(reply->size(), 1u);

  PropertyMap unknown;
  unknown.emplace("cmd", "noSuchCommand");
  unknown.emplace("payload", payload);
  // Refused by the library: the page reads the refusal's number where a reply has its error.
  for (const PropertyMap& refused : {PropertyMap(), unknown}) {
    auto answer = post(refused);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->size(), 1u);
    ASSERT_TRUE(answer->has_key("err"));
    EXPECT_NE(answer->get_int("err"), 0);
  }
  EXPECT_EQ(post(PropertyMap())->get_int("err"), 1542);  // no "cmd"
  // A first entry that is no dictionary is an empty map, refused the same way.
  auto odd = ask(main, "postMessage", [](cef::List_Value& l) { l.set_string(0, "{\"cmd\":\"x\"}"); });
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->get_dictionary(2)->get_int("err"), 1542);
}

// The library makes its own screen-share manager: the picker's calls reach it. The binding holds one source
// subscription: a second is refused and dropped, and the first goes at the unsubscription.
TEST_F(Client_Api, TheScreenShareCallsReachTheLibrarysManagerAndOneSourceSubscriptionIsHeld) {
  auto support = ask(main, "getScreenshareSupport");
  ASSERT_TRUE(support);
  EXPECT_EQ(support->get_int(2), 0);
  // The page gets the library's whole message: what can be shared is its payload.
  const auto message = support->get_dictionary(3);
  ASSERT_TRUE(message->has_key("payload"));
  // The lists of sources are one level down in the message, so the page has to look under
  // "payload" and not at the top.
  const auto kinds = message->get_dictionary("payload");
  ASSERT_TRUE(kinds);
  for (const char* kind : {"cameras", "screens", "windows"}) {
    EXPECT_TRUE(kinds->has_key(kind)) << kind;
  }

  // The messages of that name whose first argument is the callback id. One name carries the
  // updates of a lasting callback, the other its removal, so both can be looked up for each
  // subscription.
  const auto persistent = [&](const char* name, int id) {
    std::vector<cef::Ref_Ptr<cef::List_Value>> out;
    for (auto& m : renderer->messages(name)) {
      if (m.arguments->get_int(0) == id) out.push_back(m.arguments);
    }
    return out;
  };
  call(main, "VLClient.subscribeAvailableSourcesWithScreenshots", [](cef::List_Value& l) {
    l.set_int(0, 77);
    l.set_string(1, "ignored");
  });
  // Waiting until the first subscription is held fixes which of the two is refused: 77 stays and
  // 78 is the surplus one.
  ASSERT_TRUE(wait([&] { return binding()->screenSourcesSubscription().callback.has_value(); }));
  call(main, "VLClient.subscribeAvailableSourcesWithScreenshots", [](cef::List_Value& l) {
    l.set_int(0, 78);
    l.set_string(1, "ignored");
  });
  // The removal ends the second callback, so once it is seen the refusal with 1796 must already be
  // among that callback's updates.
  ASSERT_TRUE(wait([&] { return !persistent("vlclient_persistent_callback_remove", 78).empty(); }));
  bool refused = false;
  for (const auto& update : persistent("vlclient_persistent_callback", 78)) refused |= update->get_int(2) == 1796;
  EXPECT_TRUE(refused);
  // Refusing the second subscription leaves the first one running.
  EXPECT_TRUE(persistent("vlclient_persistent_callback_remove", 77).empty());

  auto unsubscribe = ask(main, "unsubscribeAvailableSourcesWithScreenshots");
  ASSERT_TRUE(unsubscribe);
  EXPECT_EQ(unsubscribe->get_int(2), 0);
  EXPECT_TRUE(wait([&] { return !persistent("vlclient_persistent_callback_remove", 77).empty(); }));
  EXPECT_FALSE(binding()->screenSourcesSubscription().callback.has_value());
  // 4294967295 is the largest unsigned 32-bit number and does not fit a signed one, so it is
  // passed as a double. The negative third value is accepted with 0 as well.
  auto options = ask(main, "setAvailableSourcesWithScreenshotsOptions", [](cef::List_Value& l) {
    l.set_double(0, 4294967295.0);
    l.set_int(1, 20000);
    l.set_int(2, -5);
    l.set_bool(3, false);
    l.set_int(4, 30);
  });
  ASSERT_TRUE(options);
  EXPECT_EQ(options->get_int(2), 0);
  // Two pairs of a flag and a list. The ids are texts, and the second pair has its flag off and an
  // empty list.
  auto whitelist = ask(main, "setSubscribedScreenshotWhitelist", [](cef::List_Value& l) {
    auto screens = cef::List_Value::create();
    screens->set_string(0, "17");
    l.set_bool(0, true);
    l.set_list(1, screens);
    l.set_bool(2, false);
    l.set_list(3, cef::List_Value::create());
  });
  ASSERT_TRUE(whitelist);
  EXPECT_EQ(whitelist->get_int(2), 0);
}

TEST_F(Client_Api, EveryHeldRequestIsAnsweredOnceWhenItsConnectionGoes) {
  // The server takes these commands but withholds its answers, which keeps the requests waiting
  // until the connection is stopped.
  const auto held = json::array(
      {"clientgetvariables", "getconnectioninfo", "clientupdate", "clientkick", "clientedit", "banclient",
       "s3ft_list_files"});
  velmora_test::Voice_Server_Process server(options({{"hold", held}}));
  const uint64_t id = connectTo(server);
  send(id, "requestClientProperties", 51, [](cef::List_Value& l) { l.set_int(1, 8); });
  send(id, "requestConnectionInfo", 52, [](cef::List_Value& l) { l.set_int(1, 8); });
  PropertyMap variables;
  // One request with two ways out: the away message is recorded for an update, the description
  // goes as an edit of its own. The checks at the end read a separate code for each.
  variables.emplace("awayMessage", "held");
  variables.emplace("description", "held too");
  send(id, "setClientSelfVariables", 53, [&](cef::List_Value& l) {
    l.set_dictionary(1, propertyMapToDictionary(variables));
    l.set_bool(2, true);
  });
  send(id, "kickFromServer", 54, [](cef::List_Value& l) {
    l.set_list(1, ids({8}));
    l.set_string(2, "r");
  });
  send(id, "banClient", 55, [](cef::List_Value& l) {
    l.set_string(1, "bob=");
    l.set_string(2, "r");
    l.set_string(3, "0");
  });
  // A posted message that names the connection is that connection's.
  const PropertyMap list = objectStoreList(id);
  // Sent with call, as there is no connection slot to fill: the callback id goes directly behind
  // the message.
  call(main, "VLClient.postMessage", [&](cef::List_Value& l) {
    l.set_dictionary(0, propertyMapToDictionary(list));
    l.set_int(1, 56);
  });
  // Waiting for these commands before the stop makes sure that the requests are pending at the
  // server and not refused earlier for lack of a connection.
  for (const char* word :
       {"clientgetvariables", "getconnectioninfo", "clientedit", "clientkick", "banclient", "s3ft_list_files"}) {
    EXPECT_FALSE(command(server, word).is_null()) << word;
  }
  auto stop = askOn(id, "stopConnection", [](cef::List_Value& l) { l.set_string(1, ""); });
  ASSERT_TRUE(stop);
  for (int32_t callbackId : {51, 52, 53, 54, 55, 56}) ASSERT_TRUE(answered(callbackId)) << callbackId;
  // Gives a surplus second answer the time to arrive, as the counts below would otherwise be taken
  // too early to notice one.
  pump();
  // Only the requests whose slot 2 is a plain code and whose other slots need no check here; the
  // rest are looked at one by one below.
  for (int32_t callbackId : {51, 52, 54}) {
    ASSERT_EQ(answers(callbackId).size(), 1u) << callbackId;
    EXPECT_EQ(answers(callbackId)[0]->get_int(2), 1794) << callbackId;
  }
  ASSERT_EQ(answers(52).size(), 1u);
  EXPECT_EQ(answers(52)[0]->get_dictionary(3)->size(), 0u);
  ASSERT_EQ(answers(53).size(), 1u);
  auto self = answers(53)[0]->get_dictionary(2);
  // Recording the away message needed no answer from the server, so its 0 stands. The edit was
  // lost with the connection and gives 1794.
  EXPECT_EQ(self->get_int("awayMessage"), 0);
  EXPECT_EQ(self->get_int("description"), 1794);
  EXPECT_NE(self->get_int("flush"), 0);
  ASSERT_EQ(answers(55).size(), 1u);
  EXPECT_EQ(answers(55)[0]->get_int(2), 1794);
  // Still true with a failed code: "bob=" had a visible client, so the ban had been sent to that
  // client before the connection went.
  EXPECT_TRUE(answers(55)[0]->get_bool(3));
  // The posted message: its connection's loss as the command's error, as a refusal is.
  ASSERT_EQ(answers(56).size(), 1u);
  EXPECT_EQ(answers(56)[0]->get_dictionary(2)->size(), 1u);
  EXPECT_EQ(answers(56)[0]->get_dictionary(2)->get_int("err"), 1794);
}

}  // namespace
}  // namespace binding_test
