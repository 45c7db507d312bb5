// The account's session with the service: its refresh (one outstanding in the process), what the refresh's
// answer does to the account, its end at logout, and the request for a new activation e-mail.
#include <atomic>

#include "velmcloud_sync_client_lib/src/lib/account_manager_impl.h"

namespace com::velmora::account {

namespace mpb = myvelmora::proto;

namespace {

std::atomic<bool> g_session_refresh_in_flight{false};

// Held by a refresh's completion: the flag clears when the completion is gone, run or dropped.
struct Refresh_Flag {
    ~Refresh_Flag() { g_session_refresh_in_flight = false; }
};

}  // namespace

bool Account_Manager_Impl::session_refresh_in_flight()
{
    return g_session_refresh_in_flight.load();
}

Account_Error Account_Manager_Impl::login_session(Lock& lock, const std::string& session, Payload_Ptr payload)
{
    bool expected = false;
    if (!g_session_refresh_in_flight.compare_exchange_strong(expected, true))
        return Account_Error::in_process;
    auto flag = std::make_shared<Refresh_Flag>();
    auto request = std::make_shared<mpb::Session>();
    request->set_session(session);
    auto reply = std::make_shared<mpb::LoginStatus>();
    m_cloud->session(std::move(request), reply,
                     cloud_binder<mpb::LoginStatus>(lock, reply, std::move(payload),
                                                    &Account_Manager_Impl::on_session_reply, std::move(flag)));
    return Account_Error::no_error;
}

void Account_Manager_Impl::on_session_reply(unsigned code, const std::shared_ptr<mpb::LoginStatus>& reply,
                                            const sync::Uuid_Bytes& generation, const Payload_Ptr& payload)
{
    auto held = lock_for_reply(code, generation);
    if (!held)
        return;
    Lock& lock = *held;
    if (code != 0) {
        post_error(blocked_call(code) ? Error_Common::session_connection_error_blocked
                                 : Error_Common::session_server_offline,
                   payload);
        set_status(lock, enter_pseudo_connected(lock) ? Account_Status::pseudo_connected
                                                      : Account_Status::disconnected);
        return;
    }
    // The service answered (a confirmed session too): the next outage starts the back-off from its first step.
    m_relogin_timer->reset_multiplier();
    Error_Common outcome = error_of(reply->error());
    // A session the service names for another account (or for none) is no session of this one.
    sync::UUID replied, stored;
    if (!replied.parse(reply->uuid()) || m_store->uuid_value(stored) != Account_Error::no_error || !(replied == stored))
        outcome = Error_Common::session_expired;
    if (outcome == Error_Common::session_expired) {
        m_store->clear_session();
        login(lock, nullptr, std::string(), false);
    } else if (outcome == Error_Common::session_ok) {
        start_push(lock);
        if (m_store->is_complete()) {
            // The key first: an accepted identity's private key opens with it.
            reload_item_key(lock);
            check_stored_identity(lock);
        }
        set_status(lock, Account_Status::connected);
    } else {
        set_status(lock, Account_Status::disconnected);
    }
    post_error(outcome, payload);
}

bool Account_Manager_Impl::delete_session(Lock& lock)
{
    std::string session;
    if (m_store->session(session) != Account_Error::no_error)
        return false;
    auto request = std::make_shared<mpb::Session>();
    request->set_session(session);
    auto reply = std::make_shared<mpb::LoginStatus>();
    m_cloud->delete_session(
        std::move(request), reply,
        cloud_binder<mpb::LoginStatus>(lock, reply, nullptr, &Account_Manager_Impl::on_session_delete_reply));
    return true;
}

void Account_Manager_Impl::on_session_delete_reply(unsigned code, const std::shared_ptr<mpb::LoginStatus>& reply,
                                                   const sync::Uuid_Bytes&, const Payload_Ptr& payload)
{
    if (code == 3)
        return;
    Lock lock(m_mutex);
    if (code == 0)
        post_error(error_of(reply->error()), payload);
    else
        post_error(blocked_call(code) ? Error_Common::session_connection_error_blocked
                                 : Error_Common::session_server_offline,
                   payload);
}

void Account_Manager_Impl::refresh_session()
{
    Lock lock(m_mutex);
    std::string session;
    if (m_store->session(session) == Account_Error::no_error)
        login_session(lock, session, nullptr);
    else if (m_store->is_complete())
        login(lock, nullptr, std::string(), false);
}

void Account_Manager_Impl::renew_session(std::function<void()>&& done)
{
    auto action = std::make_shared<Queued_Action>(std::move(done));
    Lock lock(m_mutex);
    // Without the session the login takes the renewal-token or the JSON road, both of which run the action.
    m_store->clear_session();
    login(lock, nullptr, std::string(), false, action);
    // A login that could not start dropped the action: it goes here, outside the lock, as whatever its end
    // answers may call the manager.
    lock.unlock();
    action.reset();
}

void Account_Manager_Impl::request_new_activation(
    const std::string& email,
    std::function<void(std::shared_ptr<mpb::management::user::UserManagementReturnCode>)> done)
{
    auto request = std::make_shared<mpb::management::user::Activation>();
    request->set_email(email);
    auto reply = std::make_shared<mpb::management::user::UserManagementReturnCode>();
    m_cloud->request_new_activation(std::move(request), reply,
                                    [reply, done = std::move(done)](unsigned code, const std::string&) {
                                        done(code == 0 ? reply
                                                       : std::make_shared<
                                                             mpb::management::user::UserManagementReturnCode>());
                                    });
}

}  // namespace com::velmora::account
