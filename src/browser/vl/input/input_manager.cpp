#include "input/input_manager.h"
#include "velmora_common_lib/src/custom_thread_helpers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <unordered_set>

#include "input/ipc/key_record.h"
#include "input/key_code_table.h"
#include "input/key_descriptions.h"
#include "input/keyboard_key_name.h"
#include "shell/app_log.h"
#include "velmora_client_lib/src/vl3client_interface.h"

namespace com::velmora::client::ui {
namespace {

constexpr auto kArmedPhase = std::chrono::milliseconds(100);
constexpr auto kPassPeriod = std::chrono::milliseconds(20);

bool Contains(const std::vector<std::string>& list, const std::string& key) {
  return std::find(list.begin(), list.end(), key) != list.end();
}

void Press(std::vector<std::string>& keys, const std::string& key, bool released) {
  if (released) {
    std::erase(keys, key);
  } else if (!Contains(keys, key)) {
    keys.push_back(key);
  }
}

template <typename... Args>
void LogError(fmt::format_string<Args...> format, Args&&... args) {
  if (auto log = AppLogger()) log->error(format, std::forward<Args>(args)...);
}

// Calls `f`; an exception is logged (`what` names the call) and goes no further.
template <typename F>
void Guarded(const char* what, F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    LogError("{} failed: {}", what, e.what());
  } catch (...) {
    LogError("{} failed", what);
  }
}

}  // namespace

InputProvider::InputProvider(InputManager* manager, std::string name, bool quiet)
    : m_manager(manager), m_name(std::move(name)), m_quiet(quiet) {}

bool InputProvider::SetKeyState(const std::string& key, bool released, size_t max_held) {
  {
    const std::string full = m_name + ":" + key;
    std::lock_guard<std::mutex> lock(m_lock);
    if (!released && m_keys.size() >= max_held && !Contains(m_keys, full)) return false;
    Press(m_keys, full, released);
  }
  if (!m_quiet && m_manager) m_manager->Wake();
  return true;
}

InputRecording::~InputRecording() {
  if (!manager) return;
  std::lock_guard<std::mutex> lock(manager->m_key_lock);
  if (manager->m_recording == this) manager->m_recording = nullptr;
}

void InputRecording::Start(std::function<void(const std::vector<std::string>&)> new_callback) {
  std::lock_guard<std::mutex> lock(manager->m_key_lock);
  callback = std::move(new_callback);
}

InputManager::InputManager(std::shared_ptr<ipc::PipeController> controller, Options options)
    : m_options(std::move(options)) {
  if (!m_options.key_activity) m_options.key_activity = [] { vl3client_notifyKeyActivity(); };
  m_thread = std::thread([this] {
    com::velmora::set_current_thread_name("vl-input-keys");
    ProcessKeyPresses();
  });
  m_helper_connected = controller != nullptr;
  if (controller) m_pipe = ipc::MessagePipe::Create(controller, ipc::kHotkeyPipeName, this);
}

void InputManager::ConnectHelper(std::shared_ptr<ipc::PipeController> controller) {
  if (m_pipe) m_pipe->Close();
  m_pipe.reset();
  {
    // Keys of the old helper were counted released when it went; a record it sent late holds none.
    std::lock_guard<std::mutex> lock(m_key_lock);
    m_helper_keys.clear();
  }
  m_helper_connected = controller != nullptr;
  if (controller) m_pipe = ipc::MessagePipe::Create(controller, ipc::kHotkeyPipeName, this);
  if (m_running) Wake();
}

InputManager::~InputManager() {
  // No record reaches a manager being torn down: a delivery running on the I/O thread is waited for.
  if (m_pipe) m_pipe->Close();
  m_running = false;
  Wake();
  m_thread.join();
  m_pipe.reset();
  std::vector<InputProvider*> providers;
  {
    std::lock_guard<std::mutex> lock(m_key_lock);
    providers.swap(m_providers);
  }
  for (InputProvider* p : providers) delete p;
}

std::chrono::steady_clock::time_point InputManager::Now() const {
  return m_options.clock ? m_options.clock() : std::chrono::steady_clock::now();
}

void InputManager::Wake() {
  {
    std::lock_guard<std::mutex> lock(m_wake_lock);
    m_wake_flag = true;
  }
  m_wake.notify_one();
}

void InputManager::AddProvider(InputProvider* provider) {
  {
    std::lock_guard<std::mutex> lock(m_key_lock);
    m_providers.push_back(provider);
  }
  Wake();   // a provider that wants polling starts the 20 ms passes
}

void InputManager::RemoveProvider(InputProvider* provider) {
  {
    std::lock_guard<std::mutex> lock(m_key_lock);
    std::erase(m_providers, provider);
  }
  Wake();   // its held keys are released
}

std::string InputManager::NormalizeKey(const std::string& description, int32_t os) {
  auto [device, key] = SplitKeyDescription(description);
  if (os != 2 && device == "Keyboard") {
    int32_t code;
    if (!ParseKeyNumber(TranslateModifierName(key), code)) return "";
    auto column = os == 1 ? Key_Code_Column::Osx : Key_Code_Column::Windows_Virtual_Key;
    return "Keyboard:" + std::to_string(ConvertKeyCode(code, column));
  }
  if (description.find(':') != std::string::npos) return description;
  return device + ":" + TranslateModifierName(key);
}

void InputManager::AddHotkey(const sync::HotKey& hotkey) {
  if (hotkey.keys.empty()) return;
  std::lock_guard<std::mutex> lock(m_key_lock);
  for (InputProvider* p : m_providers) Guarded("Binding a hotkey at a provider", [&] { p->AddHotkey(hotkey); });
  Binding binding{hotkey, {}};
  for (const std::string& description : hotkey.keys) {
    std::string key = NormalizeKey(description, hotkey.os);
    if (!key.empty()) binding.keys.push_back(std::move(key));
  }
  m_bindings.push_back(std::move(binding));
  std::stable_sort(m_bindings.begin(), m_bindings.end(),
                   [](const Binding& a, const Binding& b) { return a.keys.size() > b.keys.size(); });
}

void InputManager::ClearHotkeys() {
  std::lock_guard<std::mutex> lock(m_key_lock);
  m_bindings.clear();
}

void InputManager::AddKeyListener(Key_Listener listener) {
  std::lock_guard<std::mutex> lock(m_key_lock);
  m_listeners.push_back(std::move(listener));
}

void InputManager::SetRequireExactMatch(bool exact) {
  std::lock_guard<std::mutex> lock(m_key_lock);
  m_exact = exact;
}

std::unique_ptr<InputRecording> InputManager::CreateRecording() {
  auto recording = std::make_unique<InputRecording>(this);
  {
    std::lock_guard<std::mutex> lock(m_key_lock);
    m_recording = recording.get();
    m_recording_armed = true;
    m_recording_deadline = Now() + kArmedPhase;
  }
  Wake();   // the arming phase ends on a pass after its deadline
  return recording;
}

std::string InputManager::GetKeyName(const std::string& description, const sync::HotKey& hotkey) {
  auto [device, key] = SplitKeyDescription(description);
  if (hotkey.os != 2 && device == "Keyboard") {
    std::string normal = NormalizeKey(description, hotkey.os);
    if (normal.empty()) {
      device = "Error";
      key = "Error";
    } else {
      key = normal.substr(9);
    }
  } else {
    key = TranslateModifierName(key);
  }
  {
    std::lock_guard<std::mutex> lock(m_key_lock);
    for (InputProvider* p : m_providers) {
      if (p->name() == device) return p->GetKeyName(key, hotkey);
    }
  }
  if (device == "Mouse") return "MOUSE BUTTON " + key;
  if (device == "Keyboard") return KeyboardKeyName::Get(key);
  return "Missing hotkey plugin";
}

void InputManager::OnMessage(const uint8_t* data, size_t size) {
  if (size != sizeof(ipc::Key_Record)) {
    LogError("Payload size check failed");
    return;
  }
  ipc::Key_Record record;
  std::memcpy(&record, data, sizeof record);
  // The helper ends the name within its field; one that fills it is read no further.
  std::string name(record.name, strnlen(record.name, sizeof record.name));
  {
    std::lock_guard<std::mutex> lock(m_key_lock);
    Press(m_helper_keys, name + ":" + std::to_string(record.key), record.released == 1);
  }
  if (m_running) Wake();
}

void InputManager::OnChannelError(ipc::Channel::Error) {
  m_helper_connected = false;
  {
    std::lock_guard<std::mutex> lock(m_key_lock);
    m_helper_keys.clear();
  }
  if (m_running) Wake();
}

void InputManager::ProcessKeyPresses() {
  while (m_running) {
    const bool periodic = Pass();
    std::unique_lock<std::mutex> lock(m_wake_lock);
    // Idle, the thread sleeps until something changes instead of waking 50 times a second.
    if (periodic) {
      m_wake.wait_for(lock, kPassPeriod, [&] { return m_wake_flag; });
    } else {
      m_wake.wait(lock, [&] { return m_wake_flag; });
    }
    m_wake_flag = false;
  }
}

bool InputManager::Pass() {
  std::lock_guard<std::mutex> lock(m_key_lock);
  bool periodic = false;
  // The keys held now, each once, in the order they were reported; every look-up below goes through sets,
  // so a pass takes time in the number of held keys, not in its square.
  std::vector<std::string> current;
  std::unordered_set<std::string> held;
  const auto hold = [&](const std::string& key) {
    if (held.insert(key).second) current.push_back(key);
  };
  for (const auto& key : m_helper_keys) hold(key);
  for (InputProvider* p : m_providers) {
    Guarded("Polling an input provider", [&] { p->Poll(); });
    periodic = periodic || p->m_quiet || p->WantsPolling();
    std::lock_guard<std::mutex> provider_lock(p->m_lock);
    for (const auto& key : p->m_keys) hold(key);
  }
  const std::unordered_set<std::string> before(m_previous.begin(), m_previous.end());
  std::vector<std::string> pressed, released;
  for (const auto& key : current) {
    if (before.count(key) == 0) pressed.push_back(key);
  }
  for (const auto& key : m_previous) {
    if (held.count(key) == 0) released.push_back(key);
  }
  if (!pressed.empty() || !released.empty()) Guarded("Reporting key activity", m_options.key_activity);
  m_previous = current;
  if (current.empty() && released.empty()) m_largest_chord = 0;
  if (m_recording_armed && ((m_previous.empty() && released.empty()) || Now() >= m_recording_deadline)) {
    m_recording_armed = false;
  }
  periodic = periodic || m_recording_armed;
  if (m_recording && !m_recording_armed) {
    if (!released.empty()) {
      m_recording->keys.clear();
    } else if (!pressed.empty()) {
      m_recording->keys.insert(m_recording->keys.end(), pressed.begin(), pressed.end());
      if (m_recording->callback) Guarded("A recording callback", [&] { m_recording->callback(m_recording->keys); });
    }
    // The presses belong to the recording; a release still ends what its press began.
    pressed.clear();
  }
  if (current.empty() && released.empty()) return periodic;
  const std::unordered_set<std::string> pressedSet(pressed.begin(), pressed.end());
  const std::unordered_set<std::string> releasedSet(released.begin(), released.end());
  const size_t involved = current.size() + released.size();
  const auto isInvolved = [&](const std::string& k) { return held.count(k) != 0 || releasedSet.count(k) != 0; };
  for (const Binding& b : m_bindings) {
    const auto& trigger = b.hotkey.event_mode == "Up" ? releasedSet : pressedSet;
    if (b.keys.empty() || trigger.empty()) continue;
    if (std::none_of(b.keys.begin(), b.keys.end(), [&](const std::string& k) { return trigger.count(k) != 0; })) {
      continue;
    }
    bool strict = m_exact && !b.hotkey.action_auto;
    if (strict && b.hotkey.event_mode == "Up" && m_largest_chord > b.keys.size()) continue;
    if (!std::all_of(b.keys.begin(), b.keys.end(), isInvolved)) continue;
    if (strict && involved != b.keys.size()) continue;
    for (auto& listener : m_listeners) Guarded("A key listener", [&] { listener(b.hotkey, true); });
  }
  m_largest_chord = std::max(m_largest_chord, m_previous.size());
  return periodic;
}

}  // namespace com::velmora::client::ui
