// The user's own avatar against the fake account service and its object store: the images reach the store under
// their digest names through signed URLs and the service is told which belongs to which state; what each failure
// on the way reports; deleting images, each answer followed by a sign-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>

#include "account_manager_fixture.h"
#include "mock/forwarding_cloud.h"
#include "recording_log_sink.h"
#include "velmcloud_sync_client_lib/src/lib/account_avatars.h"
#include "velmlog/src/lib/log.h"
#include "velmprotobufrpc/http/http_client.h"

namespace account_manager_test {
namespace {

namespace upb = com::velmora::myvelmora::proto::user;

// The cloud connection with the direct upload of the avatar images done here over the connection's own HTTP
// client: one PUT ("text/plain") per distinct signed URL, true when every one answered 200; an empty list fails.
class Bucket_Cloud final : public velmora_test::Unsent_Renewal_Cloud {
public:
    using Unsent_Renewal_Cloud::Unsent_Renewal_Cloud;

    void upload_avatar_to_intermediate_bucket(const std::vector<std::pair<std::string, std::string>>& uploads,
                                              std::function<void(bool)>&& done) override
    {
        auto* http = m_inner->get_http_client();
        std::map<std::string, std::string> distinct(uploads.begin(), uploads.end());
        if (distinct.empty())
            return boost::asio::post(http->owner_context(), [done = std::move(done)] { done(false); });
        struct Progress {
            size_t left;
            bool all_ok = true;
            std::function<void(bool)> done;
        };
        auto progress = std::make_shared<Progress>(Progress{distinct.size(), true, std::move(done)});
        for (const auto& [url, bytes] : distinct)
            http->put(url, {}, bytes, "text/plain", [progress](const com::velmora::http_v2::Http_Reply& reply) {
                progress->all_ok = progress->all_ok && reply.status_code() == 200;
                if (--progress->left == 0)
                    progress->done(progress->all_ok);
            });
    }

    // With `keep_notice`, the answer of the next upload notice is kept until deliver_notice.
    void request_upload_avatar(std::shared_ptr<upb::RequestUploadAvatarRequest> req,
                               std::shared_ptr<upb::RequestUploadAvatarResponse> resp,
                               const Cloud_Callback& done) override
    {
        if (!keep_notice.exchange(false))
            return m_inner->request_upload_avatar(std::move(req), std::move(resp), done);
        m_inner->request_upload_avatar(std::move(req), std::move(resp), [this, done](unsigned code, const std::string& text) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_notice = [done, code, text] { done(code, text); };
            m_cv.notify_all();
        });
    }
    bool wait_notice()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(60), [&] { return static_cast<bool>(m_notice); });
    }
    void deliver_notice(boost::asio::io_context& io)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        boost::asio::post(io, std::exchange(m_notice, nullptr));
    }

    std::atomic<bool> keep_notice{false};

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::function<void()> m_notice;
};

class AccountManagerOwnAvatar : public Account_Manager_Fixture {
protected:
    AccountManagerOwnAvatar()
    {
        wrap_cloud = [this](auto inner) {
            auto made = std::make_shared<Bucket_Cloud>(std::move(inner));
            bucket = made.get();
            return made;
        };
        make_manager(service->url("/api/"));
    }

    // The manager's own avatar as stored ("(none)" without one).
    std::string own()
    {
        std::string out;
        return manager->own_avatar_data(out) == Account_Error::no_error ? out : std::string("(none)");
    }
    // The fake's login replies carry `avatar` from now on (with identity data, which a sign-in takes it with).
    void serve_avatar(const com::velmora::myvelmora::proto::AvatarData& avatar)
    {
        com::velmora::myvelmora::proto::MyVelmoraIdData identity;
        identity.set_my_velmora_id(std::string(1, '\x01') + std::string(32, '\0'));
        service->control({{"op", "account"},
                          {"uuid", kUuid},
                          {"user_avatar_hex", velmora_test::to_hex(avatar.SerializeAsString())},
                          {"identity_record_hex", velmora_test::to_hex(identity.SerializeAsString())}});
    }

    // Starts an upload and answers the owner's report of it.
    std::string upload(Avatar_Images images)
    {
        const size_t reports = management_reports().size();
        manager->upload_own_avatar(std::move(images), payload);
        return report_after(reports);
    }

    // The first management report after the first `reports` ones, waiting at most 60 s.
    std::string report_after(size_t reports)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (management_reports().size() == reports && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const auto now = management_reports();
        return now.size() > reports ? now[reports] : "(none)";
    }

    // The management reports of the trace, in order.
    std::vector<std::string> management_reports() const
    {
        std::vector<std::string> found;
        std::istringstream entries(owner.trace());
        for (std::string entry; entries >> entry;)
            if (entry.rfind("management:", 0) == 0)
                found.push_back(entry);
        return found;
    }

    // After a sign-in the manager started: its answer and the identity request that follows it are in.
    void wait_sign_in(size_t logins, size_t identity_requests)
    {
        owner.wait_for_count(code(Error_Common::login_ok), logins + 1);
        service->wait_events("identity", identity_requests + 1);
        drain_io();
    }

    nlohmann::json stored_object(const std::string& name)
    {
        return service->control({{"op", "object"}, {"name", std::string("avatars/") + kUuid + "/" + name}});
    }

    bool logged(int level, const std::string& line)
    {
        const auto lines = sink.messages(level, "");
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    Payload_Ptr payload = std::make_shared<com::velmora::common::Payload>();
    velmora_test::Recording_Sink sink;
    Bucket_Cloud* bucket = nullptr;  // the current manager's
};

TEST_F(AccountManagerOwnAvatar, TheImagesReachTheStoreAndTheServiceNamesThemPerState)
{
    EXPECT_EQ(upload({{2, "online"}}), "management:18") << "no session yet";
    EXPECT_TRUE(service->events("avatar").empty());

    sign_in_connected();
    // Two states share one image: its name is asked for twice, its bytes put once.
    const std::string online = "online image \x01\x02", away = std::string(70000, 'a');
    const size_t logins = owner.count(code(Error_Common::login_ok));
    const size_t identity_requests = service->events("identity").size();
    EXPECT_EQ(upload({{2, online}, {3, away}, {4, online}}), "management:22") << owner.trace();
    // A sign-in follows, which brings the account's signed avatar with the new images.
    wait_sign_in(logins, identity_requests);
    EXPECT_GT(owner.count(code(Error_Common::login_ok)), logins) << owner.trace();

    const auto asked = service->events("avatar").at(0);
    EXPECT_EQ(asked["file_names"], nlohmann::json::array({avatar_file_name(online), avatar_file_name(away),
                                                         avatar_file_name(online)}));
    const auto puts = service->events("object_store");
    ASSERT_EQ(puts.size(), 2u);
    for (const auto& put : puts) {
        EXPECT_EQ(put["method"], "PUT");
        EXPECT_EQ(put["status"], 200);
        EXPECT_EQ(put["content_type"], "text/plain");
    }
    EXPECT_EQ(stored_object(avatar_file_name(online))["hex"], velmora_test::to_hex(online));
    EXPECT_EQ(stored_object(avatar_file_name(away))["length"], away.size());

    const auto notice = service->events("avatar").at(1);
    EXPECT_EQ(notice["method"], "requestUploadAvatar");
    using nlohmann::json;
    EXPECT_EQ(notice["images"], json::array({json::array({2, avatar_file_name(online)}),
                                             json::array({3, avatar_file_name(away)}),
                                             json::array({4, avatar_file_name(online)})}));
    EXPECT_EQ(notice["error"], 1);
    for (const auto& entry : sink.snapshot())
        EXPECT_EQ(entry.message.find("signature="), std::string::npos) << "no signed URL is logged";
}

// The interface publishes the identity when it hears of the upload or the deletion, and the page reads the own
// avatar then: by then the sign-in after it has stored the account's new signed avatar (one without images
// here, which is kept unchecked; a sign-in takes the avatar when it brings identity data, here a record that
// does not verify).
TEST_F(AccountManagerOwnAvatar, TheUploadOrDeletionIsReportedOnceTheSignInAfterItStoredTheNewAvatar)
{
    sign_in_connected();
    upb::RequestDeleteAvatarInfoRequest deletion;
    deletion.add_images(com::velmora::myvelmora::proto::AVATAR_STATE_ONLINE);
    const std::string deletion_bytes = deletion.SerializeAsString();
    const struct {
        const char* what;
        std::function<void()> start;
    } cases[] = {
        {"an upload", [&] { manager->upload_own_avatar({{2, "online"}}, payload); }},
        {"a deletion",
         [&] { ASSERT_EQ(manager->request_avatar_delete(deletion_bytes, payload), Account_Error::no_error); }},
    };
    int64_t stamp = 1700000000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        com::velmora::myvelmora::proto::AvatarData fresh;
        fresh.set_timestamp(++stamp);
        serve_avatar(fresh);
        ASSERT_NE(own(), fresh.SerializeAsString());
        const size_t held = service->events("held").size();
        service->fault(kPath, {{"hold", c.what}});  // a name per case: a released hold stays open
        const size_t reports = management_reports().size();
        c.start();
        service->wait_events("held", held + 1);
        drain_io();
        EXPECT_EQ(management_reports().size(), reports) << "reported before the sign-in brought the avatar";
        service->control({{"op", "release"}, {"name", c.what}});
        EXPECT_EQ(report_after(reports), "management:22");
        EXPECT_EQ(own(), fresh.SerializeAsString()) << "the report came before the new avatar was stored";
    }
}

// A sign-in of this manager in flight when the notice is accepted went out before the new avatar was stored, and
// its answer holds the old one: the upload is reported after the sign-in that follows that one.
TEST_F(AccountManagerOwnAvatar, WithASignInInFlightTheUploadIsReportedAfterTheNextOne)
{
    sign_in_connected();
    com::velmora::myvelmora::proto::AvatarData fresh;
    fresh.set_timestamp(1700000000);
    bucket->keep_notice = true;
    const size_t reports = management_reports().size();
    manager->upload_own_avatar({{2, "online"}}, payload);
    ASSERT_TRUE(bucket->wait_notice()) << owner.trace();

    // The sign-in goes out and its answer is made before the service holds the new avatar.
    const size_t held = service->events("held").size();
    service->fault(kPath, {{"hold", "in flight"}});
    end_session_at_service();
    manager->refresh_session();
    service->wait_events("held", held + 1);
    serve_avatar(fresh);
    bucket->deliver_notice(manager->io_context());
    drain_io();
    service->control({{"op", "release"}, {"name", "in flight"}});
    EXPECT_EQ(report_after(reports), "management:22");
    EXPECT_EQ(own(), fresh.SerializeAsString()) << "reported before a sign-in brought the new avatar";
}

// The upload's sign-in goes by the stored renewal token, and the request channel reports it never sent (its
// code 3, as after a shutdown or a request that does not serialise): the upload is still reported.
TEST_F(AccountManagerOwnAvatar, AnUploadWhoseSignInIsNeverSentIsStillReported)
{
    sign_in_connected();
    String exported;
    ASSERT_EQ(manager->export_account_data(exported), Account_Error::no_error);
    Account_Data record;
    ASSERT_EQ(record.load(exported.text()), Account_Error::no_error);
    record.set_auth_tokens("an auth token", "a renewal token");
    std::string bytes;
    record.serialize_for_storage(bytes);
    make_manager(service->url("/api/"));  // a restart, signed in by the stored session
    ASSERT_EQ(manager->init(Const_String(bytes), nullptr), Account_Error::no_error);
    owner.wait_for_count(code(Error_Common::session_ok), 1);
    drain_io();

    bucket->renewal_never_sent = true;
    EXPECT_EQ(upload({{2, "online"}}), "management:22") << owner.trace();
    EXPECT_EQ(bucket->renewals_not_sent.load(), 1) << "the sign-in went another road";
}

TEST_F(AccountManagerOwnAvatar, EachFailureOnTheWayHasItsReport)
{
    sign_in_connected();
    using com::velmora::logging::LogLevel_INFO;
    using com::velmora::logging::LogLevel_WARNING;
    struct Case {
        const char* what;
        std::string path;
        nlohmann::json fault;
        Avatar_Images images;
        std::string report;
        int level;
        std::string line;
        bool signs_in;
    } cases[] = {
        {"one URL fewer than names", "/user", {{"drop_signed_url", true}}, {{2, "a"}, {3, "b"}}, "management:2",
         LogLevel_WARNING, "failed to request signed url(s): response size differ", false},
        {"the service refuses the session", "/user", {{"expire_session", true}}, {{2, "a"}}, "management:2",
         LogLevel_WARNING, "failed to request signed url(s): session invalid - triggers new login in background",
         true},
        {"the URL request fails", "/user", {{"status", 500}, {"body", "<html>down</html>"}}, {{2, "a"}},
         "management:1", LogLevel_WARNING, "", false},
        {"the store answers 201", "/objects", {{"status", 201}}, {{2, "a"}}, "management:19", LogLevel_WARNING, "",
         false},
        {"no images", "", {}, {}, "management:19", LogLevel_WARNING, "", false},
        {"the notice finds the session refused", "/user", {{"invalid_notice_session", true}}, {{2, "c"}},
         "management:2", LogLevel_WARNING, "failed to notify url upload: 3", true},
        // The image without its URL is skipped, the notice still names it, and the service misses it.
        {"a URL for a name not asked for", "/user", {{"rename_signed_url", true}}, {{2, "a"}, {3, "b"}},
         "management:2", LogLevel_INFO, "avatar upload data missmatch - continue", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.path.empty())
            service->fault(c.path, c.fault);
        sink.clear();
        const size_t logins = owner.count(code(Error_Common::login_ok));
        const size_t identity_requests = service->events("identity").size();
        EXPECT_EQ(upload(c.images), c.report);
        if (!c.line.empty()) {
            EXPECT_TRUE(logged(c.level, c.line));
        }
        if (c.signs_in)
            wait_sign_in(logins, identity_requests);
        drain_io();
        EXPECT_EQ(owner.count(code(Error_Common::login_ok)), logins + (c.signs_in ? 1 : 0)) << owner.trace();
    }
    EXPECT_TRUE(logged(LogLevel_WARNING, "failed to notify url upload: 2"));
    const auto notices = service->events("avatar");
    EXPECT_EQ(notices.back()["missing"], nlohmann::json::array({avatar_file_name("b")}));
}

TEST_F(AccountManagerOwnAvatar, DeletingImagesIsFollowedByASignInWhateverTheAnswer)
{
    upb::RequestDeleteAvatarInfoRequest request;
    request.set_session("the caller's, replaced");
    request.add_images(com::velmora::myvelmora::proto::AVATAR_STATE_ONLINE);
    request.add_images(com::velmora::myvelmora::proto::AVATAR_STATE_AWAY);
    const std::string bytes = request.SerializeAsString();
    EXPECT_EQ(manager->request_avatar_delete(bytes, payload), Account_Error::invalid_data) << "no session";
    sign_in_connected();
    EXPECT_EQ(manager->request_avatar_delete("\xff\xff", payload), Account_Error::invalid_data);
    EXPECT_TRUE(service->events("avatar").empty());

    struct Case {
        const char* what;
        nlohmann::json fault;
        std::string report;
        bool signs_in;
    } cases[] = {
        {"deleted", nullptr, "management:22", true},
        {"refused", {{"refuse_delete", true}}, "management:2", true},
        {"the call fails", {{"status", 500}, {"body", "<html>down</html>"}}, "management:1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.fault.is_null())
            service->fault("/user", c.fault);
        const size_t logins = owner.count(code(Error_Common::login_ok));
        const size_t identity_requests = service->events("identity").size();
        const size_t reports = management_reports().size();
        ASSERT_EQ(manager->request_avatar_delete(bytes, payload), Account_Error::no_error);
        EXPECT_EQ(report_after(reports), c.report);
        if (c.signs_in)
            wait_sign_in(logins, identity_requests);
        drain_io();
        EXPECT_EQ(management_reports().size(), reports + 1) << owner.trace();
        EXPECT_EQ(owner.count(code(Error_Common::login_ok)), logins + (c.signs_in ? 1 : 0)) << owner.trace();
    }
    const auto deleted = service->events("avatar").at(0);
    EXPECT_EQ(deleted["images"], nlohmann::json::array({2, 3}));
    EXPECT_EQ(deleted["account"], kUuid) << "sent with the stored session";
}

}  // namespace
}  // namespace account_manager_test
