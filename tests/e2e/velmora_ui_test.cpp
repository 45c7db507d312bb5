// The web UI in the real velmora window on a desktop of its own (Xvfb, openbox, a session bus), driven as a
// person drives it: keys typed into the focused window and clicks with xdotool. The page's state is read from
// the window's title, which the page keeps equal to its document title (the view it shows), from its pixels,
// and from the JSON picture of its DOM that the test build's state hook writes to a file (the tree's rows,
// the chat, the controls with their boxes, the talk bar); each step keeps a screenshot in the test's output.
#include <map>

#include "api/sound_side.h"
#include "cef/webkit/gpu_device.h"
#include "ui_window.h"

namespace {

using namespace std::chrono_literals;
using namespace velmora_ui_window;
using velmora_test::Desktop_Session;
using velmora_e2e::eventually;


TEST_F(VelmoraUi, TheStartPageOfTheBundleShowsWithItsTitle) {
  EXPECT_TRUE(start_page_shown("ui_start_page"));
}

// Without a GPU, GL is a software rasteriser (the test desktop's Xvfb has no other), and the web process's
// painting threads crashed in it now and then on a loaded machine, leaving the window on a dead page: on such
// a machine neither the program nor its web process draws with GL (the rasteriser's threads, which its first
// GL context starts, never run), and the page is painted all the same.
TEST_F(VelmoraUi, WithoutAGpuThePageIsPaintedWithoutTheSoftwareGlRasteriser) {
  // The program's own test of the machine: a device folder without a render node (a display-only driver)
  // is a machine without a GPU too, and must be tested as one.
  if (com::velmora::cef::webkit::gpu_device_present()) GTEST_SKIP() << "this machine has a GPU";
  ASSERT_TRUE(start_page_shown("ui_start_page_without_gl"));
  std::vector<pid_t> pids = web_processes(*velmora);
  EXPECT_FALSE(pids.empty()) << "no web process of the program was found";
  pids.push_back(velmora->pid());
  for (pid_t pid : pids) {
    std::error_code error;
    size_t rasterisers = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
      if (velmora_test::read_file(task.path() / "comm").rfind("llvmpipe", 0) == 0) ++rasterisers;
    }
    EXPECT_EQ(rasterisers, 0u) << "threads of the GL rasteriser in process " << pid;
  }
}

TEST_F(VelmoraUi, TheConnectDialogOpensRefusesABadAddressAndCloses) {
  ASSERT_TRUE(start_page_shown("ui_dialog_0_start"));
  // The start page's button has the focus: Return opens the dialog, whose address field takes the focus.
  keys({"Return"});
  ASSERT_TRUE(title_becomes("Connect - Velmora"));
  EXPECT_TRUE(screen("ui_dialog_1_open", [](const auto& s) { return s.count(kBrand) < 100000; }));
  // An address with a blank cannot be a server: the dialog says so and stays.
  type("two words");
  keys({"Return"});
  EXPECT_TRUE(screen("ui_dialog_2_bad_address", [](const auto& s) { return s.count(kDanger) > 2000; }));
  EXPECT_EQ(title(), "Connect - Velmora");
  // Escape closes it, back to the start page.
  keys({"Escape"});
  EXPECT_TRUE(title_becomes("Velmora"));
  EXPECT_TRUE(screen("ui_dialog_3_closed", [](const auto& s) { return s.count(kBrand) > 500000; }));
}

TEST_F(VelmoraUi, TheKeyboardReachesTheSettingsAndTheStartPageAgain) {
  ASSERT_TRUE(start_page_shown("ui_settings_0_start"));
  // Backwards from the start page's button: the tab row's last tab is the settings.
  keys({"shift+Tab", "Return"});
  ASSERT_TRUE(title_becomes("Settings - Velmora"));
  EXPECT_TRUE(screen("ui_settings", [](const auto& s) { return s.count(kBrand) < 100000; }));
  // Back along the tab row (the bookmarks, the new connection) to the start tab.
  keys({"shift+Tab", "shift+Tab", "shift+Tab", "Return"});
  EXPECT_TRUE(title_becomes("Velmora"));
  EXPECT_TRUE(screen("ui_settings_back_to_start", [](const auto& s) { return s.count(kBrand) > 500000; }));
}

// The chat homebase's choices in the settings: only the chosen one looks chosen (a dot of the brand's colour in
// its middle); the other is dark inside, where the engine's own radio showed a filled light dot that read as a
// second choice.
TEST_F(VelmoraUi, OnlyTheChosenHomebaseLooksChosen) {
  ASSERT_TRUE(start_page_shown("ui_homebase_0_start"));
  keys({"shift+Tab", "Return"});
  ASSERT_TRUE(title_becomes("Settings - Velmora"));
  const nlohmann::json state = page_shows("the homebase's choices, none chosen", [](const nlohmann::json& s) {
    return control(s, "homebase-choice-none")["checked"] == true && control(s, "homebase-choice-central")["checked"] == false;
  });
  ASSERT_FALSE(state.is_null());
  const auto middle = [](const velmora_test::Screenshot& shot, const nlohmann::json& c) {
    const nlohmann::json& box = c["box"];
    return shot.at(box[0].get<int>() + box[2].get<int>() / 2, box[1].get<int>() + box[3].get<int>() / 2);
  };
  const auto light = [](uint32_t color) { return ((color >> 16) & 0xFF) > 0x80 || ((color >> 8) & 0xFF) > 0x80 || (color & 0xFF) > 0x80; };
  velmora_test::Screenshot shot;
  const bool seen = eventually([&] {
    shot = velmora_test::take_screenshot(desktop->display(), window);
    return middle(shot, control(state, "homebase-choice-none")) == kBrand &&
           !light(middle(shot, control(state, "homebase-choice-central")));
  }, 30s);
  const auto path = velmora_test::test_output_dir() / "ui_homebase_1_choices.png";
  EXPECT_TRUE(shot.save_png(path));
  std::cout << "screenshot: " << path.string() << std::endl;
  EXPECT_TRUE(seen) << std::hex << "the chosen radio's middle " << middle(shot, control(state, "homebase-choice-none"))
                    << ", the other's " << middle(shot, control(state, "homebase-choice-central"));
}

// An identity of the voice library, made for these tests, as an import file carries it.
constexpr char kImportedIdentity[] =
    "78ViL3hNE9xNT22vCOt86z/yxcSwEV5bxhwbloyOH5oRypSBl9DUmRWYAlQAUBnQWkNcgMySShqQUkNNyoOIHtnSw5lfF8LXDFhCQNrW2RUXXxGVnIEWVMJTwcGZxdVeDx4YEZVFjhQT2xBaUVBNnBKQ0NPbEZzUXRobTV3Z3Awb1lmZTZNbDdUMFM5dG5kcUxrSWYxWU1FZz0=";

// Its security level as shown ("Level 8"), -1 when it shows none.
int level_of(const nlohmann::json& identity) {
  if (identity.is_null()) return -1;
  const std::string text = identity["level"];
  return text.rfind("Level ", 0) == 0 ? std::atoi(text.c_str() + 6) : -1;
}

// The program with the desktop's own file chooser, from which identities are imported.
class VelmoraUiIdentities : public VelmoraUi {
 protected:
  void SetUp() override { start_velmora(kOwnFileChooser); }
  // The settings, reached from the start page with the keyboard, once they offer the identity tools.
  nlohmann::json settings_shown(const std::string& name) {
    if (!start_page_shown(name)) return nullptr;
    keys({"shift+Tab", "Return"});
    if (!title_becomes("Settings - Velmora")) return nullptr;
    return page_shows("the identity tools", [](const auto& s) { return !control(s, "identity-new").is_null(); });
  }
};

TEST_F(VelmoraUiIdentities, IdentitiesAreCreatedRenamedMadeDefaultRaisedAndImportedInTheSettings) {
  ASSERT_FALSE(settings_shown("ui_identities_0_start").is_null());
  // A new identity: its keys come from the native side, with the level every new identity has.
  create_identity("Home", "amy");
  nlohmann::json state = create_identity("Work", "amy_w");
  ASSERT_FALSE(state.is_null());
  const int home_level = level_of(identity(state, "Home"));
  EXPECT_GE(home_level, 8);
  EXPECT_GE(level_of(identity(state, "Work")), 8);
  EXPECT_FALSE(identity(state, "Work")["isDefault"]);
  EXPECT_TRUE(screen("ui_identities_1_created", [](const auto&) { return true; }));

  // Renamed: the form comes with the name, which the person replaces.
  click(control(state, "Rename Work")["box"]);
  ASSERT_FALSE(page_shows("the rename form", [](const auto& s) {
    return s["focus"].is_object() && s["focus"]["id"] == "identity-form-name" && control(s, "identity-form-name")["value"] == "Work";
  }).is_null());
  keys({"ctrl+a"});
  type("Office");
  keys({"Return"});
  state = page_shows("Work renamed", [](const auto& s) {
    return identity(s, "Office")["nickname"] == "amy_w" && identity(s, "Work").is_null();
  });
  ASSERT_FALSE(state.is_null());

  // The default moves to Office, away from the identity the first start made.
  const bool first_was_default = identity(state, "Default")["isDefault"];
  click(control(state, "Make Office the default")["box"]);
  state = page_shows("Office the default", [](const auto& s) {
    return identity(s, "Office")["isDefault"] == true && identity(s, "Default")["isDefault"] == false &&
           identity(s, "Home")["isDefault"] == false;
  });
  ASSERT_FALSE(state.is_null());
  EXPECT_TRUE(first_was_default);
  EXPECT_TRUE(screen("ui_identities_2_default", [](const auto&) { return true; }));

  // Home's level raised by two: the field offers the next level, the person asks for one more.
  click(control(state, "Raise the level of Home")["box"]);
  state = page_shows("the level field", [&](const auto& s) {
    return control(s, "identity-target")["value"] == std::to_string(home_level + 1);
  });
  ASSERT_FALSE(state.is_null());
  click(control(state, "identity-target")["box"]);
  keys({"ctrl+a"});
  type(std::to_string(home_level + 2));
  keys({"Return"});
  state = page_shows("Home raised", [&](const auto& s) {
    return level_of(identity(s, "Home")) >= home_level + 2 && lists(s, "statuses", "The level of \"Home\" was raised.");
  });
  ASSERT_FALSE(state.is_null());
  EXPECT_TRUE(screen("ui_identities_3_raised", [](const auto&) { return true; }));

  // Imported from a file the person picks: the identity joins the list.
  velmora_test::write_file(desktop->home() / "ids.ini", std::string("[Identity]\nid=Imported\nnickname=imp\nidentity=\"") +
                                                            kImportedIdentity + "\"\n");
  click(control(state, "identity-import")["box"]);
  ASSERT_TRUE(choose_file("~/ids.ini", "ui_identities_4_chooser"));
  state = page_shows("the imported identity", [](const auto& s) {
    return identity(s, "Imported")["nickname"] == "imp" && lists(s, "statuses", english_text("identity.imported.one"));
  });
  ASSERT_FALSE(state.is_null());
  EXPECT_GE(level_of(identity(state, "Imported")), 8);
  EXPECT_TRUE(screen("ui_identities_5_imported", [](const auto&) { return true; }));

  // A file whose identity was cut short, and the same file again: nothing is added, the page says so, and the
  // identities stay as they were.
  const nlohmann::json before = state["identities"];
  const std::string identity_text = kImportedIdentity;
  velmora_test::write_file(desktop->home() / "broken.ini", "[Identity]\nid=Broken\nidentity=" +
                                                               identity_text.substr(0, identity_text.size() / 2 + 1) + "\n");
  for (const char* file : {"~/broken.ini", "~/ids.ini"}) {
    SCOPED_TRACE(file);
    click(control(page(), "identity-import")["box"]);
    ASSERT_TRUE(choose_file(file, "ui_identities_6_chooser"));
    state = page_shows("the failed import", [&](const auto& s) {
      return lists(s, "alerts", "No identity was imported: the file holds none that is valid and new.") &&
             s["identities"] == before;
    });
    ASSERT_FALSE(state.is_null());
    EXPECT_TRUE(screen(std::string("ui_identities_7_refused_") + (file[2] == 'b' ? "broken" : "again"),
                       [](const auto&) { return true; }));
    // The alert of the first refusal must not stand for the second: it goes with the next action's start.
    click(control(state, "identity-new")["box"]);
    ASSERT_FALSE(page_shows("the alert gone", [](const auto& s) { return entries(s, "alerts").empty(); }).is_null());
    keys({"Escape"});
  }
}

TEST_F(VelmoraUiIdentities, TheFirstStartMakesOneDefaultIdentityAndIdentitiesOutlastARestart) {
  nlohmann::json state = settings_shown("ui_identities_kept_0_start");
  ASSERT_FALSE(state.is_null());
  state = page_shows("the first start's identity", [](const auto& s) { return entries(s, "identities").size() == 1; });
  ASSERT_FALSE(state.is_null());
  const nlohmann::json made = entries(state, "identities")[0];
  EXPECT_EQ(made["name"], "Default");
  EXPECT_EQ(made["nickname"], "VelmoraUser");
  EXPECT_TRUE(made["isDefault"]);
  EXPECT_FALSE(made["uuid"].get<std::string>().empty());
  state = create_identity("Home", "amy");
  ASSERT_FALSE(state.is_null());
  const nlohmann::json home = identity(state, "Home");
  EXPECT_TRUE(screen("ui_identities_kept_1_made", [](const auto&) { return true; }));

  // Quit and started again on the same folders: the same two identities, the first start's not made again.
  restart_velmora();
  ASSERT_FALSE(settings_shown("ui_identities_kept_2_restarted").is_null());
  state = page_shows("the kept identities", [](const auto& s) { return entries(s, "identities").size() >= 2; });
  ASSERT_FALSE(state.is_null());
  EXPECT_EQ(entries(state, "identities").size(), 2u) << shown(state);
  const nlohmann::json kept_default = identity(state, "Default");
  EXPECT_EQ(kept_default["uuid"], made["uuid"]);
  EXPECT_EQ(kept_default["nickname"], "VelmoraUser");
  EXPECT_TRUE(kept_default["isDefault"]);
  const nlohmann::json kept_home = identity(state, "Home");
  EXPECT_EQ(kept_home["uuid"], home["uuid"]);
  EXPECT_EQ(kept_home["nickname"], "amy");
  EXPECT_EQ(kept_home["level"], home["level"]);
  EXPECT_FALSE(kept_home["isDefault"]);
  EXPECT_TRUE(screen("ui_identities_kept_3_listed", [](const auto& s) { return s.count(kBrand) < 100000; }));
}

// The program on a desktop whose keyring (gnome-keyring, unlocked) keeps the stored items' secret, which a test
// puts out of reach (a service in its place that refuses every call) and brings back.
class VelmoraUiKeyring : public VelmoraUiIdentities {
 protected:
  void before_velmora() override { ASSERT_TRUE(keyring_reachable(true)); }
  bool keyring_reachable(bool reachable) {
    keyring.reset();
    // The bus name goes with its owner's connection; the next one cannot take it before.
    eventually([&] {
      const auto r = velmora_test::run_process({"dbus-send", "--bus=" + desktop->bus_address(), "--print-reply",
                                                "--dest=org.freedesktop.DBus", "/", "org.freedesktop.DBus.NameHasOwner",
                                                "string:org.freedesktop.secrets"},
                                               "", 10s);
      return r.out.find("boolean false") != std::string::npos;
    }, 30s);
    keyring = reachable ? velmora_e2e::start_unlocked_keyring(*desktop) : desktop->start_refusing_keyring();
    return keyring != nullptr;
  }
  static bool warns(const nlohmann::json& s) {
    for (const auto& a : entries(s, "alerts"))
      if (a.get<std::string>().find("cannot be read") != std::string::npos) return true;
    return false;
  }
};

// One start while the keyring is out of reach: the settings say that the stored items cannot be read and that
// nothing is stored, and list no identity (none is made over the stored ones). The next start with the keyring
// lists the first start's identity again, without the warning.
TEST_F(VelmoraUiKeyring, AStartWithoutTheKeyringSaysTheItemsCannotBeReadAndTheNextFindsThemAgain) {
  ASSERT_FALSE(settings_shown("ui_keyring_0_start").is_null());
  nlohmann::json state =
      page_shows("the first start's identity", [](const auto& s) { return entries(s, "identities").size() == 1; });
  ASSERT_FALSE(state.is_null());
  const std::string made = entries(state, "identities")[0]["uuid"];
  EXPECT_FALSE(warns(state));

  restart_velmora([&] { EXPECT_TRUE(keyring_reachable(false)); });
  ASSERT_FALSE(settings_shown("ui_keyring_1_out_of_reach").is_null());
  state = page_shows("the warning", [](const auto& s) { return warns(s) && lists(s, "notes", "No identities yet."); });
  ASSERT_FALSE(state.is_null()) << shown(page());
  EXPECT_TRUE(screen("ui_keyring_2_items_unreadable", [](const auto& shot) { return shot.count(kDanger) > 0; }));

  restart_velmora([&] { EXPECT_TRUE(keyring_reachable(true)); });
  ASSERT_FALSE(settings_shown("ui_keyring_3_back").is_null());
  state = page_shows("the kept identity", [&](const auto& s) {
    return entries(s, "identities").size() == 1 && entries(s, "identities")[0]["uuid"] == made;
  });
  ASSERT_FALSE(state.is_null()) << shown(page());
  EXPECT_FALSE(warns(state));
  EXPECT_TRUE(screen("ui_keyring_4_items_back", [](const auto&) { return true; }));
}

TEST_F(VelmoraUi, TheConnectDialogStartsAConnectionToTheTestVoiceServerInATabOfItsOwn) {
  velmora_test::Voice_Server_Process::Options options;
  options.max_seconds = 120;
  options.config = {{"init", {{"level", 50}}}, {"handshake", {{"mode", 3}, {"root_private_hex", kRootPrivateHex}}}};
  velmora_test::Voice_Server_Process server(options);
  ASSERT_TRUE(start_page_shown("ui_connect_0_start"));
  keys({"Return"});
  ASSERT_TRUE(title_becomes("Connect - Velmora"));
  const std::string address = "127.0.0.1:" + std::to_string(server.port());
  type(address);
  keys({"Tab"});
  type("amy");
  EXPECT_TRUE(screen("ui_connect_1_filled", [](const auto&) { return true; }));
  keys({"Return"});
  // The dialog closes into the server's tab, named by its address until the server tells its name (on a quick
  // connection the address may show only for a moment) ...
  const std::string by_address = address + " - Velmora", by_name = "Velmora test server - Velmora";
  EXPECT_TRUE(eventually([&] { return title() == by_address || title() == by_name; }, 60s)) << title();
  // ... and the page's connect reached the server: the client's first INIT packet came.
  EXPECT_TRUE(server.wait_for("init_in", std::chrono::seconds(60)).has_value());
  // The tab's talk bar ends in its red disconnect (or close) button; the dialog is gone.
  EXPECT_TRUE(screen("ui_connect_2_tab", [](const auto& s) { return s.count(kBrand) < 100000 && s.count(kDanger) > 1500; }));
  // The server's key chain starts at the root the program was told to trust: the handshake completes and the
  // client introduces itself with the nickname typed into the dialog.
  const auto init = server.wait_for("command", std::chrono::seconds(60),
                                    [](const auto& e) { return e["word"] == "clientinit"; });
  ASSERT_TRUE(init.has_value()) << nlohmann::json(server.events()).dump().substr(0, 4000) << "\n" << velmora->err();
  EXPECT_NE((*init)["text"].template get<std::string>().find("client_nickname=amy"), std::string::npos);
  EXPECT_TRUE(screen("ui_connect_3_connected", [](const auto&) { return true; }));
}


TEST_F(VelmoraUiOnServer, TheTreeAJoinTheChatTalkingAndTheDisconnectFollowThePersonAndTheServer) {
  nlohmann::json state = connect("ui_session_0_start");
  ASSERT_FALSE(state.is_null()) << velmora->err();
  // The tree as the server listed it: each client below its channel, Quiet Corner inside Music, the own
  // client marked.
  EXPECT_EQ(channel_of(state, "amy"), "Lobby");
  EXPECT_EQ(channel_of(state, "Bob"), "Lobby");
  EXPECT_EQ(channel_of(state, "Carol"), "Music");
  EXPECT_EQ(row(state, "client", "amy").value("own", false), true);
  EXPECT_EQ(row(state, "client", "Bob").value("own", true), false);
  EXPECT_GT(row(state, "channel", "Quiet Corner").value("depth", 0), row(state, "channel", "Music").value("depth", 0));
  EXPECT_GT(row_index(state, "channel", "Quiet Corner"), row_index(state, "channel", "Music"));
  // The microphone (the sound server's silent monitor) is open with voice activation: silence sends nothing.
  page_shows("amy silent", [](const auto& s) { return !talking(s, "amy") && s["ownTalking"] == false; });
  EXPECT_TRUE(screen("ui_session_1_tree", [](const auto&) { return true; }));

  // A double click on Music asks the server to move the own client (which it knows as 0 here) there; the
  // server's answer moves it.
  tool({"xdotool", "windowactivate", "--sync", std::to_string(window)});
  const nlohmann::json music = row(state, "channel", "Music")["box"];
  tool({"xdotool", "mousemove", "--window", std::to_string(window),
        std::to_string(music[0].get<int>() + music[2].get<int>() / 2), std::to_string(music[1].get<int>() + music[3].get<int>() / 2),
        "click", "--repeat", "2", "--delay", "80", "1"});
  const auto move = command("clientmove");
  ASSERT_TRUE(move.has_value()) << shown(page());
  const std::string move_text = (*move)["text"];
  EXPECT_NE(move_text.find("clid=0"), std::string::npos) << move_text;
  EXPECT_NE(move_text.find("cid=2"), std::string::npos) << move_text;
  send("notifyclientmoved ctid=2 reasonid=0 clid=2");
  state = page_shows("amy in Music", [](const auto& s) { return channel_of(s, "amy") == "Music"; });
  EXPECT_TRUE(screen("ui_session_2_joined", [](const auto&) { return true; }));

  // A text typed into the channel's conversation goes to the own channel; the server hands it back to the
  // channel, the sender included, as it does every channel text. Dave, who has a microphone, comes in and
  // answers.
  ASSERT_FALSE(control(state, "Channel").is_null()) << shown(state);
  click(control(state, "Channel")["box"]);
  state = page_shows("the channel's conversation", [](const auto& s) { return s["chatTitle"] == "Chat of the channel Music"; });
  ASSERT_FALSE(control(state, "chat-text").is_null()) << shown(state);
  // Every typed key is in the field before Return is pressed: the focus moves again for the key, and a key
  // still on its way to the page when it does can be lost on a loaded machine.
  type_into("chat-text", "hello from amy");
  keys({"Return"});
  const auto text = command("sendtextmessage");
  ASSERT_TRUE(text.has_value()) << shown(page());
  const std::string sent = (*text)["text"];
  EXPECT_NE(sent.find("targetmode=2"), std::string::npos) << sent;
  EXPECT_NE(sent.find("msg=hello\\sfrom\\samy"), std::string::npos) << sent;
  send("notifytextmessage targetmode=2 msg=hello\\sfrom\\samy invokerid=2 invokername=amy invokeruid=amy=");
  send("notifycliententerview cfid=0 ctid=2 reasonid=0 clid=9 client_nickname=Dave client_unique_identifier=dave= "
       "client_input_hardware=1");
  send("notifytextmessage targetmode=2 msg=hi\\samy,\\sDave\\shere invokerid=9 invokername=Dave invokeruid=dave=");
  state = page_shows("both texts and Dave in Music", [](const auto& s) {
    return chat_shows(s, "amy", "hello from amy") && chat_shows(s, "Dave", "hi amy, Dave here") &&
           channel_of(s, "Dave") == "Music";
  });
  ASSERT_FALSE(state.is_null());
  EXPECT_EQ(control(state, "chat-text")["value"], "");
  // BB-code formats a text: bold and a colour, two elements around their words; the tags are not shown.
  send("notifytextmessage targetmode=2 msg=[b]loud[/b]\\sand\\s[color=#c00]red[/color] invokerid=9 invokername=Dave "
       "invokeruid=dave=");
  state = page_shows("Dave's formatted text", [](const auto& s) {
    for (const auto& e : entries(s, "chat")) {
      if (e["text"]["text"] == "loud and red") return e["text"]["elements"] == 2;
    }
    return false;
  });
  ASSERT_FALSE(state.is_null());
  EXPECT_TRUE(screen("ui_session_3_chat", [](const auto&) { return true; }));

  // While the server relays Dave's voice his row shows him talking; after it the mark goes.
  {
    Voice_Stream voice(*server, 9);
    page_shows("Dave talking", [](const auto& s) { return talking(s, "Dave"); });
    EXPECT_TRUE(screen("ui_session_4_talking", [&](const auto&) { return talking(page(), "Dave"); }));
  }
  page_shows("Dave silent", [](const auto& s) { return row_index(s, "client", "Dave") >= 0 && !talking(s, "Dave"); });

  // The talk bar's Disconnect says goodbye to the server, which lets the client go; the tab goes, the start
  // page is back.
  state = page();
  ASSERT_FALSE(control(state, "Disconnect").is_null()) << shown(state);
  click(control(state, "Disconnect")["box"]);
  ASSERT_TRUE(command("clientdisconnect").has_value());
  send("notifyclientleftview cfid=2 ctid=0 reasonid=8 reasonmsg clid=2");
  EXPECT_TRUE(title_becomes("Velmora"));
  page_shows("the start page", [](const auto& s) { return s["view"] == "start" && s["tree"].empty(); });
  EXPECT_TRUE(screen("ui_session_5_disconnected", [](const auto& s) { return s.count(kBrand) > 500000; }));
}


TEST_F(VelmoraUiNotified, APokeAndPrivateTextsFromAnotherClientShowAndReachTheDesktopAndAnswersGoBack) {
  nlohmann::json state = connect("ui_poke_0_start");
  ASSERT_FALSE(state.is_null()) << velmora->err();
  // Bob pokes amy: the chat shows it, and the desktop gets a notification with his name and text.
  send("notifyclientpoke invokerid=8 invokername=Bob invokeruid=bob= msg=wake\\sup");
  state = page_shows("Bob's poke", [](const auto& s) { return chat_shows_kind(s, "Poke", "Bob", "wake up"); });
  ASSERT_FALSE(state.is_null());
  EXPECT_TRUE(eventually([&] { return notified_of("Bob", "wake up"); }, 60s)) << velmora_test::read_file(notifications_log);
  EXPECT_TRUE(screen("ui_poke_1_poked", [](const auto&) { return true; }));

  // A private text from Bob: a conversation of its own with him, one unread, on the desktop too.
  send("notifytextmessage targetmode=1 msg=are\\syou\\sthere? target=2 invokerid=8 invokername=Bob invokeruid=bob=");
  state = page_shows("Bob's conversation", [](const auto& s) { return !control(s, "Bob, 1 unread").is_null(); });
  ASSERT_FALSE(state.is_null());
  EXPECT_TRUE(eventually([&] { return notified_of("Bob", "are you there?"); }, 60s)) << velmora_test::read_file(notifications_log);
  click(control(state, "Bob, 1 unread")["box"]);
  state = page_shows("Bob's private text", [](const auto& s) {
    return chat_shows(s, "Bob", "are you there?") && s["chatTitle"] == "Private chat with Bob";
  });
  ASSERT_FALSE(state.is_null());

  // amy answers privately from Bob's panel: its private chat opens the conversation with him.
  click(row(state, "client", "Bob")["box"]);
  state = page_shows("Bob's panel", [](const auto& s) { return !control(s, "Private chat").is_null(); });
  ASSERT_FALSE(state.is_null());
  click(control(state, "Private chat")["box"]);
  ASSERT_FALSE(page_shows("the conversation with Bob", [](const auto& s) {
    return s["chatTitle"] == "Private chat with Bob";
  }).is_null());
  type_into("chat-text", "yes, here");
  keys({"Return"});
  const auto text = command("sendtextmessage");
  ASSERT_TRUE(text.has_value()) << shown(page());
  const std::string sent = (*text)["text"];
  EXPECT_NE(sent.find("targetmode=1"), std::string::npos) << sent;
  EXPECT_NE(sent.find("target=8"), std::string::npos) << sent;
  EXPECT_NE(sent.find("msg=yes,\\shere"), std::string::npos) << sent;
  // The server hands the text back to its sender, as it does every private text: shown once, no notification
  // of the own text.
  send("notifytextmessage targetmode=1 msg=yes,\\shere target=8 invokerid=2 invokername=amy invokeruid=amy=");
  state = page_shows("amy's answer", [](const auto& s) { return chat_shows(s, "amy", "yes, here"); });
  ASSERT_FALSE(state.is_null());
  EXPECT_TRUE(screen("ui_poke_2_private", [](const auto&) { return true; }));
  EXPECT_EQ(notified().size(), 2u) << velmora_test::read_file(notifications_log);

  // amy pokes Bob from his panel with a text typed into the poke's own field: the server gets both.
  click(control(page(), "Poke")["box"]);
  ASSERT_FALSE(page_shows("the poke's text field", [](const auto& s) {
    return s["focus"].is_object() && s["focus"]["id"] == "poke-text";
  }).is_null());
  type("lunch?");
  keys({"Return"});
  const auto poke = command("clientpoke");
  ASSERT_TRUE(poke.has_value()) << shown(page());
  EXPECT_NE((*poke)["text"].get<std::string>().find("clid=8"), std::string::npos) << (*poke)["text"];
  EXPECT_NE((*poke)["text"].get<std::string>().find("msg=lunch?"), std::string::npos) << (*poke)["text"];
}

TEST_F(VelmoraUiOnServer, PushToTalkRecordedInTheSettingsOpensTheMicrophoneOnlyWhileItsKeyIsHeld) {
  nlohmann::json state = connect("ui_ptt_0_start");
  ASSERT_FALSE(state.is_null()) << velmora->err();
  const auto x = [&](const std::vector<std::string>& argv) {
    std::vector<std::string> full{"xdotool"};
    full.insert(full.end(), argv.begin(), argv.end());
    tool(full);
  };
  // The talk key, recorded as a person presses it: held, then let go.
  click(control(state, "Settings")["box"]);
  state = page_shows("the hotkeys", [](const auto& s) { return !control(s, "Record the keys of Push to talk").is_null(); });
  ASSERT_FALSE(state.is_null());
  EXPECT_EQ(hotkey_keys(state, "hotkey-talk"), "none");
  click_held(control(state, "Record the keys of Push to talk")["box"]);
  ASSERT_FALSE(page_shows("the recording", [](const auto& s) {
    return hotkey_keys(s, "hotkey-talk") == "Press the keys…";
  }).is_null());
  x({"keydown", "F9"});
  std::this_thread::sleep_for(300ms);   // held long enough for the helper's 10 ms samples
  x({"keyup", "F9"});
  state = page_shows("F9 bound to push to talk", [](const auto& s) {
    return hotkey_keys(s, "hotkey-talk") == "F9" && !control(s, "Clear the keys of Push to talk").is_null();
  });
  ASSERT_FALSE(state.is_null());
  EXPECT_TRUE(entries(state, "alerts").empty()) << shown(state);
  EXPECT_TRUE(screen("ui_ptt_1_recorded", [](const auto&) { return true; }));
  expect_named_and_reachable("the settings");

  // Push to talk in the server's tab: nothing is sent until the key is down, voice while it is held, nothing
  // after it is let go.
  click(control(state, "Velmora test server")["box"]);
  state = page_shows("the talk bar", [](const auto& s) { return control(s, "talk-mode")["value"] == "voice"; });
  ASSERT_FALSE(state.is_null());
  choose("talk-mode", "ptt");
  ASSERT_FALSE(page_shows("push to talk", [](const auto& s) { return control(s, "talk-mode")["value"] == "ptt"; }).is_null());
  const auto voices = [&] { return server->events("voice").size(); };
  // Quiet for a second: the microphone is shut (voice activation was off, so an open one would send all along).
  const size_t before = voices();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(voices(), before);
  x({"keydown", "F9"});
  EXPECT_TRUE(eventually([&] { return voices() > before + 10; }, 30s)) << "no voice while the key is held";
  page_shows("amy talking", [](const auto& s) { return s["ownTalking"] == true; });
  EXPECT_TRUE(screen("ui_ptt_2_talking", [&](const auto&) { return page()["ownTalking"] == true; }));
  x({"keyup", "F9"});
  // The voice ends: a second without a new packet comes.
  EXPECT_TRUE(eventually([&] {
    const size_t now = voices();
    std::this_thread::sleep_for(1s);
    return voices() == now;
  }, 30s)) << "the voice went on after the key was let go";
  page_shows("amy silent", [](const auto& s) { return s["ownTalking"] == false; });
}

// Texts a server may send that must stay texts: markup and script, bidirectional overrides and another
// script's letters, a pile of combining marks, and names as long as names may be (the library ends the
// connection of a server that sends a longer channel name than 40 characters or a nickname of more than 30).
std::vector<std::pair<std::string, std::string>> hostile_names() {
  std::string combining = "Z";
  for (int i = 0; i < 5; ++i) combining += "\u0351\u0352\u0353\u0354";
  return {{"markup", "<img src=x onerror=alert(1)>"},
          {"script", "<script>alert(1)</script>"},
          {"entities", "<b>b</b>&amp;&lt;"},
          {"rtl", "\u202Eexe.evil\u202C \u05e9\u05dc\u05d5\u05dd"},
          {"combining", combining + "algo"},
          {"longest", std::string(30, 'W')}};
}

TEST_F(VelmoraUiOnServer, HostileTextsFromTheServerAreShownAsTextAndNeverRun) {
  nlohmann::json state = connect("ui_hostile_0_start");
  ASSERT_FALSE(state.is_null()) << velmora->err();
  // Bob's texts go to the channel: its conversation is shown.
  click(control(state, "Channel")["box"]);
  ASSERT_FALSE(page_shows("the channel's conversation", [](const auto& s) {
    return s["chatTitle"] == "Chat of the channel Lobby";
  }).is_null());
  auto texts = hostile_names();
  // Each text as a channel's name, a client's nickname (in the own channel) and a text from Bob to the
  // channel; the server's escaping carries them.
  int next = 0;
  for (const auto& [what, text] : texts) {
    ++next;
    send("notifychannelcreated", {{"cid", std::to_string(40 + next)}, {"cpid", "0"}, {"channel_name", text},
                                  {"invokerid", "8"}, {"invokername", "Bob"}, {"invokeruid", "bob="}});
    send("notifycliententerview", {{"cfid", "0"}, {"ctid", "1"}, {"reasonid", "0"}, {"clid", std::to_string(40 + next)},
                                   {"client_nickname", text}, {"client_unique_identifier", what + "="}});
    send("notifytextmessage", {{"targetmode", "2"}, {"msg", text}, {"invokerid", "8"}, {"invokername", "Bob"},
                               {"invokeruid", "bob="}});
  }
  // A channel name at its longest, and a text far longer than any line.
  send("notifychannelcreated", {{"cid", "59"}, {"cpid", "0"}, {"channel_name", std::string(40, 'M')},
                                {"invokerid", "8"}, {"invokername", "Bob"}, {"invokeruid", "bob="}});
  std::string huge;
  while (huge.size() < 20000) huge += "a-very-long-word-without-any-blank";
  send("notifytextmessage", {{"targetmode", "2"}, {"msg", huge}, {"invokerid", "8"}, {"invokername", "Bob"},
                             {"invokeruid", "bob="}});
  // Bytes that are no UTF-8 in a text: shown with replacement characters.
  auto hex = [](const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
    return out;
  };
  EXPECT_TRUE(server->request({{"cmd", "send"},
                               {"text_hex", hex("notifytextmessage targetmode=2 msg=bad\xff\xfe\xc3-end invokerid=8 "
                                                "invokername=Bob invokeruid=bob=")}}));
  const std::string replacement = "\xef\xbf\xbd";
  state = page_shows("every hostile text", [&](const nlohmann::json& s) {
    bool all = row_index(s, "channel", std::string(40, 'M')) >= 0;
    for (const auto& [what, text] : texts) {
      all = all && chat_shows(s, "Bob", text) && row_index(s, "channel", text) >= 0 && row_index(s, "client", text) >= 0;
    }
    bool whole = false, replaced = false;
    for (const auto& e : entries(s, "chat")) {
      const std::string shown = e["text"]["text"];
      whole = whole || (e["text"]["size"] == huge.size() && shown == huge.substr(0, 2000));
      replaced = replaced || (shown.rfind("bad", 0) == 0 && shown.find(replacement) != std::string::npos &&
                              shown.size() > 4 && shown.compare(shown.size() - 4, 4, "-end") == 0);
    }
    return all && whole && replaced;
  });
  ASSERT_FALSE(state.is_null());
  EXPECT_TRUE(screen("ui_hostile_1_shown", [](const auto&) { return true; }));
  // Shown whole, as text: no element inside any name or chat text, the whole length kept, no script run
  // (the title is the page's own, the one script is the bundle's).
  for (const auto& [what, text] : texts) {
    for (const char* kind : {"channel", "client"}) EXPECT_EQ(row(state, kind, text)["name"]["elements"], 0) << what << " " << kind;
  }
  for (const auto& e : entries(state, "chat")) EXPECT_EQ(e["text"]["elements"], 0) << shown(e);
  EXPECT_EQ(state["title"], "Velmora test server - Velmora");
  EXPECT_EQ(title(), "Velmora test server - Velmora");
  EXPECT_EQ(state["scripts"], 1);
  // The page stays usable: the talk bar's Disconnect is still inside the window and still works.
  const nlohmann::json disconnect = control(state, "Disconnect");
  ASSERT_FALSE(disconnect.is_null()) << shown(state);
  const auto& box = disconnect["box"];
  EXPECT_LE(box[0].get<int>() + box[2].get<int>(), state["viewport"][0].get<int>()) << shown(disconnect);
  EXPECT_LE(box[1].get<int>() + box[3].get<int>(), state["viewport"][1].get<int>()) << shown(disconnect);
  click(box);
  ASSERT_TRUE(command("clientdisconnect").has_value());
  send("notifyclientleftview cfid=1 ctid=0 reasonid=8 reasonmsg clid=2");
  EXPECT_TRUE(title_becomes("Velmora"));
}

// The first file of that name below `folder`, empty when there is none.
std::filesystem::path find_file(const std::filesystem::path& folder, const std::string& name) {
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_regular_file() && it->path().filename() == name) return it->path();
  }
  return {};
}

// A second sound card with a microphone, beside the first card and its microphone: the settings list each
// direction's devices after the sound server's own default, and a choice moves the connection's stream there
// while it runs.
class VelmoraUiDevices : public VelmoraUiOnServer {
 protected:
  std::vector<std::string> pulse_modules() override {
    return {"module-null-sink sink_name=spk2 rate=48000 sink_properties=device.description=Headset",
            "module-null-source source_name=mic rate=48000 description=Microphone",
            "module-null-source source_name=mic2 rate=48000 description=Webcam"};
  }
  // The device the program's one stream of that direction is on (empty while there is not exactly one).
  std::string stream_device(bool capture) {
    const auto now = pulse->streams(capture);
    return now.size() == 1 ? now[0].substr(now[0].find(' ') + 1) : std::string();
  }
};

// The values of a settings list's options in their order.
std::vector<std::string> option_values(const nlohmann::json& list) {
  std::vector<std::string> out;
  if (list.is_object()) {
    for (const auto& o : list["options"]) out.push_back(o["value"]);
  }
  return out;
}

TEST_F(VelmoraUiDevices, TheSettingsListTheSoundServersDevicesAndAChoiceMovesTheRunningStream) {
  nlohmann::json state = connect("ui_devices_0_start");
  ASSERT_FALSE(state.is_null()) << velmora->err();
  // The connection opened the sound server's defaults (for capture it may be a card's monitor, which the
  // lists never offer).
  std::string playing, hearing;
  ASSERT_TRUE(eventually([&] { return !(playing = stream_device(false)).empty() && !(hearing = stream_device(true)).empty(); }, 60s))
      << testing::PrintToString(pulse->streams()) << testing::PrintToString(pulse->streams(true));
  EXPECT_EQ(playing, "spk");
  ASSERT_FALSE(control(state, "Settings").is_null()) << shown(state);
  click(control(state, "Settings")["box"]);
  // Each direction's devices as the sound server describes them, after its own default, which is chosen.
  state = page_shows("the sound server's devices", [](const auto& s) {
    return option_values(control(s, "settings-device-0")).size() == 3 && option_values(control(s, "settings-device-1")).size() == 3;
  });
  ASSERT_FALSE(state.is_null());
  const nlohmann::json playback = control(state, "settings-device-0"), capture = control(state, "settings-device-1");
  EXPECT_EQ(option_values(playback), (std::vector<std::string>{playback["value"], "spk", "spk2"})) << shown(playback);
  EXPECT_EQ(option_values(capture), (std::vector<std::string>{capture["value"], "mic", "mic2"})) << shown(capture);
  // The default's entry says which device the sound server chose (its first sink).
  EXPECT_EQ(playback["options"][0]["text"], "Default (" + playback["options"][1]["text"].get<std::string>() + ")");
  EXPECT_EQ(playback["options"][2]["text"], "Headset");
  EXPECT_EQ(capture["options"][2]["text"], "Webcam");
  EXPECT_EQ(playback["disabled"], false);
  EXPECT_TRUE(screen("ui_devices_1_settings", [](const auto&) { return true; }));

  // The headset, then the microphone the connection does not hear yet.
  choose("settings-device-0", "spk2");
  page_shows("the headset chosen", [](const auto& s) { return control(s, "settings-device-0")["value"] == "spk2"; });
  EXPECT_TRUE(eventually([&] { return stream_device(false) == "spk2"; }, 30s)) << testing::PrintToString(pulse->streams());
  const std::string other = hearing == "mic2" ? "mic" : "mic2";
  choose("settings-device-1", other);
  page_shows("the other microphone chosen", [&](const auto& s) { return control(s, "settings-device-1")["value"] == other; });
  EXPECT_TRUE(eventually([&] { return stream_device(true) == other; }, 30s)) << testing::PrintToString(pulse->streams(true));
  EXPECT_TRUE(entries(page(), "alerts").empty()) << shown(page());   // neither change showed an error
  EXPECT_TRUE(screen("ui_devices_2_switched", [](const auto&) { return true; }));
}

// With voice activation, a microphone chosen while connected (a headset plugged in) hears silence and sends
// nothing, as the one before it did: its new voice processing takes the talk mode's detector, the own mark
// does not say "talking", and the talk bar says no microphone is missing.
TEST_F(VelmoraUiDevices, AMicrophoneChosenWhileConnectedWithVoiceActivationSendsNoSilence) {
  nlohmann::json state = connect("mic_change_0_start");
  ASSERT_FALSE(state.is_null()) << velmora->err();
  EXPECT_EQ(control(state, "talk-mode")["value"], "voice") << shown(control(state, "talk-mode"));
  std::string hearing;
  ASSERT_TRUE(eventually([&] { return !(hearing = stream_device(true)).empty(); }, 60s))
      << testing::PrintToString(pulse->streams(true));
  // The voice packets the server got in `span` from now (waited here).
  const auto voice_within = [&](std::chrono::milliseconds span) {
    const size_t before = server->events("voice").size();
    std::this_thread::sleep_for(span);
    return server->events("voice").size() - before;
  };
  size_t sent = 0;
  ASSERT_TRUE(eventually([&] { return (sent = voice_within(2s)) == 0; }, 30s)) << sent << " voice packets in 2 s";

  const std::string microphones = "settings-device-" + std::to_string(com::velmora::client::ui::kCaptureSide);
  click(control(page(), "Settings")["box"]);
  ASSERT_FALSE(page_shows("the microphones", [&](const auto& s) { return option_values(control(s, microphones)).size() == 3; }).is_null());
  const std::string other = hearing == "mic2" ? "mic" : "mic2";
  choose(microphones, other);
  ASSERT_TRUE(eventually([&] { return stream_device(true) == other; }, 30s)) << testing::PrintToString(pulse->streams(true));
  EXPECT_TRUE(eventually([&] { return (sent = voice_within(2s)) == 0; }, 20s))
      << "the new microphone's silence goes out: " << sent << " voice packets in 2 s";
  EXPECT_TRUE(screen("mic_change_1_chosen", [](const auto&) { return true; }));

  click(control(page(), "Velmora test server")["box"]);
  state = page_shows("the server's tab, amy silent", [](const nlohmann::json& s) {
    return !control(s, "Disconnect").is_null() && row_index(s, "client", "amy") >= 0 && !talking(s, "amy");
  });
  ASSERT_FALSE(state.is_null());
  EXPECT_TRUE(control(state, "talk-no-microphone").is_null()) << shown(control(state, "talk-no-microphone"));
  EXPECT_EQ(voice_within(3s), 0u);
  EXPECT_TRUE(screen("mic_change_2_silent", [](const auto&) { return true; }));
}

TEST_F(VelmoraUiOnServer, TheSettingsListTheBundledLanguagesAndAChoiceShowsThatLanguagesTexts) {
  ASSERT_TRUE(start_page_shown("ui_language_0_start"));
  keys({"shift+Tab", "Return"});
  ASSERT_TRUE(title_becomes("Settings - Velmora"));
  // The system's choice, then each locale of the bundle that passes its digest check, named in its language.
  nlohmann::json state = page_shows("the languages", [](const auto& s) {
    return option_values(control(s, "settings-language")).size() == 3;
  });
  ASSERT_FALSE(state.is_null());
  std::map<std::string, std::string> titles;
  const nlohmann::json languages = control(state, "settings-language");
  for (const auto& o : languages["options"]) titles[o["value"]] = o["text"];
  EXPECT_EQ(titles, (std::map<std::string, std::string>{{"", "As the system"}, {"de", "Deutsch"}, {"en", "English"}}));

  choose("settings-language", "de");
  EXPECT_TRUE(title_becomes("Einstellungen - Velmora"));
  EXPECT_FALSE(page_shows("the German texts", [](const auto& s) { return !control(s, "Minimieren").is_null(); }).is_null());
  EXPECT_TRUE(screen("ui_language_1_german", [](const auto&) { return true; }));
  // The choice stays the program's: the next start comes up in German, from its first picture on (no English
  // texts flash before).
  restart_velmora();
  nlohmann::json first;
  ASSERT_TRUE(eventually([&] { return (first = page()).is_object(); }, 60s));
  EXPECT_FALSE(control(first, "Minimieren").is_null()) << shown(first);
  ASSERT_TRUE(start_page_shown("ui_language_2_restarted"));
  keys({"shift+Tab", "Return"});
  ASSERT_TRUE(title_becomes("Einstellungen - Velmora"));
  choose("settings-language", "en");
  EXPECT_TRUE(title_becomes("Settings - Velmora"));
  EXPECT_FALSE(page_shows("the English texts", [](const auto& s) { return !control(s, "Minimize").is_null(); }).is_null());
}

// A server whose administration answers: two bans, three server groups (the first with one member and two
// permissions), a channel group with one permission, one privilege key, a temporary password and a client
// database of two (a search finds a third).
class VelmoraUiAdmin : public VelmoraUiOnServer {
 protected:
  void configure(nlohmann::json& config) override {
    config["handshake"]["replies"] = {
        {"banlist", {"notifybanlist count=2 banid=1 name=troll.* created=1600000000 duration=0 invokername=amy "
                     "invokercldbid=1 invokeruid=amy= reason=spam\\sagain enforcements=4|banid=2 ip=10.0.0.* "
                     "created=1600000000 duration=3600 invokername=amy invokercldbid=1 invokeruid=amy= reason "
                     "enforcements=0"}},
        {"servergrouplist", {"notifyservergrouplist sgid=6 name=Server\\sAdmin type=1 iconid=0 savedb=1 sortid=0 "
                             "namemode=0 n_modifyp=75 n_member_addp=75 n_member_removep=75|sgid=8 name=Guest type=1 "
                             "iconid=0 savedb=0 sortid=0 namemode=0 n_modifyp=75 n_member_addp=75 n_member_removep=75|"
                             "sgid=1 name=Template type=0 iconid=0 savedb=1 sortid=0 namemode=0 n_modifyp=75 "
                             "n_member_addp=75 n_member_removep=75"}},
        {"tokenlist", {"notifytokenlist token=Key+one token_type=0 token_id1=6 token_id2=0 token_created=1600000000 "
                       "token_description=for\\sbob"}},
        {"servertemppasswordlist", {"notifyservertemppasswordlist nickname=amy uid=amy= desc=guests pw_clear=Guest-pass-1 "
                                    "start=1600000000 end=1900000000 tcid=0 tcpw"}},
        {"clientdblist", {"notifyclientdblist count=2 cldbid=7 client_unique_identifier=u7= client_nickname=Seven "
                          "client_lastconnected=1600000000 client_totalconnections=30 client_description client_created=10 "
                          "client_lastip=10.0.0.7|cldbid=9 client_unique_identifier=u9= client_nickname=Nine "
                          "client_lastconnected=0 client_totalconnections=1 client_description client_created=10 "
                          "client_lastip=10.0.0.9"}},
        {"channelgrouplist", {"notifychannelgrouplist cgid=5 name=Channel\\sAdmin type=1 iconid=0 savedb=1 sortid=0 "
                              "namemode=0 n_modifyp=75 n_member_addp=75 n_member_removep=75"}},
        {"channelgrouppermlist", {"notifychannelgrouppermlist cgid=5 permid=2 permvalue=40 permnegated=0 permskip=0"}},
        {"permissionlist", {catalogue()}},
        {"servergrouppermlist", {"notifyservergrouppermlist sgid=6 permid=1 permvalue=1 permnegated=0 permskip=0|"
                                 "permid=2 permvalue=50 permnegated=0 permskip=0"}},
        {"servergroupclientlist", {"notifyservergroupclientlist sgid=6 cldbid=7 client_nickname=Seven "
                                   "client_unique_identifier=u7="}},
        {"clientdbfind", {"notifyclientdbfind cldbid=8 client_unique_identifier=u8= client_nickname=Eight "
                          "client_lastconnected=1600000000 client_totalconnections=5 client_lastip=10.0.0.8"}}};
  }
  // The value of `key` in a command text as the server read it (still escaped), empty when absent.
  static std::string parameter(const std::string& text, const std::string& key) {
    const size_t at = text.find(" " + key + "=");
    if (at == std::string::npos) return {};
    const size_t from = at + key.size() + 2;
    return text.substr(from, text.find(' ', from) - from);
  }
  // The permission catalogue: every one of the 26 groups ends at the last of the two permissions (ids 1, 2).
  static std::string catalogue() {
    std::string text = "notifypermissionlist group_id_end=2";
    for (int i = 2; i <= 26; ++i) text += "|group_id_end=2";
    return text + "|permname=b_client_kick permdesc=Kick|permname=i_channel_join_power permdesc=Join\\spower";
  }
  // The picture once the control `key` shows between the side panel's tabs and the talk bar, the panel
  // scrolled with the mouse wheel as far as needed (null when it never does).
  nlohmann::json scrolled_to(const std::string& key) {
    nlohmann::json state;
    for (int turn = 0; turn < 30; ++turn) {
      state = page();
      const nlohmann::json c = control(state, key), bar = control(state, "Disconnect"), tabs = control(state, "Chat");
      if (c.is_null() || bar.is_null() || tabs.is_null()) return nullptr;
      const int top = c["box"][1], bottom = top + c["box"][3].get<int>();
      const int above = tabs["box"][1].get<int>() + tabs["box"][3].get<int>();
      // Shown, and the page has settled (its picture unchanged for half a second): a list that is being
      // filled again moves the boxes below it.
      if (top >= above && bottom <= bar["box"][1].get<int>()) {
        std::this_thread::sleep_for(500ms);
        const nlohmann::json again = page();
        if (again == state) return state;
        continue;
      }
      // Button 5 turns the wheel down (the panel shows what is further down), button 4 up; over the middle of
      // the space between the tabs and the talk bar, which the panel fills (the stream strip lies below it).
      const int middle = (above + bar["box"][1].get<int>()) / 2;
      tool({"xdotool", "mousemove", "--window", std::to_string(window), std::to_string(c["box"][0].get<int>() + 2),
            std::to_string(middle), "click", "--repeat", "3", top < above ? "4" : "5"});
      eventually([&] { return page() != state; }, 2s);
    }
    return nullptr;
  }
  // Clicks the control `key` (scrolled to first) and answers the text of the command `word` the server then
  // reads (empty, and a failure, when none comes).
  std::string press(const std::string& key, const std::string& word) {
    const nlohmann::json state = scrolled_to(key);
    if (state.is_null()) {
      ADD_FAILURE() << "no control " << key << " to press: " << shown(page());
      return {};
    }
    click(control(state, key)["box"]);
    int clicks = 1;
    auto sent = server->wait_for("command", 20s, [&](const nlohmann::json& e) { return e["word"] == word; });
    if (!sent) {
      // The click found the page moving after all: once more, on the page as it is now.
      const nlohmann::json now = scrolled_to(key);
      if (!now.is_null()) {
        click(control(now, key)["box"]);
        ++clicks;
      }
      sent = command(word);
    }
    count_tries("press " + key, clicks);
    if (!sent) ADD_FAILURE() << key << " sent no " << word << ": " << shown(page());
    return sent ? (*sent)["text"].get<std::string>() : std::string();
  }
  // Fills the fields, presses `button` and checks the parameters of the command `word` the server then reads.
  void submit(const std::vector<std::pair<std::string, std::string>>& fields, const std::string& button,
              const std::string& word, const std::vector<std::pair<std::string, std::string>>& expected) {
    for (const auto& field : fields) fill(field.first, field.second);
    const std::string sent = press(button, word);
    for (const auto& wanted : expected) EXPECT_EQ(parameter(sent, wanted.first), wanted.second) << sent;
  }
  // Fills the page's field of that id with `text` (scrolled to first).
  // A click on a box the picture has not caught up with yet lands elsewhere: the field is filled again until
  // the page shows the text in it.
  void fill(const std::string& id, const std::string& text) {
    for (int attempt = 0; attempt < 4; ++attempt) {
      const nlohmann::json state = scrolled_to(id);
      ASSERT_FALSE(state.is_null()) << "no field " << id << ": " << shown(page());
      click(control(state, id)["box"]);
      keys({"ctrl+a", "BackSpace"});
      type(text);
      if (eventually([&] { return control(page(), id)["value"] == text; }, 10s)) {
        count_tries("fill " + id, attempt + 1);
        return;
      }
    }
    count_tries("fill " + id, 4);
    ADD_FAILURE() << "the field " << id << " never showed " << text << ": " << shown(page());
  }
};

TEST_F(VelmoraUiAdmin, TheAdministrationShowsBansKeysPasswordsGroupsPermissionsAndTheDatabaseAndEachButtonAsksTheServer) {
  nlohmann::json state = connect("ui_admin_0_start");
  ASSERT_FALSE(state.is_null()) << velmora->err();
  ASSERT_FALSE(control(state, "Administration").is_null()) << shown(state);
  click(control(state, "Administration")["box"]);
  // The server's bans and key, the key under its group's name; only the regular groups can be granted.
  state = page_shows("the bans and the key", [](const auto& s) {
    return !control(s, "Remove the ban of troll.*").is_null() && !control(s, "Remove the ban of 10.0.0.*").is_null() &&
           !control(s, "Delete the key Key+one").is_null() && control(s, "admin-key-group")["options"].size() == 2;
  });
  ASSERT_FALSE(state.is_null());
  EXPECT_EQ(control(state, "admin-key-group")["options"][0]["text"], "Server Admin");
  EXPECT_EQ(control(state, "admin-key-group")["options"][1]["text"], "Guest");
  EXPECT_TRUE(screen("ui_admin_1_lists", [](const auto&) { return true; }));
  expect_named_and_reachable("the administration");

  // A ban by nickname for ten minutes, with its reason.
  submit({{"admin-ban-name", "spammer"}, {"admin-ban-reason", "too loud"}, {"admin-ban-seconds", "600"}}, "Ban", "banadd",
         {{"name", "spammer"}, {"banreason", "too\\sloud"}, {"time", "600"}, {"ip", ""}});
  // A ban without a target is refused by the page itself.
  ASSERT_FALSE(page_shows("the ban form emptied", [](const auto& s) {
    return control(s, "admin-ban-name")["value"] == "";
  }).is_null());
  click(control(scrolled_to("Ban"), "Ban")["box"]);
  page_shows("the refusal", [](const auto& s) {
    const auto& alerts = entries(s, "alerts");
    return alerts.size() == 1 && alerts[0].template get<std::string>().find("to ban") != std::string::npos;
  });

  // Removing the first ban names it by its id.
  EXPECT_EQ(parameter(press("Remove the ban of troll.*", "bandel"), "banid"), "1");

  // A key for the second group, then the listed key deleted.
  ASSERT_FALSE(scrolled_to("admin-key-group").is_null());
  choose("admin-key-group", "8");
  fill("admin-key-description", "for carol");
  const std::string key = press("Create key", "tokenadd");
  EXPECT_EQ(parameter(key, "tokenid1"), "8") << key;
  EXPECT_EQ(parameter(key, "tokendescription"), "for\\scarol") << key;
  EXPECT_EQ(parameter(press("Delete the key Key+one", "tokendelete"), "token"), "Key+one");

  // A temporary password for ten minutes, then the listed one removed by its text.
  ASSERT_FALSE(page_shows("the temporary password", [](const auto& s) {
    return !control(s, "Remove the temporary password guests").is_null();
  }).is_null());
  submit({{"admin-password", "New-pass-2"}, {"admin-password-seconds", "600"}, {"admin-password-description", "for friends"}},
         "Add password", "servertemppasswordadd", {{"pw", "New-pass-2"}, {"duration", "600"}, {"desc", "for\\sfriends"}});
  EXPECT_EQ(parameter(press("Remove the temporary password guests", "servertemppassworddel"), "pw"), "Guest-pass-1");

  // The database's clients; a search by nickname asks for any nickname containing the text, and finds Eight,
  // whom the person deletes.
  state = page_shows("the database", [](const auto& s) {
    return !control(s, "Delete Seven from the database").is_null() && !control(s, "Delete Nine from the database").is_null();
  });
  ASSERT_FALSE(state.is_null());
  // The first regular group's members; one removed, a database client added.
  ASSERT_FALSE(page_shows("Server Admin's member", [](const auto& s) {
    return !control(s, "Remove Seven from Server Admin").is_null() && control(s, "admin-member-client")["value"] == "9";
  }).is_null());
  // Seven, a member already, is not offered.
  EXPECT_EQ(control(page(), "admin-member-client")["options"].size(), 1u) << shown(page());
  const std::string left = press("Remove Seven from Server Admin", "servergroupdelclient");
  EXPECT_EQ(parameter(left, "sgid"), "6");
  EXPECT_EQ(parameter(left, "cldbid"), "7");
  // The members are listed again (the page empties the list while it waits for them).
  ASSERT_TRUE(command("servergroupclientlist").has_value());
  ASSERT_FALSE(page_shows("the members again", [](const auto& s) {
    return !control(s, "Remove Seven from Server Admin").is_null() && control(s, "admin-member-client")["value"] == "9";
  }).is_null());
  const std::string joined = press("Add member", "servergroupaddclient");
  EXPECT_EQ(parameter(joined, "sgid"), "6");
  EXPECT_EQ(parameter(joined, "cldbid"), "9");
  // The group's permissions under their names; one removed, the other given a new value.
  ASSERT_FALSE(page_shows("Server Admin's permissions", [](const auto& s) {
    return !control(s, "Remove b_client_kick from Server Admin").is_null() &&
           !control(s, "Remove i_channel_join_power from Server Admin").is_null();
  }).is_null());
  const std::string dropped = press("Remove b_client_kick from Server Admin", "servergroupdelperm");
  EXPECT_EQ(parameter(dropped, "sgid"), "6");
  EXPECT_EQ(parameter(dropped, "permid"), "1");
  ASSERT_TRUE(command("servergrouppermlist").has_value());   // listed again
  ASSERT_FALSE(scrolled_to("admin-permission").is_null());
  choose("admin-permission", "2");
  fill("admin-permission-value", "75");
  const std::string given = press("Set permission", "servergroupaddperm");
  EXPECT_EQ(parameter(given, "sgid"), "6");
  EXPECT_EQ(parameter(given, "permid"), "2");
  EXPECT_EQ(parameter(given, "permvalue"), "75");
  EXPECT_EQ(parameter(given, "permnegated"), "0");
  EXPECT_TRUE(screen("ui_admin_2_permissions", [](const auto&) { return true; }));

  // The channel groups: Seven given Channel Admin in Music; the group's own permissions.
  ASSERT_FALSE(scrolled_to("admin-group-kind").is_null());
  choose("admin-group-kind", "1");
  ASSERT_FALSE(page_shows("Channel Admin's permissions", [](const auto& s) {
    return control(s, "admin-group")["value"] == "5" && !control(s, "Remove i_channel_join_power from Channel Admin").is_null();
  }).is_null()) << shown(page());
  ASSERT_FALSE(scrolled_to("admin-channel-group-channel").is_null());
  choose("admin-channel-group-channel", "2");
  page_shows("Music chosen", [](const auto& s) { return control(s, "admin-channel-group-channel")["value"] == "2"; });
  const std::string assigned = press("Give the group", "setclientchannelgroup");
  EXPECT_EQ(parameter(assigned, "cgid"), "5") << assigned;
  EXPECT_EQ(parameter(assigned, "cid"), "2") << assigned;
  EXPECT_EQ(parameter(assigned, "cldbid"), "7") << assigned;
  EXPECT_EQ(parameter(press("Remove i_channel_join_power from Channel Admin", "channelgroupdelperm"), "permid"), "2");
  fill("admin-db-search", "Eig");
  keys({"Return"});
  const auto found = command("clientdbfind");
  ASSERT_TRUE(found.has_value()) << shown(page());
  EXPECT_EQ(parameter((*found)["text"], "pattern"), "%Eig%");
  state = page_shows("the search's client alone", [](const auto& s) {
    return !control(s, "Delete Eight from the database").is_null() && control(s, "Delete Seven from the database").is_null();
  });
  ASSERT_FALSE(state.is_null());
  EXPECT_TRUE(screen("ui_admin_3_database", [](const auto&) { return true; }));
  EXPECT_EQ(parameter(press("Delete Eight from the database", "clientdbdelete"), "cldbid"), "8");
  EXPECT_TRUE(entries(page(), "alerts").empty()) << shown(page());
  EXPECT_TRUE(screen("ui_admin_4_done", [](const auto&) { return true; }));
}

// The small tree's channels and clients inside a large server: 100 areas of 99 rooms each beside them (10,000
// channels in all) and 4,997 more clients (5,000 in all), spread over the rooms.
nlohmann::json large_tree() {
  nlohmann::json lines = nlohmann::json::array();
  int next = 4;
  for (int area = 0; area < 100; ++area) {
    // One line per area: the area and its rooms (the first line also the small tree's channels).
    std::string line = area == 0 ? "channellist cid=1 cpid=0 channel_name=Lobby channel_flag_permanent=1 "
                                   "channel_flag_default=1|cid=2 cpid=0 channel_name=Music channel_flag_permanent=1"
                                   "|cid=3 cpid=2 channel_name=Quiet\\sCorner channel_flag_permanent=1|"
                                 : "channellist ";
    const int area_id = next++;
    line += "cid=" + std::to_string(area_id) + " cpid=0 channel_name=Area\\s" + std::to_string(area);
    for (int room = 0; room < 99 && next <= 10000; ++room) {
      line += "|cid=" + std::to_string(next++) + " cpid=" + std::to_string(area_id) + " channel_name=Room\\s" +
              std::to_string(area) + "." + std::to_string(room);
    }
    lines.push_back(line);
  }
  lines.push_back("notifycliententerview cfid=0 ctid=1 reasonid=0 clid=2 client_nickname=amy client_unique_identifier=amy=");
  lines.push_back("notifycliententerview cfid=0 ctid=1 reasonid=0 clid=8 client_nickname=Bob client_unique_identifier=bob=");
  lines.push_back("notifycliententerview cfid=0 ctid=2 reasonid=0 clid=5 client_nickname=Carol client_unique_identifier=carol=");
  for (int block = 0; block < 50; ++block) {
    std::string text = "notifycliententerview";
    for (int i = 0; i < 100 && block * 100 + i < 4997; ++i) {
      const int id = 100 + block * 100 + i;
      text += std::string(i == 0 ? " " : "|") + "cfid=0 ctid=" + std::to_string(5 + (id * 7) % 9990) +
              " reasonid=0 clid=" + std::to_string(id) + " client_nickname=Guest\\s" + std::to_string(id) +
              " client_unique_identifier=g" + std::to_string(id) + "=";
    }
    lines.push_back(text);
  }
  lines.push_back("channellistfinished");
  return lines;
}

class VelmoraUiLargeTree : public VelmoraUiOnServer {
 protected:
  void configure(nlohmann::json& config) override { config["handshake"]["after_initserver"] = large_tree(); }
};

TEST_F(VelmoraUiLargeTree, TenThousandChannelsAndFiveThousandClientsAreAllShownAndTheLastRoomCanBeJoined) {
  // Receiving 15,000 entries is most of this test's work: on a loaded machine it took more than the usual minute.
  nlohmann::json state = connect("ui_large_0_start", 180s);
  ASSERT_FALSE(state.is_null()) << velmora->err();
  state = page_shows("the whole tree", [](const auto& s) { return entries(s, "tree").size() == 15000; }, 180s);
  ASSERT_FALSE(state.is_null());
  size_t clients = 0;
  for (const auto& r : entries(state, "tree")) clients += r["kind"] == "client" ? 1 : 0;
  EXPECT_EQ(clients, 5000u);
  // The last area's rooms follow it, one level deeper; its last room is the 10,000th channel.
  EXPECT_GT(row(state, "channel", "Room 99.95").value("depth", 0), row(state, "channel", "Area 99").value("depth", 0));
  EXPECT_GT(row_index(state, "channel", "Room 99.95"), row_index(state, "channel", "Area 99"));
  EXPECT_TRUE(screen("ui_large_1_tree", [](const auto&) { return true; }));

  // The last room, scrolled to with the wheel, joined by a double click.
  const auto visible = [](const nlohmann::json& s) {
    const nlohmann::json room = row(s, "channel", "Room 99.95"), bar = control(s, "Disconnect");
    return room.is_object() && bar.is_object() && room["box"][1].get<int>() > 60 &&
           room["box"][1].get<int>() + room["box"][3].get<int>() <= bar["box"][1].get<int>();
  };
  for (int turn = 0; turn < 400 && !visible(state = page()); ++turn) {
    tool({"xdotool", "mousemove", "--window", std::to_string(window), "200", "400", "click", "--repeat", "20", "5"});
  }
  state = page_shows("the last room on screen", visible);
  ASSERT_FALSE(state.is_null());
  const nlohmann::json room = row(state, "channel", "Room 99.95")["box"];
  tool({"xdotool", "mousemove", "--window", std::to_string(window),
        std::to_string(room[0].get<int>() + room[2].get<int>() / 2), std::to_string(room[1].get<int>() + room[3].get<int>() / 2),
        "click", "--repeat", "2", "--delay", "80", "1"});
  const auto move = command("clientmove");
  ASSERT_TRUE(move.has_value()) << shown(page());
  EXPECT_NE(std::string((*move)["text"]).find("cid=10000"), std::string::npos) << (*move)["text"];
  EXPECT_TRUE(screen("ui_large_2_last_room", [](const auto&) { return true; }));
}

class VelmoraUiFiles : public VelmoraUiOnServer {
 protected:
  std::vector<std::string> environment() override {
    auto out = VelmoraUiOnServer::environment();
    out.insert(out.end(), kOwnFileChooser.begin(), kOwnFileChooser.end());
    // The desktop's opener as the program finds it on PATH: it records what it was asked to open, and exits
    // with the status in the file "status" (0 without one; 3 is xdg-open's "no program handles it").
    const std::filesystem::path opener = opener_dir.path() / "xdg-open";
    velmora_test::write_file(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened_log().string() + "'\nexit $(cat '" +
                                         (opener_dir.path() / "status").string() + "' 2>/dev/null || echo 0)\n");
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    out.push_back("PATH=" + opener_dir.path().string() + ":" + (path ? path : "/usr/bin:/bin"));
    return out;
  }
  std::filesystem::path opened_log() const { return opener_dir.path() / "opened.log"; }
  // What the stand-in opener was asked to open, a path a line.
  std::vector<std::string> opened() const {
    std::vector<std::string> lines;
    std::istringstream in(velmora_test::read_file(opened_log()));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  velmora_test::Temp_Dir opener_dir;
};

TEST_F(VelmoraUiFiles, AChannelFileIsDownloadedAndAnotherUploadedWithTheirProgressShown) {
  // The own channel's files: one the server sends slowly enough for the progress to be seen moving, and
  // room for one it takes slowly (larger than what the sockets' buffers hold, for the same reason).
  const std::string song = velmora_test::random_bytes(600000, 7);
  velmora_test::write_file(files.path() / "channel_1" / "song.ogg", song);
  ASSERT_TRUE(server->request({{"cmd", "ft_faults"}, {"rules", {{{"match", "song.ogg"}, {"throttle", 100000}},
                                                                {{"match", "notes.bin"}, {"throttle", 2000000}}}}}));
  nlohmann::json state = connect("ui_files_0_start");
  ASSERT_FALSE(state.is_null()) << velmora->err();
  ASSERT_FALSE(control(state, "Files").is_null()) << shown(state);
  click(control(state, "Files")["box"]);
  state = page_shows("the channel's files", [](const auto& s) {
    return entries(s, "files").size() == 1 && entries(s, "files")[0] == "song.ogg";
  });
  ASSERT_FALSE(state.is_null());
  EXPECT_TRUE(screen("ui_files_1_list", [](const auto&) { return true; }));

  click(control(state, "Download")["box"]);
  // Whether the running transfer's bar stands between empty and full (of `size` bytes): what runs is listed
  // first, above the transfers that ended.
  auto moving_of = [](size_t count, double size) {
    return [count, size](const nlohmann::json& s) {
      const auto& transfers = entries(s, "transfers");
      if (transfers.size() != count) return false;
      const auto& running = transfers.front();
      const double value = running["value"], max = running["max"];
      return running["state"] == "running" && value > 0 && value < max && max == size;
    };
  };
  const auto moving = moving_of(1, 600000);
  const nlohmann::json first = page_shows("the download under way", moving);
  ASSERT_FALSE(first.is_null());
  EXPECT_TRUE(screen("ui_files_2_downloading", [&](const auto&) { return moving(page()); }));
  // The bar moves on, and ends full once the whole file is there.
  page_shows("the download further on", [&](const auto& s) {
    return moving(s) && s["transfers"][0]["value"].template get<double>() > first["transfers"][0]["value"].template get<double>();
  });
  state = page_shows("the download done", [](const auto& s) {
    const auto& transfers = entries(s, "transfers");
    return transfers.size() == 1 && transfers[0]["state"] == "done" && transfers[0]["value"] == transfers[0]["max"];
  });
  EXPECT_TRUE(screen("ui_files_3_downloaded", [](const auto&) { return true; }));
  const std::filesystem::path local = find_file(desktop->home(), "song.ogg");
  ASSERT_FALSE(local.empty());
  EXPECT_TRUE(velmora_test::read_file(local) == song) << local;
  // The window says where it went, and its links hand the file and its folder to the desktop's opener.
  const nlohmann::json saved = entries(state, "transfers")[0];
  EXPECT_EQ(saved["outcome"], "Saved to " + local.string()) << shown(saved);
  ASSERT_TRUE(saved["open"].is_object() && saved["folder"].is_object()) << shown(saved);
  click(saved["open"]["box"]);
  EXPECT_TRUE(eventually([&] { return opened().size() == 1; }, 30s)) << "the opener was not asked";
  click(saved["folder"]["box"]);
  EXPECT_TRUE(eventually([&] { return opened().size() == 2; }, 30s)) << "the opener was not asked for the folder";
  EXPECT_EQ(opened(), (std::vector<std::string>{local.string(), local.parent_path().string()}));
  EXPECT_EQ(entries(page(), "transfers")[0]["notOpened"], "");
  // A desktop where no program opens the file nor its folder: Open tries both, and the window says so.
  velmora_test::write_file(opener_dir.path() / "status", "3");
  click(saved["open"]["box"]);
  EXPECT_TRUE(eventually([&] { return opened().size() == 4; }, 30s)) << "the opener was not asked for file and folder";
  EXPECT_FALSE(page_shows("the download not opened", [](const auto& s) {
    return entries(s, "transfers")[0]["notOpened"] == "No program on this desktop opens this file or its folder.";
  }).is_null());
  EXPECT_TRUE(screen("ui_files_3_not_opened", [](const auto&) { return true; }));
  std::filesystem::remove(opener_dir.path() / "status");

  // Upload opens the desktop's file chooser; the person types the file's path into it.
  const std::string notes = velmora_test::random_bytes(16000000, 8);
  const std::filesystem::path notes_path = desktop->home() / "notes.bin";
  velmora_test::write_file(notes_path, notes);
  // Held as a person's click is: the chooser opens while the button is still down.
  click_held(control(state, "Upload")["box"]);
  ASSERT_TRUE(choose_file("~/notes.bin", "ui_files_4_chooser"));
  const auto uploading = moving_of(2, 16000000);
  ASSERT_FALSE(page_shows("the upload under way", uploading).is_null());
  EXPECT_TRUE(screen("ui_files_5_uploading", [&](const auto&) { return uploading(page()); }));
  // Its end says so, and its new row is marked in the list.
  state = page_shows("the upload done and listed", [](const auto& s) {
    const auto& transfers = entries(s, "transfers");
    bool listed = false;
    for (const auto& name : entries(s, "files")) listed = listed || name == "notes.bin";
    // The transfers that ended are listed the latest first.
    return transfers.size() == 2 && transfers[0]["state"] == "done" && transfers[0]["value"] == 16000000 && listed &&
           transfers[0]["outcome"] == "notes.bin is in the list now" &&
           entries(s, "freshFiles") == nlohmann::json::array({"notes.bin"});
  });
  EXPECT_TRUE(screen("ui_files_6_uploaded", [](const auto&) { return true; }));
  EXPECT_TRUE(velmora_test::read_file(files.path() / "channel_1" / "notes.bin") == notes);
  // The chooser opened without the toolkit complaining of events to a widget not yet on the screen.
  EXPECT_EQ(velmora->err().find("Gtk-CRITICAL"), std::string::npos) << velmora->err();
}

// An edit the page was told is saved is there after the program was killed right after it; the settings database
// is whole (the sqlite3 CLI's integrity check).
TEST_F(VelmoraUi, ABookmarkEditAnsweredBeforeAKillIsThereAtTheNextStart) {
  ASSERT_TRUE(start_page_shown("ui_bookmark_kill_0_start"));
  ASSERT_FALSE(bookmarks_shown("the bookmarks page", [](const auto& s) { return !control(s, "bookmarks-new-folder").is_null(); })
                   .is_null());
  ASSERT_TRUE(add_bookmark_folder("Friends"));
  ASSERT_TRUE(add_bookmark("Friends", "127.0.0.1:9987", "Team", "amy_b", "Quiet Corner"));
  ASSERT_TRUE(rename_bookmark("Team", "Crew"));

  kill_and_start_velmora();
  ASSERT_TRUE(start_page_shown("ui_bookmark_kill_1_started"));
  ASSERT_FALSE(bookmarks_shown("the edit kept", [](const auto& s) {
    return !control(s, "Connect to Crew").is_null() && control(s, "Connect to Team").is_null();
  }).is_null());
  EXPECT_TRUE(screen("ui_bookmark_kill_2_kept", [](const auto& s) { return s.count(kBrand) < 100000; }));
  expect_settings_database_whole();
}

// The bookmarks in the person's order: three made in a folder stand as made, the last moved up stands second,
// the folder renamed with its form; after a restart the order and the name are kept.
TEST_F(VelmoraUi, BookmarksMovedInTheirFolderAndTheFolderRenamedKeepTheirPlacesAfterARestart) {
  ASSERT_TRUE(start_page_shown("ui_bookmark_order_0_start"));
  ASSERT_FALSE(bookmarks_shown("the bookmarks page", [](const auto& s) { return !control(s, "bookmarks-new-folder").is_null(); })
                   .is_null());
  ASSERT_TRUE(add_bookmark_folder("Friends"));
  for (const char* name : {"Alpha", "Beta", "Gamma"}) ASSERT_TRUE(add_bookmark("Friends", "127.0.0.1:9987", name, "amy", ""));
  // The page's order: the bookmarks' connect buttons as the page lists its controls (the tab row's "Connect to
  // a server" is none of them).
  const auto order = [](const nlohmann::json& s) {
    std::vector<std::string> names;
    for (const auto& c : s["controls"]) {
      const std::string label = c["label"].is_string() ? c["label"].get<std::string>() : "";
      if (label.rfind("Connect to ", 0) == 0 && label != "Connect to a server") names.push_back(label.substr(11));
    }
    return names;
  };
  const std::vector<std::string> made{"Alpha", "Beta", "Gamma"}, moved{"Alpha", "Gamma", "Beta"};
  ASSERT_FALSE(page_shows("the order as made", [&](const auto& s) { return order(s) == made; }).is_null());

  ASSERT_FALSE(click_until("Move Gamma up", "Gamma moved", [&](const auto& s) {
    return order(s) == moved && lists(s, "statuses", "Gamma was moved.");
  }).is_null());
  ASSERT_FALSE(click_until("Rename Friends", "the rename form", [](const auto& s) {
    return control(s, "bookmark-folder-name")["value"] == "Friends";
  }).is_null());
  type_into("bookmark-folder-name", "Crew");
  click(control(page(), "bookmark-folder-submit")["box"]);
  ASSERT_FALSE(page_shows("the folder renamed", [](const auto& s) {
    return !control(s, "Add a bookmark to Crew").is_null() && lists(s, "statuses", "The folder Crew was saved.");
  }).is_null());
  EXPECT_TRUE(screen("ui_bookmark_order_1_moved", [](const auto& s) { return s.count(kBrand) < 100000; }));

  restart_velmora();
  ASSERT_TRUE(start_page_shown("ui_bookmark_order_2_restarted"));
  const auto kept = bookmarks_shown("the order and name kept", [&](const auto& s) {
    return order(s) == moved && !control(s, "Add a bookmark to Crew").is_null() &&
           control(s, "Add a bookmark to Friends").is_null();
  });
  ASSERT_FALSE(kept.is_null());
  EXPECT_TRUE(control(kept, "Move Alpha up")["disabled"] == true && control(kept, "Move Beta down")["disabled"] == true);
  expect_settings_database_whole();
}

// The bookmarks page: a folder and a bookmark with a server and a channel password made in it, both still there
// after a restart, a connection started from the bookmark with its nickname and the passwords' hashes (as Python's
// hashlib makes them), neither the passwords nor their hashes in the settings database or the logs, and the
// bookmark deleted.
TEST_F(VelmoraUiOnServer, ABookmarkMadeInAFolderOutlivesARestartConnectsAndIsDeleted) {
  const std::string password = "Bm-pass 9Wq", channel_password = "Ch-pass 4Zt";
  ASSERT_TRUE(start_page_shown("ui_bookmarks_0_start"));
  ASSERT_FALSE(bookmarks_shown("the bookmarks page", [](const auto& s) { return !control(s, "bookmarks-new-folder").is_null(); })
                   .is_null());
  ASSERT_TRUE(add_bookmark_folder("Friends"));
  ASSERT_TRUE(add_bookmark("Friends", "127.0.0.1:" + std::to_string(server->port()), "Team", "amy_b", "Quiet Corner",
                           password, channel_password));
  EXPECT_TRUE(screen("ui_bookmarks_1_added", [](const auto& s) { return s.count(kBrand) < 100000; }));

  restart_velmora();
  ASSERT_TRUE(start_page_shown("ui_bookmarks_2_restarted"));
  ASSERT_FALSE(bookmarks_shown("the kept bookmark", [](const auto& s) {
    return !control(s, "Connect to Team").is_null() && !control(s, "Add a bookmark to Friends").is_null();
  }).is_null());

  // Connected from the bookmark, with its nickname.
  nlohmann::json state = click_until("Connect to Team", "the server's tree", [](const auto& s) {
    return row_index(s, "client", "Carol") >= 0;
  });
  ASSERT_FALSE(state.is_null());
  const auto init = server->wait_for("clientinit", 20s);
  ASSERT_TRUE(init);
  EXPECT_EQ((*init)["nickname"], "amy_b");
  // The command came before the handshake's report of it, so it lies behind the events' cursor.
  std::string text;
  for (const auto& e : server->events("command"))
    if (e["word"] == "clientinit") text = e["text"];
  const std::string hash = velmora_e2e::python_password_hash(password),
                    channel_hash = velmora_e2e::python_password_hash(channel_password);
  for (const auto& [key, expected] : {std::pair{"client_server_password", hash}, {"client_default_channel_password", channel_hash}}) {
    std::string escaped;   // the command text escapes "/" of the Base64
    for (char c : expected) escaped += c == '/' ? std::string("\\/") : std::string(1, c);
    const std::string field = std::string(" ") + key + "=";
    const size_t at = text.find(field);
    ASSERT_NE(at, std::string::npos) << key << " in " << text;
    const size_t from = at + field.size();
    EXPECT_EQ(text.substr(from, text.find(' ', from) - from), escaped) << text;
  }
  EXPECT_TRUE(screen("ui_bookmarks_3_connected", [](const auto&) { return true; }));
  // The database's files (its journal too) as bytes and as sqlite3 dumps them, and every log file.
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(settings_database().parent_path(), error))
    if (entry.path().filename().string().rfind("settings.db", 0) == 0) files.push_back(entry.path());
  for (const auto& entry : std::filesystem::recursive_directory_iterator(velmora_e2e::client_logs(desktop->home()), error))
    if (entry.is_regular_file()) files.push_back(entry.path());
  ASSERT_GE(files.size(), 2u);
  const auto dump = velmora_test::run_process({"sqlite3", "-cmd", ".timeout 10000", settings_database().string(), ".dump"}, "", 30s);
  ASSERT_EQ(dump.exit_code, 0) << dump.err;
  for (const std::string& secret : {password, hash, channel_password, channel_hash}) {
    EXPECT_EQ(dump.out.find(secret), std::string::npos) << "in the dump of settings.db: " << secret;
    for (const auto& file : files)
      EXPECT_EQ(velmora_test::read_file(file).find(secret), std::string::npos) << "in " << file << ": " << secret;
  }

  // Deleted, after the confirmation.
  ASSERT_FALSE(bookmarks_shown("the bookmark's delete button", [](const auto& s) {
    return !control(s, "Delete Team").is_null();
  }).is_null());
  ASSERT_TRUE(delete_bookmark("Team"));
}

}  // namespace
