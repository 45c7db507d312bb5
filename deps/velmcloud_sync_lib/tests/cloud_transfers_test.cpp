// The signed-URL transfers of the cloud connection against the test HTTPS service on 127.0.0.1: the avatar
// upload PUTs each distinct URL once and answers once, after the last reply, with whether all said 200; a file
// upload carries its Content-Length and only 200 counts; a download hands over the body whatever the status;
// requests the client will not take (not https, not a URL, after shutdown) are refused without a callback.
#include "velmcloud_sync_lib/src/lib/cloud_sync_impl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <future>
#include <optional>

#include "https_service_process.h"
#include "io_thread.h"
#include "transfer_files.h"

namespace {

using namespace com::velmora::myvelmora::sync;
using Clock = std::chrono::steady_clock;

// Limit for one answer, far above the 0.4 seconds of the slowest route, so it runs out only when
// no answer comes.
constexpr auto kWait = std::chrono::seconds(30);

// Each test gets a new service and connection, so the request log starts empty and a shutdown in
// one test does not affect the next.
class CloudTransfers : public ::testing::Test {
protected:
    CloudTransfers()
    {
        velmora_test::Service_Config config;
        config.routes = {{"/ok1", {{"status", 200}}},
                         {"/ok2", {{"status", 200}}},
                         {"/slow", {{"status", 200}, {"delay", 0.4}}},
                         {"/forbidden", {{"status", 403}, {"body", "denied"}}},
                         {"/created", {{"status", 201}}},
                         {"/file", {{"status", 200}, {"body", "the file's bytes"}}},
                         {"/missing", {{"status", 404}, {"body", "<html>no such object</html>"}}}};
        service = std::make_unique<velmora_test::Https_Service_Process>(config);
        // The service URLs can stay empty because each transfer is handed its complete URL. The CA
        // file lets the client accept the test service's certificate.
        cloud = std::make_unique<Cloud_Sync_Impl>(&io.io, Cloud_Service_Urls{}, 30,
                                                  Cloud_Transport_Options{velmora_test::test_pki().ca_file, {}});
    }
    ~CloudTransfers() override
    {
        // Shutdown comes before the connection is destroyed, and the destruction is run on the io
        // thread. Tests that have already shut the connection down call it a second time here, so
        // it has to bear repetition.
        cloud->shutdown();
        io.run([this] { cloud.reset(); });
    }

    // The request events once every request the client took has ended.
    std::vector<std::string> paths_after_idle(size_t expected)
    {
        cloud->get_http_client()->wait_for_requests();
        // Asks for one request more than expected, so that a surplus one has up to 300 ms to show
        // up. With 3 expected it waits for a fourth, and normally returns the 3 when the time is
        // up.
        return service->paths(expected + 1, std::chrono::milliseconds(300));
    }

    // Declared first so that it is destroyed last: the connection is built on its io object.
    velmora_test::Io_Thread io;
    std::unique_ptr<velmora_test::Https_Service_Process> service;
    std::unique_ptr<Cloud_Sync_Impl> cloud;
};

TEST_F(CloudTransfers, AvatarUploadPutsEachDistinctUrlOnceAndAnswersOnceAfterTheLastReply)
{
    struct Case {
        const char* name;
        std::vector<std::string> paths;  // "http:" before a path: that URL in plain HTTP
        bool expected;
        std::vector<std::string> sent;
    };
    // The failing URL stands first in the mixed lists, which shows that neither a 403 nor a
    // refused URL stops the ones after it. `sent` is compared in order as well as in content.
    const Case cases[] = {
        {"two pairs, one URL", {"/ok1", "/ok1"}, true, {"/ok1"}},
        {"all answer 200", {"/ok1", "/ok2", "/slow"}, true, {"/ok1", "/ok2", "/slow"}},
        {"one 403 among three", {"/forbidden", "/ok1", "/slow"}, false, {"/forbidden", "/ok1", "/slow"}},
        {"all duplicates of the first", {"/ok2", "/ok2", "/ok2"}, true, {"/ok2"}},
        {"201 is not 200", {"/created"}, false, {"/created"}},
        {"a plain-HTTP URL fails the list, the others still go", {"http:/ok1", "/ok2"}, false, {"/ok2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The service's log grows across the cases. The first case leaves 1 request, so the second
        // starts from 1, waits for 1 + 3 = 4 and drops the first before comparing.
        const size_t before = service->paths().size();
        std::vector<std::pair<std::string, std::string>> uploads;
        for (const std::string& path : c.paths) {
            // rfind with position 0 tests for a prefix. For "http:/ok1", substr(5) leaves "/ok1",
            // which is put behind the plain-HTTP host and port.
            const bool plain = path.rfind("http:", 0) == 0;
            const std::string url = plain ? "http://127.0.0.1:" + std::to_string(service->port()) + path.substr(5)
                                          : service->url(path);
            // The body is made from the path, so duplicates carry the same image and the hash
            // checked below ties each request to its own entry.
            uploads.emplace_back(url, "image of " + path);
        }
        // Shared with the callback: a second call must not reach a promise that is gone.
        auto answers = std::make_shared<std::vector<bool>>();
        // A promise takes one value and throws on a second, so only the first answer sets it;
        // later ones are still recorded for the count below.
        auto answered = std::make_shared<std::promise<bool>>();
        auto result = answered->get_future();
        const auto start = Clock::now();
        cloud->upload_avatar_to_intermediate_bucket(uploads, [answers, answered](bool ok) {
            answers->push_back(ok);
            if (answers->size() == 1)
                answered->set_value(ok);
        });
        ASSERT_EQ(result.wait_for(kWait), std::future_status::ready);
        EXPECT_EQ(result.get(), c.expected);
        // The 400 ms are the delay of the /slow route, so the check applies only to lists that
        // contain it.
        const bool has_slow = std::find(c.paths.begin(), c.paths.end(), "/slow") != c.paths.end();
        if (has_slow) {
            EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(400)) << "answered before the last reply";
        }

        // Waiting until the client is idle also gives a wrong second answer time to arrive before
        // the answers are counted.
        std::vector<std::string> paths = paths_after_idle(before + c.sent.size());
        paths.erase(paths.begin(), paths.begin() + static_cast<long>(before));
        EXPECT_EQ(paths, c.sent);
        EXPECT_EQ(answers->size(), 1u);
        for (const std::string& path : c.sent) {
            // back() takes the latest request, since /ok1, /ok2 and /slow are used by several
            // cases.
            const nlohmann::json request = service->requests(path, 1).back();
            EXPECT_EQ(request["method"], "PUT");
            EXPECT_EQ(request["headers"]["content-type"], "text/plain");
            EXPECT_EQ(request["body_sha256"], velmora_test::sha256_hex("image of " + path));
        }
    }
}

TEST_F(CloudTransfers, AvatarUploadOfAnEmptyListOrAfterShutdownAnswersFalseInsideTheCall)
{
    // An optional tells "not answered" from "answered false". It is read right after the call
    // without any wait, which is what shows that the answer came inside it.
    std::optional<bool> empty;
    cloud->upload_avatar_to_intermediate_bucket({}, [&](bool ok) { empty = ok; });
    EXPECT_EQ(empty, std::optional<bool>(false));

    cloud->shutdown();
    std::optional<bool> stopped;
    cloud->upload_avatar_to_intermediate_bucket({{service->url("/ok1"), "x"}}, [&](bool ok) { stopped = ok; });
    EXPECT_EQ(stopped, std::optional<bool>(false));
    EXPECT_TRUE(paths_after_idle(0).empty());
}

TEST_F(CloudTransfers, FileUploadSendsItsLengthAsTextAndOnly200Succeeds)
{
    for (const auto& [path, expected] : {std::pair<const char*, bool>{"/ok1", true}, {"/created", false}}) {
        SCOPED_TRACE(path);
        std::promise<bool> done;
        // Asserted before waiting: a refused upload never calls back, so the wait would otherwise
        // use up its whole limit.
        ASSERT_TRUE(cloud->upload_file("hello", service->url(path), [&](bool ok) { done.set_value(ok); }));
        // May be taken after the callback has already run, because the promise keeps the value
        // until the future asks for it.
        auto result = done.get_future();
        ASSERT_EQ(result.wait_for(kWait), std::future_status::ready);
        EXPECT_EQ(result.get(), expected);

        const nlohmann::json request = service->requests(path, 1).back();
        EXPECT_EQ(request["method"], "PUT");
        EXPECT_EQ(request["body_length"], 5);
        EXPECT_EQ(request["headers"]["content-type"], "text/plain");
        // Counted in the raw header list, where a repeated header appears twice. Names are
        // lower-cased first because HTTP header names are case-insensitive.
        size_t lengths = 0;
        for (const auto& header : request["header_list"]) {
            std::string name = header[0].get<std::string>();
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
            if (name == "content-length") {
                ++lengths;
                EXPECT_EQ(header[1], "5");
            }
        }
        EXPECT_EQ(lengths, 1u) << "one Content-Length, not the caller's and the client's";
    }
}

TEST_F(CloudTransfers, DownloadHandsOverTheBodyWhateverTheStatus)
{
    struct Case {
        const char* path;
        bool ok;
        const char* body;
    };
    for (const Case& c : {Case{"/file", true, "the file's bytes"}, Case{"/missing", false, "<html>no such object</html>"}}) {
        SCOPED_TRACE(c.path);
        std::promise<std::pair<bool, std::string>> done;
        ASSERT_TRUE(cloud->download_file(service->url(c.path), [&](bool ok, std::string&& body) {
            done.set_value({ok, std::move(body)});
        }));
        auto result = done.get_future();
        ASSERT_EQ(result.wait_for(kWait), std::future_status::ready);
        // The 404 page arrives as the body together with false, so a caller has to look at the
        // flag before using the bytes as the file.
        EXPECT_EQ(result.get(), std::make_pair(c.ok, std::string(c.body)));
        const nlohmann::json request = service->requests(c.path, 1).back();
        EXPECT_EQ(request["method"], "GET");
        EXPECT_EQ(request["headers"]["content-type"], "text/plain");
    }
}

TEST_F(CloudTransfers, RefusedFileRequestsReturnFalseAndNeverCallBack)
{
    // Right port and an existing route, so the scheme is the only thing left to refuse it for.
    const std::string plain = "http://127.0.0.1:" + std::to_string(service->port()) + "/ok1";
    bool called = false;
    for (const std::string& url : {std::string("not a url"), std::string(), plain}) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(cloud->upload_file("x", url, [&](bool) { called = true; }));
        EXPECT_FALSE(cloud->download_file(url, [&](bool, std::string&&) { called = true; }));
    }
    // From here the URLs are ones that the other tests transfer successfully, so only the shutdown
    // can be the reason for refusal.
    cloud->shutdown();
    EXPECT_FALSE(cloud->upload_file("x", service->url("/ok1"), [&](bool) { called = true; }));
    EXPECT_FALSE(cloud->download_file(service->url("/file"), [&](bool, std::string&&) { called = true; }));
    // Comes before the check of `called`, so that a request sent by mistake would have ended and
    // had its chance to call back.
    EXPECT_TRUE(paths_after_idle(0).empty());
    EXPECT_FALSE(called);
}

}  // namespace
