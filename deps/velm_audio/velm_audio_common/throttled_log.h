// Keeps a complaint that audio code repeats every few milliseconds from flooding the log: each call site (a
// key) is written the first time and then at most once per `limit` ticks of a counter its owner advances.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace com::velmora::audio {

class Throttled_Log {
public:
    // Messages go to `channel` (the empty channel unless an owner names its own).
    explicit Throttled_Log(uint64_t limit, std::string channel = {}) : m_channel(std::move(channel)), m_limit(limit) {}
    ~Throttled_Log() { flush(); }
    Throttled_Log(const Throttled_Log&) = delete;
    Throttled_Log& operator=(const Throttled_Log&) = delete;

    // Advances the tick counter; at the largest value it forgets every key and starts again from 0.
    void tick();

    // Writes `message` at `level` unless `key` was written `limit` or fewer ticks ago.
    // Level 0 (critical) is always written and leaves the key's record alone. A dropped message does not
    // replace the key's last written one.
    void log(const std::string& key, const std::string& message, int32_t level);

    // Forgets every key.
    void flush() { m_entries.clear(); }

    uint64_t now() const { return m_now; }

private:
    struct Entry {
        std::string message;
        int32_t level;
        uint64_t tick;
    };
    std::string m_channel;
    std::map<std::string, Entry> m_entries;
    uint64_t m_limit;
    uint64_t m_now = 0;
};

}  // namespace com::velmora::audio
