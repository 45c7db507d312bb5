// The tray's entries and icon from the connections' combined state, on a recording tray over a scripted
// voice library: the edge cases of the entries, the device states and the icon choice, the hooks, and the
// four commands.
#include "program_test_support.h"
#include "shell/app_log.h"
#include "shell/tray_menu.h"

namespace program_test {
namespace {

// Keeps everything the tray code sets so that a test can read it back. An entry's id is its index
// in items, and since removal does nothing, ids stay stable for the whole test.
class Recording_Tray : public I_Tray {
 public:
  struct Item {
    std::string text;
    bool enabled = false;
    std::function<void()> callback;
  };
  // The position is ignored and entries keep their call order, so the first one gets id 0. The
  // callback is stored, not run; a test invokes it to imitate a click.
  int add_menu_item(const std::string& text, Item_State state, std::function<void()> callback, int position) override {
    items.push_back({text, state.enabled, std::move(callback)});
    return static_cast<int>(items.size()) - 1;
  }
  void set_menu_item_state(int id, bool enabled) override { items.at(static_cast<size_t>(id)).enabled = enabled; }
  void set_menu_item_text(int id, const std::string& text) override { items.at(static_cast<size_t>(id)).text = text; }
  void set_tray_icon(const std::string& name) override { icon = name; }
  std::string current_tray_icon() const override { return icon; }
  void remove_menu_item(int id) override {}

  // Returns the first entry with this text and throws if there is none, which ends the test with
  // the text in the message. The reference points into the vector, so don't hold it across another
  // add_menu_item.
  Item& item(const std::string& text) {
    for (auto& i : items) {
      if (i.text == text) return i;
    }
    throw std::runtime_error("no item " + text);
  }
  // The four entries' enabled flags: mute output, unmute output, mute input, unmute input.
  std::vector<bool> enabled() { return {item("Mute output").enabled, item("Unmute output").enabled,
                                        item("Mute input").enabled, item("Unmute input").enabled}; }

  std::vector<Item> items;
  // A start value that no expected icon uses, so that "icon set to empty" can be told from "icon
  // never set".
  std::string icon = "(unset)";
};

// One connection's state as the library reports it; a property missing from `props` fails to read.
struct Scripted_Connection {
  uint64_t id = 1;
  int status = 4;
  std::map<size_t, int> props;   // own-client properties; texts are their decimal forms
  bool status_fails = false;
};

// Answers from the public fields at the moment of the call, so a test changes the voice state by
// editing connections. A nonzero first value in a returned pair means that the read failed.
class Scripted_Library : public TrayLibrary {
 public:
  std::vector<Scripted_Connection> connections;
  bool list_fails = false;
  std::vector<std::tuple<uint64_t, size_t, int32_t>> sets;
  std::vector<uint64_t> flushes;

  std::pair<uint32_t, std::vector<uint64_t>> connectionList() override {
    if (list_fails) return {1801, {}};
    std::vector<uint64_t> ids;
    for (auto& c : connections) ids.push_back(c.id);
    return {0, ids};
  }
  // The first connection in list order with a nonzero property 8 wins, and 0 means none. The count
  // check comes first because operator[] would insert a missing property and make its later reads
  // succeed.
  uint64_t captureConnection() override {
    for (auto& c : connections) {
      if (c.props.count(8) && c.props[8] != 0) return c.id;
    }
    return 0;
  }
  std::pair<uint32_t, std::string> ownText(uint64_t id, size_t property) override {
    auto* c = find(id);
    if (!c || !c->props.count(property)) return {1799, ""};
    return {0, std::to_string(c->props[property])};
  }
  std::pair<uint32_t, int32_t> connectionStatus(uint64_t id) override {
    auto* c = find(id);
    if (!c || c->status_fails) return {1799, 0};
    return {0, c->status};
  }
  std::pair<uint32_t, int32_t> ownInt(uint64_t id, size_t property) override {
    auto* c = find(id);
    if (!c || !c->props.count(property)) return {1799, 0};
    return {0, c->props[property]};
  }
  // Only records the call. The properties stay as they were, so a test that wants to see the
  // effect of a mute must change props itself.
  uint32_t setOwnInt(uint64_t id, size_t property, int32_t value) override {
    sets.emplace_back(id, property, value);
    return 0;
  }
  uint32_t flushOwnUpdates(uint64_t id) override {
    flushes.push_back(id);
    return 0;
  }

 private:
  // Null for an unknown id, which the readers turn into a failed read. The pointer is good only
  // until connections changes.
  Scripted_Connection* find(uint64_t id) {
    for (auto& c : connections) {
      if (c.id == id) return &c;
    }
    return nullptr;
  }
};

// An open connection: connected, both devices there, nothing muted, not talking, not away.
Scripted_Connection open_connection(uint64_t id) { return {id, 4, {{4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 1}, {9, 1}, {38, 0}}}; }

// Builds the state directly, without installing hooks. The ids skip 2 because the separator takes
// that index, so the entries must have been added in the order output pair, separator, input pair.
TrayMenuState state_of(Recording_Tray& tray, std::shared_ptr<TrayLibrary> library) {
  TrayMenuState state;
  state.tray = &tray;
  state.mute_output = 0;
  state.unmute_output = 1;
  state.mute_input = 3;
  state.unmute_input = 4;
  state.library = std::move(library);
  return state;
}

struct Icon_Case {
  const char* name;
  std::vector<Scripted_Connection> connections;
  std::string icon;
};

// Works on its own copy and overwrites just the listed properties. A negative status keeps the old
// one, so disconnecting needs an explicit 0.
Scripted_Connection with(Scripted_Connection c, std::map<size_t, int> changes, int status = -1) {
  for (auto [p, v] : changes) c.props[p] = v;
  if (status >= 0) c.status = status;
  return c;
}

TEST(TrayMenu, TheIconFollowsTheConnectionsCombinedState) {
  // The rows also fix which state wins: away beats a muted capture, and missing playback hardware
  // beats a muted capture. In the row with an inactive connection, connection 1 is the active one
  // because it comes first with property 8 set, so the away flag of connection 2 has no effect.
  Icon_Case cases[] = {
      {"no connection", {}, ""},
      {"open, nobody talking", {open_connection(1)}, "client_normal.ico"},
      {"talking on a connected connection", {with(open_connection(1), {{4, 1}})}, "client_talking.ico"},
      {"away on the active connection", {with(open_connection(1), {{38, 1}})}, "client_away.ico"},
      {"away only on an inactive connection", {open_connection(1), with(open_connection(2), {{38, 1}, {5, 1}})},
       "client_normal.ico"},
      {"playback hardware off and capture muted", {with(open_connection(1), {{9, 0}, {5, 1}})},
       "output_muted_hardware.ico"},
      {"capture hardware off", {with(open_connection(1), {{8, 0}})}, "input_muted_hardware.ico"},
      {"playback muted counts as capture muted", {with(open_connection(1), {{6, 1}, {7, 1}})}, "output_muted.ico"},
      {"capture muted", {with(open_connection(1), {{5, 1}})}, "input_muted.ico"},
      {"capture muted and away", {with(open_connection(1), {{5, 1}, {38, 1}})}, "client_away.ico"},
      {"disconnected", {with(open_connection(1), {}, 0)}, ""},
      {"a status that cannot be read", {[] { auto c = open_connection(1); c.status_fails = true; return c; }()}, ""},
      {"a property that cannot be read", {[] { auto c = open_connection(1); c.props.erase(9); return c; }()}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recording_Tray tray;
    for (auto text : {"Mute output", "Unmute output", "SEP", "Mute input", "Unmute input"}) {
      // The entries start enabled, so a reset to disabled is visible afterwards.
      tray.add_menu_item(text, {true, false}, [] {}, -1);
    }
    auto library = std::make_shared<Scripted_Library>();
    library->connections = c.connections;
    UpdateTrayIcon(state_of(tray, library));
    EXPECT_EQ(tray.icon, c.icon);
    // A failed read resets the entries too.
    if (c.icon.empty() && !c.connections.empty() && std::string(c.name).find("read") != std::string::npos) {
      EXPECT_EQ(tray.enabled(), (std::vector<bool>{false, false, false, false}));
    }
  }
}

TEST(TrayMenu, DeviceStatesTakeTheBestConnectionAndFailOnAnyFailedRead) {
  auto library = std::make_shared<Scripted_Library>();
  // No connection at all is state 0, a valid answer and different from the nullopt of a failed
  // read below.
  EXPECT_EQ(GetDeviceState(*library, 1), 0);
  library->connections = {with(open_connection(1), {{5, 1}}), with(open_connection(2), {{8, 0}})};
  // Connection 1 is muted and connection 2 has no capture hardware; the muted one is the better of
  // the two and gives 2. Adding a fully open connection then raises the result to 3.
  EXPECT_EQ(GetDeviceState(*library, 1), 2);
  library->connections.push_back(open_connection(3));
  EXPECT_EQ(GetDeviceState(*library, 1), 3);
  library->connections = {with(open_connection(1), {{6, 1}})};
  EXPECT_EQ(GetDeviceState(*library, 0), 2);   // output: hardware 9, mute 7, then output muted 6
  library->list_fails = true;
  EXPECT_EQ(GetDeviceState(*library, 0), std::nullopt);
}

class TrayOnTheClient : public Client_Test {};

TEST_F(TrayOnTheClient, EntriesFollowTheMutesAndTheHooksKeepThemUpToDate) {
  Recording_Tray tray;
  auto library = std::make_shared<Scripted_Library>();
  library->connections = {with(open_connection(1), {{5, 1}}), open_connection(2)};
  // Adds the five entries, sets their first state and icon, and installs the hooks that the events
  // below go through.
  tray_add_menus(&tray, context.get(), library);
  ASSERT_EQ(tray.items.size(), 5u);
  EXPECT_EQ(tray.items[2].text, "SEP");
  // One connection muted and one not: both input entries; no output muted: only its mute entry.
  EXPECT_EQ(tray.enabled(), (std::vector<bool>{true, false, true, true}));
  EXPECT_EQ(tray.icon, "client_normal.ico");

  // Both muted: only the unmute entry, once the library says so.
  library->connections[1].props[5] = 1;
  // The property is changed in the library before the event is sent, because the entries are
  // worked out from what the library reports at that time.
  binding()->GetEvents().forwardClientSelfProperty(2, 5, "0", "1");
  EXPECT_EQ(tray.enabled(), (std::vector<bool>{true, false, false, true}));
  EXPECT_EQ(tray.icon, "input_muted.ico");

  binding()->GetEvents().notifyTalkStatus(1, 1);
  // Property 4 is still 0 on both connections, so this icon comes from the event itself.
  EXPECT_EQ(tray.icon, "client_talking.ico");
  // A replayed status changes nothing; status 0 recomputes.
  library->connections.clear();
  binding()->GetEvents().notifyConnectStatus(1, 0, 0, true);
  // The list is already empty, so a recomputation would have cleared the icon; that it still shows
  // talking proves the replayed event was skipped.
  EXPECT_EQ(tray.icon, "client_talking.ico");
  binding()->GetEvents().notifyConnectStatus(1, 0, 0, false);
  EXPECT_EQ(tray.icon, "");
}

TEST_F(TrayOnTheClient, TheCommandsSetTheirPropertyOnEveryConnectionAndAreLogged) {
  Recording_Tray tray;
  auto library = std::make_shared<Scripted_Library>();
  library->connections = {open_connection(1), open_connection(4)};
  tray_add_menus(&tray, context.get(), library);
  // The commands log at debug level, so the level must be lowered before the first click.
  AppLogger()->set_level(spdlog::level::debug);
  tray.item("Mute output").callback();
  tray.item("Unmute input").callback();
  using Set = std::tuple<uint64_t, size_t, int32_t>;
  // Muting output writes 1 to property 6 and unmuting input writes 0 to property 5, on connections
  // 1 and 4 in list order.
  EXPECT_EQ(library->sets, (std::vector<Set>{{1, 6, 1}, {4, 6, 1}, {1, 5, 0}, {4, 5, 0}}));
  EXPECT_EQ(library->flushes, (std::vector<uint64_t>{1, 4, 1, 4}));
  // Without a connection the command is still logged.
  library->connections.clear();
  tray.item("Mute input").callback();
  auto log = [&] {
    AppLogger()->flush();   // asynchronous: the lines come a moment later
    std::string text;
    // Joins every file in the log folder. Directory order is unspecified, so search the result for
    // single lines, not for their sequence.
    for (auto& entry : std::filesystem::directory_iterator(home.logs())) {
      std::ifstream in(entry.path());
      text += std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return text;
  };
  // Waits for the command that was logged last, so the two earlier lines are looked up without a
  // wait. The "Tray: " in front keeps "Unmute input" from matching "Mute input".
  EXPECT_TRUE(wait_until([&] { return log().find("[debug] Tray: Mute input all") != std::string::npos; }));
  EXPECT_NE(log().find("[debug] Tray: Mute output all"), std::string::npos);
  EXPECT_NE(log().find("[debug] Tray: Unmute input all"), std::string::npos);
}

}  // namespace
}  // namespace program_test
