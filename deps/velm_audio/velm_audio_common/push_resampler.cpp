#include "velm_audio/velm_audio_common/push_resampler.h"

#include <algorithm>
#include <cstring>
#include <speex/speex_resampler.h>

#include "velmlog/src/lib/log.h"

namespace com::velmora::audio {

Push_Resampler::Push_Resampler(size_t source_frames, size_t destination_frames)
    : m_source_frames(source_frames), m_destination_frames(destination_frames)
{
    VL_ASSERT(source_frames > 0 && destination_frames > 0, "");
    int error = 0;
    m_state = speex_resampler_init(1, static_cast<spx_uint32_t>(source_frames * 100),
                                   static_cast<spx_uint32_t>(destination_frames * 100), kQuality, &error);
    VL_ASSERT(m_state != nullptr, "");
    // The filter's start-up is skipped and stands in the queue as silence instead, so the first blocks are
    // full and the output keeps a constant delay of `m_latency` samples.
    speex_resampler_skip_zeros(m_state);
    m_latency = static_cast<size_t>(speex_resampler_get_output_latency(m_state));
    // Room for one block of output with slack for the fractional step, behind the primed latency.
    m_scratch.resize(2 * destination_frames + 16);
    m_queue.assign(m_latency + m_scratch.size() + destination_frames, 0.0f);
    m_tail = m_latency;
}

Push_Resampler::~Push_Resampler()
{
    if (m_state) speex_resampler_destroy(m_state);
}

size_t Push_Resampler::resample(const float* source, size_t source_length, float* destination, size_t capacity)
{
    VL_ASSERT(source_length == m_source_frames, "");
    VL_ASSERT(capacity >= m_destination_frames, "");

    // Move what is left to the front so a block always fits behind it.
    if (m_head != 0) {
        std::memmove(m_queue.data(), m_queue.data() + m_head, (m_tail - m_head) * sizeof(float));
        m_tail -= m_head;
        m_head = 0;
    }
    spx_uint32_t consumed = static_cast<spx_uint32_t>(source_length);
    spx_uint32_t produced = static_cast<spx_uint32_t>(m_scratch.size());
    speex_resampler_process_float(m_state, 0, source, &consumed, m_scratch.data(), &produced);
    if (m_tail + produced > m_queue.size()) m_queue.resize(m_tail + produced);
    std::memcpy(m_queue.data() + m_tail, m_scratch.data(), produced * sizeof(float));
    m_tail += produced;

    const size_t available = std::min(m_tail - m_head, m_destination_frames);
    std::memcpy(destination, m_queue.data() + m_head, available * sizeof(float));
    // Never reached with the primed queue; silence keeps the block length if it ever is.
    std::fill(destination + available, destination + m_destination_frames, 0.0f);
    m_head += available;
    return m_destination_frames;
}

}  // namespace com::velmora::audio
