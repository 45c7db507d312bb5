// Lets outgoing screen-share sessions receive the sound of one application: at most one process audio source
// per process, each block fanned out on the audio thread to every subscriber of that process, a source stopped
// when its last subscriber leaves. Linux has no process audio sources: every subscription fails there.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <span>
#include <unordered_map>
#include <vector>

#include "velmora_client_lib/velm_video/details/capture/process_audio_source.h"
#include "webrtc/api/task_queue.h"

namespace com::velmora::video {

class AudioCaptureManager : public std::enable_shared_from_this<AudioCaptureManager> {
public:
    using Audio_Callback = std::function<void(const void* data, int bits_per_sample, int sample_rate, size_t channels,
                                              size_t frames)>;
    // Makes a source for a process or throws; the default is this platform's, which has none.
    using Source_Factory = std::function<std::shared_ptr<I_Process_Audio_Source>(int32_t process_id)>;

    static std::shared_ptr<AudioCaptureManager> Create(std::shared_ptr<webrtc::TaskQueueBase> audio_thread,
                                                       Source_Factory factory = {});
    ~AudioCaptureManager();

    // The subscription's id (0, 1, 2 ... across processes). Throws when no source can be made for the process
    // (here always: std::logic_error), recording nothing.
    int64_t Subscribe(Audio_Callback callback, int32_t process_id, bool flag);
    // Unknown processes and ids change nothing.
    void Unsubscribe(int32_t process_id, int64_t subscription_id);

private:
    struct Subscription {
        int32_t id;
        Audio_Callback callback;
    };
    AudioCaptureManager(std::shared_ptr<webrtc::TaskQueueBase> audio_thread, Source_Factory factory);
    void OnAudioData(int32_t process_id, std::span<const int16_t> samples);
    void Deliver(int32_t process_id, const std::vector<int16_t>& samples);

    Source_Factory factory_;
    std::unordered_map<int32_t, std::vector<Subscription>> subscriptions_;
    std::vector<std::shared_ptr<I_Process_Audio_Source>> sources_;
    int64_t next_subscription_id_ = 0;
    std::shared_mutex id_lock_;
    std::shared_mutex lock_;
    std::shared_ptr<webrtc::TaskQueueBase> audio_thread_;
};

}  // namespace com::velmora::video
