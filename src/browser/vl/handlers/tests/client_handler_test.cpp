// The client handler of the program's windows on the fake engine: messages and life events to the window
// and the binding, popups by the link policy (a stub "xdg-open" first on PATH), requests by the filter,
// permission prompts, full screen, and the page's sound into the audio domain's bridge.
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "binding/tests/binding_test_support.h"
#include "handlers/client_handler.h"
#include "scoped_environment.h"

namespace binding_test {
namespace {

namespace ui = com::velmora::client::ui;
namespace fs = std::filesystem;

// Checks the client handler from two sides: the first two tests call a handler of their own with a
// recording delegate in the window's place, while the others inject events into the browser of the
// main window that SetUp opens. Injected work finishes on its own time, so results are polled
// through wait before they are read. Effects outside the handler show up in recorders: the
// delegate's list of calls, the file the stub script appends to, and the bridge's blocks and
// counters under its mutex. The fixture changes PATH for the whole process and puts it back after
// each test.
class Recording_Delegate : public ui::ClientHandler::Delegate {
 public:
  void NotifyBrowserCreated(cef::Ref_Ptr<cef::Browser>) override { calls.push_back("created"); }
  void NotifyBrowserClosing(cef::Ref_Ptr<cef::Browser>) override { calls.push_back("closing"); }
  void NotifyBrowserClosed(cef::Ref_Ptr<cef::Browser>) override { calls.push_back("closed"); }
  void NotifyDraggableRegions(const std::vector<cef::Draggable_Region>&) override { calls.push_back("regions"); }
  void NotifyProcessMessage(cef::Ref_Ptr<cef::Browser>, cef::Ref_Ptr<cef::Frame>, cef::Process_Id,
                            cef::Ref_Ptr<cef::Process_Message> message) override {
    // The prefix keeps an empty message name visible: it is recorded as "message " and not as an
    // empty entry.
    calls.push_back("message " + message->name());
  }
  std::vector<std::string> calls;
};

// The page's sound device, recorded; it refuses the stream when told.
class Recording_Bridge : public ui::AudioBridge {
 public:
  // Counts the attempt before it answers, so a refused stream is counted too.
  bool acquire() override {
    std::lock_guard<std::mutex> lock(m);
    ++acquires;
    return !refuse;
  }
  uint32_t write(int32_t count, const float* samples) override {
    std::lock_guard<std::mutex> lock(m);
    // The count covers the floats of all channels, not the frames: 480 stereo frames arrive as
    // 960. The samples are copied, so a block stays readable whatever happens to the caller's
    // buffer.
    blocks.emplace_back(samples, samples + count);
    return 0;
  }
  // The audio tests wait for the first release as the sign that the stream has ended and no more
  // blocks are to be expected.
  void release() override {
    std::lock_guard<std::mutex> lock(m);
    ++releases;
  }
  std::mutex m;
  // Set before the bridge is handed to the binding, which is why the test may write it without the
  // lock.
  bool refuse = false;
  int acquires = 0, releases = 0;
  std::vector<std::vector<float>> blocks;
};

class Client_Handler : public Binding_Test {
 protected:
  void SetUp() override {
    Binding_Test::SetUp();
    main = open_main_window();
    // A stub desktop opener first on PATH: it notes its argument.
    bin = fs::canonical(dir.path()) / "bin";
    fs::create_directories(bin);
    // The stream is a temporary and closes at the end of the statement, so the script is complete
    // before it can be run. It appends one line per start, which keeps the calls in order.
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << (bin / "calls").string() << "'\n";
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    // Kept as a string, because the pointer from getenv need not stay valid once the variable is
    // changed.
    old_path = std::getenv("PATH");
    velmora_test::set_environment_variable("PATH", (bin.string() + ":" + old_path));
  }
  void TearDown() override {
    // Runs after a failed assertion as well, so the stub never leaks into the next test.
    velmora_test::set_environment_variable("PATH", old_path);
    Binding_Test::TearDown();
  }
  // Before the first start the file does not exist; the stream then yields no line and the list is
  // empty, so this can be polled from the beginning.
  std::vector<std::string> opened() {
    std::ifstream in(bin / "calls");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Goes through the main window's own handler. The outcome tells only what the engine was
  // answered; the opener may still be running, so callers wait on opened() separately.
  fake::Popup_Outcome popup(const std::string& url) {
    fake::Popup_Request request;
    request.target_url = url;
    auto outcome = engine->inject_popup(main->GetBrowser()->main_frame(), request);
    EXPECT_TRUE(wait([&] { return outcome->ready(); }));
    return outcome->value();
  }

  cef::Ref_Ptr<RootWindow> main;
  velmora_test::Temp_Dir dir;
  fs::path bin;
  std::string old_path;
};

TEST_F(Client_Handler, EveryMessageIsHandledTheWindowFirst) {
  Recording_Delegate delegate;
  auto handler = cef::make_ref<ui::ClientHandler>(&delegate, kStartPage);
  auto browser = main->GetBrowser();
  for (const char* name : {"VLClient.getChromeVersion", "anything", ""}) {
    auto message = cef::Process_Message::create(name);
    // The number that answered(41) looks for below.
    message->argument_list()->set_int(0, 41);
    EXPECT_TRUE(handler->on_process_message_received(browser, browser->main_frame(), cef::Process_Id::Renderer, message));
  }
  EXPECT_EQ(delegate.calls, (std::vector<std::string>{"message VLClient.getChromeVersion", "message anything", "message "}));
  EXPECT_TRUE(answered(41));   // the binding object ran the method after the window saw it
}

TEST_F(Client_Handler, LifeEventsReachTheBindingAlsoWithoutTheWindow) {
  Recording_Delegate delegate;
  auto handler = cef::make_ref<ui::ClientHandler>(&delegate, kStartPage);
  auto browser = main->GetBrowser();
  std::vector<cef::Draggable_Region> regions(1);
  handler->on_draggable_regions_changed(browser, browser->main_frame(), regions);
  handler->on_after_created(browser);
  EXPECT_EQ(delegate.calls, (std::vector<std::string>{"regions", "created"}));
  // From here on the handler must reach the binding alone. The count staying at two shows that
  // neither the close nor the second change of regions went to the delegate.
  handler->ClearDelegate();
  EXPECT_FALSE(handler->do_close(browser));
  handler->on_draggable_regions_changed(browser, browser->main_frame(), regions);
  EXPECT_EQ(delegate.calls.size(), 2u);
  // The binding removed the only browser: it serves nothing more.
  EXPECT_TRUE(binding()->noBrowsers());
}

TEST_F(Client_Handler, PopupsFollowTheLinkPolicy) {
  const std::string download = (fs::canonical(dir.path()) / "report.PDF").string();
  std::ofstream(download) << "%PDF";
  // Needed for the vldl: case: a link to a file that is not on the list of downloads opens
  // nothing.
  binding()->addDownloadedFile(download);
  struct Case { std::string url; bool cancelled; std::string opened; } cases[] = {
      {"https://example.org/page", true, "https://example.org/page"},
      {"mailto:someone@example.org", true, "mailto:someone@example.org"},
      {"https://example.org/page.", true, ""},
      {"vldl:" + download, true, download},
      {"javascript:alert(1)", true, ""},
  };
  // The stub's file only grows, so the count is cumulative: 1 after the web link, 2 after the mail
  // link, 3 after the download. A wrong start for the link ending in a dot would make the download
  // case see 4 and fail.
  size_t expected_calls = 0;
  for (const auto& c : cases) {
    const auto outcome = popup(c.url);
    EXPECT_EQ(outcome.cancelled, c.cancelled) << c.url;
    EXPECT_TRUE(outcome.no_javascript_access) << c.url;
    if (!c.opened.empty()) {
      ++expected_calls;
      // Must stop the test on failure, since back() needs a list that is not empty.
      ASSERT_TRUE(wait([&] { return opened().size() == expected_calls; })) << c.url;
      EXPECT_EQ(opened().back(), c.opened);
    }
  }
  EXPECT_EQ(opened().size(), expected_calls);
  // The web UI's own origin opens a root window of its own; the engine's popup is cancelled.
  engine->script_response("http://ui.test/popup.html", {200, "text/html", {}, {"<html></html>"}});
  const auto own = popup("http://ui.test/popup.html");
  EXPECT_TRUE(own.cancelled);
  // Polled, because the root window may appear later than the answer to the popup.
  EXPECT_TRUE(wait([&] { return manager().GetWindowForStartupUrl("http://ui.test/popup.html") != nullptr; }));
  // Nothing opens in another tab, the web UI's pages included.
  auto tab = engine->inject_open_url_from_tab(main->GetBrowser()->main_frame(), kStartPage,
                                              cef::Window_Open_Disposition::New_Foreground_Tab, true);
  ASSERT_TRUE(wait([&] { return tab->ready(); }));
  EXPECT_TRUE(tab->value());
}

TEST_F(Client_Handler, PermissionPrompts) {
  // A grant needs the exact origin and exactly one of the two permissions. Clipboard and local
  // fonts pass singly but not combined, so the mask counts as a whole and not bit by bit; port
  // 8080 makes the same host another origin.
  struct Case { std::string origin; uint32_t mask; bool granted; } cases[] = {
      {"http://ui.test", cef::Permission_Clipboard, true},
      {"http://ui.test", cef::Permission_Local_Fonts, true},
      {"http://ui.test", cef::Permission_Clipboard | cef::Permission_Local_Fonts, false},
      {"http://ui.test", cef::Permission_Microphone, false},
      {"http://ui.test", cef::Permission_Notifications, false},
      {"https://other.test", cef::Permission_Clipboard, false},
      {"http://ui.test:8080", cef::Permission_Local_Fonts, false},
  };
  for (const auto& c : cases) {
    auto outcome = engine->inject_permission_prompt(main->GetBrowser(), c.origin, c.mask);
    ASSERT_TRUE(wait([&] { return outcome->ready(); }));
    EXPECT_EQ(outcome->value().handled_by_client, c.granted) << c.origin << " " << c.mask;
    // Without a grant the handler leaves the prompt to the engine, so there is no result of its
    // own to compare.
    if (c.granted) {
      EXPECT_EQ(outcome->value().result, cef::Permission_Result::Accept);
    }
  }
}

TEST_F(Client_Handler, EveryFullScreenChangeToggles) {
  auto window = fake_window(main);
  ASSERT_TRUE(window);
  engine->inject_fullscreen_change(main->GetBrowser(), true);
  EXPECT_TRUE(wait([&] { return window->is_fullscreen(); }));
  // The same value a second time: a handler that followed the flag would stay in full screen, one
  // that toggles leaves it.
  engine->inject_fullscreen_change(main->GetBrowser(), true);
  EXPECT_TRUE(wait([&] { return !window->is_fullscreen(); }));
}

TEST_F(Client_Handler, ThePagesSoundGoesInterleavedToTheBridge) {
  auto bridge = std::make_shared<Recording_Bridge>();
  binding()->setAudioBridge(bridge);
  fake::Audio_Injection audio;
  audio.channels = 2;
  std::vector<float> left(480), right(480);
  // Opposite signs tell the channels apart: frame 5 must come out as block[10] = 5 and block[11] =
  // -5, so swapped or consecutive channels would fail.
  for (int i = 0; i < 480; ++i) {
    left[i] = static_cast<float>(i);
    right[i] = -static_cast<float>(i);
  }
  audio.packets = {{left, right}, {left, right}};
  auto outcome = engine->inject_audio(main->GetBrowser(), audio);
  // The lock is taken anew for each poll, which lets the bridge's own methods run in between. Both
  // conditions are needed, as the outcome and the release may come in either order.
  ASSERT_TRUE(wait([&] {
    std::lock_guard<std::mutex> lock(bridge->m);
    return outcome->ready() && bridge->releases == 1;
  }));
  EXPECT_TRUE(outcome->value().taken);
  EXPECT_EQ(outcome->value().parameters.channel_layout, cef::Channel_Layout::Stereo);
  EXPECT_EQ(outcome->value().parameters.sample_rate, 48000);
  std::lock_guard<std::mutex> lock(bridge->m);
  // One write per packet: two packets give two blocks, neither merged nor split.
  ASSERT_EQ(bridge->blocks.size(), 2u);
  for (const auto& block : bridge->blocks) {
    ASSERT_EQ(block.size(), 960u);
    for (int i = 0; i < 480; ++i) {
      EXPECT_EQ(block[2 * i], static_cast<float>(i));
      EXPECT_EQ(block[2 * i + 1], -static_cast<float>(i));
    }
  }
}

TEST_F(Client_Handler, ARefusedStreamIsLoggedAndItsPacketsDropped) {
  auto bridge = std::make_shared<Recording_Bridge>();
  bridge->refuse = true;
  binding()->setAudioBridge(bridge);
  fake::Audio_Injection audio;
  audio.packets = {{std::vector<float>(480), std::vector<float>(480)}};
  auto outcome = engine->inject_audio(main->GetBrowser(), audio);
  ASSERT_TRUE(wait([&] {
    std::lock_guard<std::mutex> lock(bridge->m);
    // A stream whose acquire was refused still ends with one release.
    return outcome->ready() && bridge->releases == 1;
  }));
  EXPECT_TRUE(log->contains("ClientHandler::createAudioPlaybackHandle failed"));
  std::lock_guard<std::mutex> lock(bridge->m);
  EXPECT_TRUE(bridge->blocks.empty());
}

TEST_F(Client_Handler, WithoutABridgeThePagesSoundIsDropped) {
  fake::Audio_Injection audio;
  audio.packets = {{std::vector<float>(480), std::vector<float>(480)}};
  auto outcome = engine->inject_audio(main->GetBrowser(), audio);
  ASSERT_TRUE(wait([&] { return outcome->ready(); }));
  // The handler accepts the stream even with nowhere to send it.
  EXPECT_TRUE(outcome->value().taken);
}

TEST_F(Client_Handler, RequestsPassTheFilter) {
  auto frame = main->GetBrowser()->main_frame();
  auto request = cef::Request::create();
  // A loopback address, which the filter counts as local network, so the load has to end with an
  // error and not with a picture.
  request->set_url("http://127.0.0.1:9/a.png");
  request->set_resource_type(cef::Resource_Type::Image);
  auto local = engine->load(frame, request);
  ASSERT_TRUE(wait([&] { return local->done(); }));
  EXPECT_NE(local->result().status, cef::URL_Request_Status::Success);
  EXPECT_NE(local->result().error, cef::Error_None);
}

}  // namespace
}  // namespace binding_test
