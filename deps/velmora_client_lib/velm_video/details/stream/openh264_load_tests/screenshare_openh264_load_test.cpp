// The screen-share manager reporting the process-wide OpenH264 loader: a load reaches the interface as the
// loader's new state, then as the coder list that now holds the OpenH264 entries. A program of its own, since the
// loader loads once per process and keeps the library loaded.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "test_tools.h"
#include "velmora_client_lib/velm_video/codec/codec_download_helpers.h"
#include "velmora_client_lib/velm_video/codec/openh264_dynamic_lib.h"
#include "velmora_client_lib/velm_video/details/screenshare_manager.h"

namespace {

using namespace com::velmora::video;
using nlohmann::json;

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

TEST(OpenH264Load, TheLoadedStateThenTheCodersWithOpenH264ReachTheInterfaceOnce)
{
    ClientUIFunctions table{};
    table.onJsonMessageEvent = on_json;
    ClientUIFunctionsRare rare{};
    auto manager = ScreenshareManager::Create(&table, &rare, nullptr);
    ASSERT_TRUE(manager);

    velmora_test::Temp_Dir dir;
    const auto library = dir.path() / "libopenh264.so";
    std::filesystem::copy_file(kDebianLibrary, library);
    auto& loader = codec::OpenH264DynamicLib::Instance();
    ASSERT_EQ(loader.GetLoadStatus(), codec::OpenH264DynamicLib::LoadStatus::NotLoaded);
    loader.SetExpectedDigests({codec::file_md5_hex(library.string()), codec::file_sha256_hex(library.string())});

    EXPECT_TRUE(manager->LoadOpenH264(library.string()));
    auto sent = messages();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], R"({"cmd":"openh264LoadStateChanged","payload":{"err":"","state":2}})");
    const auto coders = json::parse(sent[1]);
    EXPECT_EQ(coders["cmd"], "ffmpegCodersChanged");
    EXPECT_NE(coders["payload"].dump().find("Cisco H264 Encoder"), std::string::npos) << "loaded and permitted: listed";

    // Loaded once: asking again changes and reports nothing.
    EXPECT_TRUE(manager->LoadOpenH264(library.string()));
    EXPECT_EQ(messages().size(), 2u);
}

}  // namespace
