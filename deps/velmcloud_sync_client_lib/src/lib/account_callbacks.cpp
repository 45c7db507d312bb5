// The login's reply binder (its completion carries the request generation of the moment the request was made)
// and the posting of owner callbacks to the I/O thread, in posting order, never under the manager lock.
#include <utility>

#include <boost/asio/post.hpp>

#include "velmcloud_sync_client_lib/src/lib/account_manager_impl.h"
#include "velmcloud_sync_client_lib/src/lib/std_wrappers.h"

namespace com::velmora::account {

Account_Manager_Impl::Login_Completion Account_Manager_Impl::login_binder(Lock&, Payload_Ptr payload,
                                                                          Action_Ptr action)
{
    return [this, generation = m_request_generation.bytes(), payload = std::move(payload),
            action = std::move(action)](unsigned code, const std::string&,
                                        std::shared_ptr<myvelmora::proto::LoginSession> reply) {
        --m_json_logins_out;
        on_login_reply(code, reply, generation, payload, action);
    };
}

std::optional<Account_Manager_Impl::Lock> Account_Manager_Impl::lock_for_reply(unsigned code,
                                                                            const sync::Uuid_Bytes& generation)
{
    // Code 3: the request never went out (the connection is gone); there is nothing to handle.
    if (code == 3)
        return std::nullopt;
    Lock lock(m_mutex);
    // A reply to a request made before a logout never touches the new account state.
    if (!m_request_generation.equals(generation))
        return std::nullopt;
    return lock;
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

void Account_Manager_Impl::post_backup(Management_Error result, const std::string& backup_key, Payload_Ptr payload)
{
    boost::asio::post(*m_io, [owner = m_owner, result, backup_key, payload = std::move(payload)]() mutable {
        owner->on_backup_Ptr(result, interfaces::Const_String(backup_key), std::move(payload));
    });
}

void Account_Manager_Impl::post_client_update(Client_Update_Request request)
{
    boost::asio::post(*m_io, [owner = m_owner, request] { owner->on_client_update_Ptr(request); });
}

void Account_Manager_Impl::post_management(Management_Error result, Payload_Ptr payload)
{
    boost::asio::post(*m_io, [owner = m_owner, result, payload = std::move(payload)]() mutable {
        owner->on_management_Ptr(result, std::move(payload));
    });
}

void Account_Manager_Impl::post_request_password()
{
    boost::asio::post(*m_io, [owner = m_owner] { owner->on_request_password_Ptr(); });
}

void Account_Manager_Impl::report_identity_unverified(Lock&)
{
    m_identity_unverified = true;
    boost::asio::post(*m_io, [owner = m_owner] { owner->on_identity_verified_Ptr(false); });
}

void Account_Manager_Impl::report_identity_verified(Lock&)
{
    if (!std::exchange(m_identity_unverified, false))
        return;
    boost::asio::post(*m_io, [owner = m_owner] { owner->on_identity_verified_Ptr(true); });
}

void Account_Manager_Impl::post_change_call_failed(unsigned code, Payload_Ptr payload)
{
    post_management(call_failure(code), std::move(payload));
    post_management(Management_Error::user_data_change_failed, nullptr);
}

}  // namespace com::velmora::account
