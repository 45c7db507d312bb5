// The memory a background file read lands in. Reads hold a shared reference until their completion, so a
// caller may drop its own reference at any time, and a delivered block can be kept while the next read runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace com::velmora::audio {

class IAsyncBuffer {
public:
    virtual ~IAsyncBuffer() = default;
    // Start of the memory.
    virtual uint8_t* data() = 0;
    // Capacity in bytes.
    virtual int32_t size() const = 0;
};

// N bytes inside the object itself: for small fixed reads such as a file header.
template <int32_t N>
class AsyncBuffer final : public IAsyncBuffer {
public:
    uint8_t* data() override { return m_bytes; }
    int32_t size() const override { return N; }

private:
    uint8_t m_bytes[N] = {};
};

// Adds nothing; the common base of buffers that keep their memory elsewhere.
class AsyncBufferBase : public IAsyncBuffer {};

// Owns one malloc'd block of the given size (a size of 0 is a valid empty buffer).
class AsyncBufferAlloc final : public AsyncBufferBase {
public:
    explicit AsyncBufferAlloc(int32_t size)
        : m_data(static_cast<uint8_t*>(std::malloc(size > 0 ? static_cast<size_t>(size) : 1))),
          m_size(size > 0 ? size : 0)
    {
        if (m_data == nullptr)
            throw std::bad_alloc();
    }
    ~AsyncBufferAlloc() override { std::free(m_data); }
    AsyncBufferAlloc(const AsyncBufferAlloc&) = delete;
    AsyncBufferAlloc& operator=(const AsyncBufferAlloc&) = delete;

    uint8_t* data() override { return m_data; }
    int32_t size() const override { return m_size; }

private:
    uint8_t* m_data;
    int32_t m_size;
};

}  // namespace com::velmora::audio
