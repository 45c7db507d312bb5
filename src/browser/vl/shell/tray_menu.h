// The tray icon's menu and icon for all server connections at once: entries that mute or unmute playback
// ("output") and capture ("input") on every connection, enabled to match the connections' state, and the
// icon chosen from their combined state (talking, away, muted, hardware off, normal). Platform-neutral: a
// desktop's tray implements I_Tray and calls tray_add_menus once the main context exists.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace com::velmora::client::ui {

class MainContext;

class I_Tray {
 public:
  struct Item_State {
    bool enabled = false;
    bool second = false;   // the tray's own second flag; the client always passes false
  };
  virtual ~I_Tray() = default;
  // Appends (position -1) or inserts an entry; "SEP" is a separator. Returns the entry's id.
  virtual int add_menu_item(const std::string& text, Item_State state, std::function<void()> callback, int position) = 0;
  virtual void set_menu_item_state(int id, bool enabled) = 0;
  virtual void set_menu_item_text(int id, const std::string& text) = 0;
  // An icon file of the web UI's icon folder by name; "" is the tray's default icon.
  virtual void set_tray_icon(const std::string& name) = 0;
  virtual std::string current_tray_icon() const = 0;
  virtual void remove_menu_item(int id) = 0;
};

// The voice library as the tray uses it (its function interface; tests script it). Codes are the library's.
class TrayLibrary {
 public:
  virtual ~TrayLibrary() = default;
  virtual std::pair<uint32_t, std::vector<uint64_t>> connectionList() = 0;
  virtual uint64_t captureConnection() = 0;
  virtual std::pair<uint32_t, std::string> ownText(uint64_t connection, size_t property) = 0;
  virtual std::pair<uint32_t, int32_t> connectionStatus(uint64_t connection) = 0;
  virtual std::pair<uint32_t, int32_t> ownInt(uint64_t connection, size_t property) = 0;
  virtual uint32_t setOwnInt(uint64_t connection, size_t property, int32_t value) = 0;
  virtual uint32_t flushOwnUpdates(uint64_t connection) = 0;
};
// The real library.
std::shared_ptr<TrayLibrary> VoiceLibraryForTray();

// What each entry and hook holds.
struct TrayMenuState {
  I_Tray* tray = nullptr;   // not owned; outlives the client's run
  int mute_input = -1;
  int unmute_input = -1;
  int mute_output = -1;
  int unmute_output = -1;
  std::shared_ptr<TrayLibrary> library;
};

// Adds "Mute output", "Unmute output", a separator, "Mute input" and "Unmute input" (all disabled), sets
// their state from the capturing connection, and installs the binding's three event hooks that keep entries
// and icon up to date.
void tray_add_menus(I_Tray* tray, MainContext* context,
                    std::shared_ptr<TrayLibrary> library = VoiceLibraryForTray());

// The steps, for tests. A device state: 0 no connected connection, 1 hardware off, 2 muted, 3 active; no
// value when a read failed. Sides: 0 output, 1 input.
std::optional<int> GetDeviceState(TrayLibrary& library, int side);
void UpdateTrayIcon(const TrayMenuState& state);
void ResetTrayMenu(const TrayMenuState& state);

}  // namespace com::velmora::client::ui
