// Collects the voice library's log lines while it lives, so tests can look for the codec layer's reports.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "velmlog/src/lib/logbase.h"

namespace com::velmora::video::codec::test {

class Log_Lines : public logging::LogBase {
public:
    void flush() override {}
    void notify(void*) override {}
    void writeLine(const std::string& message, int32_t level, const std::string&, uint64_t, const std::string&,
                   const std::string&) override
    {
        std::lock_guard lock(mutex_);
        lines_.push_back({message, level});
    }
    // How many lines at `level` start with `prefix`.
    int count(const std::string& prefix, int32_t level) const
    {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const auto& line : lines_)
            if (line.level == level && line.message.rfind(prefix, 0) == 0) ++n;
        return n;
    }

private:
    struct Line {
        std::string message;
        int32_t level;
    };
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

}  // namespace com::velmora::video::codec::test
