// A new account's registration, and the account's password and name: checking the current password, changing
// the password (the item master key wrapped anew for it) and the user name, and taking over what the service
// accepted.
#include "velmcloud_sync_client_lib/src/lib/account_input_checks.h"
#include "velmcloud_sync_client_lib/src/lib/account_manager_impl.h"

namespace com::velmora::account {

namespace mpb = myvelmora::proto;

namespace {

// The container key of the encryption key a password change takes over once the service accepted it.
constexpr const char* kNewEncryptionKey = "$encrypted_password";

std::string text_of(const interfaces::IConst_String& text)
{
    return std::string(text.data(), text.size());
}

}  // namespace

Account_Error Account_Manager_Impl::create_account(const interfaces::IConst_String& email_text,
                                                   const interfaces::IConst_String& password_text,
                                                   const interfaces::IConst_String& name_text, Payload_Ptr payload)
{
    const std::string email = text_of(email_text);
    const std::string password = text_of(password_text);
    const std::string name = text_of(name_text);
    if (account::check_email(email) != Password_Strength::no_error || !password_acceptable(password) ||
        account::check_username(name) != Password_Strength::no_error)
        return Account_Error::invalid_data;
    auto request = std::make_shared<mpb::user::UserData>();
    request->mutable_login()->set_email(email);
    // The service knows the account by its login key only, as every later sign-in sends it.
    request->mutable_login()->set_password(sync::encryption::derive_login_key(password, email));
    request->set_username(name);
    auto reply = std::make_shared<mpb::user::ReturnCode>();
    auto container = std::make_shared<Async_Data_Container>();
    container->set_payload(std::move(payload));
    m_cloud->add_user(request, reply,
                      [this, request, reply, container, generation = get_request_generation().bytes()](
                          unsigned code, const std::string&) {
                          on_create_user_reply(code, request, reply, generation, container);
                      });
    return Account_Error::no_error;
}

void Account_Manager_Impl::on_create_user_reply(unsigned code, const std::shared_ptr<mpb::user::UserData>&,
                                                const std::shared_ptr<mpb::user::ReturnCode>& reply,
                                                const sync::Uuid_Bytes&, const Container_Ptr& container)
{
    if (code == 3)
        return;
    if (code == 0 && reply->success())
        post_management(Management_Error::add_user_success, container->get_payload());
    else if (code == 0)
        post_management(to_management_error(static_cast<uint32_t>(reply->error_code())), container->get_payload());
    else
        post_management(call_failure(code), nullptr);
}

Account_Error Account_Manager_Impl::verify_current_password(Lock&, const std::string& candidate)
{
    std::string stored, email;
    if (const Account_Error read = m_store->password(stored); read != Account_Error::no_error)
        return read;
    if (const Account_Error read = m_store->email(email); read != Account_Error::no_error)
        return read;
    if (sync::encryption::derive_login_key(candidate, email) == stored || candidate == stored)
        return Account_Error::no_error;
    return Account_Error::invalid_password;
}

bool Account_Manager_Impl::check_current_password(const interfaces::IConst_String& password)
{
    Lock lock(m_mutex);
    return verify_current_password(lock, text_of(password)) == Account_Error::no_error;
}

Account_Error Account_Manager_Impl::change_password(const interfaces::IConst_String& current_text,
                                                    const interfaces::IConst_String& next_text, Payload_Ptr payload)
{
    const std::string current = text_of(current_text);
    const std::string next = text_of(next_text);
    if (!is_account_data_complete() || !password_acceptable(next))
        return Account_Error::invalid_data;
    if (current.empty())
        return Account_Error::invalid_password;
    Lock lock(m_mutex);
    if (const Account_Error checked = verify_current_password(lock, current); checked != Account_Error::no_error)
        return checked;
    std::string email;
    sync::UUID uuid;
    if (m_store->email(email) != Account_Error::no_error || m_store->uuid_value(uuid) != Account_Error::no_error)
        return Account_Error::not_initialized;
    const std::string login_key = sync::encryption::derive_login_key(next, email);
    const std::string encryption_key = sync::encryption::derive_encryption_key(next, email);
    // Without the loaded item master key there is nothing to wrap: changing the password alone would leave the
    // service's ed key under the old one and the items unreadable after the next sign-in.
    const std::string ed_key = m_encryption->wrap_encryption_password(login_key, encryption_key, uuid.to_string());
    if (ed_key.empty())
        return Account_Error::not_initialized;
    auto update = std::make_shared<mpb::user::UserData>();
    update->mutable_login()->set_password(login_key);
    update->set_key(ed_key);
    update->set_force_key_overwrite(true);
    auto container = std::make_shared<Async_Data_Container>();
    container->set_payload(std::move(payload));
    container->put_value(kNewEncryptionKey, encryption_key);
    return send_user_data_update(lock, std::move(update), &Account_Manager_Impl::on_data_change_reply,
                                 std::move(container));
}

Account_Error Account_Manager_Impl::change_username(const interfaces::IConst_String& name_text, Payload_Ptr payload)
{
    const std::string name = text_of(name_text);
    if (!is_account_data_complete())
        return Account_Error::not_initialized;
    if (account::check_username(name) != Password_Strength::no_error)
        return Account_Error::invalid_data;
    Lock lock(m_mutex);
    auto update = std::make_shared<mpb::user::UserData>();
    update->set_username(name);
    auto container = std::make_shared<Async_Data_Container>();
    container->set_payload(std::move(payload));
    return send_user_data_update(lock, std::move(update), &Account_Manager_Impl::on_data_change_reply,
                                 std::move(container));
}

void Account_Manager_Impl::on_data_change_reply(unsigned code, const std::shared_ptr<mpb::user::UserData>& sent,
                                                const std::shared_ptr<mpb::user::ReturnCode>& reply,
                                                const sync::Uuid_Bytes& generation, const Container_Ptr& container)
{
    auto held = lock_for_reply(code, generation);
    if (!held)
        return;
    Lock& lock = *held;
    const Payload_Ptr payload = container->get_payload();
    if (code == 0 && reply->success()) {
        if (container->has_value(kNewEncryptionKey))
            m_store->set_encryption_password(container->get_value(kNewEncryptionKey));
        apply_user_data_change(lock, *sent);
        post_management(Management_Error::user_data_change_success, payload);
        m_store->clear_session();
        login(lock, nullptr, std::string(), false);
        return;
    }
    if (code == 0) {
        post_management(to_management_error(static_cast<uint32_t>(reply->error_code())), payload);
        post_management(Management_Error::user_data_change_failed, nullptr);
        return;
    }
    post_change_call_failed(code, payload);
}

void Account_Manager_Impl::apply_user_data_change(Lock& lock, const mpb::user::UserData& sent)
{
    // Each sent value that is not empty and differs from the stored one is taken over.
    const auto take = [](const std::string& value, Account_Error read, const std::string& stored) {
        return !value.empty() && (read != Account_Error::no_error || value != stored);
    };
    std::string stored;
    Account_Error read = m_store->email(stored);
    if (take(sent.login().email(), read, stored))
        m_store->set_email(sent.login().email());
    read = m_store->user_name(stored);
    if (take(sent.username(), read, stored))
        m_store->set_user_name(sent.username());
    read = m_store->password(stored);
    if (take(sent.login().password(), read, stored))
        m_store->set_password(sent.login().password());
    read = m_store->key(stored);
    if (take(sent.key(), read, stored)) {
        m_store->set_key(sent.key());
        load_item_key(lock);
    }
    read = m_store->backup_ed_key(stored);
    if (take(sent.backupkey(), read, stored))
        m_store->set_backup_ed_key(sent.backupkey());
}

}  // namespace com::velmora::account
