// Library events end to end: the test voice server sends a channel list and clients, then scripted
// notifications, errors, a text message, a poke, voice and whispers; the bridge's events, in the JSON text the
// remote apps receive, equal hand-checked golden files. Server errors take the paths their number and return
// code choose. Set VELMORA_WRITE_GOLDEN=1 to write the files afresh (then check them by hand).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "bridge_loopback.h"
#include "scripted_session.h"
#include "voice_bridge/channel_info.h"
#include "voice_bridge/client_info.h"
#include "voice_bridge/token_cache.h"

namespace com::velmora::client::ui::clientlib {
namespace {

using nlohmann::json;
using testing::Bridge_Loopback_Test;
using namespace testing::scripted;

// What the sink received since record `from`, a line each: an event in the JSON text the remote apps receive
// ({"payload", "type"}, keys sorted), any other sink operation as its record. Talk spurts' ends are left out:
// they follow the decoder's silence timeout, not the script.
std::vector<std::string> linesSince(const std::vector<json>& records, size_t from) {
  std::vector<std::string> out;
  for (size_t i = from; i < records.size(); ++i) {
    const json& r = records[i];
    if (r["sink"] == "dispatchEvent") {
      if (r["event"] == "talkStatusChanged" && r["payload"]["status"] == 0) continue;
      out.push_back(json({{"type", r["event"]}, {"payload", r["payload"]}}).dump());
    } else {
      if (r["sink"] == "notifyOwnTalkStatus" && r["args"][1] == 0) continue;
      out.push_back(r.dump());
    }
  }
  return out;
}

class Events_Loopback_Test : public Bridge_Loopback_Test {
 protected:
  // Sends each text as from the server and waits until the sink has `added` more lines since `from`.
  void script(velmora_test::Voice_Server_Process& server, const std::vector<std::string>& texts, size_t from,
              size_t lines) {
    for (const auto& text : texts) ASSERT_TRUE(server.request({{"cmd", "send"}, {"text", text}})) << text;
    ASSERT_TRUE(events.waitFor([&](const std::vector<json>& records) { return linesSince(records, from).size() >= lines; }))
        << "after " << texts.back() << ": " << json(linesSince(events.records(), from)).dump(1);
  }
};

TEST_F(Events_Loopback_Test, TheScriptedServerGivesTheGoldenViewAndEvents) {
  auto server = startServer({{"after_initserver", kInitialView}});
  const uint64_t id = connect(*server);
  ASSERT_EQ(status(id), 4);

  const auto tree = buildChannelTree(id);
  ASSERT_EQ(tree.first, 0u);
  expectGolden("initial_view.json",
               {json(tree.second).dump(2), json(buildClientList(id, 0)).dump(2)});

  const size_t start = events.records().size();
  // Channels: created by the own client and by Bob, moved, edited, deleted.
  script(*server, {kOwnChannelCreated}, start, 1);
  EXPECT_NE(received(*server, "channelsubscribe").find("cid=20"), std::string::npos);
  script(*server, {kOtherChannelCreated}, start, 2);
  EXPECT_NE(received(*server, "channelsubscribe").find("cid=21"), std::string::npos);
  events.connections.withRecord(id, [](Connection& connection) {
    EXPECT_EQ(connection.takeCreatedChannelId(), std::optional<uint64_t>(20));
    EXPECT_EQ(connection.takeCreatedChannelId(), std::nullopt);
  });
  script(*server, kChannelChanges, start, 5);
  script(*server, kClientChanges, start, 11);
  script(*server, kServerAndMessages, start, 16);
  // Voice from Bob, who may talk here, and a whisper from outside the channel once whispers are let in.
  ASSERT_EQ(vl3client_registerCustomDevice("bridge", "Bridge", 48000, 1, 48000, 2), 0u);
  ASSERT_EQ(vl3client_openPlaybackDevice(id, "custom", "bridge"), 0u);
  ASSERT_EQ(vl3client_addToWhisperWhitelist(id, 0), 0u);
  const size_t beforeVoice = linesSince(events.records(), start).size();
  ASSERT_TRUE(server->request({{"cmd", "send_voice"}, {"client_id", 8}, {"data_hex", kVoiceFrameHex}}));
  ASSERT_TRUE(events.waitFor(
      [&](const std::vector<json>& records) { return linesSince(records, start).size() >= beforeVoice + 2; }));
  ASSERT_TRUE(
      server->request({{"cmd", "send_voice"}, {"client_id", 4242}, {"whisper", true}, {"data_hex", kVoiceFrameHex}}));
  ASSERT_TRUE(events.waitFor(
      [&](const std::vector<json>& records) { return linesSince(records, start).size() >= beforeVoice + 4; }));
  vl3client_closePlaybackDevice(id);
  // An own property set, flushed and echoed back by the server (muting the output: after the voice).
  const size_t beforeOwn = linesSince(events.records(), start).size();
  ASSERT_EQ(vl3client_setClientSelfVariableAsInt(id, 7, 1), 0u);
  ASSERT_EQ(vl3client_flushClientSelfUpdates(id, nullptr), 0u);
  const auto update = server->wait_for("command", std::chrono::seconds(20), [](const json& e) {
    return e["word"] == "clientupdate" && e["text"].get<std::string>().find("client_outputonly_muted=1") != std::string::npos;
  });
  ASSERT_TRUE(update);
  script(*server, {kOwnOutputMutedEcho}, start, beforeOwn + 3);
  const auto forwarded = events.records();
  EXPECT_NE(std::find(forwarded.begin(), forwarded.end(),
                      json({{"sink", "forwardClientSelfProperty"}, {"args", {id, 7, "0", "1"}}})),
            forwarded.end());

  expectGolden("scripted_events.jsonl", linesSince(events.records(), start));

  // With the gate closed the same kind of notifications reach nobody.
  events.windowsGone = true;
  const size_t closed = events.records().size();
  ASSERT_TRUE(server->request({{"cmd", "send"}, {"text", "notifytextmessage targetmode=3 msg=unseen" + kBob}}));
  ASSERT_TRUE(server->request({{"cmd", "send"}, {"text", "notifychannelcreated cid=22 cpid=0 channel_name=X" + kBob}}));
  // A ping's answer shows the notifications were handled by then.
  ASSERT_TRUE(server->request({{"cmd", "ping"}}));
  ASSERT_TRUE(server->wait_for("pong"));
  EXPECT_EQ(events.records().size(), closed);
  for (const auto& command : server->events("command")) {
    EXPECT_EQ(command["text"].get<std::string>().find("cid=22"), std::string::npos) << command["text"];
  }
}

// A recording token cache: the failed token requests it is told of.
class Recording_Token_Cache : public decentral::TokenCache {
 public:
  void request_download_token(uint64_t, uint64_t, const std::string&, bool, bool, TokenCallback callback) override {
    callback(1538, {});
  }
  void reportRequestError(uint64_t connectionId, uint64_t channelId, int32_t kind, int32_t error) override {
    std::lock_guard lock(m_lock);
    reports.push_back({connectionId, channelId, kind, error});
  }
  json taken() {
    std::lock_guard lock(m_lock);
    return std::exchange(reports, json::array());
  }

 private:
  std::mutex m_lock;
  json reports = json::array();
};

TEST_F(Events_Loopback_Test, ServerErrorsTakeThePathTheirNumberAndReturnCodeChoose) {
  auto cache = std::make_shared<Recording_Token_Cache>();
  decentral::setTokenCache(cache);
  auto server = startServer({{"after_initserver", kInitialView}});
  const uint64_t id = connect(*server);
  json completions = json::array();
  std::mutex lock;
  const auto await = [&](const std::string& code) {
    events.returnCodes.add(
        [&, code](uint32_t error, std::string message, PropertyMap result) {
          std::lock_guard guard(lock);
          completions.push_back({code, error, message, result});
        },
        code);
  };
  await("rc-ok");
  await("rc-fail");
  await("channel_http_token::12::3");
  const size_t before = events.records().size();
  const std::vector<std::string> errors = {
      "error id=1028 msg=invalid\\sserver\\spassword",
      "error id=519 msg=could\\snot\\svalidate\\sclient\\sidentity",
      "error id=777 msg=channel\\smaxclient\\sreached",
      "error id=0 msg=ok return_code=rc-nobody",
      "error id=0 msg=ok return_code=rc-ok",
      "error id=1028 msg=invalid\\sserver\\spassword extra_msg=more return_code=rc-fail",
      "error id=1028 msg=no\\stoken return_code=channel_http_token::12::3",
      "error id=1028 msg=no\\stoken return_code=channel_http_token::12",
      "error id=0 msg=ok return_code=channel_http_token::13::4",
      "error id=1027 msg=server\\smaxclient\\sreached",
  };
  for (const auto& text : errors) ASSERT_TRUE(server->request({{"cmd", "send"}, {"text", text}}));
  // The last error reports the connection lost: everything before it has been handled by then.
  ASSERT_TRUE(events.waitFor([&](const std::vector<json>& records) {
    return !records.empty() && records.back() == json({{"sink", "onConnectStatusChanged"}, {"args", {id, 0, 1027}}});
  }));
  const auto all = events.records();
  const std::vector<json> seen(all.begin() + static_cast<long>(before), all.end());
  const json serverError519 = {{"sink", "dispatchEvent"},
                               {"event", "serverError"},
                               {"payload",
                                {{"connectionId", id},
                                 {"message", "could not validate client identity"},
                                 {"error", 519},
                                 {"returnCode", ""},
                                 {"extraMessage", ""}}}};
  const json serverError777 = {{"sink", "dispatchEvent"},
                               {"event", "serverError"},
                               {"payload",
                                {{"connectionId", id},
                                 {"message", "channel maxclient reached"},
                                 {"error", 777},
                                 {"returnCode", ""},
                                 {"extraMessage", ""}}}};
  EXPECT_EQ(json(seen), json({{{"sink", "onConnectStatusChanged"}, {"args", {id, 0, 1028}}},
                              serverError519,
                              {{"sink", "onConnectStatusChanged"}, {"args", {id, 0, 519}}},
                              serverError777,
                              {{"sink", "onConnectStatusChanged"}, {"args", {id, 0, 1027}}}}));
  EXPECT_EQ(completions, json::parse(R"([
    ["rc-ok", 0, "ok", {"extraMessage": ""}],
    ["rc-fail", 1028, "invalid server password", {"extraMessage": "more"}],
    ["channel_http_token::12::3", 1028, "no token", {"extraMessage": ""}]])"));
  EXPECT_EQ(cache->taken(), json::parse(R"([[1, 12, 3, 1028]])"));
  decentral::setTokenCache(nullptr);
}

TEST_F(Events_Loopback_Test, WhileConnectingAChannelLimitEndsTheAttempt) {
  auto server = startServer({{"initserver", false}});
  const uint64_t id = connect(*server, 0);
  ASSERT_TRUE(client_test::eventually([&] { return status(id) == 1 && server->events("clientinit").size() == 1; }));
  const size_t before = events.records().size();
  ASSERT_TRUE(server->request({{"cmd", "send"}, {"text", "error id=777 msg=channel\\smaxclient\\sreached"}}));
  ASSERT_TRUE(events.waitFor([&](const std::vector<json>& records) { return records.size() > before; }));
  EXPECT_EQ(events.records().back(), json({{"sink", "onConnectStatusChanged"}, {"args", {id, 0, 777}}}));
}

}  // namespace
}  // namespace com::velmora::client::ui::clientlib
