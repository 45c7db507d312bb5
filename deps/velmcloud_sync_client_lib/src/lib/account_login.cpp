// Signing in with the JSON login: storing the typed credentials as derived keys, the request, the handling of
// its reply (the account's session, key, limits and tokens on success), the account status and the
// pseudo-connected mode of an account whose service cannot be reached.
#include <boost/asio/post.hpp>

#include "velmcloud_sync_client_lib/src/lib/Encryption.h"
#include "velmcloud_sync_client_lib/src/lib/Item_Observer.h"
#include "velmcloud_sync_client_lib/src/lib/account_manager_impl.h"
#include "velmcloud_sync_client_lib/src/lib/cloud_endpoints.h"
#include "velmcloud_sync_client_lib/src/lib/enum_names.h"
#include "velmlog/src/lib/log.h"

namespace com::velmora::account {

namespace mpb = myvelmora::proto;

namespace {

std::string text_of(const interfaces::IConst_String& text)
{
    return std::string(text.data(), text.size());
}

}  // namespace

Account_Error Account_Manager_Impl::setup_account(const interfaces::IConst_String& email_text,
                                                  const interfaces::IConst_String& password_text,
                                                  const interfaces::IConst_String& otp_text, Payload_Ptr payload)
{
    const std::string email = text_of(email_text);
    const std::string password = text_of(password_text);
    if (email.empty() || password.empty())
        return Account_Error::invalid_data;
    std::string stored_email;
    {
        Lock lock(m_mutex);
        m_store->email(stored_email);
    }
    // Another account (bytewise: another spelling of the same address too) starts from an empty store.
    if (stored_email != email)
        logout();
    // The typed password itself is never stored: only the two keys derived from it.
    const std::string login_key = sync::encryption::derive_login_key(password, email);
    const std::string encryption_key = sync::encryption::derive_encryption_key(password, email);
    Lock lock(m_mutex);
    // The stored account with another password (mistyped, or changed on another installation): only the service
    // can tell which, so the sign-in goes by the JSON login with it rather than by the stored session or token.
    std::string stored_key;
    m_store->password(stored_key);
    if (stored_key != login_key) {
        m_store->clear_session();
        m_store->clear_auth_tokens();
    }
    m_store->set_email(email);
    m_store->set_password(login_key);
    m_store->set_encryption_password(encryption_key);
    return login(lock, std::move(payload), text_of(otp_text), false);
}

std::string Account_Manager_Impl::user_agent() const
{
    return login_user_agent(m_options.client_version, m_options.client_platform,
                            read_device_description(m_options.os_release_path));
}

Account_Error Account_Manager_Impl::login(Lock& lock, Payload_Ptr payload, const std::string& otp, bool relogin,
                                          Action_Ptr action)
{
    std::string session;
    if (m_store->is_complete() && m_store->session(session) == Account_Error::no_error) {
        if (!relogin)
            set_status(lock, Account_Status::connecting);
        return login_session(lock, session, std::move(payload));
    }
    std::string auth_token, renewal_token;
    if (m_store->auth_tokens(auth_token, renewal_token) == Account_Error::no_error)
        return renewal_token_login(lock, auth_token, renewal_token, std::move(payload), std::move(action));
    return json_login(lock, std::move(payload), otp, relogin, std::move(action));
}

Account_Error Account_Manager_Impl::json_login(Lock& lock, Payload_Ptr payload, const std::string& otp,
                                               bool relogin, Action_Ptr action)
{
    LoginDataJson data;
    if (const Account_Error read = m_store->email(data.email); read != Account_Error::no_error)
        return read;
    if (const Account_Error read = m_store->password(data.password); read != Account_Error::no_error)
        return read;
    m_store->device_id(data.deviceId);
    // Refused before the status changes: the login key goes to an https endpoint only.
    if (!is_https_url(m_web_info.web_api_url)) {
        logging::logMessage("json login refused - the web api url is not https", logging::LogLevel_WARNING, "", 0);
        return Account_Error::invalid_data;
    }
    if (!relogin)
        set_status(lock, Account_Status::connecting);
    data.otp = otp;
    if (otp.empty())
        m_store->otp_renewal_token(data.otpRenewalToken);
    const Account_Error sent =
        m_json_login->send(m_web_info, user_agent(), data, login_binder(lock, std::move(payload), std::move(action)));
    if (sent == Account_Error::no_error)
        ++m_json_logins_out;
    return sent;
}

Account_Error Account_Manager_Impl::renewal_token_login(Lock& lock, const std::string& auth_token,
                                                        const std::string& renewal_token, Payload_Ptr payload,
                                                        Action_Ptr action)
{
    auto request = std::make_shared<mpb::RenewalTokenLogin>();
    request->set_renewal_token(renewal_token);
    request->set_auth_token(auth_token);
    auto reply = std::make_shared<mpb::LoginSession>();
    // The call's own code decides: a call that failed is an unreachable service, not a refused sign-in.
    m_cloud->login_with_renewal_token(std::move(request), reply,
                                      [this, reply, generation = m_request_generation.bytes(),
                                       payload = std::move(payload), action = std::move(action)](
                                          unsigned code, const std::string&) {
                                          on_login_reply(code, reply, generation, payload, action);
                                      });
    return Account_Error::no_error;
}

void Account_Manager_Impl::on_login_reply(unsigned code, const std::shared_ptr<mpb::LoginSession>& reply,
                                          const sync::Uuid_Bytes& generation, const Payload_Ptr& payload,
                                          const Action_Ptr& action)
{
    if (code == 3) {
        // Never sent (the connection is gone): no answer follows, so the uploads waiting for this sign-in and
        // the sign-in's own caller hear one now (an outage); a page would wait for them for good. The account's
        // state stays as it was: nothing was asked of the service.
        Lock lock(m_mutex);
        if (!m_request_generation.equals(generation))
            return;
        report_avatar_uploads(lock);
        if (payload)
            post_error(Error_Common::login_offline, payload);
        return;
    }
    auto held = lock_for_reply(code, generation);
    if (!held)
        return;
    Lock& lock = *held;
    if (code == 0) {
        // The service answered: the next outage starts the back-off from its first step.
        m_relogin_timer->reset_multiplier();
        const Error_Common outcome = error_of(reply->error());
        if (outcome == Error_Common::login_otp_renewal_invalid)
            m_store->set_otp_renewal_token("");
        if (outcome == Error_Common::login_ok) {
            handle_login_ok(lock, *reply);
        } else {
            set_status(lock, Account_Status::disconnected);
            m_store->clear_class_versions();
            if (m_store->is_complete())
                reload_item_key(lock);
        }
        // The action resumes what waited for this login; it runs before the owner hears the outcome.
        if (action)
            boost::asio::post(*m_io, [action] { action->run(); });
        report_avatar_uploads(lock, outcome == Error_Common::login_ok);
        post_error(outcome, payload);
        return;
    }
    const Error_Common outcome = blocked_call(code) ? Error_Common::login_connection_error_blocked : Error_Common::login_offline;
    report_avatar_uploads(lock);
    post_error(outcome, payload);
    set_status(lock, enter_pseudo_connected(lock) ? Account_Status::pseudo_connected : Account_Status::disconnected);
}

void Account_Manager_Impl::handle_login_ok(Lock& lock, const mpb::LoginSession& reply)
{
    sync::UUID uuid;
    if (!uuid.parse(reply.uuid()))
        return;
    sync::Item_Limits limits;
    for (const auto& entry : reply.limits())
        limits.map()[clamp_item_type(entry.limitid())] = entry.value();
    m_store->set_limits(limits);
    m_store->set_key(reply.key());
    m_store->set_session(reply.session());
    m_store->set_uuid(uuid);
    m_store->set_user_name(reply.username());
    m_store->set_device_id(reply.alternative_login_info().device_id());
    m_store->set_myvlid_user_certificate(reply.myvlid_user_cert());
    m_store->set_push_token(reply.push_token());
    // Each accepted login brings the token the push service knows the account by now.
    if (m_push && !reply.push_token().empty())
        m_push->restart(reply.push_token());
    m_store->set_permissions({reply.permission().permission().begin(), reply.permission().permission().end()});
    if (!reply.alternative_login_info().renewal_token().empty())
        m_store->set_auth_tokens("", reply.alternative_login_info().renewal_token());
    m_store->set_otp_renewal_token(reply.alternative_login_info().otp_renewal_token());
    init_encryption_after_login(lock);
    // Without the account's key the login gives no access to its items: the status stays. Nor is an identity
    // asked for: its private key is sealed under the item key, which the login after the key's push brings.
    if (reply.key().empty())
        return;
    check_login_identity(lock, reply);
    if (reply.has_myvl_id_data())
        take_login_avatar(reply);
    set_status(lock, Account_Status::connected);
    if (reply.has_myvl_id_data())
        presence_account_ready(lock);
}

void Account_Manager_Impl::set_status(Lock& lock, Account_Status status)
{
    if (get_status() == status)
        return;
    if (status == Account_Status::disconnected || status == Account_Status::connected)
        clear_integration_user_information(lock);
    m_status = static_cast<uint32_t>(status);
    post_status(status);
    engine_follow_status(status);
}

bool Account_Manager_Impl::enter_pseudo_connected(Lock& lock)
{
    // Only an account whose stored data is complete can work without the service.
    if (!m_store->is_complete())
        return false;
    presence_offline(lock);
    if (m_relogin_interval > 0) {
        const uint64_t multiplier = m_relogin_timer->advance_multiplier();
        m_relogin_timer->arm(multiplier * static_cast<uint64_t>(m_relogin_interval));
    }
    return true;
}

}  // namespace com::velmora::account
