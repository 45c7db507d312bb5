#include "windows/soundbackend_was/common/was_echo_ring.h"

#include <algorithm>
#include <cstring>

namespace com::velmora::audio::was {

uint64_t Echo_Reference_Ring::capacity_for(uint32_t sample_rate, uint32_t bits_per_sample, uint32_t channels)
{
    return 4ull * ((sample_rate / 100u) * bits_per_sample * channels / 8u);
}

Echo_Reference_Ring::Echo_Reference_Ring(uint64_t capacity) : m_bytes(capacity, 0) {}

void Echo_Reference_Ring::write(const uint8_t* data, uint64_t size)
{
    const uint64_t capacity = m_bytes.size();
    if (size == 0 || capacity == 0) return;
    if (size > capacity) {
        data += size - capacity;
        size = capacity;
    }
    const uint64_t first = std::min(size, capacity - m_write);
    std::memcpy(m_bytes.data() + m_write, data, first);
    std::memcpy(m_bytes.data(), data + first, size - first);
    m_write = (m_write + size) % capacity;
    m_fill += size;
    if (m_fill > capacity) {
        m_read = (m_read + m_fill - capacity) % capacity;
        m_fill = capacity;
    }
}

bool Echo_Reference_Ring::take(std::vector<uint8_t>& out)
{
    const uint64_t capacity = m_bytes.size();
    if (capacity == 0 || m_fill == 0) return false;
    const uint64_t n = std::min<uint64_t>(m_fill, 2147483647u);
    out.resize(n);
    const uint64_t first = std::min(n, capacity - m_read);
    std::memcpy(out.data(), m_bytes.data() + m_read, first);
    std::memcpy(out.data() + first, m_bytes.data(), n - first);
    m_read = (m_read + n) % capacity;
    m_fill -= n;
    return true;
}

}  // namespace com::velmora::audio::was
