// What a person sees of the chat, the keys and the page's words in the real velmora window, with the test voice
// server: a private answer follows its partner's unique id over each road that renumbers the clients and never
// reaches whoever took his old number; a chat line sent to a server that went silent says that it waits, and each
// that fails stays with its text; the text size from the keys and the settings, kept across a start, with the
// layout holding at 150 % and a lost tab that still says what it was; the keys between and out of server tabs, a
// background tab's mark and the "+" tooltip that goes with the dialog it opens. Screenshots in the test's output.
#include <signal.h>

#include "ui_window.h"

namespace {

using namespace std::chrono_literals;
using namespace velmora_ui_window;
using velmora_e2e::eventually;

// The small tree with the administration side, which hands the own texts back as a server does.
class VelmoraUiChat : public VelmoraUiOnServer {
 protected:
  void configure(nlohmann::json& config) override { config["admin"] = nlohmann::json::object(); }

  // The small tree after initserver with Eve on Bob's number (8) and Bob gone.
  static nlohmann::json tree_with_eve_as_8() {
    nlohmann::json texts = kTree;
    texts[2] = "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=8 client_nickname=Eve client_unique_identifier=eve=";
    return texts;
  }
  // The server ended by its pid and started again on its port, its tree after initserver `tree` from then on.
  void restart_server(const nlohmann::json& tree) {
    const uint16_t port = server->port();
    server.reset();
    server_options.port = port;
    server_options.config["handshake"]["after_initserver"] = tree;
    server = std::make_unique<velmora_test::Voice_Server_Process>(server_options);
  }
  // The texts the server got (its "sendtextmessage" commands), oldest first.
  std::vector<std::string> texts_sent() const {
    std::vector<std::string> out;
    for (const auto& e : server->events("command")) {
      if (e["word"] == "sendtextmessage") out.push_back(e["text"]);
    }
    return out;
  }
  static bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
  // The chat entry shown with that text (null when none).
  static nlohmann::json chat_line(const nlohmann::json& s, const std::string& text) {
    for (const auto& e : entries(s, "chat")) {
      if (e["text"]["text"] == text) return e;
    }
    return nullptr;
  }
  static bool connection_lost(const nlohmann::json& s) {
    return s["talkStatus"].get<std::string>().rfind("Connection lost. Trying again in ", 0) == 0;
  }
};

// The roads that renumber the clients while a private answer waits in its line.
enum class Road { Leaves, Reconnects, ServerRestarts };

class VelmoraUiPrivate : public VelmoraUiChat, public ::testing::WithParamInterface<Road> {};

// Bob asks amy privately; amy types her answer; Bob goes while Eve takes his number 8 (he leaves and Eve comes;
// the connection is lost and comes back; the server restarts). The conversation is Bob's still, can be read but
// not sent into, and Return sends nothing; back as 11, he gets the answer. Nothing ever goes to 8.
TEST_P(VelmoraUiPrivate, APrivateAnswerFollowsItsPartnerAndNeverReachesWhoeverTookHisNumber) {
  const Road road = GetParam();
  nlohmann::json state = connect("private_0_connected");
  ASSERT_FALSE(state.is_null()) << velmora->err();
  send("notifytextmessage targetmode=1 msg=are\\syou\\sthere? target=2 invokerid=8 invokername=Bob invokeruid=bob=");
  state = page_shows("Bob's conversation", [](const auto& s) { return !control(s, "Bob, 1 unread").is_null(); });
  ASSERT_FALSE(state.is_null());
  click(control(state, "Bob, 1 unread")["box"]);
  ASSERT_FALSE(page_shows("Bob's question", [](const auto& s) {
    return s["chatTitle"] == "Private chat with Bob" && chat_shows(s, "Bob", "are you there?");
  }).is_null());
  type_into("chat-text", "yes, here");

  const std::string gone_note = "Bob is not on the server now: nothing written here reaches them until they are back.";
  switch (road) {
    case Road::Leaves:
      send("notifyclientleftview cfid=1 ctid=0 reasonid=8 reasonmsg=bye clid=8");
      send("notifycliententerview cfid=0 ctid=1 reasonid=0 clid=8 client_nickname=Eve client_unique_identifier=eve=");
      break;
    case Road::Reconnects: {
      // The server forgets the connection (it answers none of its packets any more) and gives the next one the
      // tree with Eve on 8: the library declares the connection lost, the page connects again.
      nlohmann::json handshake = server_options.config["handshake"];
      handshake["after_initserver"] = tree_with_eve_as_8();
      ASSERT_TRUE(server->request({{"cmd", "handshake"}, {"settings", handshake}}));
      ASSERT_TRUE(server->request({{"cmd", "forget"}}));
      ASSERT_FALSE(page_shows("the connection lost", connection_lost, 90s).is_null());
      break;
    }
    case Road::ServerRestarts:
      EXPECT_EQ(texts_sent(), std::vector<std::string>{});
      restart_server(tree_with_eve_as_8());
      break;
  }
  state = page_shows("Bob gone, Eve on his number", [&](const auto& s) {
    return row_index(s, "client", "Eve") >= 0 && row_index(s, "client", "Bob") < 0 &&
           s["chatTitle"] == "Private chat with Bob" && lists(s, "statuses", gone_note) &&
           control(s, "chat-text")["value"] == "yes, here" && control(s, "Send")["disabled"] == true;
  }, 120s);
  ASSERT_FALSE(state.is_null()) << shown(page());
  EXPECT_TRUE(screen("private_1_gone", [](const auto&) { return true; }));
  keys({"Return"});

  send("notifycliententerview cfid=0 ctid=1 reasonid=0 clid=11 client_nickname=Bob client_unique_identifier=bob=");
  ASSERT_FALSE(page_shows("Bob back", [&](const auto& s) {
    return row_index(s, "client", "Bob") >= 0 && !lists(s, "statuses", gone_note) &&
           control(s, "chat-text")["value"] == "yes, here" && control(s, "Send")["disabled"] == false;
  }).is_null());
  keys({"Return"});
  const auto text = command("sendtextmessage");
  ASSERT_TRUE(text.has_value()) << shown(page());
  EXPECT_TRUE(has((*text)["text"], "target=11") && has((*text)["text"], "msg=yes,\\shere")) << (*text)["text"];
  ASSERT_FALSE(page_shows("the answer in Bob's conversation", [](const auto& s) {
    return chat_shows(s, "amy", "yes, here") && control(s, "chat-text")["value"] == "";
  }).is_null());
  EXPECT_TRUE(screen("private_2_back", [](const auto&) { return true; }));
  for (const auto& sent : texts_sent()) EXPECT_FALSE(has(sent, "target=8")) << sent;
}

INSTANTIATE_TEST_SUITE_P(Roads, VelmoraUiPrivate,
                         ::testing::Values(Road::Leaves, Road::Reconnects, Road::ServerRestarts),
                         [](const ::testing::TestParamInfo<Road>& info) {
                           return std::string(info.param == Road::Leaves ? "PartnerLeaves"
                                              : info.param == Road::Reconnects ? "ConnectionComesBack"
                                                                               : "ServerRestarts");
                         });

// The server stops answering (held by its pid): a line sent shows in the conversation as waiting; once the tab
// says the server is not answering, the next line says at once that it waits for it. The server ends: each line
// says it was not sent, with its own text, and the line to write in is empty. Back, one is sent again and is the
// server's copy.
TEST_F(VelmoraUiChat, ALineSentToASilentServerWaitsAndEachThatFailsStaysWithItsText) {
  nlohmann::json state = connect("silent_0_connected");
  ASSERT_FALSE(state.is_null()) << velmora->err();
  const std::string waits = english_text("chat.waiting");
  ASSERT_EQ(kill(server->pid(), SIGSTOP), 0);
  type_into("chat-text", "Is anyone on the second server");
  keys({"Return"});
  state = page_shows("the first line waiting", [&](const auto& s) {
    const nlohmann::json line = chat_line(s, "Is anyone on the second server");
    return line.is_object() && line["sending"] == "pending" && control(s, "chat-text")["value"] == "";
  });
  ASSERT_FALSE(state.is_null());
  EXPECT_TRUE(screen("silent_1_sending", [](const auto&) { return true; }));
  ASSERT_FALSE(page_shows("not answering", [&](const auto& s) {
    return s["talkStatus"] == english_text("status.notAnswering") &&
           chat_line(s, "Is anyone on the second server")["mark"] == waits;
  }).is_null());
  type_into("chat-text", "hello?");
  keys({"Return"});
  // The first picture with the second line already says that it waits.
  state = page_shows("the second line", [&](const auto& s) { return chat_line(s, "hello?").is_object(); });
  ASSERT_FALSE(state.is_null());
  EXPECT_EQ(chat_line(state, "hello?")["mark"], waits) << shown(state);
  EXPECT_TRUE(screen("silent_2_waits", [](const auto&) { return true; }));

  // The server ends without waking: let go first, it would read the two lines waiting in its socket before its
  // handler of the end ran, and answer them (seen under load: both lines then stood as sent).
  const pid_t stopped = server->pid();
  kill(stopped, SIGKILL);
  const std::string lost = "Not sent. " + english_text("chat.failure.lost");
  state = page_shows("both lines not sent", [&](const auto& s) {
    return chat_line(s, "Is anyone on the second server")["mark"] == lost && chat_line(s, "hello?")["mark"] == lost &&
           control(s, "chat-text")["value"] == "";
  }, 90s);
  ASSERT_FALSE(state.is_null()) << shown(page());
  EXPECT_TRUE(screen("silent_3_not_sent", [](const auto&) { return true; }));

  restart_server(kTree);
  ASSERT_FALSE(page_shows("the tab back", [](const auto& s) {
    return s["talkStatus"] == "" && row_index(s, "client", "Bob") >= 0;
  }, 90s).is_null());
  ASSERT_FALSE(click_until("Send again: Is anyone on the second server", "the line sent", [](const auto& s) {
    const nlohmann::json line = chat_line(s, "Is anyone on the second server");
    return line.is_object() && line["sending"] == "sent" && line["mark"] == "";
  }).is_null());
  const auto texts = texts_sent();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_TRUE(has(texts[0], "msg=Is\\sanyone\\son\\sthe\\ssecond\\sserver")) << texts[0];
  click(control(page(), "Discard: hello?")["box"]);
  state = page_shows("the other line discarded", [](const auto& s) { return chat_line(s, "hello?").is_null(); });
  ASSERT_FALSE(state.is_null());
  int own = 0;
  for (const auto& e : entries(state, "chat")) own += e["from"]["text"] == "amy";
  EXPECT_EQ(own, 1) << "the server's copy is the line shown, not a second one";
  EXPECT_TRUE(screen("silent_4_sent_again", [](const auto&) { return true; }));
}

// The controls of a server tab's bars (the tabs, the side's modes, the conversations, the line, the talk bar),
// each inside the window, where a click reaches it, none over another: '' when the layout holds, else what broke.
std::string layout_faults(const nlohmann::json& s) {
  const std::vector<std::string> keys = {"Start", "Connect to a server", "Bookmarks", "Settings", "Chat", "Files",
                                         "Server", "Channel", "chat-text", "Send", "Mute microphone", "Mute sound",
                                         "talk-mode", "Away", "Server info", "Disconnect"};
  const auto [width, height] = std::pair<int, int>(s["viewport"][0], s["viewport"][1]);
  std::string faults;
  std::vector<std::pair<std::string, nlohmann::json>> boxes;
  for (const auto& key : keys) {
    const nlohmann::json c = control(s, key);
    if (c.is_null()) {
      faults += key + " missing; ";
      continue;
    }
    const nlohmann::json box = c["box"];
    const int x = box[0], y = box[1], w = box[2], h = box[3];
    if (x < 0 || y < 0 || x + w > width || y + h > height || w == 0) faults += key + " outside " + box.dump() + "; ";
    if (c["onTop"] != true) faults += key + " covered; ";
    for (const auto& [other, b] : boxes) {
      const bool apart = x >= b[0].get<int>() + b[2].get<int>() || b[0].get<int>() >= x + w ||
                         y >= b[1].get<int>() + b[3].get<int>() || b[1].get<int>() >= y + h;
      if (!apart) faults += key + " over " + other + "; ";
    }
    boxes.emplace_back(key, box);
  }
  return faults;
}

// Ctrl+plus three times makes the text 150 %: the server tab's bars hold (nothing outside the window, covered or
// over another). The settings show the size and choose another; Ctrl+0 and Ctrl+minus change it; the size is
// kept for the next start. Lost at 150 %, the tab says so whole (its seconds too), its tree says why it is empty
// and its channel's conversation keeps its name.
TEST_F(VelmoraUiChat, TheTextFollowsTheChosenSizeKeptAcrossAStartAndTheLayoutHoldsAt150) {
  nlohmann::json state = connect("size_0_connected");
  ASSERT_FALSE(state.is_null()) << velmora->err();
  EXPECT_EQ(state["rootFontSize"], 14);
  keys({"ctrl+plus", "ctrl+plus", "ctrl+plus", "ctrl+plus"});
  state = page_shows("the text at 150 %", [](const auto& s) { return s["rootFontSize"] == 21; });
  ASSERT_FALSE(state.is_null());
  state = page_shows("the layout held", [](const auto& s) { return layout_faults(s).empty(); }, 10s);
  EXPECT_FALSE(state.is_null()) << layout_faults(page());
  EXPECT_TRUE(screen("size_1_server_150", [](const auto&) { return true; }));

  click(control(page(), "Channel")["box"]);
  ASSERT_FALSE(page_shows("the channel's conversation", [](const auto& s) {
    return s["chatTitle"] == "Chat of the channel Lobby";
  }).is_null());
  const pid_t pid = server->pid();
  kill(pid, SIGTERM);
  state = page_shows("the lost tab", [](const auto& s) {
    return connection_lost(s) && s["talkStatusCut"] == false && s["chatTitle"] == "Chat of the channel Lobby" &&
           lists(s, "notes", english_text("tree.lost"));
  }, 90s);
  ASSERT_FALSE(state.is_null()) << shown(page());
  EXPECT_TRUE(screen("size_2_lost_150", [](const auto&) { return true; }));

  click(control(page(), "Settings")["box"]);
  state = page_shows("the settings at 150 %", [](const auto& s) { return control(s, "settings-text-size")["value"] == "150"; });
  ASSERT_FALSE(state.is_null());
  EXPECT_TRUE(screen("size_3_settings_150", [](const auto&) { return true; }));
  choose("settings-text-size", "125");
  ASSERT_FALSE(page_shows("the text at 125 %", [](const auto& s) { return s["rootFontSize"] == 17.5; }).is_null());
  keys({"ctrl+0"});
  ASSERT_FALSE(page_shows("the usual size", [](const auto& s) { return s["rootFontSize"] == 14; }).is_null());
  keys({"ctrl+minus"});
  ASSERT_FALSE(page_shows("the text at 90 %", [](const auto& s) {
    return s["rootFontSize"] == 12.6 && control(s, "settings-text-size")["value"] == "90";
  }).is_null());
  keys({"ctrl+plus", "ctrl+plus", "ctrl+plus", "ctrl+plus"});
  ASSERT_FALSE(page_shows("150 % again", [](const auto& s) { return s["rootFontSize"] == 21; }).is_null());

  restart_velmora();
  ASSERT_FALSE(page_shows("150 % after the start", [](const auto& s) {
    return s["rootFontSize"] == 21 && s["view"] == "start";
  }).is_null());
  EXPECT_TRUE(screen("size_4_start_150", [](const auto& s) { return s.count(kBrand) > 300000; }));
}

// Two tabs of the server: Ctrl+Tab and Ctrl+Shift+Tab move between them, round; the background tab is marked
// while its server does not answer. Ctrl+W on the tab with a running download asks as its Disconnect does, and
// staying keeps both; on the other tab it closes it. The "+" tooltip shows while the pointer rests on it and goes
// with the click that opens the dialog.
TEST_F(VelmoraUiChat, CtrlTabMovesBetweenServerTabsAndCtrlWClosesOneAskingAsDisconnectDoes) {
  const std::string song = velmora_test::random_bytes(600000, 31);
  velmora_test::write_file(files.path() / "channel_1" / "song.ogg", song);
  ASSERT_TRUE(server->request({{"cmd", "ft_faults"}, {"rules", {{{"match", "song.ogg"}, {"throttle", 2000}}}}}));
  nlohmann::json state = connect("keys_0_connected");
  ASSERT_FALSE(state.is_null()) << velmora->err();
  click(control(state, "Files")["box"]);
  state = page_shows("the channel's files", [](const auto& s) { return lists(s, "files", "song.ogg"); });
  ASSERT_FALSE(state.is_null());
  click(control(state, "Download")["box"]);
  ASSERT_FALSE(page_shows("the download under way", [](const auto& s) {
    const auto& transfers = entries(s, "transfers");
    return transfers.size() == 1 && transfers[0]["state"] == "running" && transfers[0]["value"] > 0;
  }).is_null());

  // The pointer rests on "+": its tooltip; the click opens the dialog and the tooltip goes, the pointer still there.
  mouse_on(control(page(), "Connect to a server")["box"], {});
  ASSERT_FALSE(page_shows("the tooltip", [](const auto& s) {
    return lists(s, "tooltips", english_text("connect.open"));
  }).is_null());
  EXPECT_TRUE(screen("keys_1_tooltip", [](const auto&) { return true; }));
  mouse_on(control(page(), "Connect to a server")["box"], {"click", "1"});
  ASSERT_TRUE(title_becomes("Connect - Velmora"));
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(entries(page(), "tooltips").empty()) << shown(page());
  EXPECT_TRUE(screen("keys_2_dialog_without_tooltip", [](const auto&) { return true; }));
  type("127.0.0.1:" + std::to_string(server->port()));
  keys({"Tab", "ctrl+a"});
  type("amy_too");
  keys({"Return"});
  const auto selected = [](const nlohmann::json& s, const std::string& nickname) {
    for (const auto& tab : entries(s, "tabs")) {
      if (tab["selected"] == true) return tab["nickname"] == nickname;
    }
    return false;
  };
  ASSERT_FALSE(page_shows("the second tab", [&](const auto& s) {
    return entries(s, "tabs").size() == 2 && selected(s, "amy_too") && row_index(s, "client", "Carol") >= 0;
  }).is_null());

  keys({"ctrl+Tab"});
  ASSERT_FALSE(page_shows("round to the first", [&](const auto& s) { return selected(s, "amy"); }).is_null());
  keys({"ctrl+shift+Tab"});
  ASSERT_FALSE(page_shows("back to the second", [&](const auto& s) { return selected(s, "amy_too"); }).is_null());
  keys({"ctrl+Tab"});
  ASSERT_FALSE(page_shows("the first again", [&](const auto& s) { return selected(s, "amy"); }).is_null());

  // Silent, the server leaves the first tab's bar saying so and marks the background tab.
  ASSERT_EQ(kill(server->pid(), SIGSTOP), 0);
  state = page_shows("the background tab marked", [](const auto& s) {
    const auto& tabs = entries(s, "tabs");
    return tabs.size() == 2 && tabs[1]["marks"] == nlohmann::json::array({english_text("status.notAnswering")});
  });
  EXPECT_FALSE(state.is_null());
  EXPECT_TRUE(screen("keys_3_background_not_answering", [](const auto&) { return true; }));
  ASSERT_EQ(kill(server->pid(), SIGCONT), 0);

  keys({"ctrl+w"});
  state = page_shows("the disconnect question", [](const auto& s) { return !control(s, "disconnect-keep").is_null(); });
  ASSERT_FALSE(state.is_null());
  EXPECT_EQ(entries(state, "questions"), nlohmann::json::array({english_text("talk.transfersAsk.one"),
                                                                "song.ogg: downloading from Velmora test server"}));
  EXPECT_TRUE(screen("keys_4_ctrl_w_asks", [](const auto&) { return true; }));
  click(control(state, "disconnect-keep")["box"]);
  state = page_shows("both tabs kept", [&](const auto& s) {
    return control(s, "disconnect-keep").is_null() && entries(s, "tabs").size() == 2 && selected(s, "amy");
  });
  ASSERT_FALSE(state.is_null());
  click(control(state, "Files")["box"]);
  ASSERT_FALSE(page_shows("the download running on", [](const auto& s) {
    const auto& transfers = entries(s, "transfers");
    return transfers.size() == 1 && transfers[0]["state"] == "running";
  }).is_null());
  keys({"ctrl+Tab"});
  ASSERT_FALSE(page_shows("the second tab again", [&](const auto& s) { return selected(s, "amy_too"); }).is_null());
  keys({"ctrl+w"});
  ASSERT_TRUE(command("clientdisconnect").has_value());
  ASSERT_FALSE(page_shows("one tab left", [](const auto& s) {
    const auto& tabs = entries(s, "tabs");
    return tabs.size() == 1 && tabs[0]["nickname"] == "";
  }).is_null());
  EXPECT_TRUE(screen("keys_5_closed", [](const auto&) { return true; }));
}

}  // namespace
