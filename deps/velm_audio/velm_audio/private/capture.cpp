/*
 * Turns device blocks into chunks for the preprocessor: process_block pushes samples into chunk
 * buffers, which pass them on through on_chunk and on_loopback_chunk. A captured chunk travels
 * through m_work to the host callback and on to the preprocessor; a loopback chunk travels through
 * m_loopback to the preprocessor's render input. process_block holds m_lock while it changes the
 * loopback format and pushes. That format is learnt from the blocks themselves, so the loopback
 * chunk buffer does not exist until both a rate and a channel count are known.
 */
#include "velm_audio/velm_audio/private/capture.h"

#include <algorithm>
#include <string>

#include "velm_audio/velm_audio_common/speaker_channel_info.h"
#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/src/client_error_codes.h"

namespace com::velmora::audio {

namespace {

constexpr size_t kRingFramesPerChannel = 1920;  // 40 ms at 48 kHz
constexpr int32_t kHostRate = 48000;
constexpr size_t kHostFrames = 480;

}  // namespace

Capture::Capture(Captured_Voice_Callback callback, Sample_Rate_Converter<short>* resampler,
                 PreProcessSpeex* preprocessor, I_Connection_Audio* connection, int32_t rate, int32_t channels,
                 int32_t& error)
    : m_connection(connection),
      m_callback(std::move(callback)),
      m_rate(rate),
      m_channels(channels),
      m_resampler(resampler),
      m_preprocessor(preprocessor)
{
    error = ERROR_sound_internal_capture;
    const size_t ring = channels > 0 ? static_cast<size_t>(channels) * kRingFramesPerChannel : 0;
    // Counts the samples of all channels in 10 ms: 48000 Hz stereo gives 960, 44100 Hz mono gives
    // 441. A rate or channel count that is not positive gives 0 instead of wrapping to a huge
    // size.
    const size_t chunk = rate > 0 && channels > 0 ? static_cast<size_t>(rate) * static_cast<size_t>(channels) / 100 : 0;
    m_chunks = std::make_unique<Capture_Chunk_Buffer>(ring, chunk, [this](int16_t* s, size_t n) { on_chunk(s, n); });
    m_work = create_audio_buffer(false);
    m_loopback = create_audio_buffer(true);
    m_limiter = std::make_unique<Throttled_Log>(1000, "GenericCap");
    if (channels == 1 || channels == 2) {
        error = 0;
    } else {
        logging::logMessage("Invalid channel count for capture " + std::to_string(channels), logging::LogLevel_ERROR,
                            "GenericCap", connection_id());
    }
}

Capture::~Capture()
{
    // A null buffer with sending off carries the end of the stream. The preprocessor must
    // therefore still be alive when the capture is destroyed.
    m_preprocessor->process(nullptr, m_rate, false, false, false, 0);
}

uint64_t Capture::connection_id() const
{
    return m_connection ? m_connection->getServerConnectionHandlerID() : 0;
}

void Capture::process_block(Captured_Block& block)
{
    std::lock_guard lock(m_lock);
    // A rate that is not positive, or a channel count no buffer can hold, is as unknown as 0.
    const int32_t loopback_rate = std::max(block.loopback_rate, 0);
    const uint16_t loopback_channels =
        block.loopback_channels > 0 && block.loopback_channels <= 64 ? static_cast<uint16_t>(block.loopback_channels) : 0;
    bool changed = false;
    // A new rate takes a new channel count along in the same branch, so a block that changes both
    // rebuilds the chunk buffer once. Zero leaves the last known value: after 48000 Hz stereo, a
    // block that reports 0 and 0 changes nothing.
    if (loopback_rate != 0 && loopback_rate != m_loopback_rate) {
        m_loopback_rate = loopback_rate;
        changed = true;
        if (loopback_channels != 0 && loopback_channels != m_loopback_channels) m_loopback_channels = loopback_channels;
    } else if (loopback_channels != 0 && loopback_channels != m_loopback_channels) {
        m_loopback_channels = loopback_channels;
        changed = true;
    }
    // Replacing the buffer also discards an unfinished chunk, whose samples still had the old
    // format.
    if (changed && m_loopback_rate > 0 && m_loopback_channels != 0) {
        m_loopback_chunks = std::make_unique<Capture_Chunk_Buffer>(
            static_cast<size_t>(m_loopback_channels) * kRingFramesPerChannel,
            static_cast<size_t>(m_loopback_rate) * m_loopback_channels / 100,
            [this](int16_t* s, size_t n) { on_loopback_chunk(s, n); });
    }

    m_limiter->tick();
    // The loopback goes in before the captured samples of the same block, so that the echo
    // canceller is given the playback signal ahead of the capture it belongs to.
    if (m_preprocessor->is_echo_canceling() && block.loopback_frames > 0 && block.has_loopback &&
        m_loopback_chunks) {
        // A block never hands on more samples than it holds, whatever its frame count claims.
        const size_t count = std::min(static_cast<size_t>(block.loopback_frames) * m_loopback_channels,
                                      block.loopback_samples.size());
        m_loopback_chunks->push(count, block.loopback_samples.data());
    }
    if (m_rate > 0 && m_channels > 0) {
        // 480 stereo frames ask for 960 samples; if the block holds 900, then 900 are pushed.
        const size_t count =
            block.frames > 0 ? std::min(static_cast<size_t>(block.frames) * static_cast<size_t>(m_channels),
                                        block.samples.size())
                             : 0;
        m_chunks->push(count, block.samples.data());
    }
}

void Capture::on_chunk(int16_t* samples, size_t count)
{
    const Transmit_State state = m_connection
                                     ? m_connection->getTransmitState(m_preprocessor->get_talk_state() ==
                                                                      Talk_State::transmitting)
                                     : Transmit_State{};
    bool may_send = state.mayTransmit;
    const uint16_t channels = static_cast<uint16_t>(m_channels);
    m_work->set_from_int16(count, samples, channels, true, channels == 2 ? LAYOUT_SPEAKER_STEREO : 1);

    int32_t rate = m_rate;
    if (m_callback) {
        // An empty chunk has nothing to resample or to show the host; it just takes the rate that
        // the host's path would have left.
        if (count == 0) {
            rate = kHostRate;
        } else if (m_resampler->configure(count / channels, kHostFrames, channels) != 0) {
            m_limiter->log("1", "Capture Resampler: Could not initialize", logging::LogLevel_ERROR);
        } else {
            const size_t result = m_resampler->process(*m_work);
            // The callback is told 480 frames, so the converter must deliver exactly 480 samples
            // for mono or 960 for stereo before the host may see them.
            if (result == 0 || result != static_cast<size_t>(channels) * kHostFrames) {
                m_limiter->log("2", "Capture Resampler: Invalid buffer size result", logging::LogLevel_ERROR);
            } else {
                m_host_samples.resize(result);
                m_work->get_as_int16(result, m_host_samples.data(), true, true);
                int32_t flags = 0;
                m_callback(connection_id(), m_host_samples.data(), static_cast<int32_t>(kHostFrames), channels, &flags);
                // The host's edits go back into m_work, which now holds 48 kHz samples, so the
                // rate passed on has to change with it.
                m_work->set_from_int16(result, m_host_samples.data(), channels, true, LAYOUT_MONO);
                // The host can hold a chunk back but cannot force one out: may_send is cleared
                // here and not set.
                if (flags & 1) may_send = false;
                rate = kHostRate;
            }
        }
    }
    // A chunk that may not be sent still goes through the preprocessor. If the resampler could not
    // be configured, it goes on at the device's own rate and the host has not seen it.
    m_preprocessor->process(m_work.get(), rate, may_send, state.talkSettingsPending, state.heldBackByInputMute,
                            state.localTestMode);
}

void Capture::on_loopback_chunk(int16_t* samples, size_t count)
{
    m_loopback->set_from_int16(count, samples, m_loopback_channels, true, LAYOUT_MONO);
    const int32_t result = m_preprocessor->module_process_render(*m_loopback, m_loopback_rate);
    if (result != 0)
        m_limiter->log("3", "Error in loopback processing: " + std::to_string(result), logging::LogLevel_ERROR);
}

}  // namespace com::velmora::audio
