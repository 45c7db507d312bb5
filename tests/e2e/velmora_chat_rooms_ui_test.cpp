// The rooms of a voice server's chat in two velmora windows: two installations (each a program on a desktop of
// its own, with its own home and XDG folders, run from a private copy of the program's folder with the
// stand-in chat library beside it) connected to one test voice server, whose HTTPS file side names the chat
// domain of the loopback chat service in its well-known document and whose "chatlogintoken" answers are signed
// for that service. In the server tab's Rooms, the first logs in, makes a room and invites the second's chat
// user; the second's page shows the invitation and joins; then each writes, and the other's page shows the
// message within 5 s. Then the first sends a 2 MiB file it picks in the desktop's file chooser; the second's page
// shows the attachment, saves it under the name the chooser proposes in the download folder, and opens it with the desktop's opener
// (a stand-in on PATH that records what it was asked to open): that file is the one sent, byte for byte.
// Screenshots of both windows are kept. And a close while an attachment is being saved asks whether to end that
// transfer.
//
// An attachment id names its uploader's chat domain without a port, and the receiver fetches it from port 443
// of that domain: the test runs again in a user and network namespace of its own, where the voice server's
// file side answers on 127.0.0.1:443 as "localhost" (a name the test certificate carries), the chat's domain.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "https_service_process.h"
#include "own_network.h"
#include "tool_server_process.h"
#include "ui_window.h"

namespace {

using namespace velmora_ui_window;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr char kSecret[] = "window-chat-secret";   // the chat service's, which signs the voice server's tokens
constexpr char kDomain[] = "localhost";
// The voice server's identifier, which the chat users of its chat carry ("@vl_<user key>_<uid>:<domain>"). Like
// a third of real ones it holds a "/", which also names a nested folder of the attachments cache.
constexpr char kServerUid[] = "bG35NKdJ8xR6o/jCVxrFgcZrLCk=";
constexpr char kRoom[] = "Evening talk";
constexpr char kFileName[] = "evening-recording.dat";
constexpr size_t kFileSize = 2 * 1024 * 1024;
// A message is on the other's page this soon after it was sent.
constexpr auto kMessageLimit = std::chrono::seconds(5);

// The chat user's local part for the person `name` on the voice server.
std::string chat_name(const std::string& name) { return "vl_" + name + "_" + kServerUid; }

// The login token the voice server hands out for `name`'s chat user, signed as the chat service checks it.
std::string login_token(const std::string& name) {
  const auto made = velmora_test::run_process({"/usr/bin/python3", VELMORA_SOURCE_DIR "/tests/tools/chat_service/chat_service.py",
                                               "token", "--secret", kSecret, "--user", chat_name(name)});
  std::string token = made.out;
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
  return made.exit_code == 0 ? token : std::string();
}

std::string chat_user(const std::string& name) { return "@" + chat_name(name) + ":" + kDomain; }

// The SHA-256 of a file as Python's hashlib reads it ("" when it cannot).
std::string sha256_of(const fs::path& path) {
  const auto made = velmora_test::run_python(
      "import hashlib,sys; print(hashlib.sha256(open(sys.argv[1],'rb').read()).hexdigest())", {path.string()});
  return made.exit_code == 0 ? made.out.substr(0, made.out.find('\n')) : std::string();
}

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
// The attachment of `from`'s message in the shown room, or null.
json attachment_from(const json& s, const std::string& from) {
  for (const auto& m : entries(rooms_of(s), "messages"))
    if (m["from"] == from && m.contains("attachment") && m["attachment"].is_object()) return m["attachment"];
  return nullptr;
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
    if (!velmora_test::in_own_network()) {
      if (!velmora_test::own_network_available()) GTEST_SKIP() << "no user and network namespaces here";
      return;  // the test runs again in one
    }
    chat = std::make_unique<velmora_test::Tool_Server_Process>("chat_service/chat_service.py",
                                                               json{{"secret", kSecret}, {"domain", kDomain}}, 300);
    std::string why;
    const fs::path folder = velmora_test::program_copy(VELMORA_PROGRAM_DIR, copies.path() / "bin", {VELMORA_VLCHAT_STUB}, why);
    ASSERT_FALSE(folder.empty()) << why;
    program = (folder / "velmora").string();
    // The desktop's opener as the program finds it on PATH: it records what it was asked to open.
    fs::create_directories(copies.path() / "opener");
    opened_log = copies.path() / "opener" / "opened.log";
    const fs::path opener = copies.path() / "opener" / "xdg-open";
    velmora_test::write_file(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened_log.string() + "'\n");
    ASSERT_EQ(chmod(opener.c_str(), 0755), 0);
    // The voice server's file service is known by the tests' CA.
    arguments = {"--server-ca-file=" + velmora_test::test_pki().ca_file};
    VelmoraUiOnServer::SetUp();
  }
  void configure(json& config) override {
    config["httpft"] = {{"cert", velmora_test::test_pki().leaf.cert}, {"key", velmora_test::test_pki().leaf.key},
                        {"port", 443}, {"domain", kDomain}, {"server_uid", kServerUid}};
    config["homebase"] = json::object();
  }
  std::vector<std::string> environment() override {
    std::vector<std::string> environment = VelmoraUiOnServer::environment();
    environment.push_back("VLCHAT_STUB_NETWORK=127.0.0.1:" + std::to_string(chat->port()));
    environment.insert(environment.end(), kOwnFileChooser.begin(), kOwnFileChooser.end());
    // The test CA is trusted through "--server-ca-file" alone: the default trust store holds only another CA.
    environment.push_back("SSL_CERT_FILE=" + velmora_test::test_pki().untrusted_ca_file);
    const char* path = std::getenv("PATH");
    environment.push_back("PATH=" + (copies.path() / "opener").string() + ":" + (path ? path : "/usr/bin:/bin"));
    return environment;
  }
  void TearDown() override {
    if (!velmora_test::in_own_network()) return;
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

  // The file side's document names the chat domain beside its file service.
  bool chat_domain_named() {
    const std::string files = "https://" + server->events("listening").at(0)["httpft"]["domain"].get<std::string>();
    return server->request({{"cmd", "httpft"},
                            {"well_known", {{"files", {{"base_url", files}}}, {"authorization", {{"base_url", files}}},
                                            {"chat", {{"domain", kDomain}}}}}})
        .has_value();
  }
  // Logged in to the Rooms as `name` (logged_in_to_rooms), then the room kRoom made; false when the page never
  // showed it made.
  bool room_made(const std::string& name, const std::string& shot) {
    if (!logged_in_to_rooms(name, shot)) return false;
    type_into("room-name", kRoom);
    keys({"Return"});
    return !page_shows("the room made", [](const json& s) {
      return rooms_text(s, "title") == kRoom && lists(s, "statuses", std::string("The room ") + kRoom + " was created.");
    }).is_null();
  }
  // "Attach a file" in the room shown, and `bytes` picked in the desktop's chooser as kFileName in the home.
  bool file_attached(const std::string& bytes, const std::string& shot) {
    velmora_test::write_file(desktop->home() / kFileName, bytes);
    const json attach = control(into_view("room-attach"), "room-attach");
    if (attach.is_null()) return false;
    click(attach["box"]);
    return choose_file(std::string("~/") + kFileName, shot);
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

  // The lines the stand-in opener recorded, one path each.
  std::vector<std::string> opened() const {
    std::vector<std::string> lines;
    std::istringstream text(velmora_test::read_file(opened_log));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }

  std::unique_ptr<velmora_test::Tool_Server_Process> chat;
  velmora_test::Temp_Dir copies;   // the private program folder both installations run from, and the opener
  fs::path opened_log;
  velmora_test::Velmora_Installation other;   // the installation not driven now
};

TEST_F(VelmoraUiChatRooms, TwoWindowsShareARoomTheSecondJoinsOnTheInvitationAndEachSeesTheOthersMessagesAndFile) {
  if (velmora_test::ran_in_own_network(std::chrono::seconds(170))) return;
  ASSERT_TRUE(chat_domain_named());
  const std::string amy = chat_user("amy"), bob = chat_user("bob");

  // A logs in and makes a room.
  ASSERT_TRUE(room_made("amy", "ui_rooms_a")) << shown(page());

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
  int clicks = 0;
  for (int attempt = 0; attempt < 3 && page_shows("joined", joined, 1s).is_null(); ++attempt) {
    const json join = invitation(page(), kRoom)["join"];
    if (join.is_object() && join["disabled"] == false) {
      click(join["box"]);
      ++clicks;
    }
    page_shows("joined", joined, 15s);
  }
  count_tries("Join " + std::string(kRoom), clicks);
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

  // A sends a file: "Attach a file" opens the desktop's chooser, in which the person picks it.
  const std::string sent_bytes = velmora_test::random_bytes(kFileSize, 98);
  ASSERT_TRUE(file_attached(sent_bytes, "ui_rooms_a_3_chooser")) << shown(page());
  const std::string sent_sha256 = sha256_of(desktop->home() / kFileName);
  ASSERT_EQ(sent_sha256.size(), 64u);
  ASSERT_FALSE(page_shows("the file sent and in the room", [&](const json& s) {
    return lists(rooms_of(s), "uploads", std::string(kFileName) + " was sent.") && !attachment_from(s, amy).is_null();
  }).is_null());
  EXPECT_TRUE(screen("ui_rooms_a_4_file_sent", [](const auto&) { return true; }));

  // B's page shows the attachment with its name and size; the person saves it where the chooser proposes: the
  // attachment's name in the download folder.
  swap_with(other);
  state = page_shows("the attachment", [&](const json& s) { return !attachment_from(s, amy).is_null(); });
  ASSERT_FALSE(state.is_null());
  EXPECT_EQ(attachment_from(state, amy)["name"], std::string(kFileName)) << shown(state);
  EXPECT_EQ(attachment_from(state, amy)["size"], std::string("2.0 MiB")) << shown(state);
  EXPECT_TRUE(screen("ui_rooms_b_4_attachment", [](const auto&) { return true; }));
  const json save = control(into_view("Save as…"), "Save as…");
  ASSERT_FALSE(save.is_null()) << shown(page());
  click(save["box"]);
  ASSERT_TRUE(choose_file("", "ui_rooms_b_5_chooser"));
  const fs::path saved = desktop->home() / "Downloads" / kFileName;
  state = page_shows("the attachment saved", [&](const json& s) {
    const json a = attachment_from(s, amy);
    return a.is_object() && a.contains("open") && a["open"].is_object() &&
           a.value("message", std::string()).rfind("Saved as ", 0) == 0;
  });
  ASSERT_FALSE(state.is_null());
  EXPECT_TRUE(screen("ui_rooms_b_6_saved", [](const auto&) { return true; }));
  // "Saved as <path>.", the path the person picked.
  const std::string said = attachment_from(state, amy)["message"];
  std::error_code error;
  EXPECT_TRUE(fs::equivalent(said.substr(9, said.size() - 10), saved, error)) << said;

  // Open hands the saved file to the desktop's opener: it is the file A sent, byte for byte.
  click(attachment_from(state, amy)["open"]["box"]);
  ASSERT_TRUE(eventually([&] { return !opened().empty(); }, 60s)) << "nothing was opened: " << shown(page());
  ASSERT_EQ(opened().size(), 1u);
  EXPECT_TRUE(fs::equivalent(opened()[0], saved, error)) << opened()[0];
  EXPECT_EQ(fs::file_size(opened()[0], error), kFileSize);
  EXPECT_EQ(sha256_of(opened()[0]), sent_sha256);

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
                                            "join " + bob, "send_message " + bob, "send_message " + amy,
                                            "openid " + amy, "send_file " + amy, "openid " + bob}));
}

// A close while an attachment is saved (the file service sends it a byte at a time) is held back by the running
// transfer: the window stays and asks whether to end the transfer, before anything ends. Kept open, the window
// stays; asked again and ended, the program closes.
TEST_F(VelmoraUiChatRooms, ACloseWhileAnAttachmentIsSavedAsksWhetherToEndTheTransfer) {
  if (velmora_test::ran_in_own_network(std::chrono::seconds(170))) return;
  ASSERT_TRUE(chat_domain_named());
  const std::string amy = chat_user("amy");
  ASSERT_TRUE(room_made("amy", "ui_close_saving")) << shown(page());
  ASSERT_TRUE(file_attached(velmora_test::random_bytes(kFileSize, 99), "ui_close_saving_2_chooser")) << shown(page());
  ASSERT_FALSE(page_shows("the file in the room", [&](const json& s) { return !attachment_from(s, amy).is_null(); }).is_null());
  ASSERT_TRUE(server->request({{"cmd", "httpft"},
                               {"faults", json::array({{{"method", "GET"}, {"path", kFileName}, {"drip", 0.05}}})}}));
  const json save = control(into_view("Save as…"), "Save as…");
  ASSERT_FALSE(save.is_null()) << shown(page());
  click(save["box"]);
  ASSERT_TRUE(choose_file("", "ui_close_saving_3_chooser"));
  ASSERT_TRUE(server->wait_for("httpft_arrived", 60s, [](const json& e) {
    return e["method"] == "GET" && e["path"].get<std::string>().find(kFileName) != std::string::npos;
  }).has_value());

  const auto asks = [](const json& s) { return !control(s, "close-transfers-end").is_null(); };
  click(control(page(), "Close")["box"]);
  json state = page_shows("the transfers question", asks);
  ASSERT_FALSE(state.is_null()) << velmora->err();
  EXPECT_EQ(entries(state, "questions"),
            json::array({"File transfers are still running, and closing Velmora ends them. Keep it open until they "
                         "are done, or end them and close.",
                         std::string(kFileName) + ": saving from a room of Velmora test server"}));
  // A stray Return keeps the window: the focus is on Keep open.
  EXPECT_TRUE(state["focus"].is_object() && state["focus"]["id"] == "close-transfers-keep") << shown(state["focus"]);
  EXPECT_TRUE(screen("ui_close_saving_4_question", [](const auto&) { return true; }));

  click(control(state, "close-transfers-keep")["box"]);
  ASSERT_FALSE(page_shows("the question gone", [&](const json& s) { return !asks(s); }).is_null());
  EXPECT_FALSE(velmora->wait(2s).has_value()) << "the program ended although the window was kept";
  EXPECT_NE(velmora_e2e::velmora_window(*desktop), 0u);
  // Kept open keeps the connections too: none said goodbye.
  for (const auto& e : server->events("command")) EXPECT_NE(e["word"], "clientdisconnect");

  click(control(page(), "Close")["box"]);
  state = page_shows("the transfers question again", asks);
  ASSERT_FALSE(state.is_null());
  click(control(state, "close-transfers-end")["box"]);
  EXPECT_EQ(velmora->wait(60s), 0) << velmora->err() << velmora->stacks();
  velmora.reset();
}

// Every road that would end the connection or the window while a file is on its way into a room (the file
// service holds the upload's answer) asks first, naming the file, with the safe answer focused: the talk bar's
// Disconnect, the title bar's Close, the window manager's close (Alt+F4) and a taskbar's. Kept, the upload goes on
// and its file message reaches the room; nothing said goodbye meanwhile.
enum class End_Road { disconnect, title_bar_close, window_manager_close, taskbar_close };

class VelmoraUiChatRoomsEnds : public VelmoraUiChatRooms, public ::testing::WithParamInterface<End_Road> {};

TEST_P(VelmoraUiChatRoomsEnds, AnEndWhileAFileGoesIntoARoomAsksNamingItAndKeptTheFileArrives) {
  if (velmora_test::ran_in_own_network(std::chrono::seconds(170))) return;
  const End_Road road = GetParam();
  const std::string shot = "ui_rooms_end_" + std::to_string(static_cast<int>(road));
  ASSERT_TRUE(chat_domain_named());
  const std::string amy = chat_user("amy");
  ASSERT_TRUE(room_made("amy", shot)) << shown(page());
  ASSERT_TRUE(server->request({{"cmd", "httpft"},
                               {"faults", json::array({{{"method", "PUT"}, {"hold", true}, {"seconds", 150}}})}}));
  ASSERT_TRUE(file_attached(velmora_test::random_bytes(kFileSize, 97), shot + "_1_chooser")) << shown(page());
  ASSERT_TRUE(server->wait_for("httpft_arrived", 60s, [](const json& e) { return e["method"] == "PUT"; }).has_value());
  ASSERT_FALSE(page_shows("the file on its way", [](const json& s) {
    return lists(rooms_of(s), "uploads", std::string("Sending ") + kFileName + "\u2026");
  }).is_null());

  const bool disconnect = road == End_Road::disconnect;
  const std::string keep = disconnect ? "disconnect-keep" : "close-transfers-keep";
  const auto asked = [&](const json& s) { return !control(s, keep).is_null(); };
  json state;
  switch (road) {
    case End_Road::disconnect: click(control(page(), "Disconnect")["box"]); break;
    case End_Road::title_bar_close: click(control(page(), "Close")["box"]); break;
    case End_Road::window_manager_close: state = window_manager_close("the question", asked); break;
    case End_Road::taskbar_close: state = taskbar_close("the question", asked); break;
  }
  state = page_shows("the question", asked);
  ASSERT_FALSE(state.is_null()) << velmora->err();
  const std::string what = std::string(kFileName) + ": sending into a room of Velmora test server";
  EXPECT_EQ(entries(state, "questions"),
            json::array({disconnect ? english_text("talk.transfersAsk.one") : english_text("window.transfersAsk"),
                         what}));
  EXPECT_TRUE(state["focus"].is_object() && state["focus"]["id"] == keep) << shown(state["focus"]);
  EXPECT_TRUE(screen(shot + "_2_question", [](const auto&) { return true; }));

  click(control(state, keep)["box"]);
  ASSERT_FALSE(page_shows("the question gone", [&](const json& s) { return !asked(s); }).is_null());
  ASSERT_TRUE(server->request({{"cmd", "httpft"}, {"release", true}}));
  ASSERT_FALSE(page_shows("the file sent and in the room", [&](const json& s) {
    return lists(rooms_of(s), "uploads", std::string(kFileName) + " was sent.") && !attachment_from(s, amy).is_null();
  }).is_null());
  EXPECT_TRUE(screen(shot + "_3_sent", [](const auto&) { return true; }));
  EXPECT_EQ(velmora_e2e::velmora_window(*desktop), window);
  for (const auto& e : server->events("command")) EXPECT_NE(e["word"], "clientdisconnect");
}

INSTANTIATE_TEST_SUITE_P(Roads, VelmoraUiChatRoomsEnds,
                         ::testing::Values(End_Road::disconnect, End_Road::title_bar_close,
                                           End_Road::window_manager_close, End_Road::taskbar_close),
                         [](const auto& info) {
                           switch (info.param) {
                             case End_Road::disconnect: return std::string("Disconnect");
                             case End_Road::title_bar_close: return std::string("TitleBarClose");
                             case End_Road::window_manager_close: return std::string("WindowManagerClose");
                             case End_Road::taskbar_close: return std::string("TaskbarClose");
                           }
                           return std::string();
                         });

}  // namespace
