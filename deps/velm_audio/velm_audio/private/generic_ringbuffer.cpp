/*
 * Keeps a fixed block of bytes with a read position and a held count, and derives the write
 * position as their sum modulo the size. write() wraps getWriteRegions() and commitWrite() around
 * a copy, while consume() moves the read side. No lock is taken here, so callers on different
 * threads must serialize their calls.
 */
#include "velm_audio/velm_audio/private/generic_ringbuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "velmlog/src/lib/log.h"

namespace com::velmora::audio {

namespace {
const char* const k_channel = "GenericRingBuffer";
}

GenericRingBuffer::GenericRingBuffer(int32_t capacity)
    : m_Buffer(static_cast<uint8_t*>(std::malloc(static_cast<size_t>(std::max(capacity, 1))))),
      m_BufferSize(capacity)
{
    VL_ASSERT(capacity > 0, k_channel);
    if (m_Buffer == nullptr)
        throw std::bad_alloc();
}

GenericRingBuffer::~GenericRingBuffer()
{
    std::free(m_Buffer);
}

GenericRingBuffer::Regions GenericRingBuffer::getWriteRegions()
{
    VL_ASSERT(m_Writable, k_channel);
    const int32_t write_pos = (m_ReadPos + m_DataSize) % m_BufferSize;
    Regions regions;
    regions.first = m_Buffer + write_pos;
    // With size 10, read position 6 and 3 held bytes, writing starts at 9: first gets min(7, 1) =
    // 1 byte, second 10 - 1 - 3 = 6.
    regions.first_size = std::min(m_BufferSize - m_DataSize, m_BufferSize - write_pos);
    regions.second = m_Buffer;
    regions.second_size = m_BufferSize - regions.first_size - m_DataSize;
    return regions;
}

void GenericRingBuffer::commitWrite(int32_t n)
{
    m_DataSize += n;
    VL_ASSERT(m_DataSize <= m_BufferSize, k_channel);
}

void GenericRingBuffer::write(const void* source, int32_t n)
{
    const Regions regions = getWriteRegions();
    // Committing before the copy lets the assertion stop an oversized write before any byte lands.
    // The regions must be taken earlier, because the commit moves the write position.
    commitWrite(n);
    const auto* bytes = static_cast<const uint8_t*>(source);
    const int32_t first = std::min(n, regions.first_size);
    std::memcpy(regions.first, bytes, static_cast<size_t>(first));
    if (n > first)
        std::memcpy(regions.second, bytes + first, static_cast<size_t>(n - first));
}

GenericRingBuffer::Regions GenericRingBuffer::consume(int32_t readSize)
{
    VL_ASSERT(readSize <= m_DataSize, k_channel);
    Regions regions;
    regions.first = m_Buffer + m_ReadPos;
    regions.first_size = std::min(m_BufferSize - m_ReadPos, readSize);
    regions.second = m_Buffer;
    regions.second_size = readSize - regions.first_size;
    if (m_Writable) {
        m_DataSize -= readSize;
        m_ReadPos = (m_ReadPos + readSize) % m_BufferSize;
    } else {
        m_ReadPos += readSize;
        // One subtraction suffices, as the read is at most the loop length. Loop 60, position 50,
        // read 20: 10 + 10 bytes, then 70 - 60 = 10.
        if (m_ReadPos >= m_DataSize)
            m_ReadPos -= m_DataSize;
    }
    return regions;
}

void GenericRingBuffer::freeze()
{
    m_Writable = false;
    // The smaller size makes consume() wrap at the loop's end; capacity() reports the loop length
    // from here on.
    m_BufferSize = m_DataSize;
}

}  // namespace com::velmora::audio
