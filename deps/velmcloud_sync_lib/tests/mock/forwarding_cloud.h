// A cloud connection that hands every call to another one, for tests that watch or replace a few operations
// (they override those) and leave the rest to the real connection.
#pragma once

#include <memory>
#include <utility>

#include "velmcloud_sync_client_lib/src/lib/icloud_sync.h"

namespace velmora_test {

class Forwarding_Cloud : public com::velmora::myvelmora::sync::ICloud_Sync {
public:
    using Cloud_Callback = com::velmora::myvelmora::sync::Cloud_Callback;
    explicit Forwarding_Cloud(std::shared_ptr<ICloud_Sync> inner) : m_inner(std::move(inner)) {}

#define CLOUD_PASS_REF const Cloud_Callback&
#define CLOUD_PASS_MOVE Cloud_Callback&&
#define CLOUD_FORWARD_REF(done) done
#define CLOUD_FORWARD_MOVE(done) std::move(done)
#define CLOUD_RPC(slot, operation, stub, service, method, request, response, passing)                           \
    void operation(std::shared_ptr<com::velmora::myvelmora::proto::request> req,                               \
                   std::shared_ptr<com::velmora::myvelmora::proto::response> resp, CLOUD_PASS_##passing done) \
        override                                                                                               \
    {                                                                                                          \
        m_inner->operation(std::move(req), std::move(resp), CLOUD_FORWARD_##passing(done));                   \
    }
#define CLOUD_OTHER(slot, operation)
#include "velmcloud_sync_client_lib/src/lib/cloud_sync_calls.def"
#undef CLOUD_OTHER
#undef CLOUD_RPC
#undef CLOUD_FORWARD_REF
#undef CLOUD_FORWARD_MOVE
#undef CLOUD_PASS_REF
#undef CLOUD_PASS_MOVE

    void upload_avatar_to_intermediate_bucket(const std::vector<std::pair<std::string, std::string>>& uploads,
                                              std::function<void(bool)>&& done) override
    {
        m_inner->upload_avatar_to_intermediate_bucket(uploads, std::move(done));
    }
    bool upload_file(const std::string& content, std::string url, std::function<void(bool)>&& done) override
    {
        return m_inner->upload_file(content, std::move(url), std::move(done));
    }
    bool download_file(std::string url, std::function<void(bool, std::string&&)>&& done) override
    {
        return m_inner->download_file(std::move(url), std::move(done));
    }
    void shutdown() override { m_inner->shutdown(); }
    com::velmora::http_v2::Http_Client* get_http_client() override { return m_inner->get_http_client(); }

protected:
    std::shared_ptr<ICloud_Sync> m_inner;
};

}  // namespace velmora_test
