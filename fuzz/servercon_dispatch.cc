// Server-chosen command texts handed to the server connection handler's dispatcher: one text a line, each
// delivered to a connected handler (reconnected whenever a text ended the connection). Nothing a server sends
// may crash the process or leave the handler unusable.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include <boost/asio/ip/udp.hpp>

#include "velmora_client_lib/src/serverconnectionhandler.h"
#include "velmora_client_lib/tests/mock/recording_audio.h"
#include "velmora_client_lib/tests/mock/recording_relay_ui.h"
#include "velmora_client_lib/tests/mock/recording_transport.h"
#include "velmora_client_lib/tests/mock/recording_ui.h"
#include "velmora_common_lib/src/crypto_registry.h"
#include "velmora_common_lib/src/ecckeypair.h"
#include "velmora_common_lib/src/packet/incomingpacket.h"
#include "velmora_common_lib/src/randomnumber.h"

using namespace com::velmora;
using namespace com::velmora::client_test;

namespace {

// Delivered at the end of each connect; it gives the own client id 5 and completes the connection
// without a real server.
const char* const kInitserver =
    "initserver aclid=5 pv=7 acn=accepted client_talk_power=50 virtualserver_version=3\\s[Build:\\s1573118010]";

// The handler is given the addresses of ui, rare and files, so these are declared before it and
// are destroyed after it. Keep that order when adding members.
struct Harness {
    Harness() {
        register_crypto_descriptors();
        record = std::make_shared<Transport_Record>();
        record_relay_entries(ui, rare);
        Server_Connection_Services services;
        services.transport = recording_transport_factory(record);
        services.fileManager = &files;
        uint32_t result = 0;
        handler = std::make_unique<ServerConnectionHandler>(1, &ui, &rare, nullptr, random, 0, forwarded, services,
                                                            result);
        // Made once and kept, so each reconnect uses the same identity.
        identity.create(random.get());
        server = VL_Endpoint_Both::fromUdpEndpoint(
            boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 9987));
    }

    void deliver(const std::string& text) {
        handler->receiveCommand(IncomingPacket::makeLocalCommand(text, 1, server), nullptr, 0, 0);
    }

    // A status of STATUS_CONNECTED or above is left alone. A half-finished attempt is aborted
    // first, so that startConnection begins from a stopped one.
    void ensureConnected() {
        if (handler->getConnectStatus() >= STATUS_CONNECTED) return;
        if (handler->getConnectStatus() != STATUS_DISCONNECTED) handler->abortConnecting(0);
        // startConnection takes ownership of its key, so each attempt gets a fresh copy imported
        // from the kept identity.
        auto key = std::make_unique<EccKeyPair>();
        key->import(identity.private_key_text());
        handler->startConnection(std::move(key), 0, "127.0.0.1", 9987, "fuzz", "", "", "", "hw", std::nullopt);
        // Called directly, as no handshake answer is delivered that could lead to it.
        static_cast<I_Handshake_Host&>(*handler).sendClientInit();
        deliver(kInitserver);
    }

    RandomNumberVLPWrapper random;
    ClientUIFunctions ui = recording_ui_functions();
    ClientUIFunctionsRare rare = recording_ui_functions_rare();
    std::set<std::string> forwarded{"error"};
    Recording_File_Manager files;
    std::shared_ptr<Transport_Record> record;
    std::unique_ptr<ServerConnectionHandler> handler;
    EccKeyPair identity;
    VL_Endpoint_Both server;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built on the first input and kept for the whole process, so connection state left by one
    // input carries into the next.
    static Harness harness;
    const std::string input(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    int lines = 0;
    // The <= lets an empty input deliver one empty text, and "a\n" deliver "a" and then an empty
    // one. Texts after the sixteenth are ignored.
    while (start <= input.size() && lines++ < 16) {
        const size_t end = std::min(input.find('\n', start), input.size());
        harness.ensureConnected();
        // An own-client change now and then, so that answers can meet pending updates.
        if (lines % 2 == 0) harness.handler->setClientSelfVariableAsInt(38, lines % 4 == 0);
        // lines is already 1 at the first text: texts 3, 6, 9 pass "abc", the others null. Text 6
        // therefore flushes right after a change to 0, text 12 after a change to 1.
        harness.handler->flushClientSelfUpdates(lines % 3 == 0 ? "abc" : nullptr);
        harness.deliver(input.substr(start, end - start));
        start = end + 1;
    }
    // Only the recordings are emptied, since they would otherwise grow with every input; the
    // handler stays as it is.
    harness.record->clear();
    harness.files.transfers.clear();
    UI_Journal::instance().clear();
    return 0;
}
