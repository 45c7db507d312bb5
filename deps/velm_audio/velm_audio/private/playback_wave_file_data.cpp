/*
 * Feeds a connection's mixers with 16-bit samples from two sources: floats pushed by the host, and
 * wave files read in the background. In both, one side resamples to the mixer's rate and writes a
 * ring, while the channel's fill, under the playback mutex, drains it, converts to the wanted
 * speaker layout and pads with silence. A wave sound runs as a chain of answers: start asks for
 * the header, initCallback sizes the ring and asks for the first read, and buffer_read_callback
 * stores the samples, attaches the channel and schedules more. Closing goes retire,
 * release_reader, destruction.
 */
#include "velm_audio/velm_audio/private/playback_wave_file_data.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "velm_audio/velm_audio/private/playback_server_connection_data.h"
#include "velm_audio/velm_audio_common/speaker_channel_info.h"
#include "velmlog/src/lib/log.h"

namespace com::velmora::audio::playback {

namespace {

constexpr int32_t kMediaRate = 48000;
constexpr int32_t kResampleQuality = 3;
constexpr int32_t kRampMs = 500;

void log(const std::string& message, int32_t level) { logging::logMessage(message, level, "", 0); }

// The mono destination a sound keeps from its mixer's setting when it was made.
Mono_Speaker_Destination destination_of(int32_t setting)
{
    switch (setting) {
    case 1: return MONO_DESTINATION_CENTER;
    case 2: return MONO_DESTINATION_FRONT;
    default: return MONO_DESTINATION_ALL;
    }
}

// Full scale is 32768; halves round away from zero. NaN, which a host may push, is silence.
int16_t to_sample(float v)
{
    if (!(v == v)) return 0;
    // The clamp comes before the rounding so that full scale cannot wrap: 0.5 gives 16384, -1.0
    // gives -32768, and 1.0 would be 32768 but is held at 32767.
    return static_cast<int16_t>(std::lround(std::clamp(v * 32768.0f, -32768.0f, 32767.0f)));
}

}  // namespace

// ---- media streams ------------------------------------------------------------------------------------------

Playback_Media_Data::Playback_Media_Data(Server_Connection_Data* owner, uint16_t media_id, Sound_Rolloff_Hook rolloff)
    : m_owner(owner),
      m_resample_scratch(kRingSamples, 0.0f),
      m_ring(kRingSamples, 0.0f),
      m_fill_scratch(kRingSamples, 0.0f),
      m_output_scratch(kRingSamples, 0),
      m_mono_destination(owner->media_mixer().get_mono_speaker_destination())
{
    // Held to the end of the constructor, so no fill can run on the new channel before it is fully
    // set up and active.
    std::lock_guard lock(owner->playback_mutex());
    Sound_Channel_Mixer& mixer = owner->media_mixer();
    // The channel calls back through a bare `this`, so it has to leave the mixer before this
    // object goes; the destructor sees to that.
    m_channel = std::make_unique<Sound_Channel_Content>(
        [this](int16_t* output, int32_t frames, int32_t channels, const uint32_t*, uint32_t* fill_mask,
               const SoundRender3DInfo*, const SpeakerChannelInfo* layout,
               Held_Lock*) { fill_channel(output, frames, channels, fill_mask, *layout); },
        mixer.sample_rate(), kRampMs);
    if (rolloff) {
        // The id is copied here so that the callback carries plain values and needs neither this
        // object nor its owner when it runs.
        const uint64_t connection_id = owner->connection_id();
        m_channel->set_attenuation_callback([rolloff, connection_id, media_id](float& gain, float distance) {
            rolloff(connection_id, media_id, distance, &gain);
        });
    }
    mixer.add_channel(m_channel.get());
    m_channel->set_channel_active(true);
    if (mixer.sample_rate() != kMediaRate) {
        int error = 0;
        m_resampler = speex_resampler_init(2, kMediaRate, static_cast<spx_uint32_t>(mixer.sample_rate()),
                                           kResampleQuality, &error);
        if (!m_resampler)
            log("speex_resampler_init in Playback_Media_Data failed with " + std::to_string(error),
                logging::LogLevel_ERROR);
    }
}

Playback_Media_Data::~Playback_Media_Data()
{
    if (m_channel) {
        // Fills run under this mutex, so once the channel is removed none is in progress and the
        // converter can go without a lock. No push_audio may still be running either, since it
        // uses the resampler destroyed below.
        std::lock_guard lock(m_owner->playback_mutex());
        m_owner->media_mixer().remove_channel(m_channel.get());
    }
    m_converter.reset();
    if (m_resampler) speex_resampler_destroy(m_resampler);
}

void Playback_Media_Data::push_audio(uint64_t count, const float* samples)
{
    // An odd count would leave every later sample on the other channel.
    count &= ~uint64_t{1};
    // A lone sample has become a count of 0 by now; a count of 7 goes on as 6, which is three
    // stereo frames.
    if (count == 0) return;
    uint64_t overflow = 0;
    {
        // The resampler and its scratch are shared by every pushing thread, and the ring with the fill.
        std::lock_guard lock(m_owner->playback_mutex());
        const float* data = samples;
        uint64_t length = count;
        if (m_resampler) {
            spx_uint32_t in_frames =
                static_cast<spx_uint32_t>(std::min<uint64_t>(count / 2, std::numeric_limits<spx_uint32_t>::max()));
            // In frames, not samples: the room in the scratch on entry, the number written on
            // return. It is doubled below because the ring counts single floats.
            spx_uint32_t out_frames = kRingFrames;
            const int error = speex_resampler_process_interleaved_float(m_resampler, samples, &in_frames,
                                                                        m_resample_scratch.data(), &out_frames);
            if (error != RESAMPLER_ERR_SUCCESS) {
                log("Playback_Media_Data::push_audio: resampling error: " + std::to_string(error),
                    logging::LogLevel_DEVEL);
                return;
            }
            data = m_resample_scratch.data();
            length = uint64_t{out_frames} * 2;
        }
        constexpr uint64_t n = kRingSamples;
        // Samples pushed at the mixer's own rate may be longer than the ring. Of 10000 samples the
        // first 2320 are skipped and the last 7680 stored, so the two copies below never write a
        // place twice.
        if (length > n) {
            overflow = length - n;
            data += overflow;
            length = n;
        }
        // The copy is split where the ring ends. With the write position at 7000 and 1000 samples
        // to store, 680 go to the end and 320 to the start, and the position becomes 320.
        const uint64_t first = std::min(length, n - m_write_position);
        std::memcpy(m_ring.data() + m_write_position, data, first * sizeof(float));
        std::memcpy(m_ring.data(), data + first, (length - first) * sizeof(float));
        m_write_position = (m_write_position + length) % n;
        m_available += length;
        // The write ran over samples not yet played, so the read position moves past them. With
        // 7000 waiting and 1000 added, the excess is 320 and the ring counts as full at 7680.
        // Lengths here are even, so left and right stay paired.
        if (m_available > n) {
            const uint64_t excess = m_available - n;
            overflow += excess;
            m_read_position = (m_read_position + excess) % n;
            m_available = n;
        }
    }
    // Logged after the mutex is released, so that writing the message does not hold up a fill. The
    // number adds up what was cut from the push and what was overwritten in the ring.
    if (overflow > 0)
        log("Playback_Media_Data::push_audio: overflowing ringbuffer by" + std::to_string(overflow) + " samples.",
            logging::LogLevel_WARNING);
}

void Playback_Media_Data::fill_channel(int16_t* output, int32_t frames, int32_t output_channels, uint32_t* fill_mask,
                                       const SpeakerChannelInfo& layout)
{
    // Built at the first fill, because the target layout is known only then, and built again when
    // the layout changes. If no converter can be made, the empty fill mask says that nothing was
    // written, and the ring keeps its samples.
    if (!m_converter || m_converter->target_mask() != layout.mask()) {
        m_converter = create_channel_converter(LAYOUT_SPEAKER_STEREO, layout.mask(), destination_of(m_mono_destination));
        if (!m_converter) {
            *fill_mask = 0;
            return;
        }
    }
    // The scratches hold one ring's worth: a longer request is served piece by piece.
    constexpr uint64_t n = kRingSamples;
    // One piece is at most 3840 frames, so a request for 10000 frames is served as 3840, 3840 and
    // 2320.
    for (int32_t done = 0; done < frames;) {
        const int32_t piece = std::min(frames - done, kRingFrames);
        const uint64_t wanted = uint64_t(piece) * 2;
        // When the ring runs short, the rest of the piece is zeroed: with 960 samples wanted and
        // 600 waiting, 360 zeros follow. The converter therefore gets a full piece each time.
        const uint64_t taken = std::min(wanted, m_available);
        const uint64_t first = std::min(taken, n - m_read_position);
        std::memcpy(m_fill_scratch.data(), m_ring.data() + m_read_position, first * sizeof(float));
        std::memcpy(m_fill_scratch.data() + first, m_ring.data(), (taken - first) * sizeof(float));
        m_read_position = (m_read_position + taken) % n;
        m_available -= taken;
        std::fill(m_fill_scratch.begin() + static_cast<std::ptrdiff_t>(taken),
                  m_fill_scratch.begin() + static_cast<std::ptrdiff_t>(wanted), 0.0f);
        for (uint64_t i = 0; i < wanted; ++i) m_output_scratch[i] = to_sample(m_fill_scratch[i]);
        const size_t at = static_cast<size_t>(done) * static_cast<size_t>(output_channels);
        // A piece that fails to convert is logged and the loop goes on; its samples have already
        // left the ring, so playback keeps its pace.
        if (!m_converter->convert(wanted, m_output_scratch.data(),
                                  static_cast<size_t>(piece) * static_cast<size_t>(output_channels), output + at,
                                  fill_mask))
            log("Error up- or downmixing channels.", logging::LogLevel_ERROR);
        done += piece;
    }
}

void Playback_Media_Data::set_paused(bool paused)
{
    std::lock_guard lock(m_owner->playback_mutex());
    m_channel->set_channel_active(!paused);
    // Drops the resampler's filter history, so that sound from before the pause does not bleed
    // into the first samples after it. The ring itself is kept. The mutex is needed because
    // push_audio uses the same resampler.
    if (paused && m_resampler) speex_resampler_reset_mem(m_resampler);
}

uint64_t Playback_Media_Data::available()
{
    std::lock_guard lock(m_owner->playback_mutex());
    return m_available;
}

// ---- wave sounds ----------------------------------------------------------------------------------------------

Wave_Play_Data::Wave_Play_Data(const std::string& path, Server_Connection_Data* owner, uint64_t handle, Rolloff rolloff,
                               bool looping)
    : m_owner(owner),
      m_handle(handle),
      m_reader(std::make_unique<WaveReader>(path)),
      m_looping(looping),
      m_rolloff(std::move(rolloff)),
      m_mono_destination(owner->normal_mixer().get_mono_speaker_destination()),
      m_mixer_rate(owner->wave_mixer().sample_rate())
{
}

Wave_Play_Data::~Wave_Play_Data()
{
    // The reader goes first: an answer still running touches the members below.
    release_reader();
    // After retire the channel is already out of the mixer, and the owner must not be touched any
    // more, not even for its mutex.
    if (m_channel && !m_retired) {
        std::lock_guard lock(m_owner->playback_mutex());
        m_owner->wave_mixer().remove_channel(m_channel.get());
    }
    if (m_resampler) speex_resampler_destroy(m_resampler);
}

int32_t Wave_Play_Data::start()
{
    // A weak pointer, so that a waiting answer does not keep a closed sound alive. It works only
    // when the sound is held by a shared_ptr; otherwise the answer would find nothing to lock and
    // do nothing.
    std::weak_ptr<Wave_Play_Data> self = weak_from_this();
    std::lock_guard lock(m_lock);
    return m_reader->init([self](int32_t error) {
        if (auto sound = self.lock()) sound->initCallback(error);
    });
}

void Wave_Play_Data::initCallback(int32_t error)
{
    if (error != 0) {
        log("Wave_Play_Data::initCallback received error " + std::to_string(error), logging::LogLevel_ERROR);
        mark_finished();
        return;
    }
    {
        // release_reader can take the reader away from another thread, so the header is copied
        // under the lock. Everything later uses these copies and not the reader's fields.
        std::lock_guard lock(m_lock);
        if (m_retired || !m_reader) return;
        m_channels = m_reader->channels;
        m_frame_count = m_reader->frame_count;
        m_sample_rate = m_reader->sample_rate;
        m_channel_mask = m_reader->channel_mask;
    }
    // With equal rates m_resampler stays null, which is how buffer_read_callback knows to write
    // the samples to the ring unchanged.
    if (m_sample_rate != m_mixer_rate) {
        int status = 0;
        m_resampler = speex_resampler_init(static_cast<spx_uint32_t>(m_channels), static_cast<spx_uint32_t>(m_sample_rate),
                                           static_cast<spx_uint32_t>(m_mixer_rate), kResampleQuality, &status);
        if (!m_resampler) {
            log("speex_resampler_init in Wave_Play_Data::initCallback failed with " + std::to_string(status),
                logging::LogLevel_ERROR);
            mark_finished();
            return;
        }
        // The sound starts with its first sample rather than the resampler's start-up delay, which a loop
        // held in memory would otherwise replay as a dip at every repeat.
        speex_resampler_skip_zeros(m_resampler);
    }
    // A long file streams through four seconds of ring; a short one is read whole (and kept, when it loops).
    const uint32_t seconds = m_frame_count / static_cast<uint32_t>(m_sample_rate);
    // The division drops part seconds: at 48000 Hz a file of 191999 frames counts as 3 seconds and
    // is read whole, while one of 192000 frames is streamed.
    int32_t ring_bytes = 0;
    uint32_t first_read = 0;
    if (seconds >= 4) {
        // Four seconds of 16-bit samples at the mixer's rate: 48000 Hz stereo takes 768000 bytes.
        // The first read asks for the same four seconds at the file's rate.
        ring_bytes = m_mixer_rate * m_channels * 8;
        first_read = static_cast<uint32_t>(m_sample_rate) * 4;
    } else {
        const float ratio = static_cast<float>(m_mixer_rate) / static_cast<float>(m_sample_rate);
        // Sized for the resampled length with 20 file frames to spare: 1000 mono frames going from
        // 24000 to 48000 Hz give 2 * 1020 * 1 * 2 = 4080 bytes, where the sound itself needs 4000.
        ring_bytes = static_cast<int32_t>(ratio * static_cast<float>(m_frame_count + 20) * static_cast<float>(m_channels) * 2.0f);
        first_read = m_frame_count;
        m_held_whole = true;
    }
    // Allocated before the mutex is taken, so that a fill does not wait for the allocation; only
    // the swap happens under it.
    auto ring = std::make_unique<GenericRingBuffer>(ring_bytes);
    {
        std::lock_guard lock(m_owner->playback_mutex());
        if (m_retired) return;
        m_ring.swap(ring);
    }
    ring.reset();

    std::weak_ptr<Wave_Play_Data> self = weak_from_this();
    std::lock_guard lock(m_lock);
    if (m_retired || !m_reader) return;
    // Set before the request, since the answer may come on another thread at once and asserts this
    // flag. A request that is refused brings no answer, so the flag is cleared again below.
    m_is_reading = true;
    const int32_t result = m_reader->readSamples(
        m_read_position, first_read,
        [self](int32_t e, const std::shared_ptr<IAsyncBuffer>& buffer, uint32_t frames) {
            if (auto sound = self.lock()) sound->buffer_read_callback(e, buffer, frames, true);
        });
    if (result != 0) {
        m_is_reading = false;
        log("readSamples in Wave_Play_Data::initCallback failed with " + std::to_string(result), logging::LogLevel_ERROR);
        mark_finished();
    }
}

void Wave_Play_Data::store_resampled(const int16_t* input, uint32_t frames)
{
    // The free space may wrap round the ring's end, so it comes as two regions that are filled in
    // turn, each by its own resampler call.
    GenericRingBuffer::Regions regions;
    {
        std::lock_guard lock(m_owner->playback_mutex());
        if (m_retired) return;
        regions = m_ring->getWriteRegions();
    }
    // Written outside the mutex: bytes not yet committed are invisible to the fill.
    const spx_uint32_t frame_bytes = static_cast<spx_uint32_t>(m_channels) * 2;
    spx_uint32_t resample_count = frames;
    const std::pair<uint8_t*, int32_t> parts[] = {{regions.first, regions.first_size},
                                                  {regions.second, regions.second_size}};
    for (const auto& [region, size] : parts) {
        if (resample_count == 0 || size <= 0) break;
        // Both counts go in as limits and come back as what was used and written. A stereo region
        // of 1000 bytes has room for 250 frames; input that did not fit is carried on to the
        // second region.
        spx_uint32_t in_frames = resample_count;
        spx_uint32_t out_frames = static_cast<spx_uint32_t>(size) / frame_bytes;
        auto* out = reinterpret_cast<spx_int16_t*>(region);
        int error = 0;
        if (m_channels == 1) {
            error = speex_resampler_process_int(m_resampler, 0, input, &in_frames, out, &out_frames);
            if (error != RESAMPLER_ERR_SUCCESS)
                log("Error during speex_resampler_process_int in ::Wave_Play_Data::buffer_read_callback",
                    logging::LogLevel_CRITICAL);
        } else {
            error = speex_resampler_process_interleaved_int(m_resampler, input, &in_frames, out, &out_frames);
            if (error != RESAMPLER_ERR_SUCCESS)
                log("Error during speex_resampler_process_interleaved_int in ::Wave_Play_Data::buffer_read_callback",
                    logging::LogLevel_CRITICAL);
        }
        {
            std::lock_guard lock(m_owner->playback_mutex());
            if (m_retired) return;
            m_ring->commitWrite(static_cast<int32_t>(out_frames * frame_bytes));
        }
        input += static_cast<size_t>(in_frames) * static_cast<size_t>(m_channels);
        resample_count -= in_frames;
    }
    // Input left over here would be samples lost. Later reads fit because schedule_read_data first
    // asks for room for a second at the mixer's rate plus 512 bytes, and then reads at most a
    // second.
    VL_ASSERT(resample_count == 0, "");
}

void Wave_Play_Data::buffer_read_callback(int32_t error, const std::shared_ptr<IAsyncBuffer>& buffer, uint32_t frames,
                                          bool first)
{
    VL_ASSERT(m_is_reading.load(), "");
    if (error != 0) {
        log("Wave_Play_Data::buffer_read_callback received error " + std::to_string(error), logging::LogLevel_ERROR);
        std::lock_guard lock(m_lock);
        // No further read follows: this path schedules none, and continue_reading turns back once
        // the sound is finished.
        mark_finished();
        m_is_reading = false;
        return;
    }
    const auto* samples = reinterpret_cast<const int16_t*>(buffer->data());
    if (m_resampler) {
        store_resampled(samples, frames);
        if (first && m_held_whole) {
            // The whole sound is in: push the resampler's delayed tail out after it.
            const auto latency = static_cast<uint32_t>(speex_resampler_get_input_latency(m_resampler));
            // The latency is counted in input frames, so a latency of 24 frames in stereo takes 48
            // zeros.
            const std::vector<int16_t> zeros(static_cast<size_t>(latency) * static_cast<size_t>(m_channels), 0);
            store_resampled(zeros.data(), latency);
        }
    } else {
        std::lock_guard lock(m_owner->playback_mutex());
        if (!m_retired) m_ring->write(samples, static_cast<int32_t>(frames) * m_channels * 2);
    }
    if (first) {
        std::lock_guard lock(m_owner->playback_mutex());
        if (!m_retired) {
            // A short looping sound is held whole and replayed from memory.
            if (m_looping && m_ring->capacity() < m_mixer_rate * m_channels * 8) m_ring->freeze();
            // Attached only now that the ring holds samples, so the sound does not begin with a
            // gap. Freezing comes first, because a fill of a ring not yet frozen would use up the
            // start of the loop.
            attach_channel();
        }
    }
    {
        // The flag and the position change together, so that continue_reading on another thread
        // cannot see the read as done and ask for the same part again. Both must be set before the
        // call below, which refuses while a read is outstanding.
        std::lock_guard lock(m_lock);
        m_is_reading = false;
        m_read_position += frames;
    }
    schedule_read_data();
}

void Wave_Play_Data::attach_channel()
{
    Sound_Channel_Mixer& mixer = m_owner->wave_mixer();
    // The old channel leaves the mixer before the assignment below destroys it.
    if (m_channel) mixer.remove_channel(m_channel.get());
    m_channel = std::make_unique<Sound_Channel_Content>(
        [this](int16_t* output, int32_t frames, int32_t channels, const uint32_t*, uint32_t* fill_mask,
               const SoundRender3DInfo*, const SpeakerChannelInfo* layout,
               Held_Lock*) { fill_channel(output, frames, channels, fill_mask, *layout); },
        m_mixer_rate, kRampMs);
    if (m_rolloff) m_channel->set_attenuation_callback(m_rolloff);
    mixer.add_channel(m_channel.get());
    // A position or pause set before the channel existed was only remembered; it takes effect
    // here.
    m_channel->set_3d_position(m_position);
    m_channel->set_channel_active(!m_paused);
}

void Wave_Play_Data::schedule_read_data()
{
    int32_t free_bytes = 0;
    {
        std::lock_guard lock(m_owner->playback_mutex());
        // A frozen ring stops here, so a loop held in memory reads nothing more and its end is
        // never marked: it plays until it is closed.
        if (!m_ring || m_retired || !m_ring->writable()) return;
        free_bytes = m_ring->capacity() - m_ring->dataSize();
    }
    std::weak_ptr<Wave_Play_Data> self = weak_from_this();
    std::lock_guard lock(m_lock);
    if (m_retired || !m_reader || m_is_reading || m_end_reached) return;
    // Tested before the room in the ring, so that the end is noticed even while the ring is full.
    // A loop goes back to frame 0; any other sound lets the fill finish it when the ring runs dry.
    if (m_read_position >= m_frame_count) {
        if (!m_looping) {
            m_end_reached = true;
            return;
        }
        m_read_position = 0;
    }
    // Room for one second at the mixer's rate and a little more: 192512 bytes for 48000 Hz stereo.
    if (free_bytes < m_mixer_rate * m_channels * 2 + 512) return;
    m_is_reading = true;
    // A 48000 Hz file of 250000 frames is read as 192000 frames by the first read, then 48000,
    // then the last 10000.
    const uint32_t count = std::min(m_frame_count - m_read_position, static_cast<uint32_t>(m_sample_rate));
    const int32_t result = m_reader->readSamples(
        m_read_position, count, [self](int32_t e, const std::shared_ptr<IAsyncBuffer>& buffer, uint32_t frames) {
            if (auto sound = self.lock()) sound->buffer_read_callback(e, buffer, frames, false);
        });
    if (result != 0) {
        m_is_reading = false;
        log("readSamples in Wave_Play_Data::schedule_read_data failed with " + std::to_string(result),
            logging::LogLevel_ERROR);
        mark_finished();
    }
}

void Wave_Play_Data::continue_reading()
{
    if (m_finished.load()) return;
    {
        std::lock_guard lock(m_owner->playback_mutex());
        // The channel appears with the first read's answer; until then the chain started by
        // initCallback does the reading.
        if (!m_channel) return;
    }
    schedule_read_data();
}

void Wave_Play_Data::fill_channel(int16_t* output, int32_t frames, int32_t output_channels, uint32_t* fill_mask,
                                  const SpeakerChannelInfo& layout)
{
    if (!m_converter || m_converter->target_mask() != layout.mask()) {
        m_converter = create_channel_converter(m_channel_mask, layout.mask(), destination_of(m_mono_destination));
        if (!m_converter) {
            *fill_mask = 0;
            return;
        }
    }
    const int32_t frame_bytes = m_channels * 2;
    // Computed in 64 bits so that a large request cannot overflow. Only whole frames are taken:
    // 1022 waiting bytes of 4-byte frames give 255 frames, and 2 bytes stay in the ring.
    const int32_t bytes = std::min<int64_t>(m_ring->dataSize(), int64_t{frames} * frame_bytes);
    const int32_t available = bytes / frame_bytes;
    const GenericRingBuffer::Regions regions = m_ring->consume(available * frame_bytes);
    const int32_t first_frames = std::min(regions.first_size / frame_bytes, available);
    const size_t capacity = static_cast<size_t>(frames) * static_cast<size_t>(output_channels);
    bool ok = true;
    if (first_frames > 0)
        ok = m_converter->convert(static_cast<size_t>(first_frames) * static_cast<size_t>(m_channels),
                                  reinterpret_cast<const int16_t*>(regions.first), capacity, output, fill_mask);
    // Where the samples wrap round the ring's end, the rest follows directly in the output. With
    // 300 of 480 stereo frames done, it starts at sample 600 and has room for 360.
    const int32_t second_frames = available - first_frames;
    if (ok && second_frames > 0) {
        const size_t at = static_cast<size_t>(first_frames) * static_cast<size_t>(output_channels);
        ok = m_converter->convert(static_cast<size_t>(second_frames) * static_cast<size_t>(m_channels),
                                  reinterpret_cast<const int16_t*>(regions.second), capacity - at, output + at,
                                  fill_mask);
    }
    if (!ok) log("Error up- or downmixing channels.", logging::LogLevel_ERROR);
    if (available == frames) {
        // The last samples may fill the request exactly; checking the ring here finishes the sound
        // now and not one silent fill later.
        if (m_end_reached && m_ring->dataSize() == 0) mark_finished();
        return;
    }
    const size_t at = static_cast<size_t>(available) * static_cast<size_t>(output_channels);
    // With 100 of 480 stereo frames available, samples 200 to 959 are zeroed. A shortfall before
    // the end is only a late read, so the sound plays on.
    std::memset(output + at, 0, (capacity - at) * sizeof(int16_t));
    if (m_end_reached) mark_finished();
}

void Wave_Play_Data::set_paused(bool paused)
{
    std::lock_guard lock(m_owner->playback_mutex());
    if (m_retired) return;
    // Kept even when there is no channel yet, for attach_channel to apply.
    m_paused = paused;
    if (m_channel) m_channel->set_channel_active(!paused);
}

void Wave_Play_Data::set_position(const Vector_3D& position)
{
    std::lock_guard lock(m_owner->playback_mutex());
    if (m_retired) return;
    m_position = position;
    if (m_channel) m_channel->set_3d_position(position);
}

void Wave_Play_Data::retire()
{
    // m_retired is written with both locks held, so a reader of it needs only one of them. The
    // channel object itself stays until the destructor; only its place in the mixer goes.
    std::lock_guard playback(m_owner->playback_mutex());
    std::lock_guard lock(m_lock);
    if (m_retired) return;
    m_retired = true;
    if (m_channel) m_owner->wave_mixer().remove_channel(m_channel.get());
}

void Wave_Play_Data::release_reader()
{
    std::unique_ptr<WaveReader> reader;
    {
        std::lock_guard lock(m_lock);
        reader = std::move(m_reader);
    }
    // Destroyed outside the lock: this waits for a running answer, and the answer takes m_lock, so
    // holding it here would leave the two waiting for each other.
    reader.reset();
}

bool Wave_Play_Data::has_channel()
{
    std::lock_guard lock(m_owner->playback_mutex());
    // True from the first read's answer on, and still true after retire, which keeps the object.
    return m_channel != nullptr;
}

int32_t Wave_Play_Data::buffered_bytes()
{
    std::lock_guard lock(m_owner->playback_mutex());
    return m_ring ? m_ring->dataSize() : 0;
}

int32_t Wave_Play_Data::ring_capacity()
{
    std::lock_guard lock(m_owner->playback_mutex());
    return m_ring ? m_ring->capacity() : 0;
}

bool Wave_Play_Data::ring_frozen()
{
    std::lock_guard lock(m_owner->playback_mutex());
    return m_ring && !m_ring->writable();
}

}  // namespace com::velmora::audio::playback
