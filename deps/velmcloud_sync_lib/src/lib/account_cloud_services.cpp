#include "velmcloud_sync_lib/src/lib/account_cloud_services.h"

#include <memory>
#include <utility>

#include "velmcloud_sync_client_lib/src/lib/account_manager_impl.h"
#include "velmcloud_sync_lib/src/lib/account_file_transfer.h"
#include "velmcloud_sync_lib/src/lib/addon_service.h"
#include "velmcloud_sync_lib/src/lib/integration_service.h"
#include "velmcloud_sync_lib/src/lib/server_provisioning_service.h"
#include "velmcloud_sync_lib/src/lib/vlchat_service.h"

namespace com::velmora::cloud {
namespace {

using account::Account_Manager_Impl;
using account::Owned_Cloud_Service;

// The manager as the chat service sees it.
class Manager_Chat_Account final : public IChat_Account {
public:
    explicit Manager_Chat_Account(Account_Manager_Impl& manager) : m_manager(manager) {}
    account::Account_Data& account_data() override { return m_manager.account_data(); }
    void renew_session(std::function<void()> retry) override { m_manager.renew_session(std::move(retry)); }
    std::string encrypt_data(const std::string& plain) override
    {
        return m_manager.encryption()->encrypt_to_base64(plain);
    }
    std::string decrypt_data(const std::string& text) override
    {
        return m_manager.encryption()->decrypt_from_base64(text);
    }

private:
    Account_Manager_Impl& m_manager;
};

// The chat service with the account it serves, released together.
struct Chat_Service_Holder {
    explicit Chat_Service_Holder(Account_Manager_Impl& manager) : account(manager), service(&account, manager.cloud())
    {
    }
    Manager_Chat_Account account;
    VLChat_Service service;
};

}  // namespace

account::Cloud_Service_Makers make_cloud_service_makers(Cloud_Service_Settings settings)
{
    account::Cloud_Service_Makers makers;
    makers.addon = [](Account_Manager_Impl& manager) {
        auto service = std::make_shared<add_ons::Addon_Service>(manager.cloud());
        Owned_Cloud_Service<add_ons::IAddon_Service> held;
        held.reset_connection_id = [raw = service.get()] { raw->reset_connection_id(); };
        held.service = std::move(service);
        return held;
    };
    makers.badges = [host = settings.badge_content_host](Account_Manager_Impl& manager) {
        Badges_Options options;
        options.content_host = host;
        options.refresh_session = [&manager] { manager.refresh_session(); };
        auto service = std::make_shared<Badges_Service>(&manager, manager.io_context(), manager.cloud(),
                                                        manager.relogin_interval() > 0, std::move(options));
        Owned_Cloud_Service<IBadges_Service> held;
        held.reset_connection_id = [raw = service.get()] { raw->reset_connection_id(); };
        held.service = std::move(service);
        return held;
    };
    makers.integration = [settings](Account_Manager_Impl& manager) {
        http_v2::Client_Settings client_settings;
        client_settings.ca_file = settings.ca_file;
        auto service = std::make_shared<integration::Integration_Service>(
            manager.relogin_interval() > 0,
            std::make_unique<Integration_Service_Requester_Protobuf_Rpc>(manager.cloud(), &manager),
            std::make_unique<Integration_Service_Requester_Http>(manager.io_context(),
                                                                 settings.static_integration_list_url, client_settings),
            std::make_unique<Integration_Action_Requester_Protobuf_Rpc>(manager.cloud(), &manager), &manager);
        Owned_Cloud_Service<integration::IIntegration_Service> held;
        held.reset_connection_id = [raw = service.get()] { raw->reset_connection_id(); };
        held.clear_user_integration_information = [raw = service.get()] { raw->clear_user_integration_information(); };
        held.service = std::move(service);
        return held;
    };
    makers.chat = [](Account_Manager_Impl& manager) {
        auto holder = std::make_shared<Chat_Service_Holder>(manager);
        VLChat_Service* raw = &holder->service;
        Owned_Cloud_Service<IVLChat_Service> held;
        held.reset_connection_id = [raw] { raw->reset_connection_id(); };
        held.notify_homebase_changed = [raw] { raw->notify_homebase_changed(); };
        held.service = std::shared_ptr<IVLChat_Service>(std::move(holder), raw);
        return held;
    };
    makers.provisioning = [](Account_Manager_Impl& manager) {
        Owned_Cloud_Service<server_provisioning::IServer_Provisioning_Service> held;
        held.service = std::make_shared<server_provisioning::Server_Provisioning_Service>(manager.cloud().get(), &manager);
        return held;
    };
    makers.file_transfer = [](Account_Manager_Impl& manager) {
        Owned_Cloud_Service<account::File_Transfer> held;
        held.service = std::make_shared<account::File_Transfer>(manager.cloud(), &manager);
        return held;
    };
    return makers;
}

}  // namespace com::velmora::cloud
