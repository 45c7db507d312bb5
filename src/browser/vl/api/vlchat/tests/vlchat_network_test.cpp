// End to end on loopback: two chat connections of one page, each logged in with the login token its own test
// voice server hands out (signed with the chat service's secret), carry a room, an invitation, a join, a
// message and a file message through the loopback chat service (tests/tools/chat_service); and the central
// chat logs in there with the account's password credentials, renewed once when the service refuses the
// stored ones.
#include "api/vlchat/tests/vlchat_fixture.h"
#include "tool_server_process.h"

namespace binding_test {
namespace {

constexpr char kSecret[] = "loopback-chat-secret";
constexpr char kChatService[] = "chat_service/chat_service.py";

std::string tokenFor(const std::string& user) {
  return commandOutput("/usr/bin/python3 '" + std::string(VELMORA_SOURCE_DIR) + "/tests/tools/" + kChatService +
                       "' token --secret " + kSecret + " --user " + user);
}

json handshakeFor(const std::string& user) {
  json handshake = json::object();
  handshake["replies"]["chatlogintoken"] = json::array({"notifychatlogintoken token=" + tokenFor(user)});
  return handshake;
}

class Chat_Network : public Chat_Test {
 protected:
  void SetUp() override {
    Chat_Test::SetUp();
    service = std::make_unique<velmora_test::Tool_Server_Process>(
        kChatService, json{{"secret", kSecret}, {"domain", "chat.test"}, {"accounts", {{"carol", "right"}}}}, 120);
    stub->setText("network", "127.0.0.1:" + std::to_string(service->port()));
  }
  void TearDown() override {
    Chat_Test::TearDown();
    service.reset();
  }
  // The page's answer to a chat method with the chat id first: the values after the callback's id and flag.
  cef::Ref_Ptr<cef::List_Value> on(uint32_t chatId, const std::string& method, std::vector<std::string> texts) {
    return ask(main, method, [&](cef::List_Value& l) {
      l.set_int(0, static_cast<int32_t>(chatId));
      for (size_t i = 0; i < texts.size(); ++i) l.set_string(i + 1, texts[i]);
    });
  }
  // "vlchat_sendFile" as the page sends an uploaded attachment: room, attachment id, name, description, size.
  cef::Ref_Ptr<cef::List_Value> sendFile(uint32_t chatId, const std::string& roomId, const std::string& url,
                                         const std::string& name, int32_t size) {
    return ask(main, "vlchat_sendFile", [&](cef::List_Value& l) {
      l.set_int(0, static_cast<int32_t>(chatId));
      l.set_string(1, roomId);
      l.set_string(2, url);
      l.set_string(3, name);
      l.set_string(4, "");
      l.set_int(5, size);
    });
  }
  // The first page event of that name for the chat id whose text value holds `part`.
  cef::Ref_Ptr<cef::List_Value> eventFor(const std::string& name, uint32_t chatId, const std::string& part) {
    cef::Ref_Ptr<cef::List_Value> found;
    wait([&] {
      for (auto& e : chatEvents(name)) {
        if (e->get_int(1) == static_cast<int32_t>(chatId) && e->get_string(2).find(part) != std::string::npos) {
          found = e;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  std::unique_ptr<velmora_test::Tool_Server_Process> service;
};

TEST_F(Chat_Network, TwoVoiceServersChatsShareARoomThroughTheChatService) {
  velmora_test::Voice_Server_Process serverA(options(handshakeFor("alice")));
  velmora_test::Voice_Server_Process serverB(options(handshakeFor("bob")));
  const uint64_t voiceA = connectTo(serverA);
  const uint64_t voiceB = connectTo(serverB);
  const auto a = create(voiceA, "srv-a", "me", "chat.test");
  const auto b = create(voiceB, "srv-b", "me", "chat.test");
  ASSERT_EQ(a.first, 0);
  ASSERT_EQ(b.first, 0);
  EXPECT_EQ(connect(a.second, "Alice"), (std::vector<std::string>{"0", "chat.test", "@alice:chat.test", "device"}));
  EXPECT_EQ(connect(b.second, "Bob"), (std::vector<std::string>{"0", "chat.test", "@bob:chat.test", "device"}));
  EXPECT_EQ(code("vlchat_start", a.second), 0);
  EXPECT_EQ(code("vlchat_start", b.second), 0);
  ASSERT_TRUE(wait([&] { return chatEvents("vlchat_onInitialSyncDone").size() == 2; }));

  // Alice makes a room and invites Bob, who sees the invitation and joins.
  auto room = on(a.second, "vlchat_createRoom", {R"({"name":"Lobby"})"});
  ASSERT_TRUE(room);
  ASSERT_EQ(room->get_int(2), 0);
  const std::string roomId = json::parse(room->get_string(3))["room_id"];
  EXPECT_TRUE(eventFor("vlchat_onRoomCreated", a.second, roomId));
  auto invite = on(a.second, "vlchat_inviteToRoom", {roomId, "@bob:chat.test"});
  ASSERT_TRUE(invite);
  EXPECT_EQ(invite->get_int(2), 0);
  EXPECT_TRUE(eventFor("vlchat_onInvitedToRoom", b.second, roomId));
  // Invited is not yet a member: the service takes no file from Bob.
  auto early = sendFile(b.second, roomId, "early-attachment", "early.txt", 5);
  ASSERT_TRUE(early);
  EXPECT_EQ(early->get_int(2), 1);
  auto invites = on(b.second, "vlchat_getInvites", {});
  ASSERT_TRUE(invites);
  EXPECT_NE(invites->get_string(3).find(roomId), std::string::npos);
  auto join = on(b.second, "vlchat_joinRoom", {roomId, "chat.test"});
  ASSERT_TRUE(join);
  EXPECT_EQ(join->get_int(2), 0);
  EXPECT_TRUE(eventFor("vlchat_onRoomUpdated", a.second, "@bob:chat.test"));

  // A message from Alice reaches Bob's page as a room event and is listed among the room's last events.
  auto sent = on(a.second, "vlchat_sendMessage", {roomId, "hello bob"});
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->get_int(2), 0);
  const std::string eventId = sent->get_string(3);
  auto arrived = eventFor("vlchat_onRoomEvent", b.second, "hello bob");
  ASSERT_TRUE(arrived);
  const auto message = json::parse(arrived->get_string(2));
  EXPECT_EQ(message["sender"], "@alice:chat.test");
  EXPECT_EQ(message["event_id"], eventId);
  EXPECT_EQ(arrived->get_string(4), roomId);
  EXPECT_EQ(message["content"], (json{{"msgtype", "m.text"}, {"body", "hello bob"}}));

  // A file Alice attached reaches Bob as a file message: the attachment id, its name and its size.
  // The Base64 of "@vl_alice_srv-a:chat.test:report.pdf", as an upload names its attachment.
  const std::string attachment = "QHZsX2FsaWNlX3Nydi1hOmNoYXQudGVzdDpyZXBvcnQucGRm";
  auto file = sendFile(a.second, roomId, attachment, "report.pdf", 2097152);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->get_int(2), 0);
  auto fileArrived = eventFor("vlchat_onRoomEvent", b.second, attachment);
  ASSERT_TRUE(fileArrived);
  const auto fileMessage = json::parse(fileArrived->get_string(2));
  const json fileContent = {{"msgtype", "m.file"}, {"body", "report.pdf"}, {"filename", "report.pdf"},
                            {"url", attachment}, {"info", {{"size", 2097152}}}};
  EXPECT_EQ(fileMessage["content"], fileContent);
  EXPECT_EQ(fileMessage["sender"], "@alice:chat.test");
  EXPECT_EQ(fileMessage["event_id"], file->get_string(3));

  // The room keeps both messages, and nothing of the refused file.
  auto last = on(b.second, "vlchat_getLastRoomEvents", {roomId});
  ASSERT_TRUE(last);
  ASSERT_EQ(last->get_int(2), 0);
  const auto events = json::parse(last->get_string(3));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["body"], "hello bob");
  EXPECT_EQ(events[1]["content"], fileContent);
  // The message text never reaches the chat log.
  EXPECT_FALSE(logHolds("hello bob"));
}

TEST_F(Chat_Network, TheCentralChatLogsInWithTheAccountsPassword) {
  sync->setCredentials({"chat.test", "carol", "stale"});
  sync->addRenewal({true, {"chat.test", "carol", "right"}});
  const auto made = create(0, "", "", "__CENTRAL__");
  ASSERT_EQ(made.first, 0);
  EXPECT_EQ(connect(made.second), (std::vector<std::string>{"0", "chat.test", "@carol:chat.test", "device"}));
  EXPECT_EQ(sync->calls(), (std::vector<std::string>{"reset_vlchat_credentials"}));
  // The service's event lines reach the test through a pipe and a reader thread of their own, so the second
  // login's can come after the connection is up: waited for.
  const auto login = [](const nlohmann::json& e) { return e["op"] == "login" && e["code"] == 0; };
  EXPECT_TRUE(service->wait_for("request", std::chrono::seconds(30), login));
  std::vector<int> codes;
  for (auto& e : service->events("request")) {
    if (e["op"] == "login") codes.push_back(e["code"].get<int>());
  }
  EXPECT_EQ(codes, (std::vector<int>{11, 0}));
}

}  // namespace
}  // namespace binding_test
