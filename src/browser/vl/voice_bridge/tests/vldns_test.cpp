// The browser side's server-name lookup with dnsmasq as its only resolver (no fallback servers): a voice
// service record that leads to the test voice server, DNS-only answers, refused addresses answered later on
// the lookup's own thread, and an end that waits for that thread.
#include <gtest/gtest.h>

#include <boost/asio/ip/udp.hpp>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "bridge_loopback.h"
#include "dnsmasq_process.h"
#include "https_service_process.h"
#include "test_tools.h"
#include "velmora_vldns/tests/vldns_fixture.h"
#include "voice_bridge/vldns.h"

namespace com::velmora::client::ui::vldns {
namespace {

namespace lib = ::com::velmora::vldns;

// A host name with a port that is no number.
constexpr const char* kInvalid = "voice.vltest:port";

// One callback's arguments, with the thread it ran on.
struct Answer {
  std::vector<VLDNSHostTuple> hosts;
  std::string text;
  uint32_t error = 99;
  bool flag = true;
  std::thread::id thread;
};

class Answers {
 public:
  Lookup_Callback callback() {
    return [this](std::vector<VLDNSHostTuple> hosts, std::string text, uint32_t error, bool flag) {
      std::lock_guard lock(m_mutex);
      m_answers.push_back({std::move(hosts), std::move(text), error, flag, std::this_thread::get_id()});
      m_changed.notify_all();
    };
  }
  std::optional<Answer> next(std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(m_mutex);
    if (!m_changed.wait_for(lock, limit, [&] { return m_answers.size() > m_taken; })) return std::nullopt;
    return m_answers[m_taken++];
  }
  size_t count() {
    std::lock_guard lock(m_mutex);
    return m_answers.size();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Answer> m_answers;
  size_t m_taken = 0;
};

lib::VLDNSClient_Settings settingsFor(uint16_t dnsPort, std::chrono::milliseconds timeout = std::chrono::seconds(2)) {
  lib::VLDNSClient_Settings settings;
  settings.resolver = velmora_test::loopback_settings(dnsPort, timeout, 1);
  settings.lookup_port = 1;  // nothing listens there: the lookup protocol finds no server
  return settings;
}

std::unique_ptr<VLDNS> makeLookup(const lib::VLDNSClient_Settings& settings) {
  return std::make_unique<VLDNS>(Named_Server_Lookup_Info{}, Named_Server_Lookup_Info{}, httpClientFactory(),
                                 settings, [] { return lib::Ip_Families{true, true}; });
}

TEST(Vldns_Test, DnsOnlyAnswersCarryPortZeroAndNoFlagInTheResolversOrder) {
  velmora_test::Dnsmasq_Options zone;
  zone.records = {"--host-record=both.vltest,127.0.0.61,2001:db8::61"};
  velmora_test::Dnsmasq_Process dns(zone);
  auto lookup = makeLookup(settingsFor(dns.port()));
  Answers answers;
  lookup->lookup_dns_only("both.vltest", answers.callback());
  const auto answer = answers.next();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->error, 0u);
  EXPECT_FALSE(answer->flag);
  ASSERT_EQ(answer->hosts.size(), 2u);
  EXPECT_EQ(answer->hosts[0], (VLDNSHostTuple{"2001:db8::61", 0}));
  EXPECT_EQ(answer->hosts[1], (VLDNSHostTuple{"127.0.0.61", 0}));
  EXPECT_NE(answer->thread, std::this_thread::get_id());

  lookup->lookup_dns_only("missing.vltest", answers.callback());
  const auto missing = answers.next();
  ASSERT_TRUE(missing);
  EXPECT_NE(missing->error, 0u);
  EXPECT_TRUE(missing->hosts.empty());
}

TEST(Vldns_Test, AnInvalidAddressGetsError2AfterTheCallOnTheLookupsThread) {
  auto lookup = makeLookup(settingsFor(velmora_test::free_port(true)));
  ASSERT_EQ(VLDNS::parseAddress(kInvalid).type, Address_Checker::Invalid);
  Answers answers;
  // Answered inside the call means answered on the caller's thread before the call returned; the lookup's
  // own thread may well answer before the caller gets to its next line, which is no answer inside the call.
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> returned{false};
  std::atomic<bool> answeredInside{false};
  lookup->lookup(kInvalid, [&, caller, callback = answers.callback()](std::vector<VLDNSHostTuple> hosts,
                                                                 std::string text, uint32_t error, bool flag) {
    answeredInside = std::this_thread::get_id() == caller && !returned.load();
    callback(std::move(hosts), std::move(text), error, flag);
  });
  returned = true;
  const auto answer = answers.next();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->error, 2u);
  EXPECT_TRUE(answer->hosts.empty());
  EXPECT_EQ(answer->text, "");
  EXPECT_FALSE(answer->flag);
  EXPECT_NE(answer->thread, std::this_thread::get_id());
  // The thread is the lookup's: the same for a second answer.
  lookup->lookup(kInvalid, answers.callback());
  const auto second = answers.next();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->thread, answer->thread);
  EXPECT_FALSE(answeredInside);
}

TEST(Vldns_Test, AddressesAreClassifiedAtOnceWhileALookupWaitsAndTheEndWaitsForTheThread) {
  // A resolver that never answers.
  boost::asio::io_context io;
  boost::asio::ip::udp::socket silent(io, boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  Answers answers;
  {
    auto lookup = makeLookup(settingsFor(silent.local_endpoint().port(), std::chrono::seconds(20)));
    lookup->lookup("waits.vltest", answers.callback());
    struct Case {
      const char* text;
      Address_Checker::Address_Type type;
      uint16_t port;
    };
    for (const Case& c : std::vector<Case>{{"127.0.0.1:4000", Address_Checker::IPv4, 4000},
                                           {"[::1]", Address_Checker::IPv6, 9987},
                                           {"voice.vltest:1", Address_Checker::DNS, 1},
                                           {kInvalid, Address_Checker::Invalid, 9987}}) {
      const auto parsed = VLDNS::parseAddress(c.text);
      EXPECT_EQ(parsed.type, c.type) << c.text;
      EXPECT_EQ(parsed.port, c.port) << c.text;
    }
    EXPECT_EQ(answers.count(), 0u);
  }
  // Destroyed while the question was open: whatever was answered was answered before the end returned.
  const size_t atEnd = answers.count();
  EXPECT_LE(atEnd, 1u);
  EXPECT_EQ(answers.count(), atEnd);
}

TEST(Vldns_Test, ANicknameIsAskedOfTheServicesOverTheProgramsHttpsClient) {
  // The lookup service does not know the name; the named-server service answers with two addresses.
  velmora_test::Https_Service_Process service({
      {"/named/lookup?name=NamedServer", {{"status", 200}, {"body", "127.0.0.71:9100\n[::1]:9101"}}},
  });
  ASSERT_TRUE(VLDNS::isServerNickname("NamedServer"));
  VLDNS lookup(Named_Server_Lookup_Info{service.url("/named")}, Named_Server_Lookup_Info{service.url("/lookup/")},
               httpClientFactory(velmora_test::loopback_certificate().cert_file),
               settingsFor(velmora_test::free_port(true)), [] { return lib::Ip_Families{true, true}; });
  Answers answers;
  lookup.lookup("NamedServer", answers.callback());
  const auto answer = answers.next();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->error, 0u);
  EXPECT_EQ(answer->hosts, (std::vector<VLDNSHostTuple>{{"::1", 9101}, {"127.0.0.71", 9100}}));
  EXPECT_EQ(answer->text, "NamedServer");
  EXPECT_NE(answer->thread, std::this_thread::get_id());
  EXPECT_EQ(service.paths(2), (std::vector<std::string>{"/lookup/NamedServer", "/named/lookup?name=NamedServer"}));
}

TEST(Vldns_Test, ANicknameServedByAnUntrustedCertificateIsNotFound) {
  velmora_test::Https_Service_Process service({
      {"/named/lookup?name=NamedServer", {{"status", 200}, {"body", "127.0.0.71:9100"}}},
  });
  // No trust anchor for the service's own certificate: neither service is believed, the name is not found.
  VLDNS lookup(Named_Server_Lookup_Info{service.url("/named")}, Named_Server_Lookup_Info{service.url("/lookup/")},
               httpClientFactory(), settingsFor(velmora_test::free_port(true)),
               [] { return lib::Ip_Families{true, true}; });
  Answers answers;
  lookup.lookup("NamedServer", answers.callback());
  const auto answer = answers.next();
  ASSERT_TRUE(answer);
  EXPECT_NE(answer->error, 0u);
  EXPECT_TRUE(answer->hosts.empty());
}

class Vldns_Connect_Test : public client::ui::clientlib::testing::Bridge_Loopback_Test {};

TEST_F(Vldns_Connect_Test, AServiceRecordLeadsToTheVoiceServerAndAConnectionWithIt) {
  auto server = startServer({{"after_initserver",
                              {"channellist cid=1 cpid=0 channel_name=Lobby channel_flag_permanent=1"
                               " channel_flag_default=1",
                               "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=2 client_nickname=tester"
                               " client_unique_identifier=me=",
                               "channellistfinished"}}});
  velmora_test::Dnsmasq_Options zone;
  zone.records = {"--srv-host=_vl3._udp.voice.vltest,target.vltest," + std::to_string(server->port()) + ",1,1",
                  "--host-record=target.vltest,127.0.0.1"};
  velmora_test::Dnsmasq_Process dns(zone);
  auto lookup = makeLookup(settingsFor(dns.port()));
  Answers answers;
  lookup->lookup("voice.vltest", answers.callback());
  const auto answer = answers.next();
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->error, 0u);
  ASSERT_FALSE(answer->hosts.empty());
  EXPECT_EQ(answer->hosts[0], (VLDNSHostTuple{"127.0.0.1", server->port()}));

  uint64_t id = 0;
  ASSERT_EQ(vl3client_createServerConnectionHandler(0, &id), 0u);
  events.connections.insert(id, std::make_unique<client::ui::Connection>(id));
  char* identity = nullptr;
  ASSERT_EQ(vl3client_createIdentity(&identity), 0u);
  EXPECT_EQ(vl3client_startConnection(id, identity, answer->hosts[0].host.c_str(), answer->hosts[0].port, "tester",
                                      nullptr, 0, "", "", "hw"),
            0u);
  freeMemory(identity);
  EXPECT_TRUE(client_test::eventually([&] { return status(id) == 4; })) << statusReports().dump();
  events.connections.erase(id);
}

}  // namespace
}  // namespace com::velmora::client::ui::vldns
