// The binding's own methods called from the page: the connection list, text messages the library refuses,
// the updater's controls with a recording update manager and a running transfer, the service addresses with
// every form of "update_server.json", the start-up link and the replay after a reload.
#include <fstream>

#include "binding/sync_redirects.h"
#include "binding/tests/binding_test_support.h"
#include "updater/server_config.h"

namespace binding_test {
namespace {

// The updater's calls, recorded; a prepared update is present when `ready`.
class Recording_Updates : public UpdateManager {
 public:
  explicit Recording_Updates(std::shared_ptr<std::vector<std::string>> calls) : m_calls(std::move(calls)) {}
  std::string getPhase() const override { return "download"; }
  std::string getLatestInfoJson() const override { return R"({"version":"6.0.1"})"; }
  std::string getChannel() const override { return "beta"; }
  std::string getServer() const override { return "https://updates.test/client"; }
  bool isUpdateReady() const override { return ready; }
  void setChannel(const std::string& channel) override { m_calls->push_back("setChannel " + channel); }
  void checkForUpdate() override { m_calls->push_back("checkForUpdate"); }
  bool runUpdate(bool noElevate) override {
    m_calls->push_back(noElevate ? "runUpdate unprepared" : "runUpdate prepared");
    return takes;
  }
  bool ready = false;
  bool takes = true;   // whether the patch program takes the update

 private:
  std::shared_ptr<std::vector<std::string>> m_calls;
};

class Core_Methods : public Binding_Test {
 protected:
  void SetUp() override {
    switches.push_back("--connect=vl3server://voice.test:9987");
    Binding_Test::SetUp();
    main = open_main_window();
  }
  // The main window's page asks; the answer's values after the id and flag.
  cef::Ref_Ptr<cef::List_Value> ask(const std::string& method, std::function<void(cef::List_Value&)> arguments = nullptr) {
    return Binding_Test::ask(main, method, std::move(arguments));
  }
  cef::Ref_Ptr<RootWindow> main;
};

TEST_F(Core_Methods, TheConnectionListAndRefusedTextMessages) {
  auto list = ask("getServerConnectionHandlerList", [](cef::List_Value& l) { l.set_bool(0, false); });
  ASSERT_TRUE(list);
  EXPECT_EQ(list->get_int(2), 0);
  EXPECT_TRUE(list->get_list(3)->empty());

  // A channel that is no plain number: 1538 and nothing sent; an unknown connection: the library's error.
  // Each is answered once and leaves no entry behind.
  for (const auto& [channel, error] : std::vector<std::pair<std::string, int>>{{"12a", 1538}, {"-1", 1538}, {"12", 1799}}) {
    auto answer = ask("requestSendChannelTextMsg", [&, channel = channel](cef::List_Value& l) {
      l.set_double(0, 424242);
      l.set_string(1, "hello");
      l.set_string(2, channel);
    });
    ASSERT_TRUE(answer) << channel;
    EXPECT_EQ(answer->get_int(2), error) << channel;
    EXPECT_EQ(answer->get_string(3), "") << channel;
  }
  auto server = ask("requestSendServerTextMsg", [](cef::List_Value& l) {
    l.set_double(0, 424242);
    l.set_string(1, "hello");
  });
  ASSERT_TRUE(server);
  EXPECT_EQ(server->get_int(2), 1799);
  pump();
  EXPECT_EQ(renderer->messages("vlclient_callback").size(), 5u);   // one answer each
}

TEST_F(Core_Methods, TheUpdaterOfAFreshProfileAndWithoutOne) {
  // The program's updater on the default channel, nothing prepared, nothing checked yet. A build without an
  // update host names no server and runs no checks.
  auto state = ask("getUpdateState");
  ASSERT_TRUE(state);
  auto map = state->get_dictionary(2);
  const std::string host = com::velmora::updater::build_defaults().host;
  EXPECT_EQ(map->get_string("phase"), host.empty() ? "disabled" : "idle");
  EXPECT_EQ(map->get_bool("configured"), !host.empty());
  EXPECT_EQ(map->get_string("latest_info_json"), "");
  EXPECT_EQ(map->get_string("channel"), "latest");
  EXPECT_EQ(map->get_string("server"), host.empty() ? std::string() : "https://" + host + "/");
  EXPECT_FALSE(map->get_bool("update_ready"));
  EXPECT_FALSE(map->get_bool("checked"));
  EXPECT_EQ(map->get_string("check_error"), "");
  EXPECT_EQ(map->get_double("last_success"), 0);
  EXPECT_EQ(map->get_string("update_error"), "");
  EXPECT_EQ(map->get_string("install_error"), "");
  EXPECT_EQ(map->size(), 11u);

  // Without an updater: "disabled", empty values, and actions that do nothing.
  binding()->setUpdateManager(nullptr);
  state = ask("getUpdateState");
  ASSERT_TRUE(state);
  map = state->get_dictionary(2);
  EXPECT_EQ(map->get_string("phase"), "disabled");
  for (const char* key : {"latest_info_json", "channel", "server"}) EXPECT_EQ(map->get_string(key), "") << key;
  EXPECT_FALSE(map->get_bool("update_ready"));
  EXPECT_TRUE(ask("checkForUpdate"));
  EXPECT_TRUE(ask("runUpdate"));
}

TEST_F(Core_Methods, AnUpdateWaitsForRunningTransfersUntilThePageIgnoresThem) {
  auto calls = std::make_shared<std::vector<std::string>>();
  auto updates = std::make_unique<Recording_Updates>(calls);
  binding()->setUpdateManager(std::move(updates));
  auto state = ask("getUpdateState");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->get_dictionary(2)->get_string("phase"), "download");
  EXPECT_EQ(state->get_dictionary(2)->get_string("server"), "https://updates.test/client");
  call(main, "VLClient.setUpdateChannel", [](cef::List_Value& l) { l.set_string(0, "beta"); });
  EXPECT_TRUE(ask("checkForUpdate"));

  auto store = std::make_shared<Recording_Transfer_Store>();
  store->active = true;
  com::velmora::client::ui::decentral::FiletransferStore::set_instance(store);
  const int32_t waiting = 900;
  call(main, "VLClient.runUpdate", [&](cef::List_Value& l) { l.set_int(0, waiting); });
  ASSERT_TRUE(wait([&] { return !renderer->events("has_active_transfers_on_close").empty(); }));
  pump();
  EXPECT_TRUE(answers(waiting).empty());   // the page decides first
  EXPECT_EQ(*calls, (std::vector<std::string>{"setChannel beta", "checkForUpdate"}));

  // Ignored: the run starts (no prepared update: the patch program only restarts the client), and again on a
  // second ignore.
  EXPECT_TRUE(ask("ignoreTransfers", [](cef::List_Value& l) { l.set_bool(0, true); }));
  EXPECT_TRUE(ask("ignoreTransfers", [](cef::List_Value& l) { l.set_bool(0, true); }));
  EXPECT_EQ(*calls, (std::vector<std::string>{"setChannel beta", "checkForUpdate", "runUpdate unprepared", "runUpdate unprepared"}));
  // Not ignored: the waiting run is forgotten.
  EXPECT_TRUE(ask("ignoreTransfers", [](cef::List_Value& l) { l.set_bool(0, false); }));
  EXPECT_TRUE(ask("ignoreTransfers", [](cef::List_Value& l) { l.set_bool(0, true); }));
  EXPECT_EQ(calls->size(), 4u);
  // Once the close was confirmed a run no longer waits.
  EXPECT_TRUE(ask("runUpdate"));
  EXPECT_EQ(calls->back(), "runUpdate unprepared");
  EXPECT_EQ(renderer->events("has_active_transfers_on_close").size(), 1u);
}

// A restart ends the window as a close does: it asks what it would cut (running transfers, else live
// connections) and waits for the page's word. That word is for that one restart: when the patch program does not
// take the update the window stays, and its next close and the next restart ask again, as before the word.
struct Restart_Case {
  const char* name;
  bool transfers;   // a transfer runs (else only a connection is up)
  const char* asked;
};

class Restart_Asks : public Core_Methods, public ::testing::WithParamInterface<Restart_Case> {};

TEST_P(Restart_Asks, ARestartAsksAndAHandOffThatFailedLeavesTheNextEndsAsking) {
  auto calls = std::make_shared<std::vector<std::string>>();
  auto owned = std::make_unique<Recording_Updates>(calls);
  Recording_Updates& updates = *owned;
  updates.ready = true;
  binding()->setUpdateManager(std::move(owned));
  auto store = std::make_shared<Recording_Transfer_Store>();
  store->active = GetParam().transfers;
  com::velmora::client::ui::decentral::FiletransferStore::set_instance(store);
  ASSERT_TRUE(binding()->GetConnectionStore().insert(7, std::make_unique<Connection>(7)));
  const std::string asked = GetParam().asked;
  // The times the page was asked, once the `n`th question arrived.
  const auto times_asked = [&](size_t n) {
    wait([&] { return renderer->events(asked).size() >= n; });
    pump();
    return renderer->events(asked).size();
  };

  const int32_t waiting = 901;
  call(main, "VLClient.runUpdate", [&](cef::List_Value& l) { l.set_int(0, waiting); });
  ASSERT_EQ(times_asked(1), 1u);
  EXPECT_TRUE(answers(waiting).empty());
  EXPECT_TRUE(calls->empty()) << "handed off before the page answered";

  // "Restart anyway", and the patch program does not take it.
  updates.takes = false;
  EXPECT_TRUE(ask("ignoreTransfers", [](cef::List_Value& l) { l.set_bool(0, true); }));
  EXPECT_EQ(*calls, (std::vector<std::string>{"runUpdate prepared"}));
  const int browser = main->GetBrowser()->identifier();
  EXPECT_FALSE(context->CanCloseBrowser(browser)) << "the failed restart's word closed the window";
  EXPECT_EQ(times_asked(2), 2u);
  // The next restart asks again; kept, nothing runs.
  call(main, "VLClient.runUpdate", [&](cef::List_Value& l) { l.set_int(0, waiting + 1); });
  EXPECT_EQ(times_asked(3), 3u);
  EXPECT_TRUE(ask("ignoreTransfers", [](cef::List_Value& l) { l.set_bool(0, false); }));
  EXPECT_EQ(calls->size(), 1u);
  // A close's word ("End transfers and close") starts no update: it closes.
  EXPECT_FALSE(context->CanCloseBrowser(browser));
  EXPECT_EQ(times_asked(4), 4u);
  updates.takes = true;
  EXPECT_TRUE(ask("ignoreTransfers", [](cef::List_Value& l) { l.set_bool(0, true); }));
  EXPECT_EQ(calls->size(), 1u);
  EXPECT_TRUE(context->CanCloseBrowser(browser));
  store->active = false;
}

INSTANTIATE_TEST_SUITE_P(Causes, Restart_Asks,
                         ::testing::Values(Restart_Case{"RunningTransfers", true, "has_active_transfers_on_close"},
                                           Restart_Case{"LiveConnections", false, MainContext::kLiveConnectionsOnClose}),
                         [](const auto& info) { return std::string(info.param.name); });

// A close the running transfers refuse leaves the window, which goes on taking links. Close confirmed, the
// page's connections say goodbye before the window goes: a start handing a link over now finds no listener and
// waits for this program's end to start in its place, rather than giving its link to a page on its way out; and
// the window's close asks nothing more (the person has answered).
TEST_F(Core_Methods, AConfirmedCloseTakesNoLinkAndIsNotAskedAgain) {
  ASSERT_TRUE(ask("getCallParameters"));   // the page listens for links, as the web UI's does once it loaded
  ASSERT_TRUE(wait([&] { return binding()->HandOverListening(); }));
  auto store = std::make_shared<Recording_Transfer_Store>();
  store->active = true;
  com::velmora::client::ui::decentral::FiletransferStore::set_instance(store);
  const int browser = main->GetBrowser()->identifier();
  EXPECT_FALSE(context->CanCloseBrowser(browser));
  ASSERT_TRUE(wait([&] { return !renderer->events("has_active_transfers_on_close").empty(); }));
  EXPECT_TRUE(binding()->HandOverListening());

  EXPECT_TRUE(ask("beginClose"));
  EXPECT_FALSE(binding()->HandOverListening());
  connect_ipc::IPC_Client_Shmem client(connect_ipc::SegmentName(home.config()));
  EXPECT_FALSE(client.send("vl3server://127.0.0.1:9987"));
  EXPECT_TRUE(context->CanCloseBrowser(browser));
  pump();
  EXPECT_EQ(renderer->events("has_active_transfers_on_close").size(), 1u);
  store->active = false;
}

struct Redirect_Case {
  const char* name;
  const char* update_server;   // nullptr: no file
  bool meta;                   // "MetaData" expected
  bool encryption;
};

class Sync_Redirects : public Core_Methods, public ::testing::WithParamInterface<Redirect_Case> {
 protected:
  void SetUp() override {
    before_start = [](const Private_Home& home) {
      forgetSyncRedirects();
      std::ofstream(home.config() / "sync_redirect.json")
          << R"({"ServerProvisioning":{"url":"https://provisioning.test"},"DashboardLayout":{"url":"https://dash.test"},)"
          << R"("NamedServer":{"url":"https://named.test"},"LookupServer":{"url":"https://lookup.test"},)"
          << R"("MatrixLookup":{"url":"https://matrix.test"},"CentralSearch":{"url":"https://search.test"},)"
          << R"("CentralShortUrl":{"url":"https://short.test"}})";
      if (GetParam().update_server) std::ofstream(home.config() / "update_server.json") << GetParam().update_server;
    };
    Core_Methods::SetUp();
  }
  void TearDown() override {
    Core_Methods::TearDown();
    forgetSyncRedirects();
  }
};

TEST_P(Sync_Redirects, SevenAddressesAndTheReleaseCandidatesEncryptionFlag) {
  auto answer = ask("syncRedirects");
  ASSERT_TRUE(answer);
  auto map = answer->get_dictionary(2);
  const std::vector<std::pair<std::string, std::string>> urls = {
      {"ServerProvisioning", "https://provisioning.test"}, {"DashboardLayout", "https://dash.test"},
      {"NamedLookup", "https://named.test"},             {"ServicesLookup", "https://lookup.test"},
      {"MatrixLookupInfo", "https://matrix.test"},       {"CentralSearch", "https://search.test"},
      {"CentralShortUrl", "https://short.test"}};
  for (const auto& [key, url] : urls) {
    ASSERT_EQ(map->kind(key), cef::Value_Kind::Dictionary) << key;
    EXPECT_EQ(map->get_dictionary(key)->get_string("url"), url) << key;
  }
  EXPECT_EQ(map->size(), GetParam().meta ? 8u : 7u);
  if (GetParam().meta) {
    EXPECT_EQ(map->get_bool("MetaData"), GetParam().encryption);
  }
}

INSTANTIATE_TEST_SUITE_P(
    UpdateServerFiles, Sync_Redirects,
    ::testing::Values(Redirect_Case{"absent", nullptr, false, false}, Redirect_Case{"invalid", "{\"channel\":", false, false},
                      Redirect_Case{"notAnObject", "[1]", false, false},
                      Redirect_Case{"latest", R"({"channel":"latest","encryption_enabled":true})", false, false},
                      Redirect_Case{"candidate", R"({"channel":"release_candidate","encryption_enabled":true})", true, true},
                      Redirect_Case{"candidateOff", R"({"channel":"release_candidate","encryption_enabled":false})", true, false},
                      Redirect_Case{"candidateText", R"({"channel":"release_candidate","encryption_enabled":"yes"})", false, false},
                      Redirect_Case{"candidateWithout", R"({"channel":"release_candidate"})", false, false},
                      Redirect_Case{"candidateCase", R"({"channel":"Release_candidate","encryption_enabled":true})", false, false}),
    [](const ::testing::TestParamInfo<Redirect_Case>& info) { return std::string(info.param.name); });

// "--sync-redirect-file" names the addresses' file in place of the profile's, which is then not read.
class Sync_Redirect_File : public Core_Methods {
 protected:
  void SetUp() override {
    std::ofstream(redirects.path() / "addresses.json") << R"({"CentralSearch":{"url":"https://search.elsewhere.test"}})";
    switches.push_back("--sync-redirect-file=" + (redirects.path() / "addresses.json").string());
    before_start = [](const Private_Home& home) {
      forgetSyncRedirects();
      std::ofstream(home.config() / "sync_redirect.json") << R"({"CentralSearch":{"url":"https://search.profile.test"},)"
                                                          << R"("NamedServer":{"url":"https://named.profile.test"}})";
    };
    Core_Methods::SetUp();
  }
  void TearDown() override {
    Core_Methods::TearDown();
    forgetSyncRedirects();
  }
  velmora_test::Temp_Dir redirects;
};

TEST_F(Sync_Redirect_File, TheSwitchsFileIsReadInPlaceOfTheProfiles) {
  auto answer = ask("syncRedirects");
  ASSERT_TRUE(answer);
  auto map = answer->get_dictionary(2);
  EXPECT_EQ(map->get_dictionary("CentralSearch")->get_string("url"), "https://search.elsewhere.test");
  EXPECT_EQ(map->get_dictionary("NamedLookup")->get_string("url"), "");
}

TEST_F(Core_Methods, TheStartLinkAndTheReplayOfAReload) {
  auto link = ask("getVlCommandlineLink");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->get_string(2), "vl3server://voice.test:9987");
  // Nothing to replay, no crash reports: the modes of both directions, then 0.
  auto reload = ask("hotReload", [](cef::List_Value& l) { l.set_bool(0, true); });
  ASSERT_TRUE(reload);
  EXPECT_EQ(reload->get_int(2), 0);
  auto modes = renderer->events("audioDeviceModes");
  ASSERT_EQ(modes.size(), 1u);
  auto list = modes[0].arguments->get_list(1);
  ASSERT_EQ(list->size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    auto entry = list->get_dictionary(i);
    EXPECT_EQ(entry->kind("error"), cef::Value_Kind::Int) << i;
    EXPECT_EQ(entry->kind("modes"), cef::Value_Kind::List) << i;
    EXPECT_EQ(entry->kind("defaultMode"), cef::Value_Kind::String) << i;
  }
  EXPECT_TRUE(renderer->events("unexpected_shutdown").empty());
  // The argument hook converts and answers nothing.
  call(main, "VLClient.argumentTests", [](cef::List_Value& l) { l.set_dictionary(0, cef::Dictionary_Value::create()); });
  EXPECT_EQ(renderer->messages("vlclient_callback").size(), 2u);
}

}  // namespace
}  // namespace binding_test
