// The account manager's push connection: the reactions it installs for the five notices, and the subscription
// following the session (restarted with each login's token, started from the stored one, stopped at logout).
#include <boost/asio/post.hpp>

#include "velmcloud_sync_client_lib/src/lib/account_manager_impl.h"

namespace com::velmora::account {

namespace upb = myvelmora::proto::user;

Push_Handlers Account_Manager_Impl::push_handlers()
{
    // Only posts: the receiver's thread is joined under the manager's lock when the subscription changes.
    const auto on_io = [this](std::function<void()> work) { boost::asio::post(*m_io, std::move(work)); };
    const auto sign_in_again = [this] {
        Lock lock(m_mutex);
        m_store->clear_session();
        login(lock, nullptr, std::string(), false);
    };
    Push_Handlers handlers;
    handlers.sync_data_changed = [this, on_io, sign_in_again](bool relogin) {
        on_io([this, relogin, sign_in_again] {
            if (relogin)
                sign_in_again();
            m_sync_engine->sync_now();
        });
    };
    handlers.session_expired = [on_io, sign_in_again](bool) { on_io(sign_in_again); };
    handlers.contact_homebase_changed = [this, on_io](bool relogin) {
        on_io([this, relogin] { on_contact_homebase_changed(relogin); });
    };
    handlers.vlchat_avatar_changed = [this, on_io](std::vector<std::string>&& ids) {
        upb::RequestContactsAvatarInfoRequest request;
        for (const auto& id : ids) {
            upb::AvatarRequestID::MYVLKey key;
            key.set_id(id);
            request.add_id()->mutable_key()->PackFrom(key);
        }
        on_io([this, bytes = request.SerializeAsString()] { request_contact_avatars(bytes, nullptr); });
    };
    handlers.auth_token_used = [this, on_io](const std::string& id_hash) {
        on_io([this, id_hash] { m_owner->on_auth_token_used_Ptr(id_hash); });
    };
    // A sync data notice sent while the stream was not up (before its first connection too) is lost: a run
    // catches up with what it would have said.
    handlers.reconnected = [this, on_io] { on_io([this] { m_sync_engine->sync_now(); }); };
    return handlers;
}

void Account_Manager_Impl::start_push(Lock&)
{
    std::string token;
    if (m_push && m_store->push_token(token) == Account_Error::no_error)
        m_push->start(token);
}

void Account_Manager_Impl::stop_push(Lock&)
{
    if (m_push)
        m_push->stop();
}

void Account_Manager_Impl::restart_push()
{
    {
        Lock lock(m_mutex);
        stop_push(lock);
        start_push(lock);
    }
    refresh_session();
}

void Account_Manager_Impl::handle_push_message(const std::string& text)
{
    Lock lock(m_mutex);
    if (m_push)
        m_push->handle_encoded_push_message(text);
}

}  // namespace com::velmora::account
