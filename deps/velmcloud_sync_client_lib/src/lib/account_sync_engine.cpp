// The sync engine the account manager owns: made with the manager's I/O context, item encryption and cloud
// connection, and switched on and off with the account's connection.
#include "velmcloud_sync_client_lib/src/lib/account_manager_impl.h"

namespace com::velmora::account {

void Account_Manager_Impl::make_sync_engine()
{
    m_sync_engine =
        std::make_unique<sync::Sync_Client_Lib_Impl>(m_io.get(), m_encryption, &m_engine_owner, m_cloud, m_options.clock);
}

void Account_Manager_Impl::engine_follow_status(Account_Status status)
{
    if (!m_sync_engine)
        return;
    // A pseudo-connected account keeps its items but does not reach the service; only a connection runs.
    if (status == Account_Status::connected)
        m_sync_engine->set_account_active(true);
    else if (status == Account_Status::disconnected)
        m_sync_engine->set_account_active(false);
}

Account_Data* Account_Manager_Impl::Engine_Owner::account_data()
{
    return m_manager.m_store.get();
}

void Account_Manager_Impl::Engine_Owner::relogin_with_stored_credentials()
{
    m_manager.renew_session([] {});
}

void Account_Manager_Impl::Engine_Owner::report_invalid_encryption_key()
{
    m_manager.report_invalid_encryption_key();
}

void Account_Manager_Impl::Engine_Owner::check_key_version_after_sync()
{
    m_manager.update_ed_key_if_deprecated();
}

}  // namespace com::velmora::account
