// The playback's sender registration, recorded. Like the real playback it refuses a volume above 30 dB;
// `refuse_all` refuses every sender.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "velm_audio/velm_audio/private/audio_helpers.h"
#include "velm_audio/velm_audio_common/playback_base.h"

namespace velmora_test {

class Recording_Playback final : public com::velmora::audio::Playback_Base {
public:
    // The decoder is held weakly, so recording a call does not keep it alive and a test can see
    // when its owners let go.
    struct Call {
        uint64_t connection_id;
        int32_t sender_key;
        bool is_priority;
        std::weak_ptr<com::velmora::audio::DecodeBase> decoder;
        float volume_db;
        int32_t prebuffer_ms;
    };

    // The call is recorded before the decision, so refused senders show up in `calls` too.
    bool add_sender(uint64_t connection_id, int32_t sender_key, bool is_priority,
                    const std::shared_ptr<com::velmora::audio::DecodeBase>& decoder, float volume_db,
                    int32_t prebuffer_ms) override
    {
        std::lock_guard lock(m_mutex);
        calls.push_back({connection_id, sender_key, is_priority, decoder, volume_db, prebuffer_ms});
        // Only the return code of the conversion matters here; the factor is thrown away.
        float factor = 0;
        return !refuse_all && com::velmora::audio::decibel_to_volume(&factor, volume_db) == 0;
    }

    std::vector<Call> calls;
    bool refuse_all = false;

private:
    std::mutex m_mutex;
};

}  // namespace velmora_test
