#include "velmora_client_lib/velm_video/details/capture/capture_base.h"

#include <gtest/gtest.h>

namespace com::velmora::video {
namespace {

// A capturer that overrides only what the base leaves open, and reports through the base's callbacks.
class Test_Capturer : public CaptureBase {
public:
    using CaptureBase::CaptureBase;
    bool SelectSource(int64_t source_id) override
    {
        selected.push_back(source_id);
        return source_id > 0;
    }
    void SetPaused(bool) override {}
    void SetMaxFramerate(int64_t) override {}
    double GetCaptureTime() override { return 0; }
    void report(bool flowing)
    {
        CaptureError();
        SourceSelectedLocked();
        FramesFlowing(flowing);
        FramesFlowingLocked(!flowing);
    }
    using CaptureBase::sink;
    std::vector<int64_t> selected;
};

struct Null_Sink : CaptureSinkInterface {
    void OnFrame(const webrtc::VideoFrame&) override {}
    void OnDesktopFrame(std::unique_ptr<webrtc::DesktopFrame>&, uint16_t) override {}
    bool WantsFrames() override { return false; }
};

TEST(CaptureBase, CallbacksReachTheSessionUntilTheyAreCleared)
{
    auto sink = std::make_shared<Null_Sink>();
    Test_Capturer capturer(sink);
    EXPECT_EQ(capturer.sink(), sink);
    capturer.report(true);  // nothing set: nothing called

    int errors = 0, selections = 0;
    std::vector<bool> flowing;
    capturer.SetOnCaptureError([&] { ++errors; });
    capturer.SetOnSourceSelected([&] { ++selections; });
    capturer.SetOnFramesFlowing([&](bool f) { flowing.push_back(f); });
    capturer.report(true);
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(selections, 1);
    EXPECT_EQ(flowing, (std::vector<bool>{true, false}));

    capturer.SetOnCaptureError(nullptr);
    capturer.SetOnFramesFlowing(nullptr);
    capturer.report(false);
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(selections, 2);
    EXPECT_EQ(flowing.size(), 2u);
}

TEST(CaptureBase, TheDefaultsAnswerForTheSourceAloneAndAsSelectedAndFlowing)
{
    Test_Capturer capturer(std::make_shared<Null_Sink>());
    CaptureBase& base = capturer;
    EXPECT_TRUE(base.SelectSource(7, 99));
    EXPECT_FALSE(base.SelectSource(-2, std::nullopt));
    EXPECT_EQ(capturer.selected, (std::vector<int64_t>{7, -2}));
    EXPECT_TRUE(base.IsSourceSelected());
    EXPECT_TRUE(base.AreFramesFlowing());
    base.Restart();
}

}  // namespace
}  // namespace com::velmora::video
