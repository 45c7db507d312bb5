/*
 * Adapts the capture manager and the playback manager to the two device interfaces, so that a
 * caller drives either without knowing its concrete types. Most calls go straight through to the
 * wrapped manager and return its result unchanged. Registering a connection does more: concrete
 * preprocessors, encoders, engines and decoders are turned into interface pointers there. The
 * playback adapter alone keeps state of its own, two views built on first use and guarded by a
 * mutex.
 */
#include "velm_audio/velm_audio/private/sound_device_pipeline.h"

#include <mutex>

#include "velm_audio/velm_audio/private/capture_manager.h"
#include "velm_audio/velm_audio/private/playback_manager.h"
#include "velm_audio/velm_audio/private/playback_seam.h"
#include "velm_audio/velm_audio_common/decode_manager_seam.h"

namespace com::velmora::audio {

namespace {

// The operations both managers share, forwarded as they are.
template <typename Devices, typename Manager>
class Forwarded_Devices : public Devices {
public:
    // Keeps a reference and takes no ownership, so the manager has to outlive the adapter.
    explicit Forwarded_Devices(Manager& manager) : m(manager) {}

    bool is_device_used(const Device_Ident& ident) override { return m.is_device_used(ident); }
    Device_Ident remove_connection(I_Connection_Audio* connection) override { return m.remove_connection(connection); }
    Device_Users get_device_users(const Device_Ident& ident) override { return m.get_device_users(ident); }
    Connection_Device get_connection_device(I_Connection_Audio* connection) override
    {
        return m.get_connection_device(connection);
    }

protected:
    Manager& m;
};

class Capture_Devices final : public Forwarded_Devices<I_Capture_Devices, Capture_Manager> {
public:
    using Forwarded_Devices::Forwarded_Devices;

    uint32_t add_connection(I_PreProcessor*& preprocessor, I_Encoder*& encoder, I_Connection_Audio* connection,
                            int32_t codec, int32_t quality, const std::string& mode_id, const std::string& device_id,
                            int32_t rate, int32_t channels, bool follows_default) override
    {
        // Locals of the concrete types are needed because the manager fills them in by reference,
        // and such a reference cannot bind to an interface pointer. They start as null, so one the
        // manager leaves unset reaches the caller as null.
        PreProcessSpeex* own_preprocessor = nullptr;
        Encode_Base* own_encoder = nullptr;
        const uint32_t code = m.add_connection(own_preprocessor, own_encoder, connection, codec, quality, mode_id,
                                               device_id, rate, channels, follows_default);
        // Copied out whatever the code is, so after an error the caller sees what the manager
        // left, not its own earlier values.
        preprocessor = own_preprocessor;
        encoder = own_encoder;
        return code;
    }
    I_Connection_Audio* suspend_device(const std::string& mode_id, const std::string& device_id, bool resume) override
    {
        return m.suspend_device(mode_id, device_id, resume);
    }
    void switch_default_device(const std::string& mode_id, const std::string& new_id, const std::string& old_id,
                               I_Connection_Audio*& failed, int32_t rate, int32_t channels) override
    {
        m.switch_default_device(mode_id, new_id, old_id, failed, rate, channels);
    }
    void update_device_format(const std::string& mode_id, const std::string& device_id, int32_t rate,
                              int32_t channels) override
    {
        m.update_device_format(mode_id, device_id, rate, channels);
    }
    bool capture_device_is_open(I_Connection_Audio* connection) override { return m.capture_device_is_open(connection); }
    std::set<I_Connection_Audio*> connections_capturing() override { return m.connections_capturing(); }
    I_Connection_Audio* connection_of_device(const std::string& mode_id, const std::string& device_id) override
    {
        return m.connection_of_device(mode_id, device_id);
    }
    bool uses_echo_canceling(I_Connection_Audio* connection) override { return m.uses_echo_canceling(connection); }
    // The block is moved on, so its ownership leaves the caller and the samples are not copied.
    void enqueue_block(std::unique_ptr<Captured_Block> block) override { m.enqueue_block(std::move(block)); }
    I_Audio_Lock& capture_lock() override { return m.capture_lock(); }

};

class Playback_Devices final : public Forwarded_Devices<I_Playback_Devices, Playback_Manager> {
public:
    using Forwarded_Devices::Forwarded_Devices;

    uint32_t add_connection(I_Playback*& playback, I_Decode_Manager*& decode_manager, I_Connection_Audio* connection,
                            const std::string& mode_id, const std::string& device_id, bool follows_default) override
    {
        Playback* engine = nullptr;
        DecodeManager* decoder = nullptr;
        // Cleared before the manager is called, so that an error return leaves both outputs null.
        playback = nullptr;
        decode_manager = nullptr;
        const uint32_t code = m.add_connection(engine, decoder, connection, mode_id, device_id, follows_default);
        // Leaves before the views are built: after an error `engine` and `decoder` may still be
        // null and must not be dereferenced.
        if (code != 0) return code;
        // The manager has one engine and one decode manager for every connection, so one view of each serves all.
        std::lock_guard lock(m_seams_mutex);
        // Built on the first success and then kept. Later calls ignore the `engine` and `decoder`
        // they receive, so this holds only while the manager hands out the same two objects.
        if (!m_playback_seam) m_playback_seam = std::make_unique<Playback_Seam>(*engine);
        if (!m_decode_seam) m_decode_seam = std::make_unique<Decode_Manager_Seam>(*decoder);
        // Borrowed pointers: this object owns the views, so connections must neither delete them
        // nor use them once it is destroyed.
        playback = m_playback_seam.get();
        decode_manager = m_decode_seam.get();
        return 0;
    }
    std::vector<I_Connection_Audio*> suspend_device(const std::string& mode_id, const std::string& device_id,
                                                    bool resume) override
    {
        return m.suspend_device(mode_id, device_id, resume);
    }
    void switch_default_device(const std::string& mode_id, const std::string& new_id) override
    {
        m.switch_default_device(mode_id, new_id);
    }
    std::set<I_Connection_Audio*> connections_of_device(const std::string& mode_id,
                                                        const std::string& device_id) override
    {
        return m.connections_of_device(mode_id, device_id);
    }
    uint32_t acquire_playback_data(const std::string& mode_id, const std::string& device_id,
                                   const SpeakerChannelInfo& layout, int16_t* samples, int32_t frames,
                                   uint32_t* written) override
    {
        return m.acquire_playback_data(mode_id, device_id, layout, samples, frames, written);
    }

private:
    // Guards both views when connections are added from several threads. It is taken after the
    // manager's call has returned, so it is never held while the manager runs.
    std::mutex m_seams_mutex;
    std::unique_ptr<Playback_Seam> m_playback_seam;
    std::unique_ptr<Decode_Manager_Seam> m_decode_seam;
};

}  // namespace

std::unique_ptr<I_Playback_Devices> make_playback_devices(Playback_Manager& manager)
{
    return std::make_unique<Playback_Devices>(manager);
}

std::unique_ptr<I_Capture_Devices> make_capture_devices(Capture_Manager& manager)
{
    return std::make_unique<Capture_Devices>(manager);
}

}  // namespace com::velmora::audio
