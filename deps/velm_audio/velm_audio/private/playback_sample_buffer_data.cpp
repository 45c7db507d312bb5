/*
 * Holds one decoded block of 16-bit samples and hands it out in pieces at the output rate, copied
 * when the two rates match and resampled when they differ. set_samples installs a block and
 * rewinds the read position; read_samples advances that position and returns 0 once the block is
 * used up, which is the reader's cue to install another. Both keep the block, its channel count
 * and the resampler in step, so a block's samples are interpreted with its own count.
 */
#include "velm_audio/velm_audio/private/playback_sample_buffer_data.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "velmlog/src/lib/log.h"

namespace com::velmora::audio::playback {

// Adding frames << 1 raises the frame count and leaves bit 0 alone. Two stereo pieces of 480
// frames give 961, then 1921, which reads back as 960 frames with bit 0 set.
void record_frames(Frame_Count_And_Channels& entries, uint32_t frames, int32_t channels)
{
    const uint32_t bit = static_cast<uint32_t>(channels - 1) & 1u;
    if (!entries.empty() && (entries.back() & 1u) == bit)
        entries.back() += frames << 1;
    else
        entries.push_back(bit | (frames << 1));
}

Sample_Buffer_Data::~Sample_Buffer_Data()
{
    std::free(m_samples);
    if (m_resampler) speex_resampler_destroy(m_resampler);
}

void Sample_Buffer_Data::set_samples(int16_t* block, int32_t frames, int32_t channels, int32_t block_rate,
                                     int32_t output_rate)
{
    std::free(m_samples);
    m_samples = block;
    if (block_rate == output_rate) {
        if (m_resampler) speex_resampler_destroy(m_resampler);
        m_resampler = nullptr;
    } else if (m_resampler && channels == m_channels) {
        spx_uint32_t in = 0, out = 0;
        speex_resampler_get_rate(m_resampler, &in, &out);
        if (in != static_cast<spx_uint32_t>(block_rate) || out != static_cast<spx_uint32_t>(output_rate))
            speex_resampler_set_rate(m_resampler, static_cast<spx_uint32_t>(block_rate),
                                     static_cast<spx_uint32_t>(output_rate));
    } else {
        // The channel count is fixed when a resampler is created, so a different count needs a new
        // one, and the old filter history goes with it.
        if (m_resampler) speex_resampler_destroy(m_resampler);
        int err = 0;
        m_resampler = speex_resampler_init(static_cast<spx_uint32_t>(channels), static_cast<spx_uint32_t>(block_rate),
                                           static_cast<spx_uint32_t>(output_rate), 3, &err);
        VL_ASSERT(err == 0, "Playback");
    }
    // The count is overwritten only here because the branches above compare the new block with the
    // previous one.
    m_frames = frames;
    m_channels = channels;
    m_position = 0;
}

uint32_t Sample_Buffer_Data::read_samples(int16_t* destination, uint32_t wanted, Frame_Count_And_Channels& entries)
{
    if (m_position >= m_frames) return 0;
    uint32_t written = 0;
    const int16_t* from = m_samples + static_cast<size_t>(m_position) * static_cast<size_t>(m_channels);
    if (m_resampler) {
        // Both counts are per channel and go in and out: they enter as frames available and room
        // left, and return as frames consumed and produced.
        spx_uint32_t in = static_cast<spx_uint32_t>(m_frames - m_position);
        spx_uint32_t out = wanted;
        const int err = m_channels == 1
                            ? speex_resampler_process_int(m_resampler, 0, from, &in, destination, &out)
                            : speex_resampler_process_interleaved_int(m_resampler, from, &in, destination, &out);
        if (err != 0) {
            logging::logMessage(m_channels == 1 ? "Error during speex_resampler_process"
                                                : "Error during speex_resampler_process_interleaved",
                                logging::LogLevel_CRITICAL, "Playback", 0);
            // The position stays put and nothing is recorded, so the reader sees the same 0 as for
            // a used-up block and moves on to the next one.
            return 0;
        }
        m_position += static_cast<int32_t>(in);
        written = out;
    } else {
        written = std::min<uint32_t>(wanted, static_cast<uint32_t>(m_frames - m_position));
        std::memcpy(destination, from, sizeof(int16_t) * written * static_cast<size_t>(m_channels));
        m_position += static_cast<int32_t>(written);
    }
    // The resampler can consume input without producing output; skipping that case keeps empty
    // entries out of the list.
    if (written > 0) record_frames(entries, written, m_channels);
    return written;
}

Mono_Speaker_Destination mono_destination_mode(uint32_t setting)
{
    switch (setting) {
    case 0: return MONO_DESTINATION_ALL;
    case 1: return MONO_DESTINATION_CENTER;
    case 2: return MONO_DESTINATION_FRONT;
    default: VL_ASSERT(false, "Playback"); return MONO_DESTINATION_FRONT;
    }
}

}  // namespace com::velmora::audio::playback
