// Permission hints, the server's file-transfer tokens, the homebase list, effective permissions and the media
// calls, through the callback table into the recording sink, with a recording token cache and a recording
// video-session manager.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "notification_exchange.h"
#include "voice_bridge/callback_table.h"
#include "voice_bridge/mock/recording_events.h"
#include "voice_bridge/token_cache.h"
#include "voice_bridge/video_session_subscribers.h"

namespace com::velmora::client::ui::clientlib {
namespace {

using nlohmann::json;
using testing::Recording_Events;

// Notes the calls as JSON rows in the order they came, the first element naming the kind of call,
// so that a test can compare the whole history at once.
class Recording_Tokens : public decentral::TokenCache {
 public:
  void request_download_token(uint64_t, uint64_t, const std::string&, bool, bool, TokenCallback callback) override {
    callback(1538, "");
  }
  void reportRequestError(uint64_t, uint64_t, int32_t, int32_t) override {}
  void storeChannelToken(uint64_t connectionId, uint64_t channelId, int32_t kind, const std::string& token,
                         uint64_t lifetime) override {
    std::lock_guard lock(mutex);
    calls.push_back({"store", connectionId, channelId, kind, token, lifetime});
  }
  void invalidateToken(const std::string& serverUuid, const std::string& clientUid,
                       const std::string& channelUid) override {
    std::lock_guard lock(mutex);
    calls.push_back({"token", serverUuid, clientUid, channelUid});
  }
  void invalidateClientTokens(uint64_t connectionId, uint16_t clientId) override {
    std::lock_guard lock(mutex);
    calls.push_back({"client", connectionId, clientId});
  }
  void invalidateChannelToken(uint64_t connectionId, uint64_t channelId) override {
    std::lock_guard lock(mutex);
    calls.push_back({"invalidate", connectionId, channelId});
  }
  // Mutex and record are public. Tests that go through the library lock before reading, while
  // those that call the handlers directly read without it.
  std::mutex mutex;
  json calls = json::array();
};

class Recording_Video_Sessions : public VideoSessionSubscriberManager {
 public:
  void handleLibraryMessage(const vl_session_subscriber_command_t*, uint64_t*, uint64_t count) override {
    calls.push_back({"message", count});
  }
  // Hands out the address of a member, not memory of the requested size, so the result may be
  // compared but not written to as a buffer.
  void* createSharedBuffer(uint64_t size) override {
    calls.push_back({"create", size});
    return &buffer;
  }
  // Notes whether the pointer coming back is the one handed out, so the check does not depend on
  // an address.
  void releaseSharedBuffer(void* released) override { calls.push_back({"release", released == &buffer}); }
  json calls = json::array();
  int buffer = 0;
};

class Hints_Tokens_Media : public ::testing::Test {
 protected:
  void SetUp() override {
    // The recording sink is shared by the tests that use it, so records and switches left by an
    // earlier one are reset here.
    events.clear();
    events.windowsGone = false;
    events.tapHandlers = false;
    decentral::setTokenCache(tokens);
    // The lambda captures this fixture. TearDown() has to clear it, or the shared sink would keep
    // a pointer to a destroyed object.
    events.getVideoSessionSubscriberManager = [this]() -> VideoSessionSubscriberManager& { return sessions; };
  }
  void TearDown() override {
    decentral::setTokenCache(nullptr);
    events.getVideoSessionSubscriberManager = nullptr;
    events.windowsGone = false;
  }
  Recording_Events& events = testing::installedRecordingEvents();
  const CallbackRecord& record = testing::installedCallbackRecord();
  std::shared_ptr<Recording_Tokens> tokens = std::make_shared<Recording_Tokens>();
  Recording_Video_Sessions sessions;
};

TEST_F(Hints_Tokens_Media, HintsReachThePageAndTokensTheCache) {
  // The flags go to the page as a signed 32-bit number, so the top bit alone appears as
  // -2147483648.
  record.rare.onClientPermissionHintsEvent(3, 7, 0x80000000u, 0);
  // No HTTPS transfers on that connection: the file bits' change drops no token.
  record.rare.onChannelPermissionHintsEvent(3, 5, 0x40, 0x40);
  record.rare.onChannelPermissionHintsEvent(3, 5, 0x1000, 0x1000);
  EXPECT_EQ(json(events.events()), json::parse(R"([
    {"event":"clientPermissionHints","payload":{"connectionId":3,"clientId":7,"flags":-2147483648}},
    {"event":"channelPermissionHints","payload":{"connectionId":3,"channelId":"5","flags":64}},
    {"event":"channelPermissionHints","payload":{"connectionId":3,"channelId":"5","flags":4096}}])"));
  // Only the return codes the cache writes are read back (whole unsigned numbers, never a "-17" read as
  // 2^64 - 17); an empty token still reaches the cache, which answers whoever waits for it.
  for (const char* code : {"channel_http_token::17::3", "channel_http_token::9::-2", "other_token::17::3",
                           "channel_http_token::17", "channel_http_token::x::3", "channel_http_token::17::99999999999",
                           "channel_http_token::-17::3", "channel_http_token:: 17::3", "channel_http_token::17x::3",
                           "channel_http_token::9::2"}) {
    // Of the ten codes only "::17::3" and "::9::2" with the right prefix get through. The others
    // have a wrong prefix, a missing part, a sign, a space, a trailing letter, or a kind too large
    // for 32 bits.
    record.rare.onChannelFileHttpTokenEvent(3, "tok", 60, code);
  }
  record.rare.onChannelFileHttpTokenEvent(3, "", 60, "channel_http_token::17::4");
  EXPECT_EQ(tokens->calls, json::parse(R"([["store",3,17,3,"tok",60],["store",3,9,2,"tok",60],["store",3,17,4,"",60]])"));
}

TEST_F(Hints_Tokens_Media, HomebaseAndEffectivePermissionsCompleteTheirRequests) {
  json completions = json::array();
  for (const char* code : {"rc-home", "rc-eff"}) {
    // No lock and no sorting are needed: the handlers are called directly, and the completions are
    // expected in the order of the calls.
    events.returnCodes.add([&, code = std::string(code)](uint32_t error, std::string message, PropertyMap result) {
      completions.push_back({code, error, message, result});
    }, code);
  }
  // A null list with count 0 must complete the request with an empty array, not leave it waiting.
  record.rare.onHomebaseListEvent(3, nullptr, 0, "rc-home");
  const vl_effective_permission_t permissions[] = {{5, 75}, {6, -1}};
  // The database id and channel id are passed on as strings, the permission ids and values as
  // numbers, and the value -1 keeps its sign.
  record.rare.onEffectivePermissionsEvent(3, 42, 7, permissions, 2, "rc-eff");
  const vl_homebase_entry_t entries[] = {{10, 100}};
  // Nobody registered this code, so the list completes nothing, and handling it must not create an
  // entry for the code either.
  record.rare.onHomebaseListEvent(3, entries, 1, "rc-nobody");
  EXPECT_FALSE(events.returnCodes.contains("rc-nobody"));
  EXPECT_EQ(completions, json::parse(R"([
    ["rc-home",0,"",{"homebaseClients":[]}],
    ["rc-eff",0,"",{"clientDatabaseId":"42","channelId":"7",
                    "permissions":[{"permissionId":5,"permValue":75},{"permissionId":6,"permValue":-1}]}]])"));
}

TEST_F(Hints_Tokens_Media, MediaCallsReachTheVideoSessionsUnlessTheGateIsClosed) {
  uint64_t value = 0;
  // Any non-null address serves here, because the recording manager ignores both pointers and
  // notes only the count.
  const auto* commands = reinterpret_cast<const vl_session_subscriber_command_t*>(&value);
  record.rare.onSessionSubscriberCommandsEvent(commands, &value, 2);
  void* buffer = record.rare.onAllocateMemoryEvent(4096);
  EXPECT_EQ(buffer, &sessions.buffer);
  record.rare.onReleaseMemoryEvent(buffer);
  EXPECT_EQ(sessions.calls, json::parse(R"([["message",2],["create",4096],["release",true]])"));
  events.windowsGone = true;
  record.rare.onSessionSubscriberCommandsEvent(commands, &value, 2);
  // With the gate closed the allocation is answered with null and never reaches the manager, which
  // is why the call count stays at 3.
  EXPECT_EQ(record.rare.onAllocateMemoryEvent(4096), nullptr);
  record.rare.onChannelPermissionHintsEvent(3, 5, 0x40, 0x40);
  EXPECT_EQ(sessions.calls.size(), 3u);
  EXPECT_TRUE(events.events().empty());
}

TEST_F(Hints_Tokens_Media, MembershipNeededPermissionsAndChatStates) {
  // The needed permissions are gathered per connection, so connection 3 has to exist before the
  // handlers run.
  events.connections.insert(3, std::make_unique<Connection>(3));
  // An invoker id of 0 leaves out the invoker. In the next call a client id of 0 leaves out the
  // client in the same way.
  record.rare.onServerGroupClientDeletedEvent(3, 9, "", "uid9=", 8, 0, "", "");
  record.rare.onServerGroupClientAddedEvent(3, 0, "", "", 6, 2, "Admin", "adm=");
  // Permission 192 reported 75, 75, then 80: two invalidations of the avatar token (no server or own identity
  // readable here, so both of those parts are empty); 191 never invalidates.
  for (const auto& [permission, value] : std::vector<std::pair<uint32_t, int32_t>>{{192, 75}, {191, 1}}) {
    record.rare.onClientNeededPermissionsEvent(3, permission, value);
  }
  record.rare.onClientNeededPermissionsFinishedEvent(3);
  record.rare.onClientNeededPermissionsEvent(3, 192, 75);
  record.rare.onClientNeededPermissionsEvent(3, 192, 80);
  // This round reported only permission 192, yet the page receives 191 as well: finishing sends
  // the whole table gathered so far, not just the changes.
  record.rare.onClientNeededPermissionsFinishedEvent(3);
  record.rare.onClientChatComposingEvent(3, 0, "x=");
  // Client 4 comes with an invoker made of id and uid. The composing event with client id 0 above
  // has none, and its uid is not passed on.
  record.rare.onClientChatClosedEvent(3, 4, "four=");
  EXPECT_EQ(json(events.events()), json::parse(R"([
    {"event":"serverGroupClientMembershipChanged","payload":{"connectionId":3,"client":{"id":9,"uid":"uid9="},
     "isAdd":false,"serverGroupId":"8"}},
    {"event":"serverGroupClientMembershipChanged","payload":{"connectionId":3,"isAdd":true,"serverGroupId":"6",
     "invoker":{"id":2,"nickname":"Admin","uid":"adm="}}},
    {"event":"neededPermissions","payload":{"connectionId":3,"data":{"192":75,"191":1}}},
    {"event":"neededPermissions","payload":{"connectionId":3,"data":{"192":80,"191":1}}},
    {"event":"clientChatComposing","payload":{"connectionId":3,"clientId":0}},
    {"event":"clientChatClosed","payload":{"connectionId":3,"clientId":4,"invoker":{"id":4,"uid":"four="}}}])"));
  const json avatar = {"token", "", "", "57f93e35-9456-4701-77d9-2f80bdd4d2a4"};
  EXPECT_EQ(tokens->calls, json::array({avatar, avatar}));
  // The connection table belongs to the shared sink, so the entry would otherwise still be there
  // for the next test.
  events.connections.erase(3);
}

// ---- through the library, on a server with HTTPS transfers ----

class Hints_Tokens_Loopback : public testing::Notification_Exchange {
 protected:
  // This capability is what makes the connection count as one with HTTPS transfers. Without it a
  // change of the file bits drops no token, as the direct test above shows.
  nlohmann::json initserverValues() const override { return {{"virtualserver_capability_extensions", "HTTPFT"}}; }
  void SetUp() override {
    // The base class connects first and the cache goes in afterwards, so the record starts empty
    // of anything from connecting. TearDown() runs in the opposite order.
    Notification_Exchange::SetUp();
    decentral::setTokenCache(tokens);
  }
  void TearDown() override {
    decentral::setTokenCache(nullptr);
    Notification_Exchange::TearDown();
  }
  json tokenCalls() {
    // Returns a copy made under the lock, so the comparison can run while further calls arrive.
    std::lock_guard lock(tokens->mutex);
    return tokens->calls;
  }
  std::shared_ptr<Recording_Tokens> tokens = std::make_shared<Recording_Tokens>();
};

TEST_F(Hints_Tokens_Loopback, AChangeOfAChannelsFileBitsDropsItsToken) {
  exchange({"notifychannelpermhints cid=5 flags=64",    // a file bit set
            "notifychannelpermhints cid=5 flags=64",    // unchanged
            "notifychannelpermhints cid=5 flags=4160",  // only a bit that is no file bit changed
            "notifychannelpermhints cid=3 flags=0|cid=7 flags=2048"});
  // Channel 5 is dropped once, for its first change to 64. 4160 is 64 + 4096, so only the 4096 bit
  // changed there. Channel 3 reports 0, which is no change, and channel 7 sets a file bit with
  // 2048.
  EXPECT_EQ(tokenCalls(), json::array({{"invalidate", id, 5}, {"invalidate", id, 7}}));
}

TEST_F(Hints_Tokens_Loopback, TheOwnClientsMembershipDropsItsTokensAndLookupsReachThePage) {
  // The own client has id 2 here. Being added and being deleted each drop its tokens, while client
  // 9 joining the same group only produces an event.
  const auto seen = pageEvents(exchange({
      "notifyservergroupclientadded sgid=6 clid=2 name=tester cluid=me= invokerid=0 invokername invokeruid",
      "notifyservergroupclientadded sgid=6 clid=9 name=Nine cluid=nine= invokerid=0 invokername invokeruid",
      "notifyservergroupclientdeleted sgid=6 clid=2 name=tester cluid=me= invokerid=0 invokername invokeruid",
      "notifyclientnamefromuid cluid=ann= cldbid=18446744073709551615 name=Ann\\sB",
      "notifyclientuidfromclid clid=9 cluid=nine= nickname=Nine",
  }));
  EXPECT_EQ(tokenCalls(), json::array({{"client", id, 2}, {"client", id, 2}}));
  // Three membership events come before the two lookups, so the size must be right before entries
  // 3 and 4 are read.
  ASSERT_EQ(seen.size(), 5u) << json(seen).dump();
  // The database id is the largest 64-bit value and is passed as a string to stay exact, and the
  // escaped \s in the name arrives as a space.
  EXPECT_EQ(seen[3], json({{"event", "clientNamefromUID"},
                           {"payload", {{"connectionId", id}, {"uid", "ann="}, {"nickname", "Ann B"},
                                        {"databaseId", "18446744073709551615"}}}}));
  EXPECT_EQ(seen[4], json({{"event", "clientUidFromClientId"},
                           {"payload", {{"connectionId", id}, {"id", 9}, {"nickname", "Nine"}, {"uid", "nine="}}}}));
}

}  // namespace
}  // namespace com::velmora::client::ui::clientlib
