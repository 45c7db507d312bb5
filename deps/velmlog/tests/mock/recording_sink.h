// A log sink for tests: keeps every entry it is given and counts flushes and notifications.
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

    std::vector<Recorded_Entry> entries;
    std::vector<void*> notified;
    std::vector<std::string> fileNames;
    int flushes = 0;

private:
    std::mutex m_mutex;
};

}  // namespace velmora_test
