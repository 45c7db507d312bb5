// "update_server.json" as the user may have written it, and the request paths made from it.
#include "updater/server_config.h"

#include "updater_test_support.h"

namespace {

using namespace updater_test;

// Different from every value the cases write into the file, so a host or a user name alone tells
// whether the defaults were used.
const up::Update_Server_Defaults kDefaults{"updates.velmora.test", up::Credentials{"velmora5", "built-in"}};

// One row: the text of the file and what must be read from it. Empty credentials mean that none
// are expected, not that they go unchecked.
struct Config_Case {
    const char* what;
    std::optional<std::string> file;  // none: no file
    std::string scheme, host, path, channel;
    std::optional<std::pair<std::string, std::string>> credentials;
};

// The host decides. If it is a string, even an empty one, the file counts and the built-in
// credentials are not used with it, whether or not the file brings its own. Without such a host
// the other members are ignored as well, and all the defaults stand together.
TEST(Update_Server_Config, TheFileOrTheDefaults) {
    const std::pair<std::string, std::string> built_in{"velmora5", "built-in"};
    // Once the host holds, each other member is judged on its own: with path 7, a user name in an
    // array and a null channel, the host stays "u.example" while the path becomes "/", the channel
    // "latest" and the credentials none. A user name alone gives an empty password; a password
    // alone gives no credentials.
    const Config_Case cases[] = {
        {"no file", std::nullopt, "https", "updates.velmora.test", "/", "latest", built_in},
        {"host only", R"({"host": "u.example"})", "https", "u.example", "/", "latest", std::nullopt},
        {"everything", R"({"scheme": "http", "host": "u.example:8080", "path": "/up/", "channel": "beta",
                          "username": "me", "password": "pw", "other": 1})",
         "http", "u.example:8080", "/up/", "beta", std::pair<std::string, std::string>{"me", "pw"}},
        {"username without password", R"({"host": "u.example", "username": "me"})", "https", "u.example", "/",
         "latest", std::pair<std::string, std::string>{"me", ""}},
        {"password without username", R"({"host": "u.example", "password": "pw"})", "https", "u.example", "/",
         "latest", std::nullopt},
        {"password without host", R"({"username": "me", "password": "pw"})", "https", "updates.velmora.test", "/",
         "latest", built_in},
        {"an array", R"([{"host": "u.example"}])", "https", "updates.velmora.test", "/", "latest", built_in},
        {"null", "null", "https", "updates.velmora.test", "/", "latest", built_in},
        {"not JSON", "{host: u.example", "https", "updates.velmora.test", "/", "latest", built_in},
        {"a numeric host", R"({"host": 42, "username": "me"})", "https", "updates.velmora.test", "/", "latest", built_in},
        {"members of the wrong type", R"({"host": "u.example", "path": 7, "username": ["me"], "channel": null})",
         "https", "u.example", "/", "latest", std::nullopt},
        {"an empty host and a path without slash", R"({"host": "", "path": "up"})", "https", "", "up", "latest",
         std::nullopt},
    };
    for (const Config_Case& c : cases) {
        // A new folder for each row, so no row can read the file of the one before.
        velmora_test::Temp_Dir dir;
        if (c.file) write_text(dir.path() / "update_server.json", *c.file);
        // "latest" is the channel of the caller, which holds unless the file names one, as the row
        // with "beta" does.
        const up::Update_Server_Config config = up::read_update_server_config(dir.path(), "latest", kDefaults);
        EXPECT_EQ(config.scheme, c.scheme) << c.what;
        EXPECT_EQ(config.host, c.host) << c.what;
        EXPECT_EQ(config.path, c.path) << c.what;
        EXPECT_EQ(config.channel, c.channel) << c.what;
        // ASSERT rather than EXPECT, since the lines below dereference the optional, which must
        // not happen when it is empty.
        ASSERT_EQ(config.credentials.has_value(), c.credentials.has_value()) << c.what;
        if (c.credentials) {
            EXPECT_EQ(config.credentials->username, c.credentials->first) << c.what;
            EXPECT_EQ(config.credentials->password, c.credentials->second) << c.what;
        }
    }
    // A directory where the file should be, or a file far too large, is no configuration either.
    velmora_test::Temp_Dir dir;
    // The name exists here, so finding it is not enough to take it for a configuration.
    fs::create_directory(dir.path() / "update_server.json");
    EXPECT_EQ(up::read_update_server_config(dir.path(), "latest", kDefaults).host, "updates.velmora.test");
    velmora_test::Temp_Dir big;
    // Well-formed JSON with a usable host: only its size, a little over 70000 bytes, can bring the
    // default host back.
    write_text(big.path() / "update_server.json", R"({"host": "u.example", "pad": ")" + std::string(70000, 'x') + "\"}");
    EXPECT_EQ(up::read_update_server_config(big.path(), "latest", kDefaults).host, "updates.velmora.test");
}

TEST(Update_Server_Config, RequestPathsAndUrls) {
    // Filled by position: the credentials come before the channel, unlike in Config_Case.
    up::Update_Server_Config config{"https", "u.example", "/up/", std::nullopt, "latest"};
    EXPECT_EQ(up::base_url(config), "https://u.example/up/");
    EXPECT_EQ(up::channel_prefix(up::kPlatformLinux, "latest"), "linux/x64/latest/");
    EXPECT_EQ(up::channel_prefix(up::kPlatformWindows, "beta"), "windows/x64/beta/");
    EXPECT_EQ(up::channel_prefix(up::kPlatformMac, "beta"), "mac/x64/beta/");
    // A number that is none of the platforms gives the word "unknown" instead of an error.
    EXPECT_EQ(up::channel_prefix(7, "beta"), "unknown/x64/beta/");

    // The request keeps its path relative to the configured one; the URL puts scheme, host and
    // path before it, the target only the path.
    const up::Download_Request info = up::make_info_request(config, up::kPlatformLinux);
    EXPECT_EQ(info.relative_path, "linux/x64/latest/info.json");
    EXPECT_EQ(up::request_url(info), "https://u.example/up/linux/x64/latest/info.json");
    EXPECT_EQ(up::request_target(info), "/up/linux/x64/latest/info.json");

    // The name is the build started from, a dash and the build reached; starting from 0 asks for
    // the full patch.
    EXPECT_EQ(up::make_patch_request(config, 1, 0, 1700000000).relative_path, "linux/x64/latest/0-1700000000.patch");
    // The largest value shows that builds stay unsigned 64-bit up to the text: through a signed
    // type it would read -1.
    EXPECT_EQ(up::make_patch_request(config, 1, 12, UINT64_MAX).relative_path,
              "linux/x64/latest/12-18446744073709551615.patch");
    // Nothing is put between a path without its slash and the platform word.
    config.path = "/up";
    EXPECT_EQ(up::request_target(up::make_info_request(config, 1)), "/uplinux/x64/latest/info.json");
}

}  // namespace
