// The rooms of a voice server's chat in two velmora windows: two installations (each a program on a desktop of
// its own, with its own home and XDG folders, run from a private copy of the program's folder with the
// stand-in chat library beside it) connected to one test voice server, whose HTTPS file side names the chat
// domain of the loopback chat service in its well-known document and whose "chatlogintoken" answers are signed
// for that service. In the server tab's Rooms, the first logs in, makes a room and invites the second's chat
// user; the second's page shows the invitation and joins; then each writes, and the other's page shows the
// message within 5 s. Screenshots of both windows are kept.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "https_service_process.h"
#include "tool_server_process.h"
#include "ui_window.h"

namespace {

using namespace velmora_ui_window;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr char kSecret[] = "window-chat-secret";   // the chat service's, which signs the voice server's tokens
constexpr char kDomain[] = "chat.test";
constexpr char kRoom[] = "Evening talk";
// A message is on the other's page this soon after it was sent.
constexpr auto kMessageLimit = std::chrono::seconds(5);

// The login token the voice server hands out for `user`, signed as the chat service checks it.
std::string login_token(const std::string& user) {
  const auto made = velmora_test::run_process({"/usr/bin/python3", VELMORA_SOURCE_DIR "/tests/tools/chat_service/chat_service.py",
                                               "token", "--secret", kSecret, "--user", user});
  std::string token = made.out;
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
  return made.exit_code == 0 ? token : std::string();
}

std::string chat_user(const std::string& name) { return "@" + name + ":" + kDomain; }

// The Rooms tab's part of the page's picture (null while it is not shown).
const json& rooms_of(const json& s) {
  static const json none;
  return s.is_object() && s.contains("rooms") && s["rooms"].is_object() ? s["rooms"] : none;
}
// A text of the Rooms tab's picture ("user", "title", "members"); empty while the tab is not shown.
std::string rooms_text(const json& s, const char* key) {
  const json& rooms = rooms_of(s);
  return rooms.is_object() && rooms.contains(key) && rooms[key].is_string() ? rooms[key].get<std::string>() : std::string();
}
bool room_shows(const json& s, const std::string& from, const std::string& text) {
  for (const auto& m : entries(rooms_of(s), "messages"))
    if (m["from"] == from && m["text"]["text"] == text) return true;
  return false;
}
// The invitation the page shows to `room`, or null.
json invitation(const json& s, const std::string& room) {
  for (const auto& i : entries(rooms_of(s), "invitations"))
    if (i["text"].get<std::string>().find(room) != std::string::npos) return i;
  return nullptr;
}

class VelmoraUiChatRooms : public VelmoraUiOnServer {
 protected:
  void SetUp() override {
    chat = std::make_unique<velmora_test::Tool_Server_Process>("chat_service/chat_service.py",
                                                               json{{"secret", kSecret}, {"domain", kDomain}}, 300);
    std::string why;
    const fs::path folder = velmora_test::program_copy(VELMORA_PROGRAM_DIR, copies.path() / "bin", {VELMORA_VLCHAT_STUB}, why);
    ASSERT_FALSE(folder.empty()) << why;
    program = (folder / "velmora").string();
    // The voice server's file service is known by the tests' CA.
    arguments = {"--server-ca-file=" + velmora_test::test_pki().ca_file};
    VelmoraUiOnServer::SetUp();
  }
  void configure(json& config) override {
    config["httpft"] = {{"cert", velmora_test::test_pki().leaf.cert}, {"key", velmora_test::test_pki().leaf.key}};
    config["homebase"] = json::object();
  }
  std::vector<std::string> environment() override {
    std::vector<std::string> environment = VelmoraUiOnServer::environment();
    environment.push_back("VLCHAT_STUB_NETWORK=127.0.0.1:" + std::to_string(chat->port()));
    return environment;
  }
  void TearDown() override {
    if (HasFailure()) {
      print_log_tail();
      if (other.desktop) {
        swap_with(other);
        print_log_tail();
        swap_with(other);
      }
    }
    quit(other);
    VelmoraUiOnServer::TearDown();
  }

  // The server's tab connected, its chat's Rooms shown and logged in as `name` with the login token the voice
  // server hands out now; false when the page never showed that chat user.
  bool logged_in_to_rooms(const std::string& name, const std::string& shot) {
    const std::string token = login_token(name);
    EXPECT_FALSE(token.empty()) << "no token for " << name;
    if (token.empty() || !server->request({{"cmd", "homebase"}, {"token", token}})) return false;
    if (connect(shot + "_0_start").is_null()) return false;
    if (click_until("Rooms", "the Rooms tab", [](const json& s) { return !control(s, "rooms-connect").is_null(); })
            .is_null())
      return false;
    if (click_until("rooms-connect", "the chat logged in", [&](const json& s) {
          return rooms_text(s, "user") == chat_user(name);
        }).is_null())
      return false;
    return screen(shot + "_1_logged_in", [](const auto&) { return true; });
  }
  // Writes `text` in the room shown; the moment it was sent.
  std::chrono::steady_clock::time_point write(const std::string& text) {
    type_into("room-text", text);
    keys({"Return"});
    return std::chrono::steady_clock::now();
  }
  // The page's picture once its room shows `from`'s message `text`, at most `limit` after `sent`.
  json message_arrives(const std::string& from, const std::string& text, std::chrono::steady_clock::time_point sent) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(kMessageLimit - (std::chrono::steady_clock::now() - sent));
    json state = page_shows("the message " + text, [&](const json& s) { return room_shows(s, from, text); },
                            std::max(left, std::chrono::milliseconds(0)));
    EXPECT_FALSE(state.is_null()) << "\"" << text << "\" from " << from << " was not shown within 5 s: " << shown(page());
    return state;
  }

  std::unique_ptr<velmora_test::Tool_Server_Process> chat;
  velmora_test::Temp_Dir copies;   // the private program folder both installations run from
  velmora_test::Velmora_Installation other;   // the installation not driven now
};

TEST_F(VelmoraUiChatRooms, TwoWindowsShareARoomTheSecondJoinsOnTheInvitationAndEachSeesTheOthersMessages) {
  // The file side's document names the chat domain beside its file service.
  const std::string files = "https://" + server->events("listening").at(0)["httpft"]["domain"].get<std::string>();
  ASSERT_TRUE(server->request({{"cmd", "httpft"},
                               {"well_known", {{"files", {{"base_url", files}}}, {"authorization", {{"base_url", files}}},
                                               {"chat", {{"domain", kDomain}}}}}}));
  const std::string amy = chat_user("amy"), bob = chat_user("bob");

  // A logs in and makes a room.
  ASSERT_TRUE(logged_in_to_rooms("amy", "ui_rooms_a")) << shown(page());
  type_into("room-name", kRoom);
  keys({"Return"});
  ASSERT_FALSE(page_shows("the room made", [](const json& s) {
    return rooms_text(s, "title") == kRoom && lists(s, "statuses", std::string("The room ") + kRoom + " was created.");
  }).is_null());

  // B logs in to the same server's chat as its own user.
  swap_with(other);
  start_velmora(environment());
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(logged_in_to_rooms("bob", "ui_rooms_b")) << shown(page());
  EXPECT_TRUE(entries(rooms_of(page()), "invitations").empty()) << shown(page());

  // A invites B's chat user.
  swap_with(other);
  type_into("room-invitee", bob);
  keys({"Return"});
  ASSERT_FALSE(page_shows("the invitation sent", [&](const json& s) { return lists(s, "statuses", bob + " was invited."); })
                   .is_null());

  // B's page shows the invitation from A's user to the room, and B joins.
  swap_with(other);
  json state = page_shows("the invitation", [](const json& s) { return !invitation(s, kRoom).is_null(); });
  ASSERT_FALSE(state.is_null());
  EXPECT_EQ(invitation(state, kRoom)["text"], amy + " invites you to " + kRoom);
  EXPECT_TRUE(screen("ui_rooms_b_2_invited", [](const auto&) { return true; }));
  const auto joined = [&](const json& s) {
    const std::string members = rooms_text(s, "members");
    return rooms_text(s, "title") == kRoom && invitation(s, kRoom).is_null() &&
           members.find(amy) != std::string::npos && members.find(bob) != std::string::npos;
  };
  for (int attempt = 0; attempt < 3 && page_shows("joined", joined, 1s).is_null(); ++attempt) {
    const json join = invitation(page(), kRoom)["join"];
    if (join.is_object() && join["disabled"] == false) click(join["box"]);
    page_shows("joined", joined, 15s);
  }
  ASSERT_FALSE(page_shows("the room joined with both members", joined).is_null());

  // A's room lists B as a member.
  swap_with(other);
  ASSERT_FALSE(page_shows("B among the members", [&](const json& s) {
    return rooms_text(s, "members").find(bob) != std::string::npos;
  }).is_null());

  // B writes; A's page shows it. A answers; B's page shows that.
  swap_with(other);
  auto sent = write("Hello from the second window");
  ASSERT_FALSE(page_shows("B's own message", [&](const json& s) { return room_shows(s, bob, "Hello from the second window"); },
                          kMessageLimit).is_null());
  swap_with(other);
  ASSERT_FALSE(message_arrives(bob, "Hello from the second window", sent).is_null());
  sent = write("And hello back from the first");
  swap_with(other);
  state = message_arrives(amy, "And hello back from the first", sent);
  ASSERT_FALSE(state.is_null());
  // Both messages in the order written, the own one marked so.
  const json& messages = entries(rooms_of(state), "messages");
  ASSERT_EQ(messages.size(), 2u) << shown(state);
  EXPECT_EQ(messages[0]["from"], bob);
  EXPECT_EQ(messages[0]["own"], true);
  EXPECT_EQ(messages[1]["from"], amy);
  EXPECT_EQ(messages[1]["own"], false);
  EXPECT_TRUE(screen("ui_rooms_b_3_messages", [](const auto&) { return true; }));
  swap_with(other);
  ASSERT_FALSE(page_shows("A's own message", [&](const json& s) { return room_shows(s, amy, "And hello back from the first"); })
                   .is_null());
  EXPECT_TRUE(screen("ui_rooms_a_2_messages", [](const auto&) { return true; }));

  // The service carried the whole exchange: both logins, the room, the invitation, the join and two messages
  // (each once, whatever a repeated click asked again; the reads left out).
  std::vector<std::string> done;
  for (const auto& e : chat->events("request")) {
    if (e["code"] != 0 || e["op"] == "get_rooms" || e["op"] == "get_invites" || e["op"] == "get_ignored_users" ||
        e["op"] == "presence" || e["op"] == "start")
      continue;
    const std::string step = e["op"].get<std::string>() + " " + e["user"].get<std::string>();
    if (std::find(done.begin(), done.end(), step) == done.end()) done.push_back(step);
  }
  EXPECT_EQ(done, (std::vector<std::string>{"login " + amy, "create_room " + amy, "login " + bob, "invite " + amy,
                                            "join " + bob, "send_message " + bob, "send_message " + amy}));
}

}  // namespace
