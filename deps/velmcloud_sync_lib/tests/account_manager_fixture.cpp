// The account manager tests' fixture, out of line: the managers and cloud connections it builds are compiled
// once for the tests that use it.
#include "account_manager_fixture.h"

namespace account_manager_test {

// The service has to be running before make_manager, because new_manager asks it for its URLs and
// CA file.
Account_Manager_Fixture::Account_Manager_Fixture()
{
    velmora_test::Account_Service_Config config;
    config.pb_dir = VELMCLOUD_PB_PYTHON_DIR;
    config.accounts = nlohmann::json::array({{{"uuid", kUuid},
                                              {"email", kEmail},
                                              {"login_key", com::velmora::sync::encryption::derive_login_key(
                                                                kPassword, kEmail)},
                                              {"username", "joe"},
                                              {"key_hex", "02a1b2"}}});
    service = std::make_unique<velmora_test::Account_Service_Process>(config);
    make_manager(service->url("/api/"));
}

void Account_Manager_Fixture::make_manager(const std::string& web_api_url)
{
    // Destroys the old manager first; assignment alone would build the new one while the old still
    // reported to the same owner.
    manager.reset();
    manager = new_manager(owner, web_api_url);
}

std::unique_ptr<Account_Manager_Impl> Account_Manager_Fixture::new_manager(IAccount_Manager_Func_Ptr& to,
                                                                      const std::string& web_api_url,
                                                                      std::shared_ptr<Cloud_Sync_Impl>* cloud_out)
{
    // Held on the heap so the raw pointer lent to the connection stays valid when ownership moves
    // into the manager.
    auto io = std::make_unique<boost::asio::io_context>();
    Cloud_Service_Urls urls;
    urls.authentication = {service->url("/authentication")};
    urls.user = {service->url("/user")};
    urls.management = {service->url("/management")};
    Account_Manager_Options options;
    options.ca_file = service->ca_file();
    options.clock = clock;
    // During this fixture's constructor the call reaches the base version, which adds nothing.
    // Changes to urls must come before the connection is built from them.
    add_services(urls, options);
    auto impl = std::make_shared<Cloud_Sync_Impl>(io.get(), urls, 30, Cloud_Transport_Options{service->ca_file(), {}});
    // Hands out the real connection, before wrap_cloud can put another object in front of it.
    if (cloud_out)
        *cloud_out = impl;
    std::shared_ptr<com::velmora::myvelmora::sync::ICloud_Sync> cloud = std::move(impl);
    if (wrap_cloud)
        cloud = wrap_cloud(std::move(cloud));
    // Set after add_services, so the fixture's member wins over a value set there.
    options.local_sealing = local_sealing;
    IAccount_Manager::WebInfo web = web_info;
    web.web_api_url = web_api_url;
    return std::make_unique<Account_Manager_Impl>(&to, std::move(cloud), std::move(io), 20, web, options);
}

// Members go in reverse order of declaration: the manager ends while the service, clock and owner
// still exist.
Account_Manager_Fixture::~Account_Manager_Fixture() = default;

}  // namespace account_manager_test
