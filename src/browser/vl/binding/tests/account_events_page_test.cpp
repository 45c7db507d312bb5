// Account reports and text-payload events as pages see them on the fake engine: a web-UI browser gets
// every event with its values, a browser showing another address none; reports from another thread while
// browsers close, and after the binding object is gone, do no harm.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "binding/event_broadcaster.h"
#include "binding/myvelmora_ui_callbacks.h"
#include "binding/mock/page_text.h"
#include "cef/tests/engine_fixture.h"
#include "cef/tests/test_renderer.h"

namespace {

using namespace velmora_cef_test;
namespace ui = com::velmora::client::ui;
using ui::PropertyMap;
using ui::VariantType;
using com::velmora::account::Account_Status;
using com::velmora::account::Client_Update_Request;
using com::velmora::sync::Sync_Error_Type;

// The fixture subscribes to exactly these names, so a report that sends an event missing here
// leaves no trace in either log. A new event needs its name here as well as its line in the first
// test's expected list.
const char* const kEvents[] = {"onAccountStatusChanged", "accountStatusChangedEvent", "onNewBadgeInfoAvailable",
                               "bookmarksChangedEvent", "identitiesChangedEvent", "hotkeyProfilesChangedEvent",
                               "onNewIntegrationInfoAvailable", "onSyncUiStatus", "myvlUpdateEvent",
                               "syncDeactivatedEvent", "avatarsPrerequestedPartially", "whisperlistsChangedEvent",
                               "contactsChangedEvent", "identityKeptEvent", "defaultIdentityChangedEvent",
                               "prefValueChanged",
                               "vlinvite_onConnectRequested"};


// The web UI and another page, each with listeners for every event that log "name values...".
class Account_Events_Page : public Engine_Test {
 protected:
  // The constructor runs before SetUp, so the renderer app is already in place when the engine
  // starts there.
  Account_Events_Page() {
    renderer = make_ref<Test_Renderer>();
    renderer_app = make_ref<Test_App>();
    renderer_app->renderer = renderer;
  }

  void SetUp() override {
    Engine_Test::SetUp();
    // Each request gets the same bare document, so the two browsers differ only in their address.
    auto factory = make_ref<Test_Factory>([](Ref_Ptr<Request>) { return make_ref<Body_Handler>("<!doctype html>"); });
    ASSERT_TRUE(register_scheme_handler_factory("vlui", "", factory));
    client = make_ref<Test_Client>();
    webUi = open_browser(client, "vlui://client_ui/index.html");
    other = open_browser(client, "vlui://elsewhere/index.html");
    ASSERT_TRUE(webUi && other);
    // The listeners are in place before the broadcaster and the callback table exist, so no event
    // can be sent ahead of them.
    listen(webUi, webUiLog);
    listen(other, otherLog);
    broadcaster = std::make_unique<ui::EventBroadcaster>(
        [](const std::string& url) { return url.rfind("vlui://client_ui/", 0) == 0; });
    broadcaster->addBrowser(webUi);
    // The other browser is registered too, so its empty log shows the address filter at work and
    // not a missing registration.
    broadcaster->addBrowser(other);
    gate = std::make_shared<ui::UiCallbackGate>();
    // The table is built on a reference to the broadcaster and shares the gate, so the broadcaster
    // may go before the table only once the gate is closed.
    callbacks = ui::init_myvl_ui_callbacks(*broadcaster, gate);
  }

  void TearDown() override {
    // Dropped first, while the broadcaster and browsers still exist. After the threaded test the
    // pointer has been moved from and this does nothing.
    callbacks.reset();
    // A browser is null if SetUp stopped early, and already closed if the test closed it itself;
    // both are passed over.
    for (auto& b : {webUi, other})
      if (b && !b->is_closed()) close(b);
    Engine_Test::TearDown();
  }

  // Page handlers append while the test polls, so both sides take the mutex. get() returns a copy,
  // which the caller can compare or walk without holding the lock.
  struct Log {
    std::mutex mutex;
    std::vector<std::string> lines;
    std::vector<std::string> get() {
      std::lock_guard<std::mutex> lock(mutex);
      return lines;
    }
  };

  // Waits for the script to finish, so every handler is registered on return. The handlers keep a
  // reference to the log, which therefore has to outlive the page; the logs are fixture members
  // and TearDown closes the browsers before they go.
  void listen(Ref_Ptr<Fake_Browser> browser, Log& log) {
    engine
        ->run_script(browser->main_frame(),
                     [&log](Fake_Page& page) {
                       for (const char* name : kEvents) {
                         auto fn = page.function(name, [&log, name = std::string(name)](Fake_Page&, Ref_Ptr<JS_Value>,
                                                                                      const JS_Value_List& args) {
                           // Values follow the name after one space each, so a name with the
                           // values 0 and 4 gives "onSyncUiStatus 0 4". An event without values is
                           // the bare name.
                           std::string line = name;
                           for (auto& a : args) line += " " + velmora_binding_test::pageText(*a);
                           std::lock_guard<std::mutex> lock(log.mutex);
                           log.lines.push_back(line);
                           return nullptr;
                         });
                         page.call("vlclient_internal.on", {page.string(name), fn});
                       }
                     })
        .get();
  }

  Ref_Ptr<Test_Renderer> renderer;
  Ref_Ptr<Test_Client> client;
  Ref_Ptr<Fake_Browser> webUi, other;
  Log webUiLog, otherLog;
  std::unique_ptr<ui::EventBroadcaster> broadcaster;
  std::shared_ptr<ui::UiCallbackGate> gate;
  // Declared after the broadcaster and the gate, so it is destroyed before both even without
  // TearDown.
  std::unique_ptr<ui::MyVelmora_UI_Callbacks> callbacks;
};

// The whole log is compared, so order, repeats and surplus events count as well as values. The 22
// calls give 23 lines, because the account status report sends two events.
TEST_F(Account_Events_Page, EveryReportReachesTheWebUiWithItsValuesAndNoOtherPage) {
  auto& c = *callbacks;
  c.on_account_status(Account_Status::pseudo_connected);
  c.on_new_badge_info();
  c.on_identities_changed({});
  // The map is written with "id" first but expected with "default" first: the text lists keys in
  // sorted order.
  c.on_identities_changed({PropertyMap{{"id", "a"}, {"default", true}}});
  c.on_bookmarks_changed(PropertyMap());
  c.on_hotkey_profiles_changed();
  c.on_new_integration_info();
  // The two calls use different values in both places, 0 with 4 and then 1 with 7, so swapped or
  // constant arguments would show.
  c.on_sync_ui_status(ui::Sync_Ui_State::idle, Sync_Error_Type::in_sync);
  c.on_sync_ui_status(ui::Sync_Ui_State::unable_to_decrypt_remote_data, Sync_Error_Type::collision);
  c.on_client_update_request(Client_Update_Request::update_required);
  c.on_sync_deactivated();
  c.on_avatars_prerequested_partially({});
  c.on_avatars_prerequested_partially({"k1", "k2"});
  c.on_whisperlists_changed();
  c.on_contacts_changed();
  c.on_identity_kept("Trips");
  c.on_default_identity_changed(PropertyMap{{"before", "Default"}, {"beforeId", "77de01aa"}});
  // The text-payload senders of the binding object.
  broadcaster->broadcastEventWithValues("prefValueChanged", "audio.volume", VariantType(int32_t(7)));
  // An empty map must arrive as {} and the default value below as null; the empty name there must
  // still arrive as a text.
  broadcaster->broadcastEventWithValues("prefValueChanged", "x", VariantType(PropertyMap()));
  broadcaster->broadcastEventWithValues("prefValueChanged", "", VariantType());
  broadcaster->broadcastEventWithValues("prefValueChanged", "levels", VariantType(std::vector<double>{0.25}));
  broadcaster->broadcastEventWithValues("vlinvite_onConnectRequested", "vl3server://example?port=9987");

  const std::vector<std::string> expected = {
      "onAccountStatusChanged 4",
      "accountStatusChangedEvent",
      "onNewBadgeInfoAvailable",
      "identitiesChangedEvent []",
      "identitiesChangedEvent [{default:true,id:\"a\"}]",
      "bookmarksChangedEvent {}",
      "hotkeyProfilesChangedEvent",
      "onNewIntegrationInfoAvailable",
      "onSyncUiStatus 0 4",
      "onSyncUiStatus 1 7",
      "myvlUpdateEvent 1",
      "syncDeactivatedEvent",
      "avatarsPrerequestedPartially []",
      "avatarsPrerequestedPartially [\"k1\",\"k2\"]",
      "whisperlistsChangedEvent",
      "contactsChangedEvent",
      "identityKeptEvent \"Trips\"",
      "defaultIdentityChangedEvent {before:\"Default\",beforeId:\"77de01aa\"}",
      "prefValueChanged \"audio.volume\" 7",
      "prefValueChanged \"x\" {}",
      "prefValueChanged \"\" null",
      "prefValueChanged \"levels\" [0.25]",
      "vlinvite_onConnectRequested \"vl3server://example?port=9987\"",
  };
  // Events arrive some time after the calls. Waiting for "at least" lets a surplus line already
  // logged fail in the comparison below, with both lists printed, instead of in a timeout.
  ASSERT_TRUE(wait([&] { return webUiLog.get().size() >= expected.size(); }));
  EXPECT_EQ(webUiLog.get(), expected);
  EXPECT_TRUE(otherLog.get().empty());
}

TEST_F(Account_Events_Page, ReportsFromAnotherThreadWhileBrowsersCloseAndAfterTheBindingIsGone) {
  std::atomic<bool> stop{false};
  std::atomic<int> sequence{0};   // each report round carries its number
  // The account side's thread keeps its own reference to the table, as the account facade does.
  std::shared_ptr<ui::MyVelmora_UI_Callbacks> table(std::move(callbacks));
  // The thread owns a copy of the table pointer but uses the other locals by reference, so it must
  // be joined before the test returns.
  std::thread account([&, table] {
    while (!stop.load()) {
      // The number rises before the round's reports go out, so the counter is never behind a
      // number found in the log.
      const int n = ++sequence;
      table->on_account_status(Account_Status::connected);
      table->on_bookmarks_changed(PropertyMap{{"n", int32_t(n)}});
      table->on_avatars_prerequested_partially({std::to_string(n)});
    }
  });
  // Reports must be flowing before the first browser goes, or the removals would not overlap with
  // any.
  ASSERT_TRUE(wait([&] { return webUiLog.get().size() > 10; }));
  // Each browser leaves the broadcaster before it closes. The web UI stays registered during the
  // first close, so reports are still being delivered then.
  broadcaster->removeBrowser(*other);
  close(other);
  broadcaster->removeBrowser(*webUi);
  EXPECT_TRUE(broadcaster->noBrowsers());
  // A round that starts from here on sees no browser left.
  const int lastBeforeRemoval = sequence.load();
  close(webUi);
  // The binding object goes: the gate closes first, then its senders are destroyed; reports go on.
  gate->close();
  // The account thread still calls the table built on this broadcaster; only the closed gate keeps
  // those calls away from it.
  broadcaster.reset();
  const int atClose = sequence.load();
  // The count is taken after the broadcaster is destroyed, so more than a thousand further rounds
  // start with it gone.
  ASSERT_TRUE(wait([&] { return sequence.load() > atClose + 1000; }));
  stop = true;
  account.join();
  int highest = 0;
  for (const auto& line : webUiLog.get()) {
    const std::string prefix = "avatarsPrerequestedPartially [\"";
    // For the line avatarsPrerequestedPartially ["12"] the rest after the prefix is 12"], and stoi
    // stops at the quote, giving 12.
    if (line.rfind(prefix, 0) == 0) highest = std::max(highest, std::stoi(line.substr(prefix.size())));
  }
  // Without at least one parsed number the upper bound below would hold trivially.
  EXPECT_GT(highest, 0);
  EXPECT_LE(highest, lastBeforeRemoval);
  EXPECT_TRUE(otherLog.get().empty());
}

}  // namespace
