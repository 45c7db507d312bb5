// The audio pipeline as the sound device manager drives it: the capture manager and the playback manager, each
// seen through the few operations the manager calls. Connections are opaque keys compared by identity.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "velm_audio/velm_audio/private/captured_block.h"
#include "velm_audio/velm_audio/private/device_manager.h"
#include "velmora_client_lib/src/servercon_neighbours.h"

class SpeakerChannelInfo;

namespace com::velmora::audio {

class Capture_Manager;
class Playback_Manager;
class I_Decode_Manager;
class I_Encoder;
class I_Playback;
class I_PreProcessor;

class I_Capture_Devices : public I_Device_Manager {
public:
    // Registers the connection's capture on a device with the device's rate and channel count (1 or 2);
    // `follows_default` when the connection asked for its mode's default device. 0 or the capture side's error
    // (2312 when the connection already captures).
    virtual uint32_t add_connection(I_PreProcessor*& preprocessor, I_Encoder*& encoder, I_Connection_Audio* connection,
                                    int32_t codec, int32_t quality, const std::string& mode_id,
                                    const std::string& device_id, int32_t rate, int32_t channels,
                                    bool follows_default) = 0;
    // The device is gone (`resume` false) or back (true); answers the connection to tell, or null.
    virtual I_Connection_Audio* suspend_device(const std::string& mode_id, const std::string& device_id,
                                               bool resume) = 0;
    // Moves the captures that follow the mode's default device to `new_id`; `failed` names a connection whose
    // capture could not follow (else null).
    virtual void switch_default_device(const std::string& mode_id, const std::string& new_id,
                                       const std::string& old_id, I_Connection_Audio*& failed, int32_t rate,
                                       int32_t channels) = 0;
    // The device was reopened with this format.
    virtual void update_device_format(const std::string& mode_id, const std::string& device_id, int32_t rate,
                                      int32_t channels) = 0;
    // The connection's registration has a capture path.
    virtual bool capture_device_is_open(I_Connection_Audio* connection) = 0;
    virtual std::set<I_Connection_Audio*> connections_capturing() = 0;
    // The connection receiving the device's blocks, or null.
    virtual I_Connection_Audio* connection_of_device(const std::string& mode_id, const std::string& device_id) = 0;
    // The connection's capture cancels echo (and so wants its device paired with a playback device).
    virtual bool uses_echo_canceling(I_Connection_Audio* connection) = 0;
    // Takes a captured block over; called on sound device threads.
    virtual void enqueue_block(std::unique_ptr<Captured_Block> block) = 0;
    // The capture lock (first in the lock order, before the sound device locks).
    virtual I_Audio_Lock& capture_lock() = 0;
};

class I_Playback_Devices : public I_Device_Manager {
public:
    // Attaches the connection's playback to a device. 0 or the playback side's error (2312, 2311).
    virtual uint32_t add_connection(I_Playback*& playback, I_Decode_Manager*& decode_manager,
                                    I_Connection_Audio* connection, const std::string& mode_id,
                                    const std::string& device_id, bool follows_default) = 0;
    // Flips the lost mark of the connections on the device whose mark equals `resume`; answers them.
    virtual std::vector<I_Connection_Audio*> suspend_device(const std::string& mode_id, const std::string& device_id,
                                                            bool resume) = 0;
    // Moves the playbacks that follow the mode's default device to `new_id`.
    virtual void switch_default_device(const std::string& mode_id, const std::string& new_id) = 0;
    virtual std::set<I_Connection_Audio*> connections_of_device(const std::string& mode_id,
                                                                const std::string& device_id) = 0;
    // Fills `frames` 48 kHz 16-bit frames of the device's layout and sets `written` (bit i: channel i written).
    // 0; 2327 when nothing was written; 2309 when the device is unknown. Sound device threads.
    virtual uint32_t acquire_playback_data(const std::string& mode_id, const std::string& device_id,
                                           const SpeakerChannelInfo& layout, int16_t* samples, int32_t frames,
                                           uint32_t* written) = 0;
};

// The capture manager behind I_Capture_Devices (it keeps its own names and concrete types).
std::unique_ptr<I_Capture_Devices> make_capture_devices(Capture_Manager& manager);
// The playback manager behind I_Playback_Devices: connections get its engine and decode manager through the
// audio seam's views of them.
std::unique_ptr<I_Playback_Devices> make_playback_devices(Playback_Manager& manager);

}  // namespace com::velmora::audio
