// The program's update manager behind the page's update methods, on the fake engine with a hand-moved clock:
// the state of a fresh profile, the channel kept in "settings.db" (read back with sqlite3), a patch prepared
// for the channel left behind, a check that reaches the update service and the page's event, why the patch
// program could not install an update, the hand-off of "runUpdate" to a recording patcher (also after running
// transfers were answered), and the start-up decision with the stored channel.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "binding/tests/binding_test_support.h"
#include "https_service_process.h"
#include "shell/settings_database.h"
#include "updater/installation_lock.h"
#include "updater/mock/hand_update_timer.h"
#include "updater/patch_summary.h"
#include "updater/server_config.h"
#include "updater/tools/make_patch.h"
#include "updater/update_outcome.h"
#include "updater/update_root.h"
#include "updates/update_manager_impl.h"
#include "velmora_common_lib/src/version_store.h"

namespace binding_test {
namespace {

namespace up = com::velmora::updater;
using com::velmora::client::ui::UpdateManagerImpl;

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A shell script that writes its arguments (each ended by a zero byte, then a line break) to `record`.
void recording_patcher(const std::filesystem::path& path, const std::filesystem::path& record) {
  write_text(path, "#!/bin/sh\n{ printf '%s\\0' \"$@\"; echo; } > '" + record.string() + ".part' && mv '" +
                       record.string() + ".part' '" + record.string() + "'\n");
  ::chmod(path.c_str(), 0755);
}

class Update_Manager : public Binding_Test {
 protected:
  void SetUp() override {
    Binding_Test::SetUp();
    main = open_main_window();
    recording_patcher(installation.path() / "patcher", record);
  }
  // The program's manager on the hand-moved clock (or the timers `timer` makes), over the test's installation
  // folder.
  UpdateManagerImpl& use_manager(up::Update_Timer_Factory timer = {}) {
    UpdateManagerImpl::Options options;
    options.installationDirectory = installation.path();
    options.checker.timer = timer ? std::move(timer) : clock->factory();
    options.checker.downloads.ca_file = velmora_test::test_pki().ca_file;
    auto manager = std::make_unique<UpdateManagerImpl>(*binding(), options);
    UpdateManagerImpl& kept = *manager;
    binding()->setUpdateManager(std::move(manager));
    return kept;
  }
  cef::Ref_Ptr<cef::Dictionary_Value> state() {
    auto answer = ask(main, "getUpdateState");
    return answer ? answer->get_dictionary(2) : nullptr;
  }
  // The patcher's arguments once it ran (none within the limit: empty).
  std::vector<std::string> patcher_arguments(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::optional<std::vector<std::string>> out;
    wait_until([&] { return (out = velmora_test::recorded_arguments(record)).has_value(); }, limit);
    return out.value_or(std::vector<std::string>{});
  }

  cef::Ref_Ptr<RootWindow> main;
  velmora_test::Temp_Dir installation, records;
  const std::filesystem::path record = records.path() / "patcher.args";
  std::shared_ptr<up::mock::Hand_Update_Clock> clock = std::make_shared<up::mock::Hand_Update_Clock>();
};

// This build names no update server (VELMORA_UPDATE_HOST is empty): without "update_server.json" nothing is
// asked, one line says so, and the page is told that updates are not set up rather than "up to date".
TEST_F(Update_Manager, WithoutAnUpdateServerNothingIsAskedAndThePageIsToldSo) {
  if (!up::build_defaults().host.empty()) GTEST_SKIP() << "this build names an update server";
  use_manager();
  auto none = state();
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->get_bool("configured"));
  EXPECT_EQ(none->get_string("phase"), "disabled");
  EXPECT_EQ(none->get_string("server"), "");
  EXPECT_FALSE(none->get_bool("checked"));
  EXPECT_EQ(clock->armed(), 0u);   // no checker waits for its first check
  EXPECT_TRUE(ask(main, "checkForUpdate"));   // "Check now" asks nothing either
  EXPECT_EQ(clock->armed(), 0u);
  EXPECT_TRUE(log->contains("No update server is set up for this build: updates are not checked"));
}

TEST_F(Update_Manager, AFreshProfileAndAnotherChannel) {
  write_text(home.config() / "update_server.json", R"({"host": "u.example"})");
  use_manager();
  auto fresh = state();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->get_string("phase"), "idle");
  EXPECT_TRUE(fresh->get_bool("configured"));
  EXPECT_FALSE(fresh->get_bool("checked"));   // not asked yet: not "up to date" either
  EXPECT_EQ(fresh->get_string("latest_info_json"), "");
  EXPECT_EQ(fresh->get_string("channel"), "latest");
  EXPECT_EQ(fresh->get_string("server"), "https://u.example/");
  EXPECT_FALSE(fresh->get_bool("update_ready"));
  ASSERT_EQ(clock->pending(0), std::optional<up::mock::Hand_Update_Clock::Clock::duration>(std::chrono::seconds(30)));

  // Another channel: kept in the settings, a new checker (with its own first delay), an empty information.
  const size_t armed = clock->armed();
  call(main, "VLClient.setUpdateChannel", [](cef::List_Value& l) { l.set_string(0, "beta"); });
  ASSERT_TRUE(clock->pending(armed));
  EXPECT_EQ(clock->delays().back(), std::chrono::seconds(30));
  auto changed = state();
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->get_string("channel"), "beta");
  EXPECT_EQ(changed->get_string("phase"), "idle");
  EXPECT_EQ(changed->get_string("latest_info_json"), "");
  EXPECT_EQ(sqlite(home.config() / "settings.db", "SELECT value FROM Updates WHERE key = 'channel';"), "beta");

  // The server follows "update_server.json", read afresh; the channel shown stays the setting's.
  write_text(home.config() / "update_server.json", R"({"host": "u.example", "path": "/up/", "channel": "nightly"})");
  changed = state();
  EXPECT_EQ(changed->get_string("server"), "https://u.example/up/");
  EXPECT_EQ(changed->get_string("channel"), "beta");
}

// A patch prepared on beta does not wait for the client once the person goes back to "latest": the new
// channel's checker removes it, and the page, told of the change, no longer offers it.
TEST_F(Update_Manager, APatchPreparedForTheChannelLeftBehindIsNoLongerOffered) {
  namespace tools = com::velmora::updater::tools;
  ASSERT_TRUE(up::set_update_root_key(tools::root_key_hex(tools::kTestUpdateRootSeed)));
  write_text(home.config() / "update_server.json", R"({"host": "u.example"})");
  use_manager();
  call(main, "VLClient.setUpdateChannel", [](cef::List_Value& l) { l.set_string(0, "beta"); });
  const std::string nothing = "[]";
  const auto patch = tools::make_patch(tools::make_payload(
      {{"summary.json", std::vector<uint8_t>(nothing.begin(), nothing.end())},
       tools::build_member(com::velmora::build_timestamp() + 1000, "beta")}));
  std::ofstream(home.config() / "next.patch", std::ios::binary)
      .write(reinterpret_cast<const char*>(patch.data()), static_cast<std::streamsize>(patch.size()));
  EXPECT_TRUE(state()->get_bool("update_ready"));

  const size_t told = renderer->events("updateStateChanged").size();
  call(main, "VLClient.setUpdateChannel", [](cef::List_Value& l) { l.set_string(0, "latest"); });
  EXPECT_TRUE(wait_until([&] { return renderer->events("updateStateChanged").size() > told; }, std::chrono::seconds(20)));
  EXPECT_FALSE(up::has_pending_patch(home.config()));
  auto after = state();
  EXPECT_FALSE(after->get_bool("update_ready"));
  EXPECT_EQ(after->get_string("channel"), "latest");
}

// A timer of the hand-moved clock that counts the checkers alive: each makes its own as it starts and lets it go
// as it ends, after its thread.
class Counted_Timer : public up::I_Update_Timer {
 public:
  Counted_Timer(std::unique_ptr<up::I_Update_Timer> timer, std::shared_ptr<std::atomic<int>> alive)
      : m_timer(std::move(timer)), m_alive(std::move(alive)) {
    ++*m_alive;
  }
  ~Counted_Timer() override { --*m_alive; }
  Clock::time_point now() const override { return m_timer->now(); }
  void wait_until(Clock::time_point at, Handler handler) override { m_timer->wait_until(at, std::move(handler)); }
  void cancel() override { m_timer->cancel(); }

 private:
  std::unique_ptr<up::I_Update_Timer> m_timer;
  std::shared_ptr<std::atomic<int>> m_alive;
};

// The checker of the channel left behind ends before the next one starts: a patch it is still preparing would
// otherwise be saved after the new checker judged the pending patch, and wait as ready for the patch program,
// which refuses another channel's patch.
TEST_F(Update_Manager, TheCheckerOfTheChannelLeftBehindEndsBeforeTheNextOneStarts) {
  write_text(home.config() / "update_server.json", R"({"host": "u.example"})");
  const auto alive = std::make_shared<std::atomic<int>>(0);
  std::vector<int> others;   // the checkers alive as each one starts (the UI thread makes them)
  use_manager([factory = clock->factory(), alive, &others](boost::asio::io_context& io) {
    others.push_back(alive->load());
    return std::make_unique<Counted_Timer>(factory(io), alive);
  });
  for (const char* channel : {"beta", "latest"}) {
    call(main, "VLClient.setUpdateChannel", [channel](cef::List_Value& l) { l.set_string(0, channel); });
  }
  EXPECT_EQ(others, (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(alive->load(), 1);
}

// The patch program could not install the update it was handed: the client it starts again tells the page why,
// before any check.
TEST_F(Update_Manager, ThePageIsToldWhyThePatchProgramCouldNotInstallTheUpdate) {
  write_text(home.config() / "update_server.json", R"({"host": "u.example"})");
  const std::vector<uint8_t> patch{'p'};
  ASSERT_TRUE(up::write_refused_update(up::update_outcome_path(home.config()),
                                       {up::buffer_digest(patch), "failed to apply patch"}));
  use_manager();
  auto told = state();
  ASSERT_TRUE(told);
  EXPECT_EQ(told->get_string("install_error"), "failed to apply patch");
  EXPECT_EQ(told->get_string("update_error"), "");
  EXPECT_FALSE(told->get_bool("update_ready"));
}

TEST_F(Update_Manager, CheckingNowReachesTheServiceAndThePage) {
  velmora_test::Service_Config config;
  config.routes = {{"/up/linux/x64/latest/info.json", {{"status", 200}, {"body", R"({"timestamp": 1, "version": "0.0.1"})"}}}};
  velmora_test::Https_Service_Process service(config);
  write_text(home.config() / "update_server.json",
             R"({"host": "127.0.0.1:)" + std::to_string(service.port()) + R"(", "path": "/up/"})");
  use_manager();
  ASSERT_TRUE(clock->pending(0));
  EXPECT_TRUE(ask(main, "checkForUpdate"));
  EXPECT_EQ(service.paths(1, std::chrono::seconds(20)), std::vector<std::string>{"/up/linux/x64/latest/info.json"});
  // The answer is polled on the checker's clock; then the page is told and asks.
  ASSERT_TRUE(wait_until(
      [&] {
        if (clock->pending(0) == std::optional<up::mock::Hand_Update_Clock::Clock::duration>(std::chrono::seconds(1))) {
          clock->fire();
        }
        return !renderer->events("updateStateChanged").empty();
      },
      std::chrono::seconds(30)));
  auto after = state();
  EXPECT_EQ(after->get_string("latest_info_json"), R"({"timestamp": 1, "version": "0.0.1"})");
  EXPECT_EQ(after->get_string("phase"), "idle");
}

// A check that fails says why and keeps the time of the last one that worked (in "settings.db", for the next run).
TEST_F(Update_Manager, ACheckThatFailsSaysWhyAndTheLastSuccessIsKept) {
  velmora_test::Service_Config config;
  config.routes = {{"/up/linux/x64/latest/info.json",
                    nlohmann::json::array({{{"status", 503}}, {{"status", 200}, {"body", R"({"timestamp": 1})"}},
                                           {{"status", 404}}})}};
  velmora_test::Https_Service_Process service(config);
  write_text(home.config() / "update_server.json",
             R"({"host": "127.0.0.1:)" + std::to_string(service.port()) + R"(", "path": "/up/"})");
  use_manager();
  // Each check: asked now, the answer polled on the checker's clock until the page is told.
  const auto check = [&](size_t told) {
    EXPECT_TRUE(ask(main, "checkForUpdate"));
    return wait_until(
        [&] {
          if (clock->pending(0) == std::optional<up::mock::Hand_Update_Clock::Clock::duration>(std::chrono::seconds(1))) {
            clock->fire();
          }
          return renderer->events("updateStateChanged").size() >= told;
        },
        std::chrono::seconds(30));
  };
  ASSERT_TRUE(check(1));
  auto failed = state();
  EXPECT_TRUE(failed->get_bool("checked"));
  EXPECT_EQ(failed->get_string("check_error"), "503 Service Unavailable");
  EXPECT_EQ(failed->get_double("last_success"), 0);
  EXPECT_EQ(failed->get_string("phase"), "idle");

  const double before = static_cast<double>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  ASSERT_TRUE(check(2));
  auto worked = state();
  EXPECT_EQ(worked->get_string("check_error"), "");
  const double success = worked->get_double("last_success");
  EXPECT_GE(success, before - 1);
  ASSERT_TRUE(check(3));
  auto again = state();
  EXPECT_EQ(again->get_string("check_error"), "404 Not Found");
  EXPECT_EQ(again->get_double("last_success"), success);
  EXPECT_EQ(sqlite(home.config() / "settings.db", "SELECT value FROM Updates WHERE key = 'last_success';"),
            std::to_string(static_cast<int64_t>(success)));
}

TEST_F(Update_Manager, RunUpdateHandsOffWithOrWithoutAPreparedPatch) {
  use_manager();
  // Nothing prepared: the patch program only starts the client again.
  EXPECT_TRUE(ask(main, "runUpdate"));
  auto arguments = patcher_arguments();
  ASSERT_GE(arguments.size(), 9u);
  EXPECT_EQ(arguments[0], "--start-after-patching");
  EXPECT_EQ(arguments[1], "--log-file");
  EXPECT_EQ(arguments[2], (home.logs() / "update.log").string());
  EXPECT_EQ(arguments[3], "--update-channel=latest");   // the channel the patch program holds the patch to
  EXPECT_EQ(arguments[4], "--outcome-file=" + up::update_outcome_path(home.config()).string());
  EXPECT_EQ(arguments[5], installation.path().string());
  EXPECT_EQ(arguments[6], std::to_string(::getpid()));
  EXPECT_EQ(arguments[7], "");
  EXPECT_EQ(arguments[8], "--do-no-elevate");

  // Prepared: the page sees it, and the run waits for the running transfers to be answered.
  std::filesystem::remove(record);
  write_text(home.config() / "next.patch", "prepared");
  EXPECT_TRUE(state()->get_bool("update_ready"));
  auto store = std::make_shared<Recording_Transfer_Store>();
  store->active = true;
  com::velmora::client::ui::decentral::FiletransferStore::set_instance(store);
  call(main, "VLClient.runUpdate", [](cef::List_Value& l) { l.set_int(0, 700); });
  ASSERT_TRUE(wait([&] { return !renderer->events("has_active_transfers_on_close").empty(); }));
  EXPECT_TRUE(patcher_arguments(std::chrono::milliseconds(300)).empty());
  EXPECT_TRUE(up::has_pending_patch(home.config()));
  EXPECT_TRUE(ask(main, "ignoreTransfers", [](cef::List_Value& l) { l.set_bool(0, true); }));
  arguments = patcher_arguments();
  ASSERT_GE(arguments.size(), 8u);
  EXPECT_NE(arguments[7], "");
  EXPECT_TRUE(std::find(arguments.begin(), arguments.end(), "--do-no-elevate") == arguments.end());
  EXPECT_FALSE(up::has_pending_patch(home.config()));
  EXPECT_FALSE(state()->get_bool("update_ready"));
}

TEST(Update_Hand_Off, TheStartUpDecision) {
  velmora_test::Temp_Dir config, logs, installation, records;
  const auto record = records.path() / "patcher.args";
  recording_patcher(installation.path() / "patcher", record);
  // Nothing pending: the client starts.
  EXPECT_FALSE(UpdateManagerImpl::HandOffPendingUpdate(config.path(), logs.path(), installation.path()));
  // Locked by another process: the client ends, whatever is pending.
  write_text(installation.path() / ".lock", "");
  write_text(config.path() / "next.patch", "pending");
  {
    // flock(1) holds the lock in a process group of its own, killed and reaped by pid.
    const std::string lock = (installation.path() / ".lock").string();
    const std::vector<std::string> command{"flock", "-x", "-o", lock, "sleep", "60"};
    const auto argv = velmora_test::exec_args(command);
    const pid_t holder = ::fork();
    if (holder == 0) {
      ::setpgid(0, 0);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    ASSERT_GT(holder, 0);
    const bool locked = wait_until([&] { return up::is_installation_locked(installation.path()); }, std::chrono::seconds(20));
    EXPECT_TRUE(locked);
    if (locked) {
      EXPECT_TRUE(UpdateManagerImpl::HandOffPendingUpdate(config.path(), logs.path(), installation.path()));
      EXPECT_TRUE(up::has_pending_patch(config.path()));
    }
    ::kill(-holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ASSERT_TRUE(wait_until([&] { return !up::is_installation_locked(installation.path()); }, std::chrono::seconds(20)));
  }
  // An update cut short is put back first; then the pending patch goes to the patch program.
  write_text(installation.path() / "velmora", "new");
  const auto journal = installation.path() / ".rollback-0000-0000-0000-0009";
  write_text(journal / "1", "old");
  const std::string path = (installation.path() / "velmora").string();
  write_text(journal / "journal", "B 1 " + std::to_string(path.size()) + " " + path + "\n");
  EXPECT_TRUE(UpdateManagerImpl::HandOffPendingUpdate(config.path(), logs.path(), installation.path()));
  std::ifstream restored(installation.path() / "velmora");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(restored)), std::istreambuf_iterator<char>()), "old");
  EXPECT_FALSE(std::filesystem::exists(journal));
  EXPECT_FALSE(std::filesystem::exists(installation.path() / ".lock"));
  EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(record); }, std::chrono::seconds(20)));
  EXPECT_FALSE(up::has_pending_patch(config.path()));
  // No settings yet: the default channel. With a stored one (the program's database, not open now), that one.
  const auto channel_of = [&] {
    std::optional<std::vector<std::string>> arguments;
    wait_until([&] { return (arguments = velmora_test::recorded_arguments(record)).has_value(); }, std::chrono::seconds(20));
    return arguments && arguments->size() > 3 ? (*arguments)[3] : std::string();
  };
  EXPECT_EQ(channel_of(), "--update-channel=latest");
  {
    com::velmora::client::ui::SettingsDatabase settings;
    ASSERT_TRUE(settings.Open(config.path() / "settings.db"));
    ASSERT_TRUE(settings.SetValue(UpdateManagerImpl::kStore, UpdateManagerImpl::kChannelKey, std::string("beta")));
  }
  std::filesystem::remove(record);
  write_text(config.path() / "next.patch", "pending");
  EXPECT_TRUE(UpdateManagerImpl::HandOffPendingUpdate(config.path(), logs.path(), installation.path()));
  EXPECT_EQ(channel_of(), "--update-channel=beta");
}

}  // namespace
}  // namespace binding_test
