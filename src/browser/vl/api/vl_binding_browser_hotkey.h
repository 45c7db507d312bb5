// The hotkey domain of the page's API, one part of the binding object: hotkey profiles listed, added, renamed,
// deleted and edited through the account side (its synchronised items), the default profile's hotkeys bound
// into the input manager, every fired hotkey reported to the pages as "onHotkey", key combinations recorded
// for the page, and the input manager's exact-match switch kept in step with "keybind.require_exact_match".
// The page's methods run on the UI thread; each answers once.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "binding/vl_api_binding_base.h"
#include "shell/pref_registry.h"
#include "sync/sync_items.h"

namespace com::velmora::client::ui {

class InputManager;
struct InputRecording;
class VLBindingBrowser;

class VLBindingBrowserHotkey : public VLBindingBaseHotkey<VLBindingBrowserHotkey> {
 public:
  static constexpr char kHotkeyEvent[] = "onHotkey";
  static constexpr char kExactMatchPref[] = "keybind.require_exact_match";

  // Keeps the input manager's exact-match switch in step with the preference.
  class PrefObserver : public PrefRegistry::Observer {
   public:
    PrefObserver(VLBindingBrowserHotkey* domain, PrefRegistry* registry) : m_domain(domain), m_registry(registry) {}
    // Only "keybind.require_exact_match" reaches the input manager.
    void OnPrefChanged(const std::string& name) override;
    void OnPrefsLoaded(bool loaded) override;

   private:
    void apply();
    VLBindingBrowserHotkey* m_domain;
    PrefRegistry* m_registry;
  };

  // `owner` gives the account side, the no-browser flag and the events; not owned (null: nothing is sent and
  // no account side is asked).
  explicit VLBindingBrowserHotkey(VLBindingBrowser* owner);
  ~VLBindingBrowserHotkey() override;

  // Binds the hotkeys of every default profile again (a record of type 320 or 608 only with its counterpart);
  // makes the first profile the default when none is, and a profile "Default" when there is none. Any thread:
  // calls from other threads run later on the UI thread, so runs never interleave.
  void ReloadHotkeys();

  // One profile map {"uuid", "name", "is_default", "is_remote"} per stored profile, in stored order.
  void getHotkeyProfiles(Callback<std::vector<PropertyMap>> done) override;
  // 1 when the account side stored a new local profile of that name, else 0.
  void addHotkeyProfile(std::string name, Callback<uint32_t> done) override;
  // 1 when the profile was removed, else 0.
  void deleteHotkeyProfile(std::string uuid, Callback<uint32_t> done) override;
  // 1 when the profile exists and its renamed version was stored, else 0.
  void renameHotkeyProfile(std::string uuid, std::string name, Callback<uint32_t> done) override;
  // (0, entries {"up", "down", "keys"}) with the two halves of a press/release pair in one entry; (1, []) for
  // an unknown profile.
  void getHotkeys(std::string uuid, Callback<uint32_t, std::vector<PropertyMap>> done) override;
  // 0 and a recording whose every combination reaches `receiver` as a list of key maps {"display_name",
  // "identifier"}; 1 while a recording runs or without an input manager, 1796 ("currently not possible")
  // while the hotkey helper is missing or has ended, whose recording no key could reach (`receiver` is
  // released in both cases).
  void startInputRecording(Callback<uint32_t> done, PersistentCallback<std::vector<PropertyMap>> receiver) override;
  // Ends the recording (no delivery after it) and releases its receiver; logged at debug level without one.
  void stopInputRecording() override;
  // Format 2 replaces the hotkeys (and "is_default") of the profile "uuid" from the document; any format then
  // binds the hotkeys again and answers 0. 1538 and nothing changed for a document without a string "uuid",
  // with a half that is no map with a string "uuid", a key map without a string "identifier", or "hotkeys"
  // that is no list of maps; 1 when the account side refuses the changed profile.
  void applyHotkeyProfile(int32_t format, PropertyMap document, Callback<uint32_t> done) override;

  // The binding's constructor: the key listener that reports fired hotkeys (once), then, after the preference
  // defaults, the preference observer (a previous one is deleted).
  void InitializeHotkeyThings();
  void registerHotkeyPrefObserver(PrefRegistry& registry);
  // Before the binding's members go (its destructor): no hotkey is reported and no recording delivered
  // afterwards; a running recording ends and its receiver is released.
  void shutdownHotkeyThings();

  // ---- the pairing rules (public for tests) ----
  // The counterpart of a mode ("Up" <-> "Down", "Activate" <-> "Deactivate", ...); "" for other modes.
  static std::string OppositeMode(const std::string& mode);
  // The first record of `list` that forms a press/release pair with `hotkey`, else the empty hotkey.
  static sync::HotKey FindCounterpart(const sync::HotKey& hotkey, const std::vector<sync::HotKey>& list);
  // {"uuid", "mode", "type", "description", "target"} of a record.
  static PropertyMap HotkeyToMap(const sync::HotKey& hotkey);

 private:
  // What the key-processing thread reaches of the domain; null once the domain shut down.
  struct Live {
    std::mutex lock;
    VLBindingBrowserHotkey* domain = nullptr;
  };

  void reportHotkey(const sync::HotKey& hotkey);
  void reloadOnUiThread();
  // A recorded combination, on the UI thread: sent when the recording `generation` still runs.
  void deliverRecording(uint64_t generation, const std::vector<std::string>& keys);

  VLBindingBrowser* const m_owner;
  std::shared_ptr<Live> m_live;
  std::unique_ptr<PrefObserver> m_prefObserver;
  // UI thread only.
  std::unique_ptr<InputRecording> m_recording;
  PersistentCallback<std::vector<PropertyMap>> m_receiver;
  uint64_t m_recordingGeneration = 0;
  bool m_listening = false;
};

}  // namespace com::velmora::client::ui
