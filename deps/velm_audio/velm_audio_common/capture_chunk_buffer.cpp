/*
 * Cuts capture blocks of varying length into chunks of a fixed size and hands them to a callback.
 * Samples that don't fill a chunk wait in a ring, which drops the oldest when it overflows. The
 * 16-bit buffer completes the waiting chunk first and passes on the rest straight from the input.
 * The float buffer takes planar blocks, keeps them interleaved in its ring, and delivers planar
 * views.
 */
#include "velm_audio/velm_audio_common/capture_chunk_buffer.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "velmlog/src/lib/log.h"

namespace com::velmora::audio {

template <typename T>
void Chunk_Ring<T>::store(size_t n, const T* samples, Throttled_Log& throttle, const char* key)
{
    const size_t capacity = m_ring.size();
    // Input longer than the ring keeps only its tail: 6 samples into a capacity of 4 skip the
    // first 2.
    uint64_t dropped = n > capacity ? n - capacity : 0;
    const size_t kept = n - static_cast<size_t>(dropped);
    samples += dropped;
    for (size_t done = 0; done < kept;) {
        // A copy stops at the end of the ring and goes on at its start: capacity 5, write position
        // 3 and 4 samples give two runs of 2 and leave the position at 2.
        const size_t run = std::min(kept - done, capacity - static_cast<size_t>(m_write_pos));
        std::memcpy(m_ring.data() + m_write_pos, samples + done, run * sizeof(T));
        done += run;
        m_write_pos = (m_write_pos + run) % capacity;
    }
    m_fill += kept;
    // The new samples have overwritten the oldest ones, so the read position moves past them to
    // keep the order.
    if (m_fill > capacity) {
        const uint64_t over = m_fill - capacity;
        m_read_pos = (m_read_pos + over) % capacity;
        dropped += over;
        m_fill = capacity;
    }
    if (dropped > 0)
        throttle.log(key, "capture chunk buffer overflow: " + std::to_string(dropped), logging::LogLevel_DEVEL);
}

template <typename T>
void Chunk_Ring<T>::take(size_t count, T* out, Throttled_Log& throttle, const char* key)
{
    const size_t capacity = m_ring.size();
    const size_t taken = static_cast<size_t>(std::min<uint64_t>(m_fill, count));
    for (size_t done = 0; done < taken;) {
        const size_t run = std::min(taken - done, capacity - static_cast<size_t>(m_read_pos));
        std::memcpy(out + done, m_ring.data() + m_read_pos, run * sizeof(T));
        done += run;
        m_read_pos = (m_read_pos + run) % capacity;
    }
    m_fill -= taken;
    // On underflow the end of `out` beyond `taken` is left as it was.
    if (taken < count)
        throttle.log(key, "capture chunk buffer underflow: " + std::to_string(count - taken), logging::LogLevel_DEVEL);
}

// The member templates are defined in this source file, so other files can link only against the
// types instantiated here.
template class Chunk_Ring<int16_t>;
template class Chunk_Ring<float>;

Capture_Chunk_Buffer::Capture_Chunk_Buffer(size_t capacity, size_t chunk, Callback callback)
    : m_ring(capacity), m_chunk(chunk), m_callback(std::move(callback))
{
}

void Capture_Chunk_Buffer::deliver(int16_t* samples, size_t count)
{
    if (m_callback) m_callback(samples, count);
}

// Returns the number of full chunks delivered; the empty call for a zero count isn't counted. With
// a chunk of 480 and 100 samples waiting, a push of 900 uses 380 to complete the first chunk,
// delivers 480 directly, stores 40 and returns 2.
size_t Capture_Chunk_Buffer::push(size_t count, int16_t* samples)
{
    m_throttle.tick();
    if (count == 0) {
        deliver(nullptr, 0);
        return 0;
    }
    if (m_chunk == 0) return 0;

    size_t delivered = 0;
    if (m_ring.fill() > 0) {
        // Complete the waiting partial chunk first, so the ring never has to hold a whole block.
        const size_t waiting = m_ring.fill();
        const size_t need = waiting < m_chunk ? m_chunk - waiting : 0;
        if (count < need) {
            m_ring.store(count, samples, m_throttle, "48");
            return 0;
        }
        m_scratch.resize(m_chunk);
        m_ring.take(waiting, m_scratch.data(), m_throttle, "59");
        std::memcpy(m_scratch.data() + waiting, samples, need * sizeof(int16_t));
        deliver(m_scratch.data(), m_chunk);
        ++delivered;
        samples += need;
        count -= need;
    }
    const size_t whole = count / m_chunk;
    // These chunks point into the caller's block, while a completed one points into m_scratch,
    // which later pushes reuse.
    for (size_t i = 0; i < whole; ++i) deliver(samples + i * m_chunk, m_chunk);
    delivered += whole;
    const size_t rest = count - whole * m_chunk;
    if (rest > 0) m_ring.store(rest, samples + whole * m_chunk, m_throttle, "39");
    return delivered;
}

Capture_Chunk_Buffer_Float::Capture_Chunk_Buffer_Float(size_t capacity, Callback callback)
    : m_ring(capacity), m_callback(std::move(callback))
{
}

void Capture_Chunk_Buffer_Float::deliver(Deinterleaved_View<float> chunk)
{
    if (m_callback) m_callback(chunk);
}

void Capture_Chunk_Buffer_Float::push(size_t chunk, Deinterleaved_View<float> block)
{
    m_throttle.tick();
    const size_t n = block.num_channels();
    if (n != m_channels) {
        m_channels = n;
        m_channel_pointers.resize(n);
    }
    if (n == 0 || chunk == 0) return;
    const size_t frames = block.samples_per_channel();
    const size_t m = n * frames;
    // `chunk` counts samples over all channels: 960 with 2 channels is 480 per channel.
    const size_t per_channel = chunk / n;

    // While anything waits in the ring, new samples must queue behind it to stay in order.
    if (m_ring.fill() != 0 || m < chunk) {
        const size_t before = m_ring.fill();
        if (m_scratch.size() < m) m_scratch.resize(m);
        for (size_t j = 0; j < n; ++j) {
            const float* channel = block.channel(j);
            for (size_t f = 0; f < frames; ++f) m_scratch[f * n + j] = channel[f];
        }
        if (m > 0) m_ring.store(m, m_scratch.data(), m_throttle, "66");
        // Chunks count from the fill before this push: what it stored goes out with a later push.
        if (m_scratch.size() < chunk) m_scratch.resize(chunk);
        if (m_planar.size() < chunk) m_planar.resize(chunk);
        // With a chunk of 960 and pushes of 480 samples, the third push is the first to find 960
        // waiting. It stores its own 480 before taking them, so the ring needs room for 1440. A
        // block without frames still sends out waiting chunks.
        for (size_t c = before / chunk; c > 0; --c) {
            m_ring.take(chunk, m_scratch.data(), m_throttle, "78");
            for (size_t j = 0; j < n; ++j)
                for (size_t f = 0; f < per_channel; ++f) m_planar[j * per_channel + f] = m_scratch[f * n + j];
            deliver(Deinterleaved_View<float>(m_planar.data(), per_channel, n));
        }
        return;
    }

    const size_t whole = m / chunk;
    for (size_t i = 0; i < whole; ++i) {
        // No samples are copied here: the view points into the caller's channels, moved on by
        // whole chunks.
        for (size_t j = 0; j < n; ++j) m_channel_pointers[j] = block.channel(j) + i * per_channel;
        deliver(Deinterleaved_View<float>(m_channel_pointers.data(), per_channel, n));
    }
    // The remainder sends the next push through the ring: 1000 frames of 2 channels with a chunk
    // of 960 give two chunks and leave 40 frames, stored as 80 samples.
    if (whole * chunk < m) {
        const size_t first = whole * per_channel;
        const size_t rest = frames - first;
        if (m_scratch.size() < rest * n) m_scratch.resize(rest * n);
        for (size_t j = 0; j < n; ++j) {
            const float* channel = block.channel(j) + first;
            for (size_t f = 0; f < rest; ++f) m_scratch[f * n + j] = channel[f];
        }
        m_ring.store(rest * n, m_scratch.data(), m_throttle, "53");
    }
}

}  // namespace com::velmora::audio
