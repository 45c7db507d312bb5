// Getting at the items without the account's usual key material: opening them with the backup key the user
// kept (fetching the account's backup from the service when it is not held here), and resetting the account
// to a new item master key and a new identity when nothing opens them any more.
#include "velmcloud_sync_client_lib/src/lib/Sync_Client_Lib_Impl.h"
#include "velmcloud_sync_client_lib/src/lib/account_manager_impl.h"
#include "velmcloud_sync_client_lib/src/lib/std_wrappers.h"

namespace com::velmora::account {

namespace mpb = myvelmora::proto;

Account_Error Account_Manager_Impl::use_backup_key(const interfaces::IConst_String& backup_key, Payload_Ptr payload)
{
    if (backup_key.size() == 0)
        return Account_Error::invalid_data;
    Lock lock(m_mutex);
    std::string backup;
    if (m_store->backup_ed_key(backup) == Account_Error::no_error && !backup.empty())
        return apply_backup_key(lock, std::string(backup_key.data(), backup_key.size()), backup);
    const Account_Error sent = request_backup_ed_key(lock, std::move(payload));
    if (sent != Account_Error::no_error)
        return sent;
    m_pending_backup_key.assign(backup_key.data(), backup_key.size());
    return Account_Error::request_triggered;
}

Account_Error Account_Manager_Impl::apply_backup_key(Lock& lock, const std::string& key_text,
                                                     const std::string& backup)
{
    // Tried apart first: a text that does not open the backup must not take the loaded item key away.
    sync::encryption::Encryption probe;
    if (!probe.restore_from_backup(key_text, backup))
        return Account_Error::invalid_data;
    std::string password, encryption_password;
    sync::UUID uuid;
    if (m_store->password(password) != Account_Error::no_error || password.empty() ||
        m_store->uuid_value(uuid) != Account_Error::no_error)
        return Account_Error::invalid_data;
    m_store->encryption_password(encryption_password);
    if (!m_encryption->restore_from_backup(key_text, backup))
        return Account_Error::invalid_data;
    const std::string ed_key = m_encryption->wrap_encryption_password(password, encryption_password, uuid.to_string());
    if (ed_key.empty())
        return Account_Error::invalid_data;
    push_ed_key(lock, ed_key, false, true, false);
    // Every class is compared with the service again under the recovered key.
    m_store->clear_class_versions();
    m_store->clear_backup_ed_key();
    if (m_sync_engine)
        m_sync_engine->reset_status();
    return Account_Error::no_error;
}

Account_Error Account_Manager_Impl::request_backup_ed_key(Lock& lock, Payload_Ptr payload)
{
    auto request = std::make_shared<mpb::user::UserLogin>();
    std::string email, password;
    if (const Account_Error read = m_store->email(email); read != Account_Error::no_error)
        return read;
    if (const Account_Error read = m_store->password(password); read != Account_Error::no_error)
        return read;
    if (email.empty() || password.empty())
        return Account_Error::property_not_set;
    if (!m_cloud)
        return Account_Error::not_initialized;
    request->set_email(email);
    request->set_password(password);
    auto reply = std::make_shared<mpb::user::BackupKeyData>();
    m_cloud->get_backup_key(request, reply,
                            cloud_binder(lock, reply, std::move(payload), &Account_Manager_Impl::on_backup_ed_key_reply));
    return Account_Error::no_error;
}

void Account_Manager_Impl::on_backup_ed_key_reply(unsigned code, const std::shared_ptr<mpb::user::BackupKeyData>& reply,
                                                  const sync::Uuid_Bytes& generation, const Payload_Ptr& payload)
{
    auto held = lock_for_reply(code, generation);
    if (!held)
        return;
    const std::string key_text = std::move(m_pending_backup_key);
    m_pending_backup_key.clear();
    if (code != 0 || !reply->has_returncode() || !reply->returncode().success()) {
        post_management(call_failure(code), nullptr);
        return;
    }
    m_store->set_backup_ed_key(reply->backupkey());
    const Account_Error used = apply_backup_key(*held, key_text, reply->backupkey());
    post_management(used == Account_Error::no_error ? Management_Error::item_fallback_success
                                                    : Management_Error::invalid_encryption_key,
                    payload);
}

void Account_Manager_Impl::start_item_fallback(Payload_Ptr payload)
{
    if (is_account_data_complete())
        reset_account(std::move(payload));
}

void Account_Manager_Impl::reset_account(Payload_Ptr payload)
{
    Lock lock(m_mutex);
    if (!m_store->is_complete() || !m_cloud)
        return;
    std::string session, password, encryption_password;
    sync::UUID uuid;
    m_store->session(session);
    m_store->password(password);
    m_store->encryption_password(encryption_password);
    m_store->uuid_value(uuid);
    const std::string uuid_text = uuid.to_string();

    auto fresh = std::make_shared<sync::encryption::Encryption>();
    const std::string ed_key = fresh->create_wrapped_password(password, encryption_password, uuid_text);
    std::string backup_text, sealed;
    if (ed_key.empty() || fresh->unlock(ed_key, password, encryption_password, uuid_text) != 0 ||
        !fresh->create_backup(backup_text, sealed) || backup_text.empty() || sealed.empty())
        return;
    // The new identity's private key is sealed with the new item master key.
    const New_Public_Key_Request identity = Account_Connector::create_new_user_public_key_data(fresh, session);
    if (!identity.request)
        return;
    auto request = std::make_shared<mpb::user::ResetAccountRequest>();
    request->set_session(session);
    request->set_key(ed_key);
    request->set_backup_key(sealed);
    *request->mutable_myvl_id() = *identity.request;
    auto reply = std::make_shared<mpb::user::ReturnCode>();
    m_cloud->reset_account(request, reply,
                           [this, reply, payload = std::move(payload), generation = m_request_generation.bytes(),
                            ed_key, backup_text](unsigned code, const std::string&) {
                               on_reset_account_reply(code, reply, generation, payload, ed_key, backup_text);
                           });
}

void Account_Manager_Impl::on_reset_account_reply(unsigned code, const std::shared_ptr<mpb::user::ReturnCode>& reply,
                                                  const sync::Uuid_Bytes& generation, const Payload_Ptr& payload,
                                                  const std::string& new_key, const std::string& backup_text)
{
    auto held = lock_for_reply(code, generation);
    if (!held)
        return;
    if (!reply->success()) {
        held->unlock();
        m_owner->on_management_Ptr(Management_Error::item_fallback_failed, payload);
        return;
    }
    // The service holds only the new key now: items from here on are sealed with it, never with the old one.
    m_store->set_key(new_key);
    load_item_key(*held);
    held->unlock();
    if (m_sync_engine) {
        m_sync_engine->set_sync_enabled(true);
        m_sync_engine->set_account_active(true);
    }
    const interfaces::Const_String text(backup_text);
    m_owner->on_backup_Ptr(Management_Error::unknown, text, nullptr);
    m_owner->on_management_Ptr(Management_Error::item_fallback_success, payload);
}

}  // namespace com::velmora::account
