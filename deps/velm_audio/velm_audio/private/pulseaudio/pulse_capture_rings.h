// The two 100 ms rings of a capture stream: what the microphone stream delivered, and the echo reference read
// from the playback device's monitor. Captured frames go to the host while 10 ms stay behind, paired with as
// many echo frames as there are; while echo keeps arriving, capture is paced by it. Both rings slowly trim a
// standing backlog, and an overflowing ring loses its oldest frames. No locks: the stream's owner calls it
// with the sound server's main loop lock held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace com::velmora::audio::pulse {

class Capture_Rings {
public:
    static constexpr int32_t k_ring_frames = 4800;  // 100 ms at 48 kHz
    static constexpr int32_t k_kept_frames = 480;   // 10 ms left in the capture ring after a delivery

    // (capture samples, capture frames, echo samples or null, echo frames): both interleaved 16-bit, valid
    // during the call only.
    using Deliver = std::function<void(const int16_t* capture, int32_t frames, const int16_t* echo, int32_t echo_frames)>;

    explicit Capture_Rings(int32_t channels);

    // Stores a block of the capture stream (at most a ring's worth, its first bytes) and delivers what exceeds
    // 10 ms, then trims a standing backlog.
    void captured(const uint8_t* data, size_t bytes, const Deliver& deliver);

    // A new echo association with `channels`: the echo ring is sized for it and empty.
    void echoAttached(int32_t channels);
    // The echo stream became ready: trimming and pacing start afresh.
    void echoReady();
    // Echo data arrived (whether or not it is stored).
    void echoArrived();
    // Stores a block of the echo stream.
    void storeEcho(const uint8_t* data, size_t bytes);
    // The association ended: no pacing, both rings empty.
    void echoDetached();

    int32_t channels() const { return m_channels; }
    int32_t captureFill() const { return m_capture.fill; }
    int32_t echoFill() const { return m_echo.fill; }
    bool echoPacingOff() const { return m_echo_pacing_off; }

private:
    struct Ring {
        std::vector<uint8_t> bytes;
        int32_t channels = 0;
        int32_t fill = 0;  // frames held
        int32_t read = 0;  // frame index of the oldest
        int32_t trim_count = 200;
        int32_t trim_min = 1000000;

        size_t frameBytes() const { return static_cast<size_t>(channels) * 2; }
        int32_t frames() const { return channels > 0 ? static_cast<int32_t>(bytes.size() / frameBytes()) : 0; }
        void resize(int32_t ring_channels);
        void store(const uint8_t* data, size_t size);
        void discard(int32_t n);
        // `n` frames from the oldest, in place or copied into `scratch` when they wrap.
        const int16_t* peek(int32_t n, std::vector<int16_t>& scratch) const;
    };

    int32_t m_channels;
    Ring m_capture;
    Ring m_echo;
    bool m_echo_seen = false;
    bool m_echo_pacing_off = false;
    int32_t m_deliveries_without_echo = 0;
    std::vector<int16_t> m_capture_scratch;
    std::vector<int16_t> m_echo_scratch;
};

}  // namespace com::velmora::audio::pulse
