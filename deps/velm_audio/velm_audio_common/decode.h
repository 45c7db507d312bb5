// One sender's voice decoder. Received packets (on the network thread) go into a jitter buffer that smooths
// arrival times; the playback (on a sound device's thread) pulls one 20 ms frame at a time, decoded with the
// packet's codec, with lost frames concealed, talk streams faded in and out, their end recognised, and the
// buffering delay shortened during quiet frames.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include <speex/speex_bits.h>

#include "velm_audio/velm_audio_common/audio_clock.h"
#include "velm_audio/velm_audio_common/celt_library.h"
#include "velm_audio/velm_audio_common/throttled_log.h"

struct JitterBuffer_;
struct OpusDecoder;

namespace com::velmora {
class IncomingPacket;
}

namespace com::velmora::audio {

struct Malloc_Free {
    void operator()(void* p) const { std::free(p); }
};
// A decoded block: malloc'ed 16-bit samples; release() hands it to code that frees it with free().
using Decoded_Block = std::unique_ptr<int16_t[], Malloc_Free>;

// Fades the start (or end) of a talk stream's block of `frames` frames along a sin^2 ramp: 480 samples at 48
// and 32 kHz, 160 at 16 kHz and 80 at 8 kHz; both samples of a stereo frame get the same gain.
void apply_voice_fade(int16_t* block, int32_t frames, int32_t channels, int32_t sample_rate, bool fade_in);

// What one pull of a decoder tells the playback besides the samples.
struct Decode_Status {
    bool notDecoded = false;   // no packet was decoded: concealment or silence
    bool bufferEmpty = false;  // nothing is left in the jitter buffer
    bool notStarted = false;   // nothing was ever decoded (no codec yet)
    bool streamEnded = false;  // the talk stream is over (end marker played, or the decoder is stopped)
};

// The decoder as the playback's sender record uses it.
class DecodeBase {
public:
    virtual ~DecodeBase() = default;

    // Queues one received voice packet; ownership passes. Network thread.
    virtual void addPacket(std::unique_ptr<IncomingPacket> packet) = 0;
    // The next block: frames x samples per frame x channels interleaved samples. `channels` comes in as the
    // count the playback wants and goes out as the block's. Sound device thread.
    virtual Decoded_Block decode(Decode_Status& status, int32_t& frames, int32_t& channels) = 0;
    // Tells the jitter buffer how much of the last returned span is still unplayed (jitter units).
    virtual void setRemainingSpan(uint32_t span) = 0;
    // Jitter units waiting in the buffer (60 per packet); 0 once stopped.
    virtual int32_t getBufferedSpan() = 0;
    virtual int32_t getPrebufferSpan() const { return 300; }
    // The span of one packet: 60 units, 20 ms (3 units make a millisecond).
    virtual int32_t getFrameSpan() const { return 60; }
    // The window in which end markers are held.
    virtual int32_t getMaxSpan() const { return 3000; }
    // Ends the decoder for good: every later block is silence with streamEnded.
    virtual void stop() = 0;
    // The rate and the frames per period of the blocks decode() returns; read on the thread that decodes,
    // right after a decode (a codec change may alter them).
    virtual int32_t getSampleRate() const = 0;
    virtual int32_t getFramesPerPeriod() const = 0;
};

struct Decode_Options {
    // Opus decoded at 8 kHz, Speex wideband and ultra-wideband in narrowband mode.
    bool low_rate = false;
    // Speex's perceptual enhancement.
    bool speex_enhancement = true;
    // Null means the steady clock.
    std::shared_ptr<const I_Audio_Clock> clock;
    // Null means this build's library.
    const Celt_Library* celt = nullptr;
};

class Decode final : public DecodeBase {
public:
    // A decoder for a sender whose first packet carries `codec` (0-5).
    Decode(int32_t codec, const Decode_Options& options);
    ~Decode() override;
    Decode(const Decode&) = delete;
    Decode& operator=(const Decode&) = delete;

    void addPacket(std::unique_ptr<IncomingPacket> packet) override;
    Decoded_Block decode(Decode_Status& status, int32_t& frames, int32_t& channels) override;
    void setRemainingSpan(uint32_t span) override;
    int32_t getBufferedSpan() override;
    void stop() override { m_stopped = true; }
    int32_t getSampleRate() const override { return m_SampleRate; }
    int32_t getFramesPerPeriod() const override { return m_PeriodSizeInSamples; }

    uint32_t requested_drops() const { return m_requested_drops; }
    uint32_t requested_interpolations() const { return m_requested_interpolations; }
    uint32_t unrequested_interpolations() const { return m_unrequested_interpolations; }
    bool is_active() const { return m_active; }
    bool is_stopped() const { return m_stopped; }
    int32_t sample_rate() const { return m_SampleRate; }
    int32_t period_samples() const { return m_PeriodSizeInSamples; }
    // Packets the decoder holds for the jitter buffer; at most the buffer's capacity (see kJitterCapacity).
    size_t queued_packets() const;

    // The most packets the jitter buffer holds; beyond it the oldest is discarded.
    static constexpr size_t kJitterCapacity = 200;

private:
    struct Queued_Packet;
    enum class Pull { ok, missing, insertion };

    static void discard_queued(void* data);
    void unlink(Queued_Packet* node);
    void put_packet(std::unique_ptr<IncomingPacket> packet, uint32_t timestamp, bool end_marker);
    void reset_jitter_buffer();  // under the lock
    void warn_once(bool& flag, const char* message);
    Decoded_Block silence(int32_t samples);

    void setCodecFormat(int32_t codec, int32_t channels);
    void initDecoder(int32_t codec, int32_t channels);
    void destroyCodecStates();
    bool ensureCelt();
    int32_t effectiveCodec(int32_t codec) const;
    // Decodes one frame of data into `out`; false when the codec rejects it.
    bool decodeFrame(const uint8_t* data, uint32_t size, int16_t* out);
    // Conceals one lost frame into `out` (m_Channels channels); silence when it cannot.
    void conceal(int16_t* out);
    void tick();
    // One frame: decode() is this, twice when the first frame is to be skipped.
    Decoded_Block decodeOne(Decode_Status& status, int32_t& frames, int32_t& channels);
    // Skipping what a stall left queued (see decode.cpp): the depth after each pull, and whether the whole
    // window left more than kSparePackets queued.
    void recordDepth(int32_t packets);
    void lowerDepths(int32_t packets);
    bool spareDelay() const;

    int32_t m_bytes_per_frame = 0;
    int32_t m_PeriodSizeInSamples = 0;
    int32_t m_SampleRate = 0;
    int32_t m_bits_per_sample = 16;
    int32_t m_Channels = 1;
    std::atomic<uint32_t> m_requested_drops{0};
    std::atomic<uint32_t> m_requested_interpolations{0};
    std::atomic<uint32_t> m_unrequested_interpolations{0};
    int32_t m_current_codec = -1;
    JitterBuffer_* m_jitter = nullptr;
    mutable std::recursive_mutex m_lock;
    void* m_speex = nullptr;
    SpeexBits m_speex_bits;
    Celt_Mode* m_celt_mode = nullptr;
    Celt_Decoder* m_celt_decoder = nullptr;
    OpusDecoder* m_opus = nullptr;
    std::atomic<bool> m_stopped{false};
    std::vector<uint32_t> m_markers;  // jitter timestamps of queued end markers
    std::atomic<bool> m_active{false};
    int64_t m_wrap = -1;
    uint16_t m_last_id = 0;
    std::atomic<int64_t> m_last_decode_ms;
    uint64_t m_output_frames = 0;
    Decode_Options m_options;
    const Celt_Library& m_celt;

    // Ownership of queued packets: every packet handed to the jitter buffer sits in this list until the
    // buffer returns or discards it. The buffer silently ignores a packet that arrives hopelessly late, so
    // such packets are caught before the put (see put_packet); the list makes any that slip through
    // visible and bounded.
    Queued_Packet* m_queue_head = nullptr;
    size_t m_queued = 0;
    bool m_jitter_synced = false;   // a packet was returned since the buffer was made or reset
    uint32_t m_missing_in_row = 0;  // pulls in a row that found no packet
    static constexpr size_t kDepthWindow = 50;  // pulls: one second of 20 ms frames
    static constexpr int32_t kSparePackets = 2;
    std::array<int32_t, kDepthWindow> m_depths{};  // packets left queued after the last pulls (a ring)
    size_t m_depth_next = 0;
    size_t m_depth_count = 0;  // pulls recorded since the window was last emptied, up to kDepthWindow
    bool m_skip_wanted = false;  // the frame decodeOne just made is quiet and to be skipped

    bool m_warned_no_codec = false;
    bool m_warned_celt = false;
    bool m_celt_unavailable = false;
    Throttled_Log m_throttle{1000, "Decode"};
    std::vector<int16_t> m_scratch;  // concealment in the codec's channel count
};

}  // namespace com::velmora::audio
