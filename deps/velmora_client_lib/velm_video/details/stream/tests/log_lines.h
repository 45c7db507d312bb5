// Every log line of the program, for tests of the lines the streams must write.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "velmlog/src/lib/logbase.h"

namespace stream_test {

class LogLines : public com::velmora::logging::LogBase {
public:
    LogLines() { attach(); }
    ~LogLines() override { detach(); }
    void flush() override {}
    void notify(void*) override {}
    void writeLine(const std::string& message, int32_t level, const std::string&, uint64_t, const std::string&,
                   const std::string&) override
    {
        std::lock_guard lock(mutex_);
        lines_.push_back({level, message});
    }
    bool Has(int32_t level, const std::string& text)
    {
        std::lock_guard lock(mutex_);
        for (const auto& [l, m] : lines_)
            if (l == level && m == text) return true;
        return false;
    }
    // The texts written at `level`, in order.
    std::vector<std::string> At(int32_t level)
    {
        std::lock_guard lock(mutex_);
        std::vector<std::string> texts;
        for (const auto& [l, m] : lines_)
            if (l == level) texts.push_back(m);
        return texts;
    }
    void Clear()
    {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<int32_t, std::string>> lines_;
};

// Made before any thread logs, and never destroyed: a thread may still log while the program exits.
inline LogLines& g_log = *new LogLines;

}  // namespace stream_test
