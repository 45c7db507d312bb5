// The cloud services the account manager owns (add-ons, badges, integrations, chat, server provisioning, the
// account file transfer). They
// live in the cloud services library, which sits above this one, so the manager makes each through a maker that
// library fills in, on first use, and keeps it with the hooks it calls at logout, at changes of the connection
// state and at the home-base notice.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

namespace com::velmora {
namespace add_ons {
class IAddon_Service;
}
namespace cloud {
class IBadges_Service;
class IVLChat_Service;
}  // namespace cloud
namespace integration {
class IIntegration_Service;
}
namespace server_provisioning {
class IServer_Provisioning_Service;
}
}  // namespace com::velmora

namespace com::velmora::account {

class Account_Manager_Impl;
class File_Transfer;

// A service as its maker hands it over. The shared pointer carries the service's deleter, so that the manager
// can release a service whose type it does not see. Each hook may be empty.
template <class Service>
struct Owned_Cloud_Service {
    std::shared_ptr<Service> service;
    std::function<void()> reset_connection_id;             // at logout: replies of earlier requests are dropped
    std::function<void()> clear_user_integration_information;  // when the state becomes disconnected or connected
    std::function<void()> notify_homebase_changed;         // when a contact's chat home server changed
};

// Each maker runs once, on first use, and must not take the manager's lock. An empty maker: the service does not
// exist and its getter answers null.
struct Cloud_Service_Makers {
    template <class Service>
    using Maker = std::function<Owned_Cloud_Service<Service>(Account_Manager_Impl&)>;

    Maker<add_ons::IAddon_Service> addon;
    Maker<cloud::IBadges_Service> badges;
    Maker<integration::IIntegration_Service> integration;
    Maker<cloud::IVLChat_Service> chat;
    Maker<server_provisioning::IServer_Provisioning_Service> provisioning;
    Maker<File_Transfer> file_transfer;
};

// The services the manager made so far, under their own mutex (taken after the manager's, never before it).
struct Owned_Cloud_Services {
    std::mutex mutex;
    Owned_Cloud_Service<add_ons::IAddon_Service> addon;
    Owned_Cloud_Service<cloud::IBadges_Service> badges;
    Owned_Cloud_Service<integration::IIntegration_Service> integration;
    Owned_Cloud_Service<cloud::IVLChat_Service> chat;
    Owned_Cloud_Service<server_provisioning::IServer_Provisioning_Service> provisioning;
    Owned_Cloud_Service<File_Transfer> file_transfer;
};

}  // namespace com::velmora::account
