// Global key and mouse-button state to hotkey events: the hotkey helper's records (pipe
// "VL_HOTKEY_IPC_PIPE") and the keys of input providers feed a key-processing thread, which either feeds a
// running recording or fires the bound hotkeys to the key listeners. It also names keys for display.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "input/ipc/message_pipe.h"
#include "input/ipc/pipe_controller.h"
#include "sync/sync_items.h"

namespace com::velmora::client::ui {

class InputManager;

// A source of keys of the client's own (a remote app's buttons): its keys are "<name>:<key part>".
class InputProvider {
 public:
  // `quiet`: a change is seen at the next pass (at most 20 ms later) instead of waking the thread at once.
  InputProvider(InputManager* manager, std::string name, bool quiet);
  virtual ~InputProvider() = default;
  InputProvider(const InputProvider&) = delete;
  InputProvider& operator=(const InputProvider&) = delete;

  virtual std::string GetKeyName(const std::string& key, const sync::HotKey& hotkey) { return key; }
  virtual std::string GetDisplayName() { return ""; }
  // Called by the key-processing thread at the start of every pass, before the keys are read. Passes come
  // after each change a provider or the helper reports, and every 20 ms only while a quiet provider or one
  // that wants polling is registered, or a recording is arming.
  virtual void Poll() {}
  // True for a provider whose keys change only when it is polled.
  virtual bool WantsPolling() { return false; }
  virtual bool ProviderFlag() { return false; }
  // Told of every hotkey that is bound (under the manager's key-state lock: it must not call back).
  virtual void AddHotkey(const sync::HotKey& hotkey) = 0;

  const std::string& name() const { return m_name; }
  // Presses or releases "<name>:<key>" (any thread). A press that would hold more than `max_held` keys of
  // this provider at once is refused (false); a key held already, and every release, are taken.
  bool SetKeyState(const std::string& key, bool released, size_t max_held = SIZE_MAX);

 private:
  friend class InputManager;
  InputManager* m_manager;
  std::string m_name;
  std::mutex m_lock;
  bool m_quiet;
  std::vector<std::string> m_keys;
};

class InputManager;

// A running hotkey recording, owned by its caller; destroying it ends it (never from its own callback).
struct InputRecording {
  explicit InputRecording(InputManager* manager) : manager(manager) {}
  virtual ~InputRecording();
  // Replaces the callback, which gets all keys recorded so far after each new press.
  void Start(std::function<void(const std::vector<std::string>&)> callback);

  InputManager* manager;
  std::function<void(const std::vector<std::string>&)> callback;
  std::vector<std::string> keys;
};

class InputManager : public ipc::MessagePipe::Delegate {
 public:
  using Key_Listener = std::function<void(const sync::HotKey&, bool)>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  struct Options {
    Clock clock;                       // the recording's arming deadline; steady_clock when empty
    std::function<void()> key_activity;   // told after a pass that saw a change; the voice library's when empty
  };

  // Starts the key-processing thread, then opens the helper's pipe on `controller` (none: no helper).
  explicit InputManager(std::shared_ptr<ipc::PipeController> controller, Options options = {});
  // Ends and joins the thread; deletes the providers still registered.
  ~InputManager() override;
  InputManager(const InputManager&) = delete;
  InputManager& operator=(const InputManager&) = delete;

  void AddProvider(InputProvider* provider);
  // Withdraws the provider (not deleted); its owner destroys it afterwards.
  void RemoveProvider(InputProvider* provider);
  // Binds one more hotkey (a hotkey without keys is ignored); keys recorded elsewhere are translated.
  void AddHotkey(const sync::HotKey& hotkey);
  void ClearHotkeys();
  // Listeners are called on the key-processing thread with the key-state lock held: they must return quickly
  // and not call back into the manager. One that throws is logged; the others are still called.
  void AddKeyListener(Key_Listener listener);
  void SetRequireExactMatch(bool exact);
  // A new recording, made the active one: keys held now are not recorded. While it records, pressed keys
  // fire nothing; a key going up still fires the release hotkeys (a talk key held when it began goes up).
  std::unique_ptr<InputRecording> CreateRecording();
  // The display text of a key description of `hotkey`.
  std::string GetKeyName(const std::string& description, const sync::HotKey& hotkey);

  // The helper's records, on the pipe library's I/O thread.
  void OnMessage(const uint8_t* data, size_t size) override;
  // The helper counts as gone from here on: the keys it held count as released (their release hotkeys fire
  // on the next pass, so no talk key stays down with nobody to lift it); providers go on working.
  void OnChannelError(ipc::Channel::Error error) override;
  // Whether the hotkey helper's pipe is open: false without a helper, and once its end of the pipe closed (the
  // helper ended) or it sent what no helper sends.
  bool HelperConnected() const { return m_helper_connected; }
  // A helper started again: its records come through `controller` from here on (the old pipe, if any, is
  // closed first). UI thread; not from a delegate call.
  void ConnectHelper(std::shared_ptr<ipc::PipeController> controller);

  // The description of a key after translation from the system `os` recorded it on ("" when it cannot be
  // translated).
  static std::string NormalizeKey(const std::string& description, int32_t os);

 private:
  friend class InputProvider;
  friend struct InputRecording;
  struct Binding {
    sync::HotKey hotkey;
    std::vector<std::string> keys;
  };

  void Wake();
  void ProcessKeyPresses();
  // One pass over the keys; answers whether the next one is due in 20 ms without a change being reported.
  bool Pass();
  std::chrono::steady_clock::time_point Now() const;

  Options m_options;
  std::atomic<bool> m_running{true};
  std::atomic<bool> m_helper_connected{false};
  std::vector<std::string> m_helper_keys;
  InputRecording* m_recording = nullptr;
  std::vector<Binding> m_bindings;
  std::vector<std::string> m_previous;
  std::vector<Key_Listener> m_listeners;
  std::mutex m_key_lock;
  bool m_recording_armed = false;
  std::chrono::steady_clock::time_point m_recording_deadline;
  std::mutex m_wake_lock;
  std::condition_variable m_wake;
  bool m_wake_flag = false;
  size_t m_largest_chord = 0;
  bool m_exact = false;
  std::vector<InputProvider*> m_providers;
  std::thread m_thread;
  std::shared_ptr<ipc::MessagePipe> m_pipe;
};

}  // namespace com::velmora::client::ui
