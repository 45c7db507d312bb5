// The account manager as the cloud services see it, for their tests: a session and a request generation the
// test sets (a logout draws a new generation), a connection state, the integration cache in a real account data
// store, and a session renewal that completes at once.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "velmcloud_sync_client_lib/src/lib/account_data.h"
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
    com::velmora::account::Account_Status get_status() override { return m_status.load(); }
    // Kept in a real account data store, as the manager keeps them.
    com::velmora::myvelmora::proto::integration::IntegrationResponseList cached_integration_responses(
        const com::velmora::myvelmora::proto::integration::IntegrationInfo& requested,
        const std::vector<std::string>& integration_ids) override
    {
        return m_data.integration_cache(requested, integration_ids);
    }
    void store_integration_responses(const com::velmora::myvelmora::proto::integration::IntegrationResponseList& list,
                                     const std::vector<std::string>& integration_ids) override
    {
        m_data.set_integration_cache(list, integration_ids);
    }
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
    void set_status(com::velmora::account::Account_Status status) { m_status = status; }
    com::velmora::account::Account_Data& data() { return m_data; }
    void logout()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_generation = com::velmora::sync::UUID::random();
    }

private:
    std::mutex m_mutex;
    std::string m_session;
    com::velmora::sync::UUID m_generation = com::velmora::sync::UUID::random();
    std::atomic<com::velmora::account::Account_Status> m_status{com::velmora::account::Account_Status::disconnected};
    com::velmora::account::Account_Data m_data;
};

}  // namespace velmora_test
