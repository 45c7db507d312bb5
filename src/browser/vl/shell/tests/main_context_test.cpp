// The main context on the fake engine: its start-up order and what a failed start leaves, the layer's log
// size rule, the main URL and the origin test of event targets, the stored log level, the interface
// language, the close checks, and the orders of quitting, shutting down and destruction.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/post.hpp>
#include <spdlog/spdlog.h>

#include "cef/schemes.h"
#include "input/ipc/io_thread.h"
#include "input/ipc/key_record.h"
#include "input/ipc/message_pipe.h"
#include "input/ipc/pipe_controller.h"
#include "myvelmora/badge_images.h"
#include "program_test_support.h"
#include "shell/app_log.h"
#include "shell/settings_database.h"
#include "tcp_peer.h"
#include "velmprotobufrpc/http/http_client.h"

namespace program_test {
namespace {

namespace ipc = com::velmora::ipc;
namespace sync = com::velmora::client::ui::sync;

class MainContextTest : public Client_Test {};

// The position of the first line that ends with `text`, -1 when none does.
int position(const std::vector<std::string>& lines, const std::string& text) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].size() >= text.size() && lines[i].compare(lines[i].size() - text.size(), text.size(), text) == 0) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

TEST_F(MainContextTest, StartsTheServicesAndRegistersTheSchemeFactories) {
  ASSERT_TRUE(started);
  EXPECT_EQ(MainContext::Get(), context.get());
  EXPECT_TRUE(context->GetRootWindowManager());
  EXPECT_TRUE(binding());
  EXPECT_TRUE(context->GetFileCacheDB());
  EXPECT_FALSE(context->GetSettingsDatabase().GetFilename().empty());
  EXPECT_TRUE(std::filesystem::is_directory(home.config() / "extensions"));
  for (auto [scheme, host] : {std::pair{"vlui", "default"}, {"vlui", "extension"}, {"vlic", "x"}, {"vlif", ""},
                              {"vl3image", "server"}}) {
    EXPECT_TRUE(cef::find_scheme_handler_factory(scheme, host)) << scheme;
  }
  // The browser's switches: cross-origin needs go through the cross-origin entries instead.
  auto command_line = cef::Command_Line::global();
  EXPECT_EQ(command_line->switch_value("autoplay-policy"), "no-user-gesture-required");
  EXPECT_EQ(command_line->switch_value("password-store"), "basic");
  EXPECT_FALSE(command_line->has_switch("disable-web-security"));
  EXPECT_FALSE(command_line->has_switch("remote-allow-origins"));
  // The schemes, the same in the browser and in the renderer.
  EXPECT_EQ(cef::custom_scheme_options("vlui"), ClientAppBase::kCustomSchemeOptions);
  EXPECT_EQ(cef::custom_scheme_options("vl3image"), ClientAppBase::kCustomSchemeOptions);
  EXPECT_FALSE(cef::custom_scheme_options("vlif"));
  open_main_window();
  EXPECT_FALSE(engine->renderer_schemes_differed());
  // The start-page override may reach the built-in web UI.
  EXPECT_TRUE(cef::is_cross_origin_allowed("http://ui.test", "vlui://default/index.html"));
  EXPECT_FALSE(cef::is_cross_origin_allowed("http://ui.test", "vlui://extension/x"));
  EXPECT_FALSE(cef::is_cross_origin_allowed("http://other.test", "vlui://default/index.html"));
}

// The badge pictures download through a client of their own: a picture host that takes the connection and never
// answers holds up no request of the shell's client (avatars, the HTTPS transfers' tokens), which is answered
// while the picture's request still waits.
TEST_F(MainContextTest, APictureHostThatNeverAnswersHoldsNoRequestOfTheShellsClient) {
  ASSERT_TRUE(started);
  ASSERT_NE(context->GetImageHttpClient(), context->GetHttpClient());
  velmora_test::Loopback_Listener silent;
  badges::Badges_Image_Manager pictures;
  badges::Badges_Image_Manager::BadgeList list;
  list.set_version(1);
  auto* badge = list.add_badges();
  badge->set_uuid("slow");
  badge->set_url("https://127.0.0.1:" + std::to_string(silent.port()) + "/slow");
  pictures.set_badge_list(list.SerializeAsString());
  const int picture = silent.accept(std::chrono::seconds(30));
  ASSERT_GE(picture, 0) << "the picture was asked for";

  velmora_test::Loopback_Listener other;
  auto answered = std::make_shared<std::promise<void>>();
  ASSERT_TRUE(context->GetHttpClient()->get("http://127.0.0.1:" + std::to_string(other.port()) + "/", {},
                                            [answered](const com::velmora::http_v2::Http_Reply&) { answered->set_value(); }));
  const int request = other.accept(std::chrono::seconds(30));
  ASSERT_GE(request, 0) << "the shell's request never went out";
  ::close(request);
  ASSERT_EQ(answered->get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // Its connection still open: what it sent read, no end of the stream behind it.
  char buffer[4096];
  ssize_t got = 0;
  while ((got = ::recv(picture, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
  }
  EXPECT_TRUE(got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) << "the picture's request ended first";
  ::close(picture);
}

TEST_F(MainContextTest, QuitShutdownAndDestructionGoInTheirOrder) {
  ASSERT_TRUE(started);
  auto window = open_main_window();
  auto native = fake_window(window);
  native->user_close();
  // The last window's end quits: the binding goes and the HTTP client takes no request.
  ASSERT_TRUE(wait([&] { return !context->GetApiBinding(); }));
  EXPECT_FALSE(context->GetHttpClient()->get("https://127.0.0.1:1/", {}, [](const auto&) {}));

  context->Shutdown();
  EXPECT_FALSE(context->GetRootWindowManager());
  EXPECT_FALSE(cef::find_scheme_handler_factory("vlui", "default"));
  EXPECT_FALSE(cef::is_initialized());
  EXPECT_TRUE(context->IsShuttingDown());
  EXPECT_FALSE(context->CheckBeforeClose(true));

  // The I/O worker's last handler still finds the main context: the worker is joined before it goes.
  std::atomic<bool> found{false};
  boost::asio::post(context->GetIoContext(), [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    found = MainContext::Get() != nullptr;
  });
  loop.reset();
  context.reset();
  EXPECT_TRUE(found);
  EXPECT_EQ(MainContext::Get(), nullptr);
  EXPECT_EQ(MainMessageLoop::Get(), nullptr);

  auto lines = velmora_test::client_log_lines(home.logs());
  std::vector<std::string> order = {"Embedded browser started", "Main context initialised",
                                    "Quit: API binding released", "Quit: HTTP requests cancelled",
                                    "Shutdown: root windows released", "Shutdown: scheme handler factories cleared",
                                    "Shutdown: embedded browser shut down",
                                    "Main context: HTTP client and I/O worker stopped",
                                    "Main context: input manager released", "Main context released"};
  int last = -1;
  for (const auto& step : order) {
    int at = position(lines, step);
    EXPECT_GT(at, last) << step;
    last = at;
  }
}

// The context with the local end of a hotkey helper's pipe: its input manager reads the helper's records.
class MainContextWithHotkeyPipe : public Client_Test {
 protected:
  void SetUp() override {
    ipc::SocketPair pair = ipc::CreateSocketPair();
    hotkey_pipe = pair.first.release();
    helper = ipc::PipeController::Create(std::move(pair.second));
    Client_Test::SetUp();
  }
  std::shared_ptr<ipc::PipeController> helper;
};

TEST_F(MainContextWithHotkeyPipe, TheHelpersRecordsReachTheInputManager) {
  ASSERT_TRUE(started);
  InputManager* input = context->GetInputManager();
  ASSERT_TRUE(input);
  std::mutex lock;
  std::condition_variable fired_changed;
  int fired = 0;
  input->AddKeyListener([&](const sync::HotKey&, bool) {
    std::lock_guard<std::mutex> guard(lock);
    ++fired;
    fired_changed.notify_all();
  });
  sync::HotKey a;
  a.os = 2;
  a.event_mode = "Down";
  a.keys = {"Keyboard:38"};
  input->AddHotkey(a);
  auto pipe = ipc::MessagePipe::Create(helper, ipc::kHotkeyPipeName, nullptr);
  ipc::Key_Record record{};
  record.key = 38;
  std::strcpy(record.name, "Keyboard");
  pipe->Send(&record, sizeof record);
  std::unique_lock<std::mutex> guard(lock);
  EXPECT_TRUE(fired_changed.wait_for(guard, std::chrono::seconds(30), [&] { return fired == 1; }));
}

// A start whose settings database is held by another program fails after the browser started; the root
// window manager made before it remains, nothing after it is made.
class MainContextWithLockedDatabase : public Client_Test {
 protected:
  void SetUp() override {
    before_start = [this](const Private_Home& h) {
      std::string file = (h.config() / "settings.db").string();
      auto r = velmora_test::run_process({"sqlite3", file, "CREATE TABLE t(x);"});
      ASSERT_EQ(r.exit_code, 0) << r.err;
      // The CLI holds a write lock while it waits for its input to end.
      holder = std::make_unique<velmora_test::Process_Result>();
      holder_thread = std::thread([this, file] {
        *holder = velmora_test::run_process({"sqlite3", file},
                                            ".timeout 20000\nBEGIN EXCLUSIVE;\nINSERT INTO t VALUES(1);\n.shell sleep 15\nCOMMIT;\n",
                                            std::chrono::seconds(40));
      });
      // The start must come while the lock is held: wait until a reader is refused. The holder waits out a
      // probe that reads at the moment it asks for its lock (.timeout), so the probe cannot make it miss the lock.
      bool locked = false;
      for (int i = 0; i < 400 && !locked; ++i) {
        auto probe = velmora_test::run_process({"sqlite3", file, "SELECT count(*) FROM t;"});
        locked = probe.exit_code != 0 && probe.err.find("locked") != std::string::npos;
        if (!locked) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      ASSERT_TRUE(locked) << "sqlite3 never took its lock";
    };
    Client_Test::SetUp();
  }
  void TearDown() override {
    Client_Test::TearDown();
    if (holder_thread.joinable()) holder_thread.join();
  }
  std::unique_ptr<velmora_test::Process_Result> holder;
  std::thread holder_thread;
};

TEST_F(MainContextWithLockedDatabase, FailsAndSaysWhy) {
  EXPECT_FALSE(started);
  EXPECT_TRUE(context->GetRootWindowManager());
  EXPECT_FALSE(binding());
  EXPECT_TRUE(engine->windows().empty());
  context->Shutdown();
  EXPECT_FALSE(cef::is_initialized());
  // The log is written on its own thread; the line may come a moment later.
  EXPECT_TRUE(wait([&] {
    return position(velmora_test::client_log_lines(home.logs()), "(in use by another program, or damaged)") >= 0;
  }));
}

TEST(MainContextSettings, TheLayersLogIsDeletedOnlyAbove100MiB) {
  Private_Home home;
  for (auto [size, kept] : {std::pair<uintmax_t, bool>{104857600, true}, {104857601, false}}) {
    auto command_line = cef::Command_Line::create();
    command_line->init_from_argv({"velmora"});
    MainContext context(command_line, 0);
    auto log = home.logs() / "cef.log";
    { std::ofstream(log, std::ios::trunc); }
    std::filesystem::resize_file(log, size);
    cef::Settings settings;
    context.PopulateSettings(settings);
    EXPECT_EQ(std::filesystem::exists(log), kept) << size;
    EXPECT_EQ(settings.log_file, log.string());
    EXPECT_EQ(settings.root_cache_path, (home.path() / ".cache" / "Velmora" / "Default").string());
    EXPECT_EQ(settings.cache_path, settings.root_cache_path);
  }
}

// The main URL and the origin test, on the fake engine (so that "vlui" is a standard scheme).
struct Origin_Case {
  std::vector<std::string> switches;
  std::string url;
  bool target;
};

class MainContextOrigins : public Client_Test, public ::testing::WithParamInterface<Origin_Case> {
 protected:
  void SetUp() override {
    switches = GetParam().switches;
    Client_Test::SetUp();
  }
};

TEST_P(MainContextOrigins, AnEventTargetHasTheMainUrlsSchemeHostAndPort) {
  ASSERT_TRUE(started);
  EXPECT_EQ(context->CheckEventTarget(GetParam().url), GetParam().target);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, MainContextOrigins,
    ::testing::Values(Origin_Case{{}, "vlui://default/other.html?x#y", true},
                      Origin_Case{{}, "vlui://extension/theme/a.css", false},
                      Origin_Case{{}, "https://default/index.html", false}, Origin_Case{{}, "", false},
                      Origin_Case{{"--initial-url-override=http://127.0.0.1:5173/app/"}, "http://127.0.0.1:5173/x#/y", true},
                      Origin_Case{{"--initial-url-override=http://127.0.0.1:5173/app/"}, "http://127.0.0.1:5174/app/", false},
                      Origin_Case{{"--initial-url-override=http://127.0.0.1:5173/app/"}, "http://127.0.0.1/app/", false},
                      Origin_Case{{"--initial-url-override="}, "vlui://default/index.html", false},
                      Origin_Case{{"--initial-url-override="}, "", false}));

TEST_F(MainContextTest, TheMainUrlIsTheOverrideOrTheWebUi) {
  EXPECT_EQ(context->GetMainURL(), kStartPage);
  EXPECT_TRUE(context->IsMainURL(kStartPage));
  EXPECT_FALSE(context->IsMainURL(std::string(kStartPage) + "#"));
  auto plain = cef::Command_Line::create();
  plain->init_from_argv({"velmora"});
  EXPECT_EQ(std::string(MainContext::kDefaultMainUrl), "vlui://default/index.html#/loading");
}

struct Log_Level_Case {
  std::optional<std::string> stored;
  spdlog::level::level_enum expected;
};

class MainContextLogLevel : public Client_Test, public ::testing::WithParamInterface<Log_Level_Case> {
 protected:
  void SetUp() override {
    before_start = [](const Private_Home& h) {
      if (!GetParam().stored) return;
      SettingsDatabase database;
      ASSERT_TRUE(database.Open(h.config() / "settings.db"));
      ASSERT_TRUE(database.SetValue("General", "log_level", *GetParam().stored));
    };
    Client_Test::SetUp();
  }
};

TEST_P(MainContextLogLevel, TheStoredLevelAppliesWhenItIsANumber) {
  ASSERT_TRUE(started);
  EXPECT_EQ(AppLogger()->level(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Levels, MainContextLogLevel,
                         ::testing::Values(Log_Level_Case{"4", spdlog::level::err},
                                           Log_Level_Case{" +1 trailing", spdlog::level::debug},
                                           Log_Level_Case{"abc", spdlog::level::info},
                                           Log_Level_Case{"99", spdlog::level::info},
                                           Log_Level_Case{std::nullopt, spdlog::level::info}));

TEST(MainContextLanguage, OnlyAFlatTextMemberCounts) {
  velmora_test::Temp_Dir dir;
  struct Case {
    const char* file;
    const char* language;
  } cases[] = {
      {R"({"application.language": "de"})", "de"},
      {R"({"application": {"language": "de"}})", ""},
      {R"({"application.language": 5})", ""},
      {R"(["application.language"])", ""},
      {R"({"application.language": "de" // no comments)", ""},
      {nullptr, ""},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(dir.path() / "preferences.json");
    if (c.file) std::ofstream(dir.path() / "preferences.json") << c.file;
    EXPECT_EQ(MainContext::ReadLanguagePreference(dir.path()), c.language) << (c.file ? c.file : "(no file)");
  }
}

TEST_F(MainContextTest, EveryBrowserGetsTheClientsSettings) {
  auto window = open_main_window();
  auto browser = engine->browser(window->GetBrowser()->identifier());
  EXPECT_EQ(browser->settings().background_color, 0xFF1C2537u);
  EXPECT_EQ(browser->settings().javascript_access_clipboard, cef::Setting_State::Enabled);
  EXPECT_EQ(browser->settings().javascript_dom_paste, cef::Setting_State::Enabled);
}

TEST_F(MainContextTest, OnlyTheMainWindowWaitsForTransfers) {
  engine->script_response("http://ui.test/popup.html", {200, "text/html", {}, {"<html></html>"}});
  auto main = open_main_window();
  fake::Popup_Request request;
  request.target_url = "http://ui.test/popup.html";
  engine->inject_popup(main->GetBrowser()->main_frame(), request);
  cef::Ref_Ptr<RootWindow> popup;
  ASSERT_TRUE(wait([&] { return (popup = manager().GetWindowForStartupUrl(request.target_url)) && popup->GetBrowser(); }));
  auto record = std::make_unique<Connection>(3);
  record->setActiveUiTransfers(2);
  binding()->GetConnectionStore().insert(3, std::move(record));
  EXPECT_TRUE(context->CheckBeforeClose(true));
  EXPECT_FALSE(context->CanCloseBrowser(main->GetBrowser()->identifier()));
  EXPECT_TRUE(context->CanCloseBrowser(popup->GetBrowser()->identifier()));
  context->ConfirmClose();
  EXPECT_FALSE(context->CheckBeforeClose(true));
  EXPECT_TRUE(context->CanCloseBrowser(main->GetBrowser()->identifier()));
}

// A window whose page is gone for good (its web process ended and it is not loaded again) has nobody to ask: its
// close goes ahead while a transfer runs. A page that loads again is asked.
TEST_F(MainContextTest, AWindowWhosePageIsGoneForGoodClosesUnasked) {
  auto main = open_main_window();
  auto browser = main->GetBrowser();
  auto record = std::make_unique<Connection>(3);
  record->setActiveUiTransfers(1);
  binding()->GetConnectionStore().insert(3, std::move(record));
  const int id = browser->identifier();
  EXPECT_FALSE(context->CanCloseBrowser(id));
  browser->host()->client()->on_render_process_terminated(browser, true);
  EXPECT_FALSE(context->CanCloseBrowser(id)) << "a page that loads again is asked";
  browser->host()->client()->on_render_process_terminated(browser, false);
  EXPECT_TRUE(context->CanCloseBrowser(id)) << "nobody to ask";
}

}  // namespace
}  // namespace program_test
