// Fuzz target for the channel list, channel, client and subscription handlers: the input is read as lines of
// server command text, each handed to the handler of its command word, on a connection the server has just
// accepted. Whatever the server sends, the handlers answer an error code or 0; the process never ends.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "velmora_client_lib/src/servercon_model_events.h"
#include "velmora_client_lib/src/servercon_model_handlers.h"
#include "velmora_client_lib/src/servercon_model_host.h"
#include "velmora_common_lib/src/parameterparser.h"
#include "velmora_common_lib/src/variables.h"
#include "velmora_common_lib/src/variables_groups.h"
#include "velmlog/src/lib/log.h"

using namespace com::velmora;

namespace {

// Time moves only when it is read, by 1,000,000 ns (1 ms) a call, so the first reading is
// 1,000,001,000,000 and no two readings are equal. The same input therefore sees the same times on
// every run, whatever the machine's speed.
class Stepping_Clock final : public Model_Clock {
public:
    uint64_t nowNs() const override { return m_now += 1'000'000; }

private:
    // Mutable because the const nowNs() advances it.
    mutable uint64_t m_now = 1'000'000'000'000;
};

// A host that answers as a connection with decoder, playback and encoder would, and ignores every report.
class Quiet_Host final : public I_Model_Host, public I_Model_Events {
public:
    // Starts as connected, and exchangeConnectStatus() replaces it, so a status set while handling
    // one line is what connectStatus() answers for the lines after it.
    int32_t status = STATUS_CONNECTED;
    // Stays 1 until resetConnectionState() sets it to 0; from then on clientID() answers 0 for the
    // rest of the input.
    uint16_t ownID = 1;
    // Three separate sets made from the same prototype. The accessors hand them out by reference,
    // so what a handler writes into one is still there for later lines of the same input.
    Variables self{clientPrototype()};
    Variables sent{clientPrototype()};
    Variables confirmed{clientPrototype()};
    // Recursive, so a thread that already holds one of them can lock it again through the accessor
    // without deadlocking.
    std::recursive_mutex handler, audio;

    uint64_t handlerID() const override { return 1; }
    int32_t connectStatus() const override { return status; }
    // Returns the status from before the call, so the caller can tell which state it has just
    // left.
    int32_t exchangeConnectStatus(int32_t s) override {
        const int32_t old = status;
        status = s;
        return old;
    }
    uint16_t clientID() const override { return ownID; }
    std::recursive_mutex& handlerMutex() override { return handler; }
    std::recursive_mutex& audioMutex() override { return audio; }
    Variables& clientSelfVariables() override { return self; }
    Variables& clientSelfSentVariables() override { return sent; }
    Variables& clientSelfConfirmedVariables() override { return confirmed; }
    // Drops the command and answers 0, so no reply ever comes back; the handlers see only the
    // lines of the input.
    uint32_t sendCommand(const CommandBuilder&) override { return 0; }
    bool hasDecodeManager() const override { return true; }
    void resetClientDecoder(uint16_t, int32_t) override {}
    // Odd ids talk and even ones do not: 5 & 1 is 1, so client 5 is talking, while client 4 is
    // not. The input can thus reach both answers by its choice of client id.
    bool isClientTalking(uint16_t id) override { return (id & 1) != 0; }
    void dropConnectionPlayback() override {}
    bool hasPlayback() const override { return true; }
    void removePlaybackClient(uint16_t) override {}
    void setPrioritySpeaker(uint16_t, bool) override {}
    bool hasEncoder() const override { return true; }
    void setEncoder(int32_t, uint32_t) override {}
    void recordClientMove(uint16_t, int32_t, ChannelID, ChannelID) override {}
    void processClientMoveBatch() override {}
    void stopPacketHandler() override {}
    void checkIntegrationStatus() override {}
    void resetPropertySets() override {}
    void resetConnectionState() override { ownID = 0; }

    bool wantsForwardedCommands() const override { return true; }
    void onConnectStatusChangeEvent(uint64_t, int32_t, uint32_t) override {}
    void onChannelListEntryEvent(uint64_t, uint64_t, uint64_t) override {}
    void onChannelCreatedEvent(uint64_t, uint64_t, uint64_t, uint16_t, const char*, const char*) override {}
    void onChannelDeletedEvent(uint64_t, uint64_t, uint16_t, const char*, const char*) override {}
    void onChannelMoveEvent(uint64_t, uint64_t, uint64_t, uint16_t, const char*, const char*) override {}
    void onUpdateChannelEvent(uint64_t, uint64_t) override {}
    void onUpdateChannelEditedEvent(uint64_t, uint64_t, uint16_t, const char*, const char*) override {}
    void onUpdateClientEvent(uint64_t, uint16_t, uint16_t, const char*, const char*) override {}
    void onClientMoveEvent(uint64_t, uint16_t, uint64_t, uint64_t, int32_t, const char*) override {}
    void onClientMoveSubscriptionEvent(uint64_t, uint16_t, uint64_t, uint64_t, int32_t) override {}
    void onClientMoveTimeoutEvent(uint64_t, uint16_t, uint64_t, uint64_t, int32_t, const char*) override {}
    void onClientMoveMovedEvent(uint64_t, uint16_t, uint64_t, uint64_t, int32_t, uint16_t, const char*, const char*,
                                const char*) override {}
    void onClientKickFromChannelEvent(uint64_t, uint16_t, uint64_t, uint64_t, int32_t, uint16_t, const char*,
                                      const char*, const char*) override {}
    void onClientKickFromServerEvent(uint64_t, uint16_t, uint64_t, uint64_t, int32_t, uint16_t, const char*,
                                     const char*, const char*) override {}
    void onClientBanFromServerEvent(uint64_t, uint16_t, uint64_t, uint64_t, int32_t, uint16_t, const char*,
                                    const char*, uint64_t, const char*) override {}
    void onClientIDsEvent(uint64_t, const char*, uint16_t, const char*) override {}
    void onClientIDsFinishedEvent(uint64_t) override {}
    void onServerStopEvent(uint64_t, const char*) override {}
    void onChannelSubscribeEvent(uint64_t, uint64_t) override {}
    void onChannelSubscribeFinishedEvent(uint64_t) override {}
    void onChannelUnsubscribeEvent(uint64_t, uint64_t) override {}
    void onChannelUnsubscribeFinishedEvent(uint64_t) override {}
    void onChannelDescriptionUpdateEvent(uint64_t, uint64_t) override {}
    void onChannelPasswordChangedEvent(uint64_t, uint64_t) override {}
    void onChannelPrivateCreatedEvent(uint64_t, uint64_t, const char*, uint16_t, const char*, const char*) override {}
    void onForwardedCommandEvent(uint64_t, const char*) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        logging::setLogLevel(logging::LogLevel_CRITICAL);
        return true;
    }();
    (void)quiet;
    // Clock, host and handlers are made anew for each input, so no state is carried from one input
    // to the next. The handlers come last because they are given the other two, and so they are
    // also destroyed first.
    Stepping_Clock clock;
    Quiet_Host host;
    // The one host object fills both roles, the connection's state and the receiver of the events.
    Server_Model_Handlers handlers(host, host, clock);
    const std::string input(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start < input.size()) {
        size_t end = input.find('\n', start);
        // The last line needs no newline. For "a\nb" (size 3) the first round finds 1, takes "a"
        // and sets start to 2; the second finds nothing, takes "b" up to 3 and sets start to 4,
        // which ends the loop.
        if (end == std::string::npos) end = input.size();
        const std::string line = input.substr(start, end - start);
        start = end + 1;
        // Without a space find() gives npos, and substr() then takes the whole line as the command
        // word.
        const std::string word = line.substr(0, line.find(' '));
        // The word must equal a table name exactly; a line whose word matches none is passed over
        // without touching the handlers.
        for (const auto& [name, handler] : Server_Model_Handlers::commandTable()) {
            if (word != name) continue;
            // A new parser for each command keeps the parameters of one line out of the next. It
            // is given the whole line, command word included.
            ParameterParser parser;
            parser.parse(line);
            // A failing command ends the connection, as the dispatcher would.
            if ((handlers.*handler)(parser) != 0) handlers.disconnectCleanup(1);
            // Ends only the table search. The remaining lines still go to the same handlers and
            // host, even after a cleanup, so commands that arrive after a disconnect are exercised
            // too.
            break;
        }
    }
    return 0;
}
