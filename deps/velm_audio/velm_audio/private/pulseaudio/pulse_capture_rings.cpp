#include "velm_audio/velm_audio/private/pulseaudio/pulse_capture_rings.h"

#include <algorithm>
#include <cstring>

namespace com::velmora::audio::pulse {

void Capture_Rings::Ring::resize(int32_t ring_channels)
{
    channels = ring_channels;
    bytes.assign(static_cast<size_t>(ring_channels) * k_ring_frames * 2, 0);
    fill = 0;
    read = 0;
}

void Capture_Rings::Ring::store(const uint8_t* data, size_t size)
{
    if (bytes.empty())
        return;
    // Only whole frames, and no more than the ring holds: the first ones.
    size = std::min(size, bytes.size());
    size -= size % frameBytes();
    const int32_t incoming = static_cast<int32_t>(size / frameBytes());
    if (incoming == 0)
        return;
    const int32_t room = frames() - fill;
    if (incoming > room)
        discard(incoming - room);
    const size_t write = (static_cast<size_t>(read + fill) % static_cast<size_t>(frames())) * frameBytes();
    const size_t first = std::min(size, bytes.size() - write);
    std::memcpy(bytes.data() + write, data, first);
    std::memcpy(bytes.data(), data + first, size - first);
    fill += incoming;
}

void Capture_Rings::Ring::discard(int32_t n)
{
    n = std::min(n, fill);
    read = (read + n) % frames();
    fill -= n;
}

const int16_t* Capture_Rings::Ring::peek(int32_t n, std::vector<int16_t>& scratch) const
{
    const size_t start = static_cast<size_t>(read) * frameBytes();
    const size_t size = static_cast<size_t>(n) * frameBytes();
    if (start + size <= bytes.size())
        return reinterpret_cast<const int16_t*>(bytes.data() + start);
    scratch.resize(size / 2);
    auto* out = reinterpret_cast<uint8_t*>(scratch.data());
    const size_t first = bytes.size() - start;
    std::memcpy(out, bytes.data() + start, first);
    std::memcpy(out + first, bytes.data(), size - first);
    return scratch.data();
}

Capture_Rings::Capture_Rings(int32_t channels) : m_channels(channels)
{
    m_capture.resize(channels);
}

void Capture_Rings::captured(const uint8_t* data, size_t bytes, const Deliver& deliver)
{
    m_capture.store(data, bytes);

    if (m_capture.fill > k_kept_frames) {
        int32_t n = m_capture.fill - k_kept_frames;
        bool deliver_now = true;
        if (m_echo_seen && !m_echo_pacing_off) {
            // Paced by the echo while it keeps coming; ten attempts without any echo read end the pacing.
            if (m_deliveries_without_echo++ < 10) {
                n = std::min(n, m_echo.fill);
                deliver_now = n > 0;
            } else {
                m_echo_pacing_off = true;
            }
        }
        if (deliver_now) {
            const int16_t* capture = m_capture.peek(n, m_capture_scratch);
            const int32_t b = std::min(m_echo.fill, n);
            const int16_t* echo = b > 0 ? m_echo.peek(b, m_echo_scratch) : nullptr;
            deliver(capture, n, echo, b);
            if (b > 0) {
                m_echo.discard(b);
                m_echo.trim_min = std::min(m_echo.trim_min, m_echo.fill);
                if (m_echo.trim_count++ >= 400) {
                    if (m_echo.trim_min > 0)
                        m_echo.discard(m_echo.trim_min);
                    m_echo.trim_count = 0;
                    m_echo.trim_min = 1000000;
                }
            }
            m_capture.discard(n);
        }
    }

    m_capture.trim_min = std::min(m_capture.trim_min, m_capture.fill);
    if (m_capture.trim_count++ >= 400) {
        if (m_capture.trim_min > k_kept_frames)
            m_capture.discard(m_capture.trim_min - k_kept_frames);
        m_capture.trim_count = 0;
        m_capture.trim_min = 1000000;
    }
}

void Capture_Rings::echoAttached(int32_t channels)
{
    m_echo.resize(channels);
}

void Capture_Rings::echoReady()
{
    m_echo.trim_count = 200;
    m_echo_pacing_off = false;
    m_deliveries_without_echo = 0;
}

void Capture_Rings::echoArrived()
{
    m_deliveries_without_echo = 0;
    m_echo_seen = true;
}

void Capture_Rings::storeEcho(const uint8_t* data, size_t bytes)
{
    m_echo.store(data, bytes);
}

void Capture_Rings::echoDetached()
{
    m_echo_seen = false;
    m_capture.fill = 0;
    m_capture.read = 0;
    m_echo.fill = 0;
}

}  // namespace com::velmora::audio::pulse
