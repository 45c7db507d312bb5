/*
 * Turns a decoder's output into the samples a mixer channel asks for. The channel calls
 * fill_channel, which has fillbuffer gather exactly the requested number of frames from the rest
 * of the last block and from fresh decodes, brings mixed mono and stereo pieces to one channel
 * count, and passes the result through convert_channels. The entry list is the link between these
 * steps: it alone tells how the samples in the shared buffer are laid out. A true result from
 * fillbuffer ends the sender's playback by deactivating the channel.
 */
#include "velm_audio/velm_audio/private/playback_sender_data.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "velm_audio/velm_audio/private/playback.h"
#include "velm_audio/velm_audio/private/playback_server_connection_data.h"
#include "velm_audio/velm_audio_common/decode_manager.h"
#include "velm_audio/velm_audio_common/speaker_channel_info.h"
#include "velmlog/src/lib/log.h"

namespace com::velmora::audio::playback {

// The fill lambda captures `this`, so the object must stay at its address while the channel can be
// filled. The channel is built from the `output_rate` parameter because m_output_rate is declared
// after it and is not yet set at that point. The prebuffer is in output frames: 100 ms at 48000 Hz
// gives 4800, and 10 ms is raised to 30 ms, or 1440.
Sender_Data::Sender_Data(Server_Connection_Data* owner, std::shared_ptr<DecodeBase> decoder, int32_t key,
                         bool is_priority, int32_t output_rate, float volume_factor, int32_t prebuffer_ms)
    : m_owner(owner),
      p_decoder(std::move(decoder)),
      m_key(key),
      m_is_priority(is_priority),
      m_channel(
          [this](int16_t* output, int32_t frames, int32_t channels, const uint32_t* speakers, uint32_t* fill_mask,
                 const SoundRender3DInfo* listener, const SpeakerChannelInfo* layout, Held_Lock* lock) {
              fill_channel(output, frames, channels, speakers, fill_mask, listener, layout, lock);
          },
          output_rate, 500),
      m_output_rate(output_rate),
      m_prebuffer(static_cast<int32_t>(output_rate * std::max(prebuffer_ms, 30) / 1000.0))
{
    m_channel.set_volume(true, volume_factor);
    m_entries.reserve(2);
}

Sender_Data::~Sender_Data() = default;

// The key is widened to 64 bits before the sign is dropped, so negating the smallest 32-bit value
// cannot overflow. Keys 7 and -7 both give client 7.
uint16_t Sender_Data::client_id() const
{
    return static_cast<uint16_t>(m_key < 0 ? -static_cast<int64_t>(m_key) : m_key);
}

void Sender_Data::fill_channel(int16_t* output, int32_t frames, int32_t output_channels, const uint32_t*,
                               uint32_t* fill_mask, const SoundRender3DInfo*, const SpeakerChannelInfo* layout,
                               Held_Lock* lock)
{
    const size_t capacity = static_cast<size_t>(frames) * 2;
    if (m_buffer.size() < capacity) m_buffer.resize(capacity);
    m_entries.clear();
    const bool finished = fillbuffer(m_buffer.data(), frames, m_entries, output_channels);

    int32_t channels = 1;
    VL_ASSERT(!m_entries.empty(), "Playback");
    if (m_entries.size() == 1) {
        channels = static_cast<int32_t>(m_entries[0] & 1u) + 1;
    } else {
        // Pieces of different channel counts: widen the mono ones to stereo in place, from the back.
        size_t write = capacity;
        // `read` starts at the end of the packed input, `write` at the end of the full stereo
        // buffer. With 160 mono then 320 stereo frames they start at 800 and 960: the stereo piece
        // moves from 160 to 320, overlapping itself, hence memmove, and the mono piece then
        // spreads over 0 to 319.
        size_t read = 0;
        for (uint32_t e : m_entries) read += static_cast<size_t>(e >> 1) * ((e & 1u) + 1);
        for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
            const size_t n = *it >> 1;
            const bool stereo = (*it & 1u) != 0;
            write -= n * 2;
            read -= n * (stereo ? 2 : 1);
            if (stereo) {
                std::memmove(m_buffer.data() + write, m_buffer.data() + read, n * 2 * sizeof(int16_t));
            } else {
                // Going backwards matters: the pair for frame f lands at or above its source, so
                // samples still to be read are not overwritten.
                for (size_t f = n; f-- > 0;) {
                    const int16_t s = m_buffer[read + f];
                    m_buffer[write + 2 * f] = s;
                    m_buffer[write + 2 * f + 1] = s;
                }
            }
        }
        channels = 2;
    }

    if (m_decoded_voice) {
        // Host code runs here without the playback mutex, so other threads can take it meanwhile.
        // The callback gets the buffer before conversion, and what it changes there is what gets
        // converted and played.
        if (lock && lock->owns_lock()) lock->unlock();
        m_decoded_voice(m_buffer.data(), static_cast<uint32_t>(frames), static_cast<uint32_t>(channels));
        if (lock && !lock->owns_lock()) lock->lock();
    }
    convert_channels(static_cast<size_t>(frames) * static_cast<size_t>(channels), m_buffer.data(), channels, *layout,
                     static_cast<size_t>(output_channels) * static_cast<size_t>(frames), output, fill_mask);
    if (finished) m_channel.request_deactivation();
}

bool Sender_Data::fillbuffer(int16_t* buffer, int32_t count, Frame_Count_And_Channels& entries, int32_t output_channels)
{
    VL_ASSERT(p_decoder != nullptr, "Playback");
    // Playback is held back until enough audio is queued or enough silence has been played, and
    // then the gate stays open. With a prebuffer of 4800 and fills of 480, the tenth silent fill
    // brings m_waited to 4800, so the eleventh decodes whatever is queued.
    if (m_prebuffer > 0) {
        const float span = static_cast<float>(p_decoder->getBufferedSpan() - p_decoder->getFrameSpan());
        const auto buffered = static_cast<int32_t>(span / static_cast<float>(p_decoder->getMaxSpan()) *
                                                   static_cast<float>(m_output_rate));
        if (m_prebuffer > buffered) {
            m_waited += count;
            if (m_waited >= m_prebuffer) m_prebuffer = 0;
            std::memset(buffer, 0, sizeof(int16_t) * static_cast<size_t>(std::max(count, 0)));
            // Silence is recorded as mono, which is why one zero sample per frame is enough.
            record_frames(entries, static_cast<uint32_t>(std::max(count, 0)), 1);
            return false;
        }
        m_prebuffer = 0;
    }

    int16_t* write = buffer;
    if (count > kMaxFillFrames) {
        logging::logMessage("fillbuffer asked for more frames than is reasonable (" + std::to_string(count) + " vs " +
                                std::to_string(kMaxFillFrames) + ")",
                            logging::LogLevel_WARNING, "", 0);
        // A request for 82000 frames gets 80 silent ones first and 81920 from the decoder.
        const int32_t lead = count - kMaxFillFrames;
        std::memset(write, 0, sizeof(int16_t) * static_cast<size_t>(lead));
        record_frames(entries, static_cast<uint32_t>(lead), 1);
        write += lead;
        count = kMaxFillFrames;
    }

    Decode_Status status;
    bool decoded_any = false;
    if (count > 0) {
        // At most stereo is requested, even for a surround layout; convert_channels spreads it to
        // the speakers afterwards.
        const int32_t requested = std::min(output_channels, 2);
        int32_t remaining = count;
        while (remaining > 0) {
            // What the previous fill left in the block goes first, and a decode happens only once
            // read_samples returns 0, so no decoded audio is skipped.
            const uint32_t u = m_block.read_samples(write, static_cast<uint32_t>(remaining), entries);
            if (u > 0) {
                remaining -= static_cast<int32_t>(u);
                if (remaining <= 0) break;
                // The step is in samples, and the last entry belongs to the piece just written:
                // 100 stereo frames advance by 200.
                write += static_cast<size_t>(u) * static_cast<size_t>((entries.back() & 1u) + 1);
            }
            int32_t periods = 0;
            int32_t channels = requested;
            Decoded_Block block = p_decoder->decode(status, periods, channels);
            decoded_any = true;
            VL_ASSERT(periods > 0, "Playback");
            const int32_t rate = p_decoder->getSampleRate();
            const int32_t in_frames = periods * p_decoder->getFramesPerPeriod();
            VL_ASSERT(in_frames > 0, "Playback");

            // Gain control applies to mono blocks only and works in place in 10 ms steps, so 960
            // frames at 48000 Hz take two passes of 480. If the weak pointer has expired, the
            // block plays unprocessed.
            if (m_owner->agc_enabled() && channels == 1) {
                const int32_t frames_10ms = rate / 100;
                if (m_owner->agc_experimental_mode()) {
                    if (auto apm = m_apm.lock()) {
                        VL_ASSERT(in_frames % frames_10ms == 0, "Playback");
                        const Apm_Stream_Config config{rate, 1};
                        for (int32_t at = 0; at < in_frames; at += frames_10ms)
                            apm->get_module()->ProcessStream(block.get() + at, config, config, block.get() + at);
                    }
                } else if (auto agc = m_agc.lock()) {
                    const int32_t chunk_size = frames_10ms * channels;
                    const int32_t buffer_size = channels * in_frames;
                    VL_ASSERT(in_frames % frames_10ms == 0, "Playback");
                    VL_ASSERT(buffer_size % chunk_size == 0, "Playback");
                    for (int32_t at = 0; at < buffer_size; at += chunk_size)
                        agc->process_samples(static_cast<uint64_t>(chunk_size), block.get() + at, channels, rate);
                }
            }
            // Ownership moves to m_block here, so processing that needs `block` has to come before
            // this line.
            m_block.set_samples(block.release(), in_frames, channels, rate, m_output_rate);
            // One bit per decode, newest lowest, set when something was decoded.
            m_history = (m_history << 1) | (status.notDecoded ? 0u : 1u);
        }
    }

    // `status` describes the last decode of this fill, so a fill served wholly from the old block
    // cannot finish the sender. An empty buffer ends it only if the stream has ended or the six
    // newest history bits are clear. History starts at zero, so decodes that have not happened yet
    // count as clear.
    if (!decoded_any || !status.bufferEmpty) return false;
    if (!status.streamEnded && (m_history & 0x3F) != 0) return false;
    DecodeManager* manager = m_owner->device()->decode_manager();
    if (!manager) return false;
    // The manager has the last word: if it does not remove the sender, the result is false and the
    // channel stays active.
    return manager->remove_sender(m_owner->connection_id(), m_key, false);
}

bool Sender_Data::convert_channels(size_t input_count, const int16_t* input, int32_t input_channels,
                                   const SpeakerChannelInfo& layout, size_t output_capacity, int16_t* output,
                                   uint32_t* fill_mask)
{
    const uint32_t source = input_channels == 1 ? LAYOUT_MONO : LAYOUT_SPEAKER_STEREO;
    const uint32_t target = layout.mask();
    const Mono_Speaker_Destination destination =
        mono_destination_mode(static_cast<uint32_t>(m_owner->normal_mixer().get_mono_speaker_destination()));
    // The converter is kept between fills and rebuilt only when the source, the device layout or
    // the mono setting changes, so a changed setting takes effect at the next fill.
    if (!m_converter || m_converter->source_mask() != source || m_converter->target_mask() != target ||
        m_converter->mono_destination() != destination)
        m_converter = create_channel_converter(source, target, destination);
    // Without a converter for this pair of layouts the output stays unwritten, and the zero mask
    // says so.
    if (!m_converter) {
        *fill_mask = 0;
        return false;
    }
    if (!m_converter->convert(input_count, input, output_capacity, output, fill_mask)) {
        logging::logMessage("Error up- or downmixing channels.", logging::LogLevel_ERROR, "Playback", 0);
        return false;
    }
    return true;
}

// The priority flag as it is now selects the place to remove the channel from, so it must match
// where the channel was attached.
void Sender_Data::detach_channel()
{
    if (m_detached) return;
    m_detached = true;
    if (m_is_priority)
        m_owner->stop_priority_speaker(&m_channel);
    else
        m_owner->normal_mixer().remove_channel(&m_channel);
}

// client_id() drops the sign of the key, so the second argument carries it separately.
void Sender_Data::notify_stopped_talking()
{
    m_owner->connection()->clientStoppedTalking(client_id(), m_key < 0);
}

}  // namespace com::velmora::audio::playback
