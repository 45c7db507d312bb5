// The network monitor's settling decision on a hand-moved clock: bursts of connectivity events cost one
// reading after the last one, a drop that comes back in time reports nothing, a failed reading counts as
// disconnected, and a wait that runs out after the settler is gone reaches nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "windows/desktop/common/connectivity_settler.h"
#include "windows/desktop/tools/hand_clock_timer.h"

namespace {

using namespace std::chrono_literals;
using com::velmora::network_monitor::Connectivity_Settler;
using com::velmora::network_monitor::Settle_Timer;
using velmora_test::Hand_Clock_Timer;

struct Machine {
  Hand_Clock_Timer timer;
  bool online = true;
  std::vector<std::chrono::milliseconds> readings;
  std::vector<std::string> reports;
  Connectivity_Settler::Reader reader() {
    return [this] {
      readings.push_back(timer.now);
      return online;
    };
  }
  Connectivity_Settler::Report report() {
    return [this](bool connected) { reports.push_back(connected ? "connected" : "disconnected"); };
  }
};

TEST(ConnectivitySettler, TwoEventsASecondApartGiveOneReadingThreeSecondsAfterTheSecond) {
  Machine m;
  Connectivity_Settler settler(m.timer, true, m.reader(), m.report());
  m.online = false;
  settler.changed();
  m.timer.advance(1s);
  settler.changed();
  m.timer.advance(2999ms);
  EXPECT_TRUE(m.readings.empty());
  m.timer.advance(1ms);
  EXPECT_EQ(m.readings, (std::vector<std::chrono::milliseconds>{4000ms}));
  EXPECT_EQ(m.reports, (std::vector<std::string>{"disconnected"}));
  EXPECT_FALSE(settler.connected());
}

TEST(ConnectivitySettler, ReportsOnlyAChangeAgainstTheLastValue) {
  const struct {
    bool initial;
    std::vector<bool> states_at_readings;
    std::vector<std::string> reports;
  } cases[] = {
      {true, {true}, {}},                                         // unchanged since construction
      {false, {true}, {"connected"}},
      {true, {false, false, true}, {"disconnected", "connected"}},  // the second reading equals the first
  };
  for (const auto& c : cases) {
    Machine m;
    Connectivity_Settler settler(m.timer, c.initial, m.reader(), m.report());
    for (bool state : c.states_at_readings) {
      m.online = state;
      settler.changed();
      m.timer.advance(Connectivity_Settler::kSettleTime);
    }
    EXPECT_EQ(m.reports, c.reports);
  }
}

TEST(ConnectivitySettler, ADropThatComesBackWithinTheWaitReportsNothing) {
  Machine m;
  Connectivity_Settler settler(m.timer, true, m.reader(), m.report());
  m.online = false;
  settler.changed();
  m.timer.advance(1500ms);
  m.online = true;
  settler.changed();
  m.timer.advance(3s);
  EXPECT_EQ(m.readings.size(), 1u);
  EXPECT_TRUE(m.reports.empty());
}

TEST(ConnectivitySettler, AFailedReadingCountsAsDisconnected) {
  Hand_Clock_Timer timer;
  std::vector<std::string> reports;
  // The reader of the system answers false when the system's call fails.
  Connectivity_Settler settler(timer, true, [] { return false; },
                               [&](bool connected) { reports.push_back(connected ? "connected" : "disconnected"); });
  settler.changed();
  timer.advance(3s);
  EXPECT_EQ(reports, (std::vector<std::string>{"disconnected"}));
}

TEST(ConnectivitySettler, AWaitThatCompletesAfterDestructionReachesNothing) {
  Machine m;
  Settle_Timer::Done queued;
  {
    Connectivity_Settler settler(m.timer, true, m.reader(), m.report());
    m.online = false;
    settler.changed();
    // The completion was taken off the timer already (as a completion queued on an I/O context would be)
    // before the settler went.
    queued = std::move(m.timer.pending);
    m.timer.pending = nullptr;
  }
  queued(false);
  EXPECT_TRUE(m.readings.empty());
  EXPECT_TRUE(m.reports.empty());
}

}  // namespace
