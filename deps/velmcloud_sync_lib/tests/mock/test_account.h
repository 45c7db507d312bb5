// The account manager as the cloud services see it, for their tests: a session and a request generation the
// test sets (a logout draws a new generation), and a session renewal that completes at once.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "velmcloud_sync_client_lib/src/lib/account_manager.h"

namespace velmora_test {

class Test_Account final : public com::velmora::account::IAccount_Interface {
public:
    com::velmora::sync::UUID get_request_generation() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_generation;
    }
    std::string get_session() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_session;
    }
    com::velmora::account::Account_Status get_status() override { return {}; }
    // A renewed session at once: the completion runs in the call.
    void renew_session(std::function<void()>&& done) override
    {
        if (done)
            done();
    }

    void set_session(const std::string& session)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_session = session;
    }
    void logout()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_generation = com::velmora::sync::UUID::random();
    }

private:
    std::mutex m_mutex;
    std::string m_session;
    com::velmora::sync::UUID m_generation = com::velmora::sync::UUID::random();
};

}  // namespace velmora_test
