// Whisper receive modes and channel subscriptions through the real voice library: the test voice server relays
// whisper voice from clients 7 and 8, and the receive mode decides whether the library lets it through, the page
// hears of an ignored whisper, or a contact is admitted; subscription reports come back as page events.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "log_capture.h"
#include "notification_exchange.h"
#include "scripted_session.h"
#include "voice_bridge/audio_operations.h"

namespace com::velmora::client::ui::clientlib {
namespace {

using nlohmann::json;
using testing::Log_Capture;

class Whisper_Subscription_Events : public testing::Notification_Exchange {
 protected:
  void SetUp() override {
    Notification_Exchange::SetUp();
    exchange({"notifycliententerview cfid=0 ctid=1 reasonid=0 clid=7 client_nickname=Seven "
              "client_unique_identifier=seven= client_myvelmora_id=acc-7"
              "|cfid=0 ctid=1 reasonid=0 clid=8 client_nickname=Eight client_unique_identifier=eight= "
              "client_myvelmora_id=acc-8"});
    // The library judges voice only while a playback device is open.
    ASSERT_EQ(vl3client_registerCustomDevice("whispers", "Whispers", 48000, 1, 48000, 2), 0u);
    ASSERT_EQ(vl3client_openPlaybackDevice(id, "custom", "whispers"), 0u);
  }
  void TearDown() override {
    vl3client_closePlaybackDevice(id);
    Notification_Exchange::TearDown();
  }

  WhisperReceiveManager& manager() {
    WhisperReceiveManager* out = nullptr;
    events.connections.with(id, [&](Connection& c) { out = &c.getWhisperReceiveManager(); });
    return *out;
  }
  // Whispers from the client, again and again, until the page got an event of that name for it (the library
  // reports an ignored sender at most once a second); true when it came.
  bool whisperUntil(uint16_t client, const std::string& event) {
    const size_t before = events.records().size();
    const auto seen = [&](const std::vector<json>& records) {
      for (size_t i = before; i < records.size(); ++i) {
        if (records[i].value("event", "") == event && records[i]["payload"]["clientId"] == client) return true;
      }
      return false;
    };
    for (int attempt = 0; attempt < 400; ++attempt) {
      EXPECT_TRUE(server->request({{"cmd", "send_voice"}, {"client_id", client}, {"whisper", true},
                                   {"data_hex", testing::scripted::kVoiceFrameHex}}));
      if (events.waitFor(seen, std::chrono::milliseconds(100))) return true;
    }
    ADD_FAILURE() << "no " << event << " of client " << client << "; since: " << json(recordsSince(before)).dump();
    return false;
  }
  // The events of that name since `from`.
  std::vector<json> eventsSince(size_t from, const std::string& name) {
    std::vector<json> out;
    const auto all = events.records();
    for (size_t i = from; i < all.size(); ++i) {
      if (all[i].value("event", "") == name) out.push_back(all[i]["payload"]);
    }
    return out;
  }
  bool listed(uint16_t client) { return isInWhisperWhitelist(id, client).second; }
};

TEST_F(Whisper_Subscription_Events, TheReceiveModeDecidesWhoIsHeardAndWhoIsReported) {
  // Mode 1: only listed clients; both whisperers are reported.
  manager().setReceiveMode(1);
  EXPECT_TRUE(whisperUntil(7, "ignoredWhisper"));
  EXPECT_TRUE(whisperUntil(8, "ignoredWhisper"));
  // Mode 2: everybody is heard, nothing is reported; a listed client stays when mode 2 comes again. (The
  // library plays whispers of clients in view only when their input hardware is reported, which this server
  // cannot set; a sender outside the view shows what the whitelist lets through.)
  manager().setReceiveMode(2);
  size_t from = events.records().size();
  EXPECT_TRUE(whisperUntil(4242, "talkStatusChanged"));
  for (const auto& talk : eventsSince(from, "talkStatusChanged")) EXPECT_EQ(talk["isWhisper"], true);
  EXPECT_EQ(manager().addToWhitelist(8), 0u);
  EXPECT_EQ(manager().addToWhitelist(8), WhisperReceiveManager::kAlreadyListed);
  manager().setReceiveMode(2);
  EXPECT_TRUE(listed(8));
  EXPECT_TRUE(eventsSince(from, "ignoredWhisper").empty());
  // Mode 3 with acc-7 a contact. The server says client 7 is acc-7, which proves nothing: while the client has
  // verified no identity, 7 is reported like anybody.
  PropertyMap contacts;
  PropertyMap contact;
  contact["identity_id"] = "acc-7";
  contacts["contacts"] = std::vector<PropertyMap>{contact, PropertyMap{{"name", "no identity"}}};
  manager().setContacts(contacts);
  EXPECT_EQ(manager().getContacts(), std::vector<std::string>{"acc-7"});
  manager().setReceiveMode(3);
  EXPECT_FALSE(listed(8));
  EXPECT_FALSE(listed(0));
  EXPECT_TRUE(whisperUntil(7, "ignoredWhisper"));
  EXPECT_FALSE(listed(7));
  // Once the client verified 7 as acc-7 and 8 as acc-8, 7 is admitted on its whisper and heard, 8 is reported.
  WhisperReceiveManager::setIdentityVerifier([](uint64_t, uint16_t client) -> std::optional<std::string> {
    if (client == 7) return "acc-7";
    if (client == 8) return "acc-8";
    return std::nullopt;
  });
  from = events.records().size();
  EXPECT_TRUE(whisperUntil(8, "ignoredWhisper"));
  EXPECT_TRUE(client_test::eventually([&] {
    EXPECT_TRUE(server->request({{"cmd", "send_voice"}, {"client_id", 7}, {"whisper", true},
                                 {"data_hex", testing::scripted::kVoiceFrameHex}}));
    return listed(7);
  }));
  for (const auto& ignored : eventsSince(from, "ignoredWhisper")) EXPECT_EQ(ignored["clientId"], 8);
  // Removing the contact takes its client off the list.
  manager().removeContact(contact);
  EXPECT_FALSE(listed(7));
  EXPECT_TRUE(manager().getContacts().empty());
  WhisperReceiveManager::setIdentityVerifier(nullptr);
  // Mode 7: the list emptied, the allow-all flag as it was (cleared by mode 3), every whisper reported.
  EXPECT_EQ(manager().addToWhitelist(7), 0u);
  manager().setReceiveMode(7);
  EXPECT_EQ(manager().getReceiveMode(), 7);
  EXPECT_FALSE(listed(7));
  EXPECT_FALSE(listed(0));
  EXPECT_TRUE(whisperUntil(7, "ignoredWhisper"));
  // A listed client that leaves the view goes off the list.
  manager().setReceiveMode(1);
  EXPECT_EQ(manager().addToWhitelist(7), 0u);
  exchange({"notifyclientleftview cfid=1 ctid=0 reasonid=8 reasonmsg=bye clid=7"});
  manager().onClientLeft(7);
  EXPECT_FALSE(listed(7));
}

TEST_F(Whisper_Subscription_Events, SubscriptionReportsComeBackAsTheirChannelLists) {
  const auto records = exchange({
      "notifychannelsubscribed cid=5|cid=7",
      "notifychannelsubscribed cid=9",
      "notifychannelunsubscribed cid=18446744073709551615",
      "notifychannelpasswordchanged cid=3",
  });
  std::vector<json> seen;
  for (const auto& r : records) {
    if (r.value("sink", "") == "dispatchEvent") seen.push_back({r["event"], r["payload"]});
    if (r.value("sink", "") == "onChannelsSubscribed") seen.push_back({"sink", r["args"]});
  }
  const json subscribed57 = {{"connectionId", id}, {"channelIds", {"5", "7"}}};
  const json subscribed9 = {{"connectionId", id}, {"channelIds", {"9"}}};
  EXPECT_EQ(json(seen), json::array({json::array({"channelsSubscribed", subscribed57}),
                                     json::array({"sink", json::array({id, {"5", "7"}, json::array()})}),
                                     json::array({"channelsSubscribed", subscribed9}),
                                     json::array({"sink", json::array({id, {"9"}, json::array()})}),
                                     json::array({"channelsUnsubscribed",
                                                  {{"connectionId", id}, {"channelIds", {"18446744073709551615"}}}}),
                                     json::array({"channelPasswordChanged", {{"connectionId", id}, {"channelId", "3"}}})}))
      << json(seen).dump(1);
}

TEST_F(Whisper_Subscription_Events, ADescriptionChangeAsksTheServerAndSendsWhatTheLibraryHolds) {
  const auto records = exchange({"notifychanneldescriptionchanged cid=3"});
  EXPECT_NE(received(*server, "channelgetdescription").find("cid=3"), std::string::npos);
  std::vector<json> descriptions;
  for (const auto& r : records) {
    if (r.value("event", "") == "channelDescriptionUpdated") descriptions.push_back(r["payload"]);
  }
  ASSERT_EQ(descriptions.size(), 1u);
  EXPECT_EQ(descriptions[0]["channelId"], "3");
  EXPECT_EQ(descriptions[0]["connectionId"], id);
  EXPECT_TRUE(descriptions[0].contains("description"));
  // A channel the library does not know: its request is refused, nothing is sent.
  const auto none = exchange({"notifychanneldescriptionchanged cid=4242"});
  for (const auto& r : none) EXPECT_NE(r.value("event", ""), "channelDescriptionUpdated");
}

TEST_F(Whisper_Subscription_Events, ReportsOfAConnectionTheStoreDoesNotKnowAreLogged) {
  Log_Capture log;
  events.connections.erase(id);
  const auto records = exchange({"notifychannelsubscribed cid=5"});
  for (const auto& r : records) EXPECT_NE(r.value("event", ""), "channelsSubscribed");
  bool logged = false;
  for (const auto& line : log.lines()) {
    logged |= line == "error onChannelSubscribeEvent: Didn't find connection for id " + std::to_string(id);
  }
  EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace com::velmora::client::ui::clientlib
