// A log sink for tests that keeps every entry it sees.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "velmlog/src/lib/logbase.h"

namespace com::velmora::crypto_test {

class Crypto_Test_Log_Sink : public logging::LogBase {
public:
    struct Entry {
        std::string message;
        int32_t level;
        std::string channel;
    };

    void flush() override {}
    void notify(void*) override {}
    void writeLine(const std::string& message, int32_t level, const std::string& channel, uint64_t,
                   const std::string&, const std::string&) override {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Entries.push_back({message, level, channel});
    }

    std::vector<Entry> entries() const {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Entries;
    }

private:
    mutable std::mutex m_Lock;
    std::vector<Entry> m_Entries;
};

}  // namespace com::velmora::crypto_test
