#include "velmora_client_lib/velm_video/codec/hw_device.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/hwcontext.h>
}

namespace com::velmora::video::codec {
namespace {

struct Attempt {
    int type;
    std::string path;
    std::optional<std::string> driver;  // LIBVA_DRIVER_NAME as the attempt saw it
};
std::vector<Attempt> attempts;
int succeed_at = -1;  // the attempt (from 0) that opens a device; -1 none

int recording_create(AVBufferRef** device, int type, const char* path, AVDictionary*, int)
{
    const char* driver = std::getenv("LIBVA_DRIVER_NAME");
    attempts.push_back({type, path ? path : "", driver ? std::optional<std::string>(driver) : std::nullopt});
    if (static_cast<int>(attempts.size()) - 1 != succeed_at) return AVERROR(ENODEV);
    *device = av_buffer_alloc(1);
    return 0;
}

class CreateHwDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        attempts.clear();
        succeed_at = -1;
        if (const char* value = std::getenv("LIBVA_DRIVER_NAME")) saved_ = value;
        set_hw_device_create_for_testing(recording_create);
    }
    void TearDown() override
    {
        set_hw_device_create_for_testing(nullptr);
        if (saved_)
            setenv("LIBVA_DRIVER_NAME", saved_->c_str(), 1);
        else
            unsetenv("LIBVA_DRIVER_NAME");
    }
    std::optional<std::string> saved_;
};

TEST_F(CreateHwDevice, VaapiTriesTheEnvironmentsDriverThenIhdThenI915AndPutsItBack)
{
    for (const auto& before : {std::optional<std::string>("other"), std::optional<std::string>()}) {
        SCOPED_TRACE(before.value_or("(unset)"));
        attempts.clear();
        if (before)
            setenv("LIBVA_DRIVER_NAME", before->c_str(), 1);
        else
            unsetenv("LIBVA_DRIVER_NAME");
        EXPECT_EQ(create_hw_device(kHwDeviceTypeVaapi), nullptr);
        ASSERT_EQ(attempts.size(), 3u);
        EXPECT_EQ(attempts[0].driver, before);
        EXPECT_EQ(attempts[1].driver, "iHD");
        EXPECT_EQ(attempts[2].driver, "i915");
        for (const auto& a : attempts) EXPECT_EQ(a.path, "");
        const char* after = std::getenv("LIBVA_DRIVER_NAME");
        EXPECT_EQ(after ? std::optional<std::string>(after) : std::nullopt, before);
    }
}

TEST_F(CreateHwDevice, StopsAtTheFirstDeviceThatOpens)
{
    succeed_at = 1;
    AVBufferRef* device = create_hw_device(kHwDeviceTypeQsv);
    EXPECT_NE(device, nullptr);
    av_buffer_unref(&device);
    ASSERT_EQ(attempts.size(), 2u);
    EXPECT_EQ(attempts[1].driver, "iHD");
}

TEST_F(CreateHwDevice, OtherTypesTryOnceAndDrmOpensTheRenderNode)
{
    EXPECT_EQ(create_hw_device(kHwDeviceTypeDrm), nullptr);
    EXPECT_EQ(create_hw_device(AV_HWDEVICE_TYPE_CUDA), nullptr);
    ASSERT_EQ(attempts.size(), 2u);
    EXPECT_EQ(attempts[0].path, "/dev/dri/renderD128");
    EXPECT_EQ(attempts[1].path, "");
    EXPECT_EQ(attempts[1].type, AV_HWDEVICE_TYPE_CUDA);
}

}  // namespace
}  // namespace com::velmora::video::codec
