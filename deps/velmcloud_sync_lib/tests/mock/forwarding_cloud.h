// A cloud connection that hands every call to another one, for tests that watch or replace a few operations
// (they override those) and leave the rest to the real connection.
#pragma once

#include <atomic>
#include <memory>
#include <utility>

#include <boost/asio/post.hpp>

#include "velmcloud_sync_client_lib/src/lib/icloud_sync.h"
#include "velmprotobufrpc/http/http_client.h"

namespace velmora_test {

class Forwarding_Cloud : public com::velmora::myvelmora::sync::ICloud_Sync {
public:
    using Cloud_Callback = com::velmora::myvelmora::sync::Cloud_Callback;
    // Shares ownership of the inner connection, which must not be null: the calls go to it
    // unchecked.
    explicit Forwarding_Cloud(std::shared_ptr<ICloud_Sync> inner) : m_inner(std::move(inner)) {}

// `passing` in the call list is REF or MOVE, as the interface takes some callbacks by const
// reference and others by rvalue. It is pasted onto these names to pick the matching parameter
// type and way of handing on.
#define CLOUD_PASS_REF const Cloud_Callback&
#define CLOUD_PASS_MOVE Cloud_Callback&&
#define CLOUD_FORWARD_REF(done) done
#define CLOUD_FORWARD_MOVE(done) std::move(done)
// One override per entry of the call list, so an operation added there is forwarded without a
// change here. For login_with_renewal_token with REF this gives the signature overridden further
// below; slot, stub, service and method are not used.
#define CLOUD_RPC(slot, operation, stub, service, method, request, response, passing)                           \
    void operation(std::shared_ptr<com::velmora::myvelmora::proto::request> req,                               \
                   std::shared_ptr<com::velmora::myvelmora::proto::response> resp, CLOUD_PASS_##passing done) \
        override                                                                                               \
    {                                                                                                          \
        m_inner->operation(std::move(req), std::move(resp), CLOUD_FORWARD_##passing(done));                   \
    }
// These entries produce nothing here; the overrides that are not generated are written out below.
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
    // Ends the inner connection itself, also for others that share it.
    void shutdown() override { m_inner->shutdown(); }
    com::velmora::http_v2::Http_Client* get_http_client() override { return m_inner->get_http_client(); }

protected:
    std::shared_ptr<ICloud_Sync> m_inner;
};

// With `renewal_never_sent`, a sign-in by renewal token ends as the request channel ends a request it never
// sent (its code 3, as after a shutdown or a request that does not serialise).
class Unsent_Renewal_Cloud : public Forwarding_Cloud {
public:
    using Forwarding_Cloud::Forwarding_Cloud;

    void login_with_renewal_token(std::shared_ptr<com::velmora::myvelmora::proto::RenewalTokenLogin> req,
                                  std::shared_ptr<com::velmora::myvelmora::proto::LoginSession> resp,
                                  const Cloud_Callback& done) override
    {
        // Read on each call, so a test can switch between real and unsent renewals at any time.
        if (!renewal_never_sent.load())
            return m_inner->login_with_renewal_token(std::move(req), std::move(resp), done);
        // Counted before the completion is posted, so whoever sees the completion also sees the
        // count.
        ++renewals_not_sent;
        // Posted, not called in place, so the caller has left this function's frame to the
        // client's own context before the answer comes. `done` is only a reference and is copied
        // for that; `resp` stays untouched.
        boost::asio::post(m_inner->get_http_client()->owner_context(), [done] { done(3, "terminated"); });
    }

    std::atomic<bool> renewal_never_sent{false};
    std::atomic<int> renewals_not_sent{0};
};

}  // namespace velmora_test
