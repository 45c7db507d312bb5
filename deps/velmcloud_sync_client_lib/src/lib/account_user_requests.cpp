// The account manager's single requests of the user service: the second factor (its setup secret, its
// confirmation with a one-time code, its removal and update, the active ones), the push device token and the
// account data by selectors; and the accessors of the stored session and login key.
#include <openssl/crypto.h>

#include "velmcloud_sync_client_lib/src/lib/account_manager_impl.h"
#include "velmlog/src/lib/log.h"

namespace com::velmora::account {

namespace upb = myvelmora::proto::user;

namespace {

// The completion of a call answered by a ReturnCode: ERROR_INTERNAL when the call failed, else its code.
myvelmora::sync::Cloud_Callback return_code_done(std::shared_ptr<upb::ReturnCode> reply,
                                                 Account_Manager_Impl::Return_Done&& done)
{
    return [reply = std::move(reply), done = std::move(done)](unsigned status, const std::string&) {
        done(status != 0 ? upb::ERROR_INTERNAL : reply->error_code());
    };
}

// The value `read` gives of a complete stored record; empty otherwise.
std::string when_complete(const Account_Data& store, Account_Error (Account_Data::*read)(std::string&) const)
{
    std::string value;
    if (store.is_complete())
        (store.*read)(value);
    return value;
}

}  // namespace

Account_Manager_Impl::Return_Code Account_Manager_Impl::password_proof(const std::string& password,
                                                                      std::string& session, upb::UserLogin& login)
{
    std::string email, stored;
    {
        Lock lock(m_mutex);
        if (m_store->session(session) != Account_Error::no_error)
            return upb::ERROR_SESSION_EXPIRED;
        if (m_store->email(email) != Account_Error::no_error || email.empty())
            return upb::ERROR_INTERNAL;
        if (m_store->password(stored) != Account_Error::no_error || stored.empty())
            return upb::ERROR_INTERNAL;
    }
    // Derived outside the lock: the key derivation is slow on purpose.
    const std::string key = sync::encryption::derive_login_key(password, email);
    if (key.size() != stored.size() || CRYPTO_memcmp(key.data(), stored.data(), key.size()) != 0)
        return upb::ERROR_LOGIN_FAILED;
    login.set_email(email);
    login.set_password(key);
    return upb::UNKNOWN_ERRORRETURNCODE;
}

void Account_Manager_Impl::generate_otp_setup_secret(
    const std::string& password,
    std::function<void(Return_Code, const std::string&, const std::string&, const std::string&)>&& done)
{
    auto request = std::make_shared<upb::TwoFactorAuthTypeRequest>();
    std::string session;
    if (const auto refused = password_proof(password, session, *request->mutable_user_login()))
        return done(refused, {}, {}, {});
    request->set_session(session);
    request->set_auth_type(upb::AUTH_TYPE_OTP);
    auto reply = std::make_shared<upb::OtpSecretResponse>();
    m_cloud->generate_otp_setup_secret(std::move(request), reply,
                                       [reply, done = std::move(done)](unsigned status, const std::string&) {
                                           if (status != 0)
                                               return done(upb::ERROR_INTERNAL, {}, {}, {});
                                           done(reply->return_code().error_code(), reply->otp_secret(), {}, {});
                                       });
}

void Account_Manager_Impl::confirm_two_factor_auth_type_otp(const std::string& password, const std::string& otp,
                                                            Return_Done&& done)
{
    auto request = std::make_shared<upb::TwoFactorAuthTypeOtpConfirmationRequest>();
    std::string session;
    if (const auto refused = password_proof(password, session, *request->mutable_user_login()))
        return done(refused);
    request->set_session(session);
    request->set_auth_type(upb::AUTH_TYPE_OTP);
    request->set_otp(otp);
    auto reply = std::make_shared<upb::ReturnCode>();
    m_cloud->confirm_two_factor_auth_type_otp(std::move(request), reply, return_code_done(reply, std::move(done)));
}

void Account_Manager_Impl::remove_two_factor_auth_type(const std::string& password, upb::AuthType type,
                                                       Return_Done&& done)
{
    auto request = std::make_shared<upb::TwoFactorAuthTypeRequest>();
    std::string session;
    if (const auto refused = password_proof(password, session, *request->mutable_user_login()))
        return done(refused);
    request->set_session(session);
    request->set_auth_type(type);
    auto reply = std::make_shared<upb::ReturnCode>();
    m_cloud->remove_two_factor_auth_type(std::move(request), reply, return_code_done(reply, std::move(done)));
}

void Account_Manager_Impl::update_two_factor_auth_type(upb::AuthType type, Return_Done&& done)
{
    const std::string session = get_session();
    if (session.empty())
        return done(upb::ERROR_SESSION_EXPIRED);
    auto request = std::make_shared<upb::UpdateTwoFactorAuthTypeRequest>();
    request->set_session(session);
    request->set_auth_type(type);
    auto reply = std::make_shared<upb::ReturnCode>();
    m_cloud->update_two_factor_auth_type(std::move(request), reply, return_code_done(reply, std::move(done)));
}

void Account_Manager_Impl::get_two_factor_auth_type(
    std::function<void(Return_Code, const std::vector<unsigned>&)>&& done)
{
    const std::string session = get_session();
    if (session.empty())
        return done(upb::ERROR_SESSION_EXPIRED, {});
    auto request = std::make_shared<upb::Session>();
    request->set_session(session);
    auto reply = std::make_shared<upb::TwoFactorAuthTypeResponse>();
    m_cloud->get_two_factor_auth_type(std::move(request), reply,
                                      [reply, done = std::move(done)](unsigned status, const std::string&) {
                                          if (status != 0)
                                              return done(upb::ERROR_INTERNAL, {});
                                          const std::vector<unsigned> active(reply->auth_type().begin(),
                                                                             reply->auth_type().end());
                                          done(reply->return_code().error_code(), active);
                                      });
}

void Account_Manager_Impl::get_account_data(
    const std::vector<upb::UserAccountDataSelector>& selectors,
    std::function<void(Return_Code, const upb::UserAccountData&)>&& done)
{
    const std::string session = get_session();
    if (session.empty())
        return done(upb::ERROR_SESSION_EXPIRED, upb::UserAccountData());
    auto request = std::make_shared<upb::AccountDataRequest>();
    request->set_session(session);
    for (const auto selector : selectors)
        request->add_selector(selector);
    auto reply = std::make_shared<upb::UserAccountData>();
    m_cloud->get_account_data(std::move(request), reply,
                              [reply, done = std::move(done)](unsigned status, const std::string&) {
                                  if (status != 0)
                                      return done(upb::ERROR_INTERNAL, upb::UserAccountData());
                                  done(reply->return_code().error_code(), *reply);
                              });
}

bool Account_Manager_Impl::register_firebase_push(const std::string& token, Return_Done&& done)
{
    std::string session;
    {
        Lock lock(m_mutex);
        // Kept before the session is looked at: the next sign-in can send it.
        m_store->set_firebase_device_token(token);
        if (m_store->session(session) != Account_Error::no_error) {
            logging::logMessage("tried to register firebase push service without valid session",
                                logging::LogLevel_WARNING, "", 0);
            return false;
        }
    }
    auto request = std::make_shared<upb::RegisterFirebasePush>();
    request->set_session(session);
    request->set_devicetoken(token);
    auto reply = std::make_shared<upb::ReturnCode>();
    m_cloud->register_firebase_push(std::move(request), reply, return_code_done(reply, std::move(done)));
    return true;
}

std::string Account_Manager_Impl::get_session_id()
{
    Lock lock(m_mutex);
    return when_complete(*m_store, &Account_Data::session);
}

std::string Account_Manager_Impl::get_password()
{
    Lock lock(m_mutex);
    return when_complete(*m_store, &Account_Data::password);
}

}  // namespace com::velmora::account
