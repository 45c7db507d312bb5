// The input manager fed over the pipe library as the hotkey helper feeds it, with a test provider beside
// it: hotkeys firing, exact matching, recordings on a hand clock, the keys of a helper that ends, key
// translations and names.
#include <gtest/gtest.h>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

#include "desktop_session.h"
#include "input/input_manager.h"
#include "input/ipc/io_thread.h"
#include "input/ipc/key_record.h"
#include "input/key_code_table.h"
#include "input/keyboard_key_name.h"
#include "shell/app_log.h"
#include "scoped_environment.h"

namespace com::velmora::client::ui {
namespace {

using namespace std::chrono_literals;
constexpr auto kWait = 30s;

// Counts the manager's passes (Poll is called at the start of each; as it wants polling, one comes every
// 20 ms) and answers names of its own keys.
class Test_Provider : public InputProvider {
 public:
  Test_Provider(InputManager* manager, std::string name) : InputProvider(manager, std::move(name), false) {}
  bool WantsPolling() override { return true; }
  void Poll() override {
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_passes;
    m_changed.notify_all();
  }
  std::string GetKeyName(const std::string& key, const sync::HotKey&) override { return "provider " + key; }
  void AddHotkey(const sync::HotKey& hotkey) override { ++m_bound; }
  // Returns once a pass has begun after the call, so the pass running at the call has ended.
  void WaitPassEnd() {
    std::unique_lock<std::mutex> lock(m_lock);
    uint64_t seen = m_passes;
    m_changed.wait_for(lock, kWait, [&] { return m_passes >= seen + 2; });
  }
  std::atomic<int> m_bound{0};

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  uint64_t m_passes = 0;
};

sync::HotKey Hotkey(std::vector<std::string> keys, std::string mode = "Down", int32_t os = 2, std::string uuid = "") {
  sync::HotKey h;
  h.os = os;
  h.keys = std::move(keys);
  h.event_mode = std::move(mode);
  h.action_uuid = uuid.empty() ? h.keys.empty() ? "" : h.keys.back() : uuid;
  return h;
}

class Input_Manager : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ipc::StartIOThread();
    s_sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(100);
    spdlog::drop(kAppLoggerName);
    spdlog::register_logger(std::make_shared<spdlog::logger>(kAppLoggerName, s_sink));
  }

  void SetUp() override {
    ipc::SocketPair pair = ipc::CreateSocketPair();
    m_helper_side = ipc::PipeController::Create(std::move(pair.second));
    m_helper_pipe = ipc::MessagePipe::Create(m_helper_side, ipc::kHotkeyPipeName, nullptr);
    InputManager::Options options;
    options.clock = [this] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(m_now.load())); };
    options.key_activity = [this] { ++m_activity; };
    m_manager = std::make_unique<InputManager>(ipc::PipeController::Create(std::move(pair.first)), options);
    m_provider = new Test_Provider(m_manager.get(), "Probe");
    m_manager->AddProvider(m_provider);
    m_manager->AddKeyListener([this](const sync::HotKey& h, bool) {
      std::lock_guard<std::mutex> lock(m_lock);
      m_fired.push_back(h.action_uuid);
    });
  }
  void TearDown() override {
    m_manager->RemoveProvider(m_provider);
    delete m_provider;
    m_manager.reset();
  }

  // One record of the helper; returns once the manager's pass has dealt with it.
  void Record(int key, uint8_t released, const char* name = "Keyboard") {
    ipc::Key_Record record{};
    std::strcpy(record.kind, "KEYBOARD");
    record.key = key;
    record.released = released;
    std::strcpy(record.name, name);
    int before = m_activity;
    m_helper_pipe->Send(&record, sizeof record);
    auto deadline = std::chrono::steady_clock::now() + kWait;
    while (m_activity == before && std::chrono::steady_clock::now() < deadline) m_provider->WaitPassEnd();
    m_provider->WaitPassEnd();
  }
  void Down(int key) { Record(key, 0); }
  // Every key up again: the releases go unwaited (most change nothing), then a key of its own is pressed
  // and released, which the manager sees after them.
  void ReleaseAll() {
    for (int key : {37, 38, 50}) {
      ipc::Key_Record record{};
      record.key = key;
      record.released = 1;
      std::strcpy(record.name, "Keyboard");
      m_helper_pipe->Send(&record, sizeof record);
    }
    Down(200);
    Up(200);
  }
  void Up(int key) { Record(key, 1); }
  std::vector<std::string> Fired() {
    std::lock_guard<std::mutex> lock(m_lock);
    return std::exchange(m_fired, {});
  }

  static std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> s_sink;
  std::shared_ptr<ipc::PipeController> m_helper_side;
  std::shared_ptr<ipc::MessagePipe> m_helper_pipe;
  std::atomic<int64_t> m_now{1000000};
  std::atomic<int> m_activity{0};
  std::unique_ptr<InputManager> m_manager;
  Test_Provider* m_provider = nullptr;
  std::mutex m_lock;
  std::vector<std::string> m_fired;
};

std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> Input_Manager::s_sink;

constexpr int kCtrl = 37, kShift = 50, kA = 38;

// The helper counts as there while its pipe is open; its end closing (the helper ended) or its malformed data
// leave the manager without it, and a manager made without a pipe never has one.
TEST_F(Input_Manager, TheHelperIsConnectedUntilItsEndOfThePipeCloses) {
  EXPECT_TRUE(m_manager->HelperConnected());
  m_helper_pipe.reset();
  m_helper_side.reset();
  auto deadline = std::chrono::steady_clock::now() + kWait;
  while (m_manager->HelperConnected() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(m_manager->HelperConnected());
  EXPECT_FALSE(InputManager(nullptr).HelperConnected());
}

TEST_F(Input_Manager, ADownHotkeyFiresOncePerPress) {
  m_manager->AddHotkey(Hotkey({"Keyboard:38"}, "Down", 2, "a"));
  EXPECT_EQ(m_provider->m_bound.load(), 1);
  Down(kA);
  Down(kShift);   // another key while A stays held: nothing again
  EXPECT_EQ(Fired(), std::vector<std::string>{"a"});
  Up(kA);
  Up(kShift);
  Down(kA);
  EXPECT_EQ(Fired(), std::vector<std::string>{"a"});
  Up(kA);
  Record(kA, 2);   // a released flag of 2 counts as pressed
  EXPECT_EQ(Fired(), std::vector<std::string>{"a"});
}

struct Match_Case {
  const char* what;
  bool exact;
  std::vector<sync::HotKey> hotkeys;
  std::vector<std::pair<int, bool>> steps;   // key, released
  std::vector<std::string> fired;
};

TEST_F(Input_Manager, MatchingTable) {
  auto ctrl_a_up_auto = Hotkey({"Keyboard:37", "Keyboard:38"}, "Up", 2, "ctrl+a");
  ctrl_a_up_auto.action_auto = true;
  const Match_Case cases[] = {
      {"extra keys allowed", false, {Hotkey({"Keyboard:37", "Keyboard:38"}, "Down", 2, "ctrl+a")},
       {{kCtrl, false}, {kShift, false}, {kA, false}}, {"ctrl+a"}},
      {"extra keys refused", true, {Hotkey({"Keyboard:37", "Keyboard:38"}, "Down", 2, "ctrl+a")},
       {{kCtrl, false}, {kShift, false}, {kA, false}}, {}},
      {"up after its own chord", true, {Hotkey({"Keyboard:37", "Keyboard:38"}, "Up", 2, "ctrl+a")},
       {{kCtrl, false}, {kA, false}, {kA, true}}, {"ctrl+a"}},
      {"up after a larger chord", true, {Hotkey({"Keyboard:37", "Keyboard:38"}, "Up", 2, "ctrl+a")},
       {{kCtrl, false}, {kShift, false}, {kA, false}, {kShift, true}, {kA, true}}, {}},
      {"up after a larger chord, auto", true, {ctrl_a_up_auto},
       {{kCtrl, false}, {kShift, false}, {kA, false}, {kShift, true}, {kA, true}}, {"ctrl+a"}},
      {"both bindings, most keys first", false,
       {Hotkey({"Keyboard:38"}, "Down", 2, "a"), Hotkey({"Keyboard:37", "Keyboard:38"}, "Down", 2, "ctrl+a")},
       {{kCtrl, false}, {kA, false}}, {"ctrl+a", "a"}},
      {"both bindings, exact", true,
       {Hotkey({"Keyboard:38"}, "Down", 2, "a"), Hotkey({"Keyboard:37", "Keyboard:38"}, "Down", 2, "ctrl+a")},
       {{kCtrl, false}, {kA, false}}, {"ctrl+a"}},
      {"recorded on Windows", false, {Hotkey({"Keyboard:65"}, "Down", 0, "vk a")}, {{kA, false}}, {"vk a"}},
      {"a dropped key never fires", false, {Hotkey({"Keyboard:M_FN"}, "Down", 0, "fn")}, {{kA, false}}, {}},
  };
  for (const Match_Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_manager->ClearHotkeys();
    m_manager->SetRequireExactMatch(c.exact);
    for (const auto& h : c.hotkeys) m_manager->AddHotkey(h);
    for (auto [key, released] : c.steps) Record(key, released);
    EXPECT_EQ(Fired(), c.fired);
    ReleaseAll();
    Fired();
  }
}

TEST_F(Input_Manager, ARecordingIgnoresKeysHeldAtItsStart) {
  m_manager->AddHotkey(Hotkey({"Keyboard:38"}, "Down", 2, "a"));
  Down(kCtrl);
  std::mutex lock;
  std::vector<std::vector<std::string>> calls;
  auto recording = m_manager->CreateRecording();
  recording->Start([&](const std::vector<std::string>& keys) {
    std::lock_guard<std::mutex> guard(lock);
    calls.push_back(keys);
  });
  Down(kA);   // still armed: hotkeys fire, nothing is recorded
  EXPECT_EQ(Fired(), std::vector<std::string>{"a"});
  Up(kA);
  Up(kCtrl);  // all keys up: the recording takes keys from here
  Down(kCtrl);
  Down(kA);
  Up(kA);
  Down(kA);
  EXPECT_TRUE(Fired().empty());
  std::lock_guard<std::mutex> guard(lock);
  EXPECT_EQ(calls, (std::vector<std::vector<std::string>>{
                       {"Keyboard:37"}, {"Keyboard:37", "Keyboard:38"}, {"Keyboard:38"}}));
}

// A talk key held when a recording begins goes up during it: the recording takes no press, but the release
// still fires its hotkey, so the microphone it opened does not stay open.
TEST_F(Input_Manager, AReleaseDuringARecordingStillFiresItsHotkey) {
  m_manager->AddHotkey(Hotkey({"Keyboard:38"}, "Down", 2, "talk down"));
  m_manager->AddHotkey(Hotkey({"Keyboard:38"}, "Up", 2, "talk up"));
  Down(kA);
  EXPECT_EQ(Fired(), std::vector<std::string>{"talk down"});
  std::atomic<int> calls{0};
  auto recording = m_manager->CreateRecording();
  recording->Start([&](const std::vector<std::string>&) { ++calls; });
  m_now += 101;   // the armed phase is over with the key still held
  m_provider->WaitPassEnd();
  Up(kA);
  EXPECT_EQ(Fired(), std::vector<std::string>{"talk up"});
  Down(kA);   // recorded, fires nothing
  EXPECT_TRUE(Fired().empty());
  EXPECT_EQ(calls.load(), 1);
}

// The helper ends (or its pipe breaks) while it holds a key: the key counts as released, and its release
// hotkey fires.
TEST_F(Input_Manager, TheKeysOfAHelperThatEndsAreReleased) {
  m_manager->AddHotkey(Hotkey({"Keyboard:38"}, "Down", 2, "talk down"));
  m_manager->AddHotkey(Hotkey({"Keyboard:38"}, "Up", 2, "talk up"));
  Down(kA);
  EXPECT_EQ(Fired(), std::vector<std::string>{"talk down"});
  m_helper_pipe.reset();
  m_helper_side.reset();
  std::vector<std::string> fired;
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (fired.empty() && std::chrono::steady_clock::now() < deadline) {
    m_provider->WaitPassEnd();
    fired = Fired();
  }
  EXPECT_EQ(fired, std::vector<std::string>{"talk up"});
  EXPECT_FALSE(m_manager->HelperConnected());
}

// A helper started again after its end: its records come through its own pipe, the hotkeys fire again, and the
// manager counts it as connected.
TEST_F(Input_Manager, AHelperStartedAgainWorksThroughItsNewPipe) {
  m_manager->AddHotkey(Hotkey({"Keyboard:38"}, "Down", 2, "mute"));
  m_helper_pipe.reset();
  m_helper_side.reset();
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (m_manager->HelperConnected() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(m_manager->HelperConnected());
  ipc::SocketPair pair = ipc::CreateSocketPair();
  m_helper_side = ipc::PipeController::Create(std::move(pair.second));
  m_helper_pipe = ipc::MessagePipe::Create(m_helper_side, ipc::kHotkeyPipeName, nullptr);
  m_manager->ConnectHelper(ipc::PipeController::Create(std::move(pair.first)));
  EXPECT_TRUE(m_manager->HelperConnected());
  Fired();
  Down(kA);
  EXPECT_EQ(Fired(), std::vector<std::string>{"mute"});
}

TEST_F(Input_Manager, ARecordingArmsForAHundredMillisecondsOfItsClock) {
  Down(kCtrl);
  std::atomic<int> calls{0};
  auto recording = m_manager->CreateRecording();
  recording->Start([&](const std::vector<std::string>&) { ++calls; });
  Down(kShift);   // Ctrl still held, within 100 ms: not recorded
  EXPECT_EQ(calls.load(), 0);
  m_now += 101;
  m_provider->WaitPassEnd();
  Down(kA);   // keys still held, but the armed phase is over
  EXPECT_EQ(calls.load(), 1);
  recording.reset();
  Up(kA);
  Down(kA);
  EXPECT_EQ(calls.load(), 1);
}

TEST_F(Input_Manager, ListenersThatThrowAreLoggedAndTheOthersCalled) {
  m_manager->AddKeyListener([](const sync::HotKey&, bool) { throw std::runtime_error("listener broke"); });
  std::atomic<int> third{0};
  m_manager->AddKeyListener([&](const sync::HotKey&, bool) { ++third; });
  m_manager->AddHotkey(Hotkey({"Keyboard:38"}, "Down", 2, "a"));
  Down(kA);
  Up(kA);
  Down(kA);
  EXPECT_EQ(Fired(), (std::vector<std::string>{"a", "a"}));
  EXPECT_EQ(third.load(), 2);
  auto lines = s_sink->last_raw();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const spdlog::details::log_msg_buffer& m) {
    return std::string(m.payload.data(), m.payload.size()).find("listener broke") != std::string::npos;
  }));
}

TEST_F(Input_Manager, AWrongSizedRecordIsLoggedAndChangesNothing) {
  m_manager->AddHotkey(Hotkey({"Keyboard:38"}, "Down", 2, "a"));
  ipc::Key_Record record{};
  record.key = kA;
  std::strcpy(record.name, "Keyboard");
  m_helper_pipe->Send(&record, sizeof record - 1);
  Down(kShift);   // later records still arrive
  EXPECT_TRUE(Fired().empty());
  auto lines = s_sink->last_raw();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const spdlog::details::log_msg_buffer& m) {
    return std::string(m.payload.data(), m.payload.size()) == "Payload size check failed";
  }));
}

TEST_F(Input_Manager, ANameThatFillsItsFieldIsReadNoFurther) {
  const std::string name(50, 'N');
  m_manager->AddHotkey(Hotkey({name + ":38"}, "Down", 2, "full"));
  ipc::Key_Record record{};
  record.key = kA;
  std::memcpy(record.name, name.data(), sizeof record.name);
  record.padding = 'X';   // the byte after the field
  const int before = m_activity;
  m_helper_pipe->Send(&record, sizeof record);
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (m_activity == before && std::chrono::steady_clock::now() < deadline) m_provider->WaitPassEnd();
  m_provider->WaitPassEnd();
  EXPECT_EQ(Fired(), std::vector<std::string>{"full"});
}

TEST_F(Input_Manager, AProviderHoldsNoMoreKeysThanItIsAllowed) {
  EXPECT_TRUE(m_provider->SetKeyState("a", false, 2));
  EXPECT_TRUE(m_provider->SetKeyState("b", false, 2));
  EXPECT_FALSE(m_provider->SetKeyState("c", false, 2));
  EXPECT_TRUE(m_provider->SetKeyState("b", false, 2));   // held already
  EXPECT_TRUE(m_provider->SetKeyState("c", true, 2));    // a release of a key never held
  EXPECT_TRUE(m_provider->SetKeyState("a", true, 2));
  EXPECT_TRUE(m_provider->SetKeyState("c", false, 2));
}

// A provider that does not want polling, and counts the passes.
class Quiet_Counter : public InputProvider {
 public:
  explicit Quiet_Counter(InputManager* manager) : InputProvider(manager, "Idle", false) {}
  void Poll() override {
    std::lock_guard<std::mutex> lock(m_lock);
    ++passes;
    m_changed.notify_all();
  }
  void AddHotkey(const sync::HotKey&) override {}
  uint64_t Passes() {
    std::lock_guard<std::mutex> lock(m_lock);
    return passes;
  }
  bool WaitPasses(uint64_t count) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, kWait, [&] { return passes >= count; });
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  uint64_t passes = 0;
};

TEST(InputManagerIdle, WithNothingToPollTheThreadSleepsUntilAKeyChanges) {
  InputManager::Options options;
  options.key_activity = [] {};
  InputManager manager(nullptr, options);
  Quiet_Counter counter(&manager);
  manager.AddProvider(&counter);
  ASSERT_TRUE(counter.WaitPasses(1));
  // A waiting thread that still woke every 20 ms would have made about 25 passes by now.
  std::this_thread::sleep_for(500ms);
  const uint64_t idle = counter.Passes();
  EXPECT_LE(idle, 2u);
  counter.SetKeyState("k", false);
  EXPECT_TRUE(counter.WaitPasses(idle + 1));
  manager.RemoveProvider(&counter);
}

TEST_F(Input_Manager, ProviderKeysFireHotkeysAndNameThemselves) {
  m_manager->AddHotkey(Hotkey({"Probe:Probe:mute"}, "Down", 2, "mute"));
  m_provider->SetKeyState("Probe:mute", false);
  m_provider->WaitPassEnd();
  m_provider->WaitPassEnd();
  EXPECT_EQ(Fired(), std::vector<std::string>{"mute"});
  m_provider->SetKeyState("Probe:mute", true);
  m_provider->WaitPassEnd();
  m_provider->WaitPassEnd();
  sync::HotKey any;
  any.os = 2;
  EXPECT_EQ(m_manager->GetKeyName("Probe:Probe:mute", any), "provider Probe:mute");
  EXPECT_EQ(m_manager->GetKeyName("Mouse:4", any), "MOUSE BUTTON 4");
  EXPECT_EQ(m_manager->GetKeyName("Gamepad_Joystick:1", any), "Missing hotkey plugin");
  any.os = 0;
  EXPECT_EQ(m_manager->GetKeyName("Keyboard:M_FN", any), "Missing hotkey plugin");
}

TEST_F(Input_Manager, ProvidersPressingWhileHotkeysChange) {
  std::vector<Test_Provider*> providers;
  for (int i = 0; i < 4; ++i) {
    providers.push_back(new Test_Provider(m_manager.get(), "P" + std::to_string(i)));
    m_manager->AddProvider(providers.back());
  }
  std::atomic<bool> going{true};
  std::vector<std::thread> pressers;
  for (int i = 0; i < 4; ++i) {
    pressers.emplace_back([&, i] {
      for (int n = 0; going; ++n) providers[i]->SetKeyState(std::to_string(n % 3), n % 2);
    });
  }
  for (int round = 0; round < 300; ++round) {
    m_manager->AddHotkey(Hotkey({"P0:1", "P1:2"}, round % 2 ? "Up" : "Down"));
    m_manager->AddHotkey(Hotkey({"P2:0"}));
    if (round % 10 == 0) m_manager->ClearHotkeys();
    m_manager->SetRequireExactMatch(round % 3 == 0);
  }
  going = false;
  for (auto& t : pressers) t.join();
  for (auto* p : providers) m_manager->RemoveProvider(p);
  for (auto* p : providers) delete p;
}

struct Normal_Case {
  const char* key;
  int32_t os;
  const char* normal;
};

TEST(InputManagerKeys, KeysRecordedElsewhereBindAsXKeys) {
  for (const Normal_Case& c : {Normal_Case{"Keyboard:13", 0, "Keyboard:36"}, Normal_Case{"Keyboard:M_SHIFT", 1, "Keyboard:50"},
                               Normal_Case{"Keyboard:13", 2, "Keyboard:13"}, Normal_Case{"KeyboardM_COMMAND", 1, "Keyboard:133"},
                               Normal_Case{"Mouse3", 0, "Mouse:3"}, Normal_Case{"JOYSTICK4", 2, "Gamepad_Joystick:4"},
                               Normal_Case{"gamepad7", 0, "Gamepad_Joystick:7"}, Normal_Case{"Keyboard:M_FN", 0, ""},
                               Normal_Case{"Keyboard:x", 0, ""}, Normal_Case{"Keyboard:0", 0, "Keyboard:0"},
                               Normal_Case{"Keyboard:65535", 1, "Keyboard:0"}, Normal_Case{"A:A:mute", 0, "A:A:mute"}}) {
    EXPECT_EQ(InputManager::NormalizeKey(c.key, c.os), c.normal) << c.key << " " << c.os;
  }
}

TEST(InputManagerKeys, EveryRowsXCodeIsItsEvdevCodePlusEight) {
  std::ifstream header("/usr/include/linux/input-event-codes.h");
  ASSERT_TRUE(header);
  std::map<std::string, int> codes;
  std::regex define(R"(^#define\s+(KEY_\w+)\s+(0x[0-9a-fA-F]+|\d+))");
  for (std::string line; std::getline(header, line);) {
    std::smatch m;
    if (std::regex_search(line, m, define)) codes[m[1]] = std::stoi(m[2], nullptr, 0);
  }
  auto rows = KeyCodeTable();
  ASSERT_EQ(rows.size(), 240u);
  EXPECT_EQ(rows[0].x, 0);
  EXPECT_EQ(rows[0].osx, 65535);
  for (size_t i = 1; i < rows.size(); ++i) {
    const std::string evdev = rows[i].evdev;
    // Keys without an evdev code (the pseudo usages below the keyboard page) have no X key.
    if (evdev.empty()) {
      EXPECT_LT(rows[i].usb, 0x010000) << std::hex << rows[i].usb;
      EXPECT_EQ(rows[i].x, 0) << std::hex << rows[i].usb;
    } else {
      ASSERT_TRUE(codes.count(evdev)) << evdev;
      EXPECT_EQ(rows[i].x, codes[evdev] + 8) << evdev;
    }
    EXPECT_EQ(rows[i].result, rows[i].x);
    EXPECT_GT(rows[i].usb, rows[i - 1].usb);
  }
  EXPECT_EQ(ConvertKeyCode(13, Key_Code_Column::Windows_Virtual_Key), 36);
  EXPECT_EQ(ConvertKeyCode(56, Key_Code_Column::Osx), 50);
  EXPECT_EQ(ConvertKeyCode(0x3F, Key_Code_Column::Osx), 0);   // Fn: no X key
  EXPECT_EQ(ConvertKeyCode(0xB3, Key_Code_Column::Windows_Virtual_Key), 172);   // play/pause, a consumer key
  EXPECT_EQ(ConvertKeyCode(0xDEAD, Key_Code_Column::X), 0);
}

// Key names come from the X display of the first use, so each case runs in a forked child of its own (this
// process never names a keyboard key itself).
TEST(InputManagerKeyNamesDeathTest, XNamesOnADisplayAndNumbersWithout) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        unsetenv("DISPLAY");
        std::exit(KeyboardKeyName::Get("38") == "38" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  velmora_test::Desktop_Session::Options options;
  options.window_manager = false;
  velmora_test::Desktop_Session desktop(options);
  EXPECT_EXIT(
      {
        velmora_test::set_environment_variable("DISPLAY", desktop.display());
        bool ok = KeyboardKeyName::Get("38") == "a" && KeyboardKeyName::Get("50") == "Shift_L" &&
                  KeyboardKeyName::Get("300") == "300";
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace com::velmora::client::ui
