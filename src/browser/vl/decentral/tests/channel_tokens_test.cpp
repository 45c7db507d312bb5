// The token cache's channel-file tokens through the real voice library, connected over loopback to the test
// voice server with its HTTPS file side: the command and its return code, requests of one key sharing it,
// lifetimes on an injected clock, a channel's kept password, errors reaching only their own waiters, empty
// tokens, invalidations and the cache's end with callers waiting.
#include <atomic>

#include "decentral/tests/httpft_fixture.h"
#include "decentral/token_cache.h"
#include "voice_bridge/identifiers.h"
#include "voice_bridge/library_queries.h"
#include "voice_bridge/tests/bridge_loopback.h"

namespace com::velmora::client::ui::clientlib::testing {
namespace {

using decentral_test::waitUntil;
namespace dc = com::velmora::client::ui::decentral;
using namespace std::chrono_literals;

// (code, token) of one callback, once it came.
class Answer {
 public:
  dc::TokenCache::TokenCallback callback() {
    return [this](uint32_t code, const std::string& token) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_answers.emplace_back(code, token);
    };
  }
  std::optional<std::pair<uint32_t, std::string>> wait(std::chrono::milliseconds bound = 30s) {
    if (!waitUntil([&] { return count() > 0; }, bound)) return std::nullopt;
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_answers.front();
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_answers.size();
  }

 private:
  std::mutex m_mutex;
  std::vector<std::pair<uint32_t, std::string>> m_answers;
};

class Channel_Tokens : public Bridge_Loopback_Test {
 protected:
  void SetUp() override {
    Bridge_Loopback_Test::SetUp();
    json settings = decentral_test::httpftSettingsFor({{"12", {{"uid", "files-uid-12"}}},
                                                       {"13", {{"uid", "files-uid-13"}, {"password", "secret"}}}});
    auto options = client_test::accepting_server_options(
        {{"after_initserver",
          {"channellist cid=1 cpid=0 channel_name=Lobby channel_flag_permanent=1 channel_flag_default=1"
           "|cid=12 cpid=0 channel_name=Files channel_flag_permanent=1 channel_unique_identifier=files-uid-12"
           "|cid=13 cpid=0 channel_name=Locked channel_flag_permanent=1 channel_flag_password=1"
           " channel_unique_identifier=files-uid-13",
           "channellistfinished",
           "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=2 client_nickname=tester client_unique_identifier=me="}},
         {"hold", holdWords()}});
    settings["answer_tokens"] = answerTokens();
    options.config["httpft"] = settings;
    options.max_seconds = 200;
    server = std::make_unique<velmora_test::Voice_Server_Process>(options);
    id = connect(*server);
    // The connection is up before the channel list and the own client have arrived: the tests start once the
    // last channel's key can be read.
    ASSERT_TRUE(waitUntil([&] { return dc::tokenKeyParts(id, 13, dc::TokenKind::Channel).has_value(); }));
    cache = std::make_shared<dc::TokenCache_Impl>(
        nullptr, nullptr,
        [this](uint64_t, uint64_t channel) -> std::optional<std::string> {
          return channel == 13 && kept ? std::optional<std::string>("secret") : std::nullopt;
        },
        nullptr, [this] { return now.load(); });
    dc::setTokenCache(cache);
    serverUuid = getServerUuid(id).second;
  }
  void TearDown() override {
    dc::setTokenCache(nullptr);
    cache.reset();
    Bridge_Loopback_Test::TearDown();
  }
  virtual json holdWords() const { return json::array(); }
  virtual bool answerTokens() const { return true; }

  std::vector<json> tokenCommands() { return server->events("httpft_token"); }
  // The server's events come through a pipe of their own, so they can follow the token's answer: the token
  // commands once `count` of them were seen (fewer when they did not come within a generous bound).
  std::vector<json> tokenCommands(size_t count) {
    waitUntil([&] { return tokenCommands().size() >= count; });
    return tokenCommands();
  }
  std::string key(const std::string& channel) const { return serverUuid + "me=" + channel; }

  std::unique_ptr<velmora_test::Voice_Server_Process> server;
  std::shared_ptr<dc::TokenCache_Impl> cache;
  std::atomic<uint64_t> now{5000};
  std::atomic<bool> kept{true};
  uint64_t id = 0;
  std::string serverUuid;
};

TEST_F(Channel_Tokens, AChannelsTokenIsAskedWithItsCodeAndKeptForItsLifetimeLessFiveSeconds) {
  Answer first;
  cache->getToken(id, 12, "", dc::TokenKind::Channel, first.callback());
  const auto got = first.wait();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first, 0u);
  EXPECT_FALSE(got->second.empty());
  const auto commands = tokenCommands(1);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0]["return_code"], "channel_http_token::12::0");
  EXPECT_EQ(commands[0]["cid"], "12");
  EXPECT_EQ(commands[0]["lifetime"], 60);
  // 60 s less the margin.
  now += 54;
  Answer cached;
  cache->getToken(id, 12, "", dc::TokenKind::Channel, cached.callback());
  ASSERT_TRUE(cached.wait(0ms));
  EXPECT_EQ(cached.wait()->second, got->second);
  now += 1;
  Answer renewed;
  cache->getToken(id, 12, "", dc::TokenKind::Channel, renewed.callback());
  ASSERT_TRUE(renewed.wait());
  EXPECT_EQ(renewed.wait()->first, 0u);
  EXPECT_EQ(tokenCommands(2).size(), 2u);
}

// The library names the server by the key it proved itself with, whatever initserver says; the file service
// checks tokens and paths against its own name of the server, so the two must agree.
TEST_F(Channel_Tokens, TheFileServiceNamesTheServerAsTheLibraryDoes) {
  Answer answer;
  cache->getToken(id, 12, "", dc::TokenKind::Channel, answer.callback());
  ASSERT_TRUE(answer.wait());
  ASSERT_EQ(answer.wait()->first, 0u);
  const auto status = server->request({{"cmd", "httpft"}}, 30s);
  ASSERT_TRUE(status);
  const auto uid = queryServerText(id, 0);
  ASSERT_EQ(uid.first, 0u);
  EXPECT_EQ((*status)["uid"], uid.second);
}

TEST_F(Channel_Tokens, AProtectedChannelGetsItsKeptPasswordUnlessTheCallerGivesOne) {
  Answer withKept;
  cache->getToken(id, 13, "", dc::TokenKind::Channel, withKept.callback());
  ASSERT_TRUE(withKept.wait());
  EXPECT_EQ(withKept.wait()->first, 0u);
  ASSERT_EQ(tokenCommands(1).size(), 1u);
  EXPECT_EQ(tokenCommands().back()["cpw"], decentral_test::passwordHash("secret"));
  cache->invalidateChannelToken(id, 13);
  Answer given;
  cache->getToken(id, 13, "wrong", dc::TokenKind::Channel, given.callback());
  ASSERT_TRUE(given.wait());
  EXPECT_EQ(given.wait()->first, 781u);  // the server's own answer to a wrong password
  ASSERT_EQ(tokenCommands(2).size(), 2u);
  EXPECT_EQ(tokenCommands().back()["cpw"], decentral_test::passwordHash("wrong"));
  // Unknown identifiers and servers are answered without a command.
  const size_t sent = tokenCommands().size();
  Answer unknownChannel, unknownServer;
  cache->getChannelToken(serverUuid, "me=", dc::TokenKind::Channel, "no-such-channel", "", unknownChannel.callback());
  cache->getChannelToken("no-such-server", "", dc::TokenKind::Channel, "files-uid-12", "", unknownServer.callback());
  EXPECT_EQ(unknownChannel.wait(0ms)->first, 768u);
  EXPECT_EQ(unknownServer.wait(0ms)->first, 1794u);
  Answer noParts;
  cache->getToken(id, 999, "", dc::TokenKind::Channel, noParts.callback());
  EXPECT_EQ(noParts.wait(0ms)->first, 1538u);
  EXPECT_EQ(server->events("httpft_token").size(), sent);
}

TEST_F(Channel_Tokens, InvalidationsDropTheTokensOfTheClientAndOfTheChannel) {
  for (auto kind : {dc::TokenKind::Channel, dc::TokenKind::Avatars, dc::TokenKind::Icons}) {
    Answer answer;
    cache->getToken(id, 12, "", kind, answer.callback());
    ASSERT_TRUE(answer.wait());
    ASSERT_EQ(answer.wait()->first, 0u);
  }
  EXPECT_TRUE(cache->hasValidToken(key("files-uid-12")));
  EXPECT_TRUE(cache->hasValidToken(key(std::string(dc::kAvatarPseudoChannel))));
  cache->invalidateChannelToken(id, 12);
  EXPECT_FALSE(cache->hasValidToken(key("files-uid-12")));
  EXPECT_TRUE(cache->hasValidToken(key(std::string(dc::kIconPseudoChannel))));
  cache->invalidateToken(serverUuid, "me=", std::string(dc::kIconPseudoChannel));
  EXPECT_FALSE(cache->hasValidToken(key(std::string(dc::kIconPseudoChannel))));
  cache->invalidateClientTokens(id, 2);
  EXPECT_FALSE(cache->hasValidToken(key(std::string(dc::kAvatarPseudoChannel))));
}

// The server holds the token command: the test answers it itself.
class Held_Tokens : public Channel_Tokens {
 protected:
  json holdWords() const override { return json::array({"ftgetchannelfilehttptoken"}); }
  bool answerTokens() const override { return false; }
  void send(const std::string& text) { ASSERT_TRUE(server->request({{"cmd", "send"}, {"text", text}})); }
};

TEST_F(Held_Tokens, RequestsOfOneKeyShareOneCommandAndErrorsReachOnlyTheirOwnWaiters) {
  Answer a, b, channel;
  cache->getToken(id, 0, "", dc::TokenKind::Avatars, a.callback());
  cache->getToken(id, 0, "", dc::TokenKind::Avatars, b.callback());
  cache->getToken(id, 12, "", dc::TokenKind::Channel, channel.callback());
  ASSERT_TRUE(waitUntil([&] { return received(*server, "ftgetchannelfilehttptoken") != "<none>"; }));
  ASSERT_TRUE(waitUntil([&] { return tokenCommands().size() == 2; }));
  EXPECT_EQ(tokenCommands()[0]["return_code"], "channel_http_token::0::1");
  send("error id=2568 msg=insufficient return_code=channel_http_token::12::0");
  ASSERT_TRUE(channel.wait());
  EXPECT_EQ(channel.wait()->first, 2568u);
  EXPECT_EQ(a.count(), 0u);
  send("notifychannelfilehttptoken jwt=shared expires_in=60 return_code=channel_http_token::0::1");
  ASSERT_TRUE(a.wait());
  ASSERT_TRUE(b.wait());
  EXPECT_EQ(*a.wait(), std::make_pair(0u, std::string("shared")));
  EXPECT_EQ(*b.wait(), std::make_pair(0u, std::string("shared")));
  EXPECT_EQ(tokenCommands().size(), 2u);
}

TEST_F(Held_Tokens, AnEmptyTokenAnswersItsWaitersAndTheCachesEndAnswersTheRest) {
  Answer empty, waiting;
  cache->getToken(id, 0, "", dc::TokenKind::Icons, empty.callback());
  cache->getToken(id, 0, "", dc::TokenKind::UserFiles, waiting.callback());
  ASSERT_TRUE(waitUntil([&] { return tokenCommands().size() == 2; }));
  send("notifychannelfilehttptoken jwt expires_in=60 return_code=channel_http_token::0::2");
  ASSERT_TRUE(empty.wait());
  EXPECT_EQ(empty.wait()->first, 1u);
  EXPECT_FALSE(cache->hasValidToken(key(std::string(dc::kIconPseudoChannel))));
  dc::setTokenCache(nullptr);
  cache.reset();
  ASSERT_TRUE(waiting.wait(0ms));
  EXPECT_EQ(waiting.wait()->first, 7u);
}

}  // namespace
}  // namespace com::velmora::client::ui::clientlib::testing
