// Narrow views of the subsystems that the server connection handler calls but that live elsewhere (audio,
// file transfer, video sessions and stream commands): only the operations the handler uses. Until those
// subsystems exist, the handler runs with none of them (every pointer may be null).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "velmora_common_lib/src/filetransfer/transfer_rate_statistics.h"

namespace com::velmora::audio {

class I_Connection_Audio;

// The capture side's voice-activation gate: whether the own input counts as deactivated for this frame.
class I_Voice_Activation_Gate {
public:
    virtual ~I_Voice_Activation_Gate() = default;
    // Given the own client's client_input_deactivated, whether the input counts as deactivated now. With its
    // hang-over enabled, a deactivation takes effect only after a configured number of consecutive calls, and a
    // false input reloads that count.
    virtual bool isInputDeactivated(bool clientInputDeactivated) = 0;
};

// The playback of received voice for the connections that opened their playback device.
class I_Playback {
public:
    virtual ~I_Playback() = default;
    // The priority-speaker dimming factor of one connection. 0, or 1799 for a connection it does not hold.
    virtual uint32_t setPrioritySpeakerDimmModificator(uint64_t connectionId, float value) = 0;
    // Forgets one client of a connection (it left the view).
    virtual void removeClient(uint64_t connectionId, uint16_t clientId) = 0;
    // Marks one client of a connection as priority speaker or not.
    virtual void setPrioritySpeaker(uint64_t connectionId, uint16_t clientId, bool prioritySpeaker) = 0;
};

// The decoders of received voice.
class I_Decode_Manager {
public:
    virtual ~I_Decode_Manager() = default;
    // Drops the playback state of a whole connection.
    virtual void stop_connection_playback(uint64_t connectionId) = 0;
    // Resets the decoding state kept for one client of a connection (drops the voice it is playing).
    virtual void reset_client_decoder(uint64_t connectionId, uint16_t clientId, int32_t flag) = 0;
    // Whether one client's voice is being decoded now.
    virtual bool is_client_talking(uint64_t connectionId, uint16_t clientId) = 0;
};

// The audio layer as the server connection handler sees it.
class I_Audio {
public:
    virtual ~I_Audio() = default;
    // The playback manager applies one of its named settings ("comfort_noise_enabled") to the connection.
    virtual void applyPlaybackSetting(const std::string& name, I_Connection_Audio& connection) = 0;
    // The capture side's voice-activation gate; null while there is none (the input then counts as deactivated
    // exactly when client_input_deactivated is set).
    virtual I_Voice_Activation_Gate* voiceActivationGate() { return nullptr; }
};

}  // namespace com::velmora::audio

namespace com::velmora::clientlib {

// What a start notification (or the host's stop request) leaves to do: the error (0 started, 2053 no such
// transfer, 2066 cancelled meanwhile), the server's id of the transfer and, with 2066, the stop to send.
struct Transfer_Stop_Info {
    uint32_t error = 0;
    uint16_t remote_transfer_id = 0;
    bool stop_requested = false;
    bool delete_file = false;
    std::optional<std::string> return_code;
};

// The file transfer manager: per-server bandwidth limits are kept per registered connection id; the server's
// transfer notifications start and end its transfers.
class I_File_Manager {
public:
    virtual ~I_File_Manager() = default;
    // Registers a server connection id (once per id).
    virtual void registerServerConnection(uint64_t connectionId) = 0;
    // Forgets a server connection id.
    virtual void unregisterServerConnection(uint64_t connectionId) = 0;
    // The transfer statistics of one registered server connection at `nowNs` (monotonic nanoseconds): the
    // snapshot of its rate history, which counts the bytes of every transfer of that connection. Returns 0, or
    // 1799 (unknown connection id) with every field of `statistics` zero.
    virtual uint32_t get_server_statistics(uint64_t connectionId, int64_t nowNs,
                                           commonlib::Transfer_Rate_Statistics& statistics) = 0;

    // The server accepted an upload: connect to `address` (a numeric IPv4 or IPv6 address) and `port` (its
    // low 16 bits), write `key` first, then send from `seekOffset`.
    virtual Transfer_Stop_Info on_start_upload(uint16_t transferId, uint64_t seekOffset, uint16_t remoteTransferId,
                                               const std::string& key, const std::string& address,
                                               uint32_t port) = 0;
    // The server accepted a download of a file of `size` bytes; otherwise as on_start_upload.
    virtual Transfer_Stop_Info on_start_download(uint16_t transferId, uint64_t size, uint16_t remoteTransferId,
                                                 const std::string& key, const std::string& address,
                                                 uint32_t port) = 0;
    // The server ended a transfer with `status`, its file holding `size` bytes. 0, 3 (already ended) or 2053.
    virtual uint32_t on_transfer_status(uint16_t transferId, uint64_t size, uint32_t status) = 0;
    // Ends a transfer with `code` (deleting its local file when asked). 0, 3 (already ended) or 2053.
    virtual uint32_t fail_transfer(uint16_t transferId, bool deleteFile, uint32_t code) = 0;
};

}  // namespace com::velmora::clientlib

namespace com::velmora::video {

class I_Connection_Video;

// The screen-share manager shared by the library core and every server connection handler.
class I_Screenshare_Manager {
public:
    virtual ~I_Screenshare_Manager() = default;
    // Forgets a server connection when its handler is destroyed.
    virtual void forgetServerConnection(uint64_t connectionId) = 0;
};

// The stream command handler of one connection; it registers its parsers while it is made.
class I_Stream_Command_Handler {
public:
    virtual ~I_Stream_Command_Handler() = default;
    // Records one client move (visibility 0 entering, 1 moving, 2 leaving) for the batch below.
    virtual void recordClientMove(uint16_t clientId, int32_t visibility, uint64_t fromChannel, uint64_t toChannel) = 0;
    // Processes the moves recorded since the last batch.
    virtual void processClientMoveBatch() = 0;
};

// Makes the stream command handler of a connection: the connection, a callback that hands a text to the host
// (null when the host has none) and the screen-share manager.
using Stream_Command_Handler_Factory = std::function<std::unique_ptr<I_Stream_Command_Handler>(
    I_Connection_Video& connection, std::function<void(const char*)> hostCallback,
    std::shared_ptr<I_Screenshare_Manager> screenshare)>;

}  // namespace com::velmora::video
