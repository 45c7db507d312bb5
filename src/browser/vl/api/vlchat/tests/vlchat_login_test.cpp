// Logging chat connections in: a voice server's chat with the login token the test voice server hands out
// (its scripted "chatlogintoken" answer), the limits of the token requests, a token that never comes, the
// central chat with the account's credentials and their one renewal, and no secret in the chat log.
#include <atomic>
#include <fstream>

#include "api/vlchat/tests/vlchat_fixture.h"

namespace binding_test {
namespace {

constexpr char kToken[] = "eyJzdWIiOiAiYWxpY2UifQ.0123456789abcdef";

json tokenHandshake() {
  json handshake = json::object();
  handshake["replies"]["chatlogintoken"] = json::array({std::string("notifychatlogintoken token=") + kToken});
  return handshake;
}

std::string tokenCredentials(const std::string& token) {
  return json{{"type", "org.matrix.login.jwt"}, {"token", token}}.dump();
}

class Chat_Login : public Chat_Test {
 protected:
  // Sends "vlchat_connect" without waiting; its answer comes under `callbackId`.
  void connectLater(uint32_t chatId, int32_t callbackId) {
    call(main, "VLClient.vlchat_connect", [&](cef::List_Value& l) {
      l.set_int(0, static_cast<int32_t>(chatId));
      l.set_string(1, "Tester");
      l.set_string(2, "online");
      l.set_int(3, callbackId);
    });
  }
  int32_t codeOf(int32_t callbackId) { return answered(callbackId) ? answers(callbackId)[0]->get_int(2) : -1; }

  // Two chat connections of one voice connection whose server never answers "chatlogintoken", on a clock that
  // stands still until the test moves it (`offset` seconds); the first waits for its token under `callbackId`.
  struct Token_Wait {
    std::shared_ptr<std::atomic<int64_t>> offset = std::make_shared<std::atomic<int64_t>>(0);
    std::unique_ptr<velmora_test::Voice_Server_Process> server;
    uint64_t voice = 0;
    std::pair<int32_t, uint32_t> a, b;
  };
  Token_Wait firstWaitsForAToken(int32_t callbackId) {
    Token_Wait w;
    const auto base = std::chrono::steady_clock::now();
    VLBindingBrowserVLChat::setClockForTesting(
        [offset = w.offset, base] { return base + std::chrono::seconds(offset->load()); });
    w.server = std::make_unique<velmora_test::Voice_Server_Process>(options());
    w.voice = connectTo(*w.server);
    w.a = create(w.voice, "srv-a", "me", "chat.test");
    w.b = create(w.voice, "srv-b", "me", "chat.test");
    EXPECT_EQ(w.a.first, 0);
    EXPECT_EQ(w.b.first, 0);
    connectLater(w.a.second, callbackId);
    EXPECT_TRUE(wait([&] { return commandCount(*w.server, "chatlogintoken") == 1; }));
    return w;
  }
};

TEST_F(Chat_Login, AVoiceServersChatLogsInWithItsLoginToken) {
  velmora_test::Voice_Server_Process server(options(tokenHandshake()));
  const uint64_t voice = connectTo(server);
  const auto made = create(voice, "srv-uid", "me", "chat.test");
  ASSERT_EQ(made.first, 0);
  EXPECT_EQ(connect(made.second), (std::vector<std::string>{"0", "stub.home", "@stub:stub.home", "device"}));
  EXPECT_EQ(received(server, "chatlogintoken").substr(0, 14), "chatlogintoken");
  EXPECT_EQ(stub->calls("vlchat_connect"),
            (std::vector<std::string>{"vlchat_connect " + std::to_string(made.second) + " " + tokenCredentials(kToken) +
                                      " Tester online"}));
  // The three outputs were handed back to the library once each.
  EXPECT_EQ(stub->calls("vlchat_free").size(), 3u);
  EXPECT_TRUE(logged("info", "connect: vl_chat_id=" + std::to_string(made.second) + " displayname=Tester presence=online"));
  EXPECT_TRUE(logged("info", "vlchat_connect err=0 home_server=stub.home"));
  EXPECT_FALSE(logHolds(kToken));
}

TEST_F(Chat_Login, AConnectionMakesAtMostTwoTokenRequests) {
  velmora_test::Voice_Server_Process server(options(tokenHandshake()));
  const uint64_t voice = connectTo(server);
  const auto made = create(voice, "srv-uid", "me", "chat.test");
  ASSERT_EQ(made.first, 0);
  // Both tokens are refused: the first refusal asks for a new token, the second would need a third.
  stub->setText("connect_results", "11,11");
  EXPECT_EQ(connect(made.second), (std::vector<std::string>{"1", "", "", ""}));
  // The server's record of the second request can come after its answer reached the client.
  EXPECT_TRUE(wait([&] { return commandCount(server, "chatlogintoken") == 2; }))
      << commandCount(server, "chatlogintoken") << " requests";
  EXPECT_EQ(stub->calls("vlchat_connect").size(), 2u);
  EXPECT_TRUE(logged("info", "vlchat connect failed with invalid credentials, get new login token"));
  EXPECT_TRUE(logged("warning", "too many token request attempts, aborting"));
}

TEST_F(Chat_Login, WithoutAVoiceConnectionThereIsNoTokenToAskFor) {
  const auto made = create(0, "srv-uid", "me", "chat.test");
  ASSERT_EQ(made.first, 0);
  EXPECT_EQ(connect(made.second), (std::vector<std::string>{"12", "", "", ""}));
  EXPECT_TRUE(logged("warning", "No schandlerid to request decentral login token"));
  EXPECT_EQ(connect(made.second + 100), (std::vector<std::string>{"3", "", "", ""}));
  EXPECT_TRUE(stub->calls("vlchat_connect").empty());
}

TEST_F(Chat_Login, ExistingSaveDataLogsInWithAnEmptyToken) {
  const auto made = create(0, "srv-uid", "me", "chat.test");
  ASSERT_EQ(made.first, 0);
  std::ofstream(home.path() / ".cache" / "Velmora" / "Default" / "vlchat" /
                com::velmora::client::ui::vlchat_domain::databaseName("srv-uid", "me"))
      << "saved";
  EXPECT_EQ(connect(made.second)[0], "0");
  EXPECT_EQ(stub->calls("vlchat_connect"),
            (std::vector<std::string>{"vlchat_connect " + std::to_string(made.second) + " " + tokenCredentials("") +
                                      " Tester online"}));
}

TEST_F(Chat_Login, ATokenThatNeverComesIsGivenUpAfterThirtySecondsOrWithItsVoiceConnection) {
  auto w = firstWaitsForAToken(901);
  ASSERT_FALSE(HasFailure());
  auto& [offset, server_process, voice, a, b] = w;
  auto& server = *server_process;
  // One request at a time per voice connection.
  EXPECT_EQ(connect(b.second), (std::vector<std::string>{"9", "", "", ""}));
  EXPECT_TRUE(logged("warning", "Get chat login token already in progress for scHandlerID " + std::to_string(voice)));

  chat().expirePendingConnects();
  pump();
  EXPECT_TRUE(answers(901).empty());
  offset->store(31);
  chat().expirePendingConnects();
  EXPECT_EQ(codeOf(901), 1);

  // A token arriving for nobody connects nothing.
  chat().onChatLoginToken(voice, "late token");
  connectLater(a.second, 902);
  ASSERT_TRUE(wait([&] { return commandCount(server, "chatlogintoken") == 2; }));
  ASSERT_TRUE(askOn(voice, "stopConnection", [](cef::List_Value& l) { l.set_string(1, ""); }));
  EXPECT_EQ(codeOf(902), 1794);
  EXPECT_EQ(answers(901).size(), 1u);
  EXPECT_TRUE(stub->calls("vlchat_connect").empty());
}

// A connect refused because another connection of the voice server waits for its token (9) asks for nothing, and
// so uses none of its own connection's two token requests.
TEST_F(Chat_Login, ConnectsRefusedWhileATokenIsAwaitedUseNoneOfTheirAttempts) {
  auto w = firstWaitsForAToken(911);
  ASSERT_FALSE(HasFailure());
  auto& [offset, server_process, voice, a, b] = w;
  auto& server = *server_process;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(connect(b.second), (std::vector<std::string>{"9", "", "", ""})) << i;
  offset->store(31);
  chat().expirePendingConnects();
  EXPECT_EQ(codeOf(911), 1);
  connectLater(b.second, 912);
  EXPECT_TRUE(wait([&] { return commandCount(server, "chatlogintoken") == 2; }));
  EXPECT_TRUE(logged("info", "request decentral login token for vl_chat_id=" + std::to_string(b.second) +
                                 ", get_token_counter=1"));
  EXPECT_FALSE(logHolds("too many token request attempts"));
  offset->store(62);
  chat().expirePendingConnects();
  EXPECT_EQ(codeOf(912), 1);
}

class Chat_Central_Login : public Chat_Login {
 protected:
  uint32_t central() {
    sync->setCredentials({"central.test", "alice", "first-secret"});
    const auto made = create(0, "", "", "__CENTRAL__");
    EXPECT_EQ(made.first, 0);
    return made.second;
  }
  std::string passwordLine(uint32_t id, const std::string& password) {
    return "vlchat_connect " + std::to_string(id) + " " +
           json{{"type", "m.login.password"}, {"username", "alice"}, {"password", password}}.dump() + "  online";
  }
};

TEST_F(Chat_Central_Login, RejectedCredentialsAreRenewedOnceThenTheLibrarysCodeIsAnswered) {
  const uint32_t id = central();
  sync->addRenewal({true, {"central.test", "alice", "second-secret"}});
  stub->setText("connect_results", "11,13");
  EXPECT_EQ(connect(id), (std::vector<std::string>{"13", "", "", ""}));
  EXPECT_EQ(stub->calls("vlchat_connect"),
            (std::vector<std::string>{passwordLine(id, "first-secret"), passwordLine(id, "second-secret")}));
  EXPECT_EQ(sync->calls(), (std::vector<std::string>{"reset_vlchat_credentials", "reset_vlchat_credentials (no completion)"}));
  EXPECT_TRUE(logged("warning", "vlchat connect failed with invalid credentials, trigger vlchat credentials reset"));
  for (const char* secret : {"first-secret", "second-secret"}) EXPECT_FALSE(logHolds(secret)) << secret;

  // A renewal that fails, or comes back incomplete, answers 11.
  for (auto renewal : {vlchat_test::Recording_VLChat_Sync::Renewal{false, {"central.test", "alice", "x"}},
                       vlchat_test::Recording_VLChat_Sync::Renewal{true, {"central.test", "", "x"}}}) {
    sync->setCredentials({"central.test", "alice", "first-secret"});
    sync->addRenewal(renewal);
    stub->setText("connect_results", "11");
    EXPECT_EQ(connect(id), (std::vector<std::string>{"11", "", "", ""}));
  }
  // Without stored credentials nothing is tried.
  sync->setCredentials({"central.test", "alice", ""});
  EXPECT_EQ(connect(id), (std::vector<std::string>{"4", "", "", ""}));
  EXPECT_EQ(stub->calls("vlchat_connect").size(), 4u);
}

TEST_F(Chat_Central_Login, TheRenewalsAnswerMayComeLaterFromAnotherThread) {
  const uint32_t id = central();
  sync->answerLater = true;
  sync->addRenewal({true, {"central.test", "alice", "later-secret"}});
  stub->setText("connect_results", "11");
  connectLater(id, 950);
  ASSERT_TRUE(wait([&] { return sync->count("reset_vlchat_credentials") == 1; }));
  pump();
  EXPECT_TRUE(answers(950).empty());
  std::thread([&] { sync->answerRenewals(); }).join();
  EXPECT_EQ(codeOf(950), 0);
  EXPECT_EQ(stub->calls("vlchat_connect").back(), passwordLine(id, "later-secret"));
}

TEST_F(Chat_Login, AnyOtherFailureIsAnsweredAsTheLibraryGaveIt) {
  const auto made = create(0, "srv-uid", "me", "chat.test");
  ASSERT_EQ(made.first, 0);
  std::ofstream(home.path() / ".cache" / "Velmora" / "Default" / "vlchat" /
                com::velmora::client::ui::vlchat_domain::databaseName("srv-uid", "me"))
      << "saved";
  stub->setText("connect_results", "-7");
  EXPECT_EQ(connect(made.second), (std::vector<std::string>{"-7", "", "", ""}));
  EXPECT_TRUE(logged("error", "Connection failed: err=-7"));
}

}  // namespace
}  // namespace binding_test
