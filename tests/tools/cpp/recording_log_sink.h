// A log sink for tests: while it lives it keeps every entry the library log gives it, and counts flushes,
// notifications and renames. Header-only, for test programs that link velmlog.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "velmlog/src/lib/logbase.h"

namespace velmora_test {

struct Recorded_Entry {
    std::string message;
    int32_t level;
    std::string channel;
    uint64_t logId;
    std::string timestamp;
    std::string fullLine;
};

class Recording_Sink : public com::velmora::logging::LogBase {
public:
    Recording_Sink() { attach(); }
    ~Recording_Sink() override { detach(); }
    void flush() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++flushes;
    }
    void notify(void* value) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        notified.push_back(value);
    }
    void writeLine(const std::string& message, int32_t level, const std::string& channel, uint64_t logId,
                   const std::string& timestamp, const std::string& fullLine) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        entries.push_back({message, level, channel, logId, timestamp, fullLine});
    }
    void setFileName(const std::string& name) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        fileNames.push_back(name);
    }

    // A copy of the entries so far; safe while other threads still log.
    std::vector<Recorded_Entry> snapshot() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return entries;
    }

    // Forgets the entries so far (flush, notification and rename counts stay).
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        entries.clear();
    }

    // The messages of the entries at `level` on `channel`, in order.
    std::vector<std::string> messages(int32_t level, const std::string& channel) const {
        std::vector<std::string> out;
        for (const auto& e : snapshot())
            if (e.level == level && e.channel == channel) out.push_back(e.message);
        return out;
    }

    // "<channel>: <message>" of the entries at `level`, in order.
    std::vector<std::string> lines(int32_t level) const {
        std::vector<std::string> out;
        for (const auto& e : snapshot())
            if (e.level == level) out.push_back(e.channel + ": " + e.message);
        return out;
    }

    // Filled under the sink's lock: read them directly only once no other thread logs (else use snapshot()).
    std::vector<Recorded_Entry> entries;
    std::vector<void*> notified;
    std::vector<std::string> fileNames;
    int flushes = 0;

private:
    mutable std::mutex m_mutex;
};

}  // namespace velmora_test
