// The renewal of an account identity against the fake account service: the service checks the client's proof
// with python3-nacl and signs the new key with a test service's chain; the answer the account gets for every
// kind of reply, and a reply overtaken by a log-out.
#include "velmcloud_sync_client_lib/src/lib/account_connector.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>

#include "account_service_process.h"
#include "io_thread.h"
#include "test_tools.h"
#include "velmcloud_sync_client_lib/src/lib/account_identity.h"
#include "velmcloud_sync_client_lib/tests/identity_fixture.h"
#include "velmcloud_sync_lib/src/lib/cloud_sync_impl.h"

namespace {

using namespace com::velmora::account;
using namespace identity_test;
using com::velmora::myvelmora::sync::Cloud_Service_Urls;
using com::velmora::myvelmora::sync::Cloud_Sync_Impl;
using com::velmora::myvelmora::sync::Cloud_Transport_Options;

constexpr uint64_t kCreation = 0x0000000061A2B3C4ULL;

struct Outcome {
    Account_Connector_Result result;
    com::velmora::myvlid::MyVLID_Data data;
};

class AccountConnector : public ::testing::Test {
protected:
    // `identity` joins the account's seed.
    void start(nlohmann::json identity)
    {
        identity["signer_private_hex"] = velmora_test::to_hex(service_key.signer_private);
        identity["chain_hex"] = velmora_test::to_hex(service_key.chain);
        identity["creation_time"] = kCreation;
        velmora_test::Account_Service_Config config;
        config.pb_dir = VELMCLOUD_PB_PYTHON_DIR;
        config.accounts = nlohmann::json::array({{{"uuid", "0f0e0d0c-0b0a-0908-0706-050403020100"},
                                                  {"session", "s-joe"},
                                                  {"identity", identity}}});
        service = std::make_unique<velmora_test::Account_Service_Process>(config);
        Cloud_Service_Urls urls;
        urls.user = {service->url("/user")};
        cloud = std::make_shared<Cloud_Sync_Impl>(&io.io, urls, 30, Cloud_Transport_Options{service->ca_file(), {}});
        connector = std::make_unique<Account_Connector>(std::make_unique<Account_Requestor_Cloud_Sync>(cloud), root);
    }
    ~AccountConnector() override
    {
        if (cloud)
            cloud->shutdown();
        io.run([this] {
            connector.reset();
            cloud.reset();
        });
    }

    bool request(const std::string& session = "s-joe")
    {
        return connector->request_set_new_myvelmora_id(encryption, session, [this](auto result, auto&& data) {
            std::lock_guard<std::mutex> lock(mutex);
            outcome = Outcome{result, std::move(data)};
            changed.notify_all();
        });
    }
    Outcome wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return outcome.has_value(); }));
        Outcome out = outcome ? std::move(*outcome) : Outcome{Account_Connector_Result::ok, {}};
        outcome.reset();
        return out;
    }

    Signing_Service service_key{30};
    vl3cert::Key_Pair_Ptr root = service_key.trusted_root();
    std::shared_ptr<Encryption> encryption = unlocked_encryption("secret");
    velmora_test::Io_Thread io;
    std::unique_ptr<velmora_test::Account_Service_Process> service;
    std::shared_ptr<Cloud_Sync_Impl> cloud;
    std::unique_ptr<Account_Connector> connector;
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Outcome> outcome;
};

TEST_F(AccountConnector, TheServiceSignsTheProvenKeyAndTheStoredRecordChecksAgain)
{
    std::string id(33, '\x5A');
    id[0] = 1;
    start({{"myvl_id_hex", velmora_test::to_hex(id)}});
    ASSERT_TRUE(request());
    auto [result, data] = wait();
    ASSERT_EQ(result, Account_Connector_Result::ok);
    const auto event = service->wait_events("identity", 1).at(0);
    EXPECT_TRUE(event["proof_valid"].get<bool>()) << "the proof verifies with python3-nacl";

    EXPECT_EQ(data.account_creation_time, kCreation);
    EXPECT_EQ(data.identity, id);
    EXPECT_TRUE(com::velmora::myvlid::verify_myvlid_data(data, root, kNow));
    const auto& record = data.identity_message;
    EXPECT_EQ(velmora_test::to_hex(record.user_public_key()), event["user_public_key"].get<std::string>());
    EXPECT_EQ(record.account_creation_time(), reverse_bytes(kCreation)) << "kept in storage form";
    EXPECT_EQ(record.user_private_key().decrypted_user_private_key(),
              std::string(reinterpret_cast<const char*>(data.private_key->data()), 32));

    // As after a restart: the stored record, with the natural time restored, is accepted again.
    auto natural = swap_creation_time(record);
    natural.mutable_user_private_key()->clear_decrypted_user_private_key();
    EXPECT_EQ(check_identity(natural, encryption.get(), root, kNow).verdict, Identity_Verdict::accepted);
}

TEST_F(AccountConnector, EachKindOfRefusalGetsItsResult)
{
    std::string short_id(32, '\x01');
    struct Case {
        const char* what;
        nlohmann::json identity;
        std::string session;
        Account_Connector_Result result;
    } cases[] = {
        {"the service still holds the identity (107)", {{"still_valid", true}}, "s-joe",
         Account_Connector_Result::still_valid},
        {"an identity of 32 bytes", {{"myvl_id_hex", velmora_test::to_hex(short_id)}}, "s-joe",
         Account_Connector_Result::internal_error},
        {"a session the service does not know", nlohmann::json::object(), "s-other",
         Account_Connector_Result::internal_error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (cloud)
            cloud->shutdown();
        io.run([this] {
            connector.reset();
            cloud.reset();
        });
        start(c.identity);
        ASSERT_TRUE(request(c.session));
        const auto [result, data] = wait();
        EXPECT_EQ(result, c.result);
        EXPECT_TRUE(data.identity.empty() && !data.key_chain) << "nothing partly filled";
    }
}

TEST_F(AccountConnector, AFailedCallOrAReplyOvertakenByALogoutIsAConnectionError)
{
    start(nlohmann::json::object());
    service->fault("/user", {{"status", 500}});
    ASSERT_TRUE(request());
    EXPECT_EQ(wait().result, Account_Connector_Result::connection_error);

    service->fault("/user", {{"hold", "renewal"}});
    ASSERT_TRUE(request());
    service->wait_events("held", 1);
    connector->requestor().reset_connection_id();
    service->control({{"op", "release"}, {"name", "renewal"}});
    EXPECT_EQ(wait().result, Account_Connector_Result::connection_error);
    EXPECT_EQ(service->wait_events("identity", 1).size(), 1u) << "the service did answer";
}

TEST_F(AccountConnector, NoRequestWithoutTheItemMasterKey)
{
    start(nlohmann::json::object());
    encryption = std::make_shared<Encryption>();
    EXPECT_FALSE(request());
    EXPECT_TRUE(service->events("identity").empty());
}

}  // namespace
