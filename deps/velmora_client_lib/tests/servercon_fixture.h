// A server connection handler on a recording transport with recording callbacks, audio and file manager, and
// helpers that bring it to STATUS_CONNECTING or STATUS_CONNECTED and hand it commands as the server would.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "mock/recording_audio.h"
#include "model_handlers/model_fixture.h"
#include "mock/recording_transport.h"
#include "mock/recording_ui.h"
#include "velmlog/src/lib/log.h"
#include "recording_log_sink.h"
#include "velmora_client_lib/src/servercon_clientinit.h"
#include "velmora_client_lib/src/serverconnectionhandler.h"
#include "velmora_common_lib/src/crypto_registry.h"
#include "velmora_common_lib/src/ecckeypair.h"
#include "velmora_common_lib/src/packet/incomingpacket.h"
#include "velmora_common_lib/src/randomnumber.h"
#include "velmora_common_lib/src/time/customtime.h"

namespace com::velmora::client_test {

// Keeps every log line written while it lives.
class Log_Capture : public velmora_test::Recording_Sink {
public:
    // True when a line contains `text` (at `level`, when one is given).
    bool contains(const std::string& text, int32_t level = -1) const {
        for (const auto& entry : snapshot())
            if (entry.message.find(text) != std::string::npos && (level < 0 || entry.level == level)) return true;
        return false;
    }
};

inline constexpr uint64_t kHandlerId = 7;
inline constexpr uint16_t kServerPort = 9987;
inline const char* const kInitserver =
    "initserver aclid=5 pv=8 acn=accepted client_talk_power=50 virtualserver_name=Test "
    "virtualserver_priority_speaker_dimm_modificator=-18.0000 "
    "virtualserver_version=3.13.0\\s[Build:\\s1573118010] virtualserver_platform=Linux";

class Server_Connection_Test : public ::testing::Test {
protected:
    void SetUp() override {
        register_crypto_descriptors();
        UI_Journal::instance().clear();
        UI_Journal::instance().refuseServer = 0;
        makeHandler();
    }
    void TearDown() override { handler.reset(); }

    void makeHandler(std::vector<int32_t> families = {2, 10}) {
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

    std::unique_ptr<EccKeyPair> identity() {
        auto key = std::make_unique<EccKeyPair>();
        key->create(random.get());
        return key;
    }

    uint32_t start(const std::string& address = "127.0.0.1", const char* account = nullptr,
                   const std::string& nickname = "me") {
        return handler->startConnection(identity(), 0, address, kServerPort, nickname, "", "", "", "hw", std::nullopt,
                                        Account_Signing_Text::copy_of(account));
    }

    static VL_Endpoint_Both endpoint(const std::string& address, uint16_t port = kServerPort) {
        return VL_Endpoint_Both::fromUdpEndpoint(
            boost::asio::ip::udp::endpoint(boost::asio::ip::make_address(address), port));
    }

    // Hands `text` to the dispatcher as a command packet from `sender` (the server by default).
    void deliver(const std::string& text, const std::optional<VL_Endpoint_Both>& sender = std::nullopt) {
        auto packet = IncomingPacket::makeLocalCommand(text, 1, sender ? *sender : endpoint("127.0.0.1"));
        handler->receiveCommand(std::move(packet), nullptr, 0, 0);
    }

    // Installs keys in the server connection, as the handshake does once they are agreed.
    void agreeKeys() {
        const std::shared_ptr<Connection> connection = record->connection;
        ASSERT_TRUE(connection);
        connection->setCryptoMode(2);
        uint8_t secret[64] = {7, 7, 7};
        ASSERT_EQ(connection->initCryptoMode2(secret, "server"), 0);
    }

    // Starts a connection to `address` and lets the server accept it with `initserver`; the records start
    // empty afterwards. Without `withKeys` the transport's connection never agrees keys.
    void connect(const std::string& initserver = kInitserver, const std::string& address = "127.0.0.1",
                 bool withKeys = true) {
        ASSERT_EQ(start(address), 0u);
        // What the handshake does once the keys are agreed.
        if (withKeys) agreeKeys();
        ASSERT_EQ(static_cast<I_Handshake_Host&>(*handler).sendClientInit(), 0u);
        deliver(initserver, endpoint(address));
        ASSERT_EQ(handler->getConnectStatus(), STATUS_CONNECTED);
        record->clearSent();
        UI_Journal::instance().clear();
    }

    // Connects when disconnected; when connected: the channel list of the model tests (Lobby 1 default, Talk 2, Quiet 3 below Talk), the
    // own client (5) in Lobby, client 7 ("Bob") in Talk, the end of the list; records cleared.
    void establish() {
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

    std::vector<UI_Call> calls(const std::string& entry = {}) { return UI_Journal::instance().calls(entry); }
    std::vector<std::string> statusCalls() {
        std::vector<std::string> out;
        for (const auto& c : calls("ConnectStatusChange")) out.push_back(c.args[0] + "/" + c.args[1]);
        return out;
    }

    RandomNumberVLPWrapper random;
    ClientUIFunctions ui = recording_ui_functions();
    ClientUIFunctionsRare rare = recording_ui_functions_rare();
    std::set<std::string> forwarded{"notifyfilelist", "error"};
    // Clocks handed to the next makeHandler(); empty / null: the system's.
    std::function<int64_t()> wallClock;
    const Model_Clock* modelClock = nullptr;
    std::function<uint32_t(const std::string&, Account_Identity&)> readAccountIdentity;
    Recording_Audio audio;
    // The waits between attempts to open a busy sound device (none really happens).
    std::vector<std::chrono::milliseconds> retrySleeps;
    Recording_File_Manager files;
    clientlib::I_File_Manager* fileManager = &files;  // what the next makeHandler() hands over
    std::shared_ptr<Recording_Screenshare> screenshare = std::make_shared<Recording_Screenshare>();
    // The library's I/O context and the integration retry's clock, for tests that set them before makeHandler().
    boost::asio::io_context* ioContext = nullptr;
    std::shared_ptr<I_Timer_Clock> retryClock;
    std::shared_ptr<Transport_Record> record;
    uint32_t result = 99;
    std::unique_ptr<ServerConnectionHandler> handler;
};

}  // namespace com::velmora::client_test
