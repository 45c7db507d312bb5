// The badges service: the global list from nginx on 127.0.0.1 (TLS with the test PKI) with the cache-control
// variants the service must read, the cached list delivered without a fetch, the refresh at the list's expiry;
// the user's signed badges and the redemption of badge codes against the fake account service, with replies of
// a logged-out connection and the session refresh after a redemption. Every result on the I/O thread.
#include "velmcloud_sync_lib/src/lib/badges_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "account_service_process.h"
#include "io_thread.h"
#include "mock/recorded.h"
#include "mock/test_account.h"
#include "nginx_process.h"
#include "recording_log_sink.h"
#include "tcp_peer.h"
#include "velmcloud_common/global_badge_list.pb.h"
#include "velmcloud_sync_lib/src/lib/cloud_sync_impl.h"
#include "velmlog/src/lib/log.h"
#include "velmora_common_lib/src/time/customtime.h"

namespace {

using namespace com::velmora::cloud;
using com::velmora::now_seconds;
using com::velmora::myvelmora::proto::cloud::Badge;
using com::velmora::myvelmora::proto::cloud::BadgeList;
using com::velmora::common::Payload;
using com::velmora::myvelmora::sync::Cloud_Service_Urls;
using com::velmora::myvelmora::sync::Cloud_Sync_Impl;
using com::velmora::myvelmora::sync::Cloud_Transport_Options;
namespace user_pb = com::velmora::myvelmora::proto::user;

constexpr const char* kJoe = "0f0e0d0c-0b0a-0908-0706-050403020100";
// The code and the badge below belong together: redeeming this code must answer with that uuid.
// The fixture passes neither in the account service's config, so the pair has to match what the
// fake service knows by itself.
constexpr const char* kFounderCode = "VELM-2027-FOUNDER";
constexpr const char* kFounderBadge = "5d0c2f7e-9a41-4b6e-8f0d-1c2b3a4d5e6f";

// The fixture serves these bytes and the tests build them again to compare, so the contents must
// be the same on each call: no time or random value belongs in here.
std::string badge_list_bytes()
{
    BadgeList list;
    list.set_version(3);
    Badge* badge = list.add_badges();
    badge->set_uuid(kFounderBadge);
    badge->set_name("Founder");
    badge->set_url("https://content.test/founder.svg");
    return list.SerializeAsString();
}

// One shape for the three callbacks. `text` holds the serialised list or, for a redemption, the
// badge uuid; `valid_until` is filled for "list" alone and `payload` for "redeem" alone.
struct Result {
    std::string kind;  // "list", "user", "redeem"
    unsigned code = 99;
    std::string text;
    uint64_t valid_until = 0;
    std::shared_ptr<Payload> payload;
    std::thread::id thread;
};

// All three callbacks go into one sequence, so wait(n) counts across kinds. A test that expects a
// user list second must first account for the global list that init delivers.
class Recording_Badges final : public IBadges_Func_Ptr {
public:
    void on_global_badge_list(unsigned code, const std::string& list, uint64_t valid_until) override
    {
        add({"list", code, list, valid_until, nullptr, std::this_thread::get_id()});
    }
    void on_user_badges(unsigned code, const std::string& list) override
    {
        add({"user", code, list, 0, nullptr, std::this_thread::get_id()});
    }
    void on_redeem_badge_code(unsigned code, const std::string& badge_uuid, std::shared_ptr<Payload> payload) override
    {
        add({"redeem", code, badge_uuid, 0, std::move(payload), std::this_thread::get_id()});
    }
    Result wait(size_t count) { return m_results.wait(count); }
    size_t count() { return m_results.count(); }

private:
    void add(Result result) { m_results.add(std::move(result)); }

    velmora_test::Recorded<Result> m_results;
};

using velmora_test::Test_Account;

class BadgesService : public ::testing::Test {
protected:
    BadgesService()
    {
        const std::string list = badge_list_bytes();
        // The paths serve the same list and differ in their header, except /empty, which pairs a
        // valid header with no body. A path that is not listed, such as /missing, answers 404.
        nginx = std::make_unique<velmora_test::Nginx_Process>(std::vector<velmora_test::Nginx_File>{
            {"/list", list, {{"Cache-Control", "max-age=86400"}}},
            {"/short", list, {{"Cache-Control", "max-age=2"}}},
            {"/public", list, {{"Cache-Control", "public, max-age=60"}}},
            {"/plain", list, {{"Cache-Control", "120"}}},
            {"/zero", list, {{"Cache-Control", "max-age=0"}}},
            {"/negative", list, {{"Cache-Control", "max-age=-30"}}},
            {"/two", list, {{"Cache-Control", "max-age=30"}, {"Cache-Control", "max-age=90"}}},
            {"/never", list, {{"Cache-Control", "max-age=never"}}},
            {"/abc", list, {{"Cache-Control", "max-age=abc"}}},
            {"/empty", "", {{"Cache-Control", "max-age=86400"}}},
            {"/none", list, {}},
        });
        velmora_test::Account_Service_Config config;
        config.pb_dir = VELMCLOUD_PB_PYTHON_DIR;
        // Joe starts with one badge, so a redemption that works leaves him with two. The second
        // account has an empty user name, which the redemption test needs for its code 2.
        config.accounts = nlohmann::json::array(
            {{{"uuid", kJoe}, {"session", "s-joe"}, {"username", "joe"}, {"badges", {"b-old"}}},
             {{"uuid", "1f0e0d0c-0b0a-0908-0706-050403020100"}, {"session", "s-anon"}, {"username", ""}}});
        account_service = std::make_unique<velmora_test::Account_Service_Process>(config);
        Cloud_Service_Urls urls;
        // Badge requests and redemptions both travel on the user list, so they share one channel
        // and a fault set on /user applies to either. The global list's address is passed to init
        // instead.
        urls.user = {account_service->url("/user")};
        cloud = std::make_shared<Cloud_Sync_Impl>(&io.io, urls, 30,
                                                  Cloud_Transport_Options{account_service->ca_file(), {}});
        account.set_session("s-joe");
    }
    // The service may still have a refresh timer or a fetch running, so it is destroyed here, on
    // the I/O thread and before the cloud. Left to the members' own destruction, `callbacks` would
    // go before the service that points to it.
    ~BadgesService() override
    {
        cloud->shutdown();
        io.run([this] {
            service.reset();
            cloud.reset();
        });
    }

    // Called by each test and not by the constructor, because the automatic refresh has to be
    // chosen when the service is built.
    void make_service(bool auto_refresh)
    {
        Badges_Options options;
        // Calls back into the service that invoked it. If the service ran this while holding a
        // non-recursive lock, the nested request would deadlock and the redemption test would get
        // no further.
        options.refresh_session = [this] {
            ++refreshes;
            // A manager's refresh may reach the services: the service's lock is no longer held.
            service->request_user_badges();
        };
        service = std::make_unique<Badges_Service>(&account, io.io, cloud, auto_refresh, options);
    }

    velmora_test::Io_Thread io;
    std::unique_ptr<velmora_test::Nginx_Process> nginx;
    std::unique_ptr<velmora_test::Account_Service_Process> account_service;
    std::shared_ptr<Cloud_Sync_Impl> cloud;
    Test_Account account;
    std::unique_ptr<Badges_Service> service;
    Recording_Badges callbacks;
    // Atomic because refresh_session can run on another thread than the test that reads it.
    std::atomic<int> refreshes{0};
};

TEST_F(BadgesService, AValidCachedListIsDeliveredWithoutAFetch)
{
    make_service(false);
    const uint64_t in_an_hour = static_cast<uint64_t>(now_seconds()) + 3600;
    // With a cache that is still valid, init hands back the caller's bytes and expiry unchanged,
    // and it does so on the I/O thread like a fetched result.
    service->init(&callbacks, "cached bytes", in_an_hour, nginx->url("/list"));
    const Result cached = callbacks.wait(1);
    EXPECT_EQ(cached.kind, "list");
    EXPECT_EQ(cached.code, 0u);
    EXPECT_EQ(cached.text, "cached bytes");
    EXPECT_EQ(cached.valid_until, in_an_hour);
    EXPECT_EQ(cached.thread, io.id());
    EXPECT_FALSE(service->refresh_global_badge_list()) << "not expired";

    // A cache that ends this second is fetched. The client runs its requests in order and nginx logs each
    // before it reads the next, so once a later fetch is logged every earlier one is.
    service->init(&callbacks, "cached bytes", static_cast<uint64_t>(now_seconds()), nginx->url("/list"));
    // The expiry is inclusive: with valid_until equal to the current second the cache already
    // counts as expired, so the second result carries nginx's bytes and not "cached bytes".
    const Result fetched = callbacks.wait(2);
    EXPECT_EQ(fetched.code, 0u);
    EXPECT_EQ(fetched.text, badge_list_bytes());
    service->init(&callbacks, {}, 0, nginx->url("/plain"));
    EXPECT_EQ(callbacks.wait(3).code, 0u);
    EXPECT_EQ(nginx->wait_fetches("/plain", 1), 1u);
    // One fetch belongs to the expired cache of the second init. Had the first init fetched as
    // well, the log would show two by now, because the later fetch of /plain has already been
    // logged.
    EXPECT_EQ(nginx->fetches("/list"), 1u) << "the valid cache was fetched";
}

TEST_F(BadgesService, TheCacheControlValueGivesTheValidity)
{
    struct Row {
        const char* path;
        unsigned code;
        // Signed, because a negative max-age is delivered too. No value marks a failed row, which
        // must bring an empty list and a valid_until of 0.
        std::optional<int64_t> max_age;  // the validity delivered with code 0
    };
    // The value is found behind another directive (/public) and is also read when the header is a
    // bare number (/plain). Zero and -30 still deliver the list with code 0, merely expired at
    // once. An empty body gives 2 despite its good header, while a missing header and a 404 share
    // code 1.
    const Row rows[] = {
        {"/list", 0, 86400},   {"/public", 0, 60},     {"/plain", 0, 120}, {"/two", 0, 30},  // the first header
        {"/zero", 0, 0},       {"/negative", 0, -30},  {"/empty", 2, {}},  {"/none", 1, {}},
        {"/missing", 1, {}},  // 404
    };
    make_service(false);
    size_t seen = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        // The service adds max-age to its own reading of the clock, which lies between these two
        // readings. With 1000 before, 1001 after and a max-age of 60, valid_until has to be 1060
        // or 1061; an exact comparison would fail whenever the second changes in between.
        const int64_t before = now_seconds();
        service->init(&callbacks, {}, 0, nginx->url(row.path));
        const Result result = callbacks.wait(++seen);
        const int64_t after = now_seconds();
        EXPECT_EQ(result.kind, "list");
        EXPECT_EQ(result.code, row.code);
        EXPECT_EQ(result.thread, io.id());
        if (row.max_age) {
            EXPECT_EQ(result.text, badge_list_bytes());
            EXPECT_GE(result.valid_until, static_cast<uint64_t>(before + *row.max_age));
            EXPECT_LE(result.valid_until, static_cast<uint64_t>(after + *row.max_age));
        } else {
            EXPECT_TRUE(result.text.empty());
            EXPECT_EQ(result.valid_until, 0u);
        }
    }
    EXPECT_TRUE(service->refresh_global_badge_list()) << "the last list delivered (max-age=-30) has expired";
}

// A header that is present but holds no number is treated unlike an absent one: /none above
// delivers code 1, whereas here there is a warning and no callback at all.
TEST_F(BadgesService, AMaxAgeThatIsNoNumberIsOnlyLogged)
{
    velmora_test::Recording_Sink sink;
    make_service(false);
    for (const char* path : {"/never", "/abc"}) {
        SCOPED_TRACE(path);
        // Counted before init starts the fetch, so the new warning cannot slip in ahead of the
        // baseline. The log is then polled, since no callback will announce the end of the fetch.
        const size_t warnings = sink.messages(com::velmora::logging::LogLevel_WARNING, "").size();
        service->init(&callbacks, {}, 0, nginx->url(path));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (sink.messages(com::velmora::logging::LogLevel_WARNING, "").size() == warnings &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const auto lines = sink.messages(com::velmora::logging::LogLevel_WARNING, "");
        ASSERT_EQ(lines.size(), warnings + 1);
        EXPECT_EQ(lines.back(), "invalid header to parse timestamp");
    }
    // Had anything been posted it would have been queued before this.
    io.run([] {});
    EXPECT_EQ(callbacks.count(), 0u);
}

TEST_F(BadgesService, NoSecondFetchWhileOneIsOutstandingAndAFailedOneIsNotReported)
{
    velmora_test::Loopback_Listener silent;  // accepts and never answers
    make_service(false);
    service->init(&callbacks, {}, 0, "https://127.0.0.1:" + std::to_string(silent.port()) + "/list");
    // An accepted connection proves that the fetch started. As the peer never answers, the TLS
    // handshake cannot finish and the fetch stays outstanding for as long as the test needs it.
    const int connection = silent.accept(std::chrono::seconds(60));
    ASSERT_GE(connection, 0) << "the expired cache was not fetched";
    EXPECT_FALSE(service->refresh_global_badge_list()) << "the list has expired, but a fetch is outstanding";

    velmora_test::close_with_reset(connection);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool refreshed = false;
    // Returns false until the client has noticed the reset and the fetch has ended. The first true
    // has already started the next fetch, so the loop must stop there; that fetch gets no answer
    // either and is left to the fixture's teardown.
    while (!(refreshed = service->refresh_global_badge_list()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(refreshed) << "the failed fetch ended and a new one was started";
    io.run([] {});
    // The retry is still unanswered and the reset one brought no result, so the recorder is empty:
    // a failed transfer shows itself only through refresh_global_badge_list returning true again.
    EXPECT_EQ(callbacks.count(), 0u) << "a failed transfer delivers nothing";
}

TEST_F(BadgesService, AutoRefreshFetchesAgainWhenTheListExpires)
{
    make_service(true);
    service->init(&callbacks, {}, 0, nginx->url("/short"));  // max-age=2
    EXPECT_EQ(callbacks.wait(1).code, 0u);
    // At least two, since the timer goes on: about every two seconds another fetch may be logged
    // while the test is still looking.
    EXPECT_GE(nginx->wait_fetches("/short", 2), 2u) << "the refresh timer fetched the list again";
    // nginx can log the fetch before the client has delivered it, so the second result needs a
    // wait of its own.
    const Result again = callbacks.wait(2);
    EXPECT_EQ(again.code, 0u);
    EXPECT_EQ(again.text, badge_list_bytes());
    service.reset();  // stops the armed refresh
}

TEST_F(BadgesService, UserBadgesNeedASessionAndACurrentConnection)
{
    make_service(false);
    EXPECT_FALSE(service->request_user_badges()) << "no callback interface yet";
    // A valid cache keeps the global list from being fetched and gives it the first place in the
    // record, so the results of the user requests start at 2.
    service->init(&callbacks, "cached", static_cast<uint64_t>(now_seconds()) + 3600, nginx->url("/list"));
    ASSERT_EQ(callbacks.wait(1).kind, "list");
    account.set_session("");
    // Refused by the return value alone: no callback follows, and the event count below shows that
    // nothing was sent.
    EXPECT_FALSE(service->request_user_badges()) << "no session";

    account.set_session("s-joe");
    ASSERT_TRUE(service->request_user_badges());
    const Result user = callbacks.wait(2);
    EXPECT_EQ(user.kind, "user");
    EXPECT_EQ(user.code, 0u);
    EXPECT_EQ(user.thread, io.id());
    user_pb::UserBadgesSignedList list;
    ASSERT_TRUE(list.ParseFromString(user.text));
    ASSERT_EQ(list.badges_size(), 1);
    EXPECT_EQ(list.badges(0).badge().uuid(), "b-old");
    // Only the length of the signature is checked, not whether it matches the badge.
    EXPECT_EQ(list.badges(0).sign().size(), 32u);
    EXPECT_EQ(account_service->wait_events("badges", 1).size(), 1u) << "the request without a session was sent";

    // A reply that comes after a logout is dropped.
    account_service->fault("/user", {{"hold", "late"}});
    ASSERT_TRUE(service->request_user_badges());
    account_service->wait_events("held", 1);
    // The id changes while the reply is held at the service, so the reply belongs to the old
    // connection when it is released. The session stays set, which lets the next request go out
    // under the new id.
    service->reset_connection_id();
    account_service->control({{"op", "release"}, {"name", "late"}});
    ASSERT_TRUE(service->request_user_badges());  // answered after the dropped one: the channel keeps order
    EXPECT_EQ(callbacks.wait(3).kind, "user");
    io.run([] {});
    EXPECT_EQ(callbacks.count(), 3u);
}

TEST_F(BadgesService, RedeemedCodesAndTheirFailures)
{
    struct Row {
        const char* session;
        const char* code;
        unsigned result;
        const char* badge;
    };
    // The order counts. The first row gives Joe the badge, which makes the same code answer 5 in
    // the second row, still with the badge's uuid. The other failures deliver an empty uuid.
    const Row rows[] = {
        {"s-joe", kFounderCode, 0, kFounderBadge},
        {"s-joe", kFounderCode, 5, kFounderBadge},  // already present
        {"s-joe", "VELM-NO-SUCH", 4, ""},
        {"s-anon", kFounderCode, 2, ""},             // the account has no user name
        {"s-gone", kFounderCode, 3, ""},             // the service knows no such session
    };
    make_service(false);
    service->init(&callbacks, "cached", static_cast<uint64_t>(now_seconds()) + 3600, nginx->url("/list"));
    ASSERT_EQ(callbacks.wait(1).kind, "list");
    EXPECT_FALSE(service->redeem_badge_code("", std::make_shared<Payload>())) << "an empty code is not sent";

    // Starts at 1 for the cached list. The first redemption takes place 2 and the badges requested
    // by its session refresh place 3, so the remaining four rows take 4 to 7 and the late reply at
    // the end 8.
    size_t seen = 1;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.session) + " " + row.code);
        account.set_session(row.session);
        auto payload = std::make_shared<Payload>();
        ASSERT_TRUE(service->redeem_badge_code(row.code, payload));
        Result result = callbacks.wait(++seen);
        EXPECT_EQ(result.kind, "redeem");
        EXPECT_EQ(result.code, row.result);
        EXPECT_EQ(result.text, row.badge);
        // Compares pointers: the callback must hand back the very object that was passed in, on
        // failure as well as on success, since a caller can use it to tell which request was
        // answered.
        EXPECT_EQ(result.payload, payload) << "the caller's payload comes back";
        EXPECT_EQ(result.thread, io.id());
        if (row.result == 0) {
            // The session refresh ran outside the service's lock and its request for the badges was answered.
            const Result badges = callbacks.wait(++seen);
            EXPECT_EQ(badges.kind, "user");
            user_pb::UserBadgesSignedList list;
            ASSERT_TRUE(list.ParseFromString(badges.text));
            // The badge Joe started with comes first and the redeemed one is appended at index 1.
            ASSERT_EQ(list.badges_size(), 2);
            EXPECT_EQ(list.badges(1).badge().uuid(), kFounderBadge);
        }
    }
    EXPECT_EQ(refreshes, 1) << "only a success refreshes the session";
    // Redemptions and badge requests are both recorded as "badges" events: five rows and the one
    // request made by the session refresh give 6. A sent empty code would make it 7.
    EXPECT_EQ(account_service->wait_events("badges", std::size(rows) + 1).size(), std::size(rows) + 1)
        << "the empty code was not sent";

    // After a logout a reply on its way reports a connection failure.
    account.set_session("s-joe");
    account_service->fault("/user", {{"hold", "late"}});
    ASSERT_TRUE(service->redeem_badge_code("VELM-2027-TESTER", std::make_shared<Payload>()));
    account_service->wait_events("held", 1);
    service->reset_connection_id();
    account_service->control({{"op", "release"}, {"name", "late"}});
    const Result late = callbacks.wait(++seen);
    // Unlike a list of user badges, which is dropped after a logout, a redemption is always
    // answered here: the caller gets code 1 and no uuid instead of waiting for a result that never
    // comes.
    EXPECT_EQ(late.code, 1u);
    EXPECT_TRUE(late.text.empty());
}

}  // namespace
