// The account manager's construction, shutdown, logout, the stored account record and accessors.
#include "velmcloud_sync_client_lib/src/lib/account_input_checks.h"
#include "velmcloud_sync_client_lib/src/lib/account_manager_impl.h"

namespace com::velmora::account {

namespace {

std::string text_of(const interfaces::IConst_String& text)
{
    return std::string(text.data(), text.size());
}

Account_Error write_out(Account_Error result, const std::string& value, interfaces::IString& out)
{
    if (result == Account_Error::no_error)
        out.assign(value.data(), value.size());
    return result;
}

}  // namespace

Account_Manager_Impl::Account_Manager_Impl(IAccount_Manager_Func_Ptr* owner,
                                           std::shared_ptr<myvelmora::sync::ICloud_Sync> cloud,
                                           std::unique_ptr<boost::asio::io_context>&& io,
                                           unsigned long relogin_interval, WebInfo web_info,
                                           Account_Manager_Options options)
    : m_io(std::move(io)),
      m_work_guard(std::make_unique<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
          m_io->get_executor())),
      m_cloud(std::move(cloud)),
      m_web_info(std::move(web_info)),
      m_options(std::move(options)),
      m_store(std::make_unique<Account_Data>()),
      m_owner(owner),
      m_relogin_interval(relogin_interval)
{
    http_v2::Client_Settings settings;
    settings.timeout_seconds = m_options.login_timeout_seconds;
    settings.ca_file = m_options.ca_file;
    m_http_client = std::make_unique<http_v2::Http_Client>(*m_io, settings);
    m_json_login = std::make_unique<Json_Login>(*m_http_client, *m_io);
    // The generation is random before any request can be made.
    m_request_generation.generate();
    m_io_thread = std::thread([this] { m_io->run(); });
    m_relogin_timer = std::make_unique<Relogin_Timer>(
        *m_io,
        [this] {
            Lock lock(m_mutex);
            login(lock, nullptr, std::string(), true);
        },
        m_options.clock);
    m_identity_timer = std::make_unique<Relogin_Timer>(
        *m_io,
        [this] {
            Lock lock(m_mutex);
            if (m_store->is_complete())
                do_request_new_myvlid(lock);
        },
        m_options.clock);
    make_sync_engine();
    if (m_options.push_connection)
        m_push = m_options.push_connection(push_handlers());
    if (m_options.presence_connection)
        m_presence = m_options.presence_connection(presence_dependencies());
}

Account_Manager_Impl::~Account_Manager_Impl()
{
    shutdown();
    m_sync_engine.reset();
}

void Account_Manager_Impl::shutdown()
{
    if (m_relogin_timer)
        m_relogin_timer->cancel();
    if (m_identity_timer)
        m_identity_timer->cancel();
    {
        // Before the I/O thread ends: the receiver posts every notice there.
        Lock lock(m_mutex);
        if (m_presence)
            m_presence->detach();
        stop_push(lock);
    }
    // The HTTP client first: a reply it is reading would otherwise post into a context that no longer runs.
    if (m_http_client)
        m_http_client->cancel_and_wait();
    if (m_cloud)
        m_cloud->shutdown();
    m_work_guard.reset();
    if (m_io_thread.joinable()) {
        m_io->stop();
        m_io_thread.join();
    }
}

Account_Error Account_Manager_Impl::init(const interfaces::IConst_String& stored_data, Payload_Ptr payload)
{
    std::string bytes = text_of(stored_data);
    // Under a master item password the record was sealed when it was handed out: bytes that do not open under
    // it (another password, damage, a record stored plain) are no record of this account.
    if (sealing_on()) {
        std::string opened;
        if (!m_options.local_sealing->decrypt_local(bytes, opened))
            return Account_Error::invalid_data;
        bytes = std::move(opened);
    }
    Lock lock(m_mutex);
    // Taken over in place (the services hold the one store for the manager's life); bytes that do not parse
    // leave the account as it is.
    if (m_store->load(bytes) != Account_Error::no_error)
        return Account_Error::invalid_item_string;
    std::string key, password, uuid;
    if (m_store->key(key) == Account_Error::not_initialized ||
        m_store->password(password) == Account_Error::not_initialized ||
        m_store->uuid(uuid) == Account_Error::not_initialized)
        return Account_Error::invalid_data;
    // Whatever the key's state, the account signs in: a missing piece is asked for or reported on its own.
    load_item_key(lock);
    return login(lock, std::move(payload), std::string(), false);
}

Account_Error Account_Manager_Impl::export_account_data(interfaces::IString& out)
{
    Lock lock(m_mutex);
    if (!m_store->is_complete() && !m_store->has_auth_tokens())
        return Account_Error::not_initialized;
    // The items are not kept with the record: the next start lists every class afresh.
    m_store->clear_class_versions();
    std::string bytes;
    m_store->serialize_for_storage(bytes);
    if (bytes.empty())
        return Account_Error::not_initialized;
    // The record holds the login key, the item key, the session and the tokens: under a master item password
    // it leaves the manager sealed, and a record that cannot be sealed does not leave at all.
    if (sealing_on()) {
        std::string sealed;
        if (!m_options.local_sealing->encrypt_local(bytes, sealed))
            return Account_Error::invalid_data;
        bytes = std::move(sealed);
    }
    out.assign(bytes.data(), bytes.size());
    return Account_Error::no_error;
}

bool Account_Manager_Impl::sealing_on() const
{
    return m_options.local_sealing != nullptr && m_options.local_sealing->has_master_item_password();
}

Account_Error Account_Manager_Impl::logout()
{
    Lock lock(m_mutex);
    logout(lock);
    return Account_Error::no_error;
}

void Account_Manager_Impl::logout(Lock& lock)
{
    stop_push(lock);
    if (m_presence)
        m_presence->logout();
    delete_session(lock);
    m_password_pending = false;
    m_new_backup_key_text.clear();
    report_avatar_uploads(lock);
    if (m_sync_engine)
        m_sync_engine->clear_after_logout();
    // The item master key is the account's: nothing of the next account may be sealed or opened with it.
    m_encryption->forget_account_key();
    m_identity_timer->cancel();
    m_identity_timer->reset_multiplier();
    m_myvlid_login_pending = false;
    m_myvlid_renewed_expiring = false;
    // Signed out, the page shows no identity state: the next account starts unreported.
    m_identity_unverified = false;
    m_store->load(std::string());
    m_request_generation.generate();
    reset_cloud_services(lock);
    set_status(lock, Account_Status::disconnected);
}

Account_Error Account_Manager_Impl::get_email(interfaces::IString& out)
{
    Lock lock(m_mutex);
    std::string value;
    return write_out(m_store->email(value), value, out);
}

Account_Error Account_Manager_Impl::get_user_name(interfaces::IString& out)
{
    Lock lock(m_mutex);
    std::string value;
    return write_out(m_store->user_name(value), value, out);
}

bool Account_Manager_Impl::is_account_data_complete()
{
    Lock lock(m_mutex);
    return m_store->is_complete();
}

Password_Strength Account_Manager_Impl::check_email(const interfaces::IConst_String& text)
{
    return account::check_email(text_of(text));
}

Password_Strength Account_Manager_Impl::check_password_strength(const interfaces::IConst_String& text)
{
    return account::check_password_strength(text_of(text));
}

Password_Strength Account_Manager_Impl::check_username(const interfaces::IConst_String& text)
{
    return account::check_username(text_of(text));
}

sync::UUID Account_Manager_Impl::get_request_generation()
{
    Lock lock(m_mutex);
    return m_request_generation;
}

std::string Account_Manager_Impl::get_session()
{
    Lock lock(m_mutex);
    std::string session;
    m_store->session(session);
    return session;
}

}  // namespace com::velmora::account
