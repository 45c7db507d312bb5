#include "shell/tray_menu.h"

#include <algorithm>

#include "binding/vl_binding_browser.h"
#include "shell/main_context.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "voice_bridge/library_queries.h"

namespace com::velmora::client::ui {
namespace {

constexpr size_t kTalking = 4;
constexpr size_t kInputMuted = 5;
constexpr size_t kOutputMuted = 6;
constexpr size_t kOutputOnlyMuted = 7;
constexpr size_t kInputHardware = 8;
constexpr size_t kOutputHardware = 9;
constexpr size_t kAway = 38;

constexpr int kOutput = 0;
constexpr int kInput = 1;

class Voice_Library_For_Tray final : public TrayLibrary {
 public:
  std::pair<uint32_t, std::vector<uint64_t>> connectionList() override {
    return clientlib::getServerConnectionHandlerList(false);
  }
  uint64_t captureConnection() override { return clientlib::findCaptureConnection(); }
  std::pair<uint32_t, std::string> ownText(uint64_t connection, size_t property) override {
    return clientlib::queryOwnClientText(connection, property);
  }
  std::pair<uint32_t, int32_t> connectionStatus(uint64_t connection) override {
    int32_t status = 0;
    uint32_t error = vl3client_getConnectionStatus(connection, &status);
    return {error, error == 0 ? status : 0};
  }
  std::pair<uint32_t, int32_t> ownInt(uint64_t connection, size_t property) override {
    int32_t value = 0;
    uint32_t error = vl3client_getClientSelfVariableAsInt(connection, property, &value);
    return {error, error == 0 ? value : 0};
  }
  uint32_t setOwnInt(uint64_t connection, size_t property, int32_t value) override {
    return vl3client_setClientSelfVariableAsInt(connection, property, value);
  }
  uint32_t flushOwnUpdates(uint64_t connection) override { return vl3client_flushClientSelfUpdates(connection, nullptr); }
};

struct Flag_Summary {
  bool any_zero = false;
  bool any_nonzero = false;
};

Flag_Summary GetSelfFlagSummary(TrayLibrary& library, size_t property) {
  Flag_Summary summary;
  auto [error, connections] = library.connectionList();
  if (error != 0) return summary;
  for (uint64_t id : connections) {
    auto [read_error, text] = library.ownText(id, property);
    if (read_error != 0) continue;
    (text == "0" ? summary.any_zero : summary.any_nonzero) = true;
    if (summary.any_zero && summary.any_nonzero) break;
  }
  return summary;
}

void UpdateInputEntries(const TrayMenuState& state) {
  Flag_Summary summary = GetSelfFlagSummary(*state.library, kInputMuted);
  state.tray->set_menu_item_state(state.mute_input, summary.any_zero);
  state.tray->set_menu_item_state(state.unmute_input, summary.any_nonzero);
}

void UpdateOutputEntries(const TrayMenuState& state) {
  Flag_Summary summary = GetSelfFlagSummary(*state.library, kOutputMuted);
  state.tray->set_menu_item_state(state.mute_output, summary.any_zero);
  state.tray->set_menu_item_state(state.unmute_output, summary.any_nonzero);
}

// One side of one connection: 0 not connected, 1 hardware off, 2 muted, 3 active; none when a read fails.
std::optional<int> ConnectionDeviceState(TrayLibrary& library, uint64_t id, int side) {
  auto [status_error, status] = library.connectionStatus(id);
  if (status_error != 0) return std::nullopt;
  if (status == 0) return 0;
  auto [hardware_error, hardware] = library.ownInt(id, side == kInput ? kInputHardware : kOutputHardware);
  if (hardware_error != 0) return std::nullopt;
  if (hardware == 0) return 1;
  auto [mute_error, muted] = library.ownInt(id, side == kInput ? kInputMuted : kOutputOnlyMuted);
  if (mute_error != 0) return std::nullopt;
  if (muted != 0) return 2;
  // Muting playback also counts as muting capture.
  auto [output_error, output_muted] = library.ownInt(id, kOutputMuted);
  if (output_error != 0) return std::nullopt;
  if (output_muted != 0) return 2;
  return 3;
}

void SetAll(const TrayMenuState& state, size_t property, int32_t value, const char* log_line) {
  auto [error, connections] = state.library->connectionList();
  if (error == 0) {
    for (uint64_t id : connections) {
      state.library->setOwnInt(id, property, value);
      state.library->flushOwnUpdates(id);
    }
  }
  MainContext* context = MainContext::Get();
  if (auto log = context ? context->GetLogger() : nullptr) log->debug(log_line);
}

void OnOwnPropertyChanged(const TrayMenuState& state, size_t property) {
  switch (property) {
    case kInputMuted: UpdateInputEntries(state); UpdateTrayIcon(state); break;
    case kOutputMuted: UpdateOutputEntries(state); UpdateTrayIcon(state); break;
    case kOutputOnlyMuted:
    case kInputHardware:
    case kOutputHardware:
    case kAway: UpdateTrayIcon(state); break;
    default: break;
  }
}

void OnConnectStatusChanged(const TrayMenuState& state, uint64_t id, int status, bool replay) {
  if (replay) return;
  if (status == 0) {
    UpdateTrayIcon(state);
  } else if (status == 4) {
    if (state.library->ownText(id, kOutputMuted).first == 0) {
      UpdateOutputEntries(state);
      UpdateTrayIcon(state);
    }
    if (state.library->ownText(id, kInputMuted).first == 0) {
      UpdateInputEntries(state);
      UpdateTrayIcon(state);
    }
    UpdateTrayIcon(state);
  }
}

void OnOwnTalkStatusChanged(const TrayMenuState& state, uint64_t id, int status) {
  if (status == 1) {
    state.tray->set_tray_icon("client_talking.ico");
  } else if (status == 0 && ConnectionDeviceState(*state.library, id, kInput) == 3) {
    state.tray->set_tray_icon("client_normal.ico");
  }
}

}  // namespace

std::shared_ptr<TrayLibrary> VoiceLibraryForTray() { return std::make_shared<Voice_Library_For_Tray>(); }

std::optional<int> GetDeviceState(TrayLibrary& library, int side) {
  auto [error, connections] = library.connectionList();
  if (error != 0) return std::nullopt;
  int result = 0;
  for (uint64_t id : connections) {
    auto state = ConnectionDeviceState(library, id, side);
    if (!state) return std::nullopt;
    if (*state == 3) return 3;
    result = std::max(result, *state);
  }
  return result;
}

void ResetTrayMenu(const TrayMenuState& state) {
  state.tray->set_menu_item_state(state.mute_input, false);
  state.tray->set_menu_item_state(state.mute_output, false);
  state.tray->set_menu_item_state(state.unmute_input, false);
  state.tray->set_menu_item_state(state.unmute_output, false);
  state.tray->set_tray_icon("");
}

void UpdateTrayIcon(const TrayMenuState& state) {
  TrayLibrary& library = *state.library;
  auto output = GetDeviceState(library, kOutput);
  auto input = GetDeviceState(library, kInput);
  if (!output || !input) return ResetTrayMenu(state);
  bool away = GetSelfFlagSummary(library, kAway).any_nonzero;
  if (*input == 3) {
    auto [error, connections] = library.connectionList();
    if (error != 0) return ResetTrayMenu(state);
    bool active_away = false;
    for (uint64_t id : connections) {
      auto [status_error, status] = library.connectionStatus(id);
      if (status_error != 0) return ResetTrayMenu(state);
      if (status < 3) continue;
      auto [talk_error, talking] = library.ownInt(id, kTalking);
      if (talk_error != 0) return ResetTrayMenu(state);
      if (talking != 0) return state.tray->set_tray_icon("client_talking.ico");
      if (ConnectionDeviceState(library, id, kInput) == 3 && library.ownText(id, kAway) == std::make_pair(0u, std::string("1"))) {
        active_away = true;
      }
    }
    return state.tray->set_tray_icon(active_away ? "client_away.ico" : "client_normal.ico");
  }
  const char* icon = nullptr;
  if (*output == 1) {
    icon = "output_muted_hardware.ico";
  } else if (*input == 1) {
    icon = "input_muted_hardware.ico";
  } else if (*output == 2) {
    icon = "output_muted.ico";
  } else if (*input == 2) {
    icon = "input_muted.ico";
  }
  if (!icon) return state.tray->set_tray_icon("");
  state.tray->set_tray_icon(away ? "client_away.ico" : icon);
}

void tray_add_menus(I_Tray* tray, MainContext* context, std::shared_ptr<TrayLibrary> library) {
  if (!tray || !library) return;
  auto state = std::make_shared<TrayMenuState>();
  state->tray = tray;
  state->library = std::move(library);
  const I_Tray::Item_State disabled{false, false};
  // The callbacks hold the state that the ids are written into right after.
  state->mute_output = tray->add_menu_item(
      "Mute output", disabled, [state] { SetAll(*state, kOutputMuted, 1, "Tray: Mute output all"); }, -1);
  state->unmute_output = tray->add_menu_item(
      "Unmute output", disabled, [state] { SetAll(*state, kOutputMuted, 0, "Tray: Unmute output all"); }, -1);
  tray->add_menu_item("SEP", disabled, [] {}, -1);
  state->mute_input = tray->add_menu_item(
      "Mute input", disabled, [state] { SetAll(*state, kInputMuted, 1, "Tray: Mute input all"); }, -1);
  state->unmute_input = tray->add_menu_item(
      "Unmute input", disabled, [state] { SetAll(*state, kInputMuted, 0, "Tray: Unmute input all"); }, -1);

  if (uint64_t capture = state->library->captureConnection()) {
    if (state->library->ownText(capture, kInputMuted).first == 0) {
      UpdateInputEntries(*state);
      UpdateTrayIcon(*state);
    }
    if (state->library->ownText(capture, kOutputMuted).first == 0) {
      UpdateOutputEntries(*state);
      UpdateTrayIcon(*state);
    }
  }
  auto binding = VLBindingBrowser::instance();
  if (!binding) return;
  TrayMenuState hooks = *state;
  VLBindingBrowser_Events& events = binding->GetEvents();
  events.setOwnClientPropertyCallback([hooks](uint64_t, int property, std::string, std::string) {
    OnOwnPropertyChanged(hooks, static_cast<size_t>(property));
  });
  events.setConnectStatusCallback([hooks](uint64_t id, int status, uint32_t, bool replay) {
    OnConnectStatusChanged(hooks, id, status, replay);
  });
  events.setTalkStatusCallback([hooks](uint64_t id, int status) { OnOwnTalkStatusChanged(hooks, id, status); });
}

}  // namespace com::velmora::client::ui
