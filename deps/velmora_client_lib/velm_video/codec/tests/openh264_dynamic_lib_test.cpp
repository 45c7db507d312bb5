#include "velmora_client_lib/velm_video/codec/openh264_dynamic_lib.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/velm_video/codec/codec_download_helpers.h"
#include "velmora_client_lib/velm_video/codec/tests/log_lines.h"
#include "test_tools.h"

namespace com::velmora::video::codec {
namespace {

using Status = OpenH264DynamicLib::LoadStatus;

// Debian's OpenH264 build stands for the downloaded library.
const char kDebianLibrary[] = "/usr/lib/x86_64-linux-gnu/libopenh264.so.7";

struct Report {
    Status status;
    bool support;
    std::string message;
};

// A fresh loader whose reports are kept, and a library file in a private folder.
class LocalLoad : public ::testing::Test {
protected:
    LocalLoad()
    {
        std::filesystem::copy_file(kDebianLibrary, library);
        loader.SetExpectedDigests({file_md5_hex(library.string()), file_sha256_hex(library.string())});
        loader.SetStatusCallback([this](Status s, bool support, const std::string& m) { reports.push_back({s, support, m}); });
    }

    velmora_test::Temp_Dir dir;
    std::filesystem::path library = dir.path() / "libopenh264.so";
    OpenH264DynamicLib loader;
    std::vector<Report> reports;
};

TEST_F(LocalLoad, AFileWithBothDigestsLoadsAndItsSymbolsAreFound)
{
    loader.SetSupportEnabled(false);
    ASSERT_TRUE(loader.LoadLocalLib(library.string()));
    EXPECT_EQ(loader.GetStatusAndMessage(), std::make_pair(Status::Loaded, std::string()));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].status, Status::Loaded);
    EXPECT_FALSE(reports[0].support);  // the flag set before goes with the report
    EXPECT_TRUE(reports[0].message.empty());
    for (const char* name : {"WelsCreateSVCEncoder", "WelsDestroySVCEncoder", "WelsCreateDecoder", "WelsDestroyDecoder"})
        EXPECT_NE(loader.GetSymbol(name), nullptr) << name;
    EXPECT_EQ(loader.GetSymbol("NoSuchSymbol"), nullptr);
}

TEST_F(LocalLoad, AMissingFileOrOtherDigestsChangeNothing)
{
    const std::string md5 = file_md5_hex(library.string()), sha256 = file_sha256_hex(library.string());
    std::string md5_off = md5, sha_off = sha256;
    md5_off[31] = md5_off[31] == '0' ? '1' : '0';
    sha_off[0] = sha_off[0] == '0' ? '1' : '0';
    struct Case {
        std::string path;
        OpenH264DynamicLib::Expected_Digests digests;
    } cases[] = {
        {(dir.path() / "missing.so").string(), {md5, sha256}},
        {library.string(), {md5_off, sha256}},  // one character off
        {library.string(), {md5, sha_off}},     // the MD5 alone does not let a file in
        {library.string(), {md5, ""}},
        {library.string(), {"", ""}},
    };
    for (const auto& c : cases) {
        loader.SetExpectedDigests(c.digests);
        EXPECT_FALSE(loader.LoadLocalLib(c.path)) << c.path << " " << c.digests.md5 << " " << c.digests.sha256;
    }
    EXPECT_EQ(loader.GetLoadStatus(), Status::NotLoaded);
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(loader.GetSymbol("WelsCreateSVCEncoder"), nullptr);
}

TEST_F(LocalLoad, AMatchingFileThatIsNoLibraryFailsWithTheLoadersReason)
{
    const auto text = dir.path() / "not_a_library.so";
    std::ofstream(text) << "this is not a shared object\n";
    loader.SetExpectedDigests({file_md5_hex(text.string()), file_sha256_hex(text.string())});
    velmora_test::Recording_Sink log;
    EXPECT_TRUE(loader.LoadLocalLib(text.string()));  // settled: a download would not help
    const auto [status, message] = loader.GetStatusAndMessage();
    EXPECT_EQ(status, Status::LoadFailed);
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(test::count_lines(log, "Failed to load openh264 binary: " + message, logging::LogLevel_ERROR), 1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].status, Status::LoadFailed);
    EXPECT_EQ(reports[0].message, message);
    EXPECT_EQ(loader.GetSymbol("WelsCreateSVCEncoder"), nullptr);
}

TEST(OpenH264Loader, TheProcessLoaderStartsNotLoadedWithSupportEnabled)
{
    EXPECT_EQ(&OpenH264DynamicLib::Instance(), &OpenH264DynamicLib::Instance());
    EXPECT_EQ(OpenH264DynamicLib::Instance().GetLoadStatus(), Status::NotLoaded);
    EXPECT_TRUE(OpenH264DynamicLib::Instance().IsSupportEnabled());
}

}  // namespace
}  // namespace com::velmora::video::codec
