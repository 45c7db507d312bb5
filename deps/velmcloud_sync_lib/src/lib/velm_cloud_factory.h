// The entry point of the account library: it creates the account manager with its network side (a private I/O
// context, the cloud connection over the caller's endpoints, or the defaults when those are incomplete or not
// https) and the two small values the sync interfaces exchange.
#pragma once

#include <memory>
#include <string>

#include "velmcloud_sync_client_lib/src/lib/account_manager.h"
#include "velmcloud_sync_client_lib/src/lib/cloud_endpoints.h"
#include "velmcloud_sync_client_lib/src/lib/collision.h"
#include "velmcloud_sync_client_lib/src/lib/icloud_sync.h"
#include "velmcloud_sync_lib/src/lib/badges_service.h"
#include "velmcloud_sync_lib/src/lib/global_presence_service.h"
#include "velmcloud_sync_lib/src/lib/push_wrapper.h"
#include "velmora_common_lib/src/time/customtime.h"

namespace com::velmora {

using Cloud_Urls = myvelmora::sync::Cloud_Service_Urls;

class IVelm_Cloud_Factory {
public:
    // Has no effect.
    virtual void release() = 0;
    virtual ~IVelm_Cloud_Factory() = default;
    // A new manager owned by the caller. `urls` is completed in place (an incomplete or non-https set becomes
    // the defaults, whole); a negative `relogin_interval` disables the re-login; `request_setting` is the
    // cloud connection's time-out in seconds. With `use_push` and a push endpoint in `urls` the manager gets
    // a push connection to the first one. Every manager gets a global presence at the options' presence service.
    // `flag` is kept for callers.
    virtual account::IAccount_Manager* create_account_manager(account::IAccount_Manager_Func_Ptr* owner,
                                                              uint16_t request_setting, int relogin_interval,
                                                              Cloud_Urls& urls,
                                                              account::IAccount_Manager::WebInfo&& web_info,
                                                              bool use_push, bool flag) = 0;
    // All 16 bytes zero; owned by the caller.
    virtual sync::UUID* create_uuid() = 0;
    // Without items; owned by the caller.
    virtual sync::Collision* create_collision() = 0;
};

// What tests set; the running client leaves the defaults.
struct Cloud_Factory_Options {
    account::Cloud_Hosts hosts;
    std::string ca_file;                   // trust anchors beside the system's, for every service
    std::shared_ptr<I_Timer_Clock> clock;  // the re-login timer's and the cloud connection's; null: monotonic
    std::string badge_content_host = cloud::kDefaultBadgeContentHost;  // of the global badge list
    push::Push_Transport push_transport;   // TLS against the system's roots unless set otherwise
    // The presence service every manager's global presence logs in at; not owned, outlives the managers. The
    // client has none (null): nothing is sent, the presence state still follows the account.
    myvelmora::global_presence::Global_Presence_Service* presence_service = nullptr;
};

class Velm_Cloud_Factory_Impl final : public IVelm_Cloud_Factory {
public:
    // Initialises the Ed25519 arithmetic of the crypto library.
    explicit Velm_Cloud_Factory_Impl(Cloud_Factory_Options options = {});
    void release() override {}
    account::IAccount_Manager* create_account_manager(account::IAccount_Manager_Func_Ptr* owner,
                                                      uint16_t request_setting, int relogin_interval, Cloud_Urls& urls,
                                                      account::IAccount_Manager::WebInfo&& web_info, bool use_push,
                                                      bool flag) override;
    sync::UUID* create_uuid() override { return new sync::UUID(); }
    sync::Collision* create_collision() override { return new sync::Collision(); }

private:
    Cloud_Factory_Options m_options;
};

// A new factory, owned by the caller.
IVelm_Cloud_Factory* create_cloud_factory();

}  // namespace com::velmora
