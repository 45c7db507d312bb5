// The first run and the everyday paths in the real velmora window: scripts/run.sh's own demo configuration
// (a link on the command line filling the connect dialog, the live server's first screen), a lost connection
// and its reconnect (the server stopped by pid and started again on its port), and the small things a person
// meets every day, each a step with its screenshot in the test's output.
#include <dirent.h>

#include <chrono>
#include <thread>

#include "demo_fixture.h"
#include "ui_window.h"

namespace {

using namespace std::chrono_literals;
using namespace velmora_ui_window;
using velmora_e2e::eventually;

// A channel row's or client row's pictures as their labels say them.
std::vector<std::string> flags_of(const nlohmann::json& state, const std::string& kind, const std::string& name) {
  std::vector<std::string> out;
  for (const auto& f : row(state, kind, name).value("flags", nlohmann::json::array())) out.push_back(f);
  return out;
}
bool has_flag(const nlohmann::json& state, const std::string& kind, const std::string& name, const std::string& flag) {
  const auto all = flags_of(state, kind, name);
  return std::find(all.begin(), all.end(), flag) != all.end();
}
// The entries of the chat shown whose kind is `kind`.
std::vector<nlohmann::json> chat_of_kind(const nlohmann::json& state, const std::string& kind) {
  std::vector<nlohmann::json> out;
  for (const auto& e : entries(state, "chat")) {
    if (e["kind"] == kind) out.push_back(e);
  }
  return out;
}
bool starts_with(const nlohmann::json& text, const std::string& prefix) {
  return text.is_string() && text.get<std::string>().rfind(prefix, 0) == 0;
}
// Whether `text` is digits, then `tail` (the shape of "12 ms"); a `tail` of ":" asks for a time, "HH:MM".
bool digits_then(const std::string& text, const std::string& tail) {
  const size_t end = text.find_first_not_of("0123456789");
  if (end == 0 || end == std::string::npos) return false;
  if (tail == ":") return end == 2 && text.size() == 5 && text[2] == ':' && std::isdigit(static_cast<unsigned char>(text[3])) &&
                          std::isdigit(static_cast<unsigned char>(text[4]));
  return text.substr(end) == tail;
}

// A value of the server information panel by its label ("-" while unknown, empty without the panel).
std::string info_value(const nlohmann::json& state, const std::string& label) {
  for (const auto& pair : entries(state, "serverInfo")) {
    if (pair[0] == label) return pair[1];
  }
  return {};
}

TEST_F(VelmoraUiDemo, TheFirstRunFillsTheConnectDialogFromTheLinkAndShowsALiveServer) {
  // The link on the command line fills the connect dialog, whose Cancel button has the focus (a link handler may
  // have started the program for a web page): connecting is a click on Connect.
  nlohmann::json state = page_shows("the dialog from the link", [&](const nlohmann::json& s) {
    return s["dialog"] == true && s["focus"].is_object() && s["focus"]["id"] == "connect-cancel" &&
           control(s, "connect-address")["value"] == "127.0.0.1:" + std::to_string(server->port()) &&
           control(s, "connect-nickname")["value"] == "amy";
  });
  ASSERT_FALSE(state.is_null()) << velmora->err();
  EXPECT_EQ(title(), "Connect - Velmora");
  EXPECT_TRUE(screen("demo_0_connect_dialog", [](const auto&) { return true; }));
  click(control(state, "connect-submit")["box"]);

  // The demo's tree: every channel and client, each with the picture of its state.
  state = page_shows("the demo's tree", [](const nlohmann::json& s) {
    for (const char* channel : {"Lobby", "Music", "Quiet Corner", "Secret room", "Small talk"}) {
      if (row_index(s, "channel", channel) < 0) return false;
    }
    for (const char* client : {"amy", "Alice", "Bob", "Carol", "Dave", "Erin"}) {
      if (row_index(s, "client", client) < 0) return false;
    }
    return true;
  });
  ASSERT_FALSE(state.is_null());
  EXPECT_TRUE(title_becomes("Velmora demo server - Velmora"));
  EXPECT_EQ(channel_of(state, "Alice"), "Lobby");
  EXPECT_EQ(channel_of(state, "Dave"), "Quiet Corner");
  EXPECT_GT(row(state, "channel", "Quiet Corner").value("depth", 0), row(state, "channel", "Music").value("depth", 0));
  EXPECT_TRUE(has_flag(state, "channel", "Secret room", "Password")) << shown(row(state, "channel", "Secret room"));
  EXPECT_TRUE(has_flag(state, "channel", "Small talk", "Channel full")) << shown(row(state, "channel", "Small talk"));
  EXPECT_TRUE(has_flag(state, "channel", "Lobby", "Channel"));
  EXPECT_TRUE(has_flag(state, "client", "Carol", "Away"));
  EXPECT_EQ(row(state, "client", "Carol")["tooltip"], "Away: Back in 10 minutes");
  EXPECT_TRUE(has_flag(state, "client", "Dave", "Microphone muted"));
  EXPECT_TRUE(has_flag(state, "client", "Erin", "Sound muted"));
  EXPECT_TRUE(has_flag(state, "client", "Erin", "Channel commander"));
  EXPECT_TRUE(has_flag(state, "client", "Bob", "Not talking"));

  // The server's chat, shown first: the welcome message at its top, its BB-code formatted, then the host's.
  state = page_shows("the welcome line", [](const nlohmann::json& s) {
    const auto welcome = chat_of_kind(s, "Welcome");
    return s["chatTitle"] == "Server chat of Velmora demo server" && welcome.size() == 1 &&
           starts_with(welcome[0]["text"]["text"], "Welcome to the Velmora demo server!") &&
           welcome[0]["text"]["elements"].get<int>() >= 3 && chat_of_kind(s, "Host message").size() == 1;
  });
  ASSERT_FALSE(state.is_null());
  EXPECT_EQ(entries(state, "chat")[0]["kind"], "Welcome");
  // The server's icon in its tab is asked for by its file's address in the server's area.
  bool icon = false;
  for (const auto& p : entries(state, "pictures")) icon = icon || starts_with(p["src"], "vl3image://icon_3632861594?server=");
  EXPECT_TRUE(icon) << shown(state["pictures"]);

  // Where Bob's row and his stream's Watch are before the poke comes (the poke is due 9 s after connecting).
  const auto watch_of = [](const nlohmann::json& s) {
    const nlohmann::json bob = row(s, "client", "Bob");
    const nlohmann::json streams = bob.is_object() ? bob.value("streams", nlohmann::json::array()) : nlohmann::json::array();
    return streams.size() == 1 && streams[0]["action"].is_object() ? streams[0]["action"]["box"] : nlohmann::json();
  };
  const nlohmann::json before_poke = page_shows("Bob's stream before the poke", [&](const nlohmann::json& s) {
    return !watch_of(s).is_null() && s["poke"] == "";
  });
  ASSERT_FALSE(before_poke.is_null());

  // Alice talks a little later: her talking mark shows while her speech is heard; Bob pokes.
  state = page_shows("Alice talking and Bob's poke", [](const nlohmann::json& s) {
    return talking(s, "Alice") && has_flag(s, "client", "Alice", "Talking") &&
           s["poke"].get<std::string>().find("Bob pokes you: Psst - there is a file for you") != std::string::npos;
  });
  ASSERT_FALSE(state.is_null()) << shown(server->events("demo_speech")) << " " << shown(server->events("demo_error"))
                                << velmora->err().substr(0, 20000);
  EXPECT_TRUE(screen("demo_1_first_screen", [&](const auto&) {
    const auto now = page();
    return talking(now, "Alice") && !now["poke"].get<std::string>().empty() && now["iconsPending"] == 0 &&
           !talking(now, "amy");
  }));
  EXPECT_GT(server->events("demo_speech").size(), 0u);
  // The poke's notice lies over the tab: the rows and the Watch a person is about to click stay where they were.
  EXPECT_EQ(watch_of(state), watch_of(before_poke)) << shown(state["poke"]);
  EXPECT_EQ(row(state, "client", "Bob")["box"], row(before_poke, "client", "Bob")["box"]);
  EXPECT_EQ(row(state, "channel", "Lobby")["box"], row(before_poke, "channel", "Lobby")["box"]);

  // The poke's notice has the focus: Return dismisses it.
  keys({"Return"});
  state = page_shows("the poke dismissed", [](const nlohmann::json& s) { return s["poke"] == ""; });
  ASSERT_FALSE(state.is_null());

  // Bob's line waits unread in the channel's conversation, with its time.
  state = page_shows("the channel's unread line", [](const nlohmann::json& s) { return !control(s, "Channel, 1 unread").is_null(); });
  ASSERT_FALSE(state.is_null());
  click(control(state, "Channel, 1 unread")["box"]);
  state = page_shows("Bob's line", [](const nlohmann::json& s) {
    return s["chatTitle"] == "Chat of the channel Lobby" &&
           chat_shows(s, "Bob", "Hi! Welcome to the demo. Try a double click on a channel, or the Files tab.");
  });
  ASSERT_FALSE(state.is_null());
  EXPECT_TRUE(digits_then(entries(state, "chat").back()["time"].get<std::string>(), ":"));
  EXPECT_TRUE(screen("demo_2_chat", [](const auto&) { return true; }));

  // The Lobby's file list holds the demo's file.
  click(control(state, "Files")["box"]);
  state = page_shows("the Lobby's files", [](const nlohmann::json& s) {
    return entries(s, "files").size() == 1 && entries(s, "files")[0] == "Welcome to Velmora.txt";
  });
  ASSERT_FALSE(state.is_null());
  EXPECT_TRUE(screen("demo_3_files", [](const auto&) { return true; }));

  // Back in the chat: every control of the server's tab has its name and the keyboard reaches it.
  click(control(state, "Chat")["box"]);
  ASSERT_FALSE(page_shows("the chat again", [](const nlohmann::json& s) { return !control(s, "chat-text").is_null(); }).is_null());
  expect_named_and_reachable("the demo server's tab");

  // Alice chosen in the tree: her panel shows her avatar, the demo's file of it fetched from the server's area
  // into the image cache.
  state = page();
  click(row(state, "client", "Alice")["box"]);
  const auto avatar_shown = [](const nlohmann::json& s) {
    for (const auto& p : entries(s, "pictures")) {
      if (p["className"] == "avatar" && starts_with(p["src"], "vlic://") && p["loaded"] == true) return true;
    }
    return false;
  };
  state = page_shows("Alice's avatar in her panel", avatar_shown);
  ASSERT_FALSE(state.is_null()) << shown(page()["pictures"]);
  EXPECT_TRUE(screen("demo_4_avatar", [&](const auto&) { return avatar_shown(page()); }));

  // A window 960 px wide (the half of a screen each --second window gets) still shows the whole talk bar: its
  // last buttons wrap rather than being cut off.
  tool({"xdotool", "windowsize", std::to_string(window), "960", "700"});
  const auto whole_in_960 = [](const nlohmann::json& s) {
    for (const char* name : {"Server info", "Disconnect", "Away"}) {
      const nlohmann::json c = control(s, name);
      if (c.is_null() || c["box"][2].get<double>() <= 0) return false;
      if (c["box"][0].get<double>() + c["box"][2].get<double>() > 960) return false;
    }
    return control(s, "Server info")["box"][1].get<double>() > 500;   // laid out for the new size, at the bottom
  };
  state = page_shows("the whole talk bar at 960 px", whole_in_960);
  EXPECT_FALSE(state.is_null()) << shown(page()["controls"]);
  EXPECT_TRUE(screen("demo_5_talk_bar_960", [&](const auto&) { return whole_in_960(page()); }));
}

// The small tree, Music with a password, channel descriptions and the server's figures on request.
class VelmoraUiEveryday : public VelmoraUiOnServer {
 protected:
  void configure(nlohmann::json& config) override {
    config["handshake"]["after_initserver"][0] =
        "channellist cid=1 cpid=0 channel_name=Lobby channel_flag_permanent=1 channel_flag_default=1"
        "|cid=2 cpid=0 channel_name=Music channel_flag_permanent=1 channel_flag_password=1"
        "|cid=3 cpid=2 channel_name=Quiet\\sCorner channel_flag_permanent=1";
    config["handshake"]["initserver"] = {{"virtualserver_hostmessage", "Be nice"}, {"virtualserver_hostmessage_mode", "1"}};
    config["handshake"]["replies"] = {
        {"channelgetdescription", {"notifychanneledited cid=2 reasonid=9 channel_description=Tunes\\sand\\s[b]talk[/b]"}},
        {"servergetvariables", {"notifyserverupdated virtualserver_uptime=7500 virtualserver_clientsonline=4"}}};
    config["admin"] = {{"plain_channel_passwords", {{"2", "pw"}}}};
  }
};

TEST_F(VelmoraUiEveryday, PasswordsDescriptionsServerFiguresAwayAndTheServersOwnLines) {
  nlohmann::json state = connect("everyday_0_start");
  ASSERT_FALSE(state.is_null()) << velmora->err();
  // The server's ok answers to the client's own commands are no errors: the server chat holds the welcome and
  // the host message alone, also after the administration opened; a server without bans has an empty list.
  state = page_shows("the welcome and host lines", [](const nlohmann::json& s) {
    return chat_of_kind(s, "Welcome").size() == 1 && chat_of_kind(s, "Host message").size() == 1;
  });
  ASSERT_FALSE(state.is_null());
  click(control(state, "Administration")["box"]);
  ASSERT_FALSE(page_shows("no bans", [](const nlohmann::json& s) {
    return !control(s, "admin-ban-name").is_null() && lists(s, "notes", "No bans.");
  }).is_null());
  click(control(page(), "Chat")["box"]);
  state = page_shows("the server chat again", [](const nlohmann::json& s) { return s["chatTitle"] == "Server chat of Velmora test server"; });
  ASSERT_FALSE(state.is_null());
  EXPECT_EQ(entries(state, "chat").size(), 2u) << shown(state["chat"]);
  EXPECT_TRUE(chat_of_kind(state, "Server").empty()) << shown(state["chat"]);
  EXPECT_TRUE(screen("everyday_1_no_ok_lines", [](const auto&) { return true; }));

  // Music chosen: its description, asked of the server, shows formatted.
  click(row(state, "channel", "Music")["box"]);
  state = page_shows("Music's description", [](const nlohmann::json& s) {
    return s["description"]["text"] == "Tunes and talk" && s["description"]["elements"] == 1;
  });
  ASSERT_FALSE(state.is_null());
  EXPECT_TRUE(screen("everyday_2_description", [](const auto&) { return true; }));

  // Joining Music asks its password in a field that has the focus; a wrong one says so and stays. The click that
  // chose Music must lie beyond the double-click interval, or it and the first press make the double click and
  // the second press, a third click, takes the focus back to the row.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  const nlohmann::json music = row(state, "channel", "Music")["box"];
  tool({"xdotool", "mousemove", "--window", std::to_string(window),
        std::to_string(music[0].get<int>() + music[2].get<int>() / 2), std::to_string(music[1].get<int>() + music[3].get<int>() / 2),
        "click", "--repeat", "2", "--delay", "80", "1"});
  state = page_shows("the password prompt", [](const nlohmann::json& s) { return s["focus"].is_object() && s["focus"]["id"] == "channel-password"; });
  ASSERT_FALSE(state.is_null());
  type_into("channel-password", "wrong");
  keys({"Return"});
  state = page_shows("the refusal", [](const nlohmann::json& s) {
    const auto& alerts = entries(s, "alerts");
    return alerts.size() == 1 && alerts[0] == "Wrong password for Music. Try again." && s["focus"].is_object() &&
           s["focus"]["id"] == "channel-password";
  });
  ASSERT_FALSE(state.is_null());
  EXPECT_EQ(channel_of(state, "amy"), "Lobby");
  EXPECT_TRUE(screen("everyday_3_wrong_password", [](const auto&) { return true; }));
  type_into("channel-password", "pw");
  keys({"Return"});
  state = page_shows("amy in Music", [](const nlohmann::json& s) { return channel_of(s, "amy") == "Music" && entries(s, "alerts").empty(); });
  ASSERT_FALSE(state.is_null());
  // This desktop has no keyring: the window says that the password Music took is kept for this session only.
  state = page_shows("the keyring notice", [](const nlohmann::json& s) {
    return starts_with(s["keyringNotice"], "Channel passwords are kept for this session only: no unlocked keyring was found.");
  });
  ASSERT_FALSE(state.is_null());
  EXPECT_TRUE(screen("everyday_3_keyring_notice", [](const auto&) { return true; }));
  click(control(state, "keyring-dismiss")["box"]);
  ASSERT_FALSE(page_shows("the keyring notice dismissed", [](const nlohmann::json& s) { return s["keyringNotice"] == ""; }).is_null());

  // The server's information: its version and platform, its uptime and clients from the server, the own ping.
  ASSERT_FALSE(click_until("Server info", "the server's information", [](const nlohmann::json& s) {
    return !entries(s, "serverInfo").empty();
  }).is_null());
  state = page_shows("the server's figures", [](const nlohmann::json& s) {
    return info_value(s, "Version") == "3.13.7 [Build: 1700000000]" && info_value(s, "Platform") == "Linux" &&
           starts_with(info_value(s, "Running for"), "2 h 5 min") && info_value(s, "Clients online") == "4 of 32" &&
           digits_then(info_value(s, "Your ping"), " ms");
  });
  ASSERT_FALSE(state.is_null()) << shown(page()["serverInfo"]);
  EXPECT_TRUE(screen("everyday_4_server_info", [](const auto&) { return true; }));
  ASSERT_FALSE(click_until("Server info", "the information closed", [](const nlohmann::json& s) {
    return entries(s, "serverInfo").empty();
  }).is_null());

  // Away with a message: the server is told, and once it says so the talk bar and the own row show it.
  ASSERT_FALSE(click_until("Away", "the away message's field", [](const nlohmann::json& s) {
    return s["focus"].is_object() && s["focus"]["id"] == "away-message";
  }).is_null());
  type("lunch");
  keys({"Return"});
  const auto away = server->wait_for("command", 60s, [](const nlohmann::json& e) {
    return e["word"] == "clientupdate" && e["text"].get<std::string>().find("client_away=1") != std::string::npos;
  });
  ASSERT_TRUE(away.has_value()) << shown(page());
  EXPECT_NE((*away)["text"].get<std::string>().find("client_away_message=lunch"), std::string::npos) << (*away)["text"];
  send("notifyclientupdated clid=2 client_away=1 client_away_message=lunch");
  state = page_shows("amy away", [](const nlohmann::json& s) {
    return has_flag(s, "client", "amy", "Away") && shown(s).find("Away: lunch") != std::string::npos;
  });
  ASSERT_FALSE(state.is_null());

  // Carol's panel: her away message, and her volume in dB as the slider moves.
  send("notifyclientupdated clid=5 client_away=1 client_away_message=Back\\ssoon");
  click(row(page(), "client", "Carol")["box"]);
  state = page_shows("Carol's panel", [](const nlohmann::json& s) {
    return s["away"] == "Away: Back soon" && control(s, "client-volume")["value"] == "0" && s["volume"] == "0 dB";
  });
  ASSERT_FALSE(state.is_null()) << shown(page());
  // The panel fills in as the server answers: the slider is clicked until it has the focus.
  ASSERT_FALSE(click_until("client-volume", "the slider focused", [](const nlohmann::json& s) {
    return s["focus"].is_object() && s["focus"]["id"] == "client-volume";
  }).is_null());
  keys({"Home", "Right", "Right", "Right"});
  state = page_shows("the volume at -37 dB", [](const nlohmann::json& s) {
    return control(s, "client-volume")["value"] == "-37" && s["volume"] == "-37 dB";
  });
  ASSERT_FALSE(state.is_null());
  EXPECT_TRUE(screen("everyday_5_away_and_volume", [](const auto&) { return true; }));

  // Back from away (an away client sends no voice): the server is told.
  click(control(page(), "Back")["box"]);
  ASSERT_TRUE(server->wait_for("command", 60s, [](const nlohmann::json& e) {
    return e["word"] == "clientupdate" && e["text"].get<std::string>().find("client_away=0") != std::string::npos;
  }).has_value()) << shown(page());
  send("notifyclientupdated clid=2 client_away=0 client_away_message");
  ASSERT_FALSE(page_shows("amy back", [](const nlohmann::json& s) { return !has_flag(s, "client", "amy", "Away"); }).is_null());

  // Continuous transmission sends what the microphone hears, silence too, without the detector.
  const auto voices = [&] { return server->events("voice").size(); };
  const size_t quiet = voices();
  choose("talk-mode", "continuous");
  EXPECT_TRUE(eventually([&] { return voices() > quiet + 20; }, 60s)) << "no voice in continuous transmission";
  state = page_shows("continuous transmission", [](const nlohmann::json& s) { return control(s, "talk-mode")["value"] == "continuous"; });
  ASSERT_FALSE(state.is_null());
  EXPECT_TRUE(screen("everyday_6_continuous", [](const auto&) { return true; }));
}

// The connection lost and back: the server stopped by its pid, and started again on the same port.
TEST_F(VelmoraUiEveryday, ALostConnectionShowsAHintAndComesBackInItsTabIntoItsChannelWithItsModes) {
  nlohmann::json state = connect("reconnect_0_start");
  ASSERT_FALSE(state.is_null()) << velmora->err();
  // In Music (with its password), microphone muted, push to talk.
  const nlohmann::json music = row(state, "channel", "Music")["box"];
  tool({"xdotool", "mousemove", "--window", std::to_string(window),
        std::to_string(music[0].get<int>() + music[2].get<int>() / 2), std::to_string(music[1].get<int>() + music[3].get<int>() / 2),
        "click", "--repeat", "2", "--delay", "80", "1"});
  ASSERT_FALSE(page_shows("the password prompt", [](const nlohmann::json& s) {
    return s["focus"].is_object() && s["focus"]["id"] == "channel-password";
  }).is_null());
  type_into("channel-password", "pw");
  keys({"Return"});
  ASSERT_FALSE(page_shows("amy in Music", [](const nlohmann::json& s) { return channel_of(s, "amy") == "Music"; }).is_null());
  // The keyring notice (this desktop has none) comes once, here; dismissed, it does not come back with the reconnect.
  const nlohmann::json notice = page_shows("the keyring notice", [](const nlohmann::json& s) { return s["keyringNotice"] != ""; });
  ASSERT_FALSE(notice.is_null());
  click(control(notice, "keyring-dismiss")["box"]);
  ASSERT_FALSE(page_shows("the keyring notice dismissed", [](const nlohmann::json& s) { return s["keyringNotice"] == ""; }).is_null());
  click(control(page(), "Mute microphone")["box"]);
  ASSERT_TRUE(server->wait_for("command", 60s, [](const nlohmann::json& e) {
    return e["word"] == "clientupdate" && e["text"].get<std::string>().find("client_input_muted=1") != std::string::npos;
  }).has_value());
  send("notifyclientupdated clid=2 client_input_muted=1");
  choose("talk-mode", "ptt");
  state = page_shows("the modes set", [](const nlohmann::json& s) {
    return control(s, "talk-mode")["value"] == "ptt" && has_flag(s, "client", "amy", "Microphone muted");
  });
  ASSERT_FALSE(state.is_null());

  // The server stops (its process held by its pid, so its port stays taken and says nothing): within a few
  // seconds the tab says it does not answer. Then it ends, and the tab says that it tries again.
  const uint16_t port = server->port();
  const pid_t pid = server->pid();
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  state = page_shows("the server not answering", [](const nlohmann::json& s) { return s["talkStatus"] == "The server is not answering…"; });
  EXPECT_FALSE(state.is_null());
  EXPECT_TRUE(screen("reconnect_1_not_answering", [](const auto&) { return true; }));
  kill(pid, SIGTERM);
  kill(pid, SIGCONT);
  server.reset();
  state = page_shows("the reconnect's wait", [](const nlohmann::json& s) {
    const std::string text = s["talkStatus"];
    const std::string lead = "Connection lost. Trying again in ";
    return text.rfind(lead, 0) == 0 && digits_then(text.substr(lead.size()), " s…");
  });
  ASSERT_FALSE(state.is_null());
  EXPECT_TRUE(screen("reconnect_2_trying_again", [](const auto&) { return true; }));

  // Back on the same port: the next attempt connects in the same tab and asks for Music with its password, where
  // the server puts it (it takes the password), and the mute (which the connection starts with) and push to talk
  // are as they were.
  server_options.port = port;
  server = std::make_unique<velmora_test::Voice_Server_Process>(server_options);
  const auto init = server->wait_for("command", 120s, [](const nlohmann::json& e) { return e["word"] == "clientinit"; });
  ASSERT_TRUE(init.has_value()) << shown(page());
  EXPECT_NE((*init)["text"].get<std::string>().find("client_default_channel=\\/2"), std::string::npos) << (*init)["text"];
  EXPECT_NE((*init)["text"].get<std::string>().find("client_nickname=amy"), std::string::npos);
  EXPECT_NE((*init)["text"].get<std::string>().find("client_input_muted=1"), std::string::npos) << (*init)["text"];
  state = page_shows("amy back in Music", [](const nlohmann::json& s) {
    return channel_of(s, "amy") == "Music" && s["talkStatus"] == "" && entries(s, "tabs").size() == 1 &&
           control(s, "talk-mode")["value"] == "ptt" && s["keyringNotice"] == "" &&
           has_flag(s, "client", "amy", "Microphone muted");
  });
  ASSERT_FALSE(state.is_null());
  EXPECT_TRUE(screen("reconnect_3_back", [](const auto&) { return true; }));
}

// Two tabs of one server, a dead tab used again from the recent servers, and a transfer the server never starts.
class VelmoraUiTabs : public VelmoraUiOnServer {};

TEST_F(VelmoraUiTabs, ARecentServerUsesItsDeadTabAndTwoTabsOfOneServerAreToldApart) {
  nlohmann::json state = connect("tabs_0_start");
  ASSERT_FALSE(state.is_null()) << velmora->err();
  // The server ends the connection (the client kicked): the tab stays, dead; the start page lists the server by
  // its name with its address, and connecting from there uses the dead tab again.
  send("notifyclientleftview cfid=1 ctid=0 reasonid=5 reasonmsg=bye clid=2");
  state = page_shows("the dead tab", [](const nlohmann::json& s) { return control(s, "Close tab").is_object(); });
  ASSERT_FALSE(state.is_null()) << shown(page());
  click(control(state, "Start")["box"]);
  const std::string address = "127.0.0.1:" + std::to_string(server->port());
  state = page_shows("the recent server by name", [&](const nlohmann::json& s) {
    const auto& recent = entries(s, "recent");
    return !recent.empty() && recent[0]["name"] == "Velmora test server" && recent[0]["address"] == address;
  });
  ASSERT_FALSE(state.is_null());
  EXPECT_TRUE(screen("tabs_1_recent_by_name", [](const auto&) { return true; }));
  click(control(state, "Connect to Velmora test server")["box"]);
  ASSERT_TRUE(title_becomes("Connect - Velmora"));
  keys({"Return"});
  state = page_shows("the dead tab connected again", [](const nlohmann::json& s) {
    return entries(s, "tabs").size() == 1 && row_index(s, "client", "amy") >= 0 && control(s, "Disconnect").is_object();
  });
  ASSERT_FALSE(state.is_null());

  // A second connection to the same server as another nickname: two tabs, each with its nickname.
  click(control(state, "Connect to a server")["box"]);
  ASSERT_TRUE(title_becomes("Connect - Velmora"));
  type(address);
  keys({"Tab", "ctrl+a"});
  type("amy_too");
  keys({"Return"});
  state = page_shows("two tabs told apart", [](const nlohmann::json& s) {
    const auto& tabs = entries(s, "tabs");
    return tabs.size() == 2 && tabs[0]["title"] == "Velmora test server" && tabs[0]["nickname"] == "amy" &&
           tabs[1]["title"] == "Velmora test server" && tabs[1]["nickname"] == "amy_too";
  });
  ASSERT_FALSE(state.is_null());
  EXPECT_TRUE(screen("tabs_2_two_of_one_server", [](const auto&) { return true; }));
}

TEST_F(VelmoraUiTabs, ADownloadTheServerNeverStartsEndsWithAnErrorAfterABoundedWait) {
  velmora_test::write_file(files.path() / "channel_1" / "stuck.bin", velmora_test::random_bytes(4000, 3));
  ASSERT_TRUE(server->request({{"cmd", "ft_faults"}, {"rules", {{{"match", "stuck.bin"}, {"silence_after", 0}}}}}));
  nlohmann::json state = connect("stuck_0_start");
  ASSERT_FALSE(state.is_null()) << velmora->err();
  click(control(state, "Files")["box"]);
  state = page_shows("the file", [](const nlohmann::json& s) { return entries(s, "files").size() == 1; });
  ASSERT_FALSE(state.is_null());
  click(control(state, "Download")["box"]);
  ASSERT_FALSE(page_shows("the download waiting", [](const nlohmann::json& s) {
    const auto& t = entries(s, "transfers");
    return t.size() == 1 && t[0]["state"] == "running";
  }).is_null());
  EXPECT_TRUE(screen("stuck_1_waiting", [](const auto&) { return true; }));
  // Without a byte the row ends with an error within half a minute (the library's own stall limit, or the
  // page's wait for the first byte, whichever comes first), and its Cancel goes.
  bool failed = eventually([&] {
    const nlohmann::json now = page();
    const auto& t = entries(now, "transfers");
    if (t.size() != 1 || t[0]["state"] != "failed") return false;
    const std::string text = t[0]["text"]["text"];
    return text.find("File transfer connection timeout") != std::string::npos ||
           text.find("lost file transfer connection") != std::string::npos;
  }, 90s);
  EXPECT_TRUE(failed) << shown(page()["transfers"]);
  EXPECT_TRUE(control(page(), "Cancel").is_null());
  EXPECT_TRUE(screen("stuck_2_failed", [](const auto&) { return true; }));
}

// A second sound card and microphone, for the settings to read back what is open.
class VelmoraUiSoundSettings : public VelmoraUiOnServer {
 protected:
  std::vector<std::string> pulse_modules() override {
    return {"module-null-sink sink_name=spk2 rate=48000 sink_properties=device.description=Headset",
            "module-null-source source_name=mic rate=48000 description=Microphone"};
  }
};

TEST_F(VelmoraUiSoundSettings, TheSettingsReadBackWhatIsInEffectAndTheMicrophoneTestRecordsAndPlaysBack) {
  nlohmann::json state = connect("sound_0_start");
  ASSERT_FALSE(state.is_null()) << velmora->err();
  click(control(state, "Settings")["box"]);
  state = page_shows("the devices", [](const nlohmann::json& s) { return control(s, "settings-device-0")["options"].size() == 3; });
  ASSERT_FALSE(state.is_null());
  // The idle meter of a silent microphone is empty.
  state = page_shows("the silent meter", [](const nlohmann::json& s) {
    return s["meter"].is_object() && s["meter"]["value"] == -50 && s["meter"]["width"] == 0;
  });
  ASSERT_FALSE(state.is_null()) << shown(page()["meter"]);
  choose("settings-device-0", "spk2");
  ASSERT_FALSE(page_shows("the headset", [](const nlohmann::json& s) { return control(s, "settings-device-0")["value"] == "spk2"; }).is_null());
  // The switches as the library has them; noise suppression switched the other way.
  state = page_shows("the switches read back", [](const nlohmann::json& s) {
    return control(s, "settings-denoise")["disabled"] == false;
  });
  ASSERT_FALSE(state.is_null());
  const bool noise = control(state, "settings-denoise")["checked"] == true;
  // The switch lies below the settings' first screen (the text size comes before the sound).
  click(control(into_view("settings-denoise"), "settings-denoise")["box"]);
  ASSERT_FALSE(page_shows("the switch changed", [&](const nlohmann::json& s) {
    return control(s, "settings-denoise")["checked"] == !noise;
  }).is_null());
  // Away to the server's tab and back: the settings show the headset and the switch as they are in effect.
  click(control(page(), "Velmora test server")["box"]);
  ASSERT_FALSE(page_shows("the server's tab", [](const nlohmann::json& s) { return !control(s, "Disconnect").is_null(); }).is_null());
  click(control(page(), "Settings")["box"]);
  state = page_shows("the settings as in effect", [&](const nlohmann::json& s) {
    return control(s, "settings-device-0")["value"] == "spk2" && control(s, "settings-denoise")["checked"] == !noise;
  });
  ASSERT_FALSE(state.is_null()) << shown(page());
  EXPECT_TRUE(screen("sound_1_read_back", [](const auto&) { return true; }));

  // The microphone test: record, then play back, then stop, each step told.
  for (const auto& [button, status] : std::vector<std::pair<std::string, std::string>>{
           {"Test microphone", "Recording… speak now."}, {"Stop and play back", "Playing back what was recorded."},
           {"Stop the test", "Records what the microphone hears, then plays it back."}}) {
    state = into_view(button);
    ASSERT_FALSE(state.is_null()) << shown(page());
    click(control(state, button)["box"]);
    ASSERT_FALSE(page_shows(status, [&](const nlohmann::json& s) { return lists(s, "statuses", status); }).is_null()) << shown(page());
    if (button == "Stop and play back") {
      EXPECT_TRUE(screen("sound_2_microphone_test", [](const auto&) { return true; }));
    }
  }
  EXPECT_TRUE(entries(page(), "alerts").empty()) << shown(page());
}

// The hotkey helper that velmora started, ended by its pid.
pid_t child_named(pid_t parent, const std::string& name) {
  DIR* proc = opendir("/proc");
  if (!proc) return -1;
  pid_t found = -1;
  while (dirent* entry = readdir(proc)) {
    const std::string pid = entry->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && line.substr(open + 1, close - open - 1) == name) found = std::stoi(pid);
  }
  closedir(proc);
  return found;
}

TEST_F(VelmoraUi, WhenTheHotkeyHelperHasEndedTheHotkeySettingsSaySo) {
  ASSERT_TRUE(start_page_shown("helper_0_start"));
  pid_t helper = -1;
  ASSERT_TRUE(eventually([&] { return (helper = child_named(velmora->pid(), "tapsentry")) > 0; }, 60s))
      << "velmora started no hotkey helper";
  kill(helper, SIGTERM);
  keys({"shift+Tab", "Return"});
  ASSERT_TRUE(title_becomes("Settings - Velmora"));
  nlohmann::json state = page_shows("the hotkeys", [](const nlohmann::json& s) {
    return !control(s, "Record the keys of Push to talk").is_null();
  });
  ASSERT_FALSE(state.is_null());
  click(control(state, "Record the keys of Push to talk")["box"]);
  state = page_shows("the helper missing", [](const nlohmann::json& s) {
    const auto& alerts = entries(s, "alerts");
    return alerts.size() == 1 && starts_with(alerts[0], "The hotkey helper (tapsentry) is not running");
  });
  ASSERT_FALSE(state.is_null());
  EXPECT_EQ(hotkey_keys(state, "hotkey-talk"), "none");
  EXPECT_TRUE(screen("helper_1_missing", [](const auto&) { return true; }));
}

}  // namespace
