// A connected session with the test voice server for tests of notifications (channels 1, 3, 5, 7, 9 and
// 2^64-1, the own client 2 in channel 1): the server sends texts, and the records the bridge's sink took from
// them (up to a marker the library reports as a server error) come back.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge_loopback.h"

namespace com::velmora::client::ui::clientlib::testing {

class Notification_Exchange : public Bridge_Loopback_Test {
 protected:
  void SetUp() override {
    Bridge_Loopback_Test::SetUp();
    server = startServer({{"initserver", initserverValues()},
                          {"after_initserver",
                           {"channellist cid=1 cpid=0 channel_name=Lobby channel_flag_permanent=1 channel_flag_default=1"
                            "|cid=3 cpid=0 channel_name=Three channel_flag_permanent=1"
                            "|cid=5 cpid=0 channel_name=Five channel_flag_permanent=1"
                            "|cid=7 cpid=0 channel_name=Seven channel_flag_permanent=1"
                            "|cid=9 cpid=0 channel_name=Nine channel_flag_permanent=1"
                            "|cid=18446744073709551615 cpid=0 channel_name=Last channel_flag_permanent=1",
                            "channellistfinished",
                            "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=2 client_nickname=tester"
                            " client_unique_identifier=me="}}});
    id = connect(*server);
  }

  // What the server's "initserver" says beyond its defaults.
  virtual nlohmann::json initserverValues() const { return nlohmann::json::object(); }

  // Sends the texts, then a marker the library hands to the sink (a server error without a return code),
  // and answers the records that came before the marker.
  std::vector<nlohmann::json> exchange(const std::vector<std::string>& texts) {
    const size_t before = events.records().size();
    for (const auto& text : texts) EXPECT_TRUE(server->request({{"cmd", "send"}, {"text", text}}));
    const std::string marker = "marker" + std::to_string(++markers);
    EXPECT_TRUE(server->request({{"cmd", "send"}, {"text", "error id=1541 msg=" + marker}}));
    const auto isMarker = [&](const nlohmann::json& r) {
      return r.value("event", "") == "serverError" && r["payload"]["message"] == marker;
    };
    EXPECT_TRUE(events.waitFor([&](const std::vector<nlohmann::json>& records) {
      return std::any_of(records.begin() + static_cast<long>(std::min(before, records.size())), records.end(), isMarker);
    })) << "records since the texts: " << nlohmann::json(recordsSince(before)).dump();
    std::vector<nlohmann::json> out;
    const auto all = events.records();
    for (size_t i = before; i < all.size() && !isMarker(all[i]); ++i) out.push_back(all[i]);
    return out;
  }
  std::vector<nlohmann::json> recordsSince(size_t from) const {
    const auto all = events.records();
    return std::vector<nlohmann::json>(all.begin() + static_cast<long>(std::min(from, all.size())), all.end());
  }
  static std::vector<nlohmann::json> pageEvents(const std::vector<nlohmann::json>& records) {
    std::vector<nlohmann::json> out;
    for (const auto& r : records) {
      if (r.value("sink", "") == "dispatchEvent") out.push_back({{"event", r["event"]}, {"payload", r["payload"]}});
    }
    return out;
  }
  template <class F>
  void withStore(F&& f) {
    EXPECT_TRUE(events.connections.with(id, [&](Connection& c) { f(c.getPermissionStore()); }));
  }

  std::unique_ptr<velmora_test::Voice_Server_Process> server;
  uint64_t id = 0;
  int markers = 0;
};

}  // namespace com::velmora::client::ui::clientlib::testing
