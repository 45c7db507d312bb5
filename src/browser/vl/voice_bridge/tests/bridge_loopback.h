// The real voice library with the bridge's tables (the process's recording sink behind them), connected over
// loopback to the test voice server, which is stopped by pid when a test ends.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "velmora_client_lib/src/vl3client_interface.h"
#include "velmora_client_lib/tests/loopback_helpers.h"
#include "velmlog/src/lib/log.h"
#include "voice_bridge/callback_table.h"
#include "voice_bridge/mock/recording_events.h"
#include "voice_server_process.h"

namespace com::velmora::client::ui::clientlib::testing {

class Bridge_Loopback_Test : public ::testing::Test {
 protected:
  using json = nlohmann::json;

  void SetUp() override {
    // Nothing writes the library's log out here (no log flags; a test's recording sink keeps it in memory):
    // a broken invariant of its own would end the process without a word, so its line goes to the output.
    com::velmora::logging::setCriticalLogCallback(
        [](const char*, const char*, uint64_t, const char*, const char* fullLine) {
          std::fprintf(stderr, "%s\n", fullLine);
          std::fflush(stderr);
        });
    client_test::trust_test_root();
    events.clear();
    events.windowsGone = false;
    events.tapHandlers = false;
    events.filterTextMessages = false;
    events.sinkThrows = false;
    ASSERT_EQ(vl3client_initClientLib(&record.functions, &record.rare, 0, nullptr, nullptr), 0u);
  }
  void TearDown() override {
    shutDownLibrary("");
    events.connections.erase(0);
  }

  // A server that accepts the client; `handshake` adds to its handshake settings ("initserver" parameters,
  // "after_initserver" texts, "errors", "replies").
  static std::unique_ptr<velmora_test::Voice_Server_Process> startServer(const json& handshake) {
    return std::make_unique<velmora_test::Voice_Server_Process>(client_test::accepting_server_options(handshake));
  }

  // A new connection, its browser-side record in the store, connecting as "tester" with a fresh identity; waits
  // (unless `untilStatus` is 0) until the library reports that status.
  uint64_t connect(velmora_test::Voice_Server_Process& server, int32_t untilStatus = 4) {
    uint64_t id = 0;
    EXPECT_EQ(vl3client_createServerConnectionHandler(0, &id), 0u);
    events.connections.insert(id, std::make_unique<Connection>(id));
    char* identity = nullptr;
    EXPECT_EQ(vl3client_createIdentity(&identity), 0u);
    const auto start = [&] {
      EXPECT_EQ(
          vl3client_startConnection(id, identity, "127.0.0.1", server.port(), "tester", nullptr, 0, "", "", "hw"), 0u);
    };
    size_t before = statusReports().size();
    start();
    if (untilStatus != 0) {
      // The library gives up on a connection whose init exchange stalls for 5 s (1797). A loaded sanitizer
      // machine can stall a process that long; these tests are not about the exchange, so they try twice more.
      for (int retry = 0; retry < 2; ++retry) {
        const auto settled = [&] {
          return statusReports().size() > before && (status(id) == untilStatus || gaveUpOnInit(id));
        };
        if (!(client_test::eventually(settled) && gaveUpOnInit(id))) break;
        before = statusReports().size();
        start();
      }
      // The library's status getter can say the new status before the sink has heard it (the report comes on the
      // library's own thread); tests count the sink's records from here, so both must have it.
      EXPECT_TRUE(client_test::eventually([&] { return status(id) == untilStatus && heardStatus(id, untilStatus); }))
          << "status " << status(id) << ", status reports: " << statusReports().dump();
    }
    freeMemory(identity);
    return id;
  }

  // Whether the library's last word on the connection was that its init exchange failed.
  bool gaveUpOnInit(uint64_t id) const { return lastStatusReportIs(id, 0, 1797); }

  // Whether the sink's last status report for the connection is `value`, without an error.
  bool heardStatus(uint64_t id, int32_t value) const { return lastStatusReportIs(id, value, 0); }

  bool lastStatusReportIs(uint64_t id, int32_t value, uint32_t error) const {
    const json reports = statusReports();
    return !reports.empty() && reports.back() == json::array({id, value, error});
  }

  // The connect-status changes the sink heard, with their errors.
  json statusReports() const {
    json out = json::array();
    for (const auto& r : events.records()) {
      if (r.value("sink", "") == "onConnectStatusChanged") out.push_back(r["args"]);
    }
    return out;
  }

  static int32_t status(uint64_t id) {
    int32_t value = -1;
    return vl3client_getConnectionStatus(id, &value) == 0 ? value : -1;
  }

  // The next command of that word the server received, as text.
  static std::string received(velmora_test::Voice_Server_Process& server, const std::string& word) {
    const auto event = server.wait_for("command", std::chrono::seconds(20), [&](const json& e) {
      return e["word"] == word;
    });
    return event ? (*event)["text"].get<std::string>() : std::string("<none>");
  }

  Recording_Events& events = installedRecordingEvents();
  const CallbackRecord& record = installedCallbackRecord();
};

}  // namespace com::velmora::client::ui::clientlib::testing
