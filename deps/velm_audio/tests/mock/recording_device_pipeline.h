// The audio pipeline as the sound device manager drives it, recorded: which connections are attached to which
// device, what the manager asked (suspend, switch, format updates) and the captured blocks it queued. The
// playback side serves a known signal: a sine per channel (channel c at 500 Hz x (c + 1)) at 48 kHz, or nothing
// while `no_data` is set. Safe to use from sound device threads while the test reads it.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "velm_audio/velm_audio/private/sound_device_pipeline.h"
#include "velm_audio/velm_audio_common/speaker_channel_info.h"
#include "velmora_client_lib/src/client_error_codes.h"
#include "velmora_client_lib/src/servercon_neighbours.h"

namespace velmora_test {

using com::velmora::audio::Connection_Device;
using com::velmora::audio::Device_Ident;
using com::velmora::audio::Device_Users;
using com::velmora::audio::I_Connection_Audio;

// A connection that counts what the device layer tells it.
class Device_Test_Connection final : public I_Connection_Audio {
public:
    uint64_t getServerConnectionHandlerID() const override { return 1; }
    com::velmora::audio::Transmit_State getTransmitState(bool) override { return {}; }
    void onCaptureDeviceClosed() override { ++capture_lost; }
    uint32_t setClientSelfVariableAsInt(size_t, int32_t) override { return 0; }
    // The comma expression counts the call first and then yields 0, so the caller gets the return
    // code 0 whatever the counter holds. The other counting overrides with a return value use the
    // same form.
    uint32_t pausePlayback() override { return ++playback_lost, 0; }
    uint32_t resumePlayback() override { return ++playback_back, 0; }
    uint32_t flushClientSelfUpdates(const char*) override { return 0; }
    uint32_t activateCaptureDevice() override { return ++capture_back, 0; }
    uint32_t sendVoice(uint32_t, const uint8_t*, int32_t) override { return 0; }
    void setOwnTalkStatus(uint32_t) override {}
    com::velmora::audio::Vector_3D get3DClientPosition(uint16_t) override { return {}; }
    void clientStoppedTalking(uint16_t, bool) override {}
    int32_t getConnectStatus() const override { return 4; }
    bool completePlaybackShutdown() override { return true; }
    int64_t getPlaybackCloseRequestTime() override { return 0; }

    // The device layer's calls map onto these as follows: onCaptureDeviceClosed raises
    // capture_lost, activateCaptureDevice capture_back, pausePlayback playback_lost and
    // resumePlayback playback_back.
    int capture_lost = 0, capture_back = 0, playback_lost = 0, playback_back = 0;
};

// One connection's place on a device. `lost` is flipped by suspend_device, while the entry itself
// stays in the map until remove_connection. The playback side fills only the first two members, so
// rate and channels stay 0 there.
struct Attachment {
    Device_Ident ident;
    bool follows_default = false;
    bool lost = false;
    int32_t rate = 0, channels = 0;
};

// What both fakes share: attachments per connection.
template <typename Base>
class Recording_Side : public Base {
public:
    // Compares the whole mode and device pair. A lost attachment still counts as a user, because
    // `lost` is not looked at here.
    bool is_device_used(const Device_Ident& ident) override
    {
        std::lock_guard lock(mutex);
        for (const auto& [c, a] : attached)
            if (a.ident == ident) return true;
        return false;
    }
    Device_Ident remove_connection(I_Connection_Audio* connection) override
    {
        std::lock_guard lock(mutex);
        auto found = attached.find(connection);
        if (found == attached.end()) return {};
        // The ident is copied out before the erase, which invalidates `found`. A connection that
        // is not attached gets a default-made ident instead.
        Device_Ident ident = found->second.ident;
        attached.erase(found);
        return ident;
    }
    // A matching attachment sets exactly one of the two flags, so both are true only when the
    // device has at least two connections, for instance one that follows the default and one that
    // named the device.
    Device_Users get_device_users(const Device_Ident& ident) override
    {
        std::lock_guard lock(mutex);
        Device_Users users;
        for (const auto& [c, a] : attached)
            if (a.ident == ident) (a.follows_default ? users.follows_default : users.named) = true;
        return users;
    }
    // An unattached connection is answered with missing_code, which the derived constructors set.
    // A lost device still answers 0 with its ident, since the attachment outlives the loss.
    Connection_Device get_connection_device(I_Connection_Audio* connection) override
    {
        std::lock_guard lock(mutex);
        auto found = attached.find(connection);
        if (found == attached.end()) return {missing_code, {}, false};
        return {0, found->second.ident, found->second.follows_default};
    }

    // Recursive and public: a test may hold it across several steps and still call these methods
    // from the same thread without blocking itself.
    std::recursive_mutex mutex;
    // Keyed by connection, so a connection has at most one attachment per side. Loops over it run
    // in pointer order, not in the order of attaching.
    std::map<I_Connection_Audio*, Attachment> attached;
    // When nonzero, add_connection returns this code and attaches nothing.
    uint32_t attach_result = 0;
    uint32_t missing_code = 0;
    std::vector<std::string> calls;  // suspend / switch / format lines, in order
};

class Recording_Capture_Devices final : public Recording_Side<com::velmora::audio::I_Capture_Devices> {
public:
    // The base starts with missing_code 0, which get_connection_device would hand out as success
    // for an unattached connection, so this side puts in its own error.
    Recording_Capture_Devices() { missing_code = com::velmora::ERROR_sound_no_capture_device_available; }

    // Both out pointers are nulled before any check, so they are null on success as well as on
    // failure. The scripted attach_result wins over the duplicate check, and a duplicate leaves
    // the first attachment as it was.
    uint32_t add_connection(com::velmora::audio::I_PreProcessor*& preprocessor, com::velmora::audio::I_Encoder*& encoder,
                            I_Connection_Audio* connection, int32_t, int32_t, const std::string& mode_id,
                            const std::string& device_id, int32_t rate, int32_t channels,
                            bool follows_default) override
    {
        std::lock_guard lock(mutex);
        preprocessor = nullptr;
        encoder = nullptr;
        if (attach_result) return attach_result;
        if (attached.count(connection)) return com::velmora::ERROR_sound_handler_has_device;
        attached[connection] = {{mode_id, device_id}, follows_default, false, rate, channels};
        return 0;
    }
    // With several connections on the device each matching one is flipped, but only the last one
    // visited is returned. The result is null when nothing changed state. The call is recorded
    // either way.
    I_Connection_Audio* suspend_device(const std::string& mode_id, const std::string& device_id, bool resume) override
    {
        std::lock_guard lock(mutex);
        calls.push_back(std::string(resume ? "capture back " : "capture lost ") + mode_id + "/" + device_id);
        I_Connection_Audio* answer = nullptr;
        // `a.lost == resume` picks the attachments that still have to change: a loss (resume
        // false) matches those not lost, a return (resume true) those that are lost. A second
        // identical call therefore finds nothing and returns null.
        for (auto& [c, a] : attached)
            if (a.ident == Device_Ident{mode_id, device_id} && a.lost == resume) {
                a.lost = !resume;
                answer = c;
            }
        return answer;
    }
    // Moves the followers of the default in this mode to new_id. old_id goes only into the
    // recorded line and is not compared; mode "m" from "a" to "b" at 48000 and 2 channels gives
    // "capture switch m a->b 48000 2".
    void switch_default_device(const std::string& mode_id, const std::string& new_id, const std::string& old_id,
                               I_Connection_Audio*& failed, int32_t rate, int32_t channels) override
    {
        std::lock_guard lock(mutex);
        calls.push_back("capture switch " + mode_id + " " + old_id + "->" + new_id + " " + std::to_string(rate) + " " +
                        std::to_string(channels));
        for (auto& [c, a] : attached)
            if (a.follows_default && a.ident.first == mode_id) a.ident.second = new_id;
        // The scripted failure is only reported: the attachments above have moved already,
        // including that of the connection named here.
        failed = failing_switch;
    }
    // Only records the request. The rate and channels stored in the attachment keep the values
    // given to add_connection.
    void update_device_format(const std::string& mode_id, const std::string& device_id, int32_t rate,
                              int32_t channels) override
    {
        std::lock_guard lock(mutex);
        calls.push_back("capture format " + mode_id + "/" + device_id + " " + std::to_string(rate) + " " +
                        std::to_string(channels));
    }
    bool capture_device_is_open(I_Connection_Audio* connection) override
    {
        std::lock_guard lock(mutex);
        auto found = attached.find(connection);
        return found != attached.end() && !found->second.lost;
    }
    // Leaves out lost attachments, unlike connection_of_device, which finds a connection by its
    // ident even while its device is lost.
    std::set<I_Connection_Audio*> connections_capturing() override
    {
        std::lock_guard lock(mutex);
        std::set<I_Connection_Audio*> result;
        for (const auto& [c, a] : attached)
            if (!a.lost) result.insert(c);
        return result;
    }
    I_Connection_Audio* connection_of_device(const std::string& mode_id, const std::string& device_id) override
    {
        std::lock_guard lock(mutex);
        for (const auto& [c, a] : attached)
            if (a.ident == Device_Ident{mode_id, device_id}) return c;
        return nullptr;
    }
    bool uses_echo_canceling(I_Connection_Audio* connection) override
    {
        std::lock_guard lock(mutex);
        return echo_canceling && attached.count(connection);
    }
    // Takes ownership of the block and moves its content into `blocks`; the emptied holder is
    // freed on return. The pointer is dereferenced unchecked, so it must not be null.
    void enqueue_block(std::unique_ptr<com::velmora::audio::Captured_Block> block) override
    {
        std::lock_guard lock(mutex);
        blocks.push_back(std::move(*block));
    }
    // A different lock from `mutex`: holding it keeps out other users of the capture lock but does
    // not stop calls that read or change the attachments.
    com::velmora::audio::I_Audio_Lock& capture_lock() override { return capture_mutex; }

    struct Capture_Lock final : com::velmora::audio::I_Audio_Lock {
        void lock() override { m.lock(); }
        void unlock() override { m.unlock(); }
        std::recursive_mutex m;
    } capture_mutex;

    bool echo_canceling = true;
    I_Connection_Audio* failing_switch = nullptr;
    std::vector<com::velmora::audio::Captured_Block> blocks;
};

class Recording_Playback_Devices final : public Recording_Side<com::velmora::audio::I_Playback_Devices> {
public:
    Recording_Playback_Devices() { missing_code = com::velmora::ERROR_sound_no_playback_device_available; }

    // Follows the same order of checks as the capture side: null outputs, then the scripted
    // result, then the duplicate.
    uint32_t add_connection(com::velmora::audio::I_Playback*& playback, com::velmora::audio::I_Decode_Manager*& decoder,
                            I_Connection_Audio* connection, const std::string& mode_id, const std::string& device_id,
                            bool follows_default) override
    {
        std::lock_guard lock(mutex);
        playback = nullptr;
        decoder = nullptr;
        if (attach_result) return attach_result;
        if (attached.count(connection)) return com::velmora::ERROR_sound_handler_has_device;
        attached[connection] = {{mode_id, device_id}, follows_default};
        return 0;
    }
    // Returns the full list of connections whose state changed, where the capture side returns a
    // single one. Repeating a call gives an empty list.
    std::vector<I_Connection_Audio*> suspend_device(const std::string& mode_id, const std::string& device_id,
                                                    bool resume) override
    {
        std::lock_guard lock(mutex);
        calls.push_back(std::string(resume ? "playback back " : "playback lost ") + mode_id + "/" + device_id);
        std::vector<I_Connection_Audio*> result;
        for (auto& [c, a] : attached)
            if (a.ident == Device_Ident{mode_id, device_id} && a.lost == resume) {
                a.lost = !resume;
                result.push_back(c);
            }
        return result;
    }
    void switch_default_device(const std::string& mode_id, const std::string& new_id) override
    {
        std::lock_guard lock(mutex);
        calls.push_back("playback switch " + mode_id + " ->" + new_id);
        for (auto& [c, a] : attached)
            if (a.follows_default && a.ident.first == mode_id) a.ident.second = new_id;
    }
    std::set<I_Connection_Audio*> connections_of_device(const std::string& mode_id,
                                                        const std::string& device_id) override
    {
        std::lock_guard lock(mutex);
        std::set<I_Connection_Audio*> result;
        for (const auto& [c, a] : attached)
            if (a.ident == Device_Ident{mode_id, device_id}) result.insert(c);
        return result;
    }
    // Every request is recorded, including those answered with no data. `samples` must have room
    // for frames times channels values, which are written interleaved.
    uint32_t acquire_playback_data(const std::string&, const std::string&, const SpeakerChannelInfo& layout,
                                   int16_t* samples, int32_t frames, uint32_t* written) override
    {
        std::lock_guard lock(mutex);
        requests.push_back(frames);
        const int ch = layout.channel_count();
        *written = 0;
        // The request was pushed just above, so size() - 1 is its own index: silent_calls = {1}
        // silences the second request. This path zeroes the buffer and leaves `position` alone, so
        // the sine later resumes where it stopped.
        if (no_data || silent_calls.count(requests.size() - 1)) {
            for (int32_t i = 0; i < frames * ch; ++i) samples[i] = 0;
            return com::velmora::ERROR_sound_no_data;
        }
        // `position` counts frames across calls, which keeps the wave continuous from one block to
        // the next. At position 24 channel 0 has done a quarter of its 96-frame period and gives
        // 10000, while channel 1, twice as fast, is back at 0.
        for (int32_t f = 0; f < frames; ++f, ++position)
            for (int c = 0; c < ch; ++c)
                samples[f * ch + c] = static_cast<int16_t>(
                    std::lround(amplitude * std::sin(2.0 * M_PI * 500.0 * (c + 1) * position / 48000.0)));
        *written = written_mask & ((ch >= 32 ? 0u : (1u << ch)) - 1u);
        return 0;
    }

    bool no_data = false;
    std::set<size_t> silent_calls;        // requests (by index) answered with no data
    // Cut down to the layout's channels before it is reported: 2 channels give (1 << 2) - 1 = 0x3.
    // At 32 channels the shift would be undefined, so 0 - 1 is used, which wraps to all bits set.
    uint32_t written_mask = 0xFFFFFFFFu;  // channels reported written (the data is there either way)
    // Peak of the sine; it has to stay within 32767 for the result to fit a 16-bit sample.
    double amplitude = 10000.0;
    int64_t position = 0;
    std::vector<int32_t> requests;  // frames asked per call
};

}  // namespace velmora_test
