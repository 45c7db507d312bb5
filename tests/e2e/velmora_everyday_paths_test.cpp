// The paths a person trips over, in the real velmora window on a test voice server that answers as a server
// does (its administration side: the own texts relayed back, the own variables confirmed, moves refused into the
// own channel and into a full one): the engine's own menu, a page loaded while its connection runs, the tree by
// keyboard, the chat log's place, BB-code and links, the own channel and a server whose lists contradict
// themselves, links handed to the running program, the talk mode and devices kept, the questions before what
// cannot be undone, failed attempts, a close or a disconnect while a download runs, the written chat line kept, and
// the small things; each step with its screenshot in the test's output.
#include <chrono>
#include <thread>

#include "stream_measures.h"
#include "ui_window.h"

namespace {

using namespace std::chrono_literals;
using namespace velmora_ui_window;
using velmora_e2e::eventually;

bool starts_with(const nlohmann::json& text, const std::string& prefix) {
  return text.is_string() && text.get<std::string>().rfind(prefix, 0) == 0;
}
bool has_flag(const nlohmann::json& state, const std::string& kind, const std::string& name, const std::string& flag) {
  for (const auto& f : row(state, kind, name).value("flags", nlohmann::json::array())) {
    if (f == flag) return true;
  }
  return false;
}
// The seconds of a "… in N s…" countdown in the text, -1 when it holds none.
int countdown(const std::string& text) {
  const size_t in = text.find(" in ");
  if (in == std::string::npos) return -1;
  size_t end = in + 4;
  while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
  return end > in + 4 && text.compare(end, 3, " s…") == 0 ? std::stoi(text.substr(in + 4, end - in - 4)) : -1;
}

// The small tree with a room for one (Erin in it) and the administration side, which answers as a server does.
class VelmoraUiPaths : public VelmoraUiOnServer {
 protected:
  void configure(nlohmann::json& config) override {
    config["handshake"]["after_initserver"][0] =
        "channellist cid=1 cpid=0 channel_name=Lobby channel_flag_permanent=1 channel_flag_default=1"
        "|cid=2 cpid=0 channel_name=Music channel_flag_permanent=1"
        "|cid=3 cpid=2 channel_name=Quiet\\sCorner channel_flag_permanent=1"
        "|cid=5 cpid=0 channel_name=Room\\sfor\\sone channel_maxclients=1 channel_flag_maxclients_unlimited=0";
    config["handshake"]["after_initserver"].insert(config["handshake"]["after_initserver"].end() - 1,
        "notifycliententerview cfid=0 ctid=5 reasonid=0 clid=10 client_nickname=Erin client_unique_identifier=erin=");
    config["admin"] = nlohmann::json::object();
  }
  // The program's windows with the class of the program, as X lists the visible ones (its menus are among them).
  size_t visible_program_windows() {
    const std::string out = tool({"xdotool", "search", "--onlyvisible", "--class", "Velmora"});
    return static_cast<size_t>(std::count(out.begin(), out.end(), '\n'));
  }
  // Double-clicks a tree row, past the double-click interval of a click before.
  void double_click_row(const nlohmann::json& state, const std::string& kind, const std::string& name) {
    std::this_thread::sleep_for(600ms);
    const nlohmann::json box = row(state, kind, name)["box"];
    tool({"xdotool", "mousemove", "--window", std::to_string(window),
          std::to_string(box[0].get<int>() + box[2].get<int>() / 2), std::to_string(box[1].get<int>() + box[3].get<int>() / 2),
          "click", "--repeat", "2", "--delay", "80", "1"});
  }
  // The page loaded again while its connection runs: one tab, the server's, with its tree and its Disconnect.
  static bool its_tab_again(const nlohmann::json& s) {
    return entries(s, "tabs").size() == 1 && entries(s, "tabs")[0]["title"] == "Velmora test server" &&
           row_index(s, "client", "amy") >= 0 && row_index(s, "client", "Erin") >= 0 && !control(s, "Disconnect").is_null();
  }
  std::vector<nlohmann::json> commands_of(const std::string& word) {
    std::vector<nlohmann::json> out;
    for (const auto& e : server->events("command")) {
      if (e["word"] == word) out.push_back(e);
    }
    return out;
  }
  // The own channel's file of that name, held by the server at a crawl (a test lets it go with release()),
  // downloaded from the Files tab; answers the picture once its bar moves.
  nlohmann::json download_held(const std::string& name, const std::string& bytes, const std::string& shot) {
    velmora_test::write_file(files.path() / "channel_1" / name, bytes);
    EXPECT_TRUE(server->request({{"cmd", "ft_faults"}, {"rules", {{{"match", name}, {"throttle", 2000}}}}}));
    nlohmann::json state = connect(shot);
    if (state.is_null()) return state;
    click(control(state, "Files")["box"]);
    state = page_shows("the channel's files", [&](const auto& s) { return lists(s, "files", name); });
    if (state.is_null()) return state;
    click(control(state, "Download")["box"]);
    return page_shows("the download under way", [&](const auto& s) { return download_moving(s, bytes.size()); });
  }
  // One transfer listed, running, its bar between empty and full (of `size` bytes), with its Cancel.
  static bool download_moving(const nlohmann::json& s, size_t size) {
    const auto& transfers = entries(s, "transfers");
    if (transfers.size() != 1 || control(s, "Cancel").is_null()) return false;
    const double value = transfers[0]["value"], max = transfers[0]["max"];
    return transfers[0]["state"] == "running" && value > 0 && value < max && max == static_cast<double>(size);
  }
  // The held transfers run at full speed; the download ends listed as done, its file whole.
  void release(const std::string& name, const std::string& bytes) {
    EXPECT_TRUE(server->request({{"cmd", "ft_throttle"}, {"match", name}, {"throttle", 0}}));
    const nlohmann::json state = page_shows("the download done", [](const auto& s) {
      const auto& transfers = entries(s, "transfers");
      return transfers.size() == 1 && transfers[0]["state"] == "done" && transfers[0]["value"] == transfers[0]["max"] &&
             starts_with(transfers[0]["outcome"], "Saved to /");
    });
    ASSERT_FALSE(state.is_null());
    const std::filesystem::path local = entries(state, "transfers")[0]["outcome"].get<std::string>().substr(9);
    EXPECT_EQ(local.filename(), name);
    EXPECT_TRUE(velmora_test::read_file(local) == bytes) << local;
  }
  static bool asks(const nlohmann::json& s, const std::string& button) { return !control(s, button).is_null(); }
  // Clicks the tab of that name until the page fits `seen` (a click while the page still draws may be lost); the
  // clicks are counted.
  nlohmann::json show_tab(const std::string& tab, const std::string& what, const std::function<bool(const nlohmann::json&)>& seen) {
    return click_found_until("show_tab " + tab, [&](const nlohmann::json& s) { return control(s, tab)["box"]; }, what, seen);
  }
};

TEST_F(VelmoraUiPaths, NoEngineMenuAPageLoadedAgainShowsItsConnectionAndTheTreeIsOneTabStop) {
  nlohmann::json state = connect("menu_0_start");
  ASSERT_FALSE(state.is_null()) << velmora->err();
  // A right click anywhere opens no menu of the browser engine (back, forward, stop, reload): on the chat log, where
  // no tooltip shows either, the program's visible windows stay as they were.
  const nlohmann::json input = control(state, "chat-text")["box"];
  const nlohmann::json log = {input[0], input[1].get<int>() - 250, input[2], 20};
  mouse_on(log, {});
  std::this_thread::sleep_for(1500ms);
  const size_t before = visible_program_windows();
  mouse_on(log, {"click", "3"});
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(visible_program_windows(), before) << "a menu opened";
  EXPECT_TRUE(screen("menu_1_right_click", [](const auto&) { return true; }));
  keys({"Escape"});

  // The tree is one stop of the Tab key: Tab leaves it from any row, Shift+Tab comes back to that row, and the
  // arrow keys walk its rows (Bob's row is the last, below amy and their Lobby).
  ASSERT_EQ(row_index(state, "client", "Bob"), static_cast<int>(entries(state, "tree").size()) - 1);
  click(row(page(), "client", "Bob")["box"]);
  state = page_shows("Bob's row focused", [](const auto& s) { return s["focus"].is_object() && s["focus"]["text"] == "Bob"; });
  ASSERT_FALSE(state.is_null());
  keys({"Up"});
  state = page_shows("the row above focused", [](const auto& s) { return s["focus"].is_object() && s["focus"]["text"] == "amy"; });
  ASSERT_FALSE(state.is_null()) << shown(page()["focus"]);
  keys({"Up", "Down", "Up"});
  ASSERT_FALSE(page_shows("the Lobby's row", [](const auto& s) { return s["focus"].is_object() && s["focus"]["text"] == "Lobby"; }).is_null());
  keys({"Tab"});
  state = page_shows("the focus out of the tree", [&](const auto& s) {
    return s["focus"].is_object() && row_index(s, "client", s["focus"]["text"]) < 0 &&
           row_index(s, "channel", s["focus"]["text"]) < 0;
  });
  ASSERT_FALSE(state.is_null()) << shown(page()["focus"]);
  keys({"shift+Tab"});
  ASSERT_FALSE(page_shows("back on the Lobby's row", [](const auto& s) { return s["focus"].is_object() && s["focus"]["text"] == "Lobby"; }).is_null());
  EXPECT_TRUE(screen("menu_2_tree_by_keys", [](const auto&) { return true; }));

  // The page loads again while the connection runs (the test build's key for it): the tab comes back, shown, with
  // its tree, and its Disconnect ends the connection; a second tab of the same connection never appears.
  state = reload_page("the tab again", its_tab_again);
  ASSERT_FALSE(state.is_null());
  EXPECT_TRUE(screen("menu_3_loaded_again", [](const auto&) { return true; }));
  EXPECT_TRUE(commands_of("clientdisconnect").empty());
  click(control(state, "Disconnect")["box"]);
  EXPECT_TRUE(server->wait_for("command", 60s, [](const nlohmann::json& e) { return e["word"] == "clientdisconnect"; }).has_value())
      << shown(page());
  ASSERT_FALSE(page_shows("no tab", [](const auto& s) { return entries(s, "tabs").empty(); }).is_null());
}

// The page's web process ends abruptly while a connection runs, as a crash ends it (killed: a fault sent from
// outside is caught by the script engine's own handler and ends nothing): the window does not stay on the dead
// page, which still looks alive; the page is loaded again with its tab, its tree and a Disconnect that ends the
// connection.
TEST_F(VelmoraUiPaths, APageWhoseWebProcessCrashesIsLoadedAgainWithItsConnection) {
  nlohmann::json state = connect("crash_0_connected");
  ASSERT_FALSE(state.is_null()) << velmora->err();
  const std::vector<pid_t> web = web_processes(*velmora);
  ASSERT_EQ(web.size(), 1u) << "the program's web processes";
  std::filesystem::remove(state_file);
  // The one end of a web process this test may see: its own.
  web_process_ends_on_purpose = 1;
  ASSERT_EQ(kill(web[0], SIGKILL), 0);
  state = page_shows("the tab again", its_tab_again, 90s);
  ASSERT_FALSE(state.is_null());
  EXPECT_TRUE(screen("crash_1_loaded_again", [](const auto& s) { return s.count(kBrand) < 100000; }));
  EXPECT_TRUE(commands_of("clientdisconnect").empty());
  click(control(state, "Disconnect")["box"]);
  EXPECT_TRUE(server->wait_for("command", 60s, [](const nlohmann::json& e) { return e["word"] == "clientdisconnect"; }).has_value())
      << shown(page());
}

// The desktop's opener as the program finds it on PATH: it records the addresses it is handed.
class VelmoraUiLinks : public VelmoraUiPaths {
 protected:
  std::vector<std::string> environment() override {
    velmora_test::write_file(opener.path() / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened().string() + "'\n");
    EXPECT_EQ(chmod((opener.path() / "xdg-open").c_str(), 0755), 0);
    std::vector<std::string> environment = VelmoraUiPaths::environment();
    const char* path = std::getenv("PATH");
    environment.push_back("PATH=" + opener.path().string() + ":" + (path ? path : "/usr/bin:/bin"));
    return environment;
  }
  std::filesystem::path opened() const { return opener.path() / "opened.log"; }
  velmora_test::Temp_Dir opener;
};

TEST_F(VelmoraUiLinks, TheChatKeepsTheReadersPlaceFormatsBbCodeOpensLinksAndTakesLines) {
  const auto opened = this->opened();
  nlohmann::json state = connect("chat_0_start");
  ASSERT_FALSE(state.is_null()) << velmora->err();

  // Sixty lines: the log follows them to its end.
  for (int i = 0; i < 60; ++i) {
    send("notifytextmessage targetmode=3 msg=line\\s" + std::to_string(i) + " invokerid=8 invokername=Bob invokeruid=bob=");
  }
  state = page_shows("sixty lines at the end", [](const nlohmann::json& s) {
    const auto& log = s["chatLog"];
    return entries(s, "chat").size() >= 60 && log.is_object() && log["height"] > log["shown"] &&
           log["top"].get<int>() + log["shown"].get<int>() >= log["height"].get<int>() - 8;
  });
  ASSERT_FALSE(state.is_null());
  // Page Up keeps its place while the page redraws (the level meter draws it many times a second) and while a
  // new line comes, which the log announces below.
  click(control(state, "chat-text")["box"]);
  keys({"shift+Tab", "Prior", "Prior"});
  state = page_shows("the log scrolled back", [](const nlohmann::json& s) {
    const auto& log = s["chatLog"];
    return log.is_object() && log["top"].get<int>() + log["shown"].get<int>() < log["height"].get<int>() - 100;
  });
  ASSERT_FALSE(state.is_null()) << shown(page()["chatLog"]) << shown(page()["focus"]);
  std::this_thread::sleep_for(1s);   // the second page's scroll
  const int top = page()["chatLog"]["top"];
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(page()["chatLog"]["top"], top) << "the log moved while the page redrew";
  send("notifytextmessage targetmode=3 msg=one\\smore invokerid=8 invokername=Bob invokeruid=bob=");
  state = page_shows("the new line announced", [](const nlohmann::json& s) {
    return chat_shows(s, "Bob", "one more") && !control(s, "chat-new-below").is_null();
  });
  ASSERT_FALSE(state.is_null());
  EXPECT_EQ(state["chatLog"]["top"], top);
  EXPECT_TRUE(screen("chat_1_place_kept", [](const auto&) { return true; }));
  click(control(state, "chat-new-below")["box"]);
  ASSERT_FALSE(page_shows("at the end again", [](const nlohmann::json& s) {
    const auto& log = s["chatLog"];
    return control(s, "chat-new-below").is_null() && log["top"].get<int>() + log["shown"].get<int>() >= log["height"].get<int>() - 8;
  }).is_null());

  // A line of BB-code: its formats, list, code, quote, size and picture as elements, its addresses as links.
  send("notifytextmessage targetmode=3 msg=[b]bold[/b]\\s[list][*]one[*]two[/list][code][i]as\\swritten[/i][/code]"
       "[quote=Bob]quoted[/quote][size=14]big[/size]\\s[img]http://example.org/a.png[/img]\\ssee\\shttps://example.org/page."
       " invokerid=8 invokername=Bob invokeruid=bob=");
  state = page_shows("the formatted line", [](const nlohmann::json& s) {
    for (const auto& e : entries(s, "chat")) {
      if (e["text"]["text"].get<std::string>().find("bold") == 0) return e["text"]["elements"].get<int>() >= 9;
    }
    return false;
  });
  ASSERT_FALSE(state.is_null()) << shown(page()["chat"]);
  const auto& text = entries(state, "chat").back()["text"]["text"];
  EXPECT_NE(text.get<std::string>().find("[i]as written[/i]"), std::string::npos) << text;
  EXPECT_EQ(text.get<std::string>().find("[list]"), std::string::npos) << text;
  nlohmann::json page_link;
  for (const auto& l : entries(state, "links")) {
    if (l["href"] == "https://example.org/page") page_link = l;
  }
  ASSERT_FALSE(page_link.is_null()) << shown(state["links"]);
  EXPECT_TRUE(screen("chat_2_bbcode", [](const auto&) { return true; }));
  // The link opens in the desktop's browser, which the shell hands it to.
  click(page_link["box"]);
  EXPECT_TRUE(eventually([&] { return velmora_test::read_file(opened) == "https://example.org/page\n"; }, 30s))
      << velmora_test::read_file(opened);

  // The box takes a second line with Shift+Return and sends both with Return; the server relays the text back.
  type_into("chat-text", "first line");
  keys({"shift+Return"});
  type("second line");
  state = page_shows("two lines in the box", [](const nlohmann::json& s) {
    return control(s, "chat-text")["value"] == "first line\nsecond line" && control(s, "chat-text")["box"][3].get<int>() > 40;
  });
  ASSERT_FALSE(state.is_null()) << shown(control(page(), "chat-text"));
  EXPECT_TRUE(screen("chat_3_two_lines", [](const auto&) { return true; }));
  keys({"Return"});
  const auto sent = command("sendtextmessage");
  ASSERT_TRUE(sent.has_value());
  EXPECT_NE((*sent)["text"].get<std::string>().find("msg=first\\sline\\nsecond\\sline"), std::string::npos) << (*sent)["text"];
  ASSERT_FALSE(page_shows("the own lines", [](const auto& s) { return chat_shows(s, "amy", "first line\nsecond line"); }).is_null());
}

TEST_F(VelmoraUiPaths, TheOwnChannelIsNoMoveAFullOneRefusesAndAContradictingServerIsTriedAgain) {
  nlohmann::json state = connect("own_0_start");
  ASSERT_FALSE(state.is_null()) << velmora->err();
  // A double click on the own channel sends nothing, and the connection stays.
  double_click_row(state, "channel", "Lobby");
  std::this_thread::sleep_for(3s);
  EXPECT_TRUE(commands_of("clientmove").empty());
  state = page();
  EXPECT_EQ(channel_of(state, "amy"), "Lobby");
  EXPECT_FALSE(control(state, "Disconnect").is_null());
  // The room for one is full: the server says so, and amy stays.
  double_click_row(state, "channel", "Room for one");
  state = page_shows("the refusal", [](const nlohmann::json& s) {
    for (const auto& a : entries(s, "alerts")) {
      if (a.get<std::string>().find("channel maxclient reached") != std::string::npos) return true;
    }
    return false;
  });
  ASSERT_FALSE(state.is_null()) << shown(page());
  EXPECT_EQ(channel_of(state, "amy"), "Lobby");
  EXPECT_TRUE(screen("own_1_full_room", [](const auto&) { return true; }));
  // Into Music and back: the server moves amy as asked.
  double_click_row(state, "channel", "Music");
  ASSERT_FALSE(page_shows("amy in Music", [](const auto& s) { return channel_of(s, "amy") == "Music"; }).is_null());

  // The server moves amy into the channel she is in: its lists contradict what it said, the library ends the
  // connection, and the tab says so and tries again, its countdown never above the wait.
  send("notifyclientmoved ctid=2 reasonid=0 clid=2");
  int highest = -1;
  state = page_shows("the server's contradiction", [&](const nlohmann::json& s) {
    const std::string text = s["talkStatus"];
    highest = std::max(highest, countdown(text));
    return starts_with(s["talkStatus"], "The server's own list of clients contradicted itself");
  });
  ASSERT_FALSE(state.is_null()) << velmora->err().substr(0, 4000);
  EXPECT_TRUE(screen("own_2_contradiction", [](const auto&) { return true; }));
  state = page_shows("the tab back", [&](const nlohmann::json& s) {
    highest = std::max(highest, countdown(s["talkStatus"]));
    return s["talkStatus"] == "" && row_index(s, "client", "amy") >= 0 && entries(s, "tabs").size() == 1;
  }, 90s);
  ASSERT_FALSE(state.is_null());
  EXPECT_LE(highest, 2) << "the countdown showed a time beyond the first wait";
  EXPECT_EQ(channel_of(state, "amy"), "Music");
}

// Any local process, or a web page through the link handler, can hand a link over: the dialog it fills has the
// focus on Cancel, so an Enter typed into another program closes it, and connecting takes a click on Connect.
TEST_F(VelmoraUiPaths, ALinkHandedToTheRunningProgramFillsItsDialogAndAProfileRunsOnce) {
  ASSERT_TRUE(start_page_shown("link_0_start"));
  const std::string link = "vl3server://127.0.0.1:" + std::to_string(server->port()) + "?nickname=zoe";
  auto second = desktop->start({started_with.first[0], started_with.first[1], "--connect=" + link}, started_with.second);
  EXPECT_EQ(second->wait(30s), 0) << second->err() << second->stacks();
  nlohmann::json state = page_shows("the dialog from the handed link, Cancel focused", [&](const nlohmann::json& s) {
    return s["dialog"] == true && control(s, "connect-address")["value"] == "127.0.0.1:" + std::to_string(server->port()) &&
           control(s, "connect-nickname")["value"] == "zoe" && s["focus"].is_object() && s["focus"]["id"] == "connect-cancel";
  });
  ASSERT_FALSE(state.is_null()) << shown(page()["focus"]);
  EXPECT_TRUE(screen("link_1_dialog", [](const auto&) { return true; }));
  keys({"Return"});
  // Closed without connecting: no tab (a connection would have closed the dialog only once it came up).
  ASSERT_FALSE(page_shows("the dialog closed, no tab", [](const auto& s) {
    return s["dialog"] == false && entries(s, "tabs").empty();
  }).is_null());

  // Without a session bus a second start of the same profile is no second program: it ends, one window stays,
  // and the running one still takes a link.
  std::vector<std::string> no_bus = started_with.second;
  no_bus.push_back("DBUS_SESSION_BUS_ADDRESS=disabled:");
  auto third = desktop->start({started_with.first[0], started_with.first[1]}, no_bus);
  EXPECT_EQ(third->wait(60s), 0) << third->err() << third->stacks();
  EXPECT_EQ(velmora_e2e::client_windows(*desktop).size(), 1u);
  auto fourth = desktop->start({started_with.first[0], started_with.first[1], "--connect=" + link}, no_bus);
  EXPECT_EQ(fourth->wait(30s), 0) << fourth->err() << fourth->stacks();
  state = page_shows("the dialog again", [](const nlohmann::json& s) {
    return s["dialog"] == true && control(s, "connect-nickname")["value"] == "zoe";
  });
  ASSERT_FALSE(state.is_null());
  EXPECT_TRUE(server->events("clientinit").empty()) << "the Enter meant for another program connected";
  click(control(state, "connect-submit")["box"]);
  const auto init = server->wait_for("clientinit", 60s, [](const nlohmann::json& e) { return e["nickname"] == "zoe"; });
  EXPECT_TRUE(init.has_value()) << shown(page());
}

// Close confirmed, the connection says goodbye before the window goes (here slowly: the server hears the client
// 3 s late). A link handed over meanwhile is not taken by the window on its way out, where it would be lost: the
// start waits for the program's end and opens the link in its own window.
TEST_F(VelmoraUiPaths, ALinkHandedOverWhileTheCloseSaysGoodbyeOpensInTheNextStart) {
  nlohmann::json state = connect("closing_0_connected");
  ASSERT_FALSE(state.is_null()) << velmora->err();
  ASSERT_TRUE(server->request({{"cmd", "faults"},
                               {"rules", {{{"action", "delay"}, {"delay_ms", 3000}, {"direction", "in"}}}}}));
  click(control(page(), "Close")["box"]);
  state = page_shows("the close question", [](const auto& s) { return !control(s, "close-anyway").is_null(); });
  ASSERT_FALSE(state.is_null());
  click(control(state, "close-anyway")["box"]);
  ASSERT_FALSE(page_shows("the question gone", [](const auto& s) { return control(s, "close-anyway").is_null(); }).is_null());
  const std::string link = "vl3server://127.0.0.1:" + std::to_string(server->port()) + "?nickname=zoe";
  auto next = desktop->start({started_with.first[0], started_with.first[1], "--connect=" + link}, started_with.second);
  EXPECT_TRUE(server->wait_for("command", 60s, [](const nlohmann::json& e) { return e["word"] == "clientdisconnect"; }).has_value());
  EXPECT_EQ(velmora->wait(60s), 0) << velmora->err() << velmora->stacks();
  ASSERT_TRUE(next->running()) << "the start ended (" << next->wait(0s).value_or(-1)
                               << "): the closing window took its link; " << next->err();
  // The picture file is the next page's too (the closed window's last picture shows no dialog): the next start
  // may have begun to write it before the first process was wholly gone.
  velmora = std::move(next);
  ASSERT_TRUE(eventually([&] { return (window = velmora_e2e::velmora_window(*desktop)) != 0; }, 120s)) << velmora->err();
  state = page_shows("the link's dialog in the next start", [&](const nlohmann::json& s) {
    return s["dialog"] == true && control(s, "connect-address")["value"] == "127.0.0.1:" + std::to_string(server->port()) &&
           control(s, "connect-nickname")["value"] == "zoe";
  });
  ASSERT_FALSE(state.is_null());
  EXPECT_TRUE(screen("closing_1_next_start", [](const auto&) { return true; }));
}

TEST_F(VelmoraUiPaths, ABookmarksDefaultChannelIsWhereTheConnectionEnters) {
  ASSERT_TRUE(start_page_shown("default_0_start"));
  ASSERT_FALSE(bookmarks_shown("the bookmarks page", [](const auto& s) { return !control(s, "bookmarks-new-folder").is_null(); })
                   .is_null());
  ASSERT_TRUE(add_bookmark_folder("Friends"));
  ASSERT_TRUE(add_bookmark("Friends", "127.0.0.1:" + std::to_string(server->port()), "Team", "amy", "Music/Quiet Corner"));
  const nlohmann::json state = click_until("Connect to Team", "amy in Quiet Corner", [](const auto& s) {
    return channel_of(s, "amy") == "Quiet Corner";
  });
  ASSERT_FALSE(state.is_null());
  EXPECT_TRUE(screen("default_1_quiet_corner", [](const auto&) { return true; }));
}

// A second sound card and microphone, for the devices kept.
class VelmoraUiKept : public VelmoraUiPaths {
 protected:
  std::vector<std::string> pulse_modules() override {
    return {"module-null-sink sink_name=spk2 rate=48000 sink_properties=device.description=Headset",
            "module-null-source source_name=mic rate=48000 description=Microphone"};
  }
};

TEST_F(VelmoraUiKept, TheTalkModeAndTheDevicesAreKeptForEveryConnectionAndTheNextStart) {
  nlohmann::json state = connect("kept_0_start");
  ASSERT_FALSE(state.is_null()) << velmora->err();
  choose("talk-mode", "ptt");
  // Push to talk without a key: the bar says so, and where a key is recorded.
  state = page_shows("the hint", [](const auto& s) { return !control(s, "talk-key-settings").is_null(); });
  ASSERT_FALSE(state.is_null()) << shown(page());
  EXPECT_TRUE(lists(state, "statuses", "No push-to-talk key yet."));
  EXPECT_TRUE(screen("kept_1_no_talk_key", [](const auto&) { return true; }));
  click(control(state, "talk-key-settings")["box"]);
  state = page_shows("the settings", [](const nlohmann::json& s) { return !control(s, "settings-device-0").is_null(); });
  ASSERT_FALSE(state.is_null());
  choose("settings-device-0", "spk2");
  ASSERT_FALSE(page_shows("the headset", [](const nlohmann::json& s) { return control(s, "settings-device-0")["value"] == "spk2"; }).is_null());
  EXPECT_TRUE(screen("kept_2_device", [](const auto&) { return true; }));

  // The next start: a new connection comes up in push to talk (its microphone shut: nothing is sent) with the
  // headset, as the settings show.
  restart_velmora();
  state = connect("kept_3_again");
  ASSERT_FALSE(state.is_null()) << velmora->err();
  state = page_shows("push to talk kept", [](const auto& s) { return control(s, "talk-mode")["value"] == "ptt"; });
  ASSERT_FALSE(state.is_null());
  const size_t voices = server->events("voice").size();
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(server->events("voice").size(), voices) << "the microphone is open";
  click(control(state, "Settings")["box"]);
  ASSERT_FALSE(page_shows("the headset kept", [](const nlohmann::json& s) {
    return control(s, "settings-device-0")["value"] == "spk2";
  }).is_null()) << shown(control(page(), "settings-device-0"));
  EXPECT_TRUE(screen("kept_4_after_restart", [](const auto&) { return true; }));
}

// Push to talk kept from before, then voice activation chosen while the tab connects (the server keeps the
// connection from coming up until then): the connection comes up with the detector on, so the microphone,
// which hears silence, sends nothing; continuous transmission afterwards does send.
TEST_F(VelmoraUiKept, VoiceActivationChosenWhileATabConnectsLeavesTheMicrophoneToTheDetector) {
  nlohmann::json state = connect("connecting_0_start");
  ASSERT_FALSE(state.is_null()) << velmora->err();
  choose("talk-mode", "ptt");
  ASSERT_FALSE(page_shows("push to talk", [](const auto& s) { return control(s, "talk-mode")["value"] == "ptt"; }).is_null());
  restart_velmora();
  // The server takes the new connection's clientinit but sends no initserver until the mode is chosen: the tab
  // stays connecting for as long as choosing takes. (Held at the first handshake datagram instead, the
  // connection gives up after its 5 s without an answer, which a loaded machine's clicks outlast.)
  ASSERT_TRUE(server->request({{"cmd", "initserver_hold"}}));
  const size_t held = server->events("initserver_held").size();
  state = connect_through_dialog(server->port(), "amy", "connecting_1_again", [](const auto& s) {
    return control(s, "talk-mode")["value"] == "ptt" && row_index(s, "client", "amy") < 0;
  });
  ASSERT_FALSE(state.is_null());
  choose("talk-mode", "voice");
  ASSERT_FALSE(page_shows("voice activation while connecting", [](const auto& s) {
    return control(s, "talk-mode")["value"] == "voice" && row_index(s, "client", "amy") < 0;
  }).is_null());
  ASSERT_TRUE(eventually([&] { return server->events("initserver_held").size() > held; }, 60s))
      << "the connection never reached the server's clientinit";
  ASSERT_TRUE(server->request({{"cmd", "initserver_hold"}, {"on", false}}));
  state = page_shows("the server's tree", [](const auto& s) {
    return row_index(s, "client", "amy") >= 0 && row_index(s, "client", "Carol") >= 0;
  });
  ASSERT_FALSE(state.is_null());
  EXPECT_TRUE(screen("connecting_2_voice_activation", [](const auto&) { return true; }));
  const auto voices = [&] { return server->events("voice").size(); };
  const size_t quiet = voices();
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(voices(), quiet) << "the microphone sends what it hears: the detector is off";
  choose("talk-mode", "continuous");
  EXPECT_TRUE(eventually([&] { return voices() > quiet + 20; }, 60s)) << "no voice in continuous transmission";
}

// A desktop whose sound server cannot be reached: no microphone works.
class VelmoraUiNoSound : public VelmoraUiPaths {
 protected:
  std::vector<std::string> environment() override { return {"PULSE_SERVER=unix:/nonexistent/velmora-no-sound"}; }
};

TEST_F(VelmoraUiNoSound, ATalkModeChosenWithoutAWorkingMicrophoneIsKeptAndTheBarSaysWhy) {
  nlohmann::json state = connect("no_sound_0_connected");
  ASSERT_FALSE(state.is_null()) << velmora->err();
  const std::string hint = english_text("talk.noMicrophone");
  choose("talk-mode", "continuous");
  state = page_shows("the mode kept, and why it does not apply", [&](const auto& s) {
    return control(s, "talk-mode")["value"] == "continuous" && lists(s, "statuses", hint);
  });
  ASSERT_FALSE(state.is_null()) << shown(page());
  // No refusal in red: the library's words for it ("preprocessor disabled") are not the person's.
  EXPECT_TRUE(entries(state, "alerts").empty()) << shown(state["alerts"]);
  EXPECT_TRUE(screen("no_sound_1_talk_mode", [](const auto&) { return true; }));
}

TEST_F(VelmoraUiPaths, WhatCannotBeUndoneAsksFirstAndAFailedAttemptSaysWhyAndOffersRetryAndEdit) {
  // An address that leads nowhere: a port with nothing behind it.
  const uint16_t nowhere = velmora_test::free_port(true);
  ASSERT_TRUE(start_page_shown("ask_0_start"));
  keys({"Return"});
  ASSERT_TRUE(title_becomes("Connect - Velmora"));
  type_into("connect-address", "127.0.0.1:99999");
  keys({"Return"});
  ASSERT_FALSE(page_shows("the port's range", [](const nlohmann::json& s) {
    return lists(s, "alerts", "The port is a number from 1 to 65535.");
  }).is_null());
  type_into("connect-address", "127.0.0.1:" + std::to_string(nowhere));
  type_into("connect-nickname", "amy");
  keys({"Return"});
  nlohmann::json state = page_shows("the failure", [](const nlohmann::json& s) {
    return !control(s, "connect-retry").is_null() && !control(s, "connect-edit").is_null();
  }, 90s);
  ASSERT_FALSE(state.is_null()) << shown(page());
  const std::string said = "No answer from 127.0.0.1 on port " + std::to_string(nowhere) + " within ";
  bool told = false;
  for (const auto& a : entries(state, "alerts")) told = told || starts_with(a, said);
  EXPECT_TRUE(told) << shown(state["alerts"]);
  EXPECT_TRUE(screen("ask_1_no_answer", [](const auto&) { return true; }));
  // Edit: the dialog holds what was asked; the right port connects in the same tab.
  click(control(state, "connect-edit")["box"]);
  ASSERT_FALSE(page_shows("the dialog", [&](const nlohmann::json& s) {
    return control(s, "connect-address")["value"] == "127.0.0.1:" + std::to_string(nowhere);
  }).is_null());
  type_into("connect-address", "127.0.0.1:" + std::to_string(server->port()));
  keys({"Return"});
  state = page_shows("connected in the same tab", [](const nlohmann::json& s) {
    return entries(s, "tabs").size() == 1 && row_index(s, "client", "amy") >= 0;
  });
  ASSERT_FALSE(state.is_null());

  // No channel chosen: nothing to delete or edit, and the disabled Delete does not look live (none of a danger
  // button's red, which half transparent still read as a live button).
  EXPECT_EQ(control(state, "Delete channel")["disabled"], true) << shown(control(state, "Delete channel"));
  EXPECT_EQ(control(state, "Edit channel")["disabled"], true);
  size_t red = 0, area = 0;
  EXPECT_TRUE(eventually([&] {
    const auto button = velmora_stream_measures::cut_out(velmora_test::take_screenshot(desktop->display(), window),
                                                         control(page(), "Delete channel")["box"]);
    red = 0;
    area = static_cast<size_t>(button.width) * static_cast<size_t>(button.height);
    for (size_t i = 0; i + 2 < button.rgb.size(); i += 3) red += button.rgb[i] > button.rgb[i + 1] + 40 ? 1 : 0;
    return area > 0 && red * 20 < area;
  }, 30s)) << red << " of " << area << " pixels of the disabled Delete channel are red";

  // Deleting a channel asks first: a channel made here, kept on Cancel and gone on the yes.
  click(control(state, "New channel")["box"]);
  ASSERT_FALSE(page_shows("the channel form", [](const auto& s) { return !control(s, "channel-form-name").is_null(); }).is_null());
  type_into("channel-form-name", "Temp");
  keys({"Return"});
  state = page_shows("Temp", [](const auto& s) { return row_index(s, "channel", "Temp") >= 0; });
  ASSERT_FALSE(state.is_null()) << shown(page());
  click(row(state, "channel", "Temp")["box"]);
  state = page_shows("the delete button", [](const auto& s) { return control(s, "Delete channel")["disabled"] == false; });
  ASSERT_FALSE(state.is_null());
  // The server's information takes the side panel: Temp is no longer chosen, and its tools go with it.
  click(control(state, "Server info")["box"]);
  state = page_shows("the information, no channel chosen", [](const auto& s) {
    return !entries(s, "serverInfo").empty() && control(s, "Delete channel")["disabled"] == true;
  });
  ASSERT_FALSE(state.is_null()) << shown(control(page(), "Delete channel"));
  // Chosen again, Temp's panel takes the place of the information.
  click(row(state, "channel", "Temp")["box"]);
  state = page_shows("the delete button again", [](const auto& s) {
    return control(s, "Delete channel")["disabled"] == false && entries(s, "serverInfo").empty();
  });
  ASSERT_FALSE(state.is_null());
  click(control(state, "Delete channel")["box"]);
  state = page_shows("the channel question", [](const auto& s) { return !control(s, "channel-delete-confirm").is_null(); });
  ASSERT_FALSE(state.is_null());
  EXPECT_TRUE(commands_of("channeldelete").empty());
  EXPECT_TRUE(screen("ask_2_channel", [](const auto&) { return true; }));
  click(control(state, "Cancel")["box"]);
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(commands_of("channeldelete").empty());
  click(control(page(), "Delete channel")["box"]);
  click(control(page_shows("the question again", [](const auto& s) { return !control(s, "channel-delete-confirm").is_null(); }),
                "channel-delete-confirm")["box"]);
  ASSERT_FALSE(page_shows("Temp gone", [](const auto& s) { return row_index(s, "channel", "Temp") < 0; }).is_null());

  // Deleting a file asks first too.
  std::filesystem::create_directories(files.path() / "channel_1");
  velmora_test::write_file(files.path() / "channel_1" / "notes.txt", "keep me");
  click(control(page(), "Files")["box"]);
  state = page_shows("the file", [](const auto& s) { return lists(s, "files", "notes.txt"); });
  ASSERT_FALSE(state.is_null());
  click(control(state, "Delete")["box"]);
  state = page_shows("the file question", [](const auto& s) { return !control(s, "files-delete-confirm").is_null(); });
  ASSERT_FALSE(state.is_null());
  EXPECT_TRUE(std::filesystem::exists(files.path() / "channel_1" / "notes.txt"));
  EXPECT_TRUE(screen("ask_3_file", [](const auto&) { return true; }));
  click(control(state, "files-delete-confirm")["box"]);
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(files.path() / "channel_1" / "notes.txt"); }, 30s));

  // The recent servers: the address that led nowhere is not among them, the server reached is, and it can go.
  click(control(page(), "Start")["box"]);
  state = page_shows("the recent servers", [](const auto& s) { return entries(s, "recent").size() == 1; });
  ASSERT_FALSE(state.is_null()) << shown(page()["recent"]);
  EXPECT_EQ(state["recent"][0]["name"], "Velmora test server");
  click(control(state, "Remove Velmora test server from the recent servers")["box"]);
  ASSERT_FALSE(page_shows("no recent server", [](const auto& s) { return entries(s, "recent").empty(); }).is_null());
}

// The window at half of the 1920-pixel screen, as a person puts two side by side: the talk bar keeps its controls
// on one line, wholly in the window, also once push to talk shows its hint and the way to a key.
TEST_F(VelmoraUiPaths, TheTalkBarKeepsOneLineAtHalfTheScreenAlsoWithItsHint) {
  nlohmann::json state = connect("half_0_connected");
  ASSERT_FALSE(state.is_null()) << velmora->err();
  constexpr int kHalf = 1920 / 2;
  tool({"xdotool", "windowsize", "--sync", std::to_string(window), std::to_string(kHalf), "768"});
  ASSERT_FALSE(page_shows("the window at half the screen", [](const auto& s) { return s["viewport"][0] == kHalf; }).is_null());
  // Where the bar's controls lie off its one line, or out of the window; empty when none does.
  const auto off_the_line = [](const nlohmann::json& s, std::vector<std::string> keys) {
    std::string off;
    const nlohmann::json first = control(s, keys[0]);
    if (first.is_null()) return std::string("no ") + keys[0];
    const int middle = first["box"][1].get<int>() + first["box"][3].get<int>() / 2;
    for (const std::string& key : keys) {
      const nlohmann::json c = control(s, key);
      if (c.is_null()) {
        off += " no " + key + ";";
        continue;
      }
      const auto& b = c["box"];
      if (std::abs(b[1].get<int>() + b[3].get<int>() / 2 - middle) > 4) off += " " + key + " on another line;";
      if (b[0].get<int>() < 0 || b[0].get<int>() + b[2].get<int>() > s["viewport"][0].get<int>()) off += " " + key + " out of the window;";
    }
    return off;
  };
  const std::vector<std::string> bar = {"Mute microphone", "Mute sound", "talk-mode", "Away", "Server info", "Disconnect"};
  std::string off;
  state = page_shows("the bar on one line", [&](const auto& s) { off = off_the_line(s, bar); return off.empty(); }, 10s);
  EXPECT_FALSE(state.is_null()) << off << " " << shown(page());
  EXPECT_TRUE(screen("half_1_talk_bar", [](const auto&) { return true; }));

  choose("talk-mode", "ptt");
  std::vector<std::string> with_hint = bar;
  with_hint.push_back("talk-key-settings");
  state = page_shows("the bar with its hint on one line", [&](const auto& s) {
    off = off_the_line(s, with_hint);
    return lists(s, "statuses", "No push-to-talk key yet.") && off.empty();
  }, 20s);
  EXPECT_FALSE(state.is_null()) << off << " " << shown(page());
  EXPECT_TRUE(screen("half_2_talk_bar_hint", [](const auto&) { return true; }));
}

// A poke that comes while the share picker is open lies under the picker's shade: the picker's Cancel and Share
// stay where a click reaches them, and the focus stays in the picker; the poke's notice is there once it closes.
// The poke has a long text, and the window is made as high as puts the notice, at the tab's lower right, where
// the picker's buttons are (the centred picker's buttons and the notice move apart at other heights).
TEST_F(VelmoraUiPaths, APokeLeavesTheSharePickersButtonsFree) {
  nlohmann::json state = connect("poke_picker_0_connected");
  ASSERT_FALSE(state.is_null()) << velmora->err();
  // Clicked where it is, again while no picker came (click_until scrolls within the first 768 pixels alone).
  ASSERT_FALSE(click_found_until("share-open", [](const auto& s) { return control(s, "share-open")["box"]; }, "the share picker",
                                 [](const auto& s) { return !control(s, "share-submit").is_null(); }).is_null());
  send("notifyclientpoke invokerid=8 invokername=Bob invokeruid=bob= "
       "msg=are\\syou\\scoming\\sto\\sthe\\smeeting?\\swe\\sare\\sall\\swaiting\\sin\\sthe\\sLobby\\sfor\\syou");
  ASSERT_FALSE(page_shows("the poke over the open picker", [](const nlohmann::json& s) {
    return s["poke"].get<std::string>().find("Bob") != std::string::npos && !control(s, "share-submit").is_null();
  }).is_null());
  // Whether the button's middle, where a click lands, lies inside the notice's box.
  const auto under = [](const nlohmann::json& notice, const nlohmann::json& button) {
    if (!notice.is_array() || !button.is_array()) return false;
    const int x = button[0].get<int>() + button[2].get<int>() / 2, y = button[1].get<int>() + button[3].get<int>() / 2;
    return x > notice[0].get<int>() && x < notice[0].get<int>() + notice[2].get<int>() && y > notice[1].get<int>() &&
           y < notice[1].get<int>() + notice[3].get<int>();
  };
  const auto under_both = [&](const nlohmann::json& s) {
    return under(s["pokeBox"], control(s, "Cancel")["box"]) && under(s["pokeBox"], control(s, "share-submit")["box"]);
  };
  for (int height = 1000; height >= 700 && !under_both(state); height -= 10) {
    tool({"xdotool", "windowsize", "--sync", std::to_string(window), "1280", std::to_string(height)});
    state = page_shows("the window " + std::to_string(height) + " high",
                       [&](const auto& s) { return s["viewport"][1] == height && !control(s, "share-submit").is_null(); });
    if (state.is_null()) break;
    state = at_rest("share-submit", state);
  }
  ASSERT_TRUE(under_both(state)) << "no height put the notice " << state["pokeBox"] << " where the buttons are: "
                                 << control(state, "Cancel")["box"] << ", " << control(state, "share-submit")["box"];
  EXPECT_TRUE(screen("poke_picker_1_poked", [](const auto&) { return true; }));
  for (const char* button : {"Cancel", "share-submit"}) {
    EXPECT_EQ(control(state, button)["onTop"], true) << button << " is covered: " << shown(control(state, button));
  }
  EXPECT_EQ(control(state, "Dismiss")["onTop"], false) << "the poke's notice lies over the picker's shade";
  EXPECT_TRUE(state["focus"].is_object() && state["focus"]["text"] != "Dismiss") << shown(state["focus"]);
  click(control(state, "Cancel")["box"]);
  state = page_shows("the picker closed, the poke there", [](const auto& s) {
    return control(s, "share-submit").is_null() && control(s, "Dismiss")["onTop"] == true;
  });
  ASSERT_FALSE(state.is_null());
  EXPECT_TRUE(screen("poke_picker_2_closed", [](const auto&) { return true; }));
}

TEST_F(VelmoraUiPaths, TheSmallerOnes) {
  nlohmann::json state = connect("small_0_start");
  ASSERT_FALSE(state.is_null()) << velmora->err();
  // Away: the server confirms it, and the tree shows it.
  click(control(state, "Away")["box"]);
  ASSERT_FALSE(page_shows("the away form", [](const auto& s) { return !control(s, "away-message").is_null(); }).is_null());
  type("lunch");
  keys({"Return"});
  ASSERT_FALSE(page_shows("amy away", [](const auto& s) { return has_flag(s, "client", "amy", "Away"); }).is_null());

  // The own poke names its target; Mute for me marks Bob in the tree.
  click(row(page(), "client", "Bob")["box"]);
  state = page_shows("Bob's panel", [](const auto& s) { return !control(s, "Mute for me").is_null(); });
  ASSERT_FALSE(state.is_null());
  click(control(state, "Mute for me")["box"]);
  state = page_shows("Bob muted for me", [](const auto& s) { return has_flag(s, "client", "Bob", "Muted for me"); });
  ASSERT_FALSE(state.is_null()) << shown(row(page(), "client", "Bob"));
  click(control(state, "Poke")["box"]);
  ASSERT_FALSE(page_shows("the poke's field", [](const auto& s) {
    return s["focus"].is_object() && s["focus"]["id"] == "poke-text";
  }).is_null());
  type("hey");
  keys({"Return"});
  ASSERT_TRUE(command("clientpoke").has_value());
  state = page_shows("the own poke", [](const auto& s) { return chat_shows_kind(s, "You poked Bob", "", "hey"); });
  ASSERT_FALSE(state.is_null()) << shown(page()["chat"]);
  EXPECT_TRUE(screen("small_1_poke_and_mute", [](const auto&) { return true; }));

  // The Rooms tab says at once that this server has no chat.
  click(control(page(), "Rooms")["box"]);
  state = page_shows("no chat", [](const auto& s) { return lists(s, "notes", "This server has no chat."); });
  ASSERT_FALSE(state.is_null());
  EXPECT_TRUE(control(state, "rooms-connect").is_null());
  EXPECT_TRUE(screen("small_2_no_chat", [](const auto&) { return true; }));

  // The window grows from its right edge.
  const auto width = [&] {
    const std::string info = tool({"xwininfo", "-id", std::to_string(window)});
    const size_t at = info.find("Width:");
    return at == std::string::npos ? -1 : std::stoi(info.substr(at + 6));
  };
  const int before = width();
  tool({"xdotool", "mousemove", "--window", std::to_string(window), std::to_string(before - 2), "400", "mousedown", "1",
        "mousemove_relative", "--", "60", "0", "sleep", "0.3", "mousemove_relative", "--", "60", "0", "mouseup", "1"});
  EXPECT_TRUE(eventually([&] { return width() > before + 60; }, 10s)) << before << " -> " << width();
  EXPECT_TRUE(screen("small_3_wider", [](const auto&) { return true; }));

  // Identities: one made here can be deleted after a question; the default one has no delete.
  click(control(page(), "Settings")["box"]);
  ASSERT_FALSE(create_identity("Spare", "spare").is_null());
  // Clicked until the question opens: the list can still move under the click as the new identity settles in.
  state = click_until("Delete Spare", "the identity question",
                      [](const auto& s) { return !control(s, "identity-delete-confirm").is_null(); });
  ASSERT_FALSE(state.is_null());
  EXPECT_TRUE(screen("small_4_identity_question", [](const auto&) { return true; }));
  click(control(state, "identity-delete-confirm")["box"]);
  ASSERT_FALSE(page_shows("Spare gone", [](const auto& s) { return identity(s, "Spare").is_null() && !entries(s, "identities").empty(); }).is_null());

  // Close with a live connection asks; Cancel keeps everything, the yes ends the connection and the program.
  click(control(page(), "Close")["box"]);
  state = page_shows("the close question", [](const auto& s) { return !control(s, "close-anyway").is_null(); });
  ASSERT_FALSE(state.is_null());
  EXPECT_TRUE(screen("small_5_close_question", [](const auto&) { return true; }));
  click(control(state, "close-cancel")["box"]);
  ASSERT_FALSE(page_shows("the question gone", [](const auto& s) { return control(s, "close-anyway").is_null(); }).is_null());
  EXPECT_FALSE(velmora->wait(2s).has_value());
  click(control(page(), "Close")["box"]);
  click(control(page_shows("the question again", [](const auto& s) { return !control(s, "close-anyway").is_null(); }),
                "close-anyway")["box"]);
  EXPECT_TRUE(server->wait_for("command", 60s, [](const nlohmann::json& e) { return e["word"] == "clientdisconnect"; }).has_value());
  EXPECT_EQ(velmora->wait(60s), 0) << velmora->err() << velmora->stacks();
  velmora.reset();
}

}  // namespace

namespace {

// A close while a channel download runs asks about it before anything ends (the download and the connection go on
// meanwhile), on both roads that close the window: its title bar's Close and the window manager's. Kept open, the
// download completes. A page loaded again meanwhile still lists the download, with its progress and Cancel. Once
// nothing runs but the connection, the window manager's close asks about that, and the connection says goodbye
// before the program ends.
TEST_F(VelmoraUiPaths, ACloseAsksAboutARunningDownloadFirstAndKeptOpenTheDownloadCompletes) {
  const std::string song = velmora_test::random_bytes(600000, 21);
  nlohmann::json state = download_held("song.ogg", song, "close_dl_0_connected");
  ASSERT_FALSE(state.is_null()) << velmora->err();

  ASSERT_FALSE(reload_page("the tab again", its_tab_again).is_null());
  click(control(page(), "Files")["box"]);
  state = page_shows("the download after the page loaded again", [&](const auto& s) { return download_moving(s, song.size()); });
  ASSERT_FALSE(state.is_null());
  EXPECT_TRUE(screen("close_dl_1_loaded_again", [&](const auto&) { return download_moving(page(), song.size()); }));

  const auto transfers_asked = [](const auto& s) { return asks(s, "close-transfers-keep"); };
  click(control(state, "Close")["box"]);
  state = page_shows("the transfers question", transfers_asked);
  ASSERT_FALSE(state.is_null());
  // It names what runs.
  EXPECT_EQ(entries(state, "questions"), nlohmann::json::array({english_text("window.transfersAsk"),
                                                                "song.ogg: downloading from Velmora test server"}));
  EXPECT_TRUE(state["focus"].is_object() && state["focus"]["id"] == "close-transfers-keep") << shown(state["focus"]);
  EXPECT_TRUE(screen("close_dl_2_question", [](const auto&) { return true; }));
  click(control(state, "close-transfers-keep")["box"]);
  ASSERT_FALSE(page_shows("the question gone", [&](const auto& s) { return !transfers_asked(s); }).is_null());
  ASSERT_FALSE(window_manager_close("the window manager's close asking the same", transfers_asked).is_null());
  click(control(page(), "close-transfers-keep")["box"]);
  ASSERT_FALSE(page_shows("the question gone again", [&](const auto& s) {
    return !transfers_asked(s) && download_moving(s, song.size());
  }).is_null());
  EXPECT_TRUE(commands_of("clientdisconnect").empty()) << "the connection said goodbye while the window was kept";

  release("song.ogg", song);
  EXPECT_TRUE(commands_of("clientdisconnect").empty());
  EXPECT_TRUE(screen("close_dl_3_done", [](const auto&) { return true; }));

  state = window_manager_close("the connection's question", [](const auto& s) { return asks(s, "close-anyway"); });
  ASSERT_FALSE(state.is_null());
  EXPECT_EQ(entries(state, "questions"),
            nlohmann::json::array({english_text("window.closeAsk.one"), "Velmora test server"}));
  click(control(state, "close-anyway")["box"]);
  EXPECT_TRUE(command("clientdisconnect").has_value());
  EXPECT_EQ(velmora->wait(60s), 0) << velmora->err() << velmora->stacks();
  velmora.reset();
}

// A download started in the own channel stays listed in the files of the next channel the person joins. The
// talk bar's Disconnect asks about it; staying connected, it completes, and the next Disconnect ends the
// connection at once.
TEST_F(VelmoraUiPaths, ADisconnectAsksAboutARunningDownloadWhichStaysListedInAnotherChannel) {
  const std::string song = velmora_test::random_bytes(600000, 22);
  nlohmann::json state = download_held("song.ogg", song, "disconnect_dl_0_connected");
  ASSERT_FALSE(state.is_null()) << velmora->err();
  double_click_row(state, "channel", "Music");
  ASSERT_FALSE(page_shows("amy in Music", [](const auto& s) { return channel_of(s, "amy") == "Music"; }).is_null());
  click(control(page(), "Files")["box"]);
  state = page_shows("the download in Music's files", [&](const auto& s) {
    return download_moving(s, song.size()) && !lists(s, "files", "song.ogg");
  });
  ASSERT_FALSE(state.is_null());
  EXPECT_TRUE(screen("disconnect_dl_1_other_channel", [](const auto&) { return true; }));

  click(control(state, "Disconnect")["box"]);
  state = page_shows("the disconnect question", [](const auto& s) { return asks(s, "disconnect-keep"); });
  ASSERT_FALSE(state.is_null());
  EXPECT_EQ(entries(state, "questions"), nlohmann::json::array({english_text("talk.transfersAsk.one"),
                                                                "song.ogg: downloading from Velmora test server"}));
  EXPECT_TRUE(state["focus"].is_object() && state["focus"]["id"] == "disconnect-keep") << shown(state["focus"]);
  EXPECT_TRUE(screen("disconnect_dl_2_question", [](const auto&) { return true; }));
  click(control(state, "disconnect-keep")["box"]);
  ASSERT_FALSE(page_shows("the question gone", [&](const auto& s) {
    return !asks(s, "disconnect-keep") && download_moving(s, song.size()) && entries(s, "tabs").size() == 1;
  }).is_null());
  EXPECT_TRUE(commands_of("clientdisconnect").empty()) << "the connection said goodbye while it was kept";

  release("song.ogg", song);
  click(control(page(), "Disconnect")["box"]);
  EXPECT_TRUE(command("clientdisconnect").has_value());
  EXPECT_FALSE(page_shows("the tab gone", [](const auto& s) { return entries(s, "tabs").empty(); }).is_null());
}

// The line of a conversation keeps what was written in it while the person looks at another conversation, the
// settings and back; each conversation has its own.
TEST_F(VelmoraUiPaths, AWrittenChatLineWaitsInItsConversationWhileThePersonLooksElsewhere) {
  nlohmann::json state = connect("draft_0_connected");
  ASSERT_FALSE(state.is_null()) << velmora->err();
  const auto line_holds = [](const std::string& text) {
    return [text](const nlohmann::json& s) { return control(s, "chat-text")["value"] == text; };
  };
  type_into("chat-text", "half a thought");
  ASSERT_FALSE(page_shows("the text in the server's line", line_holds("half a thought")).is_null());
  click(control(page(), english_text("chat.channel"))["box"]);
  ASSERT_FALSE(page_shows("the channel's own line", [](const nlohmann::json& s) {
    return s["chatTitle"].get<std::string>().find("Lobby") != std::string::npos && control(s, "chat-text")["value"] == "";
  }).is_null()) << shown(control(page(), "chat-text"));
  type_into("chat-text", "to the channel");
  ASSERT_FALSE(page_shows("the text in the channel's line", line_holds("to the channel")).is_null());

  click(control(page(), "Settings")["box"]);
  ASSERT_FALSE(page_shows("the settings", [](const auto& s) { return control(s, "chat-text").is_null(); }).is_null());
  click(entries(page(), "tabs")[0]["box"]);
  ASSERT_FALSE(page_shows("the channel's line again", line_holds("to the channel")).is_null());
  click(control(page(), english_text("chat.server"))["box"]);
  ASSERT_FALSE(page_shows("the server's line again", line_holds("half a thought")).is_null());
  EXPECT_TRUE(screen("draft_1_kept", [](const auto&) { return true; }));
}

// What a person typed into a half-filled form stays while they look at another tab and comes back with the form:
// a new bookmark's address and nickname (its password apart, which never outlives its call in the page), a new
// identity's name and nickname.
TEST_F(VelmoraUiPaths, AHalfFilledFormKeepsWhatWasTypedWhileThePersonLooksAtAnotherTab) {
  ASSERT_TRUE(start_page_shown("forms_0_start"));
  ASSERT_FALSE(show_tab("Bookmarks", "the bookmarks", [](const auto& s) { return asks(s, "bookmarks-new"); }).is_null());
  ASSERT_FALSE(click_until("bookmarks-new", "the new bookmark's form", [](const auto& s) {
    return asks(s, "bookmark-address");
  }).is_null());
  type_into("bookmark-address", "voice.example.test:9988");
  type_into("bookmark-nickname", "amy_b");
  type_into("bookmark-password", "s3cret-pw");
  ASSERT_FALSE(show_tab("Settings", "the settings", [](const auto& s) { return asks(s, "identity-new"); }).is_null());
  ASSERT_FALSE(click_until("identity-new", "the new identity's form", [](const auto& s) {
    return asks(s, "identity-form-name");
  }).is_null());
  type_into("identity-form-name", "Trips");
  type_into("identity-form-nickname", "amy_t");

  const auto value = [](const nlohmann::json& s, const std::string& id) { return control(s, id)["value"]; };
  ASSERT_FALSE(show_tab("Bookmarks", "the bookmark's form again", [](const auto& s) { return asks(s, "bookmark-address"); })
                   .is_null());
  nlohmann::json state = page_shows("the bookmark's form as it was left", [&](const auto& s) {
    return value(s, "bookmark-address") == "voice.example.test:9988" && value(s, "bookmark-nickname") == "amy_b";
  });
  ASSERT_FALSE(state.is_null()) << shown(page());
  EXPECT_EQ(control(state, "bookmark-password")["length"], 0) << "a password outlived the form's view";
  EXPECT_TRUE(screen("forms_1_bookmark_kept", [](const auto&) { return true; }));
  ASSERT_FALSE(show_tab("Settings", "the identity's form again", [](const auto& s) { return asks(s, "identity-form-name"); })
                   .is_null());
  state = page_shows("the identity's form as it was left", [&](const auto& s) {
    return value(s, "identity-form-name") == "Trips" && value(s, "identity-form-nickname") == "amy_t";
  });
  ASSERT_FALSE(state.is_null()) << shown(page());
  EXPECT_TRUE(screen("forms_2_identity_kept", [](const auto&) { return true; }));
}

// A download of a name the person has in Downloads already keeps their file: the download is saved beside it under
// the first free name, which its row says in words, with "Saved to" and Open on one line however long the path.
// Started after three others that ended, the running download stands first in the list.
TEST_F(VelmoraUiPaths, ADownloadOfANameInDownloadsKeepsThePersonsFileAndTheRunningOneStandsFirst) {
  const std::string film = "holiday-film-of-the-long-summer-by-the-sea-with-the-whole-family.mkv";
  const std::string kept = "holiday-film-of-the-long-summer-by-the-sea-with-the-whole-family (1).mkv";
  const std::filesystem::path downloads = desktop->home() / "Downloads";
  velmora_test::write_file(downloads / film, "the person's own copy");
  const std::string bytes = velmora_test::random_bytes(600000, 24);
  for (const char* small : {"a.txt", "b.txt", "c.txt"}) velmora_test::write_file(files.path() / "channel_1" / small, small);
  velmora_test::write_file(files.path() / "channel_1" / film, bytes);
  EXPECT_TRUE(server->request({{"cmd", "ft_faults"}, {"rules", {{{"match", film}, {"throttle", 2000}}}}}));
  nlohmann::json state = connect("saved_beside_0_connected");
  ASSERT_FALSE(state.is_null()) << velmora->err();
  click(control(state, "Files")["box"]);
  ASSERT_FALSE(page_shows("the channel's files", [&](const auto& s) { return entries(s, "files").size() == 4; }).is_null());
  // The files' Download buttons, in the order of the list (a.txt, b.txt, c.txt, the film).
  const auto download = [&](size_t at) {
    std::vector<nlohmann::json> buttons;
    const nlohmann::json now = page();
    for (const auto& c : entries(now, "controls"))
      if (c["text"] == "Download") buttons.push_back(c);
    ASSERT_EQ(buttons.size(), 4u) << shown(page());
    click(buttons[at]["box"]);
  };
  for (size_t at = 0; at < 3; ++at) {
    download(at);
    ASSERT_FALSE(page_shows("the download done", [&](const auto& s) {
      const auto& transfers = entries(s, "transfers");
      return transfers.size() == at + 1 && std::all_of(transfers.begin(), transfers.end(), [](const auto& t) { return t["state"] == "done"; });
    }).is_null());
  }
  download(3);
  state = page_shows("the film's download first", [&](const auto& s) {
    const auto& transfers = entries(s, "transfers");
    return transfers.size() == 4 && transfers[0]["state"] == "running" && transfers[0]["value"] > 0;
  });
  ASSERT_FALSE(state.is_null());
  EXPECT_TRUE(screen("saved_beside_1_running_first", [](const auto&) { return true; }));

  EXPECT_TRUE(server->request({{"cmd", "ft_throttle"}, {"match", film}, {"throttle", 0}}));
  const std::string saved = "Saved to " + (downloads / kept).string();
  state = page_shows("the film saved beside the person's", [&](const auto& s) {
    const auto& transfers = entries(s, "transfers");
    return !transfers.empty() && transfers[0]["state"] == "done" && transfers[0]["outcome"] == saved;
  });
  ASSERT_FALSE(state.is_null());
  const nlohmann::json row = entries(state, "transfers")[0];
  EXPECT_EQ(row["note"], film + " was already there, and stays: this download is " + kept + ".") << shown(row);
  // Open and Show in folder stand on the row's first line.
  ASSERT_TRUE(row["open"].is_object()) << shown(row);
  EXPECT_LT(row["open"]["box"][1].get<int>() - row["box"][1].get<int>(), row["open"]["box"][3].get<int>()) << shown(row);
  EXPECT_EQ(row["open"]["box"][1], row["folder"]["box"][1]);
  EXPECT_TRUE(screen("saved_beside_2_done", [](const auto&) { return true; }));
  EXPECT_EQ(velmora_test::read_file(downloads / film), "the person's own copy");
  EXPECT_TRUE(velmora_test::read_file(downloads / kept) == bytes);
  // Nothing of the download's private folder is left.
  for (const auto& entry : std::filesystem::directory_iterator(downloads))
    EXPECT_EQ(entry.path().filename().string().rfind(".velmora-", 0), std::string::npos) << entry.path();
}

// The program run from a private copy of its folder without the patch program, so that every hand-off of an update
// fails as one the patch program cannot take; an update is prepared once the window is up.
struct Restart_Case {
  const char* name;
  bool download;   // a download runs (else only the connection is up)
};

class VelmoraUiRestart : public VelmoraUiPaths, public ::testing::WithParamInterface<Restart_Case> {
 protected:
  void SetUp() override {
    std::string why;
    const std::filesystem::path folder = velmora_test::program_copy(VELMORA_PROGRAM_DIR, copies.path() / "bin", {}, why);
    ASSERT_FALSE(folder.empty()) << why;
    std::filesystem::remove(folder / "patcher");
    program = (folder / "velmora").string();
    VelmoraUiPaths::SetUp();
  }
  // An update prepared, the settings shown and "Restart to update" clicked; the picture once `asked` shows.
  nlohmann::json restart_to_update(const std::function<bool(const nlohmann::json&)>& asked) {
    velmora_test::write_file(desktop->home() / ".config" / "Velmora" / "Default" / "next.patch", "a prepared update");
    if (show_tab("Settings", "Restart to update", [](const auto& s) { return asks(s, "settings-update-restart"); }).is_null())
      return nullptr;
    return click_until("settings-update-restart", "the restart's question", asked);
  }
  velmora_test::Temp_Dir copies;
};

// "Restart to update" asks before it would cut a running download or end a live connection, over the window as a
// close asks, naming what runs, the safe answer focused; kept, nothing ends. Restarted anyway, the patch program does
// not take the update: the window stays, and its next close asks again (the person's word was for that restart).
TEST_P(VelmoraUiRestart, ARestartAsksOverTheWindowAndAFailedHandOffLeavesTheNextCloseAsking) {
  const bool download = GetParam().download;
  const std::string song = velmora_test::random_bytes(600000, 23);
  nlohmann::json state = download ? download_held("song.ogg", song, "restart_0_connected") : connect("restart_0_connected");
  ASSERT_FALSE(state.is_null()) << velmora->err();
  const auto asked = [](const auto& s) { return asks(s, "restart-keep"); };
  state = restart_to_update(asked);
  ASSERT_FALSE(state.is_null());
  EXPECT_EQ(entries(state, "questions"),
            nlohmann::json::array({english_text(download ? "update.transfers" : "update.connectionsAsk"),
                                   download ? "song.ogg: downloading from Velmora test server" : "Velmora test server"}));
  EXPECT_TRUE(state["focus"].is_object() && state["focus"]["id"] == "restart-keep") << shown(state["focus"]);
  // Over the window: the settings under it take no click.
  EXPECT_EQ(control(state, "settings-update-check")["onTop"], false) << shown(control(state, "settings-update-check"));
  EXPECT_TRUE(screen(std::string("restart_1_asked_") + GetParam().name, [](const auto&) { return true; }));
  click(control(state, "restart-keep")["box"]);
  ASSERT_FALSE(page_shows("the question gone", [&](const auto& s) { return !asked(s); }).is_null());
  EXPECT_FALSE(velmora->wait(2s).has_value()) << "the program ended although the restart was kept from it";
  EXPECT_TRUE(commands_of("clientdisconnect").empty());

  state = restart_to_update(asked);
  ASSERT_FALSE(state.is_null());
  click(control(state, "restart-end")["box"]);
  ASSERT_FALSE(page_shows("the hand-off failed", [](const auto& s) {
    return lists(s, "alerts", english_text("update.handOffFailed"));
  }).is_null());
  EXPECT_FALSE(velmora->wait(2s).has_value());
  EXPECT_TRUE(commands_of("clientdisconnect").empty());
  state = window_manager_close("the close asking again", [&](const auto& s) {
    return asks(s, download ? "close-transfers-keep" : "close-cancel");
  });
  ASSERT_FALSE(state.is_null()) << velmora->err();
  EXPECT_TRUE(commands_of("clientdisconnect").empty()) << "the failed restart's word closed the window";
  EXPECT_TRUE(screen(std::string("restart_2_close_asks_") + GetParam().name, [](const auto&) { return true; }));
  click(control(state, download ? "close-transfers-keep" : "close-cancel")["box"]);
  if (!download) return;
  // Kept open, the download completes.
  ASSERT_FALSE(show_tab("Velmora test server", "the server's tab", [](const auto& s) { return asks(s, "Files"); }).is_null());
  click(control(page(), "Files")["box"]);
  release("song.ogg", song);
}

INSTANTIATE_TEST_SUITE_P(Holds, VelmoraUiRestart,
                         ::testing::Values(Restart_Case{"download", true}, Restart_Case{"connection", false}),
                         [](const auto& info) { return std::string(info.param.download ? "ADownloadRuns" : "AConnectionIsUp"); });

}  // namespace
