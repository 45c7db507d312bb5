// The account file transfer against the fake account service and its object store on 127.0.0.1: bytes go up
// and come back whole (64 MiB, the room id sent as the hex of its Base64 bytes), the service's refusals reach the
// caller as their texts, a failed signed-URL request as an empty one, and a missing or expired session makes
// the transfer sign in again once and repeat itself with the same ids; a second time it gives up.
#include "velmcloud_sync_lib/src/lib/account_file_transfer.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <tuple>

#include "account_manager_fixture.h"
#include "io_thread.h"
#include "mock/test_account.h"
#include "transfer_files.h"

namespace {

using com::velmora::account::encode_room_id;
using com::velmora::account::File_Transfer;
using com::velmora::myvelmora::sync::Cloud_Service_Urls;
using com::velmora::myvelmora::sync::Cloud_Sync_Impl;
using com::velmora::myvelmora::sync::Cloud_Transport_Options;

constexpr const char* kAccount = "5a0e0d0c-0b0a-0908-0706-050403020100";
constexpr const char* kSession = "file-session";
constexpr auto kWait = std::chrono::seconds(60);

using Outcome = std::tuple<bool, std::string, std::string>;  // success, file id or bytes, error text

// Whatever one transfer's callback receives, and how often it is called.
class Outcomes {
public:
    File_Transfer::Upload_Callback upload()
    {
        return [state = m_state](bool ok, const std::string& id, const std::string& text) {
            state->add({ok, id, text});
        };
    }
    File_Transfer::Download_Callback download()
    {
        return [state = m_state](bool ok, std::string&& bytes, const std::string& text) {
            state->add({ok, std::move(bytes), text});
        };
    }
    Outcome wait()
    {
        std::unique_lock<std::mutex> lock(m_state->mutex);
        EXPECT_TRUE(m_state->changed.wait_for(lock, kWait, [&] { return !m_state->seen.empty(); }));
        return m_state->seen.empty() ? Outcome{} : m_state->seen.front();
    }
    size_t calls() const
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        return m_state->seen.size();
    }

private:
    struct State {
        void add(Outcome outcome)
        {
            std::lock_guard<std::mutex> lock(mutex);
            seen.push_back(std::move(outcome));
            changed.notify_all();
        }
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<Outcome> seen;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

TEST(RoomIdEncoding, BytesOfBase64BecomeUpperCaseHexOtherTextStays)
{
    const std::pair<const char*, const char*> cases[] = {
        {"AAEC", "000102"}, {"/+8=", "FFEF"}, {"", ""}, {"not base64!", "not base64!"}, {"A", "A"}};
    for (const auto& [given, sent] : cases)
        EXPECT_EQ(encode_room_id(given), sent) << given;
}

// An account with a session the test sets, and its calls through the fake's user service.
class AccountFileTransfer : public ::testing::Test {
protected:
    AccountFileTransfer()
    {
        velmora_test::Account_Service_Config config;
        config.pb_dir = VELMCLOUD_PB_PYTHON_DIR;
        config.accounts = nlohmann::json::array({{{"uuid", kAccount}, {"email", "f@example.test"}, {"session", kSession}}});
        service = std::make_unique<velmora_test::Account_Service_Process>(config);
        Cloud_Service_Urls urls;
        urls.user = {service->url("/user")};
        cloud = std::make_shared<Cloud_Sync_Impl>(&io.io, urls, 30, Cloud_Transport_Options{service->ca_file(), {}});
        account.set_session(kSession);
        transfer = std::make_unique<File_Transfer>(cloud, &account);
    }
    ~AccountFileTransfer() override
    {
        transfer.reset();
        cloud->shutdown();
        io.run([this] { cloud.reset(); });
    }

    Outcome upload(std::string bytes, const std::string& room = "AAEC")
    {
        Outcomes outcomes;
        EXPECT_TRUE(transfer->upload_bytes(std::move(bytes), "user-1", room, outcomes.upload()));
        return outcomes.wait();
    }
    Outcome download(const std::string& file_id, const std::string& room = "AAEC")
    {
        Outcomes outcomes;
        EXPECT_TRUE(transfer->download_bytes("user-1", room, file_id, outcomes.download()));
        return outcomes.wait();
    }
    std::vector<nlohmann::json> file_events(size_t count) { return service->wait_events("file", count); }

    velmora_test::Io_Thread io;
    velmora_test::Test_Account account;
    std::unique_ptr<velmora_test::Account_Service_Process> service;
    std::shared_ptr<Cloud_Sync_Impl> cloud;
    std::unique_ptr<File_Transfer> transfer;
};

TEST_F(AccountFileTransfer, SixtyFourMebibytesGoUpAndComeBackWhole)
{
    const std::string bytes = velmora_test::random_bytes(64u << 20, 66);
    const auto [stored, file_id, upload_text] = upload(bytes);
    ASSERT_TRUE(stored) << upload_text;
    EXPECT_EQ(upload_text, "");

    const nlohmann::json sent = file_events(1)[0];
    EXPECT_EQ(sent["room_id"], "000102");
    EXPECT_EQ(sent["user_id"], "user-1");
    EXPECT_EQ(sent["file_id"], file_id) << "the id the service handed out";
    const nlohmann::json object = service->control({{"op", "object"}, {"name", "files/000102/" + file_id}});
    EXPECT_EQ(object["sha256"], velmora_test::sha256_hex(bytes));
    EXPECT_EQ(service->wait_events("object_store", 1)[0]["content_type"], "text/plain");

    const auto [fetched, back, download_text] = download(file_id);
    EXPECT_TRUE(fetched) << download_text;
    EXPECT_EQ(back.size(), bytes.size());
    EXPECT_EQ(velmora_test::sha256_hex(back), velmora_test::sha256_hex(bytes));
}

TEST_F(AccountFileTransfer, RefusalsReachTheCallerAsTheirTexts)
{
    struct Case {
        const char* name;
        const char* path;
        nlohmann::json fault;
        Outcome expected;
    };
    const Case cases[] = {
        {"not allowed", "/user", {{"file_error", 107}}, {false, "", "illegal action"}},
        {"another error", "/user", {{"file_error", 117}}, {false, "", "internal server error"}},
        {"the call failed, its own text stays inside", "/user", {{"status", 500}}, {false, "", "internal server error"}},
        {"the object store refuses", "/objects", {{"status", 403}}, {false, "", ""}},
        {"the object store answers 201", "/objects", {{"status", 201}}, {false, "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service->fault(c.path, c.fault);
        EXPECT_EQ(upload("abc"), c.expected);
    }
    // A download of a file the store never held: the GET answers 404.
    EXPECT_EQ(download("no-such-file"), Outcome(false, "", ""));
}

// A slot whose URL the HTTP client will not take (empty, or not https) never starts the second stage; the
// caller still hears the end, as for a failed signed-URL request, and nothing reaches the store.
TEST_F(AccountFileTransfer, ASignedUrlTheClientRefusesEndsTheTransferAsAFailedRequest)
{
    const std::string plain = "http://127.0.0.1:" + std::to_string(service->port()) + "/objects/x";
    for (const std::string& url : {std::string(), plain}) {
        SCOPED_TRACE(url);
        service->fault("/user", {{"file_error", 0}, {"signed_url", url}}, 2);
        Outcomes up;
        transfer->upload_bytes("abc", "user-1", "AAEC", up.upload());
        EXPECT_EQ(up.wait(), Outcome(false, "", ""));
        Outcomes down;
        transfer->download_bytes("user-1", "AAEC", "id", down.download());
        EXPECT_EQ(down.wait(), Outcome(false, "", ""));
        cloud->get_http_client()->wait_for_requests();
        EXPECT_EQ(up.calls(), 1u);
        EXPECT_EQ(down.calls(), 1u);
    }
    EXPECT_EQ(file_events(4).size(), 4u);
    EXPECT_TRUE(service->events("object_store").empty());
}

TEST_F(AccountFileTransfer, AnExpiredSessionIsRenewedOnceThenTheTransferRepeatsWithTheSameIds)
{
    service->fault("/user", {{"expire_session", true}});
    const auto [stored, file_id, text] = upload("first bytes", "AAEC");
    ASSERT_TRUE(stored) << text;

    service->fault("/user", {{"expire_session", true}});
    EXPECT_EQ(download(file_id, "AAEC"), Outcome(true, "first bytes", ""));

    const auto events = file_events(4);
    ASSERT_EQ(events.size(), 4u);
    const int errors[] = {109, 0, 109, 0};
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i]["error"], errors[i]) << i;
        EXPECT_EQ(events[i]["user_id"], "user-1") << i;
        EXPECT_EQ(events[i]["room_id"], "000102") << i;
    }
    EXPECT_EQ(events[2]["file_id"], file_id);
    EXPECT_EQ(events[3]["file_id"], file_id);
}

TEST_F(AccountFileTransfer, ASessionStillMissingOrExpiredAfterOneRenewalGivesUp)
{
    service->fault("/user", {{"expire_session", true}}, 2);
    Outcomes expired;
    transfer->upload_bytes("x", "user-1", "AAEC", expired.upload());
    EXPECT_EQ(expired.wait(), Outcome(false, "", "session expired"));
    EXPECT_EQ(file_events(2).size(), 2u);

    account.set_session("");
    Outcomes missing;
    EXPECT_TRUE(transfer->download_bytes("user-1", "AAEC", "id", missing.download()));
    EXPECT_EQ(missing.wait(), Outcome(false, "", "session expired"));
    // Neither asked again, nor sent without a session.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(expired.calls(), 1u);
    EXPECT_EQ(missing.calls(), 1u);
    EXPECT_EQ(service->events("file").size(), 2u);
}

using account_manager_test::Account_Manager_Fixture;
using AccountFileTransferSignIn = Account_Manager_Fixture;

// With the account manager: the service forgot the session, the transfer has the manager sign in again and
// then goes through with the new session.
TEST_F(AccountFileTransferSignIn, ASessionTheServiceForgotIsReplacedByANewSignIn)
{
    using namespace account_manager_test;
    std::shared_ptr<Cloud_Sync_Impl> cloud;
    manager = new_manager(owner, service->url("/api/"), &cloud);
    ASSERT_EQ(setup(kEmail, kPassword), Account_Error::no_error);
    owner.wait_for_count(code(Error_Common::login_ok), 1);
    const std::string first_session = manager->get_session();
    ASSERT_FALSE(first_session.empty());
    end_session_at_service();

    File_Transfer transfer(cloud, manager.get());
    Outcomes outcomes;
    EXPECT_TRUE(transfer.upload_bytes("through a new session", "user-9", "AAEC", outcomes.upload()));
    const auto [stored, file_id, text] = outcomes.wait();
    EXPECT_TRUE(stored) << text;
    owner.wait_for_count(code(Error_Common::login_ok), 2);
    EXPECT_EQ(owner.count(code(Error_Common::login_ok)), 2u);
    EXPECT_NE(manager->get_session(), first_session);

    const auto events = service->wait_events("file", 2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["error"], 109);
    EXPECT_EQ(events[1]["error"], 0);
    EXPECT_EQ(events[1]["user_id"], "user-9");
    EXPECT_EQ(events[1]["room_id"], "000102");
    EXPECT_EQ(events[1]["file_id"], file_id);
}

// The sign-in that would renew the session does not go through: the service refuses it, fails with 502, or
// says 429. Each transfer still hears its end once, as a session that stayed expired, and nothing is sent to
// the store.
TEST_F(AccountFileTransferSignIn, ARenewalThatDoesNotSignInStillEndsTheTransfer)
{
    using namespace account_manager_test;
    const std::string login_key = com::velmora::sync::encryption::derive_login_key(kPassword, kEmail);
    struct Row {
        const char* name;
        std::function<void()> fail_next_sign_in;
    } rows[] = {
        {"refused", [&] { service->control({{"op", "account"}, {"uuid", kUuid}, {"login_key", "another key"}}); }},
        {"502", [&] { service->fault(kPath, {{"status", 502}, {"body", "<html>bad gateway</html>"}}); }},
        {"429", [&] { service->fault(kPath, {{"status", 429}, {"body", ""}}); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        service->control({{"op", "account"}, {"uuid", kUuid}, {"login_key", login_key}});
        std::shared_ptr<Cloud_Sync_Impl> cloud;
        manager = new_manager(owner, service->url("/api/"), &cloud);
        const size_t signed_in = owner.count(code(Error_Common::login_ok));
        ASSERT_EQ(setup(kEmail, kPassword), Account_Error::no_error);
        owner.wait_for_count(code(Error_Common::login_ok), signed_in + 1);
        ASSERT_FALSE(manager->get_session().empty()) << owner.trace();
        end_session_at_service();

        // The upload meets the expired session at the service, the download finds none left after it.
        const size_t files = service->events("file").size();
        // The transfer holds the sync side, whose channels run on the manager's I/O context: it ends first.
        auto transfer_holder = std::make_unique<File_Transfer>(cloud, manager.get());
        File_Transfer& transfer = *transfer_holder;
        Outcomes up, down;
        row.fail_next_sign_in();
        transfer.upload_bytes("never stored", "user-9", "AAEC", up.upload());
        EXPECT_EQ(up.wait(), Outcome(false, "", "session expired")) << owner.trace();
        row.fail_next_sign_in();
        transfer.download_bytes("user-9", "AAEC", "id", down.download());
        EXPECT_EQ(down.wait(), Outcome(false, "", "session expired"));
        drain_io();
        EXPECT_EQ(up.calls(), 1u);
        EXPECT_EQ(down.calls(), 1u);
        EXPECT_EQ(service->events("file").size(), files + 1) << "only the upload's first stage reached the service";
        transfer_holder.reset();
        cloud.reset();
        manager.reset();
    }
    EXPECT_TRUE(service->events("object_store").empty());
}

}  // namespace
