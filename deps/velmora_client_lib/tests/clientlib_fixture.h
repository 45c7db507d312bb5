// The library initialised through its plain interface with recording callbacks and a recording transport:
// every connection it creates sends into one shared record, and a helper brings a connection as far as the
// server's "initserver" (and, on request, through the channel list).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "mock/recording_transport.h"
#include "mock/recording_ui.h"
#include "recording_log_sink.h"
#include "velmora_client_lib/src/servercon_handshake.h"
#include "velmora_client_lib/src/vl3client_frame.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "velmora_common_lib/src/crypto_registry.h"
#include "velmlog/src/lib/log.h"
#include "velmora_common_lib/src/packet/incomingpacket.h"

namespace com::velmora::client_test {

inline const char* const kLibraryInitserver =
    "initserver aclid=5 pv=8 acn=accepted client_talk_power=50 virtualserver_name=Test "
    "virtualserver_version=3.13.0\\s[Build:\\s1573118010] virtualserver_platform=Linux";

class Library_Test : public ::testing::Test {
protected:
    void SetUp() override {
        register_crypto_descriptors();
        UI_Journal::instance().clear();
        record = std::make_shared<Transport_Record>();
    }
    void TearDown() override { vl3client_destroyClientLib(); }

    // Initialises the library with the recording transport; 0 or the init's error.
    uint32_t init(const ClientUIFunctions* functions = nullptr, const ClientUIFunctionsRare* rare = nullptr,
                  int32_t logFlags = 0, const char* logFolder = nullptr) {
        clientlib::Client_Lib_Neighbours neighbours;
        neighbours.transport = recording_transport_factory(record);
        neighbours.wallClock = [this] { return wallSeconds.load(); };
        neighbours.audio = audioLayer;
        neighbours.fileManager = fileTransfers;
        return clientlib::init_client_lib(functions ? functions : &ui, rare ? rare : &uiRare, logFlags, logFolder,
                                          nullptr, std::move(neighbours));
    }

    std::shared_ptr<ServerConnectionHandler> handler(uint64_t id) {
        uint32_t error = 0;
        auto* library = clientlib::library_instance();
        return library ? library->get_server_connection_handler(id, error) : nullptr;
    }

    // A new identity text of level 8 or more.
    static std::string newIdentity() {
        char* text = nullptr;
        EXPECT_EQ(vl3client_createIdentity(&text), 0u);
        std::string out = text ? text : "";
        freeMemory(text);
        return out;
    }

    // Hands `text` to the connection as a command from the server at 127.0.0.1.
    void deliver(uint64_t id, const std::string& text) {
        const auto sender =
            VL_Endpoint_Both::fromUdpEndpoint(boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                                                            9987));
        handler(id)->receiveCommand(IncomingPacket::makeLocalCommand(text, 1, sender), nullptr, 0, 0);
    }

    // Creates a connection, starts it and lets the server accept it (STATUS_CONNECTED; with `established`
    // also a one-channel list, STATUS_CONNECTION_ESTABLISHED), announcing `protocolVersion` as its "pv". The
    // record starts empty afterwards.
    uint64_t connected(bool established = false, int protocolVersion = 8) {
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

    ClientUIFunctions ui = recording_ui_functions();
    ClientUIFunctionsRare uiRare = recording_ui_functions_rare();
    std::shared_ptr<Transport_Record> record;
    // Stand-ins the next init() hands to the library (null: none, or for the files the library's own).
    audio::I_Audio* audioLayer = nullptr;
    clientlib::I_File_Manager* fileTransfers = nullptr;
    // The connections' wall clock in seconds; starts at the real time.
    std::atomic<int64_t> wallSeconds{std::chrono::duration_cast<std::chrono::seconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count()};
};

}  // namespace com::velmora::client_test
