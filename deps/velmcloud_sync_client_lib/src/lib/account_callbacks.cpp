// The login's reply binder (its completion carries the request generation of the moment the request was made)
// and the posting of owner callbacks to the I/O thread, in posting order, never under the manager lock.
#include <boost/asio/post.hpp>

#include "velmcloud_sync_client_lib/src/lib/account_manager_impl.h"

namespace com::velmora::account {

Account_Manager_Impl::Login_Completion Account_Manager_Impl::login_binder(Lock&, Payload_Ptr payload)
{
    return [this, generation = m_request_generation.bytes(), payload = std::move(payload)](
               unsigned code, const std::string&, std::shared_ptr<myvelmora::proto::LoginSession> reply) {
        on_login_reply(code, reply, generation, payload);
    };
}

void Account_Manager_Impl::post_error(Error_Common error, Payload_Ptr payload)
{
    boost::asio::post(*m_io, [owner = m_owner, error, payload = std::move(payload)]() mutable {
        owner->on_error_Ptr(error, std::move(payload));
    });
}

void Account_Manager_Impl::post_status(Account_Status status)
{
    boost::asio::post(*m_io, [owner = m_owner, status] { owner->on_status_Ptr(status); });
}

}  // namespace com::velmora::account
