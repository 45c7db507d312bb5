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
    // Out of line (servercon_fixture.cpp), with the members' construction: the recording mocks' code is then
    // compiled once for the tests that use this fixture, not in each of their files.
    Server_Connection_Test();
    ~Server_Connection_Test() override;
    void SetUp() override;
    void TearDown() override;

    void makeHandler(std::vector<int32_t> families = {2, 10});
    std::unique_ptr<EccKeyPair> identity();
    uint32_t start(const std::string& address = "127.0.0.1", const char* account = nullptr,
                   const std::string& nickname = "me");
    static VL_Endpoint_Both endpoint(const std::string& address, uint16_t port = kServerPort);

    // Hands `text` to the dispatcher as a command packet from `sender` (the server by default).
    void deliver(const std::string& text, const std::optional<VL_Endpoint_Both>& sender = std::nullopt);

    // Installs keys in the server connection, as the handshake does once they are agreed.
    void agreeKeys();

    // Starts a connection to `address` and lets the server accept it with `initserver`; the records start
    // empty afterwards. Without `withKeys` the transport's connection never agrees keys.
    void connect(const std::string& initserver = kInitserver, const std::string& address = "127.0.0.1",
                 bool withKeys = true);

    // Connects when disconnected; when connected: the channel list of the model tests (Lobby 1 default, Talk 2, Quiet 3 below Talk), the
    // own client (5) in Lobby, client 7 ("Bob") in Talk, the end of the list; records cleared.
    void establish();

    std::vector<UI_Call> calls(const std::string& entry = {});
    std::vector<std::string> statusCalls();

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
