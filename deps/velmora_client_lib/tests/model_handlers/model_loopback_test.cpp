// The model handlers on a real connection to the test voice server: the server's channel list, the own client
// entering the view and the end of the list arrive over the wire (split and compressed as the server sends
// them), the connection becomes established and asks for the server's properties, and scripted notifications
// keep the tree equal to the server's.
//
// The handlers are wired into the connection through its public registration of command parsers, with a host
// that keeps the status steps of the model side itself (the connection stays at STATUS_CONNECTED) and sends
// through the connection.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <sstream>
#include <thread>

#include "test_tools.h"
#include "velmcrypto/src/keychain/built_in_roots.h"
#include "velmcrypto/src/keychain/ed25519.h"
#include "velmora_client_lib/src/net/udpclient.h"
#include "velmora_client_lib/src/packet_handler_transport.h"
#include "velmora_client_lib/src/servercon_model_handlers.h"
#include "velmora_client_lib/src/serverconnectionhandler.h"
#include "velmora_client_lib/tests/mock/recording_model_host.h"
#include "velmora_common_lib/src/commandbuilder.h"
#include "velmora_common_lib/src/crypto_registry.h"
#include "velmora_common_lib/src/ecckeypair.h"
#include "velmora_common_lib/src/randomnumber.h"
#include "velmora_common_lib/src/variables_groups.h"
#include "velmora_common_lib/tests/tools/voice_server_process.h"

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

// The recording host, talking to the server through a real connection.
class Connection_Model_Host : public Recording_Model_Host {
public:
    ServerConnectionHandler* connection = nullptr;
    uint16_t clientID() const override { return connection->getClientIDUnlocked(); }
    uint32_t sendCommand(const CommandBuilder& command) override {
        Recording_Model_Host::sendCommand(command);
        return connection->sendCommand(command, nullptr, nullptr, false, false);
    }
};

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

class Model_Loopback_Test : public ::testing::Test {
protected:
    void SetUp() override {
        register_crypto_descriptors();
        trust_test_root();
        udp.start();
        Server_Connection_Services services;
        services.transport = packet_handler_transport_factory(udp);
        connection = std::make_unique<ServerConnectionHandler>(11, &ui, &rare, nullptr, random, 0, forwarded, services,
                                                               result);
        ASSERT_EQ(result, 0u);
        host.id = 11;
        host.connection = connection.get();
        for (const auto& [word, method] : Server_Model_Handlers::commandTable()) {
            const auto handlerMethod = method;
            ASSERT_TRUE(connection->registerCommandParser(
                word, [this, handlerMethod](ParameterParser& command, uint64_t) -> video::Command_Parse_Result {
                    std::lock_guard<std::recursive_mutex> lock(host.handler);
                    const uint32_t error = (model.*handlerMethod)(command);
                    if (error != 0) return std::error_code(static_cast<int>(error), std::generic_category());
                    return video::Any_Successful_Parse_Result{};
                }));
        }
    }
    void TearDown() override {
        connection.reset();
        udp.stop();
    }

    std::vector<std::string> calls() {
        std::lock_guard<std::recursive_mutex> lock(host.handler);
        return host.calls;
    }

    RandomNumberVLPWrapper random;
    UDPClient udp{2, nullptr, nullptr};
    ClientUIFunctions ui{};
    ClientUIFunctionsRare rare{};
    std::set<std::string> forwarded;
    uint32_t result = 99;
    std::unique_ptr<ServerConnectionHandler> connection;
    Connection_Model_Host host;
    Server_Model_Handlers model{host, host};
};

TEST_F(Model_Loopback_Test, ChannelListEstablishesTheConnectionAndNotificationsKeepTheTreeEqualToTheServers) {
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
                      {"handshake", {{"mode", 3}, {"root_private_hex", kRootPrivateHex}, {"after_initserver", afterInit}}}};
    Voice_Server_Process server(options);

    auto identity = std::make_unique<EccKeyPair>();
    identity->create(random.get());
    ASSERT_EQ(connection->startConnection(std::move(identity), 0, "127.0.0.1", server.port(), "tester", "", "", "",
                                          "hw", std::nullopt),
              0u);
    ASSERT_TRUE(eventually([&] { return host.status.load() == STATUS_CONNECTION_ESTABLISHED; }))
        << "model status " << host.status.load() << ", connection status " << connection->getConnectStatus();

    // channellist, the own client entering view, channellistfinished; then established, then the request.
    std::vector<std::string> expected;
    for (int cid = 1; cid <= 75; ++cid) expected.push_back("channelListEntry " + std::to_string(cid) + " 0");
    expected.push_back("status 3 0");
    for (int cid = 76; cid <= 150; ++cid) {
        expected.push_back("channelListEntry " + std::to_string(cid) + (cid <= 100 ? " 0" : " 2"));
    }
    expected.insert(expected.end(), {"recordMove 2 0 0 1", "clientMove 2 0->1 v0 ''", "moveBatch",
                                     "recordMove 8 0 0 4", "clientMoveSubscription 8 0->4 v0", "moveBatch",
                                     "status 4 0", "send servergetvariables"});
    EXPECT_EQ(calls(), expected);
    EXPECT_TRUE(server.wait_for("command", std::chrono::seconds(10), [](const json& e) {
        return e["text"] == "servergetvariables";
    }));
    EXPECT_EQ(host.wrongConnectionIds, 0);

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
    {
        std::lock_guard<std::recursive_mutex> lock(host.handler);
        host.calls.clear();
    }
    for (const std::string& text : script) {
        ASSERT_TRUE(server.request({{"cmd", "send"}, {"text", text}})) << text;
    }
    ASSERT_TRUE(eventually([&] {
        const auto seen = calls();
        return !seen.empty() && seen.back().rfind("channelCreated 1001", 0) == 0;
    }));
    const std::vector<std::string> scripted = {
        "channelCreated 1000 1 by 2 'tester' 'me='",
        "channelEdited 1000 by 0 'Server' ''",
        "channelMoved 1000 2 by 0 'Server' ''",
        "recordMove 7 0 0 3", "clientMove 7 0->3 v0 ''", "moveBatch",
        "recordMove 7 1 3 1000", "clientMoveMoved 7 3->1000 v1 by 2 'tester' 'me=' ''", "resetDecoder 7 0", "moveBatch",
        "subscribe 5", "subscribe 6", "subscribeFinished",
        "forwarded notifyclientleftview cfid=4 ctid=0 reasonid=2 clid=8|", "unsubscribe 4", "unsubscribeFinished",
        "recordMove 7 2 1000 0", "clientMove 7 1000->0 v2 'bye'", "resetDecoder 7 0", "removePlaybackClient 7",
        "moveBatch",
        "channelDeleted 1000 by 0 'Server' ''",
        "channelCreated 1001 1 by 0 'Server' ''",
    };
    EXPECT_EQ(calls(), scripted);

    // The server's tree after the script.
    std::ostringstream serverTree;
    for (int cid = 1; cid <= 150; ++cid) {
        serverTree << cid << "<" << (cid <= 100 ? 0 : 2) << " Channel " << cid << " [" << (cid == 1 ? " 2" : "")
                   << " ]\n";
    }
    serverTree << "1001<1 Last [ ]\n";
    std::lock_guard<std::recursive_mutex> lock(host.handler);
    ChanClients* tree = model.chanClients();
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(treeById(*tree), serverTree.str());
    EXPECT_EQ(tree->getChannel(7).get()->getVariableAsString(CHANNEL_TOPIC), "topic | of / channel 7");
    EXPECT_TRUE(tree->getChannel(5).get()->getVariableAsBool(CHANNEL_FLAG_ARE_SUBSCRIBED));
    EXPECT_FALSE(tree->getChannel(4).get()->getVariableAsBool(CHANNEL_FLAG_ARE_SUBSCRIBED));
    EXPECT_EQ(model.ownChannelID(), 1u);
    EXPECT_EQ(connection->getConnectStatus(), STATUS_CONNECTED);
}

}  // namespace
}  // namespace velmora_test
