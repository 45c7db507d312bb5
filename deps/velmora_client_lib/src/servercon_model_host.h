// I_Model_Host: what the channel, client and subscription handlers need from the server connection handler that
// owns them: its status, ids and locks, the own client's property sets, and its audio, stream, transport and
// teardown services.
#pragma once

#include <cstdint>
#include <mutex>

#include "velmora_client_lib/src/connect_status.h"
#include "velmora_common_lib/src/chanclients/object_ptr.h"

namespace com::velmora {

class CommandBuilder;
class Variables;

class I_Model_Host {
public:
    virtual ~I_Model_Host() = default;

    // The connection (server connection handler) id that every report carries.
    virtual uint64_t handlerID() const = 0;
    virtual int32_t connectStatus() const = 0;
    // Stores the status atomically and returns the one it replaced. Reports nothing.
    virtual int32_t exchangeConnectStatus(int32_t status) = 0;
    // The own client's id (0 before the server accepted the client).
    virtual uint16_t clientID() const = 0;

    // The handler's recursive locks; code that needs both takes the audio mutex first.
    virtual std::recursive_mutex& handlerMutex() = 0;
    virtual std::recursive_mutex& audioMutex() = 0;

    // The own client's property sets: current, last sent and confirmed by the server (client prototype).
    virtual Variables& clientSelfVariables() = 0;
    virtual Variables& clientSelfSentVariables() = 0;
    virtual Variables& clientSelfConfirmedVariables() = 0;

    // Sends a command without return code; 0 or the send's error (1794 when not connected).
    virtual uint32_t sendCommand(const CommandBuilder& command) = 0;

    // Decode manager of the connection's playback; the operations below do nothing without one.
    virtual bool hasDecodeManager() const = 0;
    // Resets the decoding state kept for a client (drops the voice it is playing).
    virtual void resetClientDecoder(uint16_t clientID, int32_t flag) = 0;
    // Whether the client's voice is being decoded now (false without decode manager).
    virtual bool isClientTalking(uint16_t clientID) = 0;
    // Removes the playback state of this connection from the decode manager.
    virtual void dropConnectionPlayback() = 0;

    // Playback object of the connection; the operations below do nothing without one.
    virtual bool hasPlayback() const = 0;
    virtual void removePlaybackClient(uint16_t clientID) = 0;
    virtual void setPrioritySpeaker(uint16_t clientID, bool prioritySpeaker) = 0;

    // Whether a capture (encoder) is registered for the connection.
    virtual bool hasEncoder() const = 0;
    // Sets the connection's encoder to a codec and quality, under the capture locks (taken by the host).
    virtual void setEncoder(int32_t codec, uint32_t quality) = 0;

    // Stream layer: records one client move, then processes the recorded batch.
    virtual void recordClientMove(uint16_t clientID, int32_t visibility, ChannelID from, ChannelID to) = 0;
    virtual void processClientMoveBatch() = 0;

    // Ends the connection's packet handling.
    virtual void stopPacketHandler() = 0;
    // Lets the account layer re-check the own client's integrations.
    virtual void checkIntegrationStatus() = 0;

    // Teardown, first step: clears the own client's client_active_integrations_info (reporting the change when it
    // was not empty) and makes fresh own-client, server and connection property sets.
    virtual void resetPropertySets() = 0;
    // Teardown, under both locks: own client id 0, protocol version -1, whisper lists and pending own-client
    // updates emptied, fresh server and connection property sets.
    virtual void resetConnectionState() = 0;
};

}  // namespace com::velmora
