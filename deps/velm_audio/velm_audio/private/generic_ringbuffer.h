// The byte ring between reading a sound file and playing it: file reads write converted samples in, the
// playing device's thread takes them out. A sound that fits whole can be frozen into a read-only loop that
// plays again and again without touching the file. Regions are handed out instead of copies so a producer
// can convert straight into the storage and a consumer copies at most twice per call.
#pragma once

#include <cstdint>

namespace com::velmora::audio {

class GenericRingBuffer {
public:
    // A span that may wrap: `first` at the current position, `second` at the start of the storage (length 0
    // when nothing wraps).
    struct Regions {
        uint8_t* first = nullptr;
        int32_t first_size = 0;
        uint8_t* second = nullptr;
        int32_t second_size = 0;
    };

    // Allocates `capacity` bytes once; nothing is allocated afterwards. Empty and writable.
    explicit GenericRingBuffer(int32_t capacity);
    ~GenericRingBuffer();
    GenericRingBuffer(const GenericRingBuffer&) = delete;
    GenericRingBuffer& operator=(const GenericRingBuffer&) = delete;

    // The free space as a region pair; the two lengths add up to the free bytes. Only while writable (a
    // frozen buffer is a broken invariant, which ends the process).
    Regions getWriteRegions();
    // Declares `n` bytes of the free space written, in region order. More than the free space ends the
    // process.
    void commitWrite(int32_t n);
    // Copies `n` bytes in (at most the free space). Only while writable.
    void write(const void* source, int32_t n);
    // Hands out the next `n` held bytes (at most the held bytes) and moves past them. A writable buffer
    // forgets them; a frozen one keeps them and wraps to the start of its loop. The regions stay valid until
    // the next write: callers copy them out.
    Regions consume(int32_t n);
    // Turns the held bytes into a loop that is never used up; cannot be undone. The loop is storage bytes 0
    // to dataSize() - 1, so freeze a buffer filled from empty without consuming or wrapping.
    void freeze();

    int32_t capacity() const { return m_BufferSize; }
    int32_t dataSize() const { return m_DataSize; }
    int32_t readPos() const { return m_ReadPos; }
    bool writable() const { return m_Writable; }

private:
    uint8_t* m_Buffer;
    int32_t m_BufferSize;
    int32_t m_DataSize = 0;
    int32_t m_ReadPos = 0;
    bool m_Writable = true;
};

}  // namespace com::velmora::audio
