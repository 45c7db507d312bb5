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
    // Out of line (clientlib_fixture.cpp): the recording transport's code is then compiled once for the tests
    // that use this fixture, not in each of their files.
    Library_Test();
    ~Library_Test() override;
    void SetUp() override;
    void TearDown() override;

    // Initialises the library with the recording transport; 0 or the init's error.
    uint32_t init(const ClientUIFunctions* functions = nullptr, const ClientUIFunctionsRare* rare = nullptr,
                  int32_t logFlags = 0, const char* logFolder = nullptr);

    std::shared_ptr<ServerConnectionHandler> handler(uint64_t id);

    // A new identity text of level 8 or more.
    static std::string newIdentity();

    // Hands `text` to the connection as a command from the server at 127.0.0.1.
    void deliver(uint64_t id, const std::string& text);

    // Creates a connection, starts it and lets the server accept it (STATUS_CONNECTED; with `established`
    // also a one-channel list, STATUS_CONNECTION_ESTABLISHED), announcing `protocolVersion` as its "pv". The
    // record starts empty afterwards.
    uint64_t connected(bool established = false, int protocolVersion = 8);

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
