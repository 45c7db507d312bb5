#include "velmora_client_lib/velm_video/details/capture/audio_capture_manager.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>

namespace com::velmora::video {

std::shared_ptr<AudioCaptureManager> AudioCaptureManager::Create(std::shared_ptr<webrtc::TaskQueueBase> audio_thread,
                                                                 Source_Factory factory)
{
    if (!factory)
        factory = [](int32_t) -> std::shared_ptr<I_Process_Audio_Source> {
            throw std::logic_error("The method or operation is not implemented.");
        };
    return std::shared_ptr<AudioCaptureManager>(new AudioCaptureManager(std::move(audio_thread), std::move(factory)));
}

AudioCaptureManager::AudioCaptureManager(std::shared_ptr<webrtc::TaskQueueBase> audio_thread, Source_Factory factory)
    : factory_(std::move(factory)), audio_thread_(std::move(audio_thread))
{
    subscriptions_.max_load_factor(1.0f);
}

AudioCaptureManager::~AudioCaptureManager()
{
    for (auto& source : sources_) source->Stop();
    audio_thread_.reset();
}

int64_t AudioCaptureManager::Subscribe(Audio_Callback callback, int32_t process_id, bool flag)
{
    std::unique_lock lock(lock_);
    const bool has_source = std::any_of(sources_.begin(), sources_.end(),
                                        [&](const auto& s) { return s->ProcessId() == process_id; });
    if (!has_source) {
        auto source = factory_(process_id);
        if (!source) throw std::runtime_error("No audio source for the process");
        source->SetDataCallback([weak = weak_from_this()](int32_t pid, std::span<const int16_t> samples) {
            if (auto self = weak.lock()) self->OnAudioData(pid, samples);
        });
        source->Start(process_id, flag);
        sources_.push_back(std::move(source));
    }
    int64_t id;
    {
        std::unique_lock id_lock(id_lock_);
        id = next_subscription_id_++;
    }
    subscriptions_[process_id].push_back({static_cast<int32_t>(id), std::move(callback)});
    return id;
}

void AudioCaptureManager::Unsubscribe(int32_t process_id, int64_t subscription_id)
{
    std::unique_lock lock(lock_);
    auto it = subscriptions_.find(process_id);
    if (it == subscriptions_.end()) return;
    std::erase_if(it->second, [&](const Subscription& s) { return static_cast<int64_t>(s.id) == subscription_id; });
    if (!it->second.empty()) return;
    subscriptions_.erase(it);
    auto source = std::find_if(sources_.begin(), sources_.end(), [&](const auto& s) { return s->ProcessId() == process_id; });
    if (source == sources_.end()) return;
    (*source)->Stop();
    sources_.erase(source);
}

void AudioCaptureManager::OnAudioData(int32_t process_id, std::span<const int16_t> samples)
{
    std::shared_ptr<webrtc::TaskQueueBase> thread = audio_thread_;
    if (!thread) return;
    thread->PostTask([weak = weak_from_this(), process_id, copy = std::vector<int16_t>(samples.begin(), samples.end())] {
        if (auto self = weak.lock()) self->Deliver(process_id, copy);
    });
}

void AudioCaptureManager::Deliver(int32_t process_id, const std::vector<int16_t>& samples)
{
    std::unique_lock lock(lock_);
    for (const auto& source : sources_) {
        if (source->ProcessId() != process_id) continue;
        auto it = subscriptions_.find(process_id);
        if (it == subscriptions_.end()) continue;
        for (const auto& s : it->second) s.callback(samples.data(), 16, 48000, 2, 480);
    }
}

}  // namespace com::velmora::video
