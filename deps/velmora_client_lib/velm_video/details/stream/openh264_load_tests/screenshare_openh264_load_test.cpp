// The screen-share manager reporting the process-wide OpenH264 loader: a load reaches the interface as the
// loader's new states, then as the coder list, which holds the OpenH264 entries only for a loaded library that
// the user has not switched off. The loader loads once per process and keeps its state, so each test runs its
// checks in a child process of its own.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>

#include "test_tools.h"
#include "velmora_client_lib/velm_video/codec/codec_download_helpers.h"
#include "velmora_client_lib/velm_video/codec/openh264_dynamic_lib.h"
#include "velmora_client_lib/velm_video/details/screenshare_manager.h"

namespace {

using namespace com::velmora::video;
using nlohmann::json;
using Status = codec::OpenH264DynamicLib::LoadStatus;

// Debian's OpenH264 build stands for the downloaded library.
const char kDebianLibrary[] = "/usr/lib/x86_64-linux-gnu/libopenh264.so.7";

std::mutex g_mutex;
std::vector<std::string> g_messages;

void on_json(const char* text)
{
    std::lock_guard lock(g_mutex);
    g_messages.emplace_back(text);
}

std::vector<std::string> messages()
{
    std::lock_guard lock(g_mutex);
    return g_messages;
}

std::shared_ptr<ScreenshareManager> make_manager()
{
    static ClientUIFunctions table{};
    table.onJsonMessageEvent = on_json;
    static ClientUIFunctionsRare rare{};
    return ScreenshareManager::Create(&table, &rare, nullptr);
}

// Has the loader take the file at `library` as the expected build.
void expect_build(const std::filesystem::path& library)
{
    codec::OpenH264DynamicLib::Instance().SetExpectedDigests(
        {codec::file_md5_hex(library.string()), codec::file_sha256_hex(library.string())});
}

// A copy of Debian's build in `dir`, which the loader takes as the expected build.
std::filesystem::path expected_library_in(const std::filesystem::path& dir)
{
    const auto library = dir / "libopenh264.so";
    std::filesystem::copy_file(kDebianLibrary, library);
    expect_build(library);
    return library;
}

bool lists_openh264(const json& coders)
{
    if (!coders.is_object()) return false;
    for (const char* direction : {"encoders", "decoders"}) {
        const auto h264 = coders.value(direction, json::object()).value("h264", json::object());
        if (h264.value("coders", json::object()).contains("openh264")) return true;
    }
    return false;
}

// In a child process: runs `checks` and prints their failures to the error output, since a child reports no
// test results of its own. 0 when all passed.
template <typename Checks>
int run_checks(const Checks& checks)
{
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
        checks();
    }
    bool failed = false;
    for (int i = 0; i < results.size(); ++i) {
        failed = failed || results.GetTestPartResult(i).failed();
        std::cerr << results.GetTestPartResult(i) << '\n';
    }
    return failed ? 1 : 0;
}

// Runs `checks` in a fresh child process and passes when they all passed there and the child, its static
// objects included, ended normally; otherwise shows the child's failures.
template <typename Checks>
void in_own_process(const Checks& checks)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(run_checks(checks)), ::testing::ExitedWithCode(0), "");
}

// Loads `library` through `manager`: the interface hears the loaded state, then a coder list, which is
// returned (null when the reports are not these two).
json coders_after_loading(ScreenshareManager& manager, const std::filesystem::path& library)
{
    const auto before = messages().size();
    EXPECT_TRUE(manager.LoadOpenH264(library.string()));
    const auto sent = messages();
    EXPECT_EQ(sent.size(), before + 2);
    if (sent.size() != before + 2) return nullptr;
    EXPECT_EQ(sent[before], R"({"cmd":"openh264LoadStateChanged","payload":{"err":"","state":2}})");
    const auto coders = json::parse(sent[before + 1]);
    EXPECT_EQ(coders["cmd"], "ffmpegCodersChanged");
    return coders["payload"];
}

TEST(OpenH264Load, TheLoadedStateThenTheCodersWithOpenH264ReachTheInterfaceOnce)
{
    in_own_process([] {
        auto manager = make_manager();
        ASSERT_TRUE(manager);
        ASSERT_EQ(codec::OpenH264DynamicLib::Instance().GetLoadStatus(), Status::NotLoaded);
        velmora_test::Temp_Dir dir;
        const auto library = expected_library_in(dir.path());

        EXPECT_TRUE(lists_openh264(coders_after_loading(*manager, library))) << "loaded and permitted: listed";

        // Loaded once: asking again changes and reports nothing.
        const auto sent = messages().size();
        EXPECT_TRUE(manager->LoadOpenH264(library.string()));
        EXPECT_EQ(messages().size(), sent);
    });
}

TEST(OpenH264Load, SwitchedOffTheLibraryStillLoadsButItsCodersStayOff)
{
    in_own_process([] {
        auto manager = make_manager();
        ASSERT_TRUE(manager);
        velmora_test::Temp_Dir dir;
        const auto library = expected_library_in(dir.path());
        // The user's preference arrives before the load, as at start-up.
        manager->SetOpenH264Enabled(false);

        const auto coders = coders_after_loading(*manager, library);
        EXPECT_TRUE(coders.is_object());
        EXPECT_FALSE(lists_openh264(coders)) << coders.dump();
        EXPECT_FALSE(lists_openh264(manager->GetFFmpegCoders()));
        EXPECT_NE(codec::OpenH264DynamicLib::Instance().GetSymbol("WelsCreateSVCEncoder"), nullptr);
    });
}

// A load that fails ends in state 3 with its reason, lists no OpenH264 coder, and is not tried again.
struct Failed_Load {
    const char* name;
    // Writes the file the loader is pointed at, if any, and returns its path.
    std::filesystem::path (*prepare)(const std::filesystem::path& dir);
    std::vector<int> states;  // reported in this order
};

TEST(OpenH264Load, AFailedLoadReportsStateThreeAndListsNoOpenH264Coder)
{
    const Failed_Load cases[] = {
        // Nothing on disk and no download server known: no download is tried, so there is no loading state.
        {"missing file", [](const std::filesystem::path& dir) { return dir / "libopenh264.so"; }, {3}},
        // The expected digests, but the system's loader refuses it: no download would help.
        {"not a shared library",
         [](const std::filesystem::path& dir) {
             const auto path = dir / "libopenh264.so";
             std::ofstream(path) << "this is not a shared object\n";
             expect_build(path);
             return path;
         },
         {3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        in_own_process([&c] {
            auto manager = make_manager();
            ASSERT_TRUE(manager);
            velmora_test::Temp_Dir dir;
            const auto path = c.prepare(dir.path());

            EXPECT_FALSE(manager->LoadOpenH264(path.string()));
            const auto [status, reason] = codec::OpenH264DynamicLib::Instance().GetStatusAndMessage();
            EXPECT_EQ(status, Status::LoadFailed);
            EXPECT_FALSE(reason.empty());
            std::vector<int> states;
            json last_state;
            for (const auto& text : messages()) {
                const auto message = json::parse(text);
                if (message["cmd"] == "openh264LoadStateChanged") {
                    states.push_back(message["payload"]["state"]);
                    last_state = message["payload"];
                } else {
                    EXPECT_EQ(message["cmd"], "ffmpegCodersChanged");
                    EXPECT_FALSE(lists_openh264(message["payload"])) << message["payload"].dump();
                }
            }
            EXPECT_EQ(states, c.states);
            EXPECT_EQ(last_state, json({{"state", 3}, {"err", reason}}));
            EXPECT_FALSE(lists_openh264(manager->GetFFmpegCoders()));
            EXPECT_EQ(codec::OpenH264DynamicLib::Instance().GetSymbol("WelsCreateSVCEncoder"), nullptr);

            // Failed for this process: asking again tries and reports nothing.
            const auto sent = messages().size();
            EXPECT_FALSE(manager->LoadOpenH264(path.string()));
            EXPECT_EQ(messages().size(), sent);
        });
    }
}

}  // namespace
