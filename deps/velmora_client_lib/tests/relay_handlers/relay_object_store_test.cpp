// The object-store answers: the payload completes the request waiting under the answer's return code, once,
// and the host gets the document as compact JSON text, byte for byte what Python's json.dumps(v,
// sort_keys=True, separators=(",", ":"), ensure_ascii=False) writes for the same value.
#include <nlohmann/json.hpp>

#include "velmora_client_lib/tests/loopback_support.h"
#include "relay_fixture.h"
#include "test_tools.h"
#include "velmcrypto/src/base64.h"

namespace com::velmora::client_test {
namespace {

using nlohmann::json;

class Object_Store_Test : public Relay_Test {
protected:
    // Registers a waiting request under `code` that records what completes it.
    void wait(const std::string& code) {
        relayHost.waiting.add(
            [this, code](unsigned error, const std::string& message, const json& payload) {
                completions.push_back(code + " " + std::to_string(error) + " " + message + " " + payload.dump());
            },
            code);
    }
    // The JSON texts the host got, in order (their return codes are checked through the journal elsewhere).
    std::vector<std::string> hostTexts() {
        std::vector<std::string> out;
        for (const auto& call : UI_Journal::instance().calls("S3FileTransfer")) out.push_back(call.args[0]);
        UI_Journal::instance().clear();
        return out;
    }
    std::vector<std::string> completions;
};

TEST_F(Object_Store_Test, AnswersCompleteTheirRequestOnceAndReachTheHost) {
    wait("urls");
    EXPECT_EQ(relay("notify_presigned_urls return_code=urls url=https:\\/\\/s3\\/a?x=1&y=2 key=a\\sb|url=u2 key=k2"), 0u);
    const json urls = json::array({{{"url", "https://s3/a?x=1&y=2"}, {"key", "a b"}}, {{"url", "u2"}, {"key", "k2"}}});
    EXPECT_EQ(completions, std::vector<std::string>{"urls 0  " + urls.dump()});
    const auto calls = UI_Journal::instance().calls("S3FileTransfer");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args[1], "urls");
    EXPECT_EQ(hostTexts(), std::vector<std::string>{python_dumps({{"cmd", "s3GetPresignedUrls"}, {"payload", urls},
                                                                  {"returnCode", "urls"}})});

    // The code is no longer pending: a second answer only reaches the host.
    EXPECT_EQ(relay("notify_s3ft_delete success=1 return_code=urls"), 0u);
    EXPECT_EQ(completions.size(), 1u);
    EXPECT_EQ(hostTexts(), std::vector<std::string>{"{\"cmd\":\"s3DeleteFile\",\"payload\":{\"success\":true},"
                                                    "\"returnCode\":\"urls\"}"});

    EXPECT_EQ(relay("notify_s3ft_rename success=0"), 0u);
    EXPECT_EQ(relay("notify_presigned_urls"), 0u);
    wait("done");
    EXPECT_EQ(relay("notify_s3ft_upload_done return_code=done"), 0u);
    EXPECT_EQ(hostTexts(), (std::vector<std::string>{
                               "{\"cmd\":\"s3RenameFile\",\"payload\":{\"success\":false},\"returnCode\":\"\"}",
                               "{\"cmd\":\"s3GetPresignedUrls\",\"payload\":[],\"returnCode\":\"\"}", "{}"}));
    EXPECT_EQ(completions.back(), "done 0  {}");
}

TEST_F(Object_Store_Test, FileListCarriesTheServersJson) {
    // Python makes the server's Base64 and the document it expects the host to get.
    const auto made = velmora_test::run_python(
        "import base64, json\n"
        "v = {'files': [{'name': '\\u00e4 b/c\\u2028', 'size': 1, 'mtime': 1700000000.5}], 'z': None,\n"
        "     'a': [True, False, -3, 0.1, '\\x01\"\\\\'], '\\u00e9': {'k': 'v'}, 'big': 18446744073709551615}\n"
        "print(base64.b64encode(json.dumps(v).encode()).decode())\n"
        "print(json.dumps({'cmd': 's3ListFiles', 'payload': v, 'returnCode': 'rc 1'}, sort_keys=True,\n"
        "                 separators=(',', ':'), ensure_ascii=False))\n");
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const size_t split = made.out.find('\n');
    const std::string base64 = made.out.substr(0, split);
    const std::string expected = made.out.substr(split + 1, made.out.size() - split - 2);

    wait("rc 1");
    EXPECT_EQ(relay("notify_s3ft_file_list b64_json=" + base64 + " return_code=rc\\s1"), 0u);
    EXPECT_EQ(hostTexts(), std::vector<std::string>{expected});
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].rfind("rc 1 0  {", 0), 0u) << completions[0];

    EXPECT_EQ(relay("notify_s3ft_file_list b64_json"), 0u);
    EXPECT_EQ(hostTexts(), std::vector<std::string>{"{\"cmd\":\"s3ListFiles\",\"payload\":{},\"returnCode\":\"\"}"});
}

// Bad data from the server: the waiting request completes with 1540 and no payload, the host gets the
// document with a null payload, and the connection goes on.
TEST_F(Object_Store_Test, UnreadableAnswersCompleteWith1540AndANullPayload) {
    const std::string deep = std::string(300, '[') + std::string(300, ']');
    const std::string twoMillion = std::string(2'000'000, '[');
    struct Case {
        std::string text;
        const char* cmd;
    };
    const Case cases[] = {
        {"notify_s3ft_file_list b64_json=not*base64", "s3ListFiles"},
        {"notify_s3ft_file_list b64_json=" + velmcrypto::base64_encode_to_string({'{', 'x'}), "s3ListFiles"},
        {"notify_s3ft_file_list b64_json=" + velmcrypto::base64_encode_to_string({'"', 0xC3, 0x28, '"'}),
         "s3ListFiles"},
        {"notify_s3ft_file_list b64_json=" +
             velmcrypto::base64_encode_to_string(std::vector<uint8_t>(deep.begin(), deep.end())),
         "s3ListFiles"},
        {"notify_s3ft_file_list b64_json=" +
             velmcrypto::base64_encode_to_string(std::vector<uint8_t>(twoMillion.begin(), twoMillion.end())),
         "s3ListFiles"},
        {"notify_presigned_urls url=\xC3\x28 key=k", "s3GetPresignedUrls"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        completions.clear();
        wait("bad");
        EXPECT_EQ(relay(c.text + " return_code=bad"), 0u);
        EXPECT_EQ(completions, std::vector<std::string>{"bad 1540 convert error null"});
        EXPECT_EQ(hostTexts(), std::vector<std::string>{std::string("{\"cmd\":\"") + c.cmd +
                                                        "\",\"payload\":null,\"returnCode\":\"bad\"}"});
    }
    // 256 levels are still taken.
    const std::string deepest = std::string(256, '[') + std::string(256, ']');
    completions.clear();
    wait("ok");
    relay("notify_s3ft_file_list b64_json=" +
          velmcrypto::base64_encode_to_string(std::vector<uint8_t>(deepest.begin(), deepest.end())) + " return_code=ok");
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].rfind("ok 0 ", 0), 0u);
}

TEST_F(Object_Store_Test, MissingValuesEndTheConnectionWithoutReports) {
    wait("rc");
    runCases({
        {"notify_presigned_urls return_code=rc url=a key=b|url=c", 1539, {}},
        {"notify_s3ft_delete return_code=rc", 1539, {}},
        {"notify_s3ft_rename success=maybe return_code=rc", 1540, {}},
        {"notify_s3ft_file_list return_code=rc", 1539, {}},
    });
    EXPECT_TRUE(completions.empty());
    EXPECT_TRUE(relayHost.waiting.contains("rc"));
}

}  // namespace
}  // namespace com::velmora::client_test
