// The server administration's lists through the real voice library: the test voice server sends the lists, the
// bridge gathers them in the connection's buffers, and the end of the ban list reaches the page and the remote
// apps as "banList".
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "log_capture.h"
#include "notification_exchange.h"
#include "scripted_session.h"

namespace com::velmora::client::ui::clientlib {
namespace {

using nlohmann::json;
using testing::Log_Capture;

// Each test feeds raw server notification lines through the inherited `exchange` and then reads
// the outcome at one of two places. Lists that become events are read as the texts sent to the
// remote apps, either picked out by type or compared with a golden file. Lists that stay in the
// bridge are read from the connection's record in the store, turned into JSON the way the page
// gets it. Both routes depend on that record existing under `id`; the last test removes it and
// checks the log instead.
class Server_List_Events : public testing::Notification_Exchange {
 protected:
  // `with` returns false when the store has no connection under `id`, and then `f` never runs. The
  // expectation turns that into a failure, so checks placed inside `f` cannot be skipped
  // unnoticed.
  template <class F>
  void withRecord(F&& f) {
    EXPECT_TRUE(events.connections.with(id, std::forward<F>(f)));
  }
  // Wrapping the list in a `VariantType` uses the bridge's own conversion, so expected values show
  // its number and text choices: 64-bit group and channel ids come out as strings, even small ones
  // such as "5".
  static json pageForm(const std::vector<PropertyMap>& list) {
    json out;
    to_json(out, VariantType(list));
    return out;
  }
  // Returns the texts unparsed and in the order sent. A test that has sent several ban lists takes
  // `back()` for the newest.
  std::vector<std::string> banListTexts() const {
    std::vector<std::string> out;
    for (const auto& text : events.remoteAppTexts()) {
      if (json::parse(text)["type"] == "banList") out.push_back(text);
    }
    return out;
  }
};

std::string banRow(int i) {
  return "banid=" + std::to_string(i) + " ip=10.0.0." + std::to_string(i % 250) + " name=name" + std::to_string(i) +
         " uid=uid" + std::to_string(i) + "= myvlid=acc-" + std::to_string(i) + " lastnickname=Nick\\s" +
         std::to_string(i) + " created=1600000000 duration=600 invokername=Admin invokercldbid=99 invokeruid=adm="
         " reason=spam\\p" + std::to_string(i) + " enforcements=" + std::to_string(i % 7);
}

TEST_F(Server_List_Events, BanListsEndInOneEventWithTheirCountAndOnlyTheirOwnEntries) {
  // The count stands once, ahead of the first row; further rows follow after a pipe. All 2000 rows
  // are thus one notification and must give one event.
  std::string list = "notifybanlist count=2000 " + banRow(1);
  for (int i = 2; i <= 2000; ++i) list += "|" + banRow(i);
  exchange({list});
  const auto texts = banListTexts();
  ASSERT_EQ(texts.size(), 1u);
  const json first = json::parse(texts[0]);
  EXPECT_EQ(first["payload"]["totalCount"], 2000);
  EXPECT_EQ(first["payload"]["connectionId"], id);
  // Fatal on a wrong size, because the next check indexes into the array.
  ASSERT_EQ(first["payload"]["data"].size(), 2000u);
  // Index 1 holds row 2. Its reason was sent as `spam\p2` and arrives as "spam|2"; the sent
  // invokercldbid has no member in the entry.
  EXPECT_EQ(first["payload"]["data"][1], json::parse(R"({"id":2,"ip":"10.0.0.2","name":"name2","uid":"uid2=",)"
                                                     R"("myvlId":"acc-2","created":1600000000,"duration":600,)"
                                                     R"("creatorName":"Admin","creatorUid":"adm=","reason":"spam|2",)"
                                                     R"("enforcedCount":2,"lastNickname":"Nick 2"})"));
  EXPECT_EQ(first["payload"]["truncated"], false);
  // A second answer without a new request carries its own entries only: a server sending lists nobody asked
  // for does not grow every later event.
  exchange({"notifybanlist count=1 " + banRow(5000)});
  // Had the first 2000 entries stayed in the buffer, this would be 2001.
  EXPECT_EQ(json::parse(banListTexts().back())["payload"]["data"].size(), 1u);
  // The count says 0 although one row follows: the total must come from the count and the data
  // from the rows. Keys that are left out, like ip, and keys without a value, like reason, both
  // become empty text, and a missing duration becomes 0.
  exchange({"notifybanlist count=0 banid=1 created=0 invokername invokercldbid=0 invokeruid reason enforcements=0"});
  const json last = json::parse(banListTexts().back());
  EXPECT_EQ(last["payload"]["totalCount"], 0);
  EXPECT_EQ(last["payload"]["data"],
            json::parse(R"([{"id":1,"ip":"","name":"","uid":"","myvlId":"","created":0,"duration":0,"creatorName":"",)"
                        R"("creatorUid":"","reason":"","enforcedCount":0,"lastNickname":""}])"));
}

// The lists the page hears of, in the text the remote apps receive, equal a hand-checked golden file: text
// that needs escaping, missing members, the largest ids as text, the catalogue's rows in id order (the bridge
// keeps them unordered).
TEST_F(Server_List_Events, TheListEventsAreTheirGoldenRemoteAppTexts) {
  // The head ends in a space, so the pipe is added from the second row on.
  std::string catalogue = "notifypermissionlist ";
  for (int i = 1; i <= 26; ++i) catalogue += (i > 1 ? "|" : "") + std::string("group_id_end=") + std::to_string(i);
  catalogue += "|permname=b_client_ignore permdesc=Ignore\\s“whispers”|permname=i_client:weird permdesc";
  // Anything recorded before this point would add lines to the golden comparison.
  events.clear();
  exchange({
      "notifybanlist count=3 banid=1 ip=2001:db8::1 name=Gr\\süße\\s🎧 uid=u1= myvlid=acc-1 lastnickname=A\\pB "
      "created=1600000000 duration=0 invokername=Admin\\/Root invokercldbid=2 invokeruid=adm= reason=a\\sb\\\\c "
      "enforcements=3|banid=18446744073709551615 created=0 invokername invokercldbid=0 invokeruid reason "
      "enforcements=0",
      "notifyservergrouplist sgid=18446744073709551615 name=Guest\\sGroup type=1 iconid=300 savedb=0 "
      "sortid=0 namemode=2 n_modifyp=0 n_member_addp=0 n_member_removep=0",
      "notifychannelgrouplist cgid=5 name=Op type=2 iconid=0 savedb=1 sortid=7 namemode=0 n_modifyp=75 "
      "n_member_addp=50 n_member_removep=40",
      catalogue,
  });
  std::vector<std::string> lines;
  for (const auto& text : events.remoteAppTexts()) {
    json value = json::parse(text);
    // Server errors are no list events and would make the golden file depend on them.
    if (value["type"] == "serverError") continue;
    if (value["type"] == "permissionList") {
      // A reference, so that sorting changes `value` itself and the dump below has the sorted
      // rows.
      auto& rows = value["payload"]["data"];
      std::sort(rows.begin(), rows.end(), [](const json& a, const json& b) { return a["id"] < b["id"]; });
      lines.push_back(value.dump());
    } else {
      // Kept as sent, not dumped again, so escaping and layout are compared character by
      // character.
      lines.push_back(text);
    }
  }
  // The lines stay in order of arrival, so reordering the notifications above changes the expected
  // file.
  testing::scripted::expectGolden("list_events.jsonl", lines);
}

TEST_F(Server_List_Events, TheOtherListsFillTheirBuffers) {
  // `token_created=x` is no number and must read as 0. The userinfo literal is split before B
  // because B is a hex digit and would otherwise extend the `\xBF` escape. Its bytes C3 and BF are
  // 195 and 191, which as signed 8-bit numbers are -61 and -65.
  const auto records = exchange({
      "notifytokenlist token=key\\sone token_type=0 token_id1=18446744073709551615 token_id2=0 "
      "token_created=1600000000 token_description=for\\sadmins|token=key2 token_type=1 token_id1=5 token_id2=3 "
      "token_created=x token_description",
      "notifyclientdblist count=42 cldbid=7 client_unique_identifier=u7= client_nickname=Seven "
      "client_lastconnected=20 client_totalconnections=30 client_description=desc client_created=10 "
      "client_lastip=1.2.3.4",
      "notifyclientdbfind cldbid=8 client_unique_identifier=u8= client_nickname=Eight client_lastconnected=40 "
      "client_totalconnections=50 client_lastip=::1",
      "notifyservertemppasswordlist nickname=Ann uid=ann= desc=guests pw_clear=secret start=1 end=2 "
      "tcid=18446744073709551615 tcpw=chan",
      "notifyintegrationlist type=3 integrationid=id1 userinfo=A\xC3\xBF" "B|type=4 integrationid=id2 userinfo",
  });
  // Only the ban list speaks to the page.
  for (const auto& r : records) EXPECT_NE(r.value("sink", ""), "dispatchEvent") << r.dump();
  withRecord([&](Connection& c) {
    EXPECT_EQ(pageForm(c.takePrivilegeKeyList()),
              json::parse(R"([{"key":"key one","type":0,"groupId":"18446744073709551615","channelId":"0",)"
                          R"("created":1600000000,"description":"for admins"},)"
                          R"({"key":"key2","type":1,"groupId":"5","channelId":"3","created":0,"description":""}])"));
    // The total is the server's count, 42, and not the number of rows received, which is one.
    const auto [total, clients] = c.buildDatabaseClientList();
    EXPECT_EQ(total, 42u);
    EXPECT_EQ(pageForm(clients), json::parse(R"([{"id":7,"uid":"u7=","lastNickname":"Seven","created":10,)"
                                             R"("lastConnected":20,"totalConnections":30,"description":"desc",)"
                                             R"("ip":"1.2.3.4"}])"));
    // Search results have no created or description member, unlike the database list above.
    EXPECT_EQ(pageForm(c.buildDatabaseSearchResultList()),
              json::parse(R"([{"id":8,"uid":"u8=","lastNickname":"Eight","lastConnected":40,"totalConnections":50,)"
                          R"("ip":"::1"}])"));
    EXPECT_EQ(pageForm(c.getTemporaryPasswordList()),
              json::parse(R"([{"creator_nickname":"Ann","creator_uid":"ann=","description":"guests",)"
                          R"("password":"secret","channel_id":"18446744073709551615","channel_pw":"chan",)"
                          R"("start":1,"end":2}])"));
    // The user information's bytes, each as a signed 8-bit number.
    EXPECT_EQ(pageForm(c.buildIntegrationList()),
              json::parse(R"([{"type":3,"info":[65,-61,-65,66]},{"type":4,"info":[]}])"));
  });
  // The next integration list replaces the finished one.
  exchange({"notifyintegrationlist type=5 integrationid=id3 userinfo=C"});
  // If the two earlier rows had stayed, three entries would come back here; 67 is the byte of "C".
  withRecord([&](Connection& c) {
    EXPECT_EQ(pageForm(c.buildIntegrationList()), json::parse(R"([{"type":5,"info":[67]}])"));
  });
}

TEST_F(Server_List_Events, AConnectionTheStoreDoesNotKnowKeepsNothingAndSendsNothing) {
  Log_Capture log;
  // Only the bridge's record goes; the library still delivers the notifications, so the handlers
  // run and fail to find it.
  events.connections.erase(id);
  const auto records = exchange({"notifyclientdblist count=3 cldbid=7 client_unique_identifier=u client_nickname=n "
                                 "client_lastconnected=1 client_totalconnections=1 client_description",
                                 "notifybanlist count=1 " + banRow(1)});
  // `value` with a default, because a record of another sink operation may have no event member.
  for (const auto& r : records) EXPECT_NE(r.value("event", ""), "banList");
  std::vector<std::string> errors;
  for (const auto& line : log.lines()) {
    // `rfind` from position 0 tests the prefix, which keeps lines of other levels out of the
    // comparison.
    if (line.rfind("error ", 0) == 0) errors.push_back(line);
  }
  const std::string suffix = ": Didn't find connection for id " + std::to_string(id);
  // One line for the row and one for the end of the client list, although its count says 3; the
  // ban list also logs twice, both times under the same name.
  EXPECT_EQ(errors, (std::vector<std::string>{"error onClientDatabaseListEvent" + suffix,
                                              "error onClientDatabaseListFinishedEvent" + suffix,
                                              "error banList" + suffix, "error banList" + suffix}));
}

}  // namespace
}  // namespace com::velmora::client::ui::clientlib
