// What a recording callback interface was told, in order, for tests that wait on another thread for the n-th
// report.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

namespace velmora_test {

template <class Report>
class Recorded {
public:
    void add(Report report)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reports.push_back(std::move(report));
        m_changed.notify_all();
    }
    // The `count`-th report (1-based), waiting at most a minute; a default one, and a failure, when it never came.
    Report wait(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_reports.size() >= count; });
        EXPECT_GE(m_reports.size(), count) << "no report";
        return m_reports.size() >= count ? m_reports[count - 1] : Report{};
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reports.size();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Report> m_reports;
};

}  // namespace velmora_test
