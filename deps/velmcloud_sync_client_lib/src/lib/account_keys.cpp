// The account's key material: loading the item master key from the stored ed key after a sign-in, the first
// ed key (with its backup) of a new account, what a load's result does, a new backup key, and asking the user
// for the password when the stored key material lacks the encryption key.
#include <boost/asio/post.hpp>

#include "velmcloud_sync_client_lib/src/lib/account_manager_impl.h"
#include "velmlog/src/lib/log.h"

namespace com::velmora::account {

namespace mpb = myvelmora::proto;

namespace {

// The ERROR_KEY_ALREADY_PRESENT answer of the user service: the service holds a key this client did not know.
constexpr int kKeyAlreadyPresent = 113;
// The container key of a push after which a new backup key is made (the old backup holds the old wrapping).
constexpr const char* kCreateNewBackupKey = "*create_new_backup_key";

void log_error(const char* text)
{
    logging::logMessage(text, logging::LogLevel_ERROR, "", 0);
}

}  // namespace

// The stored credentials an ed key is made or opened with.
struct Account_Manager_Impl::Key_Inputs {
    std::string key, password, encryption_password, uuid_text;
};

bool Account_Manager_Impl::read_key_inputs(Lock&, Key_Inputs& inputs) const
{
    sync::UUID uuid;
    m_store->key(inputs.key);
    m_store->encryption_password(inputs.encryption_password);
    if (m_store->password(inputs.password) != Account_Error::no_error ||
        m_store->uuid_value(uuid) != Account_Error::no_error)
        return false;
    inputs.uuid_text = uuid.to_string();
    return true;
}

bool Account_Manager_Impl::load_item_key(Lock& lock)
{
    Key_Inputs inputs;
    read_key_inputs(lock, inputs);
    const int result = m_encryption->unlock(inputs.key, inputs.password, inputs.encryption_password, inputs.uuid_text);
    const bool usable = handle_encryption_init_result(lock, result);
    m_store->unlock_private_key(m_encryption);
    return usable;
}

bool Account_Manager_Impl::handle_encryption_init_result(Lock& lock, int code)
{
    m_key_update_pending = false;
    switch (code) {
    case 0:
        return true;
    case 1:
        post_client_update(Client_Update_Request::update_required);
        return false;
    case 2:
        m_key_update_pending = true;
        return true;
    case 3:
        post_client_update(Client_Update_Request::update_requested);
        return true;
    case 4:
        set_status(lock, Account_Status::pseudo_connected);
        request_password_from_user(lock);
        return false;
    case 5:
    case 6:
        logging::logMessage("failed to initialize encryption - functionality limited", logging::LogLevel_WARNING, "",
                            0);
        // Told, so the interface can offer the backup key: otherwise the person only saw synchronisation go off.
        if (m_sync_engine)
            m_sync_engine->report_undecryptable();
        return false;
    default:
        return false;
    }
}

void Account_Manager_Impl::init_encryption_after_login(Lock& lock)
{
    Key_Inputs inputs;
    const bool complete = read_key_inputs(lock, inputs);
    // An installation signed in with an authentication token holds no login key: the current ed key version
    // opens with the encryption key alone.
    if (!inputs.key.empty()) {
        load_item_key(lock);
        return;
    }
    if (!complete)
        return;
    // A new account: its first item master key, wrapped for the current version, goes to the service with a
    // backup of it.
    const std::string ed_key =
        m_encryption->create_wrapped_password(inputs.password, inputs.encryption_password, inputs.uuid_text);
    if (!ed_key.empty())
        push_ed_key(lock, ed_key, true, true, false);
}

void Account_Manager_Impl::push_ed_key(Lock& lock, const std::string& ed_key, bool create_backup,
                                       bool delete_identity, bool new_backup_after)
{
    auto update = std::make_shared<mpb::user::UserData>();
    update->set_key(ed_key);
    Key_Inputs inputs;
    std::string email;
    if (!read_key_inputs(lock, inputs) || m_store->email(email) != Account_Error::no_error)
        return;
    if (create_backup) {
        sync::encryption::Encryption wrapped;
        std::string backup_text, sealed;
        if (wrapped.unlock(ed_key, inputs.password, inputs.encryption_password, inputs.uuid_text) != 0 ||
            !wrapped.create_backup(backup_text, sealed) || backup_text.empty() || sealed.empty())
            return;
        m_new_backup_key_text = backup_text;
        update->set_backupkey(sealed);
    }
    update->mutable_login()->set_email(email);
    update->mutable_login()->set_password(inputs.password);
    update->set_force_key_overwrite(true);
    update->set_delete_myvlid_data(delete_identity);
    set_status(lock, Account_Status::update_key);
    auto container = std::make_shared<Async_Data_Container>();
    if (new_backup_after)
        container->put_value(kCreateNewBackupKey, "1");
    send_user_data_update(lock, update, &Account_Manager_Impl::on_push_ed_key_reply, std::move(container));
}

Account_Error Account_Manager_Impl::send_user_data_update(Lock&, std::shared_ptr<mpb::user::UserData> update,
                                                          User_Data_Handler handler, Container_Ptr container)
{
    std::string email, password, session;
    if (const Account_Error read = m_store->email(email); read != Account_Error::no_error)
        return read;
    if (const Account_Error read = m_store->password(password); read != Account_Error::no_error)
        return read;
    update->mutable_login_old()->set_email(email);
    update->mutable_login_old()->set_password(password);
    if (m_store->session(session) == Account_Error::no_error)
        update->set_session(session);
    auto reply = std::make_shared<mpb::user::ReturnCode>();
    m_cloud->update_user(update, reply,
                         [this, handler, update, reply, generation = m_request_generation.bytes(),
                          container = std::move(container)](unsigned code, const std::string&) {
                             (this->*handler)(code, update, reply, generation, container);
                         });
    return Account_Error::no_error;
}

void Account_Manager_Impl::on_push_ed_key_reply(unsigned code, const std::shared_ptr<mpb::user::UserData>& sent,
                                                const std::shared_ptr<mpb::user::ReturnCode>& reply,
                                                const sync::Uuid_Bytes& generation, const Container_Ptr& container)
{
    auto held = lock_for_reply(code, generation);
    if (!held)
        return;
    Lock& lock = *held;
    if (code == 0 && reply->success()) {
        if (!m_new_backup_key_text.empty()) {
            post_backup(Management_Error::user_data_change_success, m_new_backup_key_text);
            m_new_backup_key_text.clear();
        }
        if (container->has_value(kCreateNewBackupKey))
            send_new_backup_key(lock, nullptr);
        // The service holds the new key: a fresh login brings it back with the account.
        m_store->clear_session();
        login(lock, nullptr, std::string(), false);
        return;
    }
    if (code == 0) {
        m_new_backup_key_text.clear();
        if (static_cast<int>(reply->error_code()) == kKeyAlreadyPresent) {
            if (!sent->key().empty())
                log_error("key already present");
            if (!sent->backupkey().empty())
                log_error("bkey already present");
            log_error("critical account error occured, account data invalid");
            log_error("force logout");
            logout(lock);
            return;
        }
        post_error(Error_Common::unknown_data, container->get_payload());
        set_status(lock, Account_Status::connected);
        return;
    }
    post_error(blocked_call(code) ? Error_Common::login_connection_error_blocked : Error_Common::login_offline,
               container->get_payload());
    set_status(lock, Account_Status::disconnected);
}

Account_Error Account_Manager_Impl::request_new_backup_key(const interfaces::IConst_String& current,
                                                           Payload_Ptr payload)
{
    Lock lock(m_mutex);
    if (const Account_Error checked = verify_current_password(lock, std::string(current.data(), current.size()));
        checked != Account_Error::no_error)
        return checked;
    // The key being replaced is no longer the account's backup; a failed request leaves no stale one either.
    m_store->set_backup_ed_key("");
    return send_new_backup_key(lock, std::move(payload));
}

Account_Error Account_Manager_Impl::send_new_backup_key(Lock& lock, Payload_Ptr payload)
{
    if (!m_new_backup_key_text.empty())
        return Account_Error::in_process;
    std::string key_text, sealed;
    // Without the loaded item master key there is nothing to seal (create_backup refuses while locked).
    if (!m_encryption->create_backup(key_text, sealed) || key_text.empty() || sealed.empty())
        return Account_Error::not_initialized;
    auto update = std::make_shared<mpb::user::UserData>();
    update->set_backupkey(sealed);
    update->set_force_key_overwrite(true);
    auto container = std::make_shared<Async_Data_Container>();
    container->set_payload(std::move(payload));
    const Account_Error sent =
        send_user_data_update(lock, update, &Account_Manager_Impl::on_new_backup_key_reply, std::move(container));
    // The text is shown to the user only once the service holds what it opens.
    if (sent == Account_Error::no_error)
        m_new_backup_key_text = key_text;
    return sent;
}

void Account_Manager_Impl::on_new_backup_key_reply(unsigned code, const std::shared_ptr<mpb::user::UserData>&,
                                                   const std::shared_ptr<mpb::user::ReturnCode>& reply,
                                                   const sync::Uuid_Bytes& generation, const Container_Ptr& container)
{
    auto held = lock_for_reply(code, generation);
    if (!held)
        return;
    Lock& lock = *held;
    const std::string key_text = std::move(m_new_backup_key_text);
    m_new_backup_key_text.clear();
    if (code == 0 && reply->success()) {
        post_backup(Management_Error::user_data_change_success, key_text, container->get_payload());
        login(lock, nullptr, std::string(), false);
        return;
    }
    if (code == 0) {
        post_backup(Management_Error::user_data_change_failed, std::string(), container->get_payload());
        return;
    }
    post_change_call_failed(code, nullptr);
}

int Account_Manager_Impl::update_ed_key_if_deprecated()
{
    Lock lock(m_mutex);
    presence_refresh(lock);
    if (!m_key_update_pending)
        return 0;
    std::string password, encryption_key;
    sync::UUID uuid;
    if (const Account_Error read = m_store->uuid_value(uuid); read != Account_Error::no_error)
        return static_cast<int>(read);
    if (const Account_Error read = m_store->password(password); read != Account_Error::no_error)
        return static_cast<int>(read);
    if (m_store->encryption_password(encryption_key) != Account_Error::no_error) {
        request_password_from_user(lock);
        return 0;
    }
    logging::logMessage("current ed key version is deprecated - start update process", logging::LogLevel_INFO, "",
                        0);
    const std::string ed_key = m_encryption->wrap_encryption_password(password, encryption_key, uuid.to_string());
    if (ed_key.empty())
        return static_cast<int>(Account_Error::invalid_data);
    // Pushed once: the sign-in after the push loads the current version and clears the flag.
    m_key_update_pending = false;
    push_ed_key(lock, ed_key, false, false, true);
    return 0;
}

void Account_Manager_Impl::report_invalid_encryption_key()
{
    post_management(Management_Error::invalid_encryption_key, nullptr);
}

void Account_Manager_Impl::request_password_from_user(Lock&)
{
    m_password_pending = true;
    post_request_password();
}

bool Account_Manager_Impl::use_entered_password(const interfaces::IConst_String& typed)
{
    Lock lock(m_mutex);
    std::string email, stored;
    if (m_store->email(email) != Account_Error::no_error || m_store->password(stored) != Account_Error::no_error) {
        logging::logMessage("account information inconsistant - entered password can not be checked",
                            logging::LogLevel_WARNING, "", 0);
        return false;
    }
    const std::string password(typed.data(), typed.size());
    const bool matches = !password.empty() && sync::encryption::derive_login_key(password, email) == stored;
    // Nothing asked for: the answer only says whether the password is the account's.
    if (!m_password_pending)
        return matches;
    if (!matches) {
        request_password_from_user(lock);
        return false;
    }
    m_store->set_encryption_password(sync::encryption::derive_encryption_key(password, email));
    m_password_pending = false;
    // The key loads on the I/O thread, as every continuation does, never in the caller's call.
    boost::asio::post(*m_io, [this] {
        Lock held(m_mutex);
        load_item_key(held);
    });
    return true;
}

}  // namespace com::velmora::account
