// The tray's "Mute output" and "Unmute output" on two real connections of the voice library, each to a test
// voice server on loopback: both servers hear the own client's playback muted and unmuted, and the library's
// own-client state (what the tray reads) follows their confirmations.
#include <gtest/gtest.h>

#include <string>

#include "clientlib_host.h"
#include "shell/tray_menu.h"
#include "velmora_client_lib/tests/loopback_helpers.h"
#include "voice_server_process.h"

namespace {

using com::velmora::client_test::eventually;
using namespace com::velmora::client::ui;
using nlohmann::json;

// A server that confirms own-client updates as a server does.
velmora_test::Voice_Server_Process::Options server_options() {
  auto options = com::velmora::client_test::accepting_server_options(
      {{"after_initserver",
        json::array({"channellist cid=1 cpid=0 channel_name=Lobby channel_flag_permanent=1 channel_flag_default=1",
                     "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=2 client_nickname=tester "
                     "client_unique_identifier=me=",
                     "channellistfinished"})},
       {"replies", {{"clientupdate", json::array({"notifyclientupdated clid=2 client_output_muted=1"})}}}});

  return options;
}

class Recording_Tray : public I_Tray {
 public:
  int add_menu_item(const std::string& text, Item_State, std::function<void()> callback, int) override {
    items.emplace_back(text, std::move(callback));
    return static_cast<int>(items.size()) - 1;
  }
  void set_menu_item_state(int, bool) override {}
  void set_menu_item_text(int, const std::string&) override {}
  void set_tray_icon(const std::string& name) override { icon = name; }
  std::string current_tray_icon() const override { return icon; }
  void remove_menu_item(int) override {}
  std::vector<std::pair<std::string, std::function<void()>>> items;
  std::string icon;
};

TEST(TrayOnRealConnections, MuteAndUnmuteOutputReachEveryServer) {
  com::velmora::client_test::trust_test_root();
  velmora_test::Voice_Server_Process first(server_options()), second(server_options());
  ASSERT_EQ(host_init(1), 0u);
  uint64_t ids[2] = {0, 0};
  ASSERT_EQ(host_connect(first.port(), "tester", &ids[0]), 0u);
  ASSERT_EQ(host_connect(second.port(), "tester", &ids[1]), 0u);
  for (uint64_t id : ids) {
    ASSERT_TRUE(eventually([&] { return host_status(id) == 4; }, std::chrono::seconds(20)))
        << id << " status " << host_status(id) << " " << [] {
             std::string text(1 << 16, '\0');
             text.resize(host_journal(text.data(), text.size()));
             return text;
           }();
  }

  Recording_Tray tray;
  auto library = VoiceLibraryForTray();
  tray_add_menus(&tray, nullptr, library);
  ASSERT_EQ(tray.items.at(0).first, "Mute output");
  ASSERT_EQ(tray.items.at(1).first, "Unmute output");
  // The next own-client update each server receives.
  auto next_update = [](velmora_test::Voice_Server_Process& server) {
    auto update = server.wait_for("command", std::chrono::seconds(20), [](const json& e) {
      return e["text"].get<std::string>().rfind("clientupdate", 0) == 0;
    });
    return update ? (*update)["text"].get<std::string>() : std::string("(none)");
  };
  tray.items[0].second();
  for (auto* server : {&first, &second}) {
    EXPECT_NE(next_update(*server).find("client_output_muted=1"), std::string::npos);
  }
  // The servers confirmed: the library's state, which the tray's entries and icon read, says muted.
  for (uint64_t id : ids) {
    EXPECT_TRUE(eventually([&] { return library->ownText(id, 6) == std::make_pair(0u, std::string("1")); },
                           std::chrono::seconds(20))) << id;
  }
  tray.items[1].second();
  for (auto* server : {&first, &second}) {
    EXPECT_NE(next_update(*server).find("client_output_muted=0"), std::string::npos);
  }
  for (uint64_t id : ids) host_stop(id, "bye");
  host_finish();
}

}  // namespace
