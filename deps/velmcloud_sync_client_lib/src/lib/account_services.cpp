// The account manager's cloud services: made on first use through the makers of its options, told of logouts,
// of changes of the connection state and of the home-base notice, and released after everything else has ended.
#include "velmcloud_sync_client_lib/src/lib/account_manager_impl.h"

namespace com::velmora::account {

namespace {

// The held service, made through `maker` when there is none yet; null without a maker.
template <class Service>
Service* made(std::mutex& mutex, Owned_Cloud_Service<Service>& held, const Cloud_Service_Makers::Maker<Service>& maker,
              Account_Manager_Impl& manager)
{
    std::lock_guard<std::mutex> services(mutex);
    if (!held.service && maker)
        held = maker(manager);
    return held.service.get();
}

template <class Service>
void call(const Owned_Cloud_Service<Service>& held, const std::function<void()>& hook)
{
    if (held.service && hook)
        hook();
}

}  // namespace

add_ons::IAddon_Service* Account_Manager_Impl::get_addon_service()
{
    return made(m_services->mutex, m_services->addon, m_options.service_makers.addon, *this);
}

cloud::IBadges_Service* Account_Manager_Impl::get_badges_service()
{
    return made(m_services->mutex, m_services->badges, m_options.service_makers.badges, *this);
}

integration::IIntegration_Service* Account_Manager_Impl::get_integration_service()
{
    return made(m_services->mutex, m_services->integration, m_options.service_makers.integration, *this);
}

cloud::IVLChat_Service* Account_Manager_Impl::get_chat_service()
{
    return made(m_services->mutex, m_services->chat, m_options.service_makers.chat, *this);
}

server_provisioning::IServer_Provisioning_Service* Account_Manager_Impl::get_server_provisioning_service()
{
    return made(m_services->mutex, m_services->provisioning, m_options.service_makers.provisioning, *this);
}

File_Transfer* Account_Manager_Impl::get_file_transfer()
{
    return made(m_services->mutex, m_services->file_transfer, m_options.service_makers.file_transfer, *this);
}

void Account_Manager_Impl::reset_cloud_services(Lock&)
{
    std::lock_guard<std::mutex> services(m_services->mutex);
    Owned_Cloud_Services& held = *m_services;
    call(held.addon, held.addon.reset_connection_id);
    call(held.badges, held.badges.reset_connection_id);
    call(held.integration, held.integration.reset_connection_id);
    call(held.chat, held.chat.reset_connection_id);
    call(held.provisioning, held.provisioning.reset_connection_id);
}

void Account_Manager_Impl::clear_integration_user_information(Lock&)
{
    std::lock_guard<std::mutex> services(m_services->mutex);
    call(m_services->integration, m_services->integration.clear_user_integration_information);
}

void Account_Manager_Impl::on_contact_homebase_changed(bool relogin_necessary)
{
    {
        Lock lock(m_mutex);
        if (relogin_necessary) {
            m_store->clear_session();
            login(lock, nullptr, std::string(), true);
        }
    }
    // Outside both locks: the chat side's callback may call back into the manager. The service, once made, lives
    // as long as the manager.
    std::function<void()> notify;
    {
        std::lock_guard<std::mutex> services(m_services->mutex);
        if (m_services->chat.service)
            notify = m_services->chat.notify_homebase_changed;
    }
    if (notify)
        notify();
}

myvelmora::proto::integration::IntegrationResponseList Account_Manager_Impl::cached_integration_responses(
    const myvelmora::proto::integration::IntegrationInfo& requested, const std::vector<std::string>& integration_ids)
{
    Lock lock(m_mutex);
    return m_store->integration_cache(requested, integration_ids);
}

void Account_Manager_Impl::store_integration_responses(const myvelmora::proto::integration::IntegrationResponseList& list,
                                                       const std::vector<std::string>& integration_ids)
{
    Lock lock(m_mutex);
    m_store->set_integration_cache(list, integration_ids);
}

}  // namespace com::velmora::account
