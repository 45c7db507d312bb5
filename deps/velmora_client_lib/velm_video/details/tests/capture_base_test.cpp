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
    void OnCaptureSinkChanged(std::shared_ptr<CaptureSinkInterface> sink) override
    {
        // The hook runs outside the capturer's lock: it may read the sink back.
        hooked.push_back(sink);
        EXPECT_EQ(CaptureBase::sink(), sink);
    }
    std::vector<int64_t> selected;
    std::vector<std::shared_ptr<CaptureSinkInterface>> hooked;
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

TEST(CaptureBase, EverySinkChangeReachesTheHookAndThePreviousSinkIsLetGo)
{
    auto first = std::make_shared<Null_Sink>();
    Test_Capturer capturer(first);
    auto second = std::make_shared<Null_Sink>();
    std::weak_ptr<Null_Sink> first_alive = first;
    first = nullptr;
    capturer.SetCaptureSink(second);
    EXPECT_EQ(capturer.sink(), second);
    EXPECT_TRUE(first_alive.expired());
    // The same sink again still calls the hook; an empty one leaves the capturer without a sink.
    capturer.SetCaptureSink(second);
    capturer.SetCaptureSink(nullptr);
    EXPECT_EQ(capturer.sink(), nullptr);
    ASSERT_EQ(capturer.hooked.size(), 3u);
    EXPECT_EQ(capturer.hooked[0], second);
    EXPECT_EQ(capturer.hooked[1], second);
    EXPECT_EQ(capturer.hooked[2], nullptr);
}

}  // namespace
}  // namespace com::velmora::video
