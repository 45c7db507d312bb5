// Narrow views of the subsystems that the server connection handler calls but that live elsewhere (audio,
// file transfer, video sessions and stream commands): only the operations the handler uses. Until those
// subsystems exist, the handler runs with none of them (every pointer may be null).
//
// The audio seam. The audio library implements the interfaces below (directly or through thin adapters); the
// server connection handler implements I_Connection_Audio. Result codes are the library's error codes
// (0 success). Locks named here, in the one order in which they may be taken:
//   1. the capture side's lock (I_Capture_Side::captureLock),
//   2. the sound device manager's device lock (I_Sound_Device_Manager::deviceLock),
//   3. the handler's audio mutex, 4. its capture mutex, 5. its handler mutex (all three recursive, private to
//      the handler),
//   6. whatever locks the audio objects take inside their own operations.
// The handler never calls into the audio layer while it holds its handler mutex, except where an operation's
// comment says so; the audio layer never calls back into the handler from inside one of the calls below,
// except where a comment says so. A connection is keyed by its I_Connection_Audio (identity) or by its
// connection id (getServerConnectionHandlerID).
#pragma once

#include <cstdint>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "velmora_client_lib/src/clientlib_payloads.h"
#include "velmora_client_lib/velm_video/records/source_records.h"
#include "velmora_common_lib/src/commandbuilder.h"
#include "velmora_common_lib/src/filetransfer/file_transfer_info.h"
#include "velmora_common_lib/src/filetransfer/transfer_rate_statistics.h"

namespace com::velmora {
class IncomingPacket;
}

struct vl_session_subscriber_command_t;

namespace com::velmora::audio {

class I_Connection_Audio;
class I_Encoder;
class I_Decode_Manager;
class I_Playback;
class I_PreProcessor;

// ---- Shared records -------------------------------------------------------------------------------------------

// A point or direction in 3D sound (x right, y up, z forward).
struct Vector_3D {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    bool operator==(const Vector_3D&) const = default;
};

// How the decoder is to play one received voice packet; filled by the connection for every packet.
struct VoicePlaybackParams {
    uint8_t accept = 1;             // 1: the sender is to be heard (a new sender may be registered); 0: silenced
    double volumeModifier = 0.0;    // the sender's client_volume_modificator, dB (the decoder limits it to -30..40)
    uint8_t prioritySpeaker = 0;    // the sender's client_is_priority_speaker
    double connectionDelay = 0.0;   // the own connection's ping deviation, ms
    double senderDelay = 0.0;       // the sender's ping deviation, ms
};

// The answer to the capture side's question before each frame (I_Connection_Audio::getTransmitState).
struct Transmit_State {
    bool mayTransmit = false;          // the own voice may go out
    bool talkSettingsPending = false;  // the talk target changed since the last call (taken over or deferred)
    bool heldBackByInputMute = false;  // nothing but client_input_muted stands in the way
    int32_t localTestMode = 0;         // 0 off; 1 played back only; 2 played back and sent; 3 neither

    bool operator==(const Transmit_State&) const = default;
};

// A lock of the audio layer that the handler holds around its device work; usable with std::lock_guard. The
// handler takes each at most once at a time, so it need not be recursive.
class I_Audio_Lock {
public:
    virtual ~I_Audio_Lock() = default;
    virtual void lock() = 0;
    virtual void unlock() = 0;
};

// ---- What one connection's open devices give it ----------------------------------------------------------------

// The capture preprocessor of one connection; set by I_Sound_Device_Manager::openCaptureForConnection. The
// handler calls it under its capture mutex, on host threads.
class I_PreProcessor {
public:
    virtual ~I_PreProcessor() = default;
    // An information value by identifier ("decibel_last_period"). 0, or the preprocessor's error (value untouched).
    virtual uint32_t getInfoValue(const std::string& ident, float& value) = 0;
    // A setting by identifier as text. 0, or the preprocessor's error.
    virtual uint32_t getConfigValue(const std::string& ident, std::string& value) = 0;
    // Changes a setting ("echo_canceling", "aec", "vad", ...). 0, or the preprocessor's error.
    virtual uint32_t setConfigValue(const std::string& ident, const std::string& value) = 0;
    // Whether echo cancelling is switched on now.
    virtual bool isEchoCancelling() = 0;
    // A key was pressed: a flag that the preprocessor consumes with the next captured frame.
    virtual void notifyKeyPressed() = 0;
};

// The voice encoder of one connection; set like the preprocessor. Called under the handler's capture mutex.
// Every frame it produces reaches the connection through I_Connection_Audio::sendVoice with its codec, 0..5.
class I_Encoder {
public:
    virtual ~I_Encoder() = default;
    // A setting by identifier as text. 0, or the encoder's error.
    virtual uint32_t getConfigValue(const std::string& ident, std::string& value) = 0;
};

// The playback of received voice, wave files and outside audio streams for the connections that opened their
// playback device; set by I_Sound_Device_Manager::openPlaybackForConnection and used by the handler while its
// decode manager is set. Every operation takes the connection id first and answers 1799 for an id it does not
// hold. Called on host threads and the command thread, with the handler's audio mutex held (the stream
// operations with none of the handler's locks); it must not call back into the handler from inside.
class I_Playback {
public:
    virtual ~I_Playback() = default;
    // A playback setting of the connection by identifier: read as a number, written as text.
    virtual uint32_t getConnectionValue(uint64_t connectionId, const std::string& ident, float& value) = 0;
    virtual uint32_t setConnectionValue(uint64_t connectionId, const std::string& ident, const std::string& value) = 0;
    // The priority-speaker dimming of the connection, dB.
    virtual uint32_t setPrioritySpeakerDimmModificator(uint64_t connectionId, float value) = 0;
    // Marks one client of the connection as priority speaker or not.
    virtual void setPrioritySpeaker(uint64_t connectionId, uint16_t clientId, bool prioritySpeaker) = 0;
    // The volume change of one client's voice, dB (the handler limits it to -30..40).
    virtual uint32_t setClientVolume(uint64_t connectionId, uint16_t clientId, float decibels) = 0;
    // Forgets one client of the connection (it left the view).
    virtual void removeClient(uint64_t connectionId, uint16_t clientId) = 0;
    // Plays a sound file once.
    virtual uint32_t playWaveFile(uint64_t connectionId, const std::string& path) = 0;
    // Plays a sound file, looped when `loop` is set, and gives its handle.
    virtual uint32_t playWaveFileHandle(uint64_t connectionId, const std::string& path, bool loop,
                                        uint64_t& handle) = 0;
    // Pauses (true) or continues (false) a playing file.
    virtual uint32_t pauseWaveFileHandle(uint64_t connectionId, uint64_t handle, bool pause) = 0;
    // Stops and closes a playing file.
    virtual uint32_t closeWaveFileHandle(uint64_t connectionId, uint64_t handle) = 0;
    // The 3D listener: position, forward and up vectors; a null vector keeps the stored one.
    virtual uint32_t set3DListenerAttributes(uint64_t connectionId, const Vector_3D* position,
                                             const Vector_3D* forward, const Vector_3D* up) = 0;
    // The 3D position of a playing file.
    virtual uint32_t set3DWaveAttributes(uint64_t connectionId, uint64_t handle, const Vector_3D& position) = 0;
    // The 3D settings of the connection's playback.
    virtual uint32_t set3DSettings(uint64_t connectionId, float distanceFactor, float rolloffScale) = 0;
    // The 3D position of one client's voice.
    virtual uint32_t set3DClientAttributes(uint64_t connectionId, uint16_t clientId, const Vector_3D& position) = 0;
    // Pause: every sender of the connection stops and new ones are held back until resumed.
    virtual uint32_t suspendConnection(uint64_t connectionId) = 0;
    virtual uint32_t resumeConnection(uint64_t connectionId) = 0;
    // Whether the own client talks now (the playback lowers what it plays meanwhile).
    virtual uint32_t setOwnClientTalking(uint64_t connectionId, bool talking) = 0;
    // Asks the playback to finish the connection's output (no new senders; what plays drains). True when it is
    // idle already; otherwise it calls I_Connection_Audio::completePlaybackShutdown once it has drained.
    virtual bool finishConnectionPlayback(uint64_t connectionId) = 0;
    // Streams of outside audio (the host's own sounds) through the connection's playback: create one (its id,
    // unique among the connection's open streams, goes to `handle`), pause (true: its mixer channel goes
    // inactive and its buffer is cleared) or resume it, feed it 48 kHz float samples, remove it.
    virtual uint32_t createPlaybackStream(uint64_t connectionId, uint16_t& handle) = 0;
    virtual uint32_t pausePlaybackStream(uint64_t connectionId, uint16_t handle, bool pause) = 0;
    virtual uint32_t feedPlaybackStream(uint64_t connectionId, uint16_t handle, const float* samples,
                                        uint64_t sampleCount) = 0;
    virtual uint32_t removePlaybackStream(uint64_t connectionId, uint16_t handle) = 0;
};

// The decoders of received voice; set with the playback. Called with the handler's audio mutex held (never
// its handler mutex), on the transport's receive threads, the command thread and (for the own voice played
// back locally) the capture thread.
class I_Decode_Manager {
public:
    virtual ~I_Decode_Manager() = default;
    // Takes one voice packet over (it is decoded or destroyed there) and chooses its decoder by the packet's
    // codec. A packet whose voice data was cleared (silenced; `params.accept` 0) ends the sender's running
    // stream. True when the packet started a new talk spurt of its sender (the handler then reports that the
    // client talks); false otherwise.
    virtual bool process_incoming_voice(uint64_t connectionId, I_Connection_Audio& connection,
                                        std::unique_ptr<IncomingPacket> packet, VoicePlaybackParams& params) = 0;
    // Drops the playback state of a whole connection.
    virtual void stop_connection_playback(uint64_t connectionId) = 0;
    // Resets the decoding state kept for one client of a connection (drops the voice it is playing); flag 1
    // also drops its whispered voice.
    virtual void reset_client_decoder(uint64_t connectionId, uint16_t clientId, int32_t flag) = 0;
    // Whether one client's voice is being decoded now.
    virtual bool is_client_talking(uint64_t connectionId, uint16_t clientId) = 0;
};

// ---- The managers, as the handler reaches them through I_Audio -----------------------------------------------

// One connection's run of the deactivation hang-over: the periods left before a deactivation takes effect.
// Each connection keeps its own, so the input of one never holds another's open.
struct Input_Deactivation_Countdown {
    int64_t periods = 0;
};

// The capture side's voice-activation gate: whether the own input counts as deactivated for this frame.
class I_Voice_Activation_Gate {
public:
    virtual ~I_Voice_Activation_Gate() = default;
    // Given the own client's client_input_deactivated, whether the input counts as deactivated now. With its
    // hang-over enabled, a deactivation takes effect only after a configured number of consecutive calls with
    // the same `countdown`, and a false input reloads that count. Called on the capture thread under the
    // handler mutex, which guards the connection's countdown.
    virtual bool isInputDeactivated(bool clientInputDeactivated, Input_Deactivation_Countdown& countdown) = 0;
};

// The capture side (the capture manager): which connection receives the captured voice, and with which codec.
class I_Capture_Side {
public:
    virtual ~I_Capture_Side() = default;
    // The capture lock (first in the lock order). The handler holds it while it opens, closes or activates its
    // capture and while it changes its codec; the capture thread holds it while it processes a block.
    virtual I_Audio_Lock& captureLock() = 0;
    // Makes `connection` the one that receives the voice of its capture device. 0, or an error (1799 when the
    // connection has no capture registered, 2319 while the host named another connection as the one in use).
    // Called with captureLock and the handler's capture mutex held.
    virtual uint32_t activateCapture(I_Connection_Audio& connection) = 0;
    // The host names the connection it uses (0: none): from now on only that one may capture, whatever device
    // each connection opened, and every other connection's capture ends at once (each is told as a displaced
    // one). Before any naming, the connection that opens or activates last captures. A side with a single
    // connection ignores it.
    virtual void useConnection(uint64_t /*connectionId*/) {}
    // Whether the connection's capture receives its device's voice now (a connection that opened while another
    // is in use is registered without one).
    virtual bool capturesNow(I_Connection_Audio& /*connection*/) { return true; }
    // The device the connection captures from: 0 with its mode id and device id, or an error (2308 when it has
    // none) with both texts empty.
    virtual uint32_t getConnectionCaptureDevice(I_Connection_Audio& connection, std::string& modeId,
                                                std::string& deviceId) = 0;
    // The same record with its device flag (whether the connection follows the mode's default device); a side
    // that keeps no flag answers false.
    virtual uint32_t getConnectionCaptureDeviceRecord(I_Connection_Audio& connection, std::string& modeId,
                                                std::string& deviceId, bool& deviceFlag)
    {
        deviceFlag = false;
        return getConnectionCaptureDevice(connection, modeId, deviceId);
    }
    // Creates or replaces the connection's encoder for a codec and quality; `encoder` is the connection's
    // encoder slot, set to the new one (its preprocessor follows). 0, or the encoder's error. Called with
    // captureLock and the handler's capture mutex held, when the own channel's codec changed.
    virtual uint32_t setCodec(I_Connection_Audio& connection, int32_t codec, uint32_t quality,
                              I_Encoder*& encoder) = 0;
};

// The playback side (the playback manager).
class I_Playback_Side {
public:
    virtual ~I_Playback_Side() = default;
    // Applies one of its named settings ("comfort_noise_enabled") to the connection; called when the server
    // accepts the connection and when it ends, with the handler's audio and handler mutexes held.
    virtual void refreshDeviceOption(const std::string& name, I_Connection_Audio& connection) = 0;
    // The device the connection plays through: 0 with its mode id and device id, or an error (2309 when it has
    // none) with both texts empty.
    virtual uint32_t getConnectionPlaybackDevice(I_Connection_Audio& connection, std::string& modeId,
                                                 std::string& deviceId) = 0;
    // A decoder counter of a client on a connection by name ("requested_drops", "requested_interpolations",
    // "unrequested_iterpolations"): 0 and the value, 512 when the client has no decoder, 1538 for another name,
    // 2309 while there is no decode manager (what a side without one answers).
    virtual uint32_t getDecoderStatistic(uint64_t /*connectionId*/, uint16_t /*clientId*/, const std::string& /*name*/,
                                         int32_t& /*value*/)
    {
        return 2309;
    }

    // The same record with its device flag (whether the connection follows the mode's default device); a side
    // that keeps no flag answers false.
    virtual uint32_t getConnectionPlaybackDeviceRecord(I_Connection_Audio& connection, std::string& modeId,
                                                 std::string& deviceId, bool& deviceFlag)
    {
        deviceFlag = false;
        return getConnectionPlaybackDevice(connection, modeId, deviceId);
    }
};

// The sound device manager: shares the real devices between the connections. Devices are named by a mode id
// (the sound backend's name) and a device id; an empty device id means the mode's default device.
class I_Sound_Device_Manager {
public:
    virtual ~I_Sound_Device_Manager() = default;
    // The device lock (second in the lock order): while it is held no backend delivers or requests sample data.
    // The handler holds it around its open and close calls below and around an echo association that a
    // preprocessor setting started; the manager's own locks are taken inside its operations.
    virtual I_Audio_Lock& deviceLock() = 0;
    // Opens the capture of `connection` and sets `preProcessor` and `encoder` to the connection's own (they stay
    // valid until closeCaptureForConnection). 0; 2326 while the device is busy (the handler retries); another
    // error (nothing is registered then).
    virtual uint32_t openCaptureForConnection(I_PreProcessor*& preProcessor, I_Encoder*& encoder,
                                              I_Connection_Audio& connection, int32_t codec, uint32_t quality,
                                              const std::string& modeId, const std::string& deviceId) = 0;
    // Opens the playback of `connection` and sets `playback` and `decodeManager` (valid until
    // closePlaybackForConnection). 0; 2326 while the device is busy; another error.
    virtual uint32_t openPlaybackForConnection(I_Playback*& playback, I_Decode_Manager*& decodeManager,
                                               I_Connection_Audio& connection, const std::string& modeId,
                                               const std::string& deviceId) = 0;
    // Detaches the connection's capture or playback; the device instance closes when no connection uses it.
    // 0 (also for a connection that has none).
    virtual uint32_t closeCaptureForConnection(I_Connection_Audio& connection) = 0;
    virtual uint32_t closePlaybackForConnection(I_Connection_Audio& connection) = 0;
    // Lets the backends finish closing the devices that no connection uses any more. Called with no lock of
    // the handler held and without the device lock.
    virtual void waitForAllClosedDevices() = 0;
    // Pairs a capture device with the playback device whose output its echo canceller removes; an empty
    // playback device id removes the pairing. Both capture texts must be non-empty. 0 or an error.
    virtual uint32_t setEchoPlaybackDevice(const std::string& captureModeId, const std::string& captureDeviceId,
                                           const std::string& playbackDeviceId) = 0;
};

// One sound device as the device lists show it.
struct Sound_Device_Entry {
    std::string id;
    std::string name;
    bool operator==(const Sound_Device_Entry&) const = default;
};

// The directions of the device lists and modes.
inline constexpr int32_t kModePlayback = 0;
inline constexpr int32_t kModeCapture = 1;

// What the library interface asks of the sound device manager besides the connections' devices: the modes and
// device lists of each direction, and the host-fed ("custom") devices. Called on host threads with none of
// the handler's locks held; each operation takes the manager's own locks. An empty mode name means the
// direction's default mode.
class I_Sound_Device_Catalog {
public:
    virtual ~I_Sound_Device_Catalog() = default;
    // The devices of one mode usable in `direction`, in the manager's order (none for an unknown mode).
    virtual std::vector<Sound_Device_Entry> deviceList(int32_t direction, const std::string& modeId) = 0;
    // The mode names of `direction`, in the manager's order.
    virtual std::vector<std::string> modeList(int32_t direction) = 0;
    // The mode's default device for `direction`; both texts empty when there is none.
    virtual Sound_Device_Entry defaultDevice(int32_t direction, const std::string& modeId) = 0;
    // The registered mode of `direction` with the lowest rank; empty when none is registered.
    virtual std::string defaultMode(int32_t direction) = 0;
    // A host-fed device with 16-bit samples. Masks: 0x40000000 mono, 3 stereo. 0; 1538 empty id or name; 2322
    // a rate outside 0, 8000, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 192000; 2320 id taken. The first
    // one adds the mode "custom" to both directions.
    virtual uint32_t registerCustomDevice(const std::string& deviceId, const std::string& name, int32_t captureRate,
                                          uint32_t captureMask, int32_t playbackRate, uint32_t playbackMask) = 0;
    // 0; 2321 unknown id; 2319 while a connection has it open. The last one removes the mode "custom".
    virtual uint32_t unregisterCustomDevice(const std::string& deviceId) = 0;
    // `frames` interleaved frames the host captured. A custom device is open from its registration on, so
    // frames fed while no connection captures from it are taken (0) and go nowhere. 2321 unknown id; 2313 for
    // a device without capture (capture rate 0); else the capture side's answer.
    virtual uint32_t feedCustomCapture(const std::string& deviceId, const int16_t* samples, int32_t frames) = 0;
    // Fills `frames` interleaved frames of the mixed playback. 2321; 2314 for a device without playback; 2309
    // while no connection plays on it (buffer untouched); 2327 (nothing to play) with the buffer set to
    // silence; else the playback side's answer.
    virtual uint32_t fetchCustomPlayback(const std::string& deviceId, int16_t* samples, int32_t frames) = 0;
};

// How long the capture side keeps the input deactivated after key activity: shared by every connection,
// read on the capture thread and written on host threads.
struct Input_Deactivation_Settings {
    std::atomic<bool> active{false};
    std::atomic<int32_t> delaySteps{30};  // in 10 ms steps
};

// The audio layer as the server connection handler sees it: the one object the library core makes and hands to
// every connection. Each getter answers a member that does not change; any may be null while the audio layer
// is built without it.
class I_Audio {
public:
    virtual ~I_Audio() = default;
    virtual I_Sound_Device_Manager* soundDeviceManager() { return nullptr; }
    virtual I_Playback_Side* playbackSide() { return nullptr; }
    virtual I_Capture_Side* captureSide() { return nullptr; }
    // The capture side's voice-activation gate; null while there is none (the input then counts as deactivated
    // exactly when client_input_deactivated is set).
    virtual I_Voice_Activation_Gate* voiceActivationGate() { return nullptr; }
    // Rebuilds the device lists of every backend mode, playback first, then capture (the interface's hot reload).
    virtual void refreshAllDeviceLists() {}
    // The device lists, modes and host-fed devices; null while the audio layer has no device manager.
    virtual I_Sound_Device_Catalog* soundDeviceCatalog() { return nullptr; }
    // The input deactivation settings; null while the audio layer keeps none.
    virtual Input_Deactivation_Settings* inputDeactivationSettings() { return nullptr; }
};

// ---- The connection as the audio layer sees it ------------------------------------------------------------------

// Implemented by the server connection handler. Unless said otherwise, an operation may be called on any
// thread while the caller holds none of the locks of the lock order above.
class I_Connection_Audio {
public:
    virtual ~I_Connection_Audio() = default;
    // The connection id; no lock.
    virtual uint64_t getServerConnectionHandlerID() const = 0;
    // Called by the capture side for every frame: takes over changed talk settings (at once, or after the voice
    // packet being built when `defer` is set) and decides whether the own voice may go out. Capture thread.
    virtual Transmit_State getTransmitState(bool defer) = 0;
    // The connection's capture device went away (or was taken over): client_input_hardware becomes 0 and the
    // own client's changes are sent. Takes the audio and handler mutexes.
    virtual void onCaptureDeviceClosed() = 0;
    // Sets an integer property of the own client (reported to the host when its text changed). Always 0.
    virtual uint32_t setClientSelfVariableAsInt(size_t property, int32_t value) = 0;
    // The playback device stopped / came back: while the playback is open, its senders are held (or released)
    // and client_output_hardware goes to 0 (or 1) and is sent. Always 0. Takes the audio mutex.
    virtual uint32_t pausePlayback() = 0;
    virtual uint32_t resumePlayback() = 0;
    // Sends the own client's changed properties in one "clientupdate"; `returnCode` may be null. 0, 3 (nothing
    // changed), 1794 (not connected) or another error of the send.
    virtual uint32_t flushClientSelfUpdates(const char* returnCode) = 0;
    // Makes this connection the receiver of its capture device's voice and pairs the echo canceller. 0; 3 when
    // client_input_hardware is already set; the capture side's error. Takes captureLock and the capture mutex
    // itself: the caller must not hold the device lock (that would reverse the lock order).
    virtual uint32_t activateCaptureDevice() = 0;
    // One encoded frame of the own voice (length 0: nothing to send this frame) with its codec. 0, or 1794 while
    // not connected and no local test mode is set. Capture thread; takes the audio and handler mutexes and may
    // call the decode manager (local play-back) with the audio mutex held.
    virtual uint32_t sendVoice(uint32_t length, const uint8_t* data, int32_t codec) = 0;
    // The own client starts (1) or stops (0) sending; reported to the host every time. Capture thread; calls
    // I_Playback::setOwnClientTalking with the audio mutex held.
    virtual void setOwnTalkStatus(uint32_t status) = 0;
    // The stored 3D position of a client (the zero vector for none). Takes only the handler mutex, so the
    // playback may call it while it holds its own locks.
    virtual Vector_3D get3DClientPosition(uint16_t clientId) = 0;
    // A talk spurt of a client (whispered or not) ended. Playback thread; takes only the handler mutex.
    virtual void clientStoppedTalking(uint16_t clientId, bool whisper) = 0;
    // The connection status (0 disconnected .. 4 established), read without a lock.
    virtual int32_t getConnectStatus() const = 0;
    // Releases the connection's playback once its graceful shutdown drained: the decode manager is dropped, the
    // playback closed, client_output_hardware goes to 0 and the host is told. Only the first call after the
    // playback was opened does this; it answers false, later calls true. Called by the playback thread (and by
    // the handler itself) with no lock of the lock order held.
    virtual bool completePlaybackShutdown() = 0;
    // Monotonic milliseconds since when the playback is being shut down gracefully, 0 while it is usable; no lock.
    virtual int64_t getPlaybackCloseRequestTime() = 0;
};

}  // namespace com::velmora::audio

namespace com::velmora::clientlib {

// What a stop request or a start notification answers: the error (0 for success, 2053 no such transfer, 2066
// stopped by the host before the server's start), the server's id of the transfer and, with 2066, the stop to
// send (flag, delete flag, the host's return code of the request).
struct Transfer_Stop_Info {
    uint32_t error = 0;
    uint16_t remote_transfer_id = 0;
    bool stop_requested = false;
    bool delete_file = false;
    std::optional<std::string> return_code;
};

// The file transfer manager as the server connection sees it: its registration (bandwidth limits and statistics
// per connection id), the server's transfer notifications, and the connection's transfer statistics.
class I_File_Manager {
public:
    virtual ~I_File_Manager() = default;
    // Registers a server connection id (once per id).
    virtual void add_server(uint64_t server_id) = 0;
    // Forgets a registered id; its running transfers end with 2067 (file transfer interrupted).
    virtual void remove_server(uint64_t server_id) = 0;
    // The transfer statistics of one registered server connection at `now` (monotonic nanoseconds): the
    // snapshot of its rate history, which counts the bytes of every transfer of that connection. Returns 0, or
    // 1799 (unknown connection id) with every field of `statistics` zero.
    virtual uint32_t get_server_statistics(uint64_t server_id, int64_t now,
                                           commonlib::Transfer_Rate_Statistics& statistics) = 0;

    // Each notice names the server connection it came on: a transfer id of another connection's transfer is
    // 2053 for it, and nothing of that transfer changes.
    //
    // The server accepted an upload: connect to `address` (a numeric IPv4 or IPv6 address) and `port` (its
    // low 16 bits), write `key` first, then send from `seekOffset`. 2053 for an unknown transfer; 2066 with the
    // stored stop when the host stopped the transfer before (the caller then sends "ftstop"). A transfer that
    // has begun already ignores a repeated notice (0).
    virtual Transfer_Stop_Info on_start_upload(uint64_t serverId, uint16_t transferId, uint64_t seekOffset,
                                               uint16_t remoteTransferId, const std::string& key,
                                               const std::string& address, uint32_t port) = 0;
    // The server accepted a download of a file of `size` bytes; otherwise as on_start_upload.
    virtual Transfer_Stop_Info on_start_download(uint64_t serverId, uint16_t transferId, uint64_t size,
                                                 uint16_t remoteTransferId, const std::string& key,
                                                 const std::string& address, uint32_t port) = 0;
    // The server ended a transfer with `status`, its file holding `size` bytes. 0, 3 (already ended) or 2053.
    // For a download that has not received its announced size, 2065 only says the server has sent everything:
    // the transfer reads on and completes at the size, or ends with 2063.
    virtual uint32_t on_transfer_status(uint64_t serverId, uint16_t transferId, uint64_t size, uint32_t status) = 0;
    // Ends a transfer with `code` (deleting its local file when asked), for example 2059 when no server address
    // is known. 0, 3 (already ended) or 2053.
    virtual uint32_t fail_transfer(uint64_t serverId, uint16_t transferId, bool deleteFile, uint32_t code) = 0;

    // ---- What the library interface adds: starts, stops, queries and limits of transfers ----------------------
    // Called once the local file is open, on a worker thread, without the manager's lock: the start command is
    // sent from here. Not called when the open fails (the transfer then ends and is reported).
    using Start_Completion = std::function<void(std::shared_ptr<const commonlib::File_Transfer_Immutable_Info>,
                                                commonlib::File_Transfer_Mutable_Info)>;
    // Folders end in "/"; the file name has no folder. 0 and the new id in `transferId` (written only then), or
    // 2048 for the names "", "." and "..", 1796 when every id is taken, 1799 for an unregistered connection.
    virtual uint32_t start_upload(const std::string& localFolder, const std::string& fileName,
                                  const std::string& remoteFolder, uint64_t serverId, uint16_t& transferId,
                                  Start_Completion completion) = 0;
    // As start_upload; 2056 (before anything else) when both overwrite and resume are asked for.
    virtual uint32_t start_download(const std::string& localFolder, const std::string& fileName,
                                    const std::string& remoteFolder, uint64_t serverId, bool overwrite, bool resume,
                                    uint16_t& transferId, Start_Completion completion) = 0;
    // The host's stop: error 0 with the server's id of the transfer (0 while the server has not started it),
    // the delete flag and the stored return code; 2053 for an unknown id, 2066 for a second stop.
    virtual Transfer_Stop_Info cancel_transfer(uint16_t transferId, bool deleteFile,
                                               const std::optional<std::string>& returnCode) = 0;
    // Copies taken under the manager's lock; `error` 0 or 2053 (the value is then empty).
    virtual std::shared_ptr<const commonlib::File_Transfer_Immutable_Info> get_transfer_info(uint16_t transferId,
                                                                                             uint32_t& error) = 0;
    virtual commonlib::File_Transfer_Mutable_Info get_transfer_progress(uint16_t transferId, uint32_t& error) = 0;
    // The transfer's speeds and running time at the manager's own clock.
    virtual commonlib::File_Transfer_Statistics get_transfer_statistics(uint16_t transferId, uint32_t& error) = 0;
    // Limits in bytes per second, all ones for none; the instance-wide and connection pairs store a value below
    // 5760 as 5760. A transfer's limit is the one of its own direction. 2053 unknown transfer, 1799 unknown
    // connection (the value is then 0).
    virtual uint64_t get_transfer_speed_limit(uint16_t transferId, uint32_t& error) = 0;
    virtual uint32_t set_transfer_speed_limit(uint16_t transferId, uint64_t bytesPerSecond) = 0;
    virtual commonlib::Bandwidth_Pair get_server_limits(uint64_t serverId, uint32_t& error) = 0;
    virtual uint32_t set_server_limits(uint64_t serverId, commonlib::Bandwidth_Pair limits) = 0;
    virtual commonlib::Bandwidth_Pair get_total_limits() = 0;
    virtual uint32_t set_total_limits(commonlib::Bandwidth_Pair limits) = 0;
};

// The HTTPS client's POST as the token requests use it.
class I_Http_Post {
public:
    virtual ~I_Http_Post() = default;
    // Queues a POST of `body` with `contentType` to `url`. True when queued: `onReply` then runs once, later, on
    // the client's thread, with the response body (empty when no response arrived). False, with no callback
    // ever, when the URL is not valid or the client is stopped.
    virtual bool post(const std::string& url, const std::string& contentType, const std::string& body,
                      std::function<void(const std::string& body)> onReply) = 0;
};

}  // namespace com::velmora::clientlib

namespace com::velmora::video {

class I_Connection_Video;

// ---- Video sessions as the library core drives them ------------------------------------------------------------

// A ban of a viewer from an outgoing session.
struct Ban_Entry {
    std::string id;
    int32_t type = 0;
    std::string username;
    bool operator==(const Ban_Entry&) const = default;
};

// A capture source resolved from its configuration (the camera, window or screen it names).
struct Capturable_Source_Info {
    Capture_Source config;
    std::string name;  // the source's display name; empty when the video layer found none
};

// A session of this client, sending or watching. Operations run under the session's own lock.
class I_Session {
public:
    virtual ~I_Session() = default;
    virtual uint64_t id() const = 0;
    // The stream configuration; none until one is set.
    virtual std::optional<Stream_Config> stream_info() = 0;
    // Stores (or, with none, drops) the configuration; the session reports "update" with it.
    virtual void set_stream_info(const std::optional<Stream_Config>& config) = 0;
    // Applies the members that are present and reports "update" {"uiState": ...}; an inbound session also
    // sets its playback volume (0 while muted).
    virtual void set_ui_state(const Session_Ui_State& state) = 0;
    // Binds the session to the identifier it is published under; the session reports "streamPublished".
    virtual void set_stream_identifier(const StreamIdentifier& identifier) = 0;
    virtual void set_stream_identifier(const PeerIdentifier& identifier) = 0;
    // The identifier the session is bound to (a stream identifier is given as its session part); none until
    // it is published.
    virtual StreamIdentifier session_identifier() = 0;
    // The session's JSON description ("sessionId", "config", ...).
    virtual nlohmann::json description() = 0;
};

class I_Session_Outbound : public I_Session {
public:
    // Pauses (true) or resumes its sending.
    virtual void set_paused(bool paused, bool flag) = 0;
    // Switches the capture on the session's worker; `done` receives the capture status (-1: no capture set up).
    virtual void switch_source(const Capturable_Source_Info& source, std::function<void(int32_t status)> done) = 0;
    // Applies the changed settings, with `source` (when present) as the new source session; `done` receives 0
    // or an error number.
    virtual void update_config(const Update_Session& update,
                               std::optional<std::shared_ptr<I_Session_Outbound>> source,
                               std::function<void(uint32_t error)> done) = 0;
    // Accepts (making the viewer's connection and its offer) or declines a pending join request; `done`
    // receives an error number, a value and the offer (empty when declined).
    virtual void resolve_join_request(const PeerIdentifier& viewer, bool decision,
                                      std::function<void(uint32_t error, uint64_t value, const std::string& offer)>
                                          done) = 0;
    // Drops a viewer's peer connection; `done` (may be empty) receives 0 or an error number.
    virtual void remove_connection(const PeerIdentifier& viewer, std::function<void(uint32_t error)> done) = 0;
    // True when the ban was added / removed; the session reports "streamBanAdded" / "streamBanRemoved".
    virtual bool add_ban(const Ban_Entry& ban) = 0;
    virtual bool remove_ban(const Ban_Entry& ban) = 0;
};

class I_Session_Inbound : public I_Session {
public:
    // Prepares the peer connection (creates its stream object when it has none).
    virtual void init_peer_connection() = 0;
};

// Which session CloseSession closes: one of this client's by id, or the watched stream of an identifier.
using Session_Selector = std::variant<uint64_t, PeerIdentifier>;
// The session that was closed: none, an outgoing or a watched one.
using Closed_Session =
    std::variant<std::monostate, std::shared_ptr<I_Session_Outbound>, std::shared_ptr<I_Session_Inbound>>;

// What the capture sources of this machine offer.
struct Screenshare_Support {
    bool windows = false;
    bool screens = false;
    bool cameras = false;
    bool wayland = false;
};

// Settings of the thumbnails of shareable sources; the library hands them over in range.
struct Thumbnail_Options {
    int32_t intervalMs = 2000;
    int32_t maxWidth = 352;   // -1..16383
    int32_t maxHeight = 198;  // -1..16383
    bool lossless = false;
    float quality = 25.0f;  // 0..100
};

// A refreshed list of one kind of source, or the error that kept it from being listed.
template <class Source>
using Source_List = std::variant<std::vector<Source>, uint32_t>;
using Sources_Callback = std::function<void(const Source_List<SourceInfoCamera>& cameras,
                                            const Source_List<SourceInfoScreenOrWindow>& screens,
                                            const Source_List<SourceInfoScreenOrWindow>& windows)>;

// Lists shareable sources with thumbnails for one subscriber at a time, on its own thread.
class I_Thumbnail_Capturer {
public:
    virtual ~I_Thumbnail_Capturer() = default;
    virtual void set_options(const Thumbnail_Options& options) = 0;
    // With a flag set, only the listed sources of that kind get thumbnails.
    virtual void set_whitelists(bool screensEnabled, std::vector<uint64_t> screens, bool windowsEnabled,
                                std::vector<uint64_t> windows) = 0;
    // Stores `callback` and starts refreshing; while another subscription is active, calls `callback` once, at
    // once, with 1796 for all three lists and keeps the active one.
    virtual void subscribe(Sources_Callback callback) = 0;
    // True when a subscription was active and is now dropped.
    virtual bool unsubscribe() = 0;
};

// The signalling sender the library gives the screen-share manager: delivers WebRTC signalling text to the
// peer a stream identifier names. Fire and forget.
using Signalling_Sender = std::function<void(const PeerIdentifier& identifier, const std::string& text)>;

// The screen-share manager shared by the library core and every server connection handler.
class I_Screenshare_Manager {
public:
    virtual ~I_Screenshare_Manager() = default;
    // Forgets a server connection when its handler is destroyed.
    virtual void forgetServerConnection(uint64_t connectionId) = 0;

    // Session look-ups (under the list locks, for reading); null when there is none.
    virtual std::shared_ptr<I_Session_Outbound> find_outbound_session(uint64_t id) = 0;
    virtual std::shared_ptr<I_Session_Outbound> find_outbound_session(const PeerIdentifier& identifier) = 0;
    virtual std::vector<std::shared_ptr<I_Session_Outbound>> outbound_sessions() = 0;
    // Creates a sending session with its capture; `done` runs later, on the manager's threads (no session on
    // failure).
    virtual void create_outbound_session(
        const Capture_Source& source,
        std::function<void(uint32_t error, std::shared_ptr<I_Session_Outbound> session)> done) = 0;
    // Closes the selected session; an inbound one closed with a reason reports "closeSession" {"reason": r}.
    // `done` (may be empty) receives the result and the closed session.
    virtual void close_session(const Session_Selector& selector, std::optional<int32_t> reason,
                               std::function<void(uint32_t error, const Closed_Session& closed)> done,
                               bool flag) = 0;
    // The watched session of that stream: at once on the calling thread when it exists, else created and
    // handed over later (no session on failure).
    virtual void get_or_create_inbound_session(
        const PeerIdentifier& identifier,
        std::function<void(uint32_t error, std::shared_ptr<I_Session_Inbound> session)> done) = 0;
    // {"inbound": [...], "outbound": [...]}, the sessions' descriptions in list order.
    virtual nlohmann::json sessions_json() = 0;
    virtual nlohmann::json buffer_stats() = 0;
    // {"encoders": [...], "decoders": [...]}; waits for the codec manager's start-up work.
    virtual nlohmann::json ffmpeg_coders() = 0;
    // An empty object clears the overwrites.
    virtual void set_ffmpeg_coder_overwrites(const nlohmann::json& overwrites) = 0;

    // Computed on the first call and kept.
    virtual Screenshare_Support support() = 0;
    // Switches the H.264 codec library; every open session renegotiates its streams.
    virtual void set_openh264_support(bool enabled) = 0;
    virtual void set_openh264_library_path(const std::string& path) = 0;
    // The STUN hosts of the streams of sessions created from now on, as the setting writes them (comma-separated
    // "host" or "host:port" entries; unusable ones are logged and left out; an empty text: none).
    virtual void set_stun_hosts(const std::string& hosts) = 0;
    // 0, or 1538 for text that is not JSON (settings unchanged); an empty text resets them.
    virtual uint32_t set_ffmpeg_user_data(const std::string& json) = 0;
    // Created on first use.
    virtual I_Thumbnail_Capturer& thumbnail_capturer() = 0;
    // A chat-network event for the session messaging (parsed and logged there).
    virtual void handle_matrix_event(int32_t chatConnectionId, std::string_view event) = 0;
    // Subscriber commands of the renderers, to the session they name: the session's code, 1538 when it is
    // unknown (or, for removal, the subscriber is).
    virtual uint32_t session_subscriber_command(const vl_session_subscriber_command_t& command) = 0;
    virtual uint32_t add_session_subscriber(const vl_session_subscriber_command_t& command,
                                            vl_session_subscriber_command_t& subscriber) = 0;
    virtual uint32_t remove_session_subscriber(const vl_session_subscriber_command_t& command) = 0;
};

// The capture and codec queries of the video layer that the interface messages answer.
class I_Video_Queries {
public:
    virtual ~I_Video_Queries() = default;
    virtual Capturable_Source_Info resolve_capturable_source(const Capture_Source& source) = 0;
    // The capturable windows and screens as their JSON forms, sorted; or an error number; or neither.
    virtual std::variant<std::monostate, uint32_t, std::vector<nlohmann::json>> list_capture_windows() = 0;
    // The camera's capture modes in the camera layer's order; empty without a camera layer. Throws
    // std::length_error when the layer reports a negative count.
    virtual std::vector<VideoCaptureCapability> camera_capabilities(const std::string& uniqueName) = 0;
    // The downloadable H.264 library's load state and its error text.
    virtual std::pair<int32_t, std::string> openh264_load_state() = 0;
};

// The stream command handler of one connection; it registers its parsers while it is made.
class I_Stream_Command_Handler {
public:
    virtual ~I_Stream_Command_Handler() = default;
    // Records one client move (visibility 0 entering, 1 moving, 2 leaving) for the batch below.
    virtual void recordClientMove(uint16_t clientId, int32_t visibility, uint64_t fromChannel, uint64_t toChannel) = 0;
    // Processes the moves recorded since the last batch.
    virtual void processClientMoveBatch() = 0;
    // Switches the connection's stream-information subscription; switching it on fetches the stream
    // information that is missing. 0, or an error number (2: this handler keeps no stream information).
    virtual uint32_t setStreamInfoSubscribed(bool subscribe)
    {
        (void)subscribe;
        return 2;
    }
    // The streams the connection has learned, in list order.
    virtual std::vector<clientlib::Stream_Info> streamInfos() { return {}; }
    // The stream of a client and server session id; none when the server has not announced it.
    virtual std::optional<clientlib::Stream_Info> findStreamInfo(uint16_t clientId,
                                                                 const std::string& serverSessionId)
    {
        (void)clientId;
        (void)serverSessionId;
        return std::nullopt;
    }
};

// The stream commands that carry video-session messages to peers over a voice server. A builder answers no
// command when the payload cannot become one (a payload for a chat session, say).
class I_Stream_Command_Builders {
public:
    virtual ~I_Stream_Command_Builders() = default;
    virtual std::optional<CommandBuilder> build(const clientlib::Publish_Session& payload) = 0;       // "setupstream"
    virtual std::optional<CommandBuilder> build(const clientlib::Stop_Stream& payload) = 0;           // "stopstream"
    virtual std::optional<CommandBuilder> build(const Update_Session_Command& payload) = 0;           // "updatestream"
    virtual std::optional<CommandBuilder> build(const clientlib::Stream_Client_Leave& payload) = 0;   // "removeclientfromstream"
    virtual std::optional<CommandBuilder> build(const clientlib::Stream_Client_Kick& payload) = 0;    // "removeclientfromstream"
    virtual std::optional<CommandBuilder> build(const clientlib::Stream_Join_Request& payload) = 0;   // "joinstreamrequest"
    virtual std::optional<CommandBuilder> build(const clientlib::Join_Stream_Response& payload) = 0;  // "respondjoinstreamrequest"
    // "requeststreaminfo" with one "clid" group per client id, in order.
    virtual CommandBuilder request_stream_info(const std::vector<uint16_t>& clientIds) = 0;
    // "streamsignaling" with the identifier's session id and client id and the text; none unless the identifier
    // names a server stream.
    virtual std::optional<CommandBuilder> stream_signalling(const PeerIdentifier& identifier,
                                                            const std::string& text) = 0;
};

// Makes the stream command handler of a connection: the connection, a callback that hands a text to the host
// (null when the host has none) and the screen-share manager.
using Stream_Command_Handler_Factory = std::function<std::unique_ptr<I_Stream_Command_Handler>(
    I_Connection_Video& connection, std::function<void(const char*)> hostCallback,
    std::shared_ptr<I_Screenshare_Manager> screenshare)>;

}  // namespace com::velmora::video
