#include "velm_audio/velm_audio_common/decode.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <opus.h>
#include <speex/speex.h>
#include <speex/speex_jitter.h>
#include <string>

#include "velm_audio/velm_audio_common/voice_codecs.h"
#include "velmlog/src/lib/log.h"
#include "velmora_common_lib/src/packet/incomingpacket.h"

namespace com::velmora::audio {

namespace {

constexpr uint32_t kSpan = 60;       // jitter units per packet
constexpr uint32_t kMaxSpan = 3000;  // the end-marker window
constexpr int64_t kStaleMs = 5000;

// Gains in Q15 that rise from 0 to 32768 along sin^2 over 480 steps.
const std::array<int32_t, 480>& fade_ramp()
{
    static const std::array<int32_t, 480> ramp = [] {
        std::array<int32_t, 480> r{};
        for (size_t i = 0; i < r.size(); ++i) {
            const double s = std::sin(M_PI * static_cast<double>(i + 1) / 961.0);
            r[i] = static_cast<int32_t>(std::lround(32768.0 * s * s));
        }
        return r;
    }();
    return ramp;
}

void log_decode(const std::string& message, int32_t level)
{
    logging::logMessage(message, level, "Decode", 0);
}

// Signed difference of two jitter timestamps, as the jitter buffer compares them.
inline int32_t ts_diff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

}  // namespace

struct Decode::Queued_Packet {
    std::unique_ptr<IncomingPacket> packet;
    Decode* owner;
    Queued_Packet* prev = nullptr;
    Queued_Packet* next = nullptr;
};

Decode::Decode(int32_t codec, const Decode_Options& options)
    : m_last_decode_ms(0),
      m_options(options),
      m_celt(options.celt ? *options.celt : system_celt_library())
{
    VL_ASSERT(is_known_voice_codec(codec), "Decode");
    if (!m_options.clock) m_options.clock = Steady_Audio_Clock::shared();
    setCodecFormat(effectiveCodec(codec), codec == CODEC_OPUS_MUSIC ? 2 : 1);

    m_jitter = jitter_buffer_init(static_cast<int>(kSpan));
    VL_ASSERT(m_jitter != nullptr, "Decode");
    // The first explicit delay update switches the buffer's own delay adjustment off for good.
    jitter_buffer_update_delay(m_jitter, nullptr, nullptr);
    jitter_buffer_ctl(m_jitter, JITTER_BUFFER_SET_DESTROY_CALLBACK, reinterpret_cast<void*>(&Decode::discard_queued));
    spx_int32_t margin = kSpan;
    jitter_buffer_ctl(m_jitter, JITTER_BUFFER_SET_MARGIN, &margin);
    spx_int32_t late_rate = 1;
    jitter_buffer_ctl(m_jitter, JITTER_BUFFER_SET_MAX_LATE_RATE, &late_rate);

    speex_bits_init(&m_speex_bits);
    m_last_decode_ms = m_options.clock->now_ms();
}

Decode::~Decode()
{
    {
        std::lock_guard lock(m_lock);
        // Destroying the buffer hands every packet it holds to discard_queued; what is left was never taken.
        jitter_buffer_destroy(m_jitter);
        m_jitter = nullptr;
        while (m_queue_head) unlink(m_queue_head);
    }
    destroyCodecStates();
    speex_bits_destroy(&m_speex_bits);
    m_celt.destroy_decoder(m_celt_decoder);
    m_celt.destroy_mode(m_celt_mode);
}

// ---- Codec set-up -------------------------------------------------------------------------------------

int32_t Decode::effectiveCodec(int32_t codec) const
{
    if (m_options.low_rate && (codec == CODEC_SPEEX_WIDEBAND || codec == CODEC_SPEEX_ULTRAWIDEBAND))
        return CODEC_SPEEX_NARROWBAND;
    return codec;
}

void Decode::setCodecFormat(int32_t codec, int32_t channels)
{
    VL_ASSERT(channels == 1 || channels == 2, "Decode");
    m_bits_per_sample = 16;
    m_Channels = channels;
    const Voice_Codec_Format format = voice_codec_format(codec);
    m_SampleRate = format.sample_rate;
    m_PeriodSizeInSamples = format.frame_samples;
    if (is_opus_codec(codec) && m_options.low_rate) {
        m_SampleRate = 8000;
        m_PeriodSizeInSamples = 160;
    }
    if (!is_known_voice_codec(codec)) log_decode("Invalid codec specified", logging::LogLevel_WARNING);
    m_bytes_per_frame = m_PeriodSizeInSamples * (is_opus_codec(codec) ? channels : 1) * 2;
    VL_ASSERT(m_Channels == 1 || codec == CODEC_OPUS_MUSIC, "Decode");
}

void Decode::destroyCodecStates()
{
    if (m_speex) speex_decoder_destroy(m_speex);
    m_speex = nullptr;
    if (m_opus) opus_decoder_destroy(m_opus);
    m_opus = nullptr;
}

bool Decode::ensureCelt()
{
    if (m_celt_decoder) return true;
    if (m_celt_unavailable) return false;
    int error = 0;
    if (!m_celt_mode) m_celt_mode = m_celt.create_mode(48000, 960, &error);
    if (m_celt_mode) m_celt_decoder = m_celt.create_decoder(m_celt_mode, 1, &error);
    if (!m_celt_decoder) {
        log_decode("Failed to initialise Mode", logging::LogLevel_ERROR);
        m_celt_unavailable = true;
    }
    return m_celt_decoder != nullptr;
}

void Decode::initDecoder(int32_t codec, int32_t channels)
{
    const int32_t effective = effectiveCodec(codec);
    setCodecFormat(effective, channels);
    destroyCodecStates();

    if (is_speex_codec(effective)) {
        const int mode = effective == CODEC_SPEEX_NARROWBAND ? SPEEX_MODEID_NB
                         : effective == CODEC_SPEEX_WIDEBAND ? SPEEX_MODEID_WB
                                                             : SPEEX_MODEID_UWB;
        m_speex = speex_decoder_init(speex_lib_get_mode(mode));
        if (!m_speex) {
            log_decode("Failed to initialise speex decoder (are you out of memory?)", logging::LogLevel_ERROR);
            m_current_codec = -1;
            return;
        }
        m_current_codec = codec;
        int enhance = m_options.speex_enhancement ? 1 : 0;
        speex_decoder_ctl(m_speex, SPEEX_SET_ENH, &enhance);
        int frame = 0;
        speex_decoder_ctl(m_speex, SPEEX_GET_FRAME_SIZE, &frame);
        VL_ASSERT(m_PeriodSizeInSamples == frame, "Decode");
    } else if (effective == CODEC_CELT_MONO) {
        if (ensureCelt()) {
            m_current_codec = CODEC_CELT_MONO;
        } else {
            log_decode("CELT codec was not initalised correctly", logging::LogLevel_WARNING);
            m_current_codec = -1;
        }
    } else {
        int error = OPUS_OK;
        m_opus = opus_decoder_create(m_SampleRate, m_Channels, &error);
        if (!m_opus || error != OPUS_OK) {
            if (m_opus) opus_decoder_destroy(m_opus);
            m_opus = nullptr;
            log_decode("Failed to initialise OPUS decoder", logging::LogLevel_ERROR);
            m_current_codec = -1;
        } else {
            m_current_codec = codec;
        }
    }
}

// ---- Queue ownership ----------------------------------------------------------------------------------

void Decode::discard_queued(void* data)
{
    auto* node = static_cast<Queued_Packet*>(data);
    node->owner->unlink(node);
}

void Decode::unlink(Queued_Packet* node)
{
    if (node->prev) node->prev->next = node->next;
    else m_queue_head = node->next;
    if (node->next) node->next->prev = node->prev;
    --m_queued;
    delete node;
}

size_t Decode::queued_packets() const
{
    std::lock_guard lock(m_lock);
    return m_queued;
}

void Decode::reset_jitter_buffer()
{
    jitter_buffer_reset(m_jitter);  // discards (and so frees) everything it holds
    while (m_queue_head) unlink(m_queue_head);
    m_markers.clear();
    m_jitter_synced = false;
    m_missing_in_row = 0;
    m_depth_count = 0;
}

void Decode::put_packet(std::unique_ptr<IncomingPacket> packet, uint32_t timestamp, bool end_marker)
{
    std::lock_guard lock(m_lock);
    // The jitter buffer ignores, without discarding, a packet that ends more than a step before its play
    // position; with its destroy callback set, such a packet would be lost to it and never freed. Once the
    // buffer plays (its position is known), those packets are dropped here. A sender whose packets all come
    // that late has restarted its numbering: after more than 20 empty pulls in a row the buffer starts over
    // from the new numbers, as it would on its own.
    if (m_jitter_synced) {
        const auto pointer = static_cast<uint32_t>(jitter_buffer_get_pointer_timestamp(m_jitter));
        if (pointer != 0 && ts_diff(timestamp + kSpan + kSpan, pointer) < 0) {
            if (m_missing_in_row <= 20) return;  // `packet` is freed on return
            reset_jitter_buffer();
        }
    }
    if (end_marker) {
        m_markers.push_back(timestamp);
        spx_int32_t margin = 0;
        jitter_buffer_ctl(m_jitter, JITTER_BUFFER_SET_MARGIN, &margin);
    }
    auto* node = new Queued_Packet{std::move(packet), this};
    node->next = m_queue_head;
    if (m_queue_head) m_queue_head->prev = node;
    m_queue_head = node;
    ++m_queued;

    JitterBufferPacket jp{};
    jp.data = reinterpret_cast<char*>(node);
    jp.len = node->packet->getVoiceDataSize();
    jp.timestamp = timestamp;
    jp.span = kSpan;
    jitter_buffer_put(m_jitter, &jp);

    // The buffer never holds more than its capacity, so a larger count means packets it ignored: start it
    // over, which discards what it holds, and free the rest.
    if (m_queued > kJitterCapacity) reset_jitter_buffer();
}

// ---- Receiving ----------------------------------------------------------------------------------------

void Decode::addPacket(std::unique_ptr<IncomingPacket> packet)
{
    if (!packet) return;
    {
        std::lock_guard lock(m_lock);
        m_throttle.tick();
        if (m_options.clock->now_ms() >= m_last_decode_ms.load() + kStaleMs) {
            m_throttle.log("stale", "Stale Decoder detected, terminating it. Was ever active = " +
                                        std::to_string(m_active ? 1 : 0),
                           logging::LogLevel_ERROR);
            return;
        }
    }

    const uint32_t size = packet->getVoiceDataSize();
    const bool end_marker = size == 0;
    if (!end_marker) {
        const uint32_t frames = packet->getVoiceFrameCount();
        // A frame count of 0 cannot be split; one above the data size would split into empty frames that
        // read as end markers. Both come only from a broken or hostile sender.
        if (frames == 0 || frames > size) {
            std::lock_guard lock(m_lock);
            m_throttle.log("frames", "Dropping voice packet with " + std::to_string(frames) + " frames in " +
                                         std::to_string(size) + " bytes",
                           logging::LogLevel_WARNING);
            return;
        }
    }

    {
        std::lock_guard lock(m_lock);
        if (!m_markers.empty()) {
            if (end_marker) return;  // at most one unplayed end marker waits at a time
            spx_int32_t margin = kSpan;
            jitter_buffer_ctl(m_jitter, JITTER_BUFFER_SET_MARGIN, &margin);
        }
    }

    if (!end_marker && packet->getVoiceFrameCount() >= 2) {
        const uint32_t frames = packet->getVoiceFrameCount();
        const uint32_t bytes = size / frames;
        const uint16_t id = packet->getVoicePacketId();
        const uint8_t codec = packet->getVoiceCodec();
        const uint8_t* data = packet->getVoiceData();
        for (uint32_t i = 1; i <= frames; ++i) {
            addPacket(IncomingPacket::makeLocalVoice(data + (i - 1) * bytes, bytes,
                                                     static_cast<uint16_t>(id + i - 1), codec));
        }
        return;
    }

    const uint16_t id = packet->getVoicePacketId();
    uint32_t timestamp;
    {
        std::lock_guard lock(m_lock);
        int64_t used;
        const auto d = static_cast<int16_t>(static_cast<uint16_t>(id - m_last_id));
        if (m_wrap < 0) {
            m_last_id = id;
            m_wrap = 0;
            used = 0;
        } else if (d < 0 && id > m_last_id) {
            used = m_wrap - 1;  // late, from before the last wrap
        } else if (d > 0) {
            if (id < m_last_id) ++m_wrap;
            m_last_id = id;
            used = m_wrap;
        } else {
            used = m_wrap;
        }
        timestamp = static_cast<uint32_t>((static_cast<uint64_t>(used) << 16) | id) * kSpan;
    }
    put_packet(std::move(packet), timestamp, end_marker);
}

// ---- Pulling ------------------------------------------------------------------------------------------

void Decode::tick()
{
    std::lock_guard lock(m_lock);
    jitter_buffer_tick(m_jitter);
}

Decoded_Block Decode::silence(int32_t samples)
{
    const size_t count = static_cast<size_t>(std::max(samples, 1));
    Decoded_Block block(static_cast<int16_t*>(std::calloc(count, sizeof(int16_t))));
    return block;
}

void Decode::warn_once(bool& flag, const char* message)
{
    if (flag) return;
    flag = true;
    log_decode(message, logging::LogLevel_WARNING);
}

int32_t Decode::getBufferedSpan()
{
    if (m_stopped) return 0;
    std::lock_guard lock(m_lock);
    spx_int32_t count = 0;
    jitter_buffer_ctl(m_jitter, JITTER_BUFFER_GET_AVAILABLE_COUNT, &count);
    return count * static_cast<int32_t>(kSpan);
}

void Decode::setRemainingSpan(uint32_t span)
{
    std::lock_guard lock(m_lock);
    jitter_buffer_remaining_span(m_jitter, span);
}

bool Decode::decodeFrame(const uint8_t* data, uint32_t size, int16_t* out)
{
    switch (m_current_codec) {
    case CODEC_SPEEX_NARROWBAND:
    case CODEC_SPEEX_WIDEBAND:
    case CODEC_SPEEX_ULTRAWIDEBAND:
        speex_bits_read_from(&m_speex_bits, reinterpret_cast<const char*>(data), static_cast<int>(size));
        return speex_decode_int(m_speex, &m_speex_bits, out) == 0;
    case CODEC_CELT_MONO:
        if (m_celt.decode(m_celt_decoder, data, static_cast<int>(size), out, m_PeriodSizeInSamples) ==
            m_PeriodSizeInSamples)
            return true;
        log_decode("Could not decode CELT sound data, dropping.", logging::LogLevel_WARNING);
        return false;
    case CODEC_OPUS_VOICE:
    case CODEC_OPUS_MUSIC:
        return opus_decode(m_opus, data, static_cast<opus_int32>(size), out, m_PeriodSizeInSamples, 0) ==
               m_PeriodSizeInSamples;
    default:
        return false;
    }
}

void Decode::conceal(int16_t* out)
{
    const size_t samples = static_cast<size_t>(m_PeriodSizeInSamples) * static_cast<size_t>(m_Channels);
    switch (m_current_codec) {
    case CODEC_SPEEX_NARROWBAND:
    case CODEC_SPEEX_WIDEBAND:
    case CODEC_SPEEX_ULTRAWIDEBAND:
        if (speex_decode_int(m_speex, nullptr, out) != 0) std::memset(out, 0, samples * sizeof(int16_t));
        return;
    case CODEC_CELT_MONO:
        if (m_celt.decode(m_celt_decoder, nullptr, 0, out, m_PeriodSizeInSamples) != m_PeriodSizeInSamples) {
            log_decode("Could not interpolate CELT sound data, padding silence.", logging::LogLevel_WARNING);
            std::memset(out, 0, samples * sizeof(int16_t));
        }
        return;
    case CODEC_OPUS_VOICE:
    case CODEC_OPUS_MUSIC:
        if (opus_decode(m_opus, nullptr, 0, out, m_PeriodSizeInSamples, 0) != m_PeriodSizeInSamples) {
            log_decode("Could not decode OPUS sound data, padding silence.", logging::LogLevel_WARNING);
            std::memset(out, 0, samples * sizeof(int16_t));
        }
        return;
    default:
        std::memset(out, 0, samples * sizeof(int16_t));
        return;
    }
}

void apply_voice_fade(int16_t* block, int32_t frames, int32_t channels, int32_t sample_rate, bool fade_in)
{
    int32_t length, step;
    if (sample_rate == 48000 || sample_rate == 32000) {
        length = 480;
        step = 1;
    } else if (sample_rate == 16000) {
        length = 160;
        step = 3;
    } else {
        VL_ASSERT(sample_rate == 8000, "Decode");
        length = 80;
        step = 6;
    }
    VL_ASSERT(channels == 1 || channels == 2, "Decode");
    const auto& ramp = fade_ramp();
    length = std::min(length, frames);
    for (int32_t k = 0; k < length; ++k) {
        const int32_t gain = ramp[static_cast<size_t>(k * step)];
        const int32_t frame = fade_in ? k : frames - 1 - k;
        for (int32_t c = 0; c < channels; ++c) {
            int16_t& s = block[frame * channels + c];
            s = static_cast<int16_t>((s * gain) >> 15);
        }
    }
}

Decoded_Block Decode::decode(Decode_Status& status, int32_t& frames, int32_t& channels)
{
    const int32_t requested = channels;
    Decoded_Block block = decodeOne(status, frames, channels);
    if (!m_skip_wanted) return block;
    // The frame just made is quiet and its delay not needed: the next one plays in its place.
    m_skip_wanted = false;
    lowerDepths(1);
    ++m_requested_drops;
    channels = requested;
    return decodeOne(status, frames, channels);
}

Decoded_Block Decode::decodeOne(Decode_Status& status, int32_t& frames, int32_t& channels)
{
    m_last_decode_ms = m_options.clock->now_ms();
    status = Decode_Status{};
    frames = 1;
    const int32_t requested = std::max(channels, 1);

    if (m_stopped) {
        status.notDecoded = status.bufferEmpty = status.streamEnded = true;
        channels = std::min(m_Channels, requested);
        return silence(m_PeriodSizeInSamples * channels);
    }

    JitterBufferPacket jp{};
    int result;
    bool last_frame = false;
    size_t markers_before;
    size_t markers_kept;
    std::unique_ptr<IncomingPacket> packet;
    {
        std::lock_guard lock(m_lock);
        result = jitter_buffer_get(m_jitter, &jp, static_cast<spx_int32_t>(kSpan), nullptr);
        VL_ASSERT(result == JITTER_BUFFER_OK || result == JITTER_BUFFER_MISSING || result == JITTER_BUFFER_INSERTION,
                  "Decode");
        const uint32_t t = jp.timestamp;
        markers_before = m_markers.size();
        for (size_t i = 0; i < m_markers.size();) {
            if (m_markers[i] - t <= kMaxSpan) {
                if (m_markers[i] == t + kSpan) last_frame = true;
                ++i;
            } else {
                m_markers[i] = m_markers.back();
                m_markers.pop_back();
            }
        }
        markers_kept = m_markers.size();
        if (result == JITTER_BUFFER_OK) {
            auto* node = reinterpret_cast<Queued_Packet*>(jp.data);
            packet = std::move(node->packet);
            unlink(node);
            m_jitter_synced = true;
            m_missing_in_row = 0;
        } else if (result == JITTER_BUFFER_MISSING) {
            ++m_missing_in_row;
        }
    }
    const int32_t buffered = getBufferedSpan();
    status.bufferEmpty = buffered == 0;
    recordDepth(buffered / static_cast<int32_t>(kSpan));

    if (result != JITTER_BUFFER_OK && m_current_codec == -1) {
        status.notDecoded = status.notStarted = true;
        status.bufferEmpty = false;
        channels = std::min(m_Channels, requested);
        tick();
        return silence(m_PeriodSizeInSamples * channels);
    }

    Decoded_Block block;
    Pull lost = result == JITTER_BUFFER_INSERTION ? Pull::insertion : Pull::missing;
    if (result == JITTER_BUFFER_OK) {
        const int32_t codec = packet->getVoiceCodec();
        const int32_t codec_channels = codec == CODEC_OPUS_MUSIC ? 2 : 1;
        bool usable = true;
        if (!is_known_voice_codec(codec)) {
            // 6 and 7 name no codec: the frame is lost, the stream's own decoder stays.
            warn_once(m_warned_no_codec, "Invalid codec encountered");
            usable = false;
        } else if (codec == CODEC_CELT_MONO && !ensureCelt()) {
            warn_once(m_warned_celt, "CELT codec was not initalised correctly");
            usable = false;
        } else if (codec != m_current_codec) {
            initDecoder(codec, std::min(codec_channels, requested));
        } else if (requested != m_Channels && codec_channels >= requested) {
            initDecoder(codec, requested);
        }
        if (usable && m_current_codec == -1) {
            warn_once(m_warned_no_codec, "Voice packet without a working decoder, treating it as lost");
            usable = false;
        }

        if (usable) {
            channels = m_Channels;
            const size_t samples = static_cast<size_t>(m_PeriodSizeInSamples) * static_cast<size_t>(channels);
            const uint32_t size = packet->getVoiceDataSize();
            if (size == 0) {
                // The end marker: silence, and the end of the stream when nothing else is queued.
                block = silence(static_cast<int32_t>(samples));
                m_active = false;
                if (status.bufferEmpty) status.streamEnded = markers_kept == 1;
                tick();
                return block;
            }
            block.reset(static_cast<int16_t*>(std::malloc(samples * sizeof(int16_t))));
            if (block && decodeFrame(packet->getVoiceData(), size, block.get())) {
                if (!m_active) {
                    m_active = true;
                    apply_voice_fade(block.get(), m_PeriodSizeInSamples, channels, m_SampleRate, true);
                }
                if (last_frame) {
                    m_active = false;
                    apply_voice_fade(block.get(), m_PeriodSizeInSamples, channels, m_SampleRate, false);
                }
                lost = Pull::ok;
            } else {
                block.reset();
                lost = Pull::missing;
            }
        }
        packet.reset();
    }

    if (lost != Pull::ok) {
        status.notDecoded = true;
        channels = std::min(m_Channels, requested);
        const int32_t samples = m_PeriodSizeInSamples * channels;
        if (markers_before > 0 && status.bufferEmpty) {
            status.streamEnded = true;
            tick();
            return silence(samples);
        }
        if (m_active && m_current_codec != -1) {
            m_scratch.resize(static_cast<size_t>(m_PeriodSizeInSamples) * static_cast<size_t>(m_Channels));
            conceal(m_scratch.data());
            block.reset(static_cast<int16_t*>(std::malloc(static_cast<size_t>(samples) * sizeof(int16_t))));
            if (!block) block = silence(samples);
            else if (channels == m_Channels) std::memcpy(block.get(), m_scratch.data(), samples * sizeof(int16_t));
            else  // a stereo decoder concealing for a mono pull: fold the pair
                for (int32_t i = 0; i < m_PeriodSizeInSamples; ++i)
                    block[i] = static_cast<int16_t>((m_scratch[2 * i] + m_scratch[2 * i + 1]) / 2);
        } else {
            block = silence(samples);
        }
        if (lost == Pull::insertion) ++m_requested_interpolations;
        else ++m_unrequested_interpolations;
    }

    if (!block) block = silence(m_PeriodSizeInSamples * channels);

    ++m_output_frames;
    const int32_t n = m_PeriodSizeInSamples * channels;
    int64_t level = 0;
    for (int32_t i = 0; i < n; ++i) level += std::abs(static_cast<int32_t>(block[i]));
    level = n > 0 ? level / n : 0;
    {
        std::lock_guard lock(m_lock);
        if (m_output_frames >= 5 && level < 10) {
            if (spareDelay()) {
                m_skip_wanted = true;  // see "The delay a stall left behind" below
            } else {
                const int adjustment = jitter_buffer_update_delay(m_jitter, nullptr, nullptr);
                if (adjustment > 0) {
                    ++m_requested_drops;
                    lowerDepths(adjustment / static_cast<int32_t>(kSpan));
                }
            }
        }
        jitter_buffer_tick(m_jitter);
    }
    return block;
}

// ---- The delay a stall left behind -------------------------------------------------------------------------
//
// The jitter buffer's own delay update judges by the arrival times of the last 4000 packets (its window at a
// late rate of 1 %): after the pulls stalled (a busy machine, a sound server that ran dry) the packets that
// piled up meanwhile stay queued, a delay kept for a minute and more. The queue's depth says it sooner: when
// for a whole second every pull left more than two packets behind (40 ms against late packets), the others
// were never needed, and a quiet frame is skipped (the next one decoded in its place) per pull until two are
// left. Only frames that decoded quiet are skipped: the start of speech never is.
//
// Meanwhile the jitter buffer's own update is not asked. A late start (the first pull a second after the first
// packet: a sound server that renders far ahead at first, a device waking up) makes every later packet look a
// second early to it, and asked on a quiet frame it moved its play position at once past all that was queued
// and more: a second of speech lost, then a run of concealed frames until the buffer started over.

void Decode::recordDepth(int32_t packets)
{
    m_depths[m_depth_next] = packets;
    m_depth_next = (m_depth_next + 1) % kDepthWindow;
    if (m_depth_count < kDepthWindow) ++m_depth_count;
}

// Skipped packets: every pull of the window would have left that many less.
void Decode::lowerDepths(int32_t packets)
{
    for (int32_t& depth : m_depths) depth = std::max(depth - packets, 0);
}

bool Decode::spareDelay() const
{
    return m_depth_count == kDepthWindow && *std::min_element(m_depths.begin(), m_depths.end()) > kSparePackets;
}

}  // namespace com::velmora::audio
