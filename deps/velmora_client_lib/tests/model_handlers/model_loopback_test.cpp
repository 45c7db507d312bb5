// The server connection handler with its model handlers on a real connection to the test voice server, in both
// handshake modes: the server's channel list, the own client entering view and the end of the list arrive over
// the wire (split and compressed as the server sends them), the connection becomes established and asks for the
// server's properties, and scripted notifications give the host's callback sequence and keep the tree equal to
// the server's.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "test_tools.h"
#include "voice_server_process.h"
#include "velmcrypto/src/keychain/built_in_roots.h"
#include "velmcrypto/src/keychain/ed25519.h"
#include "velmora_client_lib/src/net/udpclient.h"
#include "velmora_client_lib/src/packet_handler_transport.h"
#include "velmora_client_lib/src/servercon_model_events.h"
#include "velmora_client_lib/src/servercon_model_handlers.h"
#include "velmora_client_lib/src/serverconnectionhandler.h"
#include "velmora_common_lib/src/commandbuilder.h"
#include "velmora_common_lib/src/crypto_registry.h"
#include "velmora_common_lib/src/ecckeypair.h"
#include "velmora_common_lib/src/randomnumber.h"
#include "velmora_common_lib/src/variables_groups.h"

namespace velmora_test {
namespace {

using namespace com::velmora;
using nlohmann::json;

const std::string kRootPrivateHex = "1f2e3d4c5b6a79880102030405060708090a0b0c0d0e0f101112131415161718";

void trust_test_root() {
    const std::string scalar = from_hex(kRootPrivateHex);
    com::velmora3::vl3cert::Trust_Anchor_Settings anchors;
    com::velmora3::vl3cert::public_from_private(anchors.root.data, reinterpret_cast<const uint8_t*>(scalar.data()));
    com::velmora3::vl3cert::apply_trust_anchor_settings(anchors);
}

template <typename Predicate>
bool eventually(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// What the host's callback entries heard, one line per call (the entries are plain functions, so the journal
// is process-wide). Calls for another connection id than the test's are counted apart.
struct Host_Journal {
    std::mutex lock;
    std::vector<std::string> calls;
    int wrongConnectionIds = 0;

    void add(uint64_t sch, std::string line) {
        std::lock_guard guard(lock);
        if (sch != kConnectionId) ++wrongConnectionIds;
        calls.push_back(std::move(line));
    }
    std::vector<std::string> snapshot() {
        std::lock_guard guard(lock);
        return calls;
    }
    void clear() {
        std::lock_guard guard(lock);
        calls.clear();
    }
    static constexpr uint64_t kConnectionId = 11;
};
Host_Journal g_journal;

std::string text(const char* value) { return value ? value : "<null>"; }
std::string by(uint16_t id, const char* name, const char* uid) {
    return " by " + std::to_string(id) + " '" + text(name) + "' '" + text(uid) + "'";
}
std::string move(uint16_t clid, uint64_t from, uint64_t to, uint32_t vis) {
    return std::to_string(clid) + " " + std::to_string(from) + "->" + std::to_string(to) + " v" + std::to_string(vis);
}

// The callback tables with the entries the connection and its model handlers use in this test.
void fill_tables(ClientUIFunctions& ui, ClientUIFunctionsRare& rare) {
    ui.onConnectionStatusChangedEvent = [](uint64_t sch, int32_t status, uint32_t error) {
        g_journal.add(sch, "status " + std::to_string(status) + " " + std::to_string(error));
    };
    ui.onChannelListEntryEvent = ([](uint64_t sch, uint64_t cid, uint64_t cpid) {
        g_journal.add(sch, "channelListEntry " + std::to_string(cid) + " " + std::to_string(cpid));
    });
    ui.onChannelCreatedEvent = ([](uint64_t sch, uint64_t cid, uint64_t cpid, uint16_t id, const char* n, const char* u) {
        g_journal.add(sch, "channelCreated " + std::to_string(cid) + " " + std::to_string(cpid) + by(id, n, u));
    });
    ui.onChannelDeletedEvent = ([](uint64_t sch, uint64_t cid, uint16_t id, const char* n, const char* u) {
        g_journal.add(sch, "channelDeleted " + std::to_string(cid) + by(id, n, u));
    });
    ui.onChannelMoveEvent = ([](uint64_t sch, uint64_t cid, uint64_t cpid, uint16_t id, const char* n, const char* u) {
        g_journal.add(sch, "channelMoved " + std::to_string(cid) + " " + std::to_string(cpid) + by(id, n, u));
    });
    ui.onChannelEditedEvent = ([](uint64_t sch, uint64_t cid, uint16_t id, const char* n, const char* u) {
        g_journal.add(sch, "channelEdited " + std::to_string(cid) + by(id, n, u));
    });
    ui.onClientMoveEvent = ([](uint64_t sch, uint16_t clid, uint64_t from, uint64_t to, uint32_t vis, const char* m) {
        g_journal.add(sch, "clientMove " + move(clid, from, to, vis) + " '" + text(m) + "'");
    });
    ui.onClientMoveSubscriptionEvent = ([](uint64_t sch, uint16_t clid, uint64_t from, uint64_t to, uint32_t vis) {
        g_journal.add(sch, "clientMoveSubscription " + move(clid, from, to, vis));
    });
    ui.onClientMoveMovedEvent = ([](uint64_t sch, uint16_t clid, uint64_t from, uint64_t to, uint32_t vis, uint16_t id,
                                       const char* n, const char* u, const char* m) {
        g_journal.add(sch, "clientMoveMoved " + move(clid, from, to, vis) + by(id, n, u) + " '" + text(m) + "'");
    });
    ui.onChannelSubscribeEvent = ([](uint64_t sch, uint64_t cid) { g_journal.add(sch, "subscribe " + std::to_string(cid)); });
    ui.onChannelSubscribeFinishedEvent = ([](uint64_t sch) { g_journal.add(sch, "subscribeFinished"); });
    ui.onChannelUnsubscribeEvent = ([](uint64_t sch, uint64_t cid) { g_journal.add(sch, "unsubscribe " + std::to_string(cid)); });
    ui.onChannelUnsubscribeFinishedEvent = ([](uint64_t sch) { g_journal.add(sch, "unsubscribeFinished"); });
    rare.onRawCommandEvent = [](uint64_t sch, const char* command) {
        g_journal.add(sch, std::string("forwarded ") + command);
    };
}

// The server's channel tree of this test: 100 top-level channels (the first the default one), 50 below
// channel 2; the list comes as two channellist commands of 75 channels.
std::string channelListText(int first, int last) {
    CommandBuilder list("channellist");
    for (int cid = first; cid <= last; ++cid) {
        if (cid != first) list.nextGroup();
        list.addParam("cid", static_cast<uint64_t>(cid));
        list.addParam("cpid", static_cast<uint64_t>(cid <= 100 ? 0 : 2));
        list.addParam("channel_name", "Channel " + std::to_string(cid), true);
        list.addParam("channel_topic", "topic | of / channel " + std::to_string(cid), true);
        list.addParam("channel_flag_permanent", true);
        if (cid == 1) list.addParam("channel_flag_default", true);
    }
    return list.toString();
}

// Channels by id, each with parent, name and clients: the picture to compare with the server's.
std::string treeById(ChanClients& tree) {
    std::vector<ChannelID> ids;
    tree.getChannelIDList(ids);
    std::sort(ids.begin(), ids.end());
    std::ostringstream out;
    for (ChannelID cid : ids) {
        Channel* c = tree.getChannel(cid).get();
        out << cid << "<" << c->getParentChannelID() << " " << c->getVariableAsString(CHANNEL_NAME) << " [";
        for (uint16_t clid : c->getChannelClientIDs()) out << " " << clid;
        out << " ]\n";
    }
    return out.str();
}

class Model_Loopback_Test : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        register_crypto_descriptors();
        trust_test_root();
        g_journal.clear();
        fill_tables(ui, rare);
        udp.start();
        Server_Connection_Services services;
        services.transport = packet_handler_transport_factory(udp);
        connection = std::make_unique<ServerConnectionHandler>(Host_Journal::kConnectionId, &ui, &rare, nullptr,
                                                               random, 0, forwarded, services, result);
        ASSERT_EQ(result, 0u);
    }
    void TearDown() override {
        connection.reset();
        udp.stop();
    }

    RandomNumberVLPWrapper random;
    UDPClient udp{2, nullptr, nullptr};
    ClientUIFunctions ui{};
    ClientUIFunctionsRare rare{};
    std::set<std::string> forwarded;
    uint32_t result = 99;
    std::unique_ptr<ServerConnectionHandler> connection;
};

TEST_P(Model_Loopback_Test, ChannelListEstablishesTheConnectionAndNotificationsKeepTheTreeEqualToTheServers) {
    Voice_Server_Process::Options options;
    options.max_seconds = 60;
    const json afterInit = json::array({
        channelListText(1, 75),
        channelListText(76, 150),
        "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=2 client_nickname=tester client_unique_identifier=me=",
        "notifycliententerview cfid=0 ctid=4 reasonid=2 clid=8 client_nickname=Watcher client_unique_identifier=w=",
        "channellistfinished",
    });
    options.config = {{"init", {{"level", 50}}},
                      {"session", {{"compress", true}}},
                      {"handshake", {{"mode", GetParam()}, {"root_private_hex", kRootPrivateHex}, {"after_initserver", afterInit}}}};
    Voice_Server_Process server(options);

    auto identity = std::make_unique<EccKeyPair>();
    identity->create(random.get());
    ASSERT_EQ(connection->startConnection(std::move(identity), 0, "127.0.0.1", server.port(), "tester", "", "", "",
                                          "hw", std::nullopt),
              0u);
    // The status changes just before its report: wait for the report.
    ASSERT_TRUE(eventually([&] {
        const auto seen = g_journal.snapshot();
        return !seen.empty() && seen.back() == "status 4 0";
    })) << "connection status " << connection->getConnectStatus();
    EXPECT_EQ(connection->getClientID(), 2);

    // Connecting, connected; the channel list, the own client entering view, channellistfinished; then
    // established, then the request for the server's properties.
    std::vector<std::string> expected = {"status 1 0", "status 2 0"};
    for (int cid = 1; cid <= 75; ++cid) expected.push_back("channelListEntry " + std::to_string(cid) + " 0");
    expected.push_back("status 3 0");
    for (int cid = 76; cid <= 150; ++cid) {
        expected.push_back("channelListEntry " + std::to_string(cid) + (cid <= 100 ? " 0" : " 2"));
    }
    expected.insert(expected.end(), {"clientMove 2 0->1 v0 ''", "clientMoveSubscription 8 0->4 v0", "status 4 0"});
    EXPECT_EQ(g_journal.snapshot(), expected);
    EXPECT_TRUE(server.wait_for("command", std::chrono::seconds(10), [](const json& e) {
        return e["text"] == "servergetvariables";
    }));

    const std::vector<std::string> script = {
        "notifychannelcreated cid=1000 cpid=1 channel_name=Created channel_flag_permanent=1 invokerid=2 "
        "invokername=tester invokeruid=me=",
        "notifychanneledited cid=1000 channel_name=Renamed reasonid=10 invokerid=0 invokername=Server",
        "notifychannelmoved cid=1000 cpid=2 order=0 invokerid=0 invokername=Server",
        "notifycliententerview cfid=0 ctid=3 reasonid=0 clid=7 client_nickname=Visitor client_unique_identifier=v=",
        "notifyclientmoved ctid=1000 reasonid=1 invokerid=2 invokername=tester invokeruid=me= clid=7",
        "notifychannelsubscribed cid=5 es=10|cid=6",
        "notifychannelunsubscribed cid=4",
        "notifyclientleftview cfid=1000 ctid=0 reasonid=8 reasonmsg=bye clid=7",
        "notifychanneldeleted invokerid=0 invokername=Server cid=1000",
        "notifychannelcreated cid=1001 cpid=1 channel_name=Last channel_flag_permanent=1 invokerid=0 "
        "invokername=Server",
    };
    g_journal.clear();
    for (const std::string& line : script) {
        ASSERT_TRUE(server.request({{"cmd", "send"}, {"text", line}})) << line;
    }
    ASSERT_TRUE(eventually([&] {
        const auto seen = g_journal.snapshot();
        return !seen.empty() && seen.back().rfind("channelCreated 1001", 0) == 0;
    }));
    const std::vector<std::string> scripted = {
        "channelCreated 1000 1 by 2 'tester' 'me='",
        "channelEdited 1000 by 0 'Server' ''",
        "channelMoved 1000 2 by 0 'Server' ''",
        "clientMove 7 0->3 v0 ''",
        "clientMoveMoved 7 3->1000 v1 by 2 'tester' 'me=' ''",
        "subscribe 5", "subscribe 6", "subscribeFinished",
        "forwarded notifyclientleftview cfid=4 ctid=0 reasonid=2 clid=8|", "unsubscribe 4", "unsubscribeFinished",
        "clientMove 7 1000->0 v2 'bye'",
        "channelDeleted 1000 by 0 'Server' ''",
        "channelCreated 1001 1 by 0 'Server' ''",
    };
    EXPECT_EQ(g_journal.snapshot(), scripted);
    EXPECT_EQ(g_journal.wrongConnectionIds, 0);

    // The server's tree after the script.
    std::ostringstream serverTree;
    for (int cid = 1; cid <= 150; ++cid) {
        serverTree << cid << "<" << (cid <= 100 ? 0 : 2) << " Channel " << cid << " [" << (cid == 1 ? " 2" : "")
                   << " ]\n";
    }
    serverTree << "1001<1 Last [ ]\n";
    {
        auto lock = connection->lockModel();
        ChanClients* tree = connection->model().chanClients();
        ASSERT_NE(tree, nullptr);
        EXPECT_EQ(treeById(*tree), serverTree.str());
        EXPECT_EQ(tree->getChannel(7).get()->getVariableAsString(CHANNEL_TOPIC), "topic | of / channel 7");
        EXPECT_TRUE(tree->getChannel(5).get()->getVariableAsBool(CHANNEL_FLAG_ARE_SUBSCRIBED));
        EXPECT_FALSE(tree->getChannel(4).get()->getVariableAsBool(CHANNEL_FLAG_ARE_SUBSCRIBED));
        EXPECT_EQ(connection->model().ownChannelID(), 1u);
    }
    EXPECT_EQ(connection->getConnectStatus(), STATUS_CONNECTION_ESTABLISHED);

    // The own client leaving view ends the connection: the tree goes with it.
    g_journal.clear();
    ASSERT_TRUE(server.request({{"cmd", "send"}, {"text", "notifyclientleftview cfid=1 ctid=0 reasonid=8 reasonmsg=bye clid=2"}}));
    ASSERT_TRUE(eventually([&] {
        const auto seen = g_journal.snapshot();
        return !seen.empty() && seen.back() == "status 0 0";
    }));
    EXPECT_EQ(connection->getConnectStatus(), STATUS_DISCONNECTED);
    EXPECT_EQ(connection->getClientID(), 0);
    auto lock = connection->lockModel();
    EXPECT_EQ(connection->model().chanClients(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(HandshakeModes, Model_Loopback_Test, ::testing::Values(2, 3),
                         [](const ::testing::TestParamInfo<int>& info) { return "mode" + std::to_string(info.param); });

}  // namespace
}  // namespace velmora_test
