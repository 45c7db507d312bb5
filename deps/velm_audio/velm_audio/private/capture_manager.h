// The capture half of the audio pipeline's device management: one registration per connection that captures
// voice (its encoder, capture preprocessor, resampler, codec, device and, while capturing, its capture path),
// the bindings of devices to the registration that receives their blocks, and the capture thread that takes
// the blocks the sound devices queue and runs each through the capture path bound to its device. At most one
// connection has a capture path at any moment, across every device: Capture_Owner says which one may, and every
// road that makes a capture path (an open, an activation, a device that comes back or moves) asks it.
//
// Locks, in the order they may be taken: the capture lock (the connection holds it while it changes its
// capture setup; the capture thread while it dispatches one block), the sound device lock, the registration
// lock (recursive), the binding lock (shared while a block is processed). The queue lock is never held with
// another. Connections are called back (displaced capture, end of a transmission) only after the
// registration and binding locks are released.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "velm_audio/velm_audio/private/audio_thread.h"
#include "velm_audio/velm_audio/private/capture.h"
#include "velm_audio/velm_audio/private/capture_owner.h"
#include "velm_audio/velm_audio/private/captured_block.h"
#include "velm_audio/velm_audio/private/device_manager.h"
#include "velm_audio/velm_audio/private/encode_base.h"
#include "velm_audio/velm_audio/private/preprocess_speex.h"
#include "velmora_client_lib/src/servercon_neighbours.h"
#include "velm_audio/velm_audio_common/sample_rate_converter.h"
#include "velm_audio/velm_audio_common/throttled_log.h"

namespace com::velmora::audio {

// The capture lock: the capture thread holds it while it runs a block through a capture path, the connection
// takes it (through the audio seam) around changes of its capture, and the device changes that remake a
// capture path take it before any lock of the sound devices. The first of the audio locks; a thread that holds
// it may take it again.
class Capture_Lock final : public I_Audio_Lock {
public:
    void lock() override { m_mutex.lock(); }
    void unlock() override { m_mutex.unlock(); }

private:
    std::recursive_mutex m_mutex;
};

class Capture_Manager_Base : public I_Device_Manager, public I_Capture_Side {
public:
    // Replaces the connection's encoder when the codec changes (the preprocessor follows) or sets the quality
    // of the current one; `encoder` receives the new encoder only on a codec change. False: no registration,
    // an unknown codec or an encoder the codec library refuses (the old one stays).
    virtual bool set_codec(I_Connection_Audio* connection, int32_t codec, int32_t quality, Encode_Base*& encoder) = 0;
    // Makes the connection's capture path receive its device's blocks, displacing the capture of every other
    // connection (on any device). 0; ERROR_invalid_server_connection_handler_id without a registration;
    // ERROR_sound_device_in_use while the host named another connection as the one in use;
    // ERROR_sound_could_not_open_capture_device while the device is gone or the path cannot be made.
    virtual uint32_t activate_capture(I_Connection_Audio* connection) = 0;

    // The capture lock.
    I_Audio_Lock& capture_lock() { return m_capture_lock; }
    I_Audio_Lock& captureLock() final { return m_capture_lock; }

protected:
    Capture_Lock m_capture_lock;
};

class Capture_Manager final : public Capture_Manager_Base {
public:
    // Queued audio per device beyond which the oldest blocks are dropped: 2 s at 48 kHz.
    static constexpr uint64_t kMaxQueuedFramesPerDevice = 96000;

    // The host's callbacks: each captured chunk at 48 kHz (handed to every capture path), each preprocessed
    // frame (handed to every preprocessor); either may be empty. Starts the capture thread (1 MiB stack,
    // real-time priority when the system grants it).
    Capture_Manager(Captured_Voice_Callback captured_voice, Preprocessed_Voice_Callback preprocessed_voice);
    // Stops the thread after the batch it took, then drops the blocks still queued and the registrations.
    ~Capture_Manager() override;

    // Device manager operations.
    bool is_device_used(const Device_Ident& ident) override;
    Device_Ident remove_connection(I_Connection_Audio* connection) override;
    Device_Users get_device_users(const Device_Ident& ident) override;
    // ERROR_sound_no_capture_device_available without a registration.
    Connection_Device get_connection_device(I_Connection_Audio* connection) override;

    bool set_codec(I_Connection_Audio* connection, int32_t codec, int32_t quality, Encode_Base*& encoder) override;
    uint32_t activate_capture(I_Connection_Audio* connection) override;

    // Registers the connection's capture on a device (an empty-id request for its mode's default device is
    // `is_default`, with the chosen device's id) and activates it when it may capture (a connection that opens
    // while another is in use stays registered without a capture). `preprocessor` and `encoder` receive the
    // registration's own (valid until remove_connection). 0; ERROR_sound_handler_has_device when the
    // connection has a registration; ERROR_parameter_invalid for an unknown codec; the encoder's error
    // (nothing is registered then); or activate_capture's error (the registration stays).
    uint32_t add_connection(PreProcessSpeex*& preprocessor, Encode_Base*& encoder, I_Connection_Audio* connection,
                            int32_t codec, int32_t quality, const std::string& mode_id, const std::string& device_id,
                            int32_t rate, int32_t channels, bool is_default);
    // The device went away (`resume` false) or came back (true). Gone: every registration on it is suspended
    // and its capture path stopped; back: the suspended ones are released. Answers the (last) connection whose
    // capture was stopped, or the one that should re-activate now (the connection in use, when it is on the
    // device; before the host named one, the one that had the capture while no other took one); null for none.
    I_Connection_Audio* suspend_device(const std::string& mode_id, const std::string& device_id, bool resume);
    // The next two remake capture paths of living registrations: each takes the capture lock, so that the old
    // path's end of transmission (which uses the preprocessor the new path shares) never runs beside the capture
    // thread. A caller that holds a sound device lock must have taken the capture lock before it.
    //
    // The mode's default device changed to `new_id`: every registration that follows the default moves there
    // (`used_old_id`, when not empty, is the device they used). `connection` receives the last connection
    // whose capture could not follow (the new device is taken, or its path cannot be made), else null.
    void switch_default_device(const std::string& mode_id, const std::string& new_id, const std::string& used_old_id,
                               I_Connection_Audio*& connection, int32_t rate, int32_t channels);
    // The device was reopened with another format: capture paths on it are remade (a failure unbinds it).
    void update_device_format(const std::string& mode_id, const std::string& device_id, int32_t rate,
                              int32_t channels);
    bool capture_device_is_open(I_Connection_Audio* connection);
    std::set<I_Connection_Audio*> connections_capturing();
    I_Connection_Audio* connection_of_device(const std::string& mode_id, const std::string& device_id);
    // Whether the connection's preprocessor cancels echo; false without a registration.
    bool uses_echo_canceling(I_Connection_Audio* connection);

    // Takes a block over and queues it for the capture thread. While more than kMaxQueuedFramesPerDevice
    // frames of the block's device wait (a stalled thread), the oldest of them are dropped with a throttled
    // warning. Sound device threads.
    void enqueue_block(std::unique_ptr<Captured_Block> block);

    // The host names the connection in use (0: none): the capture of every other connection ends at once (each
    // is told, as a displaced one), and from then on only the named one may capture. It gets its capture
    // through its own activation. Takes the capture lock.
    void use_connection(uint64_t connection_id);

    // The connection's view of the same operations.
    uint32_t activateCapture(I_Connection_Audio& connection) override;
    void useConnection(uint64_t connectionId) override { use_connection(connectionId); }
    bool capturesNow(I_Connection_Audio& connection) override { return capture_device_is_open(&connection); }
    uint32_t getConnectionCaptureDevice(I_Connection_Audio& connection, std::string& modeId,
                                        std::string& deviceId) override;
    uint32_t getConnectionCaptureDeviceRecord(I_Connection_Audio& connection, std::string& modeId,
                                              std::string& deviceId, bool& deviceFlag) override;
    // 0; ERROR_invalid_server_connection_handler_id without a registration; ERROR_not_implemented when the
    // codec cannot be used.
    uint32_t setCodec(I_Connection_Audio& connection, int32_t codec, uint32_t quality, I_Encoder*& encoder) override;

private:
    struct Registration {
        // Destroyed in this order: capture, preprocessor, encoder, resampler.
        std::unique_ptr<Sample_Rate_Converter<short>> resampler;
        std::unique_ptr<Encode_Base> encoder;
        std::unique_ptr<PreProcessSpeex> preprocessor;
        std::unique_ptr<Capture_Base> capture;
        int32_t codec = 0;
        Device_Ident ident;
        bool is_default = false;
        bool suspended = false;
        bool had_capture = false;
        int32_t rate = 0;
        int32_t channels = 0;
        I_Connection_Audio* connection = nullptr;
    };

    // What an operation leaves to do once its locks are released: capture paths to end (which may report a
    // finished transmission to their connection), registrations to destroy, and connections to tell that
    // they lost their device. Callers serialise the operations that change one registration (the capture
    // lock or the sound device lock), so nothing else destroys what is deferred meanwhile.
    struct Deferred {
        std::vector<std::unique_ptr<Capture_Base>> captures;
        std::vector<std::unique_ptr<Registration>> registrations;
        std::vector<I_Connection_Audio*> displaced;
        ~Deferred();
    };

    std::unique_ptr<Encode_Base> create_encoder(I_Connection_Audio* connection, int32_t codec, int32_t quality,
                                                int32_t& error);
    std::unique_ptr<Capture_Base> create_capture(Registration& registration, int32_t rate, int32_t channels,
                                                 int32_t& error);
    // Makes the registration's capture for a device format after a device change; false (logged, the capture
    // left to `deferred`) when no capture takes that format.
    bool recreate_capture(Registration& registration, int32_t rate, int32_t channels, Deferred& deferred);
    uint32_t activate_locked(I_Connection_Audio* connection, Deferred& deferred);
    // Ends the capture of every registration but `keep` (null: of all), telling their connections.
    void displace_all_but(const Registration* keep, Deferred& deferred);
    void capture_thread();
    void dispatch(Captured_Block& block);

    std::unordered_map<I_Connection_Audio*, std::unique_ptr<Registration>> m_registrations;
    std::shared_mutex m_binding_lock;
    std::map<Device_Ident, Registration*> m_bindings;
    std::recursive_mutex m_registration_lock;
    Capture_Owner m_owner;  // under the registration lock
    Captured_Voice_Callback m_captured_voice;
    Preprocessed_Voice_Callback m_preprocessed_voice;

    Audio_Thread m_thread;
    std::mutex m_queue_lock;
    std::list<std::unique_ptr<Captured_Block>> m_queue;
    size_t m_queue_length = 0;
    std::map<Device_Ident, uint64_t> m_queued_frames;  // frames per device waiting in the queue
    Throttled_Log m_queue_log{1000, "Capture_Manager"};
    std::condition_variable m_queue_condition;
    bool m_stop = false;
};

}  // namespace com::velmora::audio
