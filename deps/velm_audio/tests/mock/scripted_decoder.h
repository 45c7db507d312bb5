// A decoder that plays a script: each decode gives the next step's block (one period of `frames` frames at
// `rate`, every sample `value`) and flags; after the script it gives silence with bufferEmpty. The buffered
// span is set by the test.
#pragma once

#include <atomic>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "velm_audio/velm_audio_common/decode.h"

namespace velmora_test {

class Scripted_Decoder final : public com::velmora::audio::DecodeBase {
public:
    struct Step {
        int32_t rate = 48000;
        int32_t frames = 960;
        int32_t channels = 1;
        int16_t value = 1000;
        bool not_decoded = false;
        bool buffer_empty = false;
        bool stream_ended = false;
    };

    void addPacket(std::unique_ptr<com::velmora::IncomingPacket>) override {}
    com::velmora::audio::Decoded_Block decode(com::velmora::audio::Decode_Status& status, int32_t& periods,
                                              int32_t& channels) override
    {
        std::lock_guard lock(m_mutex);
        Step step;
        if (!script.empty()) {
            step = script.front();
            script.pop_front();
        } else {
            step.value = 0;
            step.not_decoded = step.buffer_empty = true;
            step.stream_ended = ended_when_dry;
        }
        ++decodes;
        m_rate = step.rate;
        m_frames = step.frames;
        periods = 1;
        channels = step.channels;
        status = {};
        status.notDecoded = step.not_decoded;
        status.bufferEmpty = step.buffer_empty;
        status.streamEnded = step.stream_ended;
        const size_t n = static_cast<size_t>(step.frames * step.channels);
        auto* block = static_cast<int16_t*>(std::malloc(n * sizeof(int16_t)));
        for (size_t i = 0; i < n; ++i) block[i] = step.value;
        return com::velmora::audio::Decoded_Block(block);
    }
    void setRemainingSpan(uint32_t) override {}
    int32_t getBufferedSpan() override { return buffered_span.load(); }
    void stop() override {}
    int32_t getSampleRate() const override { return m_rate; }
    int32_t getFramesPerPeriod() const override { return m_frames; }

    void add(const Step& step, int count = 1)
    {
        std::lock_guard lock(m_mutex);
        for (int i = 0; i < count; ++i) script.push_back(step);
    }

    std::deque<Step> script;
    std::atomic<int32_t> buffered_span{6000};  // plenty: no start-up wait
    std::atomic<int> decodes{0};
    bool ended_when_dry = false;

private:
    std::mutex m_mutex;
    int32_t m_rate = 48000;
    int32_t m_frames = 960;
};

}  // namespace velmora_test
