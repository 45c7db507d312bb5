// The nickname request over HTTPS on its own: the lines of an answer, the result codes of both services, the
// base URLs, and the blocking form.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "velmora_vldns/src/client/impl/servername_settings.h"
#include "velmora_vldns/tests/client_fixture.h"

using namespace com::velmora::vldns::servernames;

namespace {

using Lines = std::vector<std::string>;

// One request's outcome, waited for.
struct Outcome {
    Lines lines;
    Error code = Error::Ok;
};

Outcome ask(Server_Name_Query_Request_Http& request, const std::string& name, bool named = false)
{
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    Outcome outcome;
    auto callback = [&](const Lines& lines, Error code) {
        std::lock_guard<std::mutex> lock(mutex);
        outcome = {lines, code};
        done = true;
        cv.notify_all();
    };
    if (named)
        request.requestNamed(name, callback);
    else
        request.request(name, callback);
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return done; });
    return outcome;
}

}  // namespace

TEST(NicknameAnswerLines, TrimSplitAndPlaceholders)
{
    struct Case {
        std::string body;
        bool placeholders;
        Error code;
        Lines lines;
    };
    const Case cases[] = {
        {"", true, Error::Not_Found, {}},
        {"\n\n\n", true, Error::Not_Found, {}},
        {"\nvoice.example.test\n\n", true, Error::Ok, {"voice.example.test"}},
        {"a\n\nb", true, Error::Ok, {"a", "", "b"}},
        {"a\r\nb\r\n", true, Error::Ok, {"a\r", "b\r"}},
        {"\r", true, Error::Ok, {"\r"}},
        {"$VL_LAB_TWO:9000\nx$VL_LAB_THREE$VL_LAB_THREE", true, Error::Ok, {"10.73.0.2:9000", "x10.73.0.310.73.0.3"}},
        {"$VL_LAB_TWO:9000", false, Error::Ok, {"$VL_LAB_TWO:9000"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        Lines lines{"stale"};
        EXPECT_EQ(answer_lines(c.body, c.placeholders, lines), c.code);
        EXPECT_EQ(lines, c.lines);
    }
    std::ostringstream names;
    names << Error::Ok << " " << Error::Not_Reachable << " " << Error::Not_Found << " " << static_cast<Error>(7) << ".";
    EXPECT_EQ(names.str(), "Ok Not_Reachable Not_Found .");
}

TEST(NicknameRequest, ResultCodesOfBothServices)
{
    velmora_test::Https_Service_Process service({
        {"/lk-two", {{"status", 200}, {"body", "a\nb"}}},
        {"/nm/lookup?name=four", {{"status", 200}, {"body", "c\nd"}}},
        {"/nm/lookup?name=five", {{"status", 500}, {"body", "e"}}},
        {"/nm/lookup?name=six", {{"status", 200}, {"body", "\n"}}},
        {"/lk-big", {{"status", 200}, {"body", {{"repeat", "a"}, {"times", 64 * 1024 + 1}}}}},
        {"/nm/lookup?name=big", {{"status", 200}, {"body", {{"repeat", "b"}, {"times", 64 * 1024}}}}},
    });
    boost::asio::io_context io;
    // A named base without '/' gets one; the lookup base is used as it stands.
    Server_Name_Query_Request_Http request(io, service.url("/nm"), service.url("/lk-"), 10,
                                           velmora_test::https_factory());
    EXPECT_EQ(request.named_base(), service.url("/nm/"));
    EXPECT_EQ(request.lookup_base(), service.url("/lk-"));

    struct Case {
        const char* name;
        Error code;
        Lines lines;
        std::vector<std::string> paths;
    };
    const Case cases[] = {
        {"two", Error::Ok, {"a", "b"}, {"/lk-two"}},
        {"four", Error::Ok, {"c", "d"}, {"/lk-four", "/nm/lookup?name=four"}},
        {"five", Error::Not_Reachable, {}, {"/lk-five", "/nm/lookup?name=five"}},
        {"six", Error::Not_Found, {}, {"/lk-six", "/nm/lookup?name=six"}},
        {"seven", Error::Not_Found, {}, {"/lk-seven", "/nm/lookup?name=seven"}},
        // Over 64 KiB from the lookup service: failed, so the named-server service answers.
        {"big", Error::Ok, {std::string(64 * 1024, 'b')}, {"/lk-big", "/nm/lookup?name=big"}},
        {"a b/c~d", Error::Not_Found, {}, {"/lk-a%20b%2Fc~d", "/nm/lookup?name=a%20b%2Fc~d"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = service.paths().size();
        const Outcome got = ask(request, c.name);
        EXPECT_EQ(got.code, c.code);
        EXPECT_EQ(got.lines, c.lines);
        const auto paths = service.paths(before + c.paths.size());
        EXPECT_EQ(std::vector<std::string>(paths.begin() + static_cast<long>(before), paths.end()), c.paths);
    }
    // The named-server service's 404 is Not_Found, a request that fails Not_Reachable.
    EXPECT_EQ(ask(request, "seven", true).code, Error::Not_Found);
    Server_Name_Query_Request_Http unreachable(io, "https://127.0.0.1:1/", "https://127.0.0.1:1/", 10,
                                               velmora_test::https_factory());
    EXPECT_EQ(ask(unreachable, "x").code, Error::Not_Reachable);
}

TEST(NicknameRequest, DefaultBasesAndTheBlockingForm)
{
    boost::asio::io_context io;
    Server_Name_Query_Request_Http defaults(io, "", "", 10, velmora_test::https_factory());
    EXPECT_EQ(defaults.named_base(), kDefaultNamedServerBase);
    EXPECT_EQ(defaults.lookup_base(), kDefaultLookupBase);

    velmora_test::Https_Service_Process service({{"/lookup/blocked", {{"status", 200}, {"body", "192.0.2.1\n"}}}});
    Server_Name_Query query(std::make_unique<Server_Name_Query_Request_Http>(
        io, service.url("/named/"), service.url("/lookup/"), 10, velmora_test::https_factory()));
    EXPECT_EQ(query.lookup_servername("blocked"), Lines{"192.0.2.1"});
    EXPECT_EQ(query.lookup_servername("unknown"), Lines{});
    // Both URLs refused: the answer comes at once, on this thread.
    Server_Name_Query refused(std::make_unique<Server_Name_Query_Request_Http>(
        io, "https://bad host/", "https://bad host/", 10, velmora_test::https_factory()));
    EXPECT_EQ(refused.lookup_servername("blocked"), Lines{});
}
