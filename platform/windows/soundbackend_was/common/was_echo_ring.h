// The echo reference: the newest 40 ms of what a playback endpoint played, kept in a fixed byte ring that
// overwrites its oldest bytes, and drained into one record per captured packet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace com::velmora::audio::was {

class Echo_Reference_Ring {
public:
    // 4 blocks of 10 ms of the loopback format; 0 (no storage) when a 10 ms block is under one byte.
    static uint64_t capacity_for(uint32_t sample_rate, uint32_t bits_per_sample, uint32_t channels);

    explicit Echo_Reference_Ring(uint64_t capacity);

    // Appends `size` bytes; beyond the capacity only the newest bytes are kept and the oldest unread ones are
    // overwritten. Nothing happens for 0 bytes or a ring without storage.
    void write(const uint8_t* data, uint64_t size);
    // Moves every unread byte, oldest first, into `out` (replacing its content); false when none is unread.
    bool take(std::vector<uint8_t>& out);

    uint64_t capacity() const { return m_bytes.size(); }
    uint64_t fill() const { return m_fill; }
    uint64_t read_pos() const { return m_read; }
    uint64_t write_pos() const { return m_write; }

private:
    uint64_t m_write = 0;
    uint64_t m_read = 0;
    uint64_t m_fill = 0;
    std::vector<uint8_t> m_bytes;
};

}  // namespace com::velmora::audio::was
