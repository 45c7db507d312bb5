#include "velmcloud_sync_client_lib/src/lib/cloud_endpoints.h"

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

#include "velmlog/src/lib/log.h"

namespace com::velmora::account {

namespace {

using List = std::vector<std::string>;
using Urls = myvelmora::sync::Cloud_Service_Urls;

// The lists that must not be empty, with the path of their default entry on the account API host.
std::vector<std::pair<List Urls::*, const char*>> service_lists()
{
    return {{&Urls::authentication, "/authentication"}, {&Urls::session, "/session"},
            {&Urls::synchronization, "/synchronization"}, {&Urls::user, "/user"},
            {&Urls::management, "/management"},         {&Urls::addon, "/addon"},
            {&Urls::integration, "/integration"},       {&Urls::messenger, "/messenger"}};
}

}  // namespace

Urls default_cloud_urls(const Cloud_Hosts& hosts)
{
    Urls urls;
    for (const auto& [list, path] : service_lists())
        (urls.*list).push_back("https://" + hosts.account_api + path);
    urls.vlchat.push_back("https://" + hosts.account_api + "/vlchat");
    urls.static_integration_info.push_back("https://" + hosts.services + "/static_integration_info");
    urls.push.push_back(hosts.push + ":8876");
    return urls;
}

bool is_https_url(const std::string& url)
{
    static const std::string scheme = "https://";
    if (url.size() <= scheme.size())
        return false;
    return std::equal(scheme.begin(), scheme.end(), url.begin(),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

bool complete_cloud_urls(Urls& urls, const Cloud_Hosts& hosts)
{
    std::vector<const List*> required;
    for (const auto& entry : service_lists())
        required.push_back(&(urls.*entry.first));
    required.push_back(&urls.static_integration_info);
    const bool incomplete = std::any_of(required.begin(), required.end(), [](const List* l) { return l->empty(); });
    required.push_back(&urls.vlchat);
    const bool not_https = std::any_of(required.begin(), required.end(), [](const List* l) {
        return std::any_of(l->begin(), l->end(), [](const std::string& url) { return !is_https_url(url); });
    });
    if (!incomplete && !not_https)
        return false;
    // No endpoint given at all is the everyday start (nothing redirects the services): the defaults, said below
    // the default level. Only a set that someone gave and that cannot be used is worth a warning.
    required.push_back(&urls.push);
    const bool none_given = std::all_of(required.begin(), required.end(), [](const List* l) { return l->empty(); });
    if (none_given) {
        logging::logMessage("no cloud endpoints given - using the defaults", logging::LogLevel_DEBUG, "", 0);
    } else {
        logging::logMessage(incomplete ? "cloud endpoints incomplete - using the defaults"
                                       : "cloud endpoint is not an https url - using the defaults",
                            logging::LogLevel_WARNING, "", 0);
    }
    urls = default_cloud_urls(hosts);
    return true;
}

}  // namespace com::velmora::account
