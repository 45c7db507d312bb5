// The connection tracking driven through the sink's operations as the bridge calls them (from a thread of its
// own), for connections the voice library does not know: which statuses reach the page and the tray, what
// status 0 completes, the retry of the next address, and the "clientMoved" payloads.
#include <thread>

#include "binding/tests/binding_test_support.h"

namespace binding_test {
namespace {

class Connection_Status : public Binding_Test {
 protected:
  void SetUp() override {
    Binding_Test::SetUp();
    main = open_main_window();
    binding()->GetEvents().setConnectStatusCallback([this](uint64_t id, int status, uint32_t error, bool) {
      std::lock_guard<std::mutex> lock(tray_lock);
      tray.push_back(std::to_string(id) + ":" + std::to_string(status) + "/" + std::to_string(error));
    });
  }
  // The library's thread reports the statuses; the work is done on the UI thread.
  void report(uint64_t id, std::vector<std::pair<int, uint32_t>> statuses) {
    std::thread([&] {
      for (auto [status, error] : statuses) binding()->GetEvents().onConnectStatusChanged(id, status, error);
    }).join();
    pump();
  }
  // "status/error" of each connectStatusChanged of the connection.
  std::vector<std::string> statusEvents(uint64_t id) {
    std::vector<std::string> out;
    for (auto& e : renderer->events("connectStatusChanged")) {
      auto d = e.arguments->get_dictionary(1);
      if (d->get_double("connectionId") != static_cast<double>(id)) continue;
      out.push_back(std::to_string(d->get_int("status")) + "/" + std::to_string(d->get_int("error")));
    }
    return out;
  }
  std::vector<std::string> trayCalls() {
    std::lock_guard<std::mutex> lock(tray_lock);
    return tray;
  }

  cef::Ref_Ptr<RootWindow> main;
  std::mutex tray_lock;
  std::vector<std::string> tray;
};

TEST_F(Connection_Status, StatusZeroOfAConnectionThatNeverFinishedItsStart) {
  using Attempt = I_Domain_Operations::Attempt;
  domains->attempts = {{12, Attempt::AddressesLeft}, {13, Attempt::NoAddressLeft}, {15, Attempt::NoAddressLeft}};
  report(11, {{1, 0}, {0, 0}});        // stopped before it finished: nothing to tell
  report(12, {{1, 0}, {0, 1797}});     // the next resolved address is tried instead
  report(13, {{1, 0}, {0, 1797}});     // no address left: the failure is told
  report(14, {{1, 0}, {0, 1797}});     // no attempt pending
  report(15, {{1, 0}, {0, 1798}});     // another error ends the attempt
  ASSERT_TRUE(wait([&] { return domains->has("connectToNextAddress 12"); }));
  ASSERT_TRUE(wait([&] { return statusEvents(15).size() == 2; }));
  EXPECT_EQ(statusEvents(11), (std::vector<std::string>{"1/0"}));
  EXPECT_EQ(statusEvents(12), (std::vector<std::string>{"1/0"}));
  EXPECT_EQ(statusEvents(13), (std::vector<std::string>{"1/0", "0/1797"}));
  EXPECT_EQ(statusEvents(14), (std::vector<std::string>{"1/0", "0/1797"}));
  EXPECT_EQ(statusEvents(15), (std::vector<std::string>{"1/0", "0/1798"}));
  EXPECT_EQ(trayCalls(), (std::vector<std::string>{"11:1/0", "12:1/0", "13:1/0", "13:0/1797", "14:1/0", "14:0/1797",
                                                   "15:1/0", "15:0/1798"}));
  EXPECT_TRUE(domains->has("removePendingAttempt 13"));
  EXPECT_TRUE(domains->has("removePendingAttempt 15"));
  EXPECT_FALSE(domains->has("removePendingAttempt 12"));
  EXPECT_EQ(binding()->GetConnectionStore().size(), 0u);
}

TEST_F(Connection_Status, EachStatusKeepsTheRecordAndStatusZeroAnswersWhatWaitsForTheConnection) {
  auto& codes = binding()->getReturnCodeManager();
  std::vector<std::string> answers;
  codes.add([&](uint32_t error, std::string, PropertyMap) {
    answers.push_back("stop " + std::to_string(error) + " after " + std::to_string(statusEvents(21).size()) + " events");
  }, "stopConnection21");
  codes.add([&](uint32_t error, std::string, PropertyMap) { answers.push_back("text " + std::to_string(error)); },
            "abcde", 21);
  codes.add([&](uint32_t error, std::string, PropertyMap) { answers.push_back("other " + std::to_string(error)); },
            "fghij", 22);
  report(21, {{1, 0}});
  EXPECT_EQ(binding()->GetConnectionStore().size(), 1u);
  report(21, {{2, 0}, {3, 0}});
  bool initDone = false;
  binding()->GetConnectionStore().with(21, [&](Connection& record) { initDone = record.isInitDone(); });
  EXPECT_TRUE(initDone);
  // The page has the three events before the disconnect, so the count the stop's answer sees tells whether
  // it came before the fourth.
  ASSERT_TRUE(wait([&] { return statusEvents(21).size() == 3; }));
  report(21, {{0, 0}});
  ASSERT_TRUE(wait([&] { return statusEvents(21).size() == 4; }));
  EXPECT_EQ(statusEvents(21), (std::vector<std::string>{"1/0", "2/0", "3/0", "0/0"}));
  // The stop request first, then every other request of the connection; another connection's stays.
  EXPECT_EQ(answers, (std::vector<std::string>{"stop 0 after 3 events", "text 1794"}));
  EXPECT_TRUE(codes.contains("fghij"));
  EXPECT_EQ(binding()->GetConnectionStore().size(), 0u);
  // "info": empty at 0 and 1; the own client id (0: the library cannot read it) from 2 on; the server's
  // identity at 2 only when it can be read.
  std::vector<std::vector<std::string>> keys;
  for (auto& e : renderer->events("connectStatusChanged")) {
    auto d = e.arguments->get_dictionary(1);
    EXPECT_FALSE(d->get_bool("hotReload"));
    keys.push_back(d->get_dictionary("info")->keys());
  }
  EXPECT_EQ(keys, (std::vector<std::vector<std::string>>{{}, {"clientId"}, {"clientId"}, {}}));
  EXPECT_EQ(renderer->events("connectStatusChanged")[1].arguments->get_dictionary(1)->get_dictionary("info")->get_int("clientId"), 0);
}

TEST_F(Connection_Status, ClientMovesCarryTheirChannelsAsTextAndPropertiesWhenTheyCameIntoView) {
  auto& events = binding()->GetEvents();
  PropertyMap invoker;
  invoker.emplace("id", uint16_t{8});
  const uint64_t big = 9007199254740993ull;
  std::thread([&] {
    // Into view (old channel 0), no properties given: the client's information is fetched.
    events.onClientMoveCommon(30, 5, 0, 0, big, 0, "", std::nullopt, 0);
    // Moved by another between two channels, still visible: no properties.
    events.onClientMoveCommon(30, 5, 2, big, 7, 1, "moved", invoker, 0);
    // Banned: the time and the invoker; out of view: the stored audio settings apply.
    events.onClientMoveCommon(30, 6, 6, 7, 0, 0, "bye", invoker, 1234);
    // Moved by itself: an invoker is not kept.
    events.onClientMoveCommon(30, 6, 1, 7, 8, 1, "", invoker, 0);
  }).join();
  ASSERT_TRUE(wait([&] { return renderer->events("clientMoved").size() == 4; }));
  std::vector<std::vector<std::string>> keys;
  for (auto& e : renderer->events("clientMoved")) keys.push_back(e.arguments->get_dictionary(1)->keys());
  const std::vector<std::string> base = {"clientId", "connectionId", "hotReload", "newChannelId", "oldChannelId", "type", "visibility"};
  auto with = [&](std::vector<std::string> extra) {
    auto all = base;
    all.insert(all.end(), extra.begin(), extra.end());
    std::sort(all.begin(), all.end());
    return all;
  };
  EXPECT_EQ(keys[0], with({"properties"}));
  EXPECT_EQ(keys[1], with({"invoker", "message"}));
  EXPECT_EQ(keys[2], with({"invoker", "message", "properties", "time"}));
  EXPECT_EQ(keys[3], with({}));
  auto first = renderer->events("clientMoved")[0].arguments->get_dictionary(1);
  EXPECT_EQ(first->get_string("newChannelId"), "9007199254740993");
  EXPECT_EQ(first->get_string("oldChannelId"), "0");
  auto banned = renderer->events("clientMoved")[2].arguments->get_dictionary(1);
  EXPECT_EQ(banned->get_int("type"), 6);
  EXPECT_EQ(banned->get_double("time"), 1234.0);
  EXPECT_EQ(domains->lines(), (std::vector<std::string>{"applyStoredClientAudioSettings 30 6"}));
}

}  // namespace
}  // namespace binding_test
