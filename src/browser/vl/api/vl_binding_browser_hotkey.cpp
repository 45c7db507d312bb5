#include "api/vl_binding_browser_hotkey.h"

#include <array>
#include <cmath>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "api/api_log.h"
#include "binding/vl_binding_browser.h"
#include "cef/tasks.h"
#include "input/input_manager.h"
#include "shell/main_context.h"

namespace com::velmora::client::ui {
namespace {

constexpr uint32_t kInvalidParameter = 1538;
constexpr uint32_t kErrorCurrentlyNotPossible = 1796;
constexpr uint32_t kApplyFormat = 2;
constexpr uint32_t kTypeAllProfiles = 384;
constexpr int32_t kLinux = 2;
constexpr int32_t kKeyEvent = 1;
// A store whose writes do not hold cannot keep the reload making a default profile forever.
constexpr int kReloadRounds = 3;

constexpr std::array<std::pair<const char*, const char*>, 15> kOppositeModes{{
    {"Up", "Down"},
    {"Down", "Up"},
    {"Activate", "Deactivate"},
    {"Deactivate", "Activate"},
    {"ActivateReply", "DeactivateReply"},
    {"DeactivateReply", "ActivateReply"},
    {"ActivateLocalMute", "DeactivateLocalMute"},
    {"DeactivateLocalMute", "ActivateLocalMute"},
    {"ActivateReplyPushToWhisper", "DeactivateReplyPushToWhisper"},
    {"DeactivateReplyPushToWhisper", "ActivateReplyPushToWhisper"},
    {"ActivatePushToWhisper", "DeactivatePushToWhisper"},
    {"DeactivatePushToWhisper", "ActivatePushToWhisper"},
    {"ActivatePushToQuickWhisper", "DeactivatePushToQuickWhisper"},
    {"DeactivatePushToQuickWhisper", "ActivatePushToQuickWhisper"},
    {"Stylesheet Helper", "Stylesheet Helper"},
}};

// The halves of a pair that are shown as the other half of their counterpart's entry. "EnableLocalMute",
// not "DeactivateLocalMute", is the local mute's release.
constexpr std::array<const char*, 6> kReleaseModes{"Deactivate",
                                                   "DeactivateReply",
                                                   "EnableLocalMute",
                                                   "DeactivatePushToWhisper",
                                                   "DeactivateReplyPushToWhisper",
                                                   "DeactivatePushToQuickWhisper"};

bool isReleaseMode(const std::string& mode) {
  for (const char* m : kReleaseModes) {
    if (mode == m) return true;
  }
  return false;
}

// Types whose records only work as a press/release pair.
bool isPairedType(uint32_t type) { return type == 320 || type == 608; }

bool isEmpty(const sync::HotKey& hotkey) { return hotkey == sync::HotKey{}; }

InputManager* inputManager() {
  MainContext* context = MainContext::Get();
  return context ? context->GetInputManager() : nullptr;
}

template <class T>
const T* member(const PropertyMap& map, const char* key) {
  const auto it = map.find(key);
  return it == map.end() ? nullptr : std::get_if<T>(&it->second);
}

bool isAbsent(const PropertyMap& map, const char* key) {
  const auto it = map.find(key);
  return it == map.end() || std::holds_alternative<std::monostate>(it->second);
}

// A page's number as an action type: integers keep their low 32 bits, a double is truncated toward zero when
// an integer of 64 bits holds it (NaN, the infinities and values beyond: no number).
std::optional<uint32_t> numberOf(const VariantType& value) {
  return std::visit(
      [](const auto& v) -> std::optional<uint32_t> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, double>) {
          if (!std::isfinite(v)) return std::nullopt;
          if (std::fabs(v) < 9223372036854775808.0) return static_cast<uint32_t>(static_cast<int64_t>(v));
          if (v > 0 && v < 18446744073709551616.0) return static_cast<uint32_t>(static_cast<uint64_t>(v));
          return std::nullopt;
        } else if constexpr (std::is_integral_v<T>) {
          return static_cast<uint32_t>(v);
        } else {
          return std::nullopt;
        }
      },
      value);
}

// The half "up" or "down" of an entry: null for an absent or empty one; false for one that is no map or has
// no string "uuid" (no record can be built from it).
bool halfOf(const PropertyMap& entry, const char* key, const PropertyMap*& half) {
  half = nullptr;
  if (isAbsent(entry, key)) return true;
  const auto* map = member<PropertyMap>(entry, key);
  if (!map) return false;
  if (map->empty()) return true;
  if (!member<std::string>(*map, "uuid")) return false;
  half = map;
  return true;
}

// The identifiers of an entry's key maps; false when one has no string "identifier". Nothing when the entry
// holds no list of maps under "keys" (the record keeps its keys).
bool keysOf(const PropertyMap& entry, std::optional<std::vector<std::string>>& keys) {
  const auto* maps = member<std::vector<PropertyMap>>(entry, "keys");
  if (!maps) return true;
  keys.emplace();
  for (const PropertyMap& key : *maps) {
    const auto* identifier = member<std::string>(key, "identifier");
    if (!identifier) return false;
    keys->push_back(*identifier);
  }
  return true;
}

// One record from a half: the stored record of the half's uuid with the page's fields over it, or a new one.
sync::HotKey buildHalf(const PropertyMap& half, const char* mode, bool paired,
                       const std::optional<std::vector<std::string>>& keys, const std::vector<sync::HotKey>& stored) {
  const std::string& uuid = *member<std::string>(half, "uuid");
  sync::HotKey hotkey;
  bool matched = false;
  for (const sync::HotKey& h : stored) {
    if (h.event_uuid == uuid) {
      hotkey = h;
      matched = true;
      break;
    }
  }
  hotkey.os = kLinux;
  hotkey.event_type = kKeyEvent;
  hotkey.event_mode = mode;
  if (const auto* v = member<std::string>(half, "mode")) hotkey.action_mode = *v;
  if (const auto it = half.find("type"); it != half.end()) {
    if (auto type = numberOf(it->second)) hotkey.action_type = *type;
  }
  if (const auto* v = member<std::string>(half, "target")) hotkey.action_uuid = *v;
  if (const auto* v = member<std::string>(half, "description")) hotkey.action_description = *v;
  if (!matched) hotkey.event_uuid = uuid;
  if (hotkey.action_type == kTypeAllProfiles && hotkey.action_profiles.empty()) hotkey.action_profiles = "All";
  if (keys) hotkey.keys = *keys;
  hotkey.action_auto = paired;
  return hotkey;
}

// The records of the document's "hotkeys", in order; false (nothing built) for a document the page got
// wrong: "hotkeys" that is no list of maps, or an entry with a half or a key map that names nothing.
bool buildRecords(const PropertyMap& document, const std::vector<sync::HotKey>& stored,
                  std::vector<sync::HotKey>& records) {
  if (isAbsent(document, "hotkeys")) return true;
  const auto* entries = member<std::vector<PropertyMap>>(document, "hotkeys");
  if (!entries) return false;
  for (const PropertyMap& entry : *entries) {
    const PropertyMap* up = nullptr;
    const PropertyMap* down = nullptr;
    std::optional<std::vector<std::string>> keys;
    if (!halfOf(entry, "up", up) || !halfOf(entry, "down", down) || !keysOf(entry, keys)) return false;
    const bool paired = up && down;
    if (up) records.push_back(buildHalf(*up, "Up", paired, keys, stored));
    if (down) records.push_back(buildHalf(*down, "Down", paired, keys, stored));
  }
  return true;
}

// The domain for a task on the UI thread: only that thread clears the pointer, so it stays good there without
// the lock (which the key-processing thread holds while it reports).
template <class Live>
auto* domainOn(Live& live) {
  std::lock_guard lock(live.lock);
  return live.domain;
}

PropertyMap keyMap(InputManager* manager, const std::string& description, const sync::HotKey& hotkey) {
  return PropertyMap{{"display_name", manager ? manager->GetKeyName(description, hotkey) : description},
                     {"identifier", description}};
}

}  // namespace

// ---- the preference observer ----

void VLBindingBrowserHotkey::PrefObserver::OnPrefChanged(const std::string& name) {
  if (name == kExactMatchPref) apply();
}

void VLBindingBrowserHotkey::PrefObserver::OnPrefsLoaded(bool) { apply(); }

void VLBindingBrowserHotkey::PrefObserver::apply() {
  const auto value = m_registry->Get(kExactMatchPref);
  const bool* exact = value ? std::get_if<bool>(&*value) : nullptr;
  InputManager* manager = inputManager();
  if (exact && manager) manager->SetRequireExactMatch(*exact);
}

// ---- lifetime ----

VLBindingBrowserHotkey::VLBindingBrowserHotkey(VLBindingBrowser* owner)
    : m_owner(owner), m_live(std::make_shared<Live>()) {
  m_live->domain = this;
}

VLBindingBrowserHotkey::~VLBindingBrowserHotkey() { shutdownHotkeyThings(); }

void VLBindingBrowserHotkey::InitializeHotkeyThings() {
  InputManager* manager = inputManager();
  if (m_listening || !manager) return;
  // The manager outlives the binding; the listener finds the domain only while it is there.
  manager->AddKeyListener([live = m_live](const sync::HotKey& hotkey, bool) {
    std::lock_guard lock(live->lock);
    if (live->domain) live->domain->reportHotkey(hotkey);
  });
  m_listening = true;
}

void VLBindingBrowserHotkey::registerHotkeyPrefObserver(PrefRegistry& registry) {
  m_prefObserver = std::make_unique<PrefObserver>(this, &registry);
  registry.AddObserver(m_prefObserver.get());
}

void VLBindingBrowserHotkey::shutdownHotkeyThings() {
  {
    std::lock_guard lock(m_live->lock);
    m_live->domain = nullptr;
  }
  // The recording refers to the input manager, which goes after the binding.
  m_recording.reset();
  m_receiver = {};
}

void VLBindingBrowserHotkey::reportHotkey(const sync::HotKey& hotkey) {
  if (!m_owner || m_owner->noBrowsers()) return;
  m_owner->sendEventToFrame(kHotkeyEvent, HotkeyToMap(hotkey));
}

// ---- the pairing rules ----

std::string VLBindingBrowserHotkey::OppositeMode(const std::string& mode) {
  for (const auto& [m, opposite] : kOppositeModes) {
    if (mode == m) return opposite;
  }
  return "";
}

sync::HotKey VLBindingBrowserHotkey::FindCounterpart(const sync::HotKey& h, const std::vector<sync::HotKey>& list) {
  for (const sync::HotKey& q : list) {
    if (q.action_auto && h.action_auto && q.event_type == h.event_type && q.keys == h.keys &&
        OppositeMode(q.event_mode) == h.event_mode && q.action_type == h.action_type &&
        q.action_uuid == h.action_uuid && OppositeMode(q.action_mode) == h.action_mode &&
        q.action_profiles == h.action_profiles) {
      return q;
    }
  }
  return {};
}

PropertyMap VLBindingBrowserHotkey::HotkeyToMap(const sync::HotKey& h) {
  return PropertyMap{{"uuid", h.event_uuid},
                     {"mode", h.action_mode},
                     {"type", h.action_type},
                     {"description", h.action_description},
                     {"target", h.action_uuid}};
}

// ---- binding the default profile ----

void VLBindingBrowserHotkey::ReloadHotkeys() {
  if (cef::currently_on(cef::Thread_Id::UI)) {
    reloadOnUiThread();
    return;
  }
  cef::post_task(cef::Thread_Id::UI, [live = m_live] {
    if (VLBindingBrowserHotkey* domain = domainOn(*live)) domain->reloadOnUiThread();
  });
}

void VLBindingBrowserHotkey::reloadOnUiThread() {
  const auto side = m_owner ? m_owner->accountSide() : nullptr;
  if (!side) return;
  InputManager* manager = inputManager();
  for (int round = 0; round < kReloadRounds; ++round) {
    if (manager) manager->ClearHotkeys();
    std::vector<sync::HotKeyProfile> profiles = side->list_hotkey_profiles();
    if (profiles.empty()) {
      sync::HotKeyProfile profile;
      if (side->has_cloud_connection()) {
        profile.location = sync::Sync_Location::remote;
        profile.sync_version_uuid = side->make_uuid();
      }
      profile.uuid = side->make_uuid();
      profile.name = "Default";
      profile.is_default = true;
      if (!side->insert_hotkey_profile(profile)) {
        if (auto log = apiLogger()) log->error("failed to create default hotkey profile");
        return;
      }
      continue;
    }
    bool anyDefault = false;
    for (const sync::HotKeyProfile& profile : profiles) {
      if (!profile.is_default) continue;
      anyDefault = true;
      for (const sync::HotKey& h : profile.hotkeys) {
        if (isPairedType(h.action_type) && isEmpty(FindCounterpart(h, profile.hotkeys))) continue;
        if (manager) manager->AddHotkey(h);
      }
    }
    if (anyDefault) return;
    profiles.front().is_default = true;
    if (!side->replace_hotkey_profile(profiles.front())) return;
  }
  if (auto log = apiLogger()) log->error("The hotkey profiles keep no default profile: no hotkey is bound");
}

// ---- profiles ----

void VLBindingBrowserHotkey::getHotkeyProfiles(Callback<std::vector<PropertyMap>> done) {
  std::vector<PropertyMap> maps;
  if (const auto side = m_owner ? m_owner->accountSide() : nullptr) {
    for (const sync::HotKeyProfile& p : side->list_hotkey_profiles()) {
      maps.push_back(PropertyMap{{"uuid", p.uuid},
                                 {"name", p.name},
                                 {"is_default", p.is_default},
                                 {"is_remote", p.location == sync::Sync_Location::remote}});
    }
  }
  done(maps);
}

void VLBindingBrowserHotkey::addHotkeyProfile(std::string name, Callback<uint32_t> done) {
  const auto side = m_owner ? m_owner->accountSide() : nullptr;
  sync::HotKeyProfile profile;
  profile.name = std::move(name);
  done(side && side->insert_hotkey_profile(profile) ? 1 : 0);
}

void VLBindingBrowserHotkey::deleteHotkeyProfile(std::string uuid, Callback<uint32_t> done) {
  const auto side = m_owner ? m_owner->accountSide() : nullptr;
  done(side && side->remove_item(uuid) ? 1 : 0);
}

void VLBindingBrowserHotkey::renameHotkeyProfile(std::string uuid, std::string name, Callback<uint32_t> done) {
  const auto side = m_owner ? m_owner->accountSide() : nullptr;
  sync::HotKeyProfile profile = side ? side->find_hotkey_profile(uuid) : sync::HotKeyProfile{};
  if (profile == sync::HotKeyProfile{}) {
    done(0);
    return;
  }
  profile.name = std::move(name);
  done(side->replace_hotkey_profile(profile) ? 1 : 0);
}

void VLBindingBrowserHotkey::getHotkeys(std::string uuid, Callback<uint32_t, std::vector<PropertyMap>> done) {
  const auto side = m_owner ? m_owner->accountSide() : nullptr;
  const sync::HotKeyProfile profile = side ? side->find_hotkey_profile(uuid) : sync::HotKeyProfile{};
  if (profile == sync::HotKeyProfile{}) {
    done(1, {});
    return;
  }
  InputManager* manager = inputManager();
  std::vector<PropertyMap> entries;
  for (const sync::HotKey& h : profile.hotkeys) {
    const bool paired = isPairedType(h.action_type) || h.action_auto;
    // A pair's release half is shown in its press half's entry.
    if (paired && isReleaseMode(h.action_mode)) continue;
    std::vector<PropertyMap> keys;
    for (const std::string& k : h.keys) keys.push_back(keyMap(manager, k, h));
    const bool isUp = h.event_mode == "Up";
    PropertyMap up, down;
    (isUp ? up : down) = HotkeyToMap(h);
    if (paired && !OppositeMode(h.action_mode).empty()) {
      const sync::HotKey counterpart = FindCounterpart(h, profile.hotkeys);
      if (isPairedType(h.action_type) && isEmpty(counterpart)) continue;
      (isUp ? down : up) = HotkeyToMap(counterpart);
    }
    entries.push_back(PropertyMap{{"up", std::move(up)}, {"down", std::move(down)}, {"keys", std::move(keys)}});
  }
  done(0, entries);
}

void VLBindingBrowserHotkey::applyHotkeyProfile(int32_t format, PropertyMap document, Callback<uint32_t> done) {
  const auto side = m_owner ? m_owner->accountSide() : nullptr;
  uint32_t result = 0;
  if (format == static_cast<int32_t>(kApplyFormat)) {
    const auto* uuid = member<std::string>(document, "uuid");
    if (!uuid) {
      done(kInvalidParameter);
      return;
    }
    sync::HotKeyProfile profile = side ? side->find_hotkey_profile(*uuid) : sync::HotKeyProfile{};
    std::vector<sync::HotKey> records;
    if (!buildRecords(document, profile.hotkeys, records)) {
      done(kInvalidParameter);
      return;
    }
    if (const auto* isDefault = member<bool>(document, "is_default")) profile.is_default = *isDefault;
    profile.hotkeys = std::move(records);
    bool stored = false;
    if (side) {
      side->begin_batch();
      stored = side->replace_hotkey_profile(profile);
      side->end_batch();
    }
    // The page learns that its hotkeys were not kept; the bound ones stay the store's.
    if (!stored) result = 1;
  }
  if (side) side->refresh_account_data();
  ReloadHotkeys();
  done(result);
}

// ---- recording ----

void VLBindingBrowserHotkey::startInputRecording(Callback<uint32_t> done,
                                                 PersistentCallback<std::vector<PropertyMap>> receiver) {
  InputManager* manager = inputManager();
  if (m_recording || !manager) {
    done(1);
    return;
  }
  if (!manager->HelperConnected()) {
    done(kErrorCurrentlyNotPossible);
    return;
  }
  auto recording = manager->CreateRecording();
  m_receiver = std::move(receiver);
  const uint64_t generation = ++m_recordingGeneration;
  // Called on the key-processing thread with the manager's key lock held: the key names, which the manager
  // gives under that lock, are looked up on the UI thread.
  recording->Start([live = m_live, generation](const std::vector<std::string>& keys) {
    cef::post_task(cef::Thread_Id::UI, [live, generation, keys] {
      if (VLBindingBrowserHotkey* domain = domainOn(*live)) domain->deliverRecording(generation, keys);
    });
  });
  m_recording = std::move(recording);
  done(0);
}

void VLBindingBrowserHotkey::deliverRecording(uint64_t generation, const std::vector<std::string>& keys) {
  // A combination recorded just before its recording stopped goes nowhere.
  if (!m_recording || generation != m_recordingGeneration) return;
  InputManager* manager = inputManager();
  sync::HotKey recordedHere;
  recordedHere.os = kLinux;
  std::vector<PropertyMap> maps;
  for (const std::string& d : keys) maps.push_back(keyMap(manager, d, recordedHere));
  m_receiver(maps);
}

void VLBindingBrowserHotkey::stopInputRecording() {
  if (!m_recording) {
    if (auto log = apiLogger()) log->debug("Attempting to stop recording when no recording is active");
    return;
  }
  // Its destructor waits for a delivery under way on the key-processing thread.
  m_recording.reset();
  m_receiver = {};
}

}  // namespace com::velmora::client::ui
