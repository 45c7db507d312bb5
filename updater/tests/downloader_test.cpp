// Downloads against the test HTTPS service on loopback, plain and with TLS under the test CA: what is sent
// (the target, the header fields in order, Basic credentials only over TLS), what comes back (bodies into
// files, statuses with their reasons, nothing followed), the limits, the faults, and failures before any
// traffic.
#include "updater/downloader.h"

#include "io_thread.h"
#include "updater_test_support.h"
#include "scoped_environment.h"

namespace {

using namespace updater_test;
using velmora_test::Https_Service_Process;
using velmora_test::Service_Config;

class Downloader_Test : public ::testing::Test {
protected:
    void SetUp() override { settings.ca_file = velmora_test::test_pki().ca_file; }

    std::unique_ptr<Https_Service_Process> service(nlohmann::json routes, bool tls = true) {
        Service_Config config;
        config.routes = std::move(routes);
        if (!tls) config.certificate = {};
        return std::make_unique<Https_Service_Process>(config);
    }
    up::Download_Request request(const Https_Service_Process& server, bool tls, const std::string& file,
                                 std::optional<up::Credentials> credentials = std::nullopt) {
        up::Update_Server_Config config{tls ? "https" : "http", "127.0.0.1:" + std::to_string(server.port()), "/up/",
                                        std::move(credentials), "latest"};
        up::Download_Request made = up::make_info_request(std::move(config), up::kPlatformLinux);
        made.relative_path = file;
        return made;
    }
    // Starts the download on the I/O thread and takes its result once it is there.
    up::Download_Result download(up::Download_Request what) {
        std::shared_ptr<up::Downloader> downloader;
        io.run([&] { downloader = up::start_download(io.io, std::move(what), settings); });
        EXPECT_TRUE(eventually([&] { return up::download_ready(downloader); }, 60s));
        return up::take_download_result(downloader);
    }
    static std::string failure(const up::Download_Result& result) {
        if (const auto* failed = std::get_if<up::Download_Failed>(&result)) {
            return std::to_string(failed->code) + " " + failed->reason;
        }
        return "success " + std::get<up::Download_Success>(result).path;
    }
    size_t temporary_files() const { return tmp.files(); }

    Private_Tmpdir tmp;   // where the downloads' temporary files land
    up::Download_Settings settings;
    velmora_test::Io_Thread io;
    Log_Capture log;
};

TEST_F(Downloader_Test, BodiesLandInFilesWithTheFieldsInOrder) {
    for (const bool tls : {true, false}) {
        auto server = service({{"/up/a.json", {{"status", 200}, {"body", "{\"timestamp\": 5}"}}},
                               {"/up/empty", {{"status", 200}, {"body", ""}}}},
                              tls);
        const auto result = download(request(*server, tls, "a.json", up::Credentials{"user", "pw"}));
        ASSERT_TRUE(std::holds_alternative<up::Download_Success>(result)) << failure(result);
        const fs::path file = std::get<up::Download_Success>(result).path;
        EXPECT_TRUE(file.is_absolute());
        EXPECT_EQ(file.parent_path(), tmp.path());
        EXPECT_EQ(read_text(file), "{\"timestamp\": 5}");

        const auto seen = server->requests("/up/a.json", 1);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0]["method"], "GET");
        nlohmann::json expected = nlohmann::json::array(
            {{"Host", "127.0.0.1:" + std::to_string(server->port())}, {"User-Agent", "velmora.downloader/1.0"}});
        if (tls) expected.push_back({"Authorization", "Basic dXNlcjpwdw=="});
        EXPECT_EQ(seen[0]["header_list"], expected) << (tls ? "tls" : "plain");

        const auto empty = download(request(*server, tls, "empty"));
        ASSERT_TRUE(std::holds_alternative<up::Download_Success>(empty));
        EXPECT_EQ(fs::file_size(std::get<up::Download_Success>(empty).path), 0u);
        fs::remove(file);
        fs::remove(std::get<up::Download_Success>(empty).path);
    }
    // Credentials are never sent over plain http.
    EXPECT_TRUE(log.has("warning: not sending the update service's credentials over plain http"));
}

TEST_F(Downloader_Test, StatusesLimitsAndFaults) {
    auto server = service({
        {"/up/missing", {{"status", 404}}},
        {"/up/moved", {{"status", 301}, {"location", "/up/elsewhere"}}},
        {"/up/unknown", {{"status", 799}}},
        {"/up/huge", {{"status", 200}, {"endless", true}, {"length", 1073741825}, {"seconds", 5}}},
        {"/up/info-huge", {{"status", 200}, {"endless", true}, {"length", 1048577}, {"seconds", 5}}},
        {"/up/drip", {{"status", 200}, {"body", "abcdefgh"}, {"drip", 30}}},
        {"/up/trickle", {{"status", 200}, {"body", std::string(40, 't')}, {"drip", 0.2}}},
        {"/up/cut", {{"status", 200}, {"body", "abcdefgh"}, {"close_after", 3}}},
        {"/up/user", {{"status", 200}, {"body", "ok"}}},
    });
    // A patch's body may have up to 1 GiB, "info.json"'s 1 MiB. A server that stalls fails at the idle
    // time-out; one that trickles a byte now and then, never idle for long, at the download's deadline.
    struct Case {
        const char* file;
        uint64_t body_limit;
        std::chrono::milliseconds idle, total;
        std::string outcome;
    };
    const Case cases[] = {
        {"missing", up::kInfoBodyLimit, 60s, 4h, "404 Not Found"},
        {"moved", up::kInfoBodyLimit, 60s, 4h, "301 Moved Permanently"},
        {"unknown", up::kInfoBodyLimit, 60s, 4h, "799 <unknown-status>"},
        {"huge", up::kPatchBodyLimit, 60s, 4h, "444 body limit exceeded"},
        {"info-huge", up::kInfoBodyLimit, 60s, 4h, "444 body limit exceeded"},
        {"drip", up::kPatchBodyLimit, 3s, 4h, "444 The socket was closed due to a timeout"},
        {"trickle", up::kPatchBodyLimit, 3s, 2s, "444 the download did not end within 2000 ms"},
        {"cut", up::kInfoBodyLimit, 60s, 4h, "444 stream truncated"},   // TLS ends without its close
    };
    for (const Case& c : cases) {
        settings.idle_timeout = c.idle;
        settings.total_timeout = c.total;
        auto what = request(*server, true, c.file);
        what.body_limit = c.body_limit;
        EXPECT_EQ(failure(download(std::move(what))), c.outcome) << c.file;
        EXPECT_EQ(temporary_files(), 0u) << c.file;   // nothing is left behind
    }
    settings.idle_timeout = 60s;
    settings.total_timeout = 4h;
    // The kinds of request carry their limits.
    const up::Update_Server_Config config{"https", "h", "/", std::nullopt, "latest"};
    EXPECT_EQ(up::make_info_request(config, up::kPlatformLinux).body_limit, 1024u * 1024);
    EXPECT_EQ(up::make_patch_request(config, up::kPlatformLinux, 0, 1).body_limit, 1073741824u);
    EXPECT_TRUE(server->requests("/up/elsewhere", 1, 500ms).empty());   // not followed
    auto plain = service({{"/up/cut", {{"status", 200}, {"body", "abcdefgh"}, {"close_after", 3}}}}, false);
    EXPECT_EQ(failure(download(request(*plain, false, "cut"))), "444 partial message");
    EXPECT_EQ(temporary_files(), 0u);

    // An empty password still sends the user name and the colon.
    const auto user = download(request(*server, true, "user", up::Credentials{"user", ""}));
    ASSERT_TRUE(std::holds_alternative<up::Download_Success>(user));
    EXPECT_EQ(server->requests("/up/user", 1)[0]["headers"]["authorization"], "Basic dXNlcjo=");
}

TEST_F(Downloader_Test, TlsIsVerified) {
    auto server = service({{"/up/x", {{"status", 200}, {"body", "x"}}}});
    Service_Config wrong;
    wrong.certificate = velmora_test::test_pki().wrong_host;
    wrong.routes = {{"/up/x", {{"status", 200}, {"body", "x"}}}};
    Https_Service_Process wrong_host(wrong);
    const std::string untrusted = failure([&] {
        settings.ca_file.clear();
        return download(request(*server, true, "x"));
    }());
    EXPECT_EQ(untrusted.rfind("444 ", 0), 0u) << untrusted;
    EXPECT_NE(untrusted.find("certificate verify failed"), std::string::npos) << untrusted;
    settings.ca_file = velmora_test::test_pki().ca_file;
    EXPECT_NE(failure(download(request(wrong_host, true, "x"))).find("certificate verify failed"), std::string::npos);
    // Plain HTTP to a TLS service fails too.
    EXPECT_EQ(failure(download(request(*server, false, "x"))).rfind("444 ", 0), 0u);
    EXPECT_TRUE(server->requests("/up/x", 1, 500ms).empty());
    EXPECT_EQ(temporary_files(), 0u);
}

TEST_F(Downloader_Test, NoUsableTemporaryFolderFailsBeforeAnyTraffic) {
    auto server = service({{"/up/x", {{"status", 200}, {"body", "x"}}}});
    for (const char* folder : {"/nonexistent/folder", "/etc/hostname"}) {
        velmora_test::set_environment_variable("TMPDIR", folder);
        const std::string outcome = failure(download(request(*server, true, "x")));
        EXPECT_EQ(outcome.rfind("444 ", 0), 0u) << outcome;
    }
    velmora_test::set_environment_variable("TMPDIR", tmp.path());
    const auto good = download(request(*server, true, "x"));
    EXPECT_TRUE(std::holds_alternative<up::Download_Success>(good));
    EXPECT_EQ(server->paths(1), std::vector<std::string>{"/up/x"});   // only the last one was asked

    // The stand-in downloader is ready at once and gives back exactly its failure.
    const std::system_error denied(std::make_error_code(std::errc::permission_denied));
    std::shared_ptr<up::Downloader> mock = std::make_shared<up::Mock_Downloader>(std::make_exception_ptr(denied));
    EXPECT_TRUE(up::download_ready(mock));
    EXPECT_EQ(failure(up::take_download_result(mock)), std::string("444 ") + denied.what());
    EXPECT_FALSE(mock);
    std::shared_ptr<up::Downloader> odd = std::make_shared<up::Mock_Downloader>(std::make_exception_ptr(42));
    EXPECT_EQ(failure(up::take_download_result(odd)), "444 unknown");
}

}  // namespace
