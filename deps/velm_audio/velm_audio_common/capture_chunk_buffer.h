// Cuts a stream of audio blocks of any size into chunks of a fixed size (normally 10 ms) and hands each chunk
// to a callback, synchronously and in order, on the pushing thread. What does not fill a chunk waits in a
// bounded ring for the next block. Two instances: interleaved 16-bit samples (the capture path) and planar
// floats (the mixer's limiter). A buffer has no lock: one thread uses it at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "velm_audio/velm_audio_common/deinterleaved_view.h"
#include "velm_audio/velm_audio_common/throttled_log.h"

namespace com::velmora::audio {

// The ring both instances keep their waiting samples in, interleaved. Overflow keeps the newest samples;
// overflow and underflow are logged through the owner's throttle (level 5, empty channel) under the given key.
template <typename T>
class Chunk_Ring {
public:
    explicit Chunk_Ring(size_t capacity) : m_ring(capacity) {}

    size_t capacity() const { return m_ring.size(); }
    size_t fill() const { return m_fill; }

    // Appends n samples; when they do not fit, the oldest (stored or new) are dropped and logged.
    void store(size_t n, const T* samples, Throttled_Log& throttle, const char* key);
    // Moves min(fill, count) of the oldest samples to `out`; a shortfall is logged (the rest of `out` keeps
    // what it held).
    void take(size_t count, T* out, Throttled_Log& throttle, const char* key);

private:
    uint64_t m_write_pos = 0;
    uint64_t m_read_pos = 0;
    uint64_t m_fill = 0;
    std::vector<T> m_ring;
};

extern template class Chunk_Ring<int16_t>;
extern template class Chunk_Ring<float>;

// Interleaved 16-bit instance.
class Capture_Chunk_Buffer {
public:
    // Receives one chunk: `count` samples at `samples`, which the callback may change. A push of nothing
    // delivers one empty chunk (null, 0).
    using Callback = std::function<void(int16_t* samples, size_t count)>;

    // `capacity` and `chunk` in samples (all channels together).
    Capture_Chunk_Buffer(size_t capacity, size_t chunk, Callback callback);

    // Hands on every chunk that the samples waiting in the ring and these `count` samples complete, in
    // order, and keeps the rest for the next push. Whole chunks of the caller's block go to the callback in
    // place; a chunk made of waiting and new samples is assembled in a scratch buffer. So the ring never holds
    // more than one chunk less one sample and no sample is lost, whatever the block size. Returns the number
    // of chunks of `chunk` samples delivered (0 for the empty chunk of an empty push). A chunk size of 0
    // delivers nothing; an empty callback is not called.
    size_t push(size_t count, int16_t* samples);

    size_t chunk_size() const { return m_chunk; }
    size_t fill() const { return m_ring.fill(); }

private:
    void deliver(int16_t* samples, size_t count);

    Chunk_Ring<int16_t> m_ring;
    size_t m_chunk;
    Callback m_callback;
    std::vector<int16_t> m_scratch;
    Throttled_Log m_throttle{1000};
};

// Planar float instance: the chunk size (samples of all channels) comes with each push, blocks and chunks are
// planar views. Once samples wait in the ring, pushes go through the ring, and a push delivers only the whole
// chunks that were waiting before it; the callback then works on a copy. While the ring is empty, whole
// chunks of the caller's block are delivered in place, so the callback changes the caller's samples.
class Capture_Chunk_Buffer_Float {
public:
    using Callback = std::function<void(Deinterleaved_View<float> chunk)>;

    Capture_Chunk_Buffer_Float(size_t capacity, Callback callback);

    // `chunk`: samples of all channels per chunk (a multiple of the view's channel count). A view without
    // channels or a chunk of 0 delivers nothing.
    void push(size_t chunk, Deinterleaved_View<float> block);

    size_t fill() const { return m_ring.fill(); }

private:
    void deliver(Deinterleaved_View<float> chunk);

    size_t m_channels = 0;
    std::vector<float*> m_channel_pointers;
    std::vector<float> m_scratch;
    std::vector<float> m_planar;
    Chunk_Ring<float> m_ring;
    Callback m_callback;
    Throttled_Log m_throttle{1000};
};

}  // namespace com::velmora::audio
