#include "clientlib_fixture.h"

namespace com::velmora::client_test {

Library_Test::Library_Test() = default;
Library_Test::~Library_Test() = default;

void Library_Test::SetUp() {
    register_crypto_descriptors();
    UI_Journal::instance().clear();
    record = std::make_shared<Transport_Record>();
}

void Library_Test::TearDown() { vl3client_destroyClientLib(); }

uint32_t Library_Test::init(const ClientUIFunctions* functions, const ClientUIFunctionsRare* rare, int32_t logFlags,
                            const char* logFolder) {
    clientlib::Client_Lib_Neighbours neighbours;
    neighbours.transport = recording_transport_factory(record);
    neighbours.wallClock = [this] { return wallSeconds.load(); };
    neighbours.audio = audioLayer;
    neighbours.fileManager = fileTransfers;
    return clientlib::init_client_lib(functions ? functions : &ui, rare ? rare : &uiRare, logFlags, logFolder,
                                      nullptr, std::move(neighbours));
}

std::shared_ptr<ServerConnectionHandler> Library_Test::handler(uint64_t id) {
    uint32_t error = 0;
    auto* library = clientlib::library_instance();
    return library ? library->get_server_connection_handler(id, error) : nullptr;
}

std::string Library_Test::newIdentity() {
    char* text = nullptr;
    EXPECT_EQ(vl3client_createIdentity(&text), 0u);
    std::string out = text ? text : "";
    freeMemory(text);
    return out;
}

void Library_Test::deliver(uint64_t id, const std::string& text) {
    const auto sender =
        VL_Endpoint_Both::fromUdpEndpoint(boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                                                        9987));
    handler(id)->receiveCommand(IncomingPacket::makeLocalCommand(text, 1, sender), nullptr, 0, 0);
}

uint64_t Library_Test::connected(bool established, int protocolVersion) {
    uint64_t id = 0;
    EXPECT_EQ(vl3client_createServerConnectionHandler(0, &id), 0u);
    EXPECT_EQ(vl3client_startConnection(id, newIdentity().c_str(), "127.0.0.1", 9987, "me", nullptr, 0, "", "",
                                        "hw"),
              0u);
    EXPECT_EQ(static_cast<I_Handshake_Host&>(*handler(id)).sendClientInit(), 0u);
    std::string initserver = kLibraryInitserver;
    initserver.replace(initserver.find("pv=8"), 4, "pv=" + std::to_string(protocolVersion));
    deliver(id, initserver);
    if (established) {
        deliver(id, "channellist cid=1 cpid=0 channel_name=Lobby channel_flag_default=1 channel_flag_permanent=1");
        deliver(id, "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=5 client_nickname=me");
        deliver(id, "channellistfinished");
    }
    EXPECT_EQ(handler(id)->getConnectStatus(), established ? STATUS_CONNECTION_ESTABLISHED : STATUS_CONNECTED);
    record->clearSent();
    UI_Journal::instance().clear();
    return id;
}

}  // namespace com::velmora::client_test
