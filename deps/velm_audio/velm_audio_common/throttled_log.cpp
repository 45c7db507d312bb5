/*
 * Dates each key's last written message by the owner's ticks and lets the next one through once
 * its age exceeds the limit.
 */
#include "velm_audio/velm_audio_common/throttled_log.h"

#include <limits>

#include "velmlog/src/lib/log.h"

namespace com::velmora::audio {

void Throttled_Log::tick()
{
    // Entries must go before the counter restarts: a recorded tick above m_now would make the
    // unsigned subtraction in log wrap.
    if (m_now == std::numeric_limits<uint64_t>::max()) {
        flush();
        m_now = 0;
    } else {
        ++m_now;
    }
}

void Throttled_Log::log(const std::string& key, const std::string& message, int32_t level)
{
    if (level == logging::LogLevel_CRITICAL) {
        logging::logMessage(message, level, m_channel, 0);
        return;
    }
    auto it = m_entries.find(key);
    if (it == m_entries.end()) {
        // With a limit of 100, a key written at tick 50 stays quiet through tick 150 and is
        // written again from 151.
        m_entries.emplace(key, Entry{message, level, m_now});
    } else if (m_now - it->second.tick > m_limit) {
        it->second = Entry{message, level, m_now};
    } else {
        return;
    }
    logging::logMessage(message, level, m_channel, 0);
}

}  // namespace com::velmora::audio
