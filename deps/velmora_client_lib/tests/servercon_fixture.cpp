#include "servercon_fixture.h"

namespace com::velmora::client_test {

Server_Connection_Test::Server_Connection_Test() = default;
Server_Connection_Test::~Server_Connection_Test() = default;

void Server_Connection_Test::SetUp() {
    register_crypto_descriptors();
    UI_Journal::instance().clear();
    UI_Journal::instance().refuseServer = 0;
    makeHandler();
}

void Server_Connection_Test::TearDown() { handler.reset(); }

void Server_Connection_Test::makeHandler(std::vector<int32_t> families) {
    handler.reset();
    record = std::make_shared<Transport_Record>();
    record->families = std::move(families);
    Server_Connection_Services services;
    services.transport = recording_transport_factory(record);
    services.audio = &audio;
    services.fileManager = fileManager;
    services.screenshare = screenshare;
    services.wallClock = wallClock;
    services.modelClock = modelClock;
    services.readAccountIdentity = readAccountIdentity;
    services.deviceRetrySleep = [this](std::chrono::milliseconds wait) { retrySleeps.push_back(wait); };
    services.ioContext = ioContext;
    services.retryClock = retryClock;
    handler = std::make_unique<ServerConnectionHandler>(kHandlerId, &ui, &rare, nullptr, random, 0, forwarded,
                                                        services, result);
}

std::unique_ptr<EccKeyPair> Server_Connection_Test::identity() {
    auto key = std::make_unique<EccKeyPair>();
    key->create(random.get());
    return key;
}

uint32_t Server_Connection_Test::start(const std::string& address, const char* account, const std::string& nickname) {
    return handler->startConnection(identity(), 0, address, kServerPort, nickname, "", "", "", "hw", std::nullopt,
                                    Account_Signing_Text::copy_of(account));
}

VL_Endpoint_Both Server_Connection_Test::endpoint(const std::string& address, uint16_t port) {
    return VL_Endpoint_Both::fromUdpEndpoint(
        boost::asio::ip::udp::endpoint(boost::asio::ip::make_address(address), port));
}

void Server_Connection_Test::deliver(const std::string& text, const std::optional<VL_Endpoint_Both>& sender) {
    auto packet = IncomingPacket::makeLocalCommand(text, 1, sender ? *sender : endpoint("127.0.0.1"));
    handler->receiveCommand(std::move(packet), nullptr, 0, 0);
}

void Server_Connection_Test::agreeKeys() {
    const std::shared_ptr<Connection> connection = record->connection;
    ASSERT_TRUE(connection);
    connection->setCryptoMode(2);
    uint8_t secret[64] = {7, 7, 7};
    ASSERT_EQ(connection->initCryptoMode2(secret, "server"), 0);
}

void Server_Connection_Test::connect(const std::string& initserver, const std::string& address, bool withKeys) {
    ASSERT_EQ(start(address), 0u);
    // What the handshake does once the keys are agreed.
    if (withKeys) agreeKeys();
    ASSERT_EQ(static_cast<I_Handshake_Host&>(*handler).sendClientInit(), 0u);
    deliver(initserver, endpoint(address));
    ASSERT_EQ(handler->getConnectStatus(), STATUS_CONNECTED);
    record->clearSent();
    UI_Journal::instance().clear();
}

void Server_Connection_Test::establish() {
    if (handler->getConnectStatus() == STATUS_DISCONNECTED) connect();
    if (handler->getConnectStatus() == STATUS_CONNECTED) {
        deliver(velmora_test::kChannelList);
        deliver("notifycliententerview cfid=0 ctid=1 reasonid=0 clid=5 client_nickname=accepted "
                "client_unique_identifier=me=");
        deliver("notifycliententerview cfid=0 ctid=2 reasonid=0 clid=7 client_nickname=Bob "
                "client_unique_identifier=bob=");
        deliver("channellistfinished");
    }
    ASSERT_EQ(handler->getConnectStatus(), STATUS_CONNECTION_ESTABLISHED);
    record->clearSent();
    UI_Journal::instance().clear();
}

std::vector<UI_Call> Server_Connection_Test::calls(const std::string& entry) {
    return UI_Journal::instance().calls(entry);
}

std::vector<std::string> Server_Connection_Test::statusCalls() {
    std::vector<std::string> out;
    for (const auto& c : calls("ConnectStatusChange")) out.push_back(c.args[0] + "/" + c.args[1]);
    return out;
}

}  // namespace com::velmora::client_test
