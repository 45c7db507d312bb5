// The account's chat login, kept in the config item so that every client of the account finds it; created
// through the chat service when it is missing or must be renewed.
#include "velmcloud_sync_client_lib/src/lib/Sync_Client_Lib_Impl.h"

#include "velmcloud_sync_client_lib/src/lib/account_data.h"
#include "velmcloud_sync_client_lib/src/lib/enum_names.h"
#include "velmlog/src/lib/log.h"

namespace com::velmora::sync {

namespace {

void warn(const std::string& text)
{
    logging::logMessage(text, logging::LogLevel_WARNING, "", 0);
}

// An empty done is allowed, as the renewal without arguments passes nullptr. The flag is true only
// when the service has just delivered new credentials; credentials found in the config are
// reported as false.
void finish(const std::function<void(bool)>& done, bool created)
{
    if (done)
        done(created);
}

}  // namespace

// A failed read returns a fresh empty set, so values filled in before the failure never reach the
// caller half complete.
Chat_Credential_Set Sync_Client_Lib_Impl::get_vlchat_credentials()
{
    const auto [item, location] = m_item_manager->get_config();
    proto::Config_data config;
    Chat_Credential_Set set;
    if (item->get_config_data(config) != Item_Error::no_error ||
        get_chat_credentials(config, set.domain, set.user_name, set.password) != Item_Error::no_error)
        return {};
    return set;
}

void Sync_Client_Lib_Impl::renew_vlchat_credentials()
{
    Lock lock(m_mutex);
    check_for_vlchat_credentials(true, nullptr);
}

void Sync_Client_Lib_Impl::renew_vlchat_credentials(std::function<void(bool)> done)
{
    Lock lock(m_mutex);
    check_for_vlchat_credentials(true, std::move(done));
}

void Sync_Client_Lib_Impl::ensure_vlchat_credentials(std::function<void(bool)> done)
{
    Lock lock(m_mutex);
    check_for_vlchat_credentials(false, std::move(done));
}

// Shared by the renew and ensure calls, each of which holds m_mutex. The early exits call done
// before this returns, with the mutex still held; once a request is sent, the callback given to
// chat_create_account reports the outcome.
void Sync_Client_Lib_Impl::check_for_vlchat_credentials(bool force, std::function<void(bool)> done)
{
    if (m_owner == nullptr || !m_owner->chat_enabled()) {
        finish(done, false);
        return;
    }
    const auto [item, location] = m_item_manager->get_config();
    proto::Config_data config;
    // A forced renewal skips this look. A config that cannot be read counts as one without
    // credentials, so new ones are requested.
    if (!force && item->get_config_data(config) == Item_Error::no_error && has_chat_credentials(config)) {
        finish(done, false);
        return;
    }
    account::Account_Data* data = account_data();
    std::string session;
    // Missing account data is turned into not_initialized, so that it ends in the same warning and
    // the same exit as a session that cannot be read.
    const account::Account_Error read =
        data != nullptr ? data->session(session) : account::Account_Error::not_initialized;
    if (read != account::Account_Error::no_error) {
        warn(std::string("failed to request request new vlchat credentials - no session: ") +
             account_error_name(static_cast<uint32_t>(read)));
        finish(done, false);
        return;
    }
    auto request = std::make_shared<myvelmora::proto::vlchat::AuthenticatedUser>();
    request->set_session(session);
    // The callback captures this pointer too, which keeps the reply alive until the answer has
    // been handled.
    auto reply = std::make_shared<myvelmora::proto::vlchat::CreateAccountResponse>();
    // The connection of the account asked for: after a logout the answer is the last account's.
    const Uuid_Bytes sent_for = m_connection_id;
    m_cloud_sync->chat_create_account(request, reply, [this, reply, done, sent_for](unsigned code,
                                                                                    const std::string& text) {
        {
            // The mutex covers the comparison and the drop. It is released at the end of this
            // block, so update_config_item below runs without it.
            Lock lock(m_mutex);
            if (sent_for != m_connection_id) {
                warn("received vlchat credentials for another connection - drop");
                finish(done, false);
                return;
            }
        }
        // Failures are checked from the outside in: the connection's code, then the service's
        // return code, then the content. The reply is not read before the code is known to be 0.
        if (code != 0) {
            warn("failed to request new vlchat credentials - connection error: " + std::to_string(code) + " - " +
                 text);
            finish(done, false);
            return;
        }
        if (reply->error_handling().return_code() != myvelmora::proto::vlchat::CHATREQUESTRETURNCODE_SUCCESS) {
            warn("failed to create vlchat credentials - error handling triggered: " +
                 reply->error_handling().message());
            finish(done, false);
            return;
        }
        const auto& credentials = reply->chat_credentials();
        // All three parts are needed. With one of them empty nothing is written, and the config
        // keeps what it held.
        if (credentials.domain().empty() || credentials.username().empty() || credentials.password().empty()) {
            warn("failed to create vlchat credentials - invalid credentials");
            finish(done, false);
            return;
        }
        // A config item made here is added (an update alone would drop the credentials just created).
        Sync_Location where = Sync_Location::remote;
        const auto stored = update_config_item(
            [&](proto::Config_data& config) {
                set_chat_credentials(config, credentials.domain(), credentials.username(), credentials.password());
            },
            where);
        if (!stored) {
            warn("failed to create vlchat credentials - invalid config");
            finish(done, false);
            return;
        }
        // Two outcomes are told apart: no value at all ends as not created, while an error inside
        // the value is only logged. The true below therefore says that the service created
        // credentials, not that the config item holds them.
        if (*stored != Item_Error::no_error)
            warn("failed to create vlchat credentials - update item failed");
        finish(done, true);
    });
}

}  // namespace com::velmora::sync
