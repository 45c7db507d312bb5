// The account manager's global presence: readied by an accepted login with the account's key and identity,
// told each verified identity, logged in from the stored data when the service cannot be reached, refreshed
// after in-sync replies and when the item key is loaded again, ended at logout and forgotten at shutdown.
#include "velmcloud_sync_client_lib/src/lib/account_manager_impl.h"

namespace com::velmora::account {

Presence_Dependencies Account_Manager_Impl::presence_dependencies()
{
    return {m_cloud.get(), m_store.get(), m_sync_engine.get()};
}

void Account_Manager_Impl::presence_account_ready(Lock&)
{
    if (!m_presence)
        return;
    m_presence->set_dependencies(presence_dependencies());
    m_presence->mark_account_ready();
}

void Account_Manager_Impl::presence_identity(Lock&, const std::string& my_velmora_id)
{
    if (m_presence)
        m_presence->set_my_id(my_velmora_id);
}

void Account_Manager_Impl::presence_offline(Lock& lock)
{
    if (!m_presence)
        return;
    presence_identity(lock, m_store->myvlid_data().my_velmora_id());
    m_presence->login_if_idle();
}

void Account_Manager_Impl::presence_refresh(Lock&)
{
    if (m_presence)
        m_presence->relogin_if_ready();
}

bool Account_Manager_Impl::reload_item_key(Lock& lock)
{
    presence_refresh(lock);
    return load_item_key(lock);
}

}  // namespace com::velmora::account
