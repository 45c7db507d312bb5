// What a new user meets on scripts/run.sh's demo server beside the first screen, in the real velmora window:
// Bob's shared screen (a clock over moving colour bars, with its tone) found in the tree, watched, heard, and
// ended when the demo stops it, then shared again; watched on after the person looked at other pages and came
// back; a view whose connection cannot come up, which says so; the
// person's own share of the screen; a share the server refuses, said in the library's words and logged with the
// server's; the demo's avatars in the tree and the client panel with what the server knows of each client. And
// the updater's lines in the settings: without an update server, a check that fails, one that works. Each step
// keeps its screenshot in the test's output.
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "demo_fixture.h"
#include "https_service_process.h"
#include "stream_measures.h"
#include "ui_window.h"

namespace {

using namespace std::chrono_literals;
using namespace velmora_ui_window;
using namespace velmora_stream_measures;
using velmora_e2e::eventually;
using nlohmann::json;

// The streams a client's row shows (empty when none).
json streams_of(const json& state, const std::string& client) {
  const json row_of = row(state, "client", client);
  return row_of.is_object() ? row_of.value("streams", json::array()) : json::array();
}

// The demo, and the share picker opened with the first screen chosen.
class VelmoraUiDemoSharing : public VelmoraUiDemo {
 protected:
  bool screen_chosen_in_the_picker() {
    const auto picker_open = [](const json& s) { return !control(s, "share-submit").is_null(); };
    if (click_until("share-open", "the share picker", picker_open).is_null()) return false;
    // The picker follows the share button: its first button is the first screen, or its Cancel while the lists
    // are still empty. The centred dialog moves while its lists fill, so a click can land where the button was
    // (on Cancel too, which closes the picker): the picker is opened again and the screen clicked until Share
    // is enabled.
    int clicks = 0;
    const bool chosen = eventually([&] {
      const json now = page();
      if (!picker_open(now)) {
        click_until("share-open", "the share picker again", picker_open);
        return false;
      }
      json screen_source;
      bool after_share_button = false;
      for (const auto& c : entries(now, "controls")) {
        if (after_share_button && c["tag"] == "button") {
          if (c["text"] != "Cancel") screen_source = c;
          break;
        }
        after_share_button = after_share_button || c["id"] == "share-open";
      }
      if (screen_source.is_null()) return false;
      click(screen_source["box"]);
      ++clicks;
      return !page_shows("a source chosen", [](const json& s) {
        const json submit = control(s, "share-submit");
        return !submit.is_null() && submit["disabled"] == false;
      }, 3s).is_null();
    }, 30s);
    count_tries("the picker's first screen", clicks);
    if (!chosen) ADD_FAILURE() << "no screen of the picker could be chosen: " << shown(page());
    return chosen;
  }
};

// The demo with its stream side as run.sh starts it.
class VelmoraUiDemoStreams : public VelmoraUiDemoSharing {
 protected:
  void SetUp() override {
    if (!velmora_test::python_has_modules({"aiortc", "av", "numpy"})) GTEST_SKIP() << "python3-aiortc is not installed";
    VelmoraUiDemoSharing::SetUp();
  }
  std::vector<std::string> environment() override {
    auto all = VelmoraUiDemoSharing::environment();
    // The media framework grows GLib's name table, whose old block stays behind on purpose: only the full
    // unwinder reaches the frame that tells it apart.
    all.push_back("ASAN_OPTIONS=fast_unwind_on_malloc=0");
    return all;
  }
  void configure_demo(json& config) override {
    // run.sh's demo: Bob shares his clock from the start and stops a while after someone began to watch, then
    // shares it again; here the while is shorter.
    json& streamer = config["streams"]["streamer"];
    ASSERT_EQ(streamer["client_id"], 8);
    ASSERT_EQ(streamer["picture"], "clock");
    ASSERT_TRUE(streamer.contains("stop_after_seconds") && streamer.contains("again_after_seconds")) << streamer.dump();
    streamer["stop_after_seconds"] = 30;
    streamer["again_after_seconds"] = 20;
  }
  std::string stream_events() { return velmora_stream_measures::stream_events(*server); }
  // Clicks Watch on Bob's stream until the view is bound to its session.
  bool watch_bobs_stream() {
    int clicks = 0;
    const bool watching = eventually([&] {
      const json streams = streams_of(page(), "Bob");
      if (streams.size() != 1 || !streams[0]["action"].is_object()) return false;
      if (streams[0]["action"]["text"] == "Watch") {
        click(streams[0]["action"]["box"]);
        ++clicks;
      }
      return !page_shows("the view bound to its session", [](const json& s) {
        const auto& views = entries(s, "streamViews");
        return views.size() == 1 && views[0]["session"] != "";
      }, 5s).is_null();
    }, 60s);
    count_tries("Watch Bob's stream", clicks);
    return watching;
  }
  // The watched stream's picture as the window shows it now (empty without a view).
  Screenshot view_picture() {
    const json views = entries(page(), "streamViews");
    if (views.size() != 1) return {};
    return cut_out(velmora_test::take_screenshot(desktop->display(), window), views[0]["box"]);
  }
};

TEST_F(VelmoraUiDemoStreams, BobsClockIsWatchedMovingWithItsToneUntilTheDemoStopsItAndThenItIsBack) {
  ASSERT_FALSE(connect_to_demo().is_null()) << velmora->err();
  // Bob's stream under him in the tree, with its way in.
  json listed = page_shows("Bob's stream", [](const json& s) {
    const json streams = streams_of(s, "Bob");
    return streams.size() == 1 && streams[0]["action"].is_object() && streams[0]["action"]["text"] == "Watch";
  });
  ASSERT_FALSE(listed.is_null());
  EXPECT_EQ(streams_of(listed, "Bob")[0]["name"], "Clock");
  EXPECT_TRUE(screen("demo_stream_0_listed", [](const auto&) { return true; }));

  // Watched: the view draws the stream's session, whose publisher connects to the program.
  ASSERT_TRUE(watch_bobs_stream()) << shown(page());
  EXPECT_TRUE(server->wait_for("streamer_peer_state", 60s, [](const json& e) { return e["state"] == "connected"; }))
      << "the sharer's publisher never connected to the program; the server's stream events: " << stream_events();

  // The picture moves: colour bars and a clock, different from one moment to the next.
  Screenshot before, after;
  double difference = 99;
  EXPECT_TRUE(eventually([&] {
    before = view_picture();
    std::this_thread::sleep_for(700ms);
    after = view_picture();
    if (before.width < 100 || colourful(before) < 20000 || colourful(after) < 20000) return false;
    difference = psnr(before, after);
    return difference < 25;
  }, 60s)) << "the view's picture never moved (PSNR " << difference << " dB, " << colourful(after) << " colourful pixels)";
  EXPECT_TRUE(before.save_png(velmora_test::test_output_dir() / "demo_stream_1_watching_a.png"));
  EXPECT_TRUE(after.save_png(velmora_test::test_output_dir() / "demo_stream_1_watching_b.png"));
  EXPECT_TRUE(screen("demo_stream_1_watching", [](const auto&) { return true; }));

  // Its tone plays on the speakers.
  std::optional<velmora_test::audio::Tone> heard;
  EXPECT_TRUE(eventually([&] {
    heard = tone_played(*pulse);
    return heard && std::abs(heard->frequency - 440.0) < 10.0;
  }, 60s)) << "the speakers played " << (heard ? std::to_string(heard->frequency) + " Hz" : std::string("nothing"));
  // The sound kept its pace: neither the rush of the stream's start nor the network's jitter overflowed the ring
  // it plays from (the log takes warnings at once).
  for (const auto& entry : velmora_test::client_log_lines(velmora_e2e::client_logs(desktop->home())))
    EXPECT_EQ(entry.find("overflowing ringbuffer"), std::string::npos) << entry;

  // The demo stops the share: the view says the stream ended, and it goes from Bob's row.
  ASSERT_TRUE(server->wait_for("streamer_stopped", 90s)) << stream_events();
  const json ended = page_shows("the stream ended", [](const json& s) {
    const auto& views = entries(s, "streamViews");
    return views.size() == 1 && views[0]["status"] == "The stream ended." && streams_of(s, "Bob").empty();
  });
  ASSERT_FALSE(ended.is_null());
  // The ended view keeps its line (what it was, why it ended, Close), not the dark picture's half of the tab.
  const json ended_view = entries(ended, "streamViews")[0];
  EXPECT_LT(ended_view["viewBox"][3].get<double>(), 80) << shown(ended_view);
  EXPECT_EQ(ended_view["box"], json::array({0, 0, 0, 0})) << shown(ended_view);
  EXPECT_TRUE(screen("demo_stream_2_ended", [](const auto&) { return true; }));
  // The log says why it ended: Bob stopped it (not that the person closed the view).
  std::string end_line;
  EXPECT_TRUE(eventually([&] {
    for (const auto& entry : velmora_test::client_log_lines(velmora_e2e::client_logs(desktop->home()))) {
      if (entry.find(" watched from Bob: ended, ") != std::string::npos) end_line = entry;
    }
    return !end_line.empty();
  }, 30s)) << "the log never said the watched stream ended";
  EXPECT_NE(end_line.find(": ended, the sharer stopped it"), std::string::npos) << end_line;
  EXPECT_EQ(ended_view["title"], "Bob: Clock");
  // Drawn again after a look at the settings, the ended view still names the stream (gone from the tree by now).
  ASSERT_FALSE(click_found_until("the tab Settings", [](const json& s) { return control(s, "Settings")["box"]; },
                                 "the settings", [](const json& s) { return entries(s, "streamViews").empty(); }).is_null());
  const json again = click_found_until("the server's tab", [](const json& s) {
    return entries(s, "tabs").empty() ? json() : entries(s, "tabs").at(0)["box"];
  }, "the ended view again", [](const json& s) {
    const auto& views = entries(s, "streamViews");
    return views.size() == 1 && views[0]["status"] == "The stream ended.";
  });
  ASSERT_FALSE(again.is_null());
  EXPECT_EQ(entries(again, "streamViews")[0]["title"], "Bob: Clock");
  // A little later Bob shares again: his new stream under him, and the view of the one that ended gone.
  ASSERT_FALSE(page_shows("Bob sharing again", [](const json& s) {
    const json streams = streams_of(s, "Bob");
    return streams.size() == 1 && streams[0]["action"].is_object() && streams[0]["action"]["text"] == "Watch" &&
           entries(s, "streamViews").empty();
  }).is_null());
  EXPECT_TRUE(screen("demo_stream_3_again", [](const auto&) { return true; }));
}

// The demo's stream watched for long enough to look elsewhere and come back: Bob does not stop it meanwhile.
class VelmoraUiDemoLongStream : public VelmoraUiDemoStreams {
 protected:
  void configure_demo(json& config) override {
    VelmoraUiDemoStreams::configure_demo(config);
    config["streams"]["streamer"]["stop_after_seconds"] = 600;
  }
  // Whether the watched picture moves: two pictures of the view 0.7 s apart, colourful and different. The
  // later one in `seen` (the view's picture when it never did within `limit`).
  bool picture_moves(Screenshot& seen, std::chrono::milliseconds limit = 60s) {
    return eventually([&] {
      const Screenshot before = view_picture();
      std::this_thread::sleep_for(700ms);
      seen = view_picture();
      return before.width >= 100 && colourful(before) > 20000 && colourful(seen) > 20000 && psnr(before, seen) < 25;
    }, limit);
  }
};

// The person watches Bob's clock, looks at Settings and then Bookmarks, and comes back to the server's tab: the
// view shows the moving clock again, as it did before.
TEST_F(VelmoraUiDemoLongStream, TheWatchedClockMovesAgainAfterThePersonLooksAtOtherPagesAndComesBack) {
  ASSERT_FALSE(connect_to_demo().is_null()) << velmora->err();
  ASSERT_TRUE(watch_bobs_stream()) << shown(page());
  Screenshot seen;
  ASSERT_TRUE(picture_moves(seen)) << "the view's picture never moved: " << stream_events();
  EXPECT_TRUE(seen.save_png(velmora_test::test_output_dir() / "demo_stream_away_0_watching.png"));
  for (const std::string other : {"Settings", "Bookmarks"}) {
    // The tab strip's button, above the part of the page that scrolls.
    ASSERT_FALSE(click_found_until("the tab " + other, [&](const json& s) { return control(s, other)["box"]; }, other,
                                   [](const json& s) { return entries(s, "streamViews").empty(); }).is_null());
    std::this_thread::sleep_for(2s);   // a person's look at the page
    EXPECT_TRUE(screen("demo_stream_away_1_" + other, [](const auto&) { return true; }));
    // Back through the server's tab.
    ASSERT_FALSE(click_found_until("the server's tab", [](const json& s) {
      return entries(s, "tabs").empty() ? json() : entries(s, "tabs").at(0)["box"];
    }, "the view back", [](const json& s) {
      const auto& views = entries(s, "streamViews");
      return views.size() == 1 && views[0]["session"] != "" && views[0]["status"] == "";
    }).is_null());
    EXPECT_TRUE(picture_moves(seen)) << "after " << other << " the view's picture stands still or stays dark ("
                                     << colourful(seen) << " colourful pixels): " << shown(page());
    EXPECT_TRUE(seen.save_png(velmora_test::test_output_dir() / ("demo_stream_away_2_back_from_" + other + ".png")));
  }
  // The demo's streams stay on loopback: the terminal shows no lookup of a public STUN server's name.
  EXPECT_EQ(velmora->err().find("STUN"), std::string::npos) << velmora->err();
}

// A watched stream's view takes its room from the tree's column: the chat beside it keeps every line it showed
// before, also in a window at half the 1920-pixel screen.
TEST_F(VelmoraUiDemoStreams, AWatchedStreamLeavesTheChatItsHeight) {
  ASSERT_FALSE(connect_to_demo().is_null()) << velmora->err();
  tool({"xdotool", "windowsize", "--sync", std::to_string(window), std::to_string(1920 / 2), "768"});
  json before = page_shows("the chat at half the screen", [](const json& s) {
    return s["viewport"][0] == 1920 / 2 && s["chatLog"].is_object();
  });
  ASSERT_FALSE(before.is_null());
  before = at_rest("Disconnect", before);
  ASSERT_TRUE(watch_bobs_stream()) << shown(page());
  const double shown_before = before["chatLog"]["shown"].get<double>();
  const json watching = page_shows("the view beside the whole chat", [&](const json& s) {
    const auto& views = entries(s, "streamViews");
    return views.size() == 1 && views[0]["box"][3].get<int>() > 0 && s["chatLog"].is_object() &&
           s["chatLog"]["shown"].get<double>() >= shown_before;
  }, 20s);
  EXPECT_FALSE(watching.is_null()) << "the chat's log shows " << page()["chatLog"]["shown"] << " of its " << shown_before
                                   << " pixels beside the view " << shown(entries(page(), "streamViews"));
  EXPECT_TRUE(screen("demo_stream_chat_height", [](const auto&) { return true; }));
}

// The demo's stream watched by a program whose stream connections cannot reach the publisher: they gather where
// the program does by default, on every interface but loopback, and the publisher is on 127.0.0.1 alone.
class VelmoraUiDemoUnreachableStream : public VelmoraUiDemoStreams {
 protected:
  void SetUp() override {
    if (!has_other_ipv4_interface()) GTEST_SKIP() << "this machine has no interface but loopback to gather on";
    VelmoraUiDemoStreams::SetUp();
  }
  static bool has_other_ipv4_interface() {
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0) return false;
    bool found = false;
    for (const ifaddrs* i = all; i && !found; i = i->ifa_next)
      found = i->ifa_addr && i->ifa_addr->sa_family == AF_INET && (i->ifa_flags & IFF_UP) && !(i->ifa_flags & IFF_LOOPBACK);
    freeifaddrs(all);
    return found;
  }
  std::vector<std::string> environment() override {
    auto all = VelmoraUiDemoStreams::environment();
    std::erase_if(all, [](const std::string& e) { return e.rfind("VELMORA_ICE_ADDRESSES=", 0) == 0; });
    return all;
  }
  void configure_demo(json& config) override {
    VelmoraUiDemoStreams::configure_demo(config);
    config["streams"]["streamer"]["stop_after_seconds"] = 600;
  }
};

TEST_F(VelmoraUiDemoUnreachableStream, TheViewSaysTheStreamCouldNotBeReached) {
  ASSERT_FALSE(connect_to_demo().is_null()) << velmora->err();
  ASSERT_TRUE(watch_bobs_stream()) << shown(page());
  // Said once the connection gives up, while the stream still runs.
  EXPECT_FALSE(page_shows("the stream not reached", [](const json& s) {
    const auto& views = entries(s, "streamViews");
    return views.size() == 1 && views[0]["status"] == "The stream could not be reached." && !control(s, "Leave").is_null();
  }, 180s).is_null()) << stream_events();
  EXPECT_TRUE(screen("demo_stream_unreachable", [](const auto&) { return true; }));
}

TEST_F(VelmoraUiDemoStreams, TheOwnScreenIsSharedOnTheDemoServerAndStopped) {
  ASSERT_FALSE(connect_to_demo().is_null()) << velmora->err();
  ASSERT_TRUE(screen_chosen_in_the_picker());
  ASSERT_FALSE(click_until("share-submit", "the own share live", [](const json& s) {
    return !control(s, "Stop sharing").is_null() && !streams_of(s, "amy").empty();
  }).is_null());
  const auto started = server->wait_for("stream_sent", 30s, [](const json& e) {
    return e["text"].get<std::string>().rfind("notifystreamstarted clid=11 ", 0) == 0;
  });
  EXPECT_TRUE(started.has_value()) << stream_events();
  EXPECT_TRUE(screen("demo_share_0_live", [&](const auto&) { return control(page(), "share-submit").is_null(); }));
  EXPECT_TRUE(entries(page(), "alerts").empty()) << shown(page()["alerts"]);

  ASSERT_FALSE(click_until("Stop sharing", "the share stopped", [](const json& s) {
    return !control(s, "share-open").is_null() && streams_of(s, "amy").empty();
  }).is_null());
  EXPECT_TRUE(server->wait_for("stream", 30s, [](const json& e) { return e["word"] == "stopstream"; })) << stream_events();
}

// A server that refuses a share: the page says the library's text for the server's code, and the program's
// log has the code with the server's own words.
class VelmoraUiDemoRefusedShare : public VelmoraUiDemoSharing {
 protected:
  void configure_demo(json& config) override {
    config.erase("streams");
    config["handshake"]["errors"] = {
        {"setupstream", {{"id", 2568}, {"msg", "insufficient client permissions (failed on b_client_stream_create)"}}}};
  }
};

TEST_F(VelmoraUiDemoRefusedShare, TheRefusalShowsTheLibrarysTextAndTheLogHasTheServersWords) {
  ASSERT_FALSE(connect_to_demo().is_null()) << velmora->err();
  ASSERT_TRUE(screen_chosen_in_the_picker());
  const json refused = click_until("share-submit", "the refusal", [](const json& s) {
    return !entries(s, "alerts").empty() && !control(s, "share-open").is_null();
  });
  ASSERT_FALSE(refused.is_null());
  bool said = false;
  for (const auto& alert : entries(refused, "alerts")) {
    EXPECT_EQ(alert.get<std::string>().find("undefined"), std::string::npos) << alert;
    said = said || alert.get<std::string>().find("insufficient client permissions") != std::string::npos;
  }
  EXPECT_TRUE(said) << shown(refused["alerts"]);
  EXPECT_TRUE(screen("demo_share_refused", [](const auto& s) { return s.count(kDanger) > 0; }));
  const std::string line = "Stream command setupstream on connection ";
  const std::string words = "failed: error 2568 (insufficient client permissions), the server said \"insufficient client "
                            "permissions (failed on b_client_stream_create)\"";
  bool logged = false;
  EXPECT_TRUE(eventually([&] {
    for (const auto& entry : velmora_test::client_log_lines(velmora_e2e::client_logs(desktop->home()))) {
      logged = logged || (entry.find(line) != std::string::npos && entry.find(words) != std::string::npos);
    }
    return logged;
  }, 30s)) << "the log never named the refusal";
}

// The demo's avatars of Alice, Bob and Carol in the tree and the panel, and what the server answers of each
// client's version, platform and connection (the loss both ways, 1 % and 0.25 % for Bob): Erin's server knows no
// connection figures, so her panel has no rows for them.
TEST_F(VelmoraUiDemo, TheTreeAndThePanelShowTheDemosAvatarsAndWhatTheServerKnowsOfEachClient) {
  ASSERT_FALSE(connect_to_demo().is_null()) << velmora->err();
  const auto tree_avatars = [](const json& s) {
    size_t loaded = 0;
    for (const auto& p : entries(s, "pictures")) loaded += p["className"] == "tree-avatar" && p["loaded"] == true;
    return loaded;
  };
  ASSERT_FALSE(page_shows("the three avatars in the tree", [&](const json& s) { return tree_avatars(s) == 3; }).is_null())
      << shown(page()["pictures"]);
  // Each its own picture: Alice's green, Bob's blue, Carol's brown, with their initials.
  EXPECT_TRUE(screen("demo_avatars_0_tree", [](const velmora_test::Screenshot& shot) {
    return shot.count(0x3ea06e) > 100 && shot.count(0x4f7fd8) > 100 && shot.count(0xc07040) > 100;
  }));

  click(row(page(), "client", "Bob")["box"]);
  const json bob = page_shows("Bob's panel", [](const json& s) {
    const auto& d = entries(s, "clientDetails");
    return d.size() == 4 && d[0] == json::array({"Version", "5.0.2 [Build: 1745923200]"}) &&
           d[1] == json::array({"Platform", "Windows"}) && d[3] == json::array({"Packet loss", "1.2 %"});
  });
  ASSERT_FALSE(bob.is_null());
  const std::string ping = entries(bob, "clientDetails")[2][1];
  EXPECT_EQ(entries(bob, "clientDetails")[2][0], "Ping");
  const int ms = std::atoi(ping.c_str());
  EXPECT_TRUE(ms >= 40 && ms <= 44 && ping.ends_with(" ms")) << ping;
  EXPECT_TRUE(screen("demo_avatars_1_bob", [](const velmora_test::Screenshot& shot) { return shot.count(0x4f7fd8) > 1000; }));

  click(row(page(), "client", "Erin")["box"]);
  ASSERT_FALSE(page_shows("Erin's panel without connection rows", [](const json& s) {
    return entries(s, "clientDetails") ==
           json::array({json::array({"Version", "4.9.7 [Build: 1730000000]"}), json::array({"Platform", "Android"})});
  }).is_null());
  EXPECT_TRUE(screen("demo_avatars_2_erin", [](const auto&) { return true; }));
}

// The settings' update section against the update service the profile's "update_server.json" names (the test
// HTTPS service, its CA trusted with --update-ca-file), or none.
class VelmoraUiUpdateChecks : public VelmoraUi {
 protected:
  void SetUp() override {}
  // The program started with `update_server` in its profile (none when empty).
  void start(const std::string& update_server) {
    server_file = update_server;
    start_velmora({});
  }
  void before_velmora() override {
    const std::filesystem::path profile = desktop->home() / ".config" / "Velmora" / "Default";
    std::filesystem::create_directories(profile);
    if (!server_file.empty()) std::ofstream(profile / "update_server.json") << server_file;
    arguments = {"--update-ca-file=" + velmora_test::test_pki().ca_file};
  }
  // The settings' update section, reached from the start page with the keyboard.
  json update_section(const std::string& shot) {
    if (!start_page_shown(shot)) return nullptr;
    keys({"shift+Tab", "Return"});
    if (!title_becomes("Settings - Velmora")) return nullptr;
    return into_view("settings-update-check");
  }
  std::string server_file;
};

// The lines the section shows, among them the phase's.
bool says(const json& s, const std::string& text) { return lists(s, "statuses", text) || lists(s, "notes", text); }

TEST_F(VelmoraUiUpdateChecks, WithoutAnUpdateServerTheSettingsSaySoAndNothingIsAsked) {
  start("");
  const json section = update_section("updates_none_0_start");
  ASSERT_FALSE(section.is_null());
  ASSERT_FALSE(page_shows("not set up", [](const json& s) {
    return says(s, "Updates are not set up for this build") && control(s, "settings-update-check")["disabled"] == true;
  }).is_null());
  EXPECT_TRUE(screen("updates_none_1_settings", [](const auto&) { return true; }));
  // Nor can a channel be chosen, and its list looks so: drawn dimmed, where the language's list beside it (which
  // can be chosen) draws its text in the page's own text colour.
  constexpr uint32_t kText = 0xe8e8ea;
  const auto text_pixels = [&](const std::string& id) {
    const json now = at_rest(id, into_view(id));
    return std::make_pair(control(now, id)["disabled"] == true,
                          cut_out(velmora_test::take_screenshot(desktop->display(), window), control(now, id)["box"]).count(kText));
  };
  const auto language = text_pixels("settings-language");
  const auto channel = text_pixels("settings-update-channel");
  EXPECT_FALSE(language.first);
  EXPECT_GT(language.second, 0u);
  EXPECT_TRUE(channel.first);
  EXPECT_EQ(channel.second, 0u) << "the channel's list looks as if it could be chosen";
  EXPECT_TRUE(screen("updates_none_2_channel", [](const auto&) { return true; }));
}

TEST_F(VelmoraUiUpdateChecks, ACheckThatFailsSaysWhyWithTheTimeOfTheLastOneThatWorked) {
  // The service's port, free now: the first check finds nobody there.
  const uint16_t port = velmora_test::free_port(false);
  start(R"({"host": "127.0.0.1:)" + std::to_string(port) + R"(", "path": "/up/"})");
  ASSERT_FALSE(update_section("updates_fail_0_start").is_null());
  ASSERT_FALSE(page_shows("not checked yet", [](const json& s) { return says(s, "Not checked for updates yet"); }).is_null());
  ASSERT_FALSE(click_until("settings-update-check", "the refused check", [](const json& s) {
    return says(s, "Could not check for updates: Connection refused") && says(s, "No check has worked yet");
  }).is_null());
  EXPECT_TRUE(screen("updates_fail_1_refused", [](const auto& s) { return s.count(kDanger) > 0; }));

  // The service there: the next check works and says when; then it answers 503, which the section says, with
  // the time of the check that worked.
  velmora_test::Service_Config config;
  config.port = port;
  config.max_seconds = 600;  // the window test's own bound, not the service's default minute
  config.routes = {{"/up/linux/x64/latest/info.json",
                    json::array({{{"status", 200}, {"body", R"({"timestamp": 1})"}}, {{"status", 503}}})}};
  velmora_test::Https_Service_Process service(config);
  json state = click_until("settings-update-check", "the check that worked", [](const json& s) {
    for (const auto& line : entries(s, "notes"))
      if (line.get<std::string>().rfind("Last checked: ", 0) == 0) return says(s, "Up to date");
    return false;
  });
  ASSERT_FALSE(state.is_null());
  std::string when;
  for (const auto& line : entries(state, "notes"))
    if (line.get<std::string>().rfind("Last checked: ", 0) == 0) when = line.get<std::string>().substr(14);
  EXPECT_TRUE(screen("updates_fail_2_up_to_date", [](const auto&) { return true; }));
  ASSERT_FALSE(click_until("settings-update-check", "the service's refusal", [&](const json& s) {
    return says(s, "Could not check for updates: 503 Service Unavailable") && says(s, "Last check that worked: " + when);
  }).is_null());
  EXPECT_TRUE(screen("updates_fail_3_refused_again", [](const auto& s) { return s.count(kDanger) > 0; }));
}

}  // namespace
