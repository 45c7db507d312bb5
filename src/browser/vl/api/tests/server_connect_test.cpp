// Connecting through the server domain, as the page does, with the real voice library against the test voice
// server on loopback: the identity the page chose (or the fallbacks), what the client announces in its
// "clientinit", disconnecting once, and the handlers' own calls.
#include <fstream>

#include "api/tests/server_api_fixture.h"
#include "binding/sync_redirects.h"
#include "velmora_vldns/tests/vldns_fixture.h"
#include "shell/machine_queries.h"
#include "voice_bridge/md5_hex.h"

namespace binding_test {
namespace {

using Server_Connect = Server_Api_Test;
using com::velmora::client::ui::AccountBookmark;
using com::velmora::client::ui::VariantType;
using com::velmora::client::ui::forgetSyncRedirects;

TEST_F(Server_Connect, ALiteralAddressConnectsWithThePagesChoicesAndTheIdentitysNickname) {
  velmora_test::Voice_Server_Process server(options());
  // The default identity is added second, so the expected "Main nick" shows that the default flag
  // decides and not the position in the store.
  addIdentity("u-other", "Other", "Other nick", false);
  addIdentity("u-main", "Main", "Main nick", true);
  const uint64_t id = spawn();
  PropertyMap properties;
  properties.emplace("address", "127.0.0.1");
  // The port is a double here and an int32 in other tests; the connection has to take both.
  properties.emplace("port", static_cast<double>(server.port()));
  properties.emplace("server_password", "s3cret pass");
  // Both a channel id and a channel path are given. The id wins and is sent as the path "/2",
  // which the command text carries with its slash escaped.
  properties.emplace("default_channel_id", "2");
  properties.emplace("default_channel", "ignored/path");
  // The token is already in escaped form, and the same text is expected at the server: it must not
  // be escaped a second time.
  properties.emplace("token", "key\\swith\\sspaces");
  start(id, properties);
  ASSERT_TRUE(reached(id, "4/0")) << json(reports(id)).dump();

  const std::string init = received(server, "clientinit");
  EXPECT_EQ(parameter(init, "client_nickname"), "Main\\snick");
  EXPECT_EQ(parameter(init, "client_default_channel"), "\\/2");
  // The hash is compared without escaping, which holds only for a password whose Base64 has no
  // "/". With another password the hash may need the escaping that the bookmark test below does.
  EXPECT_EQ(parameter(init, "client_server_password"), pythonPasswordHash("s3cret pass"));
  EXPECT_EQ(parameter(init, "client_default_token"), "key\\swith\\sspaces");
  const std::string hardware = com::velmora::client::ui::GetHardwareAddress();
  // A machine without a hardware address still has to send the parameter, with no value:
  // `parameter` would give "<absent>" if it were left out.
  EXPECT_EQ(parameter(init, "hwid"), hardware.empty() ? "" : com::velmora::client::ui::clientlib::Md5Hex(hardware));
  EXPECT_TRUE(log->contains("Connecting to resolved address 127.0.0.1:" + std::to_string(server.port())));
  EXPECT_FALSE(log->contains("s3cret")) << "a password reached the log";
}

// The page holds no bookmark's passwords: a start that names the bookmark ("uuid") gets them added here, only
// for the server the bookmark names, and what the page gave wins; a channel chosen by id (a reconnect) gets
// no channel password of the bookmark's.
TEST_F(Server_Connect, AConnectionFromABookmarkTakesItsPasswordsOnlyToItsOwnServer) {
  velmora_test::Voice_Server_Process server(options());
  addIdentity("u-main", "Main", "Main nick", true);
  const uint16_t port = server.port();
  AccountBookmark bookmark{"b1", "", "127.0.0.1", port, "bm pass", "Lobby", "chan pass"};
  account->addBookmark(bookmark);
  // The second bookmark differs from the first only in its uuid and port, so a match on the
  // address alone would wrongly hand out its passwords.
  AccountBookmark elsewhere = bookmark;
  elsewhere.uuid = "b2";
  elsewhere.port = static_cast<uint16_t>(port + 1);
  account->addBookmark(elsewhere);
  // One start from the page: `given` is added to the address and port that all cases share. The
  // expected passwords are in plain text and are hashed just before the comparison.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, VariantType>> given;
    std::string server_password, channel_password;  // as the server is to get them ("" none)
  };
  // The channel password goes only with the channel the bookmark names. With "b1" and the channel
  // "Other", the server gets the hash of "bm pass" but no channel password.
  const std::vector<Case> cases = {
      {"the bookmark's server", {{"uuid", "b1"}, {"default_channel", "Lobby"}}, "bm pass", "chan pass"},
      {"another channel", {{"uuid", "b1"}, {"default_channel", "Other"}}, "bm pass", ""},
      {"a channel by id", {{"uuid", "b1"}, {"default_channel_id", "2"}}, "bm pass", ""},
      {"typed passwords win", {{"uuid", "b1"}, {"default_channel", "Lobby"}, {"server_password", "typed"},
                               {"default_channel_password", "typed chan"}}, "typed", "typed chan"},
      {"a bookmark of another server", {{"uuid", "b2"}, {"default_channel", "Lobby"}}, "", ""},
      {"no bookmark", {{"default_channel", "Lobby"}}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t id = spawn();
    PropertyMap properties;
    properties.emplace("address", "127.0.0.1");
    properties.emplace("port", static_cast<double>(port));
    for (const auto& [key, value] : c.given) properties.emplace(key, value);
    start(id, properties);
    ASSERT_TRUE(reached(id, "4/0")) << json(reports(id)).dump();
    const std::string init = received(server, "clientinit");
    // As the command text carries it: "/" of the Base64 escaped.
    const auto hashed = [](const std::string& password) {
      std::string escaped;
      // No password must stay an empty text: the hash of an empty password is a real value and
      // would not equal what `sent` gives for a missing parameter.
      const std::string hash = password.empty() ? std::string() : pythonPasswordHash(password);
      for (char ch : hash) escaped += ch == '/' ? "\\/" : std::string(1, ch);
      return escaped;
    };
    // A parameter that is missing and one without a value both mean that no password was sent, so
    // both become "".
    const auto sent = [&init](const char* name) {
      const std::string value = parameter(init, name);
      return value == "<absent>" ? std::string() : value;
    };
    EXPECT_EQ(sent("client_server_password"), hashed(c.server_password));
    EXPECT_EQ(sent("client_default_channel_password"), hashed(c.channel_password));
  }
  EXPECT_FALSE(log->contains("bm pass")) << "a password reached the log";
}

// A bookmark's server nickname is looked up at the services; the first address found is kept as the bookmark's
// cached address, but only while the bookmark still names what was looked up: one repointed (to another server,
// not to the same name in other letters) while the answer was on its way keeps no address of the old name.
TEST_F(Server_Connect, ALookedUpAddressIsCachedOnlyWhileTheBookmarkStillNamesWhatWasLookedUp) {
  addIdentity("u-main", "Main", "tester", true);
  // `repointedTo` is the address saved into the bookmark while the lookup is still waiting for its
  // answer; `cached` tells whether the looked-up address may be kept afterwards.
  struct Case {
    const char* what;
    std::string repointedTo;  // empty: left as it was
    bool cached;
  };
  const Case cases[] = {
      {"left as it was", "", true},
      {"the same name in other letters", "namedserver", true},
      {"repointed to another server", "elsewhere.example.test", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The voice server has to exist before the lookup service, because the service's answer
    // carries the server's port.
    velmora_test::Voice_Server_Process server(options());
    const std::string answer = "127.0.0.1:" + std::to_string(server.port());
    const std::string asked = "/named/lookup?name=NamedServer";
    // The answer is held back for 1.5 seconds. That is the time in which the bookmark is
    // repointed; without the delay the address could be cached before the change.
    velmora_test::Https_Service_Process names({{asked, {{"status", 200}, {"body", answer}, {"delay", 1.5}}}});
    // Each round runs its own service at its own URL, so redirects of an earlier round must not be
    // used again; the call after the loop does the same for later tests.
    forgetSyncRedirects();
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before the connection needs it.
    std::ofstream(home.config() / "sync_redirect.json")
        << json{{"NamedServer", {{"url", names.url("/named")}}}, {"LookupServer", {{"url", names.url("/lookup/")}}}};
    ::com::velmora::vldns::VLDNSClient_Settings settings;
    settings.resolver = velmora_test::loopback_settings(velmora_test::free_port(true), std::chrono::seconds(2), 1);
    settings.lookup_port = 1;  // no lookup-protocol server: the services answer
    binding()->setResolverSettings(settings, velmora_test::loopback_certificate().cert_file);

    // A uuid of its own for each case keeps an address cached in one round out of the next, since
    // the account side is shared by all rounds.
    const std::string uuid = std::string("b-") + c.what;
    account->addBookmark(AccountBookmark{uuid, "", "NamedServer", 0, "", "", ""});
    const uint64_t id = spawn();
    PropertyMap properties;
    properties.emplace("address", "NamedServer");
    properties.emplace("uuid", uuid);
    start(id, properties);
    // Seeing the request first makes sure that the lookup started with the old name. A bookmark
    // changed earlier would not test an answer that is already on its way.
    ASSERT_EQ(names.requests(asked, 1).size(), 1u) << json(names.paths()).dump();
    if (!c.repointedTo.empty()) {
      // This is a copy, so the new address takes effect only with `saveBookmark`.
      AccountBookmark repointed = account->getBookmark(uuid);
      repointed.address = c.repointedTo;
      account->saveBookmark(repointed);
    }
    // The connection succeeds in all three cases: it goes on with the address that was looked up,
    // and only the caching depends on the bookmark.
    ASSERT_TRUE(reached(id, "4/0")) << json(reports(id)).dump();
    EXPECT_EQ(account->getBookmark(uuid).resolvedServerNickname, c.cached ? answer : "");
  }
  forgetSyncRedirects();
}

TEST_F(Server_Connect, AChannelPathIsSentInItsPiecesAndAPageNicknameWinsOverTheIdentitys) {
  // The server listens on the IPv6 loopback address, so this also covers a literal address that
  // has colons of its own.
  velmora_test::Voice_Server_Process server(options(json::object(), "::1"));
  addIdentity("u-main", "Main", "Main nick", true);
  const uint64_t id = spawn();
  PropertyMap properties;
  properties.emplace("address", "::1");
  properties.emplace("port", static_cast<int32_t>(server.port()));
  properties.emplace("nickname", "Page nick");
  properties.emplace("default_channel", "a//b");
  // A negative id chooses no channel, so the path in `default_channel` is used, unlike the id "2"
  // above, which wins over the path.
  properties.emplace("default_channel_id", "-5");
  start(id, properties);
  ASSERT_TRUE(reached(id, "4/0")) << json(reports(id)).dump();
  const std::string init = received(server, "clientinit");
  EXPECT_EQ(parameter(init, "client_nickname"), "Page\\snick");
  // The domain hands the library the pieces a, "" and b; the library's path ends at its first empty piece.
  EXPECT_EQ(parameter(init, "client_default_channel"), "a");
}

// Runs the fallbacks in turn against one server. Two cases end connected and two end in the report
// "0/1538", each with the warning that tells which step was reached.
TEST_F(Server_Connect, IdentityFallbacksRunOnceEachAndEndIn1538) {
  struct Case {
    // `wanted` is the identity uuid the page names; when empty, the property is left out. An empty
    // `report` stands for the established connection, "4/0".
    const char* name;
    std::function<void()> arrange;
    std::string wanted;
    std::string report;
    std::vector<std::string> warnings;
  };
  // `arrange` runs inside the loop, after the store has been emptied. The third case stores a
  // "Default" without identity data, which does not count as usable; the fourth makes the creation
  // of an identity fail with 1538.
  const std::vector<Case> cases = {
      {"a wanted uuid that is unknown falls back to the default",
       [&] { addIdentity("u-main", "Main", "", true); }, "u-gone", "",
       {"Invalid identity on connect. Falling back to default identity."}},
      {"no default: the identity called Default",
       [&] { addIdentity("u-def", "Default", "", false); }, "", "",
       {"Default identity not found on connect. Falling back to identity called 'Default'."}},
      {"a Default without identity data gives up after one fallback",
       [&] { addIdentity("u-def", "Default", "", false, false); }, "", "0/1538",
       {"Default identity not found on connect and no identity called 'Default' found as fallback. Giving up."}},
      {"an identity store that stays empty gives up after one creation",
       [&] { account->failDefaultIdentity(1538); }, "", "0/1538",
       {"Failed to create unique identity for default identity"}},
  };
  velmora_test::Voice_Server_Process server(options());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // `addIdentity` appends to this list and stores the whole of it, so the list and the store
    // must both be emptied, or a case would find the identities of the one before.
    identities.clear();
    account->setIdentities({});
    // Takes back the failure that the last case sets, so that the order of the cases does not
    // matter.
    account->failDefaultIdentity(0);
    c.arrange();
    const uint64_t id = spawn();
    PropertyMap properties;
    properties.emplace("address", "127.0.0.1");
    properties.emplace("port", static_cast<int32_t>(server.port()));
    if (!c.wanted.empty()) properties.emplace("identity", c.wanted);
    start(id, properties);
    EXPECT_TRUE(reached(id, c.report.empty() ? "4/0" : c.report)) << json(reports(id)).dump();
    // The warnings of the cases all differ, so a line logged by an earlier case cannot satisfy a
    // later one.
    for (const auto& w : c.warnings) EXPECT_TRUE(log->contains(w)) << w;
    // Ends the connection before the next case uses the same server. The answer is not checked,
    // because in the failing cases there is no connection to stop.
    ask(main, "stopConnection", [&](cef::List_Value& l) {
      l.set_double(0, static_cast<double>(id));
      l.set_string(1, "");
    });
  }
}

TEST_F(Server_Connect, AnEmptyIdentityStoreGetsTheDefaultIdentityMadeAndConnectsWithIt) {
  velmora_test::Voice_Server_Process server(options());
  // `connectTo` cannot be used here: it adds an identity when there is none, and this test needs
  // the store empty at the start.
  const uint64_t id = spawn();
  PropertyMap properties;
  properties.emplace("address", "127.0.0.1");
  properties.emplace("port", static_cast<int32_t>(server.port()));
  start(id, properties);
  ASSERT_TRUE(reached(id, "4/0")) << json(reports(id)).dump();
  const auto made = account->getIdentities();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].name, "Default");
  // Neither the page nor the test gave a nickname, so this is the name the client announces by
  // itself.
  EXPECT_EQ(parameter(received(server, "clientinit"), "client_nickname"), "VelmoraUser");
}

TEST_F(Server_Connect, WithoutAnIdentityStoreEachConnectionUsesTheRunsOwnIdentityAndNothingIsStored) {
  // Replaces the account side that SetUp installed, before any connection is started. The
  // fixture's `account` plays no part from here on.
  auto refusing = std::make_shared<com::velmora::client::ui::UnavailableAccountSide>(nullptr);
  binding()->setAccountSide(refusing);
  velmora_test::Voice_Server_Process server(options());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const uint64_t id = spawn();
    PropertyMap properties;
    properties.emplace("address", "127.0.0.1");
    properties.emplace("port", static_cast<int32_t>(server.port()));
    // The first round names no identity and the second names an unknown one; both have to end with
    // the identity of the run instead of the report 1538.
    if (round == 1) properties.emplace("identity", "u-gone");
    start(id, properties);
    ASSERT_TRUE(reached(id, "4/0")) << json(reports(id)).dump();
    EXPECT_EQ(parameter(received(server, "clientinit"), "client_nickname"), "VelmoraUser");
    ask(main, "stopConnection", [&](cef::List_Value& l) {
      l.set_double(0, static_cast<double>(id));
      l.set_string(1, "");
    });
  }
  EXPECT_TRUE(log->contains("No identity can be stored: connecting with an identity kept for this run only."));
  // Checked after both rounds, so neither connection may have left an identity behind.
  EXPECT_TRUE(refusing->getIdentities().empty());
}

TEST_F(Server_Connect, AMissingAddressIs1538AndNothingIsAttempted) {
  // A usable identity is stored so that 1538 can only come from the address: the identity
  // fallbacks end in the same number.
  addIdentity("u-main", "Main", "", true);
  const uint64_t id = spawn();
  PropertyMap properties;
  // The key is there but holds a number instead of a text, which counts as no address.
  properties.emplace("address", 5);
  start(id, properties);
  EXPECT_TRUE(reached(id, "0/1538")) << json(reports(id)).dump();
}

TEST_F(Server_Connect, AStopIsAnsweredOnceWhenTheConnectionIsGoneAndASecondStopIs1796) {
  // The server here leaves the goodbye unanswered until the test lets the own client leave.
  auto held = options();
  // The fixture's options make the server let the client leave as soon as it says goodbye. Without
  // that reply the disconnect stays open, and a second stop can arrive in the meantime.
  held.config["handshake"]["replies"].erase("clientdisconnect");
  velmora_test::Voice_Server_Process server(held);
  addIdentity("u-main", "Main", "", true);
  const uint64_t id = spawn();
  PropertyMap properties;
  properties.emplace("address", "127.0.0.1");
  properties.emplace("port", static_cast<int32_t>(server.port()));
  start(id, properties);
  ASSERT_TRUE(reached(id, "4/0"));

  // Two stops from the page before the disconnect completes: ids 901 and 902.
  for (int32_t callbackId : {901, 902}) {
    // `call` does not wait for an answer as `ask` does, so the second stop goes out while the
    // first is still pending. The callback id follows the method's own arguments.
    call(main, "VLClient.stopConnection", [&](cef::List_Value& l) {
      l.set_double(0, static_cast<double>(id));
      l.set_string(1, "bye");
      l.set_int(2, callbackId);
    });
  }
  // The second stop is refused at once while the first keeps waiting. Once 902 is answered, the
  // first stop has been handled too, so the missing answer to 901 means that it is pending and not
  // just late.
  ASSERT_TRUE(answered(902));
  EXPECT_EQ(answers(902)[0]->get_int(2), 1796);
  EXPECT_TRUE(answers(901).empty());
  // The goodbye has to have reached the server before the test lets the client leave; otherwise
  // the leave would not be the answer to it.
  EXPECT_NE(received(server, "clientdisconnect"), "<none>");
  ASSERT_TRUE(server.request(
      {{"cmd", "send"}, {"text", "notifyclientleftview cfid=1 ctid=0 reasonid=8 reasonmsg=bye clid=2"}}));
  ASSERT_TRUE(answered(901));
  EXPECT_TRUE(reached(id, "0/0"));
  // Counted again after the disconnect: its completion must answer 901 once and must not answer
  // 902 a second time.
  EXPECT_EQ(answers(901).size(), 1u);
  EXPECT_EQ(answers(901)[0]->get_int(2), 0);
  EXPECT_EQ(answers(902).size(), 1u);
  EXPECT_EQ(commandCount(server, "clientdisconnect"), 1u) << "the second stop asked the library again";

  // A stop of the disconnected handler: the library's 1794 at once.
  auto again = ask(main, "stopConnection", [&](cef::List_Value& l) {
    l.set_double(0, static_cast<double>(id));
    l.set_string(1, "");
  });
  ASSERT_TRUE(again);
  // No stop is pending any more, so the error is no longer 1796 but the one for a handler without
  // a connection.
  EXPECT_EQ(again->get_int(2), 1794);
  auto status = ask(main, "getConnectionStatus", [&](cef::List_Value& l) { l.set_double(0, static_cast<double>(id)); });
  ASSERT_TRUE(status);
  EXPECT_EQ(status->get_int(2), 0);
}

TEST_F(Server_Connect, HandlersAnswerTheLibrarysErrorsAndDestroyingOneAnswersItsWaitingRequestsWith1799) {
  // No handler has this id. The calls below show how each method answers that: with an error, with
  // a plain 0, or with an error followed by a value.
  auto unknown = ask(main, "destroyServerConnectionHandler", [](cef::List_Value& l) { l.set_double(0, 424242); });
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->get_int(2), 1799);
  auto status = ask(main, "getConnectionStatus", [](cef::List_Value& l) { l.set_double(0, 424242); });
  ASSERT_TRUE(status);
  // The status has no error of its own here: an unknown handler reads as 0, the same as a
  // disconnected one.
  EXPECT_EQ(status->get_int(2), 0);
  auto clientId = ask(main, "getClientId", [](cef::List_Value& l) { l.set_double(0, 424242); });
  ASSERT_TRUE(clientId);
  EXPECT_EQ(clientId->get_int(2), 1799);
  // The error is at index 2 and the id at index 3, which still has to be there, as 0, when the
  // call fails.
  EXPECT_EQ(clientId->get_int(3), 0);
  auto licence = ask(main, "getServerLicenseType", [](cef::List_Value& l) { l.set_double(0, 1); });
  ASSERT_TRUE(licence);
  EXPECT_EQ(licence->get_int(2), 2);

  // A request that waits for a server that never answers it is answered when its handler goes.
  velmora_test::Voice_Server_Process server(options({{"hold", json::array({"serverrequestconnectioninfo"})}}));
  addIdentity("u-main", "Main", "", true);
  const uint64_t id = spawn();
  PropertyMap properties;
  properties.emplace("address", "127.0.0.1");
  properties.emplace("port", static_cast<int32_t>(server.port()));
  start(id, properties);
  ASSERT_TRUE(reached(id, "4/0"));
  // Sent with `call`, since `ask` would wait for an answer that the server holds back. The method
  // takes only the connection id, so the callback id 777 is at index 1.
  call(main, "VLClient.requestServerConnectionInfo", [&](cef::List_Value& l) {
    l.set_double(0, static_cast<double>(id));
    l.set_int(1, 777);
  });
  // The request must be at the server before the handler is destroyed; only then is it a waiting
  // request that the destruction has to answer.
  EXPECT_NE(received(server, "serverrequestconnectioninfo"), "<none>");
  auto destroyed = ask(main, "destroyServerConnectionHandler",
                       [&](cef::List_Value& l) { l.set_double(0, static_cast<double>(id)); });
  ASSERT_TRUE(destroyed);
  EXPECT_EQ(destroyed->get_int(2), 0);
  ASSERT_TRUE(answered(777));
  // Runs the loop once more, so that a second answer to 777 would be there to be counted.
  pump();
  ASSERT_EQ(answers(777).size(), 1u);
  const int error = answers(777)[0]->get_int(2);
  // Both errors are accepted, as the request may be answered for its lost connection or for its
  // destroyed handler. What has to hold is that it gets one answer, and that this is an error.
  EXPECT_TRUE(error == 1799 || error == 1794) << error;
}

}  // namespace
}  // namespace binding_test
