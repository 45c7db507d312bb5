// The default endpoints of the account services and the check every caller-given endpoint set goes through:
// an incomplete set, or one holding an entry that is not an https URL, is replaced whole by the defaults.
#pragma once

#include <string>

#include "velmcloud_sync_client_lib/src/lib/icloud_sync.h"

namespace com::velmora::account {

// The host names the defaults are made of.
struct Cloud_Hosts {
    std::string account_api = "api.velmora.com";
    std::string services = "services.velmora.com";
    std::string push = "push.velmora.com";
};

// One entry per list: "https://" + account API host + "/authentication" (and so on for the nine account
// lists), "https://" + services host + "/static_integration_info", and push host + ":8876".
myvelmora::sync::Cloud_Service_Urls default_cloud_urls(const Cloud_Hosts& hosts = {});

// Whether `url` starts with "https://" (scheme in any case) followed by something.
bool is_https_url(const std::string& url);

// Leaves `urls` unchanged and answers false when each of the eight service lists and the static integration
// list holds at least one entry and every entry of those lists and of the chat list is an https URL; the chat
// and push lists may be empty. Otherwise replaces all eleven lists with the defaults, logs why (at warning
// level) and answers true.
bool complete_cloud_urls(myvelmora::sync::Cloud_Service_Urls& urls, const Cloud_Hosts& hosts = {});

}  // namespace com::velmora::account
