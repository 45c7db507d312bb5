// The makers through which the account manager creates its cloud services on first use: each service gets the
// manager's cloud connection and I/O context, and the manager as the account it serves.
#pragma once

#include <string>

#include "velmcloud_sync_client_lib/src/lib/cloud_service_makers.h"
#include "velmcloud_sync_client_lib/src/lib/icloud_sync.h"
#include "velmcloud_sync_lib/src/lib/badges_service.h"

namespace com::velmora::cloud {

struct Cloud_Service_Settings {
    std::string static_integration_list_url;  // empty: the integration service fetches nothing that succeeds
    std::string ca_file;                      // trust anchors beside the system's, for the static list's fetch
    std::string badge_content_host = kDefaultBadgeContentHost;
};

// Makers for all six services. With a positive re-login interval the badges and integration services fetch
// their lists again when these expire; a redeemed badge code refreshes the manager's session.
account::Cloud_Service_Makers make_cloud_service_makers(Cloud_Service_Settings settings);

}  // namespace com::velmora::cloud
