// The token requests' HTTPS POST over the HTTP client: the library's initialisation installs one, and it posts
// the body with its content type and answers with the reply's body (empty when none arrived).
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "https_service_process.h"
#include "velmora_client_lib/host/clientlib_http_post.h"
#include "velmora_client_lib/src/clientlib_loose_connection.h"

using namespace com::velmora;

TEST(ClientlibHttpPost, InstalledOnceAndPostsOverHttps)
{
    clientlib::loose_connection::set_http_client(nullptr);
    clientlib::install_http_post();
    const auto installed = clientlib::loose_connection::http_client();
    EXPECT_NE(installed, nullptr);
    clientlib::install_http_post();
    EXPECT_EQ(clientlib::loose_connection::http_client(), installed);  // one already set stays
    clientlib::loose_connection::set_http_client(nullptr);

    velmora_test::Https_Service_Process service({{"/token", {{"status", 200}, {"body", "{\"token\":\"t\"}"}}}});
    http_v2::Client_Settings settings;
    settings.timeout_seconds = 10;
    settings.ca_file = velmora_test::loopback_certificate().cert_file;
    clientlib::Http_Post_Adapter post(settings);
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> bodies;
    auto on_reply = [&](const std::string& body) {
        std::lock_guard<std::mutex> lock(mutex);
        bodies.push_back(body);
        cv.notify_all();
    };
    ASSERT_TRUE(post.post(service.url("/token"), "application/json", "{\"a\":1}", on_reply));
    ASSERT_TRUE(post.post("https://127.0.0.1:" + std::to_string(velmora_test::free_port(false)) + "/", "application/json",
                          "{}", on_reply));
    EXPECT_FALSE(post.post("no url", "application/json", "{}", on_reply));
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return bodies.size() == 2; }));
    EXPECT_EQ(bodies[0], "{\"token\":\"t\"}");
    EXPECT_EQ(bodies[1], "");
    // The service's record of the request is read on a thread of its own and may come after the answer.
    const auto event = service.server().wait_for("request", std::chrono::seconds(10));
    ASSERT_TRUE(event);
    EXPECT_EQ((*event)["method"], "POST");
    EXPECT_EQ((*event)["headers"]["content-type"], "application/json");
}
