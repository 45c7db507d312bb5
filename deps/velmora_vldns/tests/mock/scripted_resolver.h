// A resolver for tests that sends nothing: it keeps every question handed to it and answers one when the test
// says so, with the records and error the test chooses, on the test's thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "velmora_vldns/src/client/impl/resolver.h"

namespace velmora_test {

class Scripted_Resolver : public com::velmora::vldns::IResolver_Impl {
public:
    struct Asked {
        std::string name;
        int type;
    };

    void add_query(std::unique_ptr<com::velmora::vldns::Search_Info_Base> query) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_asked.push_back({query->name(), query->type()});
        m_queries.push_back(std::move(query));
        m_added.notify_all();
    }

    void shutdown() override {}

    // Every question so far, in arrival order (answered ones included).
    std::vector<Asked> asked() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_asked;
    }

    // True once `count` questions have arrived, waiting at most `wait`.
    bool wait_for_questions(size_t count, std::chrono::milliseconds wait = std::chrono::seconds(5))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_added.wait_for(lock, wait, [&] { return m_queries.size() >= count; });
    }

    // Answers question `index` (arrival order) and destroys it, as the real resolver does. Each question is
    // answered at most once.
    void answer(size_t index, std::vector<com::velmora::vldns::VLDNSHostTuple> records, std::error_code ec = {})
    {
        std::unique_ptr<com::velmora::vldns::Search_Info_Base> query;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            query = std::move(m_queries.at(index));
        }
        if (query)
            query->on_result(records, query->name(), ec);
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_added;
    std::vector<std::unique_ptr<com::velmora::vldns::Search_Info_Base>> m_queries;
    std::vector<Asked> m_asked;
};

}  // namespace velmora_test
