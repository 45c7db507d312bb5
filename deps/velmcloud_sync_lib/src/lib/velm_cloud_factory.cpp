/*
 * Assembles an account manager from the caller's endpoints and the factory's options. Endpoints
 * are completed first, then a cloud connection is built on a fresh I/O context, and makers for the
 * cloud services, push and presence are put into the manager's options. The manager receives the
 * context, the connection and these options, while the factory's own options are only copied from,
 * so one factory can create several managers with equal settings.
 */
#include "velmcloud_sync_lib/src/lib/velm_cloud_factory.h"

#include "velmcloud_sync_client_lib/src/lib/account_manager_impl.h"
#include "velmcloud_sync_lib/src/lib/account_cloud_services.h"
#include "velmcloud_sync_lib/src/lib/cloud_sync_impl.h"
#include "velmcloud_sync_lib/src/lib/global_presence_manager.h"
#include "velmcrypto/src/keychain/ed25519.h"

namespace com::velmora {

Velm_Cloud_Factory_Impl::Velm_Cloud_Factory_Impl(Cloud_Factory_Options options) : m_options(std::move(options))
{
    com::velmora3::vl3cert::init();
}

account::IAccount_Manager* Velm_Cloud_Factory_Impl::create_account_manager(
    account::IAccount_Manager_Func_Ptr* owner, uint16_t request_setting, int relogin_interval, Cloud_Urls& urls,
    account::IAccount_Manager::WebInfo&& web_info, bool use_push, bool)
{
    // Must come first: the cloud connection, the static list address and the push endpoint below
    // all read the completed set.
    account::complete_cloud_urls(urls, m_options.hosts);
    auto io = std::make_unique<boost::asio::io_context>();
    // The connection gets a plain pointer to the context. Moving `io` into the manager later
    // leaves the context at the same address, so that pointer stays valid as long as the manager
    // keeps it.
    auto cloud = std::make_shared<myvelmora::sync::Cloud_Sync_Impl>(
        io.get(), urls, request_setting, myvelmora::sync::Cloud_Transport_Options{m_options.ca_file, m_options.clock});
    account::Account_Manager_Options options;
    options.ca_file = m_options.ca_file;
    options.clock = m_options.clock;
    cloud::Cloud_Service_Settings services;
    if (!urls.static_integration_info.empty())
        services.static_integration_list_url = urls.static_integration_info.front();
    services.ca_file = m_options.ca_file;
    services.badge_content_host = m_options.badge_content_host;
    options.service_makers = cloud::make_cloud_service_makers(std::move(services));
    if (use_push && !urls.push.empty()) {
        // The extra anchors hold for the push service as for the others.
        push::Push_Transport transport = m_options.push_transport;
        if (transport.extra_ca_file.empty())
            transport.extra_ca_file = m_options.ca_file;
        options.push_connection = push::push_connection_maker(urls.push.front(), std::move(transport));
    }
    options.presence_connection = global_presence::presence_connection_maker(m_options.presence_service);
    // The clamp precedes the cast because a negative int would become a huge unsigned interval: -1
    // is passed as 0, 30 as 30.
    return new account::Account_Manager_Impl(owner, std::move(cloud), std::move(io),
                                             relogin_interval < 0 ? 0ul : static_cast<unsigned long>(relogin_interval),
                                             std::move(web_info), std::move(options));
}

IVelm_Cloud_Factory* create_cloud_factory()
{
    return new Velm_Cloud_Factory_Impl();
}

}  // namespace com::velmora
